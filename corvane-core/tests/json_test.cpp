#include "corvane/json.h"
#include "corvane/json_list.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "counted_heap.h"
#include "json_filler.h"

namespace corvane {
namespace {

struct Sample {
    std::uint8_t small = 7;
    std::uint32_t count = 0;
    std::string name = "default";
    std::optional<std::string> note;
    double ratio = 1.0;
};

Status json_read(const Json& j, Sample& out) {
    return RecordReader(j, "Sample", ArrayForm::Accepted)
        .optional("small", out.small)
        .required("count", out.count)
        .optional("name", out.name)
        .optional("note", out.note)
        .optional("ratio", out.ratio)
        .finish();
}

TEST(StrictJson, RefusesWhatLenientParsersAccept) {
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {"{}", true},
        {" \t\r\n{}\n ", true},
        {"\xEF\xBB\xBF{}", false},      // byte-order mark
        {"{} x", false},                // trailing text
        {"{}{}", false},                // a second value
        {"{\"a\":1,\"a\":1}", false},   // duplicate key, even with equal values
        {"{\"a\":{\"b\":1,\"b\":2}}", false},
        {"[1e400]", false},             // overflows a double
        {"\f{}", false},                // not one of the four JSON whitespace characters
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_json_strict(c.text).has_value(), c.accepted) << c.text;
}

TEST(StrictJson, NestingLimit) {
    std::string ok_text(127, '['), deep_text(129, '[');
    ok_text += std::string(127, ']');
    deep_text += std::string(129, ']');
    EXPECT_TRUE(parse_json_strict(ok_text));
    EXPECT_FALSE(parse_json_strict(deep_text));
}

using testing::filled_json;

TEST(StrictJson, TheTreeItBuildsIsBoundedByTheTextSize) {
    constexpr std::size_t size = std::size_t{256} << 10;
    std::string keys = "{";
    for (int i = 0; i < 60000; ++i) keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    keys += "}";
    struct Case {
        const char* name;
        std::string text;
        bool any;    // read with the default budget
        bool store;  // read with the store budget
    };
    const Case cases[] = {
        {"a list of empty objects", filled_json("[", "{}", "]", size), false, false},
        {"a list of empty lists", filled_json("[", "[]", "]", size), false, false},
        {"empty objects deep in one record", filled_json(R"([{"id":"a","contentHash":"b","x":[)", "{}", "]}]", size), false, false},
        {"empty objects spaced out", filled_json("[", "{}  ", "]", size), true, false},
        {"objects of one short member", filled_json("[", R"({"a":0})", "]", size), true, false},
        {"small numbers", filled_json("[", "0", "]", size), true, true},
        {"pairs of small numbers", filled_json("[", "[1,2]", "]", size), true, false},
        {"long texts", filled_json("[", "\"" + std::string(1000, 'a') + "\"", "]", size), true, true},
        {"one object of many keys", keys, true, false},
        {"a cursor track", filled_json(R"({"cursorSamples":[)", R"({"tMs":0,"x":0.0,"y":0.0,"pressed":false})", "]}", size), true, true},
        // Below the floor any document reads.
        {"a short list of empty objects", filled_json("[", "{}", "]", 4096), true, true},
    };
    for (const auto& c : cases) {
        const auto any = parse_json_strict(c.text);
        const auto store = parse_store_json_strict(c.text);
        EXPECT_EQ(any.has_value(), c.any) << c.name;
        EXPECT_EQ(store.has_value(), c.store) << c.name;
        if (!store) {
            EXPECT_TRUE(store.error().starts_with("document too large: ")) << c.name << ": " << store.error();
        }
    }
    // The budget belongs to each read: a valid document reads after a refused one.
    EXPECT_TRUE(parse_store_json_strict(R"([{"id":"a"}])"));
}

// The tree is refused as it grows past the budget, not once it is whole: the heap never held much
// more than the budget (the lists' growth room on top).
TEST(StrictJson, ARefusedDocumentNeverHeldMoreThanItsBudget) {
    const std::string text = filled_json(R"([{"id":"a","contentHash":"b","x":[)", "{}", "]}]", std::size_t{1} << 20);
    const std::size_t budget = kJsonMemoryFloor + kJsonStoreMemoryPerByte * text.size();
    Result<JsonTree> parsed;
    const std::size_t peak = testing::heap_peak_of([&] { parsed = parse_store_json_strict(text); });
    EXPECT_FALSE(parsed);
    EXPECT_LE(peak, budget + budget / 2) << "a " << text.size() << "-byte document took " << peak << " bytes";
}

// The most the resident memory of a child of its own grew while `run` ran (getrusage's peak).
// Large blocks are mapped and handed back as they are freed, so the peak is what was held at
// once, not what the allocator kept from earlier blocks.
std::optional<std::size_t> resident_peak_in_child(const std::function<void()>& run) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(fds[0]);
        ::mallopt(M_MMAP_THRESHOLD, 64 << 10);
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        run();
        ::getrusage(RUSAGE_SELF, &after);
        const std::size_t grown = std::size_t(after.ru_maxrss - before.ru_maxrss) * 1024;
        const bool sent = ::write(fds[1], &grown, sizeof grown) == ssize_t(sizeof grown);
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    std::size_t grown = 0;
    const bool got = ::read(fds[0], &grown, sizeof grown) == ssize_t(sizeof grown);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return grown;
}

