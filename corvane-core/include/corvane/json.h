// The one strict JSON layer for stored records and command arguments.
//
// parse_json_strict refuses what a lenient parser would let through: a byte-order mark, text after
// the value, duplicate keys (except inside objects the caller declares to be maps, where the later
// entry wins), non-finite numbers, nesting past a limit and a tree past its budget (json_list.h).
// Integers and floats stay apart, so a u32 field can refuse 10.0 or 1e1.
//
// Values convert through two free functions found by argument-dependent lookup:
//   Status json_read(const Json&, T&);   Json json_write(const T&);
//
// Records: one field row per record field. A record is described once, as the ordered list of its
// fields, by a function found by argument-dependent lookup beside the record:
//   const RecordFields<T>& json_fields(T*);
// and json_read / json_write come from that list: the reader takes the fields in list order (from
// an object, or from an array of the values in that order where the record accepts it) and the
// writer emits the keys in list order. Adding a field is adding its row; no key is written down a
// second time anywhere. A row is built by field<&T::member>("key", rules, aliases), with
// field<&T::member, read_fn, write_fn>(…) for the odd field that needs its own conversion. This is
// the twin of the command table's "one command table row per command". RecordReader remains for
// reading a few keys where no record type exists.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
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

// Empties a tree from its deepest lists up, one element at a time, holding only the path down.
// nlohmann's own destructor first moves every list's elements onto a heap stack of its own: as
// much again as the lists, so a tree near its budget would peak at twice the budget as it goes.
void release_json_tree(Json& tree) noexcept;

// A tree as the strict reader hands it out: dropped through release_json_tree. Move-only, and not
// a Json itself, so that no tree turns into a plain value by a copy or a slice; take() hands the
// value on where a caller keeps it beyond the read.
class JsonTree {
public:
    JsonTree() = default;
    explicit JsonTree(Json value) noexcept : m_value(std::move(value)) {}
    JsonTree(JsonTree&& other) noexcept = default;
    JsonTree& operator=(JsonTree&& other) noexcept {
        if (this != &other) {
            release_json_tree(m_value);
            m_value = std::move(other.m_value);
        }
        return *this;
    }
    JsonTree(const JsonTree&) = delete;
    JsonTree& operator=(const JsonTree&) = delete;
    ~JsonTree() { release_json_tree(m_value); }

    const Json& operator*() const noexcept { return m_value; }
    Json& operator*() noexcept { return m_value; }
    const Json* operator->() const noexcept { return &m_value; }
    Json* operator->() noexcept { return &m_value; }
    Json take() && noexcept { return std::move(m_value); }

private:
    Json m_value;
};

Result<JsonTree> parse_json_strict(std::string_view text, const JsonParseOptions& options = {});

// Two-space indented form (settings.json, privacy.json, …) and the compact form (list stores).
std::string dump_json_pretty(const Json& value);
std::string dump_json_compact(const Json& value);

std::string json_type_name(const Json& value);

// ---- records described by a field list (declared here, defined below) ---------------------

template <class T>
struct RecordFields;

template <class T>
concept FieldListRecord = requires { json_fields(static_cast<T*>(nullptr)); };

template <FieldListRecord T>
Status json_read(const Json& j, T& out);
template <FieldListRecord T>
Json json_write(const T& value);

template <class E>
concept JsonEnum = std::is_enum_v<E> && requires { json_enum_table(static_cast<E*>(nullptr)); };

template <JsonEnum E>
Status json_read(const Json& j, E& out);
template <JsonEnum E>
Json json_write(E value);

// ---- value readers -----------------------------------------------------------------------

Status json_read(const Json& j, bool& out);
Status json_read(const Json& j, std::string& out);
Status json_read(const Json& j, double& out);
Status json_read(const Json& j, float& out);
// Any value, kept as it is (for a field that carries JSON through unread).
inline Status json_read(const Json& j, Json& out) {
    out = j;
    return ok();
}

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
// The shortest decimal that reads back as the same single-precision value (0.45, not
// 0.44999998807907104); not finite: null.
Json json_write(float v);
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

