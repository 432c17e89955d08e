// The id of this installation and a one-line description of the device.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/result.h"

namespace corvane::platform {

inline constexpr std::string_view kDeviceIdSecret = "device_id";
inline constexpr std::string_view kDeviceAnchorSecret = "device_anchor_id_v1";

// What derive_device_id reads and writes; the defaults use /etc/machine-id and the secret store.
struct DeviceIdSources {
    std::function<std::optional<std::string>()> machine_identity;
    std::function<std::optional<std::string>(std::string_view entry)> read_secret;
    std::function<Status(std::string_view entry, std::string_view value)> store_secret;
    std::function<std::string()> new_uuid_hyphenated;
};

DeviceIdSources system_device_id_sources(std::string_view secret_service);

// "hw2-" + 32 hex digits from the machine identity, or none when it is missing, too short or
// all zeros. Case and surrounding white space of the identity do not change the id.
std::optional<std::string> hardware_device_id(std::string_view machine_identity);

// Always gives an id: the hardware id (remembered under "device_id" when it changed), else the
// random "cv-<uuid>" kept under "device_anchor_id_v1" (new on every call when it cannot be kept).
std::string derive_device_id(const DeviceIdSources& sources);

// "Linux x64 (<name>)" with the computer's name (COMPUTERNAME, else HOSTNAME, else the kernel's
// host name), else "linux-x86_64".
std::string device_info();
// The same from given names (for tests).
std::string device_info_from(const std::optional<std::string>& computer_name, const std::optional<std::string>& host_name,
                             const std::optional<std::string>& kernel_host_name);

}  // namespace corvane::platform
