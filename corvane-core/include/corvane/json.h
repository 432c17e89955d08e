// The one strict JSON layer for stored records and command arguments.
//
// parse_json_strict refuses what a lenient parser would let through: a byte-order mark, text after
// the value, duplicate keys (except inside objects the caller declares to be maps, where the later
// entry wins), non-finite numbers and nesting past a limit. Integers and floats stay apart, so a
// u32 field can refuse 10.0 or 1e1.
//
// Records convert through two free functions found by argument-dependent lookup:
//   Status json_read(const Json&, T&);   Json json_write(const T&);
// RecordReader reads the fields of one record in declaration order, from an object or (where the
// record allows it) from an array of its fields in that order. Writers build ordered objects, so
// files keep declaration order.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvane/result.h"

namespace corvane {

using Json = nlohmann::ordered_json;

struct JsonParseOptions {
    int max_depth = 128;
    // Called with the path of every object ("/toolStyles", "/hotkeys/*" for array elements);
    // true lets a repeated key replace the earlier entry instead of failing the parse.
    std::function<bool(std::string_view path)> is_map = {};
};

Result<Json> parse_json_strict(std::string_view text, const JsonParseOptions& options = {});

// Two-space indented form (settings.json, privacy.json, …) and the compact form (list stores).
std::string dump_json_pretty(const Json& value);
std::string dump_json_compact(const Json& value);

std::string json_type_name(const Json& value);

// ---- value readers -----------------------------------------------------------------------

Status json_read(const Json& j, bool& out);
Status json_read(const Json& j, std::string& out);
Status json_read(const Json& j, double& out);
Status json_read(const Json& j, float& out);

template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Status json_read(const Json& j, T& out) {
    if (j.is_number_unsigned()) {
        auto v = j.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return fail("integer " + j.dump() + " out of range");
        out = static_cast<T>(v);
        return ok();
    }
    if (j.is_number_integer()) {
        auto v = j.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            // Values built in code rather than parsed may hold a positive number as signed.
            if (v < 0 || static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return fail("integer " + j.dump() + " out of range");
            out = static_cast<T>(v);
            return ok();
        } else {
            if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return fail("integer " + j.dump() + " out of range");
            out = static_cast<T>(v);
            return ok();
        }
    }
    return fail("invalid type: " + json_type_name(j) + ", expected integer");
}

template <class T>
Status json_read(const Json& j, std::optional<T>& out) {
    if (j.is_null()) {
        out.reset();
        return ok();
    }
    T value{};
    if (auto s = json_read(j, value); !s) return s;
    out = std::move(value);
    return ok();
}

template <class T>
Status json_read(const Json& j, std::vector<T>& out) {
    if (!j.is_array()) return fail("invalid type: " + json_type_name(j) + ", expected array");
    std::vector<T> items;
    items.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
        T item{};
        if (auto s = json_read(j[i], item); !s) return fail("[" + std::to_string(i) + "]: " + s.error());
        items.push_back(std::move(item));
    }
    out = std::move(items);
    return ok();
}

template <class T>
Status json_read(const Json& j, std::map<std::string, T>& out) {
    if (!j.is_object()) return fail("invalid type: " + json_type_name(j) + ", expected map");
    std::map<std::string, T> items;
    for (auto it = j.begin(); it != j.end(); ++it) {
        T item{};
        if (auto s = json_read(it.value(), item); !s) return fail(it.key() + ": " + s.error());
        items.insert_or_assign(it.key(), std::move(item));
    }
    out = std::move(items);
    return ok();
}

// ---- value writers -----------------------------------------------------------------------

inline Json json_write(bool v) { return Json(v); }
inline Json json_write(const std::string& v) { return Json(v); }
inline Json json_write(double v) { return Json(v); }
inline Json json_write(float v) { return Json(static_cast<double>(v)); }
template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Json json_write(T v) { return Json(v); }
template <class T>
Json json_write(const std::optional<T>& v) { return v ? json_write(*v) : Json(nullptr); }
template <class T>
Json json_write(const std::vector<T>& v) {
    Json a = Json::array();
    for (const auto& item : v) a.push_back(json_write(item));
    return a;
}
template <class T>
Json json_write(const std::map<std::string, T>& v) {
    Json o = Json::object();
    for (const auto& [k, item] : v) o[k] = json_write(item);
    return o;
}

// ---- enumerations ------------------------------------------------------------------------
//
// An enum takes part by declaring, next to it:
//   constexpr auto json_enum_table(Kind*) { return std::to_array<std::pair<Kind, std::string_view>>({...}); }

template <class E>
concept JsonEnum = std::is_enum_v<E> && requires { json_enum_table(static_cast<E*>(nullptr)); };

template <JsonEnum E>
std::string_view enum_name(E value) {
    for (const auto& [v, name] : json_enum_table(static_cast<E*>(nullptr)))
        if (v == value) return name;
    return {};
}

template <JsonEnum E>
std::optional<E> enum_from_name(std::string_view name) {
    for (const auto& [v, n] : json_enum_table(static_cast<E*>(nullptr)))
        if (n == name) return v;
    return std::nullopt;
}

template <JsonEnum E>
Status json_read(const Json& j, E& out) {
    if (!j.is_string()) return fail("invalid type: " + json_type_name(j) + ", expected string");
    auto v = enum_from_name<E>(j.get_ref<const std::string&>());
    if (!v) return fail("unknown variant " + j.dump());
    out = *v;
    return ok();
}

template <JsonEnum E>
Json json_write(E value) { return Json(std::string(enum_name(value))); }

// ---- records -----------------------------------------------------------------------------

enum class ArrayForm { Refused, Accepted };

// Reads one record's fields in declaration order. Errors are collected: the first one wins and
// finish() reports it, prefixed with the record's name and the field's key.
class RecordReader {
public:
    RecordReader(const Json& value, std::string_view record, ArrayForm array_form = ArrayForm::Refused);

    // A missing field is an error.
    template <class T>
    RecordReader& required(std::string_view key, T& out) { return field(key, out, true); }
    // A missing field leaves `out` at the default the caller put there.
    template <class T>
    RecordReader& optional(std::string_view key, T& out) { return field(key, out, false); }

    // True when the field is present (for fields whose default depends on presence).
    bool has(std::string_view key) const;

    Status finish();

private:
    template <class T>
    RecordReader& field(std::string_view key, T& out, bool required) {
        if (m_error) return *this;
        const Json* v = lookup(key);
        m_index++;
        if (!v) {
            if (required) set_error(std::string("missing field `") + std::string(key) + "`");
            return *this;
        }
        if (auto s = json_read(*v, out); !s) set_error(std::string(key) + ": " + s.error());
        return *this;
    }
    const Json* lookup(std::string_view key) const;
    void set_error(std::string message);

    const Json& m_value;
    std::string m_record;
    bool m_array = false;
    std::size_t m_index = 0;
    std::optional<std::string> m_error;
};

// Parses text strictly and reads it as T.
template <class T>
Result<T> parse_record(std::string_view text, const JsonParseOptions& options = {}) {
    auto j = CORVANE_TRY(parse_json_strict(text, options));
    T value{};
    CORVANE_TRY(json_read(j, value));
    return value;
}

}  // namespace corvane
