// The PP-OCR pipeline of one image: pad, detect text regions on a probability map, cut the lines
// out, turn upside-down lines, recognise them in width-sorted batches and decode (greedy CTC).
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "corvane/platform/image_codec.h"
#include "corvane/platform/ocr_preprocess.h"
#include "corvane/platform/system_ocr.h"
#include "corvane/text_utils.h"
#include "ppocr_engine_internal.h"

namespace corvane::platform {
namespace {

PlatformError ocr_error(std::string detail) { return {PlatformErrorKind::Ocr, std::move(detail)}; }

// The sum is taken in 64 bits and then clamped, so a block near the edge of the int32 range sticks
// to the limit instead of wrapping to the opposite sign: 2147483600 + 100 gives 2147483647.
std::int32_t saturating_add(std::int64_t a, std::int64_t b) {
    return std::int32_t(std::clamp<std::int64_t>(a + b, std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max()));
}

// Planes B, G, R of `image` into `out` at batch slot `slot` of a [*, 3, height, row_width] tensor.
template <class Normalise>
void write_planes(const RgbaFrame& image, std::vector<float>& out, std::size_t slot, std::uint32_t row_width,
                  Normalise normalise) {
    // Rows are row_width apart, not image.width. An image narrower than that leaves the rest of
    // each row as the caller filled it, and one wider would run into the next row, so callers keep
    // image.width <= row_width.
    const std::size_t plane = std::size_t(image.height) * row_width;
    float* base = out.data() + slot * 3 * plane;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.at(x, y);
            const std::size_t at = std::size_t(y) * row_width + x;
            // Pixels are stored R, G, B, A while the planes go B, G, R, hence the reversed byte
            // indexes. Alpha is dropped.
            base[at] = normalise(0, p[2]);
            base[plane + at] = normalise(1, p[1]);
            base[2 * plane + at] = normalise(2, p[0]);
        }
}

// Maps 0 to -1 and 255 to 1. A tensor pre-filled with 0.0f is therefore padded with mid grey, not
// black.
float unit_scale(int, std::uint8_t v) { return float(v) * 2.0f / 255.0f - 1.0f; }

float det_normalise(int plane, std::uint8_t v) {
    // Indexed by tensor plane, so entry 0 applies to the blue byte that write_planes puts first.
    static constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
    static constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};
    return (float(v) / 255.0f - kMean[plane]) / kStd[plane];
}

RgbaFrame rotate_frame_180(RgbaFrame image) {
    const std::size_t n = std::size_t(image.width) * image.height;
    // Reversing the order of all pixels is the same as a half turn, as long as rows are stored
    // without gaps. With no pixels j stays 0 instead of underflowing and the loop does not run;
    // with an odd count the middle pixel stays put.
    for (std::size_t i = 0, j = n ? n - 1 : 0; i < j; ++i, --j)
        std::swap_ranges(image.pixels.begin() + i * 4, image.pixels.begin() + i * 4 + 4, image.pixels.begin() + j * 4);
    return image;
}

// Turning is best effort: if the model fails, the crop goes on to recognition as it is. The height
// divides, so it must not be zero; the pipeline only passes crops at least 4 pixels high.
void classify_direction(OnnxSession& cls, RgbaFrame& crop) {
    const std::uint32_t w = std::clamp<std::uint32_t>(
        std::uint32_t(std::ceil(double(kPpocrClsHeight) * crop.width / crop.height)), 8, kPpocrClsWidth);
    const RgbaFrame resized = resize_frame(crop, w, kPpocrClsHeight);
    std::vector<float> input(3 * std::size_t(kPpocrClsHeight) * kPpocrClsWidth, 0.0f);
    write_planes(resized, input, 0, kPpocrClsWidth, unit_scale);
    auto out = cls.run(input, {1, 3, kPpocrClsHeight, kPpocrClsWidth});
    if (out && ppocr_should_turn(out->values)) crop = rotate_frame_180(std::move(crop));
}

// One detected line on its way to recognition. `box` is in padded-image coordinates, and `line` is
// its index among the sorted boxes, which survives the later sort by width and restores the
// reading order.
struct LineCrop {
    RgbaFrame pixels;
    PpocrBox box;
    std::size_t line = 0;
    std::uint32_t rec_width = 0;
};

