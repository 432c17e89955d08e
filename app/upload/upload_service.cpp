#include "upload/upload_service.h"

#include "corvane/platform/clipboard.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/local_time.h"
#include "corvane/platform/runtime.h"
#include "corvane/text_utils.h"
#include "corvane/upload.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "upload/upload_config.h"
#include "upload/upload_transport.h"

namespace corvane::app {
namespace {

struct ExportChoice {
    platform::ExportFormat codec;
    std::string_view extension;
    std::string_view content_type;
};

ExportChoice export_choice(ExportFormat format) {
    switch (format) {
        case ExportFormat::Jpeg: return {platform::ExportFormat::Jpeg, "jpg", "image/jpeg"};
        case ExportFormat::Webp: return {platform::ExportFormat::Webp, "webp", "image/webp"};
        case ExportFormat::Png: break;
    }
    return {platform::ExportFormat::Png, "png", "image/png"};
}

}  // namespace

const RecordFields<UploadResult>& json_fields(UploadResult*) {
    using R = UploadResult;
    static constexpr JsonField<R> fields[] = {
        field<&R::url>("url"),
        field<&R::formattedLink>("formattedLink"),
        field<&R::format>("format"),
        field<&R::copiedToClipboard>("copiedToClipboard"),
        field<&R::provider>("provider"),
        field<&R::fileName>("fileName"),
        field<&R::byteSize>("byteSize"),
    };
    static constexpr RecordFields<R> record{"UploadResult", fields};
    return record;
}

Result<UploadResult> upload_image_bytes(AppState& state, const RgbaFrame& frame, std::string_view type_word,
                                        bool copy_link, bool require_enabled) {
    const auto [settings, secret] = CORVANE_TRY(platform::await_blocking(
        [&state]() -> Result<std::pair<AppSettings, std::string>> {
            return std::pair{load_settings_snapshot(state), read_image_upload_secret(state).value_or("")};
        },
        "读取云存储配置异常: "));
    const ImageUploadConfig& config = settings.imageUpload;
    CORVANE_TRY(check_upload_config_usable(config, require_enabled));

    const ExportChoice choice = export_choice(settings.exportFormat);
    RgbaFrame copy = frame;
    const std::uint8_t quality = settings.jpegQuality;
    // Handed back as a text: the bytes go out as a request body and nothing else reads them.
    const std::string bytes = CORVANE_TRY(platform::await_blocking(
        [&copy, &choice, quality]() -> Result<std::string> {
            const auto done = platform::encode_rgba_image(copy, choice.codec, quality);
            if (!done) return fail("编码待上传图片失败: " + done.error().text());
            return std::string(done->begin(), done->end());
        },
        "编码待上传图片线程异常: "));

    const std::string stem = expand_filename_template(settings.filenameTemplate, type_word, platform::local_now());
    const std::string file_name =
        stem + "_" + platform::new_uuid_hex().substr(0, 6) + "." + std::string(choice.extension);
    // The requests are network work: the blocking pool, like the files and the encoder.
    const std::string url = CORVANE_TRY(platform::await_blocking(
        [&]() -> Result<std::string> {
            UploadClient client = CORVANE_TRY(build_upload_http_client(kImageUploadTimeoutSeconds));
            return upload_object(client, config, secret, "", file_name, choice.content_type, bytes);
        },
        "上传线程异常: "));

    UploadResult result;
    result.url = url;
    result.format = config.linkFormat;
    result.formattedLink = format_upload_link(url, enum_name(config.linkFormat), type_word);
    result.provider = config.provider;
    result.fileName = file_name;
    result.byteSize = bytes.size();
    if (copy_link) {
        const std::string link = result.formattedLink;
        auto copied = platform::await_blocking(
            [link]() -> Status {
                if (!platform::write_text_to_clipboard(link)) return fail("clipboard");
                return ok();
            },
            "复制上传链接线程异常: ");
        result.copiedToClipboard = copied.has_value();
    }
    return result;
}

}  // namespace corvane::app
