// The translation service the user configured: which addresses are acceptable, where its key
// lives and how the record and the key are stored together. The key lives only in the credential
// store; the settings carry its presence (`hasSecret`).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/result.h"
#include "settings/app_settings.h"

namespace corvane::app {

struct AppState;

inline constexpr std::string_view kTranslationAddressRefused =
    "翻译服务地址必须以 https:// 开头，或使用本地地址 http://127.0.0.1 / http://localhost";
inline constexpr std::string_view kTranslationKeyNeedsConsent = "请先同意隐私声明后再保存翻译接口密钥";
inline constexpr std::string_view kTranslationKeyStoreFailed = "无法将翻译接口密钥安全写入系统凭据库: ";
inline constexpr std::string_view kTranslationSaveTaskFailed = "保存翻译配置线程异常: ";

// https:// with at least one more character that is not "/", or plain http:// whose host is
// exactly 127.0.0.1, localhost or [::1] (ASCII case ignored); no control character anywhere.
bool is_valid_translation_endpoint(std::string_view endpoint);
// Plain http:// to one of those three hosts.
bool is_loopback_http_endpoint(std::string_view endpoint);

// The usable key: consent accepted and a non-blank stored text, trimmed. Any thread but the UI's
// (the credential store is a D-Bus call).
std::optional<std::string> read_translation_secret(AppState& state);

// Trimmed endpoint and model, a blank target as "zh-CN"; `hasSecret` is left for the caller.
TranslationConfig normalise_translation_config(TranslationConfig config);

struct TranslationSaveRequest {
    TranslationConfig config;
    std::optional<std::string> secret;
    bool clearSecret = false;
};

// Checks the address, changes the key as asked, recomputes hasSecret and stores the record in the
// settings (settings.json too). Returns the record as stored and the whole settings for the event.
// Blocking: the blocking pool.
Result<std::pair<TranslationConfig, AppSettings>> store_translation_config(AppState& state,
                                                                           const TranslationSaveRequest& request);

}  // namespace corvane::app