// ---- one field row per record field ------------------------------------------------------

enum class FieldRule : unsigned {
    None = 0,
    Required = 1,        // a missing key refuses the record (otherwise the field keeps its default)
    OmitWhenAbsent = 2,  // an empty std::optional is left out on write (otherwise written as null)
    NullAsAbsent = 4,    // null reads like a missing key (std::optional fields read null as empty anyway)
};
constexpr FieldRule operator|(FieldRule a, FieldRule b) {
    return static_cast<FieldRule>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has_rule(FieldRule rules, FieldRule rule) {
    return (static_cast<unsigned>(rules) & static_cast<unsigned>(rule)) != 0;
}

enum class UnknownKeys { Ignored, Refused };

// One row: built by field<…>(), never by hand.
template <class T>
struct JsonField {
    std::string_view key;
    FieldRule rules = FieldRule::None;
    // Other keys that name the same field; giving more than one of them is a duplicate.
    std::span<const std::string_view> aliases = {};
    // The row reads through its own function, whose refusal the record may word as it likes.
    bool own_reader = false;
    Status (*read)(const Json&, T&) = nullptr;
    Json (*write)(const T&) = nullptr;
    bool (*absent)(const T&) = nullptr;
};

// Why a record was refused; RecordFields::fault_text may word it, else record_fault_text does.
struct RecordFault {
    enum class Kind { NotRecord, MissingField, BadValue, DuplicateField, UnknownField, TooManyValues };
    Kind kind = Kind::NotRecord;
    std::string_view record;
    std::string key;     // the field's own key (for an unknown field: the key given)
    std::string detail;  // NotRecord: the value's type; BadValue: the value reader's text; TooManyValues: the count
    bool own_reader = false;
};

// "<record>: missing field `key`", "<record>: key: <detail>", … (the layer's texts).
std::string record_fault_text(const RecordFault& fault);

template <class T>
struct RecordFields {
    std::string_view name;  // in refusals: "invalid type: …, expected struct <name>"
    std::span<const JsonField<T>> fields;
    ArrayForm array_form = ArrayForm::Refused;
    UnknownKeys unknown_keys = UnknownKeys::Ignored;
    // Adjusts the defaults a read starts from (for a default that depends on the key's presence).
    void (*read_defaults)(T&) = nullptr;
    // Words a refusal where the record's texts predate this layer.
    std::string (*fault_text)(const RecordFault&) = nullptr;
};

namespace json_detail {

template <auto Member>
struct MemberOf;
template <class T, class M, M T::*Member>
struct MemberOf<Member> {
    using Record = T;
    using Value = M;
};

template <class M>
inline constexpr bool is_optional = false;
template <class M>
inline constexpr bool is_optional<std::optional<M>> = true;

// Whether values of M can be written (a record of a read-only value type is itself read-only).
template <class M>
constexpr bool is_writable() {
    if constexpr (std::is_same_v<M, Json>) return true;
    else if constexpr (is_optional<M>) return is_writable<typename M::value_type>();
    else return requires(const M& v) { json_write(v); };
}

template <class M>
Json write_value(const M& v) {
    if constexpr (std::is_same_v<M, Json>) return v;
    else if constexpr (is_optional<M>) return v ? write_value(*v) : Json(nullptr);
    else return json_write(v);
}

// The first of the field's names present in the object; `repeated` tells whether another is too.
const Json* find_field(const Json& object, std::string_view key, std::span<const std::string_view> aliases,
                       bool& repeated);

template <class T>
bool is_declared_key(const RecordFields<T>& record, std::string_view key) {
    for (const auto& f : record.fields) {
        if (f.key == key) return true;
        for (auto alias : f.aliases)
            if (alias == key) return true;
    }
    return false;
}

template <class T>
std::optional<RecordFault> read_fields(const Json& j, T& value, const RecordFields<T>& record) {
    using Kind = RecordFault::Kind;
    const bool array = !j.is_object();
    if (array && !(j.is_array() && record.array_form == ArrayForm::Accepted))
        return RecordFault{Kind::NotRecord, record.name, {}, json_type_name(j)};
    std::size_t index = 0;
    for (const auto& f : record.fields) {
        bool repeated = false;
        const Json* v = array ? (index < j.size() ? &j[index] : nullptr) : find_field(j, f.key, f.aliases, repeated);
        ++index;
        if (!v || (v->is_null() && has_rule(f.rules, FieldRule::NullAsAbsent))) {
            if (has_rule(f.rules, FieldRule::Required))
                return RecordFault{Kind::MissingField, record.name, std::string(f.key)};
            continue;
        }
        if (auto s = f.read(*v, value); !s)
            return RecordFault{Kind::BadValue, record.name, std::string(f.key), s.error(), f.own_reader};
        if (repeated) return RecordFault{Kind::DuplicateField, record.name, std::string(f.key)};
    }
    if (array && index < j.size())
        return RecordFault{Kind::TooManyValues, record.name, {}, std::to_string(j.size())};
    if (!array && record.unknown_keys == UnknownKeys::Refused)
        for (auto it = j.begin(); it != j.end(); ++it)
            if (!is_declared_key(record, it.key())) return RecordFault{Kind::UnknownField, record.name, it.key()};
    return std::nullopt;
}

}  // namespace json_detail

// A row for `Member`: field<&HotkeyBinding::label>("label", FieldRule::Required). `Read`
// (Status(const Json&, M&)) and `Write` (Json(const M&)) replace the value's own conversion.
template <auto Member, auto Read = nullptr, auto Write = nullptr>
constexpr auto field(std::string_view key, FieldRule rules = FieldRule::None,
                     std::span<const std::string_view> aliases = {}) {
    using T = typename json_detail::MemberOf<Member>::Record;
    using M = typename json_detail::MemberOf<Member>::Value;
    JsonField<T> row{key, rules, aliases, !std::is_null_pointer_v<decltype(Read)>};
    row.read = [](const Json& j, T& record) -> Status {
        if constexpr (std::is_null_pointer_v<decltype(Read)>) return json_read(j, record.*Member);
        else return Read(j, record.*Member);
    };
    if constexpr (!std::is_null_pointer_v<decltype(Write)>)
        row.write = [](const T& record) -> Json { return Write(record.*Member); };
    else if constexpr (json_detail::is_writable<M>())
        row.write = [](const T& record) -> Json { return json_detail::write_value(record.*Member); };
    row.absent = [](const T& record) {
        if constexpr (json_detail::is_optional<M>) return !(record.*Member).has_value();
        else return false;
    };
    return row;
}

// Reads a record from the defaults of its type: an absent optional key keeps its default, and a
// refusal leaves `out` as it was.
template <FieldListRecord T>
Status json_read(const Json& j, T& out) {
    const RecordFields<T>& record = json_fields(static_cast<T*>(nullptr));
    T value{};
    if (record.read_defaults) record.read_defaults(value);
    if (auto fault = json_detail::read_fields(j, value, record))
        return fail(record.fault_text ? record.fault_text(*fault) : record_fault_text(*fault));
    out = std::move(value);
    return ok();
}

// An object with the keys in list order; absent optionals marked OmitWhenAbsent are left out.
template <FieldListRecord T>
Json json_write(const T& value) {
    const RecordFields<T>& record = json_fields(static_cast<T*>(nullptr));
    Json j = Json::object();
    for (const auto& f : record.fields) {
        // A row without a writer holds a value type that is only ever read; it has nothing to write.
        if (!f.write || (has_rule(f.rules, FieldRule::OmitWhenAbsent) && f.absent(value))) continue;
        j[std::string(f.key)] = f.write(value);
    }
    return j;
}

// Parses text strictly and reads it as T.
template <class T>
Result<T> parse_record(std::string_view text, const JsonParseOptions& options = {}) {
    const JsonTree j = CORVANE_TRY(parse_json_strict(text, options));
    T value{};
    CORVANE_TRY(json_read(*j, value));
    return value;
}

}  // namespace corvane