// A failed or oddly shaped result drops this batch only: nothing is added to `found`, and the
// other batches still count.
void recognise_batch(PpocrEngine& engine, const std::vector<const LineCrop*>& batch, std::uint32_t source_w,
                     std::uint32_t source_h, std::int32_t ox, std::int32_t oy,
                     std::vector<std::pair<std::size_t, OcrTextBlock>>& found) {
    // All lines of a batch share one tensor width, that of the widest. Narrower lines keep their
    // own resized width and leave zeros to their right.
    std::uint32_t wb = kPpocrRecMinBatchWidth;
    for (const auto* c : batch) wb = std::max(wb, c->rec_width);
    std::vector<float> input(batch.size() * 3 * std::size_t(kPpocrRecHeight) * wb, 0.0f);
    for (std::size_t i = 0; i < batch.size(); ++i)
        write_planes(resize_frame(batch[i]->pixels, batch[i]->rec_width, kPpocrRecHeight), input, i, wb, unit_scale);
    auto out = engine.recognition.run(input, {std::int64_t(batch.size()), 3, kPpocrRecHeight, wb});
    if (!out || out->shape.size() < 3 || out->shape[0] < 0 || out->shape[1] < 0 || out->shape[2] <= 0) return;
    // The output is read as [lines, steps, classes]. If the model answers for fewer lines than
    // were sent, only those are decoded.
    const std::size_t n = std::min<std::size_t>(batch.size(), std::size_t(out->shape[0]));
    const std::size_t steps = std::size_t(out->shape[1]), classes = std::size_t(out->shape[2]);
    for (std::size_t i = 0; i < n; ++i) {
        CtcLine line = ctc_greedy_decode(out->values.data() + i * steps * classes, steps, classes, engine.dictionary);
        const std::string text(trim_white_space(line.text));
        if (line.confidence < kPpocrMinLineConfidence || text.empty()) continue;
        OcrTextBlock block{"ppocr_" + std::to_string(batch[i]->line), text,
                           ppocr_block_bounds(batch[i]->box, source_w, source_h, ox, oy), line.confidence};
        found.emplace_back(batch[i]->line, std::move(block));
    }
}

}  // namespace

PpocrSize ppocr_detection_size(std::uint32_t padded_width, std::uint32_t padded_height) {
    const double w = std::max(padded_width, 1u), h = std::max(padded_height, 1u);
    // A small image is enlarged until its short side reaches the minimum. The long-side limit is
    // applied afterwards and wins, so a very long, thin image may keep a short side below that
    // minimum.
    double s = std::min(w, h) < kPpocrDetMinSide ? kPpocrDetMinSide / std::min(w, h) : 1.0;
    if (s * std::max(w, h) > kPpocrDetMaxSide) s = kPpocrDetMaxSide / std::max(w, h);
    const auto side = [&](double v) {
        // Each side is rounded to the nearest multiple of 32 on its own, so the aspect ratio can
        // shift a little: 100 at scale 1 is 3.125 steps and becomes 96.
        return std::uint32_t(std::clamp(32.0 * std::round(v * s / 32.0), 32.0, double(kPpocrDetMaxSide)));
    };
    return {side(w), side(h)};
}

