/*
 * Parses JSON text into a tree under limits on memory, depth, list length and repeated keys, and
 * holds helpers that dump values, read them into C++ types and word record errors. The parse
 * functions meet in parse_with, which feeds nlohmann's SAX parser into a StrictBuilder; a new
 * value passes the limit checks before it is placed in the tree. A stack of frames tracks the open
 * containers, while the running charge and the fault live in the builder. A refusal returns false,
 * which stops the parser, and the half-built tree is released before the fault is returned.
 */
#include "corvane/json.h"
#include "corvane/json_list.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>

namespace corvane {
namespace {

// What the tree's parts take on the heap, as charged against the budget: a malloc block carries
// about 16 bytes beside what was asked for, and a text past the short-string room gets its own.
constexpr std::size_t kHeapBlock = 16;
constexpr std::size_t kListBytes = sizeof(Json::array_t) + kHeapBlock;
constexpr std::size_t kStringBytes = sizeof(Json::string_t) + kHeapBlock;
// The slot of one member in the object's list, key and value together, so the value's own
// sizeof(Json) must not be charged again.
constexpr std::size_t kMemberBytes = sizeof(Json::object_t::value_type);
// One entry of an open object's key index: the node (key, place, link, hash) and its bucket.
constexpr std::size_t kKeyIndexBytes = sizeof(std::string) + 4 * sizeof(std::size_t) + kHeapBlock;

// Half of sizeof(std::string) stands in for the short-string room. With a 32-byte std::string, 15
// characters cost 0 and 16 cost 16 + 1 + 16 = 33: text, terminator and block overhead.
std::size_t text_heap_bytes(const std::string& text) {
    return text.size() < sizeof(std::string) / 2 ? 0 : text.size() + 1 + kHeapBlock;
}

bool is_full_container(const Json& j) { return (j.is_array() || j.is_object()) && !j.empty(); }

}  // namespace

// Empties the tree from its last leaf upward with a path held on the heap, so a deep document does
// not use call stack in step with its depth. For [[1,2],3] it pops 3, steps into [1,2], pops 2 and
// 1, steps back and pops the now empty inner array. The root itself stays, as an empty container
// or an untouched scalar.
void release_json_tree(Json& root) noexcept {
    std::vector<Json*> path{&root};
    while (!path.empty()) {
        Json& at = *path.back();
        Json* last = nullptr;
        if (at.is_array() && !at.empty()) last = &at.get_ptr<Json::array_t*>()->back();
        if (at.is_object() && !at.empty()) last = &at.get_ptr<Json::object_t*>()->back().second;
        if (!last) {
            path.pop_back();
        } else if (is_full_container(*last)) {
            path.push_back(last);
        } else if (at.is_array()) {
            at.get_ptr<Json::array_t*>()->pop_back();
        } else {
            at.get_ptr<Json::object_t*>()->pop_back();
        }
    }
}

namespace {

// Builds the document while nlohmann's parser reads, with our rules where they are stricter than
// the grammar. Keys of an object are looked up in a hash map of the keys seen so far to their
// place in the object's list, so a new key is appended directly and a repeated key of a
// map-declared object replaces the earlier value in place: building stays linear in the keys.
class StrictBuilder {
public:
    StrictBuilder(std::size_t text_size, std::size_t memory_per_byte, const JsonParseOptions& options,
                  const JsonListRules* list)
        : m_options(options), m_list(list), m_budget(budget_for(text_size, memory_per_byte)), m_text_size(text_size) {}

    bool null() { return value(Json(nullptr), 0); }
    bool boolean(bool v) { return value(Json(v), 0); }
    bool number_integer(Json::number_integer_t v) { return value(Json(v), 0); }
    bool number_unsigned(Json::number_unsigned_t v) { return value(Json(v), 0); }
    // nlohmann also delivers whole numbers too large for 64 bits here, so they arrive as rounded
    // doubles.
    bool number_float(Json::number_float_t v, const std::string&) {
        if (!std::isfinite(v)) return refuse("number out of range");
        return value(Json(v), 0);
    }
    bool string(std::string& v) {
        // Measured before the move, since v may be empty afterwards.
        const std::size_t bytes = kStringBytes + text_heap_bytes(v);
        return value(Json(std::move(v)), bytes);
    }
    // The SAX interface asks for this method, though JSON text has no binary values to deliver.
    bool binary(Json::binary_t& v) {
        const std::size_t bytes = kListBytes + v.size();
        return value(Json::binary(std::move(v)), bytes);
    }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Readies m_slot for the value that follows. A new key is charged for its member slot and for
    // two copies of its text, one in the document and one in the index; the index share is noted
    // in the frame so that close() can give it back.
    bool key(std::string& key) {
        Frame& frame = m_frames.back();
        auto& object = *frame.container->get_ptr<Json::object_t*>();
        // object.size() is the place the member will take once appended. The index keeps places
        // rather than pointers because the list moves its members when it grows.
        if (const auto [seen, added] = frame.keys.try_emplace(key, object.size()); added) {
            const std::size_t indexed = kKeyIndexBytes + text_heap_bytes(key);
            if (!charge(kMemberBytes + text_heap_bytes(key) + indexed)) return false;
            frame.index_bytes += indexed;
            object.emplace_back(key, nullptr);
            m_slot = &object.back().second;
        } else {
            // In a declared map the member keeps its first position and takes the later value:
            // {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}. The charge for the replaced value is not
            // returned.
            if (!frame.is_map) return refuse("duplicate field `" + key + "`");
            m_slot = &(object.begin() + std::ptrdiff_t(seen->second))->second;
        }
        frame.last_key = std::move(key);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const Json::exception& e) { return refuse(e.what()); }