struct Named {
    std::string id;
};
const RecordFields<Named>& json_fields(Named*) {
    static constexpr JsonField<Named> fields[] = {field<&Named::id>("id", FieldRule::Required)};
    static constexpr RecordFields<Named> record{"Named", fields};
    return record;
}

// A tree near its budget is dropped without holding it twice: nlohmann's own destructor would
// first move each list onto a stack of its own. Every road out of the reader is taken: a tree
// handed out and dropped, records read from it, records refused after the parse, and a list
// whose rules keep its entries.
TEST(StrictJson, ATreeNearItsBudgetIsDroppedWithoutHoldingItTwice) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks: peaks say nothing here";
#endif
    // 2^21 small numbers in one list: 32 MiB of elements from 4 MiB of text. Not one more: the
    // list's growth past a power of two would hold both blocks for a moment while it is built.
    const auto numbers_in = [](std::string_view head, std::string_view tail) {
        const std::size_t count = std::size_t{1} << 21;
        return filled_json(head, "2", tail, head.size() + 2 * count - 1 + tail.size());
    };
    const std::string numbers = numbers_in("[", "]");
    const std::string in_record = numbers_in(R"([{"id":"a","x":[)", "]}]");
    const std::string unnamed = numbers_in(R"([{"x":[)", "]}]");
    JsonListRules keep_all;
    keep_all.keep_object = [](const Json&) { return true; };
    keep_all.max_elements = 16;
    struct Case {
        const char* name;
        const std::string& text;
        std::function<bool()> read;  // true when the read went as it should
    };
    const Case cases[] = {
        {"a tree handed out", numbers, [&] { return parse_store_json_strict(numbers).has_value(); }},
        {"a tree of the default budget", numbers, [&] { return parse_json_strict(numbers).has_value(); }},
        {"records read from a store list", in_record,
         [&] { return parse_store_records<Named>(in_record).has_value(); }},
        {"records refused after the parse", unnamed,
         [&] { return !parse_store_records<Named>(unnamed).has_value(); }},
        {"a record of a store file", in_record,
         [&] { return parse_store_record<std::vector<Named>>(in_record).has_value(); }},
        {"a pulled list", in_record, [&] { return parse_json_list_strict(in_record, keep_all).has_value(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t budget = kJsonMemoryFloor + kJsonStoreMemoryPerByte * c.text.size();
        const auto peak = resident_peak_in_child([&] {
            if (!c.read()) ::_exit(2);
        });
        ASSERT_TRUE(peak) << "the read did not go as it should";
        EXPECT_LE(*peak, budget + budget / 2) << c.text.size() << " bytes of text took " << *peak
                                              << " bytes at the peak for a budget of " << budget;
    }
}

TEST(StrictJsonList, AStoreListHoldsNoMoreEntriesThanItsTextAllows) {
    // One entry for each 64 bytes, beside the first 256.
    const std::string spaced = filled_json("[", R"({}                   )", "]", 64 << 10);  // 22 bytes an entry
    const auto refused = parse_store_list_strict(spaced);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "more than " + std::to_string(256 + spaced.size() / 64) + " elements");
    EXPECT_TRUE(parse_store_list_strict(filled_json("[", R"({}                   )", "]", 5000)));
    const std::string entry = R"({"id":"clip_1","kind":"text","contentHash":"0123456789abcdef0123456789abcdef"})";
    EXPECT_TRUE(parse_store_list_strict(filled_json("[", entry, "]", 256 << 10)));
    // A list's own cap holds when it is lower.
    JsonListRules rules;
    rules.max_elements = 3;
    EXPECT_EQ(parse_store_list_strict("[{},{},{},{}]", rules).error(), "more than 3 elements");
}

TEST(StrictJson, MapObjectsLetTheLaterKeyWin) {
    JsonParseOptions options;
    options.is_map = [](std::string_view path) { return path == "/styles"; };
    auto j = parse_json_strict(R"({"styles":{"rect":1,"rect":2}})", options);
    ASSERT_TRUE(j) << j.error();
    EXPECT_EQ((**j)["styles"]["rect"], 2);
    EXPECT_FALSE(parse_json_strict(R"({"other":{"rect":1,"rect":2}})", options));
}

TEST(StrictJsonList, CapsTheListAndLeavesOutTheObjectsTheRulesRefuse) {
    JsonListRules rules;
    rules.max_elements = 3;
    rules.keep_object = [](const Json& e) { return e.contains("id"); };
    struct Case {
        const char* text;
        const char* read;  // the document as read, or the error
        bool ok = true;
    };
    const Case cases[] = {
        {R"([{"id":1},{},{"id":2,"x":[{},{}]}])", R"([{"id":1},{"id":2,"x":[{},{}]}])"},
        // only objects are judged, and only those of the top-level list
        {R"([1,{"id":1},"s"])", R"([1,{"id":1},"s"])"},
        {R"({"a":[{},{},{},{}]})", R"({"a":[{},{},{},{}]})"},
        {R"([[{},{},{},{}]])", R"([[{},{},{},{}]])"},
        // every element counts, the ones left out too
        {R"([{},{},{}])", "[]"},
        {R"([{},{},{},{}])", "more than 3 elements", false},
        {R"([1,2,3,4])", "more than 3 elements", false},
        // the strict rules still hold inside
        {R"([{"id":1,"id":2}])", "duplicate field `id`", false},
    };
    for (const auto& c : cases) {
        const auto j = parse_json_list_strict(c.text, rules);
        ASSERT_EQ(j.has_value(), c.ok) << c.text;
        EXPECT_EQ(c.ok ? (*j)->dump() : j.error(), c.read) << c.text;
    }
}

TEST(RecordReader, IntegerWidthsAndTypes) {
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"count":10})", true},
        {R"({"count":10.0})", false},  // float where an integer is declared
        {R"({"count":1e1})", false},
        {R"({"count":-1})", false},
        {R"({"count":4294967296})", false},
        {R"({"count":1,"small":255})", true},
        {R"({"count":1,"small":256})", false},
        {R"({"count":1,"note":null})", true},
        {R"({"count":1,"name":null})", false},
        {R"({"count":1,"ratio":7})", true},  // f64 takes any number
        {R"({"small":1})", false},           // required field missing
        {R"({"count":1,"unknown":[{"x":1}]})", true},
        {R"([3, 4, "n"])", true},            // array form, declaration order
        {R"([3, 4, "n", null, 1.5, 9])", false},
    };
    for (const auto& c : cases) {
        auto r = parse_record<Sample>(c.text);
        EXPECT_EQ(r.has_value(), c.accepted) << c.text << (r ? "" : " -> " + r.error());
    }
    auto s = parse_record<Sample>(R"([3, 4, "n"])");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->small, 3);
    EXPECT_EQ(s->count, 4u);
    EXPECT_EQ(s->name, "n");
}

