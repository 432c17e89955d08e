/*
 * Turns a save request into the stored upload record and judges whether a record can be used. A
 * save runs in a fixed order: normalise, check, change the secret in the credential store, work
 * out hasSecret, then lock the settings and write the record there. The checks come before the
 * first change, so a refused record leaves secret and settings as they were. The readiness check
 * works on a copy of the record, which keeps the settings lock short.
 */
#include "upload/upload_config.h"

#include "corvane/text_utils.h"
#include "corvane/upload.h"
#include "settings/settings_secrets.h"
#include "settings/settings_service.h"
#include "state/app_secrets.h"
#include "state/app_state.h"

namespace corvane::app {

ImageUploadConfig normalise_image_upload_config(ImageUploadConfig config) {
    for (std::string* text : {&config.presetId, &config.endpoint, &config.bucket, &config.region, &config.pathPrefix,
                              &config.accessKeyOrUser, &config.publicBaseUrl, &config.customFormField,
                              &config.customResponsePath, &config.customHeaderName})
        *text = std::string(trim_white_space(*text));
    if (config.region.empty()) config.region = "auto";
    if (config.customFormField.empty()) config.customFormField = "file";
    return config;
}

Status check_image_upload_save(const UploadSaveRequest& request, const ImageUploadConfig& normal) {
    if (normal.enabled && !normal.endpoint.empty() && !is_valid_http_url(normal.endpoint))
        return fail(std::string(kUploadEndpointRefused));
    // Said first: such an address is refused as no http(s) URL too, which would not say why.
    if (url_has_user_info(normal.publicBaseUrl)) return fail(std::string(kUploadPublicBaseUserInfo));
    if (!normal.publicBaseUrl.empty() && !is_valid_http_url(normal.publicBaseUrl))
        return fail(std::string(kUploadPublicBaseRefused));
    if (!normal.customHeaderName.empty()) CORVANE_TRY(validate_custom_header_name(normal.customHeaderName));
    // The secret's text is checked only where it would be stored and the provider is CustomHttp:
    // clearSecret overrides a secret sent along, and a blank one leaves the stored one alone.
    if (!request.clearSecret && normal.provider == UploadProvider::CustomHttp && request.secret &&
        !trim_white_space(*request.secret).empty())
        CORVANE_TRY(validate_upload_secret_text(*request.secret));
    return ok();
}

Result<std::pair<ImageUploadConfig, AppSettings>> store_image_upload_config(AppState& state,
                                                                          const UploadSaveRequest& request) {
    ImageUploadConfig config = normalise_image_upload_config(request.config);
    CORVANE_TRY(check_image_upload_save(request, config));
    if (request.clearSecret) {
        delete_secret(kImageUploadSecretEntry);
    } else if (request.secret && !trim_white_space(*request.secret).empty()) {
        // The consent flag is read under its lock and released before the credential store is called.
        if (!privacy_consent_accepted(state)) return fail(std::string(kUploadSecretNeedsConsent));
        if (auto stored = store_secret(kImageUploadSecretEntry, trim_white_space(*request.secret)); !stored)
            return fail(std::string(kUploadSecretStoreFailed) + stored.error());
    }
    // Asked of the store and not worked out from the request, so a save that sends no secret still
    // gets the right flag.
    config.hasSecret = read_image_upload_secret(state).has_value();

    // Taken only now, so the lock is not held across the credential store calls.
    auto guard = state.settings.lock();
    if (!guard) return fail("settings lock poisoned");
    (*guard)->imageUpload = config;
    // A refused settings.json is not this save's failure: the record in memory holds.
    (void)persist_settings(state, **guard);
    return std::pair{config, **guard};
}

std::optional<std::string> read_image_upload_secret(AppState& state) {
    return read_consented_secret(state, kImageUploadSecretEntry);
}

Status check_upload_config_usable(const ImageUploadConfig& config, bool require_enabled) {
    if (require_enabled && !config.enabled) return fail(std::string(kUploadDisabled));
    if (config.provider == UploadProvider::None) return fail(std::string(kUploadNoProvider));
    // Trimmed here as well, since a record taken from the settings may not have gone through a
    // save's normalising.
    if (!is_valid_http_url(trim_white_space(config.endpoint))) return fail(std::string(kUploadEndpointRefused));
    return ok();
}

Status validate_upload_config_ready(AppState& state) {
    ImageUploadConfig config = default_image_upload_config();
    // Should the lock fail, the default record is judged in place of the user's.
    if (auto guard = state.settings.lock()) config = (*guard)->imageUpload;
    return check_upload_config_usable(config, true);
}

}  // namespace corvane::app
