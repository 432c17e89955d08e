#include "corvane/gif_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace corvane {
namespace {

constexpr std::size_t kBins = 32768;
constexpr std::uint16_t kNoIndex = 0xFFFF;

constexpr int channel_of(std::uint16_t bin, int channel) {
    return (bin >> (10 - 5 * channel)) & 31;
}

constexpr int expand5(int v) { return v * 255 / 31; }

struct Entry {
    std::uint16_t bin;
    std::uint64_t count;
};

struct Box {
    std::vector<Entry> entries;
    std::uint64_t population = 0;
    std::array<int, 3> range{};
    int largest = 0;
};

Box make_box(std::vector<Entry> entries) {
    Box box;
    box.entries = std::move(entries);
    std::array<int, 3> lo{31, 31, 31};
    std::array<int, 3> hi{0, 0, 0};
    for (const Entry& e : box.entries) {
        box.population += e.count;
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], channel_of(e.bin, c));
            hi[c] = std::max(hi[c], channel_of(e.bin, c));
        }
    }
    for (int c = 0; c < 3; ++c) box.range[c] = box.entries.empty() ? 0 : hi[c] - lo[c];
    box.largest = std::max({box.range[0], box.range[1], box.range[2]});
    return box;
}

std::vector<Box> median_cut(std::vector<Entry> entries) {
    std::vector<Box> boxes;
    boxes.push_back(make_box(std::move(entries)));
    while (boxes.size() < 256) {
        std::size_t chosen = boxes.size();
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const Box& b = boxes[i];
            if (b.entries.size() < 2 || b.largest == 0) continue;
            if (chosen == boxes.size()) {
                chosen = i;
                continue;
            }
            const Box& best = boxes[chosen];
            // Population compares as a wrapping 32-bit number; on a tie the later box wins.
            const auto key = std::pair{b.largest, static_cast<std::uint32_t>(b.population)};
            const auto best_key = std::pair{best.largest, static_cast<std::uint32_t>(best.population)};
            if (key >= best_key) chosen = i;
        }
        if (chosen == boxes.size()) break;

        Box box = std::move(boxes[chosen]);
        if (chosen + 1 != boxes.size()) boxes[chosen] = std::move(boxes.back());
        boxes.pop_back();

        const int channel = (box.range[0] >= box.range[1] && box.range[0] >= box.range[2]) ? 0
                            : (box.range[1] >= box.range[2])                               ? 1
                                                                                           : 2;
        std::stable_sort(box.entries.begin(), box.entries.end(), [channel](const Entry& a, const Entry& b) {
            return channel_of(a.bin, channel) < channel_of(b.bin, channel);
        });

        const std::uint64_t half = box.population / 2;
        const std::size_t n = box.entries.size();
        std::size_t m = 1;
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            sum += box.entries[i].count;
            if (sum >= half) {
                m = i + 1;
                break;
            }
        }
        std::vector<Entry> lower(box.entries.begin(), box.entries.begin() + static_cast<std::ptrdiff_t>(m));
        std::vector<Entry> upper(box.entries.begin() + static_cast<std::ptrdiff_t>(m), box.entries.end());
        boxes.push_back(make_box(std::move(lower)));
        boxes.push_back(make_box(std::move(upper)));
    }
    return boxes;
}

using Palette = std::array<std::array<std::uint8_t, 3>, 256>;