    Json& root() { return m_root; }
    const std::string& fault() const { return m_fault; }

private:
    struct Frame {
        // Stays valid while the frame is open, because the parent's list gets no new element until
        // this container closes.
        Json* container = nullptr;
        bool is_map = false;
        std::string path;
        std::string last_key;
        std::unordered_map<std::string, std::size_t> keys;  // the place of each in the object's list
        std::size_t index_bytes = 0;                          // what `keys` was charged
        std::size_t charged_before = 0;                       // the charge when the value opened
    };

    // The limit is tested by division first, so that neither the product nor the sum can wrap; a
    // text too large for that gets SIZE_MAX. With per_byte 0 the budget is the floor alone.
    static std::size_t budget_for(std::size_t text_size, std::size_t per_byte) {
        if (per_byte != 0 && text_size > (SIZE_MAX - kJsonMemoryFloor) / per_byte) return SIZE_MAX;
        return kJsonMemoryFloor + text_size * per_byte;
    }

    bool refuse(std::string message) {
        m_fault = std::move(message);
        return false;
    }

    bool charge(std::size_t bytes) {
        m_charged += bytes;
        if (m_charged <= m_budget) return true;
        return refuse("document too large: its values would take more than " + std::to_string(m_budget) +
                      " bytes for " + std::to_string(m_text_size) + " bytes of text");
    }

    // Places a value where the parser stands: the root, the end of the open array, or the slot of
    // the last key of the open object.
    Json* place(Json v) {
        if (m_frames.empty()) {
            m_root = std::move(v);
            return &m_root;
        }
        Json& container = *m_frames.back().container;
        if (container.is_array()) {
            auto& array = *container.get_ptr<Json::array_t*>();
            array.push_back(std::move(v));
            return &array.back();
        }
        *m_slot = std::move(v);
        return m_slot;
    }

    // Whether one more element may start where the parser stands.
    bool admit() {
        // Only direct elements of a root array count. With max_elements 3 the fourth is refused
        // before it is charged or placed. Elements that keep_object later drops have still been
        // counted.
        if (!m_list || m_frames.size() != 1 || !m_root.is_array()) return true;
        if (++m_root_elements <= m_list->max_elements) return true;
        return refuse("more than " + std::to_string(m_list->max_elements) + " elements");
    }

    // What a new value costs where the parser stands beside its own `bytes`: its slot in a list
    // (an object member's slot was charged with its key).
    bool charge_value(std::size_t bytes) {
        const bool in_list = m_frames.empty() || m_frames.back().container->is_array();
        return charge(bytes + (in_list ? sizeof(Json) : 0));
    }

    bool value(Json v, std::size_t bytes) {
        if (!admit() || !charge_value(bytes)) return false;
        place(std::move(v));
        return true;
    }

    // Checks depth, then the element count, then the charge, and only then places the empty
    // container. With max_depth 2, [[1]] passes and [[[1]]] is refused at the third bracket.
    bool open(Json empty) {
        if (static_cast<int>(m_frames.size()) >= m_options.max_depth) return refuse("recursion limit exceeded");
        if (!admit()) return false;
        // Taken before the container's own cost is added, so that dropping it in close() restores
        // the charge in full.
        const std::size_t charged_before = m_charged;
        if (!charge_value(kListBytes)) return false;
        const bool is_object = empty.is_object();
        std::string path;
        if (!m_frames.empty()) {
            const Frame& parent = m_frames.back();
            path = parent.path + "/" + (parent.container->is_object() ? parent.last_key : std::string("*"));
        }
        Frame frame;
        frame.is_map = is_object && m_options.is_map && m_options.is_map(path.empty() ? "/" : path);
        frame.path = std::move(path);
        frame.charged_before = charged_before;
        // place() must run before the frame is pushed, since it takes the last frame for the
        // parent.
        frame.container = place(std::move(empty));
        m_frames.push_back(std::move(frame));
        return true;
    }

