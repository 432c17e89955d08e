// Peak memory and time of decodes at the size limit (8192 x 16384 RGBA = 512 MiB), each in its own
// child process so that ru_maxrss is that decode's alone (and the system loaders' child's peak
// beside it). Also the cost of refusing tiny files that declare a picture at the limit in every
// format, of the hostile files of the decode tests (each given a minute), and what starting the
// system loaders' child costs a normal HEIC, PSD and SVG against running the loader in process.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

#include "corvane/platform/image_codec.h"
#include "image_decode_internal.h"

namespace cp = corvane::platform;

namespace {

// 8192 x 16384 is 2^27 pixels, so the product still fits 32 bits, but the RGBA size is best worked
// out in 64. The squares of 11585 used below come just under the same limit: 11585 x 11585 is
// 134212225 pixels against 134217728.
constexpr std::uint32_t kWidth = 8192, kHeight = 16384;

// Run-length 32-bit TGA of one colour: five bytes per 128 pixels.
std::vector<std::uint8_t> solid_tga() {
    std::vector<std::uint8_t> out = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, std::uint8_t(kWidth), std::uint8_t(kWidth >> 8),
                                     std::uint8_t(kHeight), std::uint8_t(kHeight >> 8), 32, 0x28};
    // Each packet is a run of 128 pixels followed by one four-byte colour. A row takes exactly 64
    // packets, so no run crosses a row end, and 1048576 packets make about 5 MiB of input for a
    // 512 MiB picture.
    for (std::uint64_t done = 0; done < std::uint64_t(kWidth) * kHeight; done += 128)
        out.insert(out.end(), {0xFF, 40, 80, 120, 255});
    return out;
}

// Raw 8-bit grey TIFF with orientation 6, so the decode also turns the picture on its side.
std::vector<std::uint8_t> sideways_tiff() {
    // Where the pixels start. The header (8 bytes), entry count (2), ten entries of 12 bytes and
    // the closing offset (4) end at byte 134, and the gap up to 256 is zero filled. Adding entries
    // is fine as long as the directory still ends before this offset.
    const std::uint32_t data_at = 256;
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    // Kept in ascending tag order, as TIFF requires. The whole picture is one strip: its row count
    // is the full height and its byte count is width x height, one byte per pixel.
    const Entry entries[] = {{256, 4, kWidth}, {257, 4, kHeight}, {258, 3, 8},           {259, 3, 1},
                             {262, 3, 1},      {273, 4, data_at}, {274, 3, 6},           {277, 3, 1},
                             {278, 4, kHeight}, {279, 4, kWidth * kHeight}};
    out.push_back(std::uint8_t(std::size(entries)));
    out.push_back(0);
    for (const Entry& e : entries) {
        // Each entry is tag, type, a count of one, then the value in four little-endian bytes. A
        // 16-bit value sits in the first two of those, so the same loop serves both types.
        out.insert(out.end(), {std::uint8_t(e.tag), std::uint8_t(e.tag >> 8), std::uint8_t(e.type), 0, 1, 0, 0, 0});
        for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(e.value >> (8 * i)));
    }
    // A next-directory offset of zero ends the chain: the file holds one picture.
    out.insert(out.end(), {0, 0, 0, 0});
    out.resize(data_at, 0);
    out.resize(data_at + std::size_t(kWidth) * kHeight);
    // 7 is odd, so the byte runs through all 256 values before repeating; the picture is not one
    // flat colour.
    for (std::size_t i = data_at; i < out.size(); ++i) out[i] = std::uint8_t(i * 7);
    return out;
}

