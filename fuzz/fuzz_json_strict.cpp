// The strict JSON reader of stored records and command arguments, with repeated keys refused and
// (on odd first bytes) every object read as a map; what it accepts must write back and read again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corvane/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool maps = data[0] & 1;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    corvane::JsonParseOptions options;
    if (maps) options.is_map = [](std::string_view) { return true; };
    auto parsed = corvane::parse_json_strict(text, options);
    if (!parsed) return 0;
    const std::string compact = corvane::dump_json_compact(**parsed);
    auto again = corvane::parse_json_strict(compact, options);
    // Without the white space it was read with, the same tree may pass the budget of the shorter text.
    if (!again && compact.size() < text.size() && again.error().starts_with("document too large: ")) return 0;
    if (!again || **again != **parsed) std::abort();
    return 0;
}
