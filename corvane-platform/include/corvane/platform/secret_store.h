// Named secrets in the desktop's credential store (the Secret Service), one item per entry name
// under the caller's service (the application identifier). Secrets never go to a file.
//
// The calls block briefly on D-Bus: call them from worker threads or once at start-up. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/result.h"

namespace corvane::platform {

// The stored text; none when there is no item, the store refuses or is absent, or the value is
// empty.
std::optional<std::string> read_secret(std::string_view service, std::string_view entry);

// Fails with a storage error text ("storage error: …") when the store refuses the write.
Status store_secret(std::string_view service, std::string_view entry, std::string_view value);

// Every failure, a missing item included, is ignored.
void delete_secret(std::string_view service, std::string_view entry);

}  // namespace corvane::platform