// Decodes the bytes as a file of that name would be (the extension steers the order of attempts).
void measure(const std::string& name, const std::function<std::vector<std::uint8_t>()>& make,
             std::optional<std::string> extension = std::nullopt) {
    // The parent only waits, so cases run one after another and a crash or runaway decode ends its
    // own child without stopping the rest. The input is also built in the child, which keeps it
    // out of the parent and out of later cases.
    const pid_t child = fork();
    if (child == 0) {
        // The minute covers building the input as well as decoding it. The signal is not handled,
        // so it kills the child and the parent reports it.
        alarm(60);
        const std::vector<std::uint8_t> bytes = make();
        rusage before{};
        // ru_maxrss is a high-water mark, so this is the peak reached while making the input, and
        // the figure after the decode includes it. Read the two together: a decode that needs less
        // than the input's making did shows no rise.
        getrusage(RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        auto decoded = cp::decode_own_image({bytes.data(), bytes.size()}, extension);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        rusage loader{};
        // RUSAGE_CHILDREN covers only children that have ended and been waited for; it stays 0
        // when the decode started none.
        getrusage(RUSAGE_CHILDREN, &loader);
        std::printf("%-38s %8.3f s  peak %6ld MiB (input held %ld MiB, loader child %ld MiB)  %s\n", name.c_str(), seconds,
                    after.ru_maxrss / 1024, before.ru_maxrss / 1024, loader.ru_maxrss / 1024,
                    decoded ? (std::to_string(decoded->frame.width) + "x" + std::to_string(decoded->frame.height)).c_str()
                            : decoded.error().text().c_str());
        // _exit skips the stdio flush and static destructors, so the line would be lost on a pipe
        // or file without this.
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child that finished, whether its decode worked or was refused, has printed its own line;
    // only one killed by a signal is reported here.
    if (WIFSIGNALED(status)) std::printf("%-38s ended by signal %d (SIGALRM: still decoding after 60 s)\n", name.c_str(), WTERMSIG(status));
}

// PNG stores its integers big-endian; this swaps a little-endian host's value into that order.
std::uint32_t be(std::uint32_t v) { return __builtin_bswap32(v); }

// A PNG of the colour type given (2 RGB, 6 RGBA), black, zlib level 9: the fast reader's rows.
std::vector<std::uint8_t> black_png(std::uint32_t side, std::uint8_t colour, bool with_data = true) {
    // Writes length, type, body and checksum. The length counts the body alone, while the CRC
    // covers the type and the body, hence the joined buffer.
    auto chunk = [](std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& body) {
        const std::uint32_t length = be(std::uint32_t(body.size()));
        out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&length), reinterpret_cast<const std::uint8_t*>(&length) + 4);
        std::vector<std::uint8_t> typed(type, type + 4);
        typed.insert(typed.end(), body.begin(), body.end());
        out.insert(out.end(), typed.begin(), typed.end());
        const std::uint32_t crc = be(std::uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
        out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&crc), reinterpret_cast<const std::uint8_t*>(&crc) + 4);
    };
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr(13, 0);
    const std::uint32_t s = be(side);
    std::memcpy(ihdr.data(), &s, 4);
    std::memcpy(ihdr.data() + 4, &s, 4);
    ihdr[8] = 8;
    ihdr[9] = colour;
    chunk(out, "IHDR", ihdr);
    std::vector<std::uint8_t> idat;
    if (with_data) {
        // Each row carries a filter byte before its pixels. For side 11585 in RGBA that is (46340
        // + 1) x 11585 = 536860485 bytes; all of them are zero, which means no filter and black
        // pixels.
        const std::size_t raw = (std::size_t(side) * (colour == 6 ? 4 : 3) + 1) * side;
        z_stream z{};
        deflateInit(&z, 9);
        std::vector<std::uint8_t> zeros(1 << 20, 0), buf(1 << 20);
        // Feeds the zeros a mebibyte at a time, so the raw picture is never held in memory. The
        // second condition keeps going after the last piece is handed over, until deflate has
        // taken all of it.
        for (std::size_t fed = 0; fed < raw || z.avail_in;) {
            if (z.avail_in == 0) {
                const std::size_t n = std::min(zeros.size(), raw - fed);
                z.next_in = zeros.data();
                z.avail_in = uInt(n);
                fed += n;
            }
            z.next_out = buf.data();
            z.avail_out = uInt(buf.size());
            deflate(&z, Z_NO_FLUSH);
            idat.insert(idat.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
        }
        // Finishing may need more than one output buffer, so it repeats with a fresh one until
        // zlib reports the end of the stream.
        for (int rc = Z_OK; rc != Z_STREAM_END;) {
            z.next_out = buf.data();
            z.avail_out = uInt(buf.size());
            rc = deflate(&z, Z_FINISH);
            idat.insert(idat.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
        }
        deflateEnd(&z);
    }
    // Written even without data: the header-only case then has an empty IDAT and an otherwise
    // well-formed file.
    chunk(out, "IDAT", idat);
    chunk(out, "IEND", {});
    return out;
}

std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    // Two digits per byte. An odd last digit is dropped, and stoi throws on a pair that does not
    // start with a hex digit.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened gives an empty vector, not an error.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

double median(std::vector<double> v) {
    std::ranges::sort(v);
    // Needs at least one value. With the seven runs below this is the fourth smallest, so a single
    // slow first run does not move it.
    return v[v.size() / 2];
}

// A normal file opened as the program did before the loaders had a child (the loader in this
// process, then the built-in decoders when it refuses the file) and as it does now, alternating,
// seven times each.
void child_start_cost(const std::string& name, const std::vector<std::uint8_t>& bytes, const std::string& extension) {
    // The view only points into the caller's bytes, which must stay alive for the whole call.
    const cp::ByteView view(bytes.data(), bytes.size());
    std::vector<double> in_process, in_child;
    // The two ways take turns within each round, so a change in machine load falls on both and not
    // on one side's figures.
    for (int run = 0; run < 7; ++run) {
        auto start = std::chrono::steady_clock::now();
        auto here = cp::detail::is_heif_brand(view) ? cp::detail::decode_heif(view) : cp::detail::decode_gdk_pixbuf(view);
        // The built-in codec runs only when the loader has refused, and its time counts too: the
        // figure is what it took to get a picture, not what one loader took.
        const bool shown_before = here || cp::decode_with_builtin_codec(view, extension);
        in_process.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        start = std::chrono::steady_clock::now();
        auto there = cp::decode_own_image(view, extension);
        // Both results live until the round ends, so freeing the decoded pictures falls outside
        // either timing.
        in_child.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // One failure on either side drops the whole comparison, since medians over refused
        // decodes would mean nothing. The text "before" marks a failure of the in-process way.
        if (!shown_before || !there) {
            std::printf("%-38s could not be decoded: %s\n", name.c_str(), !there ? there.error().detail.c_str() : "before");
            return;
        }
    }
    const double a = median(in_process), b = median(in_child);
    std::printf("%-38s before %7.1f ms  now %7.1f ms  (+%.1f ms, x%.2f; medians of 7 alternating)\n", name.c_str(), a, b,
                b - a, b / a);
}

}  // namespace

