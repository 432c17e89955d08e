/*
 * Registers five commands for two jobs: rendering a beautified preview and scanning an image for
 * sensitive regions. Each handler reads its arguments first, then decodes, renders or recognises
 * on a blocking worker and waits for the result. The beautify handlers end in store_preview_frame,
 * which keeps the picture in the shared frame store and answers with its id. The redact handlers
 * differ in where their pixels come from (PNG bytes, a crop of a stored frame, a binary body),
 * meet in scan_frame and answer with the findings as JSON.
 */
#include "commands/tools.h"

#include "capture/frame_region.h"
#include "corvane/beautifier.h"
#include "corvane/binary_image_payload.h"
#include "corvane/pii_redact.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "lib/decoding_command.h"
#include "ocr/ocr_engine_choice.h"
#include "ocr/ocr_results.h"
#include "state/app_state.h"
#include "state/frame_ops.h"

namespace corvane::app {
namespace {

// The metadata of beautify_binary_preview's body; also an array of the four values in order.
struct BinaryBeautifyMeta {
    BeautifyConfig config;
    // Width, height and pixelFormat may be left out; they reach decode_payload_pixels as they
    // came, unset ones included.
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::string> pixelFormat;
};

const RecordFields<BinaryBeautifyMeta>& json_fields(BinaryBeautifyMeta*) {
    using M = BinaryBeautifyMeta;
    // The order of these rows is part of the format: in the array form a value is known by its
    // position alone, so moving a row changes what such a body means.
    static constexpr JsonField<M> fields[] = {
        field<&M::config>("config", FieldRule::Required),
        field<&M::width>("width"),
        field<&M::height>("height"),
        field<&M::pixelFormat>("pixelFormat"),
    };
    static constexpr RecordFields<M> record{"BinaryBeautifyMeta", fields, ArrayForm::Accepted};
    return record;
}

// Keeps the rendered preview as a frame and has its PNG ready for the frame route.
CommandResult store_preview_frame(AppState& state, RgbaFrame frame) {
    // Declared outside the locked block so that the id and the entry outlive the guard; the
    // encoding below is then scheduled with the frame store already free.
    InsertedFrame inserted;
    {
        auto frames = CORVANE_TRY(lock_frame_store(state));
        inserted = frames->insert_frame("beautify", std::move(frame));
    }
    // The lambda holds its own copy of the entry handle, since inserted is gone once this function
    // returns. The command answers with the id without waiting for the encoding.
    platform::Runtime::instance().spawn_blocking([entry = inserted.entry] {
        // Spares the encoding when a PNG is there already. One that arrives during the encoding is
        // kept too, because set_if_empty fills only an empty slot, and a failed encoding leaves
        // the slot as it was.
        if (entry->png.get()) return;
        if (auto png = platform::encode_png_fast(*entry->frame))
            entry->png.set_if_empty(std::string(png->begin(), png->end()));
    });
    return Json(inserted.id);
}

CommandResult beautify_png_preview(AppState& state, const CommandArgs& args) {
    auto png = CORVANE_TRY(args.required<std::vector<std::uint8_t>>("pngBytes"));
    auto config = CORVANE_TRY(args.required<BeautifyConfig>("config"));
    // Both locals are captured by reference, which holds because this function waits here until
    // the worker is done.
    auto frame = CORVANE_TRY(platform::await_blocking(
        [&png, &config]() -> Result<RgbaFrame> {
            const RgbaFrame decoded = CORVANE_TRY(decode_outside_image_to_frame(png));
            return render_beautified_frame(decoded, config);
        },
        kBeautifyPreviewTaskFailed));
    return store_preview_frame(state, std::move(frame));
}

CommandResult beautify_binary_preview(AppState& state, const CommandArgs& args) {
    // A view into the bytes held by args, not a copy: args has to stay alive until the worker has
    // finished.
    const std::string_view body = CORVANE_TRY(args.bytes());
    auto frame = CORVANE_TRY(platform::await_blocking(
        [body]() -> Result<RgbaFrame> {
            const auto parts = CORVANE_TRY(split_binary_payload(byte_span(body)));
            const auto meta = CORVANE_TRY(
                parse_binary_meta<BinaryBeautifyMeta>(parts.meta, kBeautifyPreviewMetaFailed, EmptyMeta::Parse));
            const RgbaFrame decoded = CORVANE_TRY(
                decode_payload_pixels(parts.pixels, meta.pixelFormat, meta.width, meta.height, decode_outside_image_to_frame));
            return render_beautified_frame(decoded, meta.config);
        },
        kBeautifyPreviewTaskFailed));
    return store_preview_frame(state, std::move(frame));
}

// Recognition under the scan's tag, then the scanner; nothing is stored, logged or announced.
Result<std::vector<SmartRedactFinding>> scan_frame(AppState& state, const RgbaFrame& frame) {
    const OcrResult recognised = CORVANE_TRY(run_ocr_with_engine_mode(state, frame, kPiiScanTag));
    return find_sensitive_regions(recognised.blocks, frame.width, frame.height);
}

CommandResult run_smart_auto_redact(AppState& state, const CommandArgs& args) {
    auto png = CORVANE_TRY(args.required<std::vector<std::uint8_t>>("pngBytes"));
    auto found = CORVANE_TRY(platform::await_blocking(
        [&state, &png]() -> Result<std::vector<SmartRedactFinding>> {
            const RgbaFrame frame = CORVANE_TRY(decode_outside_image_to_frame(png));
            return scan_frame(state, frame);
        },
        kSmartRedactTaskFailed));
    return json_write(found);
}

CommandResult run_smart_auto_redact_region(AppState& state, const CommandArgs& args) {
    const auto frame_id = CORVANE_TRY(args.required<std::string>("frameId"));
    const auto crop = CORVANE_TRY(args.required<RectArea>("cropRect"));
    // The scan receives just the cropped pixels and their size, not the origin of the crop, so
    // nothing here shifts the findings back to the coordinates of the whole frame.
    const RgbaFrame frame = CORVANE_TRY(crop_frame_region_async(state, frame_id, crop));
    auto found = CORVANE_TRY(
        platform::await_blocking([&state, &frame] { return scan_frame(state, frame); }, kSmartRedactTaskFailed));
    return json_write(found);
}

CommandResult run_smart_auto_redact_binary(AppState& state, const CommandArgs& args) {
    const std::string_view body = CORVANE_TRY(args.bytes());
    // Decoding and scanning are two separate tasks, so a failing worker is reported under the
    // prefix of the step it was running.
    const RgbaFrame frame = CORVANE_TRY(platform::await_blocking(
        [body] { return decode_binary_image(byte_span(body), decode_outside_image_to_frame); }, kBinaryDecodeTaskFailed));
    auto found = CORVANE_TRY(
        platform::await_blocking([&state, &frame] { return scan_frame(state, frame); }, kSmartRedactTaskFailed));
    return json_write(found);
}

}  // namespace

// The region command is registered plainly, as it names a stored frame; the other four receive
// image data to decode and go through decoding_command.
std::vector<CommandSpec> tool_commands() {
    return {
        decoding_command("beautify_png_preview", beautify_png_preview),
        decoding_command("beautify_binary_preview", beautify_binary_preview),
        decoding_command("run_smart_auto_redact", run_smart_auto_redact),
        {"run_smart_auto_redact_region", CommandKind::Async, run_smart_auto_redact_region},
        decoding_command("run_smart_auto_redact_binary", run_smart_auto_redact_binary),
    };
}

}  // namespace corvane::app