    // Ends the innermost container. An object directly inside a root array is offered to
    // keep_object once it is complete; if turned down, it is removed and its whole charge undone,
    // so dropped elements do not use up the budget.
    bool close() {
        const bool root_object = m_frames.size() == 2 && m_root.is_array() && m_frames.back().container->is_object();
        // The key index goes with the frame.
        m_charged -= m_frames.back().index_bytes;
        // Copied out because the pop destroys the frame.
        const std::size_t charged_before = m_frames.back().charged_before;
        m_frames.pop_back();
        if (root_object && m_list && m_list->keep_object && !m_list->keep_object(m_root.back())) {
            // Emptied first, so that the pop has no nested values left to destroy.
            release_json_tree(m_root.back());
            m_root.get_ptr<Json::array_t*>()->pop_back();
            m_charged = charged_before;
        }
        return true;
    }

    // Held by reference, so the options must outlive the builder; parse_with sees to that by
    // keeping the builder local.
    const JsonParseOptions& m_options;
    const JsonListRules* m_list;
    const std::size_t m_budget;
    const std::size_t m_text_size;
    std::size_t m_charged = 0;
    Json m_root;
    // Points into the open object's list for the next place(). A later append may leave it
    // dangling, so key() sets it anew for each member.
    Json* m_slot = nullptr;
    std::vector<Frame> m_frames;
    std::size_t m_root_elements = 0;
    std::string m_fault;
};

Result<JsonTree> parse_with(std::string_view text, std::size_t memory_per_byte, const JsonParseOptions& options,
                        const JsonListRules* list) {
    // nlohmann skips a UTF-8 byte order mark on its own, so a text that begins with one has to be
    // turned away before the parser sees it.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        return fail("expected value at line 1 column 1");
    StrictBuilder builder(text.size(), memory_per_byte, options, list);
    // nlohmann refuses trailing text (strict) and takes only the four JSON whitespace characters.
    if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false)) {
        release_json_tree(builder.root());
        return fail(builder.fault());
    }
    return JsonTree(std::move(builder.root()));
}

}  // namespace

Result<JsonTree> parse_json_strict(std::string_view text, const JsonParseOptions& options) {
    return parse_with(text, kJsonMemoryPerByte, options, nullptr);
}

Result<JsonTree> parse_store_json_strict(std::string_view text, const JsonParseOptions& options) {
    return parse_with(text, kJsonStoreMemoryPerByte, options, nullptr);
}

Result<JsonTree> parse_json_list_strict(std::string_view text, const JsonListRules& rules,
                                    const JsonParseOptions& options) {
    return parse_with(text, rules.memory_per_byte, options, &rules);
}

// Takes the rules by value because it tightens them. The text's size bounds the number of
// elements; a caller's max_elements can lower that bound but not raise it, and 0 means the bound
// alone.
Result<JsonTree> parse_store_list_strict(std::string_view text, JsonListRules rules) {
    const std::size_t most = kStoreListFloor + text.size() / kStoreListElementBytes;
    rules.max_elements = rules.max_elements == 0 ? most : std::min(rules.max_elements, most);
    return parse_with(text, rules.memory_per_byte, {}, &rules);
}

// Bytes that are not valid UTF-8 become the replacement character, where nlohmann's default
// handler would throw.
std::string dump_json_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string dump_json_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Words a value for "invalid type" messages. Scalars other than null carry their value, containers
// just their kind: 1.5 gives "floating point `1.5`" and [1] gives "sequence".
std::string json_type_name(const Json& value) {
    if (value.is_number_float()) return "floating point `" + value.dump() + "`";
    if (value.is_number_unsigned() || value.is_number_integer()) return "integer `" + value.dump() + "`";
    if (value.is_string()) return "string " + value.dump();
    if (value.is_boolean()) return "boolean `" + value.dump() + "`";
    if (value.is_null()) return "null";
    if (value.is_array()) return "sequence";
    return "map";
}

// The json_read overloads here leave out untouched when they fail, and they do not convert between
// kinds: 1 is not taken for a boolean, nor "1" for a number.
Status json_read(const Json& j, bool& out) {
    if (!j.is_boolean()) return fail("invalid type: " + json_type_name(j) + ", expected a boolean");
    out = j.get<bool>();
    return ok();
}