// Turns a score map of mw x mh cells into boxes in pixels of the padded image, pw x ph. Connected
// cells form a region, weak or tiny regions are dropped, and the rest are enlarged before scaling.
// A map shorter than its stated size yields no boxes.
std::vector<PpocrBox> ppocr_boxes_from_map(const std::vector<float>& map, std::uint32_t mw, std::uint32_t mh,
                                           std::uint32_t pw, std::uint32_t ph) {
    std::vector<PpocrBox> boxes;
    const std::size_t cells = std::size_t(mw) * mh;
    if (cells == 0 || map.size() < cells) return boxes;
    std::vector<std::uint8_t> widened(cells, 0);
    for (std::uint32_t y = 0; y < mh; ++y)
        for (std::uint32_t x = 0; x < mw; ++x) {
            // Written as a negated comparison so that a NaN score is skipped as well.
            if (!(map[std::size_t(y) * mw + x] > kPpocrMaskThreshold)) continue;
            // Each hit also marks its eight neighbours, which joins strokes separated by small
            // gaps: hits at x = 10 and x = 13 mark 11 and 12, so both fall into one region.
            for (std::uint32_t yy = y ? y - 1 : 0; yy <= std::min(y + 1, mh - 1); ++yy)
                for (std::uint32_t xx = x ? x - 1 : 0; xx <= std::min(x + 1, mw - 1); ++xx)
                    widened[std::size_t(yy) * mw + xx] = 1;
        }
    const double rx = double(pw) / mw, ry = double(ph) / mh;
    std::vector<std::uint8_t> visited(cells, 0);
    std::deque<std::size_t> queue;
    // Seeds are taken row by row from the top, so once the box limit is reached it is the regions
    // starting lower down that are left out.
    for (std::size_t start = 0; start < cells && boxes.size() < kPpocrMaxBoxes; ++start) {
        if (!widened[start] || visited[start]) continue;
        // Cells are marked when queued, not when taken out, so none enters the queue twice and
        // `count` and `sum` stay exact.
        visited[start] = 1;
        queue.assign(1, start);
        std::size_t count = 0;
        double sum = 0;
        std::uint32_t x0 = mw, x1 = 0, y0 = mh, y1 = 0;
        while (!queue.empty()) {
            const std::size_t at = queue.front();
            queue.pop_front();
            const std::uint32_t x = std::uint32_t(at % mw), y = std::uint32_t(at / mw);
            ++count;
            // The score comes from the original map, so the cells added by widening pull the mean
            // down with their own low values.
            sum += map[at];
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            const auto visit = [&](std::size_t next) {
                if (widened[next] && !visited[next]) visited[next] = 1, queue.push_back(next);
            };
            // The edge checks keep the flat index from stepping from the end of one row to the
            // start of the next.
            if (x > 0) visit(at - 1);
            if (x + 1 < mw) visit(at + 1);
            if (y > 0) visit(at - mw);
            if (y + 1 < mh) visit(at + mw);
        }
        const std::uint32_t w = x1 - x0 + 1, h = y1 - y0 + 1;
        if (count < kPpocrMinRegionCells || w < 3 || h < 3 || float(sum / double(count)) < kPpocrMinRegionScore)
            continue;
        // The margin grows with area over perimeter. For a region of 40 x 10 cells d = 400 * 1.55
        // / 100 = 6.2, so mx = min(10.25, 14.5) = 10.25 and my = min(5.836, 7.5) = 5.836. The caps
        // tied to the height keep the margin in proportion for long lines.
        const double d = double(w) * h * double(1.55f) / std::max(2.0 * (w + h), 1.0);
        const double mx = std::min(1.25 * d + 2.5, 1.45 * h), my = std::min(0.78 * d + 1, 0.75 * h);
        const auto clampi = [](double v, double lo, double hi) { return std::int64_t(std::clamp(v, lo, hi)); };
        // Margins stop at the map's edge, then edges are rounded outwards. Left is at most pw - 1
        // and right at least left + 1, so a box is never empty; this relies on pw and ph being at
        // least 1.
        const std::int64_t left = clampi(std::floor(std::max(x0 - mx, 0.0) * rx), 0, double(pw) - 1);
        const std::int64_t top = clampi(std::floor(std::max(y0 - my, 0.0) * ry), 0, double(ph) - 1);
        const std::int64_t right = clampi(std::ceil(std::min(x1 + 1 + mx, double(mw)) * rx), double(left + 1), pw);
        const std::int64_t bottom = clampi(std::ceil(std::min(y1 + 1 + my, double(mh)) * ry), double(top + 1), ph);
        boxes.push_back({std::int32_t(left), std::int32_t(top), std::uint32_t(right - left),
                         std::uint32_t(bottom - top)});
    }
    return boxes;
}