Palette palette_of(const std::vector<Box>& boxes) {
    Palette palette{};
    for (std::size_t i = 0; i < boxes.size() && i < 256; ++i) {
        const Box& box = boxes[i];
        if (box.population == 0) continue;
        for (int c = 0; c < 3; ++c) {
            std::uint64_t sum = 0;
            for (const Entry& e : box.entries) sum += e.count * static_cast<std::uint64_t>(expand5(channel_of(e.bin, c)));
            palette[i][static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(sum / box.population);
        }
    }
    return palette;
}

std::uint8_t nearest(const Palette& palette, std::size_t n, std::uint16_t bin) {
    const int r = expand5(channel_of(bin, 0));
    const int g = expand5(channel_of(bin, 1));
    const int b = expand5(channel_of(bin, 2));
    std::size_t best = 0;
    int best_distance = -1;
    for (std::size_t i = 0; i < n; ++i) {
        const int dr = r - palette[i][0];
        const int dg = g - palette[i][1];
        const int db = b - palette[i][2];
        const int d = dr * dr + dg * dg + db * db;
        if (best_distance < 0 || d < best_distance) {
            best = i;
            best_distance = d;
            if (d == 0) break;
        }
    }
    return static_cast<std::uint8_t>(best);
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Variable-width LZW codes, least significant bit first, cut into sub-blocks of 255 bytes.
class CodeWriter {
public:
    explicit CodeWriter(std::vector<std::uint8_t>& out) : m_out(out) {}

    void write(std::uint32_t code, int width) {
        m_bits |= code << m_count;
        m_count += width;
        while (m_count >= 8) {
            push(static_cast<std::uint8_t>(m_bits & 0xFF));
            m_bits >>= 8;
            m_count -= 8;
        }
    }

    void finish() {
        if (m_count > 0) push(static_cast<std::uint8_t>(m_bits & 0xFF));
        m_bits = 0;
        m_count = 0;
        if (m_block_size > 0) flush_block();
        m_out.push_back(0);
    }

private:
    void push(std::uint8_t byte) {
        m_block[m_block_size++] = byte;
        if (m_block_size == 255) flush_block();
    }
    void flush_block() {
        m_out.push_back(static_cast<std::uint8_t>(m_block_size));
        m_out.insert(m_out.end(), m_block.begin(), m_block.begin() + static_cast<std::ptrdiff_t>(m_block_size));
        m_block_size = 0;
    }

    std::vector<std::uint8_t>& m_out;
    std::uint32_t m_bits = 0;
    int m_count = 0;
    std::array<std::uint8_t, 255> m_block{};
    std::size_t m_block_size = 0;
};

// Open-addressing table of (prefix code, index) → code; never holds more than 3,838 entries.
class LzwTable {
public:
    LzwTable() { clear(); }
    void clear() { m_keys.fill(kEmpty); }

    // The code stored under the key, or -1.
    int find(std::uint32_t key) const {
        for (std::uint32_t slot = slot_of(key);; slot = (slot + 1) & kMask) {
            if (m_keys[slot] == kEmpty) return -1;
            if (m_keys[slot] == key) return m_codes[slot];
        }
    }
    void insert(std::uint32_t key, std::uint16_t code) {
        std::uint32_t slot = slot_of(key);
        while (m_keys[slot] != kEmpty) slot = (slot + 1) & kMask;
        m_keys[slot] = key;
        m_codes[slot] = code;
    }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    static constexpr std::uint32_t kMask = 8191;
    static std::uint32_t slot_of(std::uint32_t key) { return (key * 0x9E3779B1u) >> 19; }

    std::array<std::uint32_t, 8192> m_keys{};
    std::array<std::uint16_t, 8192> m_codes{};
};

void compress(std::span<const std::uint8_t> indices, LzwTable& table, std::vector<std::uint8_t>& out) {
    constexpr std::uint32_t kClear = 256;
    constexpr std::uint32_t kEnd = 257;
    CodeWriter writer(out);
    table.clear();
    std::uint32_t next = 258;
    int width = 9;
    writer.write(kClear, width);
    std::uint32_t prefix = indices[0];
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const std::uint32_t k = indices[i];
        const std::uint32_t key = prefix << 8 | k;
        const int found = table.find(key);
        if (found >= 0) {
            prefix = static_cast<std::uint32_t>(found);
            continue;
        }
        writer.write(prefix, width);
        if (next == 4096) {
            writer.write(kClear, width);
            table.clear();
            next = 258;
            width = 9;
        } else {
            table.insert(key, static_cast<std::uint16_t>(next));
            if (next == (1u << width) && width < 12) ++width;
            ++next;
        }
        prefix = k;
    }
    writer.write(prefix, width);
    writer.write(kEnd, width);
    writer.finish();
}

void write_header(std::vector<std::uint8_t>& out, std::uint16_t width, std::uint16_t height, const Palette& palette) {
    const char* magic = "GIF89a";
    out.insert(out.end(), magic, magic + 6);
    put16(out, width);
    put16(out, height);
    out.push_back(0xF7);
    out.push_back(0);
    out.push_back(0);
    for (const auto& colour : palette) out.insert(out.end(), colour.begin(), colour.end());
    const std::uint8_t loop[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01, 0x00, 0x00, 0x00};
    out.insert(out.end(), std::begin(loop), std::end(loop));
}

void write_frame_head(std::vector<std::uint8_t>& out, std::uint16_t width, std::uint16_t height, std::uint16_t delay) {
    const std::uint8_t control[] = {0x21, 0xF9, 0x04, 0x04};
    out.insert(out.end(), std::begin(control), std::end(control));
    put16(out, delay);
    out.push_back(0);
    out.push_back(0);
    out.push_back(0x2C);
    put16(out, 0);
    put16(out, 0);
    put16(out, width);
    put16(out, height);
    out.push_back(0);
    out.push_back(8);
}

constexpr std::uint16_t bin_of(const std::uint8_t* px) {
    return static_cast<std::uint16_t>((px[0] >> 3) << 10 | (px[1] >> 3) << 5 | (px[2] >> 3));
}

}  // namespace

