// The one upload target the user configured: how the record is normalised and checked, how it is
// stored together with its secret (the secret only in the credential store, the record carrying
// only `hasSecret`), and the readiness check uploads run before any expensive work.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "corvane/result.h"
#include "settings/app_settings.h"

namespace corvane::app {

struct AppState;

inline constexpr std::string_view kUploadEndpointRefused = "云盘 / NAS 服务地址必须以 https:// 或 http:// 开头";
inline constexpr std::string_view kUploadPublicBaseRefused = "自定义访问域名必须以 https:// 或 http:// 开头";
inline constexpr std::string_view kUploadPublicBaseUserInfo =
    "自定义访问域名不能包含账号或密码（user:pass@），链接会公开分享，请只填写 https://域名/路径";
inline constexpr std::string_view kUploadSecretNeedsConsent = "请先同意隐私声明后再保存图床密钥";
inline constexpr std::string_view kUploadSecretStoreFailed = "无法将图床密钥安全写入系统凭据库: ";
inline constexpr std::string_view kUploadSaveTaskFailed = "保存云存储配置线程异常: ";
inline constexpr std::string_view kUploadDisabled =
    "尚未开启云盘/NAS 直连或图床上传，请先在「设置 → 云盘账号与 NAS」中开启并保存配置";
inline constexpr std::string_view kUploadNoProvider = "请先在「设置 → 云盘账号与 NAS」中选择存储服务类型";

// The ten text fields trimmed (Unicode white space), a blank region as "auto" and a blank form
// field as "file"; nothing else rewritten.
ImageUploadConfig normalise_image_upload_config(ImageUploadConfig config);

struct UploadSaveRequest {
    ImageUploadConfig config;
    std::optional<std::string> secret;
    bool clearSecret = false;
};

// The checks a save runs before it touches anything, on the normalised record.
Status check_image_upload_save(const UploadSaveRequest& request, const ImageUploadConfig& normal);

// Changes the secret as asked, refreshes hasSecret, stores the record in the settings (and
// settings.json). Returns the record as stored and the whole settings for the event. Blocking.
Result<std::pair<ImageUploadConfig, AppSettings>> store_image_upload_config(AppState& state,
                                                                          const UploadSaveRequest& request);

// The stored secret, trimmed, with consent; otherwise nothing. Blocking (a D-Bus call).
std::optional<std::string> read_image_upload_secret(AppState& state);

// Enabled, a provider and an http(s) endpoint; neither reads the secret nor contacts the target.
Status validate_upload_config_ready(AppState& state);
// The same three checks on a copy; `require_enabled` false skips the first.
Status check_upload_config_usable(const ImageUploadConfig& config, bool require_enabled);

}  // namespace corvane::app