Status json_read(const Json& j, std::string& out) {
    if (!j.is_string()) return fail("invalid type: " + json_type_name(j) + ", expected a string");
    out = j.get<std::string>();
    return ok();
}

Status json_read(const Json& j, double& out) {
    if (!j.is_number()) return fail("invalid type: " + json_type_name(j) + ", expected f64");
    out = j.get<double>();
    return ok();
}

Status json_read(const Json& j, float& out) {
    if (!j.is_number()) return fail("invalid type: " + json_type_name(j) + ", expected f32");
    double v = j.get<double>();
    constexpr double float_max = std::numeric_limits<float>::max();
    if (std::isfinite(v) && std::fabs(v) > float_max) {
        // Up to half a step past the largest float still rounds to it: the shortest text of that
        // float ("3.4028235e+38") lies there and has to read back.
        constexpr double round_limit = float_max + 0x1p103;
        // The limit lies exactly halfway between the largest float and the next step, where
        // rounding to even would give infinity, so the limit itself is refused too.
        if (std::fabs(v) >= round_limit) return fail("number out of range");
        out = static_cast<float>(std::copysign(float_max, v));
        return ok();
    }
    // An infinity or NaN skips the range check and passes through as it is.
    out = static_cast<float>(v);
    return ok();
}

// Stores the double that has the float's shortest decimal text: 0.1f becomes 0.1, where plain
// widening would dump 0.10000000149011612. Infinity and NaN become null, as JSON cannot spell
// them.
Json json_write(float v) {
    if (!std::isfinite(v)) return Json(nullptr);
    char buf[32];
    const auto written = std::to_chars(buf, buf + sizeof buf, v);
    // The float's shortest text names a double that prints the same way.
    return Json(std::strtod(std::string(buf, written.ptr).c_str(), nullptr));
}

std::string record_fault_text(const RecordFault& fault) {
    const std::string record(fault.record);
    switch (fault.kind) {
        case RecordFault::Kind::NotRecord:
            return record + ": invalid type: " + fault.detail + ", expected struct " + record;
        case RecordFault::Kind::MissingField: return record + ": missing field `" + fault.key + "`";
        case RecordFault::Kind::BadValue: return record + ": " + fault.key + ": " + fault.detail;
        case RecordFault::Kind::DuplicateField: return record + ": duplicate field `" + fault.key + "`";
        case RecordFault::Kind::UnknownField: return record + ": unknown field `" + fault.key + "`";
        case RecordFault::Kind::TooManyValues:
            return record + ": invalid length " + fault.detail + ", expected fewer elements in array";
    }
    return record;
}

namespace json_detail {

// Returns the value under the main key, or else under the first alias present. A second name
// present sets repeated and ends the search, still returning the first hit. repeated is not
// cleared here, so the caller has to start it at false.
const Json* find_field(const Json& object, std::string_view key, std::span<const std::string_view> aliases,
                       bool& repeated) {
    auto it = object.find(key);
    const Json* found = it == object.end() ? nullptr : &*it;
    for (auto alias : aliases) {
        auto a = object.find(alias);
        if (a == object.end()) continue;
        if (found) {
            repeated = true;
            break;
        }
        found = &*a;
    }
    return found;
}

}  // namespace json_detail

// A value of the wrong type does not throw: the error is kept, lookup() then yields null, and
// finish() reports it.
RecordReader::RecordReader(const Json& value, std::string_view record, ArrayForm array_form)
    : m_value(value), m_record(record) {
    if (value.is_object()) return;
    if (value.is_array() && array_form == ArrayForm::Accepted) {
        m_array = true;
        return;
    }
    set_error("invalid type: " + json_type_name(value) + ", expected struct " + m_record);
}

const Json* RecordReader::lookup(std::string_view key) const {
    // In array form the key is ignored and m_index alone picks the element; running past the end
    // looks the same as a missing field.
    if (m_array) return m_index < m_value.size() ? &m_value[m_index] : nullptr;
    auto it = m_value.find(key);
    return it == m_value.end() ? nullptr : &*it;
}

bool RecordReader::has(std::string_view key) const { return !m_array && m_value.is_object() && m_value.contains(key); }

// The first error wins, so a later one cannot hide it.
void RecordReader::set_error(std::string message) {
    if (!m_error) m_error = std::move(message);
}

// Leftover array elements count as an error only if none was recorded before. The record's name is
// put in front here, so messages passed to set_error need not carry it.
Status RecordReader::finish() {
    if (!m_error && m_array && m_index < m_value.size())
        m_error = "invalid length " + std::to_string(m_value.size()) + ", expected fewer elements in array";
    if (m_error) return fail(m_record + ": " + *m_error);
    return ok();
}

}  // namespace corvane
