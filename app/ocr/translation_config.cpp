/*
 * Checks, trims and stores the translation service the user chose, keeping the key in the
 * credential store and the rest in the settings. A save runs in a fixed order: tidy the record,
 * check the address, change the key, look up whether a usable key exists, then write the settings
 * under their lock. A refusal at one of the earlier steps returns before the settings are touched.
 */
#include "ocr/translation_config.h"

#include "corvane/text_utils.h"
#include "settings/settings_secrets.h"
#include "settings/settings_service.h"
#include "state/app_secrets.h"
#include "state/app_state.h"

namespace corvane::app {
namespace {

// The host of an http:// address: up to the first ":", "/", "?", "#" or the end. "[::1]" keeps
// its brackets, so "[::1]:8080" gives "[::1]".
std::string_view http_host(std::string_view rest) {
    // A bracketed host counts only when a delimiter or the end follows the "]". "[::1]x" falls
    // through to the last line, which cuts at the first ":" and gives "[", a host that matches
    // none of the local ones.
    if (rest.starts_with("[")) {
        const auto close = rest.find(']');
        if (close != std::string_view::npos) {
            const std::string_view host = rest.substr(0, close + 1);
            const std::string_view after = rest.substr(close + 1);
            if (after.empty() || after.find_first_of(":/?#") == 0) return host;
        }
    }
    return rest.substr(0, rest.find_first_of(":/?#"));
}

bool has_control_character(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Compares decoded characters, not bytes: "À" is C3 80 in UTF-8, and its second byte alone
        // would look like a control character in 0x7F to 0x9F.
        const char32_t c = next_utf8_char(text, pos);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool is_local_http(std::string_view trimmed) {
    if (!starts_with_ascii_ci(trimmed, "http://")) return false;
    // The whole host must match, so "localhost.example" is refused although it begins with
    // "localhost".
    const std::string host = ascii_lower(http_host(trimmed.substr(7)));
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

bool is_valid_translation_endpoint(std::string_view endpoint) {
    const std::string_view t = trim_white_space(endpoint);
    if (t.empty() || has_control_character(t)) return false;
    if (starts_with_ascii_ci(t, "https://")) return t.size() > 8 && t[8] != '/';
    return is_local_http(t);
}

bool is_loopback_http_endpoint(std::string_view endpoint) { return is_local_http(trim_white_space(endpoint)); }

std::optional<std::string> read_translation_secret(AppState& state) {
    return read_consented_secret(state, kTranslationSecret);
}

TranslationConfig normalise_translation_config(TranslationConfig config) {
    config.endpoint = std::string(trim_white_space(config.endpoint));
    config.model = std::string(trim_white_space(config.model));
    config.targetLang = std::string(trim_white_space(config.targetLang));
    if (config.targetLang.empty()) config.targetLang = "zh-CN";
    // The caller's claim about the key is discarded; store_translation_config sets the flag from
    // the credential store.
    config.hasSecret = false;
    return config;
}

Result<std::pair<TranslationConfig, AppSettings>> store_translation_config(AppState& state,
                                                                           const TranslationSaveRequest& request) {
    TranslationConfig config = normalise_translation_config(request.config);
    // A disabled record without a provider is stored with its address unchecked, and an empty
    // address passes in either case.
    const bool in_use = config.enabled || config.provider != TranslationProvider::None;
    if (in_use && !config.endpoint.empty() && !is_valid_translation_endpoint(config.endpoint))
        return fail(std::string(kTranslationAddressRefused));

    // Clearing wins when a new key is sent as well. A missing or blank key without the clear flag
    // leaves the stored one as it is.
    if (request.clearSecret) {
        delete_secret(kTranslationSecret);
    } else if (request.secret && !trim_white_space(*request.secret).empty()) {
        // Read under the consent lock and released before the credential store is called.
        if (!privacy_consent_accepted(state)) return fail(std::string(kTranslationKeyNeedsConsent));
        if (auto stored = store_secret(kTranslationSecret, trim_white_space(*request.secret)); !stored)
            return fail(std::string(kTranslationKeyStoreFailed) + stored.error());
    }
    // Looked up before the settings lock is taken, so that the credential store's D-Bus call does
    // not hold up other users of the settings.
    config.hasSecret = read_translation_secret(state).has_value();

    auto guard = state.settings.lock();
    if (!guard) return fail("settings lock poisoned");
    (*guard)->translationConfig = config;
    // A refused settings.json is not this save's failure: the record in memory holds.
    (void)persist_settings(state, **guard);
    // Copied while the guard is still held, so the record and the settings returned with it agree.
    return std::pair{config, **guard};
}

}  // namespace corvane::app
