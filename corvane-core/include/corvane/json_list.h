// The memory budget of the strict reader, and the strict reads of the program's store files.
//
// Every value of a tree, at any depth, is charged as it is built with what it holds: its slot in
// the parent (16 bytes in a list, 48 as an object member), the list behind an object or array, the
// heap text of a string or key, and an open object's key index until the object closes. A parse
// fails ("document too large: …") before the charge passes kJsonMemoryFloor plus a number of
// bytes for each byte of the text, so a short file of `{}` never grows a tree of gigabytes. The
// lists' growth room (up to as much again as their slots) comes on top of the charge.
//
// The list reader for records that come from outside (a pulled store file) also caps the list's
// length and leaves out the records it cannot use while it is read, so neither a long list nor
// its useless entries are ever held.
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/json.h"

namespace corvane {

inline constexpr std::size_t kJsonMemoryFloor = std::size_t{64} << 10;
// parse_json_strict, for any document: dense arrays of small numbers (8-15 bytes a byte) still read.
inline constexpr std::size_t kJsonMemoryPerByte = 16;
// The program's own store files, all records of named keys: what the program writes takes at
// most 6 bytes a byte (a clipboard entry of empty texts).
inline constexpr std::size_t kJsonStoreMemoryPerByte = 8;

// parse_json_strict within the store budget.
Result<JsonTree> parse_store_json_strict(std::string_view text, const JsonParseOptions& options = {});

// Parses a store file strictly within the store budget and reads it as T.
template <class T>
Result<T> parse_store_record(std::string_view text) {
    const JsonTree j = CORVANE_TRY(parse_store_json_strict(text));
    T value{};
    CORVANE_TRY(json_read(*j, value));
    return value;
}

struct JsonListRules {
    // The most elements a top-level array may hold, counted as each one starts and before it is
    // built; one more fails the parse with "more than N elements".
    std::size_t max_elements = 0;
    // Called with each object of a top-level array once it is read; false leaves it out.
    std::function<bool(const Json& element)> keep_object = {};
    // The budget, in bytes for each byte of the text.
    std::size_t memory_per_byte = kJsonStoreMemoryPerByte;
};

Result<JsonTree> parse_json_list_strict(std::string_view text, const JsonListRules& rules,
                                    const JsonParseOptions& options = {});

// A store file's list of records (history.json, clipboard.json): read within the store budget and
// with at most kStoreListFloor elements plus one for every kStoreListElementBytes of the text (and
// no more than rules.max_elements when that is set). No entry the program writes is that short,
// so the records built from the list stay a fixed multiple of the file even when each is `{}`.
inline constexpr std::size_t kStoreListElementBytes = 64;
inline constexpr std::size_t kStoreListFloor = 256;
Result<JsonTree> parse_store_list_strict(std::string_view text, JsonListRules rules = {});

template <class T>
Result<std::vector<T>> parse_store_records(std::string_view text, JsonListRules rules = {}) {
    const JsonTree list = CORVANE_TRY(parse_store_list_strict(text, std::move(rules)));
    std::vector<T> items;
    CORVANE_TRY(json_read(*list, items));
    return items;
}

}  // namespace corvane
