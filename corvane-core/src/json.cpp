#include "corvane/json.h"

#include <unordered_set>

namespace corvane {
namespace {

struct ParseFault {
    std::string message;
};

// Tracks the path and the keys seen in every open object while nlohmann's parser runs, and stops
// it by throwing where our rules are stricter than the grammar.
class StrictWatcher {
public:
    explicit StrictWatcher(const JsonParseOptions& options) : m_options(options) {}

    bool on_event(int depth, Json::parse_event_t event, Json& parsed) {
        using E = Json::parse_event_t;
        switch (event) {
        case E::object_start:
        case E::array_start:
            if (depth >= m_options.max_depth) throw ParseFault{"recursion limit exceeded"};
            enter(event == E::object_start);
            break;
        case E::object_end:
        case E::array_end:
            m_frames.pop_back();
            break;
        case E::key: {
            auto& frame = m_frames.back();
            const auto& key = parsed.get_ref<const std::string&>();
            if (!frame.keys.insert(key).second && !frame.is_map)
                throw ParseFault{"duplicate field `" + key + "`"};
            frame.last_key = key;
            break;
        }
        case E::value:
            if (parsed.is_number_float() && !std::isfinite(parsed.get<double>()))
                throw ParseFault{"number out of range"};
            break;
        }
        return true;
    }

private:
    struct Frame {
        bool is_object = false;
        bool is_map = false;
        std::string path;
        std::string last_key;
        std::unordered_set<std::string> keys;
    };

    void enter(bool is_object) {
        std::string path;
        if (!m_frames.empty()) {
            const auto& parent = m_frames.back();
            path = parent.path + "/" + (parent.is_object ? parent.last_key : std::string("*"));
        }
        Frame frame;
        frame.is_object = is_object;
        frame.is_map = is_object && m_options.is_map && m_options.is_map(path.empty() ? "/" : path);
        frame.path = std::move(path);
        m_frames.push_back(std::move(frame));
    }

    const JsonParseOptions& m_options;
    std::vector<Frame> m_frames;
};

}  // namespace

Result<Json> parse_json_strict(std::string_view text, const JsonParseOptions& options) {
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        return fail("expected value at line 1 column 1");
    StrictWatcher watcher(options);
    try {
        // nlohmann refuses trailing text and takes only the four JSON whitespace characters.
        return Json::parse(
            text.begin(), text.end(),
            [&](int depth, Json::parse_event_t event, Json& parsed) { return watcher.on_event(depth, event, parsed); },
            /*allow_exceptions=*/true, /*ignore_comments=*/false);
    } catch (const ParseFault& fault) {
        return fail(fault.message);
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
}

std::string dump_json_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string dump_json_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string json_type_name(const Json& value) {
    if (value.is_number_float()) return "floating point `" + value.dump() + "`";
    if (value.is_number_unsigned() || value.is_number_integer()) return "integer `" + value.dump() + "`";
    if (value.is_string()) return "string " + value.dump();
    if (value.is_boolean()) return "boolean `" + value.dump() + "`";
    if (value.is_null()) return "null";
    if (value.is_array()) return "sequence";
    return "map";
}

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
    if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) return fail("number out of range");
    out = static_cast<float>(v);
    return ok();
}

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
    if (m_array) return m_index < m_value.size() ? &m_value[m_index] : nullptr;
    auto it = m_value.find(key);
    return it == m_value.end() ? nullptr : &*it;
}

bool RecordReader::has(std::string_view key) const { return !m_array && m_value.is_object() && m_value.contains(key); }

void RecordReader::set_error(std::string message) {
    if (!m_error) m_error = std::move(message);
}

Status RecordReader::finish() {
    if (!m_error && m_array && m_index < m_value.size())
        m_error = "invalid length " + std::to_string(m_value.size()) + ", expected fewer elements in array";
    if (m_error) return fail(m_record + ": " + *m_error);
    return ok();
}

}  // namespace corvane
