#include "commands/upload.h"

#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "upload/upload_config.h"
#include "upload/upload_service.h"

namespace corvane::app {
namespace {

CommandResult save_image_upload_config(AppState& state, const CommandArgs& args) {
    UploadSaveRequest request;
    request.config = CORVANE_TRY(args.required<ImageUploadConfig>("config"));
    request.secret = CORVANE_TRY(args.optional<std::string>("secret"));
    request.clearSecret = CORVANE_TRY(args.optional<bool>("clearSecret")).value_or(false);
    // Refused input is caught before any blocking work, so it touches neither store.
    CORVANE_TRY(check_image_upload_save(request, normalise_image_upload_config(request.config)));
    auto stored = CORVANE_TRY(platform::await_blocking(
        [&state, &request] { return store_image_upload_config(state, request); }, kUploadSaveTaskFailed));
    emit_settings_updated(stored.second);
    return json_write(stored.first);
}

// An opaque #0850E0 square, uploaded with the saved configuration even while upload is off.
CommandResult test_image_upload_config(AppState& state, const CommandArgs&) {
    constexpr std::uint32_t kSide = 16;
    std::vector<std::uint8_t> pixels;
    pixels.reserve(kSide * kSide * 4);
    for (std::uint32_t i = 0; i < kSide * kSide; ++i) pixels.insert(pixels.end(), {0x08, 0x50, 0xE0, 0xFF});
    auto frame = platform::make_rgba_frame(kSide, kSide, std::move(pixels));
    if (!frame) return fail("生成测试图片失败: " + frame.error().text());
    return json_write(CORVANE_TRY(upload_image_bytes(state, *frame, "Test", false, false)));
}

}  // namespace

std::vector<CommandSpec> upload_commands() {
    return {
        {"save_image_upload_config", CommandKind::Async, save_image_upload_config},
        {"test_image_upload_config", CommandKind::Async, test_image_upload_config},
    };
}

}  // namespace corvane::app
