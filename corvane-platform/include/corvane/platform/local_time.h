#pragma once

#include "corvane/text_utils.h"

namespace corvane::platform {

// The wall clock in the user's time zone, for file names.
LocalDateTime local_now();

}  // namespace corvane::platform