void sort_ppocr_boxes(std::vector<PpocrBox>& boxes) {
    const auto centre = [](const PpocrBox& b) { return std::int64_t(b.y) + b.height / 2; };
    std::stable_sort(boxes.begin(), boxes.end(), [&](const PpocrBox& a, const PpocrBox& b) {
        const std::int64_t ca = centre(a), cb = centre(b);
        // Two boxes count as one row when their centres differ by no more than half the smaller
        // height, or 8 pixels if that is larger. With heights 30 and 40 the tolerance is 15, so
        // centres 100 and 112 are ordered by x.
        const std::int64_t tolerance = std::max<std::int64_t>(8, std::min(a.height, b.height) / 2);
        if (std::llabs(ca - cb) <= tolerance) return a.x < b.x;
        return ca < cb;
    });
}

std::vector<std::string> parse_ppocr_dictionary(std::string_view text) {
    // Class 0 is the CTC blank, so the first line of the text becomes entry 1.
    std::vector<std::string> entries{""};
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        while (line.ends_with('\r')) line.remove_suffix(1);
        // Empty lines are kept as entries; dropping one would shift the class index of all that
        // follow. A final newline adds no entry.
        entries.emplace_back(line);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    // The space is appended as the last class, after the lines of the text.
    entries.emplace_back(" ");
    return entries;
}

// Takes the best class of each step, merges repeats and drops blanks: classes 5, 5, 0, 5 append
// entry 5 twice. The confidence is the mean score of the appended steps only, and 0 when there are
// none.
CtcLine ctc_greedy_decode(const float* scores, std::size_t steps, std::size_t classes,
                          const std::vector<std::string>& dictionary) {
    CtcLine line;
    double sum = 0;
    std::size_t appended = 0, previous = std::numeric_limits<std::size_t>::max();
    for (std::size_t t = 0; t < steps && classes > 0; ++t) {
        const float* row = scores + t * classes;
        const std::size_t best = std::size_t(std::max_element(row, row + classes) - row);
        // A class beyond the dictionary adds no text, yet it still becomes `previous` and so
        // separates repeats.
        if (best != 0 && best != previous && best < dictionary.size()) {
            line.text += dictionary[best];
            sum += std::clamp(row[best], 0.0f, 1.0f);
            ++appended;
        }
        // Updated on blanks too; otherwise a doubled letter with a blank between would collapse
        // into one.
        previous = best;
    }
    line.confidence = appended ? float(sum / double(appended)) : 0.0f;
    return line;
}

bool ppocr_should_turn(const std::vector<float>& scores) {
    // scores[1] belongs to the upside-down class. It must pass the threshold and also beat the
    // upright score; fewer than two scores means no turn.
    return scores.size() >= 2 && scores[1] > kPpocrClsTurnScore && scores[1] > scores[0];
}

std::uint32_t ppocr_recognition_width(std::uint32_t width, std::uint32_t height) {
    const double w = std::ceil(double(kPpocrRecHeight) * width / std::max(height, 1u));
    return std::uint32_t(std::clamp(w, 8.0, double(kPpocrRecMaxWidth)));
}

RectArea ppocr_block_bounds(const PpocrBox& box, std::uint32_t width, std::uint32_t height, std::int32_t ox,
                            std::int32_t oy) {
    const std::int64_t w = std::max<std::int64_t>(width, 1), h = std::max<std::int64_t>(height, 1);
    // Boxes are measured on the padded image, so the padding is taken off first. That can make a
    // box start below zero.
    const std::int64_t bx = std::int64_t(box.x) - kPpocrPadding, by = std::int64_t(box.y) - kPpocrPadding;
    const std::int64_t x0 = std::clamp<std::int64_t>(bx, 0, w - 1);
    // The far edge is computed from the unclamped start, so the part lying in the padding is cut
    // off, not shifted in: bx = -5 with width 50 in an image 200 wide gives 0 to 45.
    const std::int64_t right = std::clamp<std::int64_t>(bx + box.width, x0 + 1, w);
    const std::int64_t y0 = std::clamp<std::int64_t>(by, 0, h - 1);
    const std::int64_t bottom = std::clamp<std::int64_t>(by + box.height, y0 + 1, h);
    return {saturating_add(x0, ox), saturating_add(y0, oy), std::uint32_t(right - x0), std::uint32_t(bottom - y0)};
}

