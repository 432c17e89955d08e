// The system OCR run and its enhancement pass, above whichever backend recognises one image.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "corvane/platform/clock.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/ocr_preprocess.h"
#include "corvane/platform/system_ocr.h"
#include "corvane/text_utils.h"

namespace corvane::platform {

std::string tesseract_languages_for_tag(std::string_view tag) {
    const std::string lower = ascii_lower(trim_white_space(tag));
    if (lower == "zh-hans" || lower == "zh-cn" || lower == "zh-sg" || lower == "zh") return "chi_sim+eng";
    if (lower == "zh-hant" || lower == "zh-tw" || lower == "zh-hk" || lower == "zh-mo") return "chi_tra";
    if (lower == "en" || lower.starts_with("en-")) return "eng";
    if (lower == "ja" || lower.starts_with("ja-")) return "jpn";
    if (lower == "ko" || lower.starts_with("ko-")) return "kor";
    return {};
}

namespace {

std::uint64_t non_white_chars(const std::vector<OcrTextBlock>& blocks) {
    std::uint64_t n = 0;
    for (const auto& b : blocks) n += count_non_white_space(b.text);
    return n;
}

// The scale of an enhanced image: small images are enlarged so that thin strokes survive.
double enhancement_scale(std::uint32_t padded_long, std::uint32_t short_side, std::uint32_t limit) {
    const double M = std::max(padded_long, 1u);
    if (M > limit) return limit / M;
    auto last_rule = [&] { return (M <= 1499 && std::floor(1.5 * M) <= limit) ? 1.5 : 1.0; };
    if (short_side < 140) {
        if (3 * M <= limit) return 3;
        if (2 * M <= limit) return 2;
        return last_rule();
    }
    if (short_side < 460 || M < 1050) {
        if (2 * M <= limit) return 2;
        return last_rule();
    }
    return last_rule();
}

}  // namespace

RgbaFrame stretched_grey_frame(const RgbaFrame& image, bool dark_background) {
    const std::size_t n = std::size_t(image.width) * image.height;
    if (image.pixels.size() < n * 4 || n == 0) return image;
    std::vector<std::uint8_t> grey(n);
    std::array<std::size_t, 256> histogram{};
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = &image.pixels[i * 4];
        std::uint32_t g = luma_of(p[0], p[1], p[2]);
        if (dark_background) g = 255 - g;
        grey[i] = std::uint8_t(g);
        ++histogram[g];
    }
    const std::size_t k = std::max<std::size_t>(1, n / 50);
    int low = 0, high = 255;
    bool low_found = false, high_found = false;
    std::size_t running = 0;
    for (int level = 0; level < 256; ++level) {
        running += histogram[level];
        if (!low_found && running >= k) low = level, low_found = true;
        if (!high_found && running >= n - k) high = level, high_found = true;
    }
    const int range = high < low ? 0 : high - low;
    RgbaFrame out{image.width, image.height, std::vector<std::uint8_t>(n * 4)};
    for (std::size_t i = 0; i < n; ++i) {
        int v = grey[i];
        if (range >= 20) v = int(std::clamp(std::lround(double(std::max(v - low, 0)) / range * 255.0), 0L, 255L));
        out.pixels[i * 4] = out.pixels[i * 4 + 1] = out.pixels[i * 4 + 2] = std::uint8_t(v);
        out.pixels[i * 4 + 3] = 255;
    }
    return sharpen_frame(out, 0.35);
}

