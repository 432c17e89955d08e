// The strict reader for a list of records that comes from outside (a pulled store file): the
// same rules as parse_json_strict, with a cap on the list's length and the records it cannot use
// left out while it is read, so neither a long list nor its useless entries are ever held.
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "corvane/json.h"

namespace corvane {

struct JsonListRules {
    // The most elements a top-level array may hold, counted as each one starts and before it is
    // built; one more fails the parse with "more than N elements".
    std::size_t max_elements = 0;
    // Called with each object of a top-level array once it is read; false leaves it out.
    std::function<bool(const Json& element)> keep_object = {};
};

Result<Json> parse_json_list_strict(std::string_view text, const JsonListRules& rules,
                                    const JsonParseOptions& options = {});

}  // namespace corvane