std::uint16_t gif_frame_delay(std::uint32_t fps) {
    const std::uint32_t rate = fps == 0 ? 1 : std::min<std::uint32_t>(fps, 30);
    const long delay = std::lround(100.0 / static_cast<double>(rate));
    return static_cast<std::uint16_t>(std::clamp<long>(delay, 2, 65535));
}

Result<std::vector<std::uint8_t>> encode_gif(std::span<const std::span<const std::uint8_t>> frames,
                                             std::uint16_t width, std::uint16_t height, std::uint32_t fps) {
    if (frames.empty() || width == 0 || height == 0) return fail("GIF 编码需要至少 1 帧有效图像");
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].size() < pixels * 4) return fail("第 " + std::to_string(i + 1) + " 帧 RGBA 字节数不足");
    }
    const std::uint16_t delay = gif_frame_delay(fps);

    std::vector<std::uint64_t> histogram(kBins, 0);
    for (const auto& frame : frames) {
        const std::uint8_t* px = frame.data();
        for (std::size_t p = 0; p < pixels; ++p, px += 4) ++histogram[bin_of(px)];
    }
    std::vector<Entry> entries;
    for (std::size_t bin = 0; bin < kBins; ++bin) {
        if (histogram[bin] != 0) entries.push_back({static_cast<std::uint16_t>(bin), histogram[bin]});
    }
    if (entries.empty()) entries.push_back({0, 1});

    const std::vector<Box> boxes = median_cut(std::move(entries));
    const Palette palette = palette_of(boxes);
    const std::size_t colours = std::min<std::size_t>(boxes.size(), 256);

    std::vector<std::uint8_t> out;
    out.reserve(std::max<std::size_t>(1024, pixels / 2));
    write_header(out, width, height, palette);

    std::vector<std::uint16_t> cache(kBins, kNoIndex);
    std::vector<std::uint8_t> indices(pixels);
    LzwTable table;
    for (const auto& frame : frames) {
        const std::uint8_t* px = frame.data();
        for (std::size_t p = 0; p < pixels; ++p, px += 4) {
            const std::uint16_t bin = bin_of(px);
            if (cache[bin] == kNoIndex) cache[bin] = nearest(palette, colours, bin);
            indices[p] = static_cast<std::uint8_t>(cache[bin]);
        }
        write_frame_head(out, width, height, delay);
        compress(indices, table, out);
        if (out.size() > kGifOutputLimit) return fail("GIF 输出体积超过 32 MB 安全上限，请缩短时长或降低分辨率");
    }
    out.push_back(0x3B);
    return out;
}

Result<std::vector<std::uint8_t>> encode_gif(const std::vector<std::vector<std::uint8_t>>& frames,
                                             std::uint16_t width, std::uint16_t height, std::uint32_t fps) {
    std::vector<std::span<const std::uint8_t>> views(frames.begin(), frames.end());
    return encode_gif(std::span<const std::span<const std::uint8_t>>(views), width, height, fps);
}

}  // namespace corvane