TEST(JsonWriter, KeepsDeclarationOrderAndTwoSpaceForm) {
    Json j = Json::object();
    j["zeta"] = 1;
    j["alpha"] = Json::array();
    j["mid"] = {{"b", 1.0}, {"a", "中文"}};
    EXPECT_EQ(dump_json_pretty(j),
              "{\n  \"zeta\": 1,\n  \"alpha\": [],\n  \"mid\": {\n    \"b\": 1.0,\n    \"a\": \"中文\"\n  }\n}");
    EXPECT_EQ(dump_json_compact(j), R"({"zeta":1,"alpha":[],"mid":{"b":1.0,"a":"中文"}})");
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(JsonValueReaders, BuiltValuesKeepTheirMeaning) {
    // A value built in code stores 100 as a signed integer; readers of unsigned fields must take it.
    std::uint32_t u = 0;
    EXPECT_TRUE(::corvane::json_read(Json(100), u));
    EXPECT_EQ(u, 100u);
    EXPECT_FALSE(::corvane::json_read(Json(-1), u));
    std::uint8_t small = 0;
    EXPECT_FALSE(::corvane::json_read(Json(256), small));
    std::int32_t i = 0;
    EXPECT_TRUE(::corvane::json_read(Json(-5), i));
    EXPECT_EQ(i, -5);
    EXPECT_FALSE(::corvane::json_read(Json(std::uint64_t(1) << 40), i));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(StrictJson, ManyKeysOfOneObjectKeepTheirOrderAndStillRefuseARepeat) {
    std::string text = "{";
    for (int i = 0; i < 80000; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(79999 - i) + "\":" + std::to_string(i);
    auto j = parse_json_strict(text + "}");
    ASSERT_TRUE(j) << j.error();
    ASSERT_EQ((*j)->size(), 80000u);
    int i = 0;
    for (auto it = (*j)->begin(); it != (*j)->end(); ++it, ++i) {
        ASSERT_EQ(it.key(), "k" + std::to_string(79999 - i));
        ASSERT_EQ(it.value(), i);
    }
    auto repeated = parse_json_strict(text + ",\"k40000\":1}");
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error(), "duplicate field `k40000`");
}

TEST(StrictJson, AMapObjectReplacesARepeatedKeyWhereItFirstStood) {
    JsonParseOptions options;
    options.is_map = [](std::string_view path) { return path == "/styles"; };
    auto j = parse_json_strict(R"({"styles":{"a":{"x":1},"b":2,"a":[3],"c":4},"after":[{"d":5}]})", options);
    ASSERT_TRUE(j) << j.error();
    EXPECT_EQ((*j)->dump(), R"({"styles":{"a":[3],"b":2,"c":4},"after":[{"d":5}]})");
}

// A record with one field per rule of the field list.
struct Probe {
    std::uint32_t id = 0;
    std::optional<std::string> note;
    std::optional<std::string> badge;
    std::string title = "untitled";
    std::optional<std::string> address;
    std::vector<std::uint32_t> sizes;
};

// The odd field: sizes travel as one text "1x2x3".
Status read_sizes(const Json& j, std::vector<std::uint32_t>& out) {
    if (!j.is_string()) return fail("sizes: expected text");
    std::vector<std::uint32_t> sizes;
    const std::string text = j.get<std::string>();
    for (std::size_t start = 0; start < text.size();) {
        const auto end = std::min(text.find('x', start), text.size());
        sizes.push_back(static_cast<std::uint32_t>(std::stoul(text.substr(start, end - start))));
        start = end + 1;
    }
    out = std::move(sizes);
    return ok();
}

Json write_sizes(const std::vector<std::uint32_t>& sizes) {
    std::string text;
    for (auto s : sizes) text += (text.empty() ? "" : "x") + std::to_string(s);
    return Json(text);
}

const RecordFields<Probe>& json_fields(Probe*) {
    static constexpr std::string_view address_aliases[] = {"url", "link"};
    static constexpr JsonField<Probe> fields[] = {
        field<&Probe::id>("id", FieldRule::Required),
        field<&Probe::note>("note"),
        field<&Probe::badge>("badge", FieldRule::OmitWhenAbsent),
        field<&Probe::title>("title", FieldRule::NullAsAbsent),
        field<&Probe::address>("address", FieldRule::OmitWhenAbsent, address_aliases),
        field<&Probe::sizes, read_sizes, write_sizes>("sizes"),
    };
    static constexpr RecordFields<Probe> record{"Probe", fields, ArrayForm::Accepted};
    return record;
}

// The same kind of record, but one that refuses keys it does not declare.
struct ClosedProbe {
    std::uint32_t id = 0;
    std::string title;
};

const RecordFields<ClosedProbe>& json_fields(ClosedProbe*) {
    static constexpr JsonField<ClosedProbe> fields[] = {
        field<&ClosedProbe::id>("id", FieldRule::Required),
        field<&ClosedProbe::title>("title"),
    };
    static constexpr RecordFields<ClosedProbe> record{"ClosedProbe", fields, ArrayForm::Refused, UnknownKeys::Refused};
    return record;
}

TEST(FieldList, EachRuleReadsAndWritesAsDeclared) {
    struct Case {
        const char* name;
        const char* text;
        const char* written;  // the record written back; nullptr where the read must fail
        const char* refusal = "";
    };
    const Case cases[] = {
        {"required key missing", R"({"note":"n"})", nullptr, "Probe: missing field `id`"},
        {"optionals absent", R"({"id":1})", R"({"id":1,"note":null,"title":"untitled","sizes":""})"},
        {"optionals present", R"({"id":1,"note":"n","badge":"b","address":"a"})",
         R"({"id":1,"note":"n","badge":"b","title":"untitled","address":"a","sizes":""})"},
        {"null reads as absent", R"({"id":1,"title":null,"badge":null})",
         R"({"id":1,"note":null,"title":"untitled","sizes":""})"},
        {"null where it is a value", R"({"id":null})", nullptr,
         "Probe: id: invalid type: null, expected integer"},
        {"alias names the field", R"({"id":1,"link":"l"})",
         R"({"id":1,"note":null,"title":"untitled","address":"l","sizes":""})"},
        {"key and alias both given", R"({"id":1,"address":"a","url":"u"})", nullptr,
         "Probe: duplicate field `address`"},
        {"two aliases given", R"({"id":1,"url":"u","link":"l"})", nullptr, "Probe: duplicate field `address`"},
        {"integer given as 1.0", R"({"id":1.0})", nullptr,
         "Probe: id: invalid type: floating point `1.0`, expected integer"},
        {"unknown key ignored", R"({"id":1,"later":{"x":[1]}})",
         R"({"id":1,"note":null,"title":"untitled","sizes":""})"},
        {"own conversion", R"({"id":1,"sizes":"3x40x500"})",
         R"({"id":1,"note":null,"title":"untitled","sizes":"3x40x500"})"},
        {"own conversion refuses", R"({"id":1,"sizes":[3]})", nullptr, "Probe: sizes: sizes: expected text"},
        {"array form in list order", R"([7,"n",null,"t"])", R"({"id":7,"note":"n","title":"t","sizes":""})"},
        {"array form too long", R"([7,null,null,null,null,"1",8])", nullptr,
         "Probe: invalid length 7, expected fewer elements in array"},
        {"not a record", R"("7")", nullptr, "Probe: invalid type: string \"7\", expected struct Probe"},
    };
    for (const auto& c : cases) {
        auto r = parse_record<Probe>(c.text);
        if (!c.written) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), c.refusal) << c.name;
            continue;
        }
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(dump_json_compact(json_write(*r)), c.written) << c.name;
    }
}

TEST(FieldList, ARecordMayRefuseUnknownKeysAndKeepsTheTargetOnRefusal) {
    auto closed = parse_record<ClosedProbe>(R"({"id":1,"title":"t","later":true})");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "ClosedProbe: unknown field `later`");
    EXPECT_TRUE(parse_record<ClosedProbe>(R"({"id":1,"title":"t"})"));
    EXPECT_FALSE(parse_record<ClosedProbe>(R"([1,"t"])")) << "no array form declared";

    Probe kept;
    kept.title = "kept";
    EXPECT_FALSE(::corvane::json_read(Json::parse(R"({"id":2,"title":5})"), kept));
    EXPECT_EQ(kept.id, 0u);
    EXPECT_EQ(kept.title, "kept");
}

}  // namespace
}  // namespace corvane
