/*
 * Reads and writes the consent record as JSON through the shared store-file helpers. Loading
 * starts from the default record and replaces it once the whole text has parsed, so a failure
 * along the way ends as "not accepted" rather than as an error.
 */
#include "settings/privacy_consent.h"

#include "corvane/json_list.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/json_store_writer.h"

namespace corvane::app {

PrivacyConsentState default_privacy_consent() { return PrivacyConsentState{}; }

const RecordFields<PrivacyConsentState>& json_fields(PrivacyConsentState*) {
    using R = PrivacyConsentState;
    static constexpr JsonField<R> fields[] = {
        field<&R::accepted>("accepted"),
        field<&R::version>("version"),
        field<&R::acceptedAt>("acceptedAt"),
    };
    static constexpr RecordFields<R> record{"PrivacyConsentState", fields};
    return record;
}

PrivacyConsentState load_privacy_consent(const std::filesystem::path& config_dir, bool* loaded) {
    // Anything but a readable record counts as no consent given; the file is kept aside.
    PrivacyConsentState consent = default_privacy_consent();
    const auto read = platform::read_store_file(config_dir / kPrivacyConsentFileName, {platform::kSmallStoreFileMaxBytes},
                                    [&](std::string_view text) -> Status {
                                        // On a parse error CORVANE_TRY leaves the lambda before
                                        // the assignment, so `consent` keeps its default and the
                                        // reader receives the failure.
                                        consent = CORVANE_TRY(parse_store_record<PrivacyConsentState>(text));
                                        return ok();
                                    });
    // The returned record alone cannot tell a refused file from a stored "not accepted"; this flag
    // carries the difference.
    if (loaded) *loaded = read.loaded();
    return consent;
}

Status save_privacy_consent(const std::filesystem::path& config_dir, const PrivacyConsentState& state) {
    auto written =
        platform::write_file_atomically(config_dir / kPrivacyConsentFileName, dump_json_pretty(json_write(state)));
    if (!written) return fail("保存隐私授权记录失败: " + written.error());
    return ok();
}

}  // namespace corvane::app