// Boxes are found and put in reading order, cropped, and turned if needed; the lines are then
// recognised in order of width and finally put back in reading order. Results are in source-image
// coordinates plus the offset.
PpocrOutcome<std::vector<OcrTextBlock>> ppocr_pipeline(PpocrEngine& engine, const RgbaFrame& image,
                                                       std::int32_t offset_x, std::int32_t offset_y) {
    const RgbaFrame padded = pad_frame(image, kPpocrPadding, estimate_border_colour(image));
    const std::uint32_t pw = std::max(padded.width, 1u), ph = std::max(padded.height, 1u);
    const PpocrSize det = ppocr_detection_size(pw, ph);
    const RgbaFrame det_image = resize_frame(padded, det.width, det.height);
    // write_planes reads without bounds checks, so a resize that did not deliver the requested
    // size has to stop here.
    if (det_image.width != det.width || det_image.height != det.height ||
        det_image.pixels.size() < std::size_t(det.width) * det.height * 4)
        return std::unexpected(ocr_error("构建检测输入张量失败: unexpected image size"));
    std::vector<float> input(3 * std::size_t(det.width) * det.height);
    write_planes(det_image, input, 0, det.width, det_normalise);
    auto out = engine.detection.run(input, {1, 3, det.height, det.width});
    if (!out) return std::unexpected(ocr_error("PP-OCRv5 文本检测推理失败: " + out.error()));
    const auto& shape = out->shape;
    // An output without a usable map counts as an image without text, not as an error.
    if (shape.size() < 4 || shape[2] <= 0 || shape[3] <= 0) return std::vector<OcrTextBlock>{};
    const std::uint32_t mh = std::uint32_t(shape[2]), mw = std::uint32_t(shape[3]);
    if (out->values.size() < std::size_t(mw) * mh) return std::vector<OcrTextBlock>{};
    out->values.resize(std::size_t(mw) * mh);  // the first batch item's first channel
    std::vector<PpocrBox> boxes = ppocr_boxes_from_map(out->values, mw, mh, pw, ph);
    sort_ppocr_boxes(boxes);

    std::vector<LineCrop> crops;
    for (std::size_t line = 0; line < boxes.size(); ++line) {
        const PpocrBox& b = boxes[line];
        auto crop = crop_frame(padded, RectArea{b.x, b.y, b.width, b.height});
        // Skipped boxes still use up their line number, so the numbers in block ids can have gaps.
        if (!crop || crop->width < 4 || crop->height < 4) continue;
        if (engine.classification && double(crop->width) / crop->height >= kPpocrClsMinAspect)
            classify_direction(*engine.classification, *crop);
        const std::uint32_t rec_width = ppocr_recognition_width(crop->width, crop->height);
        crops.push_back({std::move(*crop), b, line, rec_width});
    }
    // These pointers refer into `crops`, which must not grow or move from here on.
    std::vector<const LineCrop*> order;
    for (const auto& c : crops) order.push_back(&c);
    // Sorting by width puts lines of similar length into the same batch, which keeps the padding
    // in each tensor small.
    std::stable_sort(order.begin(), order.end(),
                     [](const LineCrop* a, const LineCrop* b) { return a->rec_width < b->rec_width; });
    std::vector<std::pair<std::size_t, OcrTextBlock>> found;
    for (std::size_t at = 0; at < order.size(); at += kPpocrRecBatch) {
        // The lines recognised by then are what this tile read: each is whole, none is out of place.
        if (ThreadOcrBudget::spent()) break;
        const std::vector<const LineCrop*> batch(order.begin() + at,
                                                 order.begin() + std::min(order.size(), at + kPpocrRecBatch));
        recognise_batch(engine, batch, image.width, image.height, offset_x, offset_y, found);
    }
    // Batches finish in width order; sorting by line number restores the reading order.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<OcrTextBlock> blocks;
    for (auto& [line, block] : found) blocks.push_back(std::move(block));
    return blocks;
}

}  // namespace corvane::platform
