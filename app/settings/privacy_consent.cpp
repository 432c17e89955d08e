#include "settings/privacy_consent.h"

#include "corvane/platform/atomic_file.h"
#include "corvane/platform/json_store_writer.h"

namespace corvane::app {

PrivacyConsentState default_privacy_consent() { return PrivacyConsentState{}; }

Status json_read(const Json& j, PrivacyConsentState& out) {
    PrivacyConsentState v;
    CORVANE_TRY(RecordReader(j, "PrivacyConsentState")
                    .optional("accepted", v.accepted)
                    .optional("version", v.version)
                    .optional("acceptedAt", v.acceptedAt)
                    .finish());
    out = std::move(v);
    return ok();
}

Json json_write(const PrivacyConsentState& v) {
    Json j = Json::object();
    j["accepted"] = v.accepted;
    j["version"] = v.version;
    j["acceptedAt"] = v.acceptedAt;
    return j;
}

PrivacyConsentState load_privacy_consent(const std::filesystem::path& config_dir) {
    // Anything but a readable record counts as no consent given; the file is kept aside.
    PrivacyConsentState consent = default_privacy_consent();
    (void)platform::read_store_file(config_dir / kPrivacyConsentFileName, {platform::kSmallStoreFileMaxBytes},
                                    [&](std::string_view text) -> Status {
                                        consent = CORVANE_TRY(parse_record<PrivacyConsentState>(text));
                                        return ok();
                                    });
    return consent;
}

Status save_privacy_consent(const std::filesystem::path& config_dir, const PrivacyConsentState& state) {
    auto written =
        platform::write_file_atomically(config_dir / kPrivacyConsentFileName, dump_json_pretty(json_write(state)));
    if (!written) return fail("保存隐私授权记录失败: " + written.error());
    return ok();
}

}  // namespace corvane::app
