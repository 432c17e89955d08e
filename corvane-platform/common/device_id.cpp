/*
 * Builds a lasting identifier for this machine and a short readable name for it. derive_device_id
 * prefers a hash of the system's machine identity, then an anchor kept in the secret store, and
 * only then makes a random id and stores it as the new anchor. It reaches the system through the
 * callbacks in DeviceIdSources, which system_device_id_sources fills with the real reads and
 * writes. device_info works apart from that and takes the first usable name from the environment
 * or the kernel.
 */
#include "corvane/platform/device_id.h"

#include <sys/utsname.h>

#include <cstdlib>

#include "corvane/content_hash.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/platform_info.h"
#include "corvane/platform/secret_store.h"
#include "corvane/text_utils.h"

namespace corvane::platform {
namespace {

// Hashed in front of the machine identity so that our id does not reveal it. Changing it gives
// every installation a new id.
std::string device_label() {
    std::string label = "corvane";
    label += '-';
    label += "device";
    return label;  // 14 bytes
}

// An empty or unreadable first file falls through to the second. The text keeps its line end;
// hardware_device_id trims it.
std::optional<std::string> read_machine_id() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        auto text = read_file(path);
        if (text && !text->empty()) return text->substr(0, 256);
    }
    return std::nullopt;
}

// A variable that is set but empty gives an empty string, which clean_name later turns into none.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> kernel_host_name() {
    utsname u{};
    if (uname(&u) != 0) return std::nullopt;
    return std::string(u.nodename);
}

// Trimmed, control characters dropped, at most 36 characters; none when nothing is left.
std::optional<std::string> clean_name(const std::optional<std::string>& raw) {
    // A name that is not valid UTF-8 is refused whole, not repaired, so that the caller moves on
    // to its next source.
    if (!raw || !is_valid_utf8(*raw) || trim_white_space(*raw).empty()) return std::nullopt;
    const std::string_view trimmed = trim_white_space(*raw);
    std::string kept;
    for (std::size_t pos = 0; pos < trimmed.size();) {
        const std::size_t start = pos;
        const char32_t c = next_utf8_char(trimmed, pos);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
        kept.append(trimmed.substr(start, pos - start));
    }
    // Trimmed a second time, because dropping control characters or cutting the text can leave a
    // space at either end.
    std::string out(trim_white_space(utf8_prefix(kept, 36)));
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

DeviceIdSources system_device_id_sources(std::string_view secret_service) {
    const std::string service(secret_service);
    // The lambdas hold their own copy of the service name, since the view passed in may be gone
    // when they are called.
    return {
        read_machine_id,
        [service](std::string_view entry) { return read_secret(service, entry); },
        [service](std::string_view entry, std::string_view value) { return store_secret(service, entry, value); },
        new_uuid_hyphenated,
    };
}

std::optional<std::string> hardware_device_id(std::string_view machine_identity) {
    std::string_view text = machine_identity;
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    const std::string trimmed(trim_white_space(text));
    if (trimmed.size() <= 5) return std::nullopt;
    std::string core;
    for (char c : trimmed)
        if (std::string_view(" -:_{}").find(c) == std::string_view::npos) core.push_back(c);
    // The core without separators serves only this check: an identity such as
    // 00000000-0000-0000-0000-000000000000 comes down to zeros and is refused, as many machines
    // could share it.
    if (core.size() <= 5 || core.find_first_not_of('0') == std::string::npos) return std::nullopt;
    const std::string os = ascii_lower(kPlatformName);
    // The hash covers the trimmed text with its separators, so a change in letter case keeps the
    // id but a change in hyphens does not.
    const std::string digest = sha256_hex_of_parts({device_label(), os, ":", ascii_lower(trimmed)});
    return "hw2-" + digest.substr(0, 32);
}

std::string derive_device_id(const DeviceIdSources& sources) {
    const auto identity = sources.machine_identity ? sources.machine_identity() : std::nullopt;
    if (auto id = identity ? hardware_device_id(*identity) : std::nullopt) {
        // Stored only when it differs, to spare a write on each call. A failed store does no harm
        // here, because the id can be computed again.
        if (sources.read_secret(kDeviceIdSecret) != *id) (void)sources.store_secret(kDeviceIdSecret, *id);
        return *id;
    }
    // An anchor made earlier must win over a new random id, or the device would change identity
    // between runs.
    if (auto anchor = sources.read_secret(kDeviceAnchorSecret)) return *anchor;
    std::string id = "cv-" + sources.new_uuid_hyphenated();
    (void)sources.store_secret(kDeviceAnchorSecret, id);
    return id;
}

std::string device_info_from(const std::optional<std::string>& computer_name, const std::optional<std::string>& host_name,
                             const std::optional<std::string>& kernel_name) {
    auto name = clean_name(computer_name);
    if (!name) name = clean_name(host_name);
    if (!name) name = clean_name(kernel_name);
    if (name) return "Linux x64 (" + *name + ")";
    return std::string(kPlatformName) + "-x86_64";
}

std::string device_info() {
    return device_info_from(env_text("COMPUTERNAME"), env_text("HOSTNAME"), kernel_host_name());
}

}  // namespace corvane::platform
