// What the capture overlay asks for when the user acts on a selection: the action names, the
// metadata of the binary body of an annotated selection, the request handed to the executor, the
// rule that clamps a crop rectangle to the frozen frame, and the commands' message texts.
//
// The records take the beautification record's type as a parameter (the app passes BeautifyConfig
// of beautify_config.h; `Beautify` needs `Status json_read(const Json&, Beautify&)`, found by
// argument-dependent lookup).
//
// Pure records and rules; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "corvane/binary_image_payload.h"
#include "corvane/json.h"
#include "corvane/rect_area.h"
#include "corvane/rgba_frame.h"

namespace corvane {

enum class CaptureAction { Copy, Save, Pin, Ocr, Qr, Dock };

constexpr auto json_enum_table(CaptureAction*) {
    return std::to_array<std::pair<CaptureAction, std::string_view>>({
        {CaptureAction::Copy, "copy"},
        {CaptureAction::Save, "save"},
        {CaptureAction::Pin, "pin"},
        {CaptureAction::Ocr, "ocr"},
        {CaptureAction::Qr, "qr"},
        {CaptureAction::Dock, "dock"},
    });
}

// The action text trimmed of white space at both ends and ASCII lower-cased.
std::string normalize_capture_action(std::string_view action);

// One of the six actions, or "不支持的截图操作类型: " followed by the normalised text.
Result<CaptureAction> parse_capture_action(std::string_view action);

// The part of `rect` inside a frame of `width` x `height`, or none when nothing of it is inside
// (or either has no area). "cropRect" {-10, -10, 50, 50} on 100 x 100 gives {0, 0, 40, 40}.
std::optional<RectArea> clamp_rect_to_frame(const RectArea& rect, std::uint32_t width, std::uint32_t height);

// The JSON head of the body of complete_capture_action_binary. Also accepted as an array of the
// seven values in declaration order.
template <class Beautify>
struct BinaryCaptureActionMetaOf {
    std::string action;
    std::optional<std::string> pixelFormat;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<RectArea> rect;         // display pixels
    std::optional<Beautify> beautify;
    std::optional<std::string> targetPath;
};

template <class Beautify>
const RecordFields<BinaryCaptureActionMetaOf<Beautify>>& json_fields(BinaryCaptureActionMetaOf<Beautify>*) {
    using M = BinaryCaptureActionMetaOf<Beautify>;
    static constexpr JsonField<M> fields[] = {
        field<&M::action>("action", FieldRule::Required),
        field<&M::pixelFormat>("pixelFormat"),
        field<&M::width>("width"),
        field<&M::height>("height"),
        field<&M::rect>("rect"),
        field<&M::beautify>("beautify"),
        field<&M::targetPath>("targetPath"),
    };
    static constexpr RecordFields<M> record{"BinaryCaptureActionMeta", fields, ArrayForm::Accepted};
    return record;
}

// What every capture-action command hands to the executor. `action` is the text as received;
// the executor normalises it.
template <class Beautify>
struct CaptureActionRequestOf {
    RgbaFrame image;
    std::string action;
    std::optional<RectArea> rect;  // display pixels
    std::optional<Beautify> beautify;
    std::optional<std::string> targetPath;
};

// Message texts of the capture-action commands.
inline constexpr std::string_view kUnsupportedCaptureAction = "不支持的截图操作类型: ";
inline constexpr std::string_view kSourceFrameMissing = "源截屏图像帧不存在或已释放";
inline constexpr std::string_view kSelectionOutsideFrame = "截图选区超出画面边界，请重新框选";
inline constexpr std::string_view kCropFailed = "裁剪选区图像失败: ";
inline constexpr std::string_view kCropTaskFailed = "选区裁剪线程异常: ";
inline constexpr std::string_view kCaptureMetaFailed = "解析二进制截图元数据失败: ";
inline constexpr std::string_view kCaptureDecodeTaskFailed = "解码二进制截图线程异常: ";
inline constexpr std::string_view kCanvasDecodeFailed = "解码标注画布图像失败: ";
inline constexpr std::string_view kCanvasDecodeTaskFailed = "解码画布线程异常: ";

// The blocking part of complete_capture_action_binary: split the body, read its metadata (an
// empty metadata part is read, and refused, like any other) and decode its pixels. The framing
// and pixel texts are those of the binary payload, unchanged.
template <class Beautify>
Result<CaptureActionRequestOf<Beautify>> read_binary_capture_action(ByteSpan body, const ImageBytesDecoder& decode) {
    const auto parts = CORVANE_TRY(split_binary_payload(body));
    auto meta = CORVANE_TRY(
        parse_binary_meta<BinaryCaptureActionMetaOf<Beautify>>(parts.meta, kCaptureMetaFailed, EmptyMeta::Parse));
    auto image = CORVANE_TRY(decode_payload_pixels(parts.pixels, meta.pixelFormat, meta.width, meta.height, decode));
    return CaptureActionRequestOf<Beautify>{std::move(image), std::move(meta.action), meta.rect,
                                            std::move(meta.beautify), std::move(meta.targetPath)};
}

}  // namespace corvane