int main() {
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    // fork copies unflushed output, and the child flushes its copy; without this the load line
    // could appear twice when stdout is not a terminal.
    std::fflush(stdout);
    // Every format, from a file of a few bytes that declares a picture at the limit.
    measure("PNG header 11585x11585, no data", [] { return black_png(11585, 6, false); });
    measure("PNG RGB 11585x11585 black, zlib 9", [] { return black_png(11585, 2); });
    measure("PNG RGBA 11585x11585 black, zlib 9", [] { return black_png(11585, 6); });
    measure("GIF header 11585x11585", [] { return from_hex("474946383961412d412d800000000000ffffff2c00000000412d412d0002003b3b"); });
    measure("BMP header 8192x16384", [] {
        return from_hex("424d3a000000000000003600000028000000002000000040000001002000000000000000000000000000000000000000000000000000");
    });
    measure("PPM header 8192x16384", [] { return from_hex("50360a383139322031363338340a3235350a00000000"); });
    measure("PSD header 8192x16384", [] {
        return from_hex("38425053000100000000000000030000400000002000000800030000000000000000000000000000000000000000");
    }, "psd");
    measure("TIFF deflate 11000x11000 (fixture)", [] {
        return read_file(std::filesystem::path(CORVANE_SOURCE_DIR) / "corvane-platform/tests/fixtures/hostile/tiff-deflate-11000.tif");
    });
    measure("TGA 8-bit grey header 11000x11000", [] { return from_hex("000003000000000000000000f82af82a0800"); });
    measure("ICO of one 256x256 entry, no data", [] { return from_hex("00000100010000000000010020000000000016000000"); }, "ico");
    measure("SVG 8192x8192 one rectangle", [] {
        const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8192" height="8192"><rect width="8192" height="8192" fill="#123"/></svg>)";
        return std::vector<std::uint8_t>(svg.begin(), svg.end());
    }, "svg");
    measure("run-length TGA 8192x16384", solid_tga);
    measure("raw TIFF 8192x16384, orientation 6", sideways_tiff);
    measure("TGA header alone (18 bytes)", [] {
        return std::vector<std::uint8_t>{0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0x40, 0x20, 0x08};
    });
    namespace fs = std::filesystem;
    std::vector<fs::path> hostile;
    for (const auto& entry : fs::directory_iterator(fs::path(CORVANE_SOURCE_DIR) / "corvane-platform/tests/fixtures/hostile"))
        if (entry.path().extension() != ".py") hostile.push_back(entry.path());
    // Directory order is unspecified; sorting keeps the output of two runs comparable.
    std::ranges::sort(hostile);
    // The extension is passed without its dot. substr(1) throws on an empty string, so a file
    // added to that folder needs an extension.
    for (const fs::path& file : hostile)
        measure(file.filename().string(), [&] {
            std::ifstream in(file, std::ios::binary);
            return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
        }, file.extension().string().substr(1));
    // What the child costs a normal open, when ImageMagick and heif-enc can write the files.
    const fs::path work = fs::temp_directory_path() / ("corvane-decode-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    // The # signs sit inside a word, where the shell does not take them as the start of a comment.
    const std::string pattern = "-size 1600x1200 gradient:#c81e1e-#1e3cc8 ";
    // The commands are chained with &&, so one missing tool or failed step skips all three
    // comparisons, the SVG included. The HEIC is made from the PNG written just before it, so the
    // order matters.
    if (std::system(("convert " + pattern + (work / "n.psd").string() + " && convert " + pattern + (work / "n.png").string() +
                     " && heif-enc -q 80 " + (work / "n.png").string() + " -o " + (work / "n.heic").string() + " >/dev/null")
                        .c_str()) == 0) {
        child_start_cost("HEIC 1600x1200", read_file(work / "n.heic"), "heic");
        child_start_cost("PSD 1600x1200 (no system loader: built-in next)", read_file(work / "n.psd"), "psd");
        const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="1600" height="1200"><circle cx="800" cy="600" r="500" fill="#c81e1e"/></svg>)";
        child_start_cost("SVG 1600x1200", std::vector<std::uint8_t>(svg.begin(), svg.end()), "svg");
    } else {
        std::printf("convert or heif-enc is missing: no child start figures\n");
    }
    // Runs on both branches, as a failed chain may have left some of the pictures behind.
    fs::remove_all(work);
    return 0;
}
