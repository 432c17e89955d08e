// The user's acceptance of the privacy notice and its file privacy.json.
//
// Until `accepted` is true the program registers no global shortcut, records no clipboard
// history, touches no stored secret and sends no usage data; each gate reads `accepted` itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "corvane/json.h"

namespace corvane::app {

inline constexpr const char* kPrivacyNoticeVersion = "2.0.0";
inline constexpr const char* kPrivacyConsentFileName = "privacy.json";

struct PrivacyConsentState {
    bool accepted = false;
    std::string version = kPrivacyNoticeVersion;
    std::uint64_t acceptedAt = 0;

    bool operator==(const PrivacyConsentState&) const = default;
};

// Not accepted, version "2.0.0", acceptedAt 0.
PrivacyConsentState default_privacy_consent();

// Missing keys take their defaults, unknown keys are ignored, a repeated key fails; written in
// field order.
const RecordFields<PrivacyConsentState>& json_fields(PrivacyConsentState*);

// Reads <config_dir>/privacy.json at start-up. A missing, unreadable or malformed file gives the
// default record (not accepted); anything but a missing file is kept aside, and `loaded` (when
// given) turns false.
PrivacyConsentState load_privacy_consent(const std::filesystem::path& config_dir, bool* loaded = nullptr);

// Writes <config_dir>/privacy.json (two-space form) atomically. The caller decides whether a
// failure matters: accepting drops it, withdrawing must not (see withdraw_privacy_consent).
Status save_privacy_consent(const std::filesystem::path& config_dir, const PrivacyConsentState& state);

}  // namespace corvane::app
