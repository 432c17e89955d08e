#include "lib/app_identity.h"

namespace corvane::app {

SemanticVersion current_version() { return {1, 10, 3}; }

}  // namespace corvane::app