OcrOutcome<SystemOcrPass> preprocess_for_system_ocr(const SystemOcrEngine& engine, const RgbaFrame& image,
                                                    std::uint32_t size_limit, std::int32_t offset_x,
                                                    std::int32_t offset_y, bool enhance) {
    const std::uint32_t W = image.width, H = image.height;
    const BorderColour border = estimate_border_colour(image);
    const bool dark = border.luma < 115;
    PreparedOcrImage prepared;
    if (!enhance) {
        const std::uint32_t longest = std::max(W, H);
        const double f = longest > size_limit ? double(size_limit) / longest : 1.0;
        const auto side = [&](std::uint32_t v) {
            return std::clamp<std::uint32_t>(std::uint32_t(std::floor(v * f)), 1, size_limit);
        };
        prepared.scale = f;
        prepared.image = (side(W) != W || side(H) != H) ? resize_frame(image, side(W), side(H)) : image;
        if (side(W) != W) prepared.scale = double(side(W)) / W;
        auto page = run_system_ocr_engine(engine, prepared, W, H, offset_x, offset_y);
        if (!page) return std::unexpected(page.error());
        return SystemOcrPass{std::move(*page), false};
    }
    prepared.padding = std::min(W, H) < 600 ? 24 : 16;
    RgbaFrame padded = pad_frame(image, prepared.padding, border);
    const double t = enhancement_scale(std::max(padded.width, padded.height), std::min(W, H), size_limit);
    const auto side = [&](std::uint32_t v) {
        return std::clamp<std::uint32_t>(std::uint32_t(std::lround(v * t)), 1, size_limit);
    };
    const std::uint32_t nw = side(padded.width), nh = side(padded.height);
    prepared.scale = double(nw) / std::max(padded.width, 1u);
    prepared.image = (nw != padded.width || nh != padded.height) ? resize_frame(padded, nw, nh) : std::move(padded);
    if (t > 1.05) prepared.image = sharpen_frame(prepared.image, 0.42);

    auto first = run_system_ocr_engine(engine, prepared, W, H, offset_x, offset_y);
    if (!first) return std::unexpected(first.error());
    if (non_white_chars(first->blocks) > 3 && !dark) return SystemOcrPass{std::move(*first), true};

    PreparedOcrImage second = prepared;
    second.image = stretched_grey_frame(prepared.image, dark);
    auto again = run_system_ocr_engine(engine, second, W, H, offset_x, offset_y);
    if (again && score_ocr_text_quality(again->blocks) > 1.04 * score_ocr_text_quality(first->blocks))
        return SystemOcrPass{std::move(*again), true};
    return SystemOcrPass{std::move(*first), true};
}

OcrOutcome<OcrResult> run_system_ocr(const RgbaFrame& frame, std::string_view source_frame_id,
                                     const SystemOcrOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    if (frame.empty()) return std::unexpected(PlatformError{PlatformErrorKind::Ocr, std::string(kSystemOcrEmptyFrame)});
    const std::uint32_t limit = kSystemOcrSizeLimit;
    auto engine = create_system_ocr_engine(options.preferred_language);
    if (!engine) return std::unexpected(engine.error());
    const auto tiles = plan_ocr_tiles(frame.width, frame.height, limit);
    std::vector<OcrTextBlock> blocks;
    std::string service_text;
    bool enhanced = false;
    if (tiles.size() == 1) {
        auto pass = preprocess_for_system_ocr(*engine, frame, limit, 0, 0, options.enhance);
        if (!pass) return std::unexpected(pass.error());
        blocks = std::move(pass->page.blocks);
        service_text = std::move(pass->page.full_text);
        enhanced = pass->enhanced;
    } else {
        std::vector<std::string> texts;
        for (const auto& tile : tiles) {
            auto copy = crop_frame(frame, RectArea{tile.x, tile.y, tile.width, tile.height});
            if (!copy) return std::unexpected(PlatformError{PlatformErrorKind::Ocr, copy.error().detail});
            auto pass = preprocess_for_system_ocr(*engine, *copy, limit, tile.x, tile.y, options.enhance);
            if (!pass) continue;
            for (auto& b : pass->page.blocks) blocks.push_back(std::move(b));
            if (!trim_white_space(pass->page.full_text).empty()) texts.push_back(std::move(pass->page.full_text));
            enhanced = enhanced || pass->enhanced;
        }
        blocks = merge_tile_blocks(std::move(blocks));
        for (std::size_t i = 0; i < texts.size(); ++i) service_text += (i ? "\n" : "") + texts[i];
    }
    OcrResult r;
    r.resultId = "ocr_" + new_uuid_hyphenated();
    r.sourceFrameId = std::string(source_frame_id);
    r.sourceWidth = frame.width;
    r.sourceHeight = frame.height;
    r.fullText = blocks.empty() ? service_text : join_block_texts(blocks);
    r.charCount = count_non_white_space(r.fullText);
    r.lineCount = blocks.size();
    r.blocks = std::move(blocks);
    r.elapsedMs = std::uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    r.languageUsed = engine->label;
    r.engineName = (enhanced ? "系统原生离线 OCR · 图像增强 (" : "系统原生离线 OCR (") + engine->label + ")";
    r.enhancedApplied = enhanced;
    r.createdAt = std::uint64_t(now_ms());
    return r;
}

}  // namespace corvane::platform
