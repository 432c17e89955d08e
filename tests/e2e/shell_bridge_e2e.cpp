// The page bridge in the real program and the real WebKit engine: commands from a page, the
// argument-error and not-found texts, the invoke key, byte bodies and events.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace corvane::e2e {
namespace {

// Fixture for the bridge tests. GoogleTest builds a new fixture object for each test, so no page
// state, listener or window mark passes from one test to the next. Scripts run in the "main" page
// through `program->eval`, and what they return is compared as JSON.
class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body does not run, so `program` may stay null
        // here without being used.
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        program = std::make_unique<Program>();
        // Scripts below use `window.__CORVANE__` straight away, so the body must not start before
        // the page has it. A failed ASSERT in SetUp also keeps the body from running.
        ASSERT_TRUE(program->wait_for_page("main"));
    }
    // `args_js` is a JavaScript expression, not JSON text, which is how a case can pass `new
    // Uint8Array(...)`. A rejection comes back as {"err": ...} and does not throw here.
    Json call(const std::string& name, const std::string& args_js) { return program->eval("main", invoke_script(name, args_js)); }
    std::unique_ptr<Program> program;
};

TEST_F(Bridge, CommandResultsAndErrorTexts) {
    // The texts are compared whole. The last four names show that lookup is exact on case, spaces
    // and hyphens, and that it comes before the argument check: SHOW_CORNER_TOAST also lacks its
    // payload, yet the answer is "not found". The name with a trailing space gives two spaces in
    // the message, one from the name and one from the text.
    struct Case {
        const char* name;
        const char* args;
        Json expected;
    } cases[] = {
        {"show_corner_toast", "{payload: {title: 'x'}}", Json{{"ok", nullptr}}},
        {"show_corner_toast", "{}",
         Json{{"err", "invalid args `payload` for command `show_corner_toast`: command show_corner_toast missing required key payload"}}},
        {"show_corner_toast", "new Uint8Array([1, 2, 3])",
         Json{{"err", "invalid args `payload` for command `show_corner_toast`: command show_corner_toast expected a value "
                      "for key payload but the IPC call used a bytes payload"}}},
        {"show_corner_toast", "{payload: 5}",
         Json{{"err", "invalid args `payload` for command `show_corner_toast`: invalid type: expected struct CornerToastPayload"}}},
        {"GET_APP_SETTINGS", "{}", Json{{"err", "Command GET_APP_SETTINGS not found"}}},
        {"SHOW_CORNER_TOAST", "{}", Json{{"err", "Command SHOW_CORNER_TOAST not found"}}},
        {"show_corner_toast ", "{}", Json{{"err", "Command show_corner_toast  not found"}}},
        {"show-corner-toast", "{}", Json{{"err", "Command show-corner-toast not found"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.expected) << c.name << " " << c.args;
}

TEST_F(Bridge, PixelCommandRefusesAJsonBody) {
    // An object holding a `bytes` array is still a JSON body. Only a Uint8Array passed as the
    // whole argument counts as bytes.
    const Json table = program->eval("main", invoke_script("complete_capture_action_binary", "{bytes: [1, 2]}"));
    EXPECT_EQ(table, (Json{{"err", "二进制图像载荷格式无效（需要 Uint8Array）"}}));
}

TEST_F(Bridge, CallsWithoutTheInvokeKeyAreRefused) {
    // Plain `fetch` is used because `invoke` would hide the status, and fetch resolves on a 403 as
    // well. URL and body are the same in the three posts, so the final 200 shows that the two 403
    // answers come from the key header alone.
    const std::string script = R"JS(
        const post = (headers) => fetch("corvane://localhost/ipc/show_corner_toast", {
            method: "POST", headers: Object.assign({"Content-Type": "application/json"}, headers),
            body: JSON.stringify({payload: {title: "x"}})}).then((r) => r.status);
        return [await post({}), await post({"X-Corvane-Invoke-Key": "0".repeat(64)}),
                await post({"X-Corvane-Invoke-Key": window.__CORVANE__.invokeKey})];
    )JS";
    // The parentheses around Json{...} keep the preprocessor from splitting the macro argument at
    // the commas inside the braces.
    EXPECT_EQ(program->eval("main", script), (Json{403, 403, 200}));
}

TEST_F(Bridge, ALargeByteBodyArrivesIntact) {
    // 64 MiB of a known pattern; the shell's digest probe (present only with the test hook) reports
    // length and FNV-1a of what arrived.
    const std::size_t size = 64u << 20;
    // The page builds the pattern itself, so the bytes cross the bridge only once. Byte i is (i *
    // 31 + 7) & 255: 7, 38, 69 and so on, with i = 9 giving 286 & 255 = 30. The timer starts after
    // the fill and so leaves it out.
    const std::string script = "const a = new Uint8Array(" + std::to_string(size) +
                               "); for (let i = 0; i < a.length; i++) a[i] = (i * 31 + 7) & 255;"
                               "const t0 = performance.now();"
                               "const r = await window.__CORVANE__.invoke('plugin:test|body_digest', a);"
                               "return {r, ms: performance.now() - t0};";
    // This one eval covers the fill, the transfer and the digest, hence the two minutes.
    const Json out = program->eval("main", script, 120000);
    std::uint64_t h = 1469598103934665603ull;
    // Must use the same byte formula as the script above; changing one without the other fails the
    // digest comparison.
    for (std::size_t i = 0; i < size; ++i) h = (h ^ std::uint8_t((i * 31 + 7) & 255)) * 1099511628211ull;
    // Stops here if the script failed, since the lines below read fields that would then be
    // absent.
    ASSERT_TRUE(out.contains("r")) << out.dump();
    EXPECT_EQ(out["r"]["length"], size);
    // Compared as decimal text because a JavaScript number is exact only up to 2^53 and the hash
    // uses 64 bits.
    EXPECT_EQ(out["r"]["fnv1a"], std::to_string(h));
    std::printf("64 MiB byte body: %.0f ms from invoke to reply\n", out["ms"].get<double>());
}

TEST_F(Bridge, EventsReachListenersUntilUnlisten) {
    // The event may arrive after the invoke has answered, so the script polls for up to 100 * 50
    // ms = 5 s before it calls `un()`; unlistening sooner could lose "one". The 300 ms at the end
    // give a wrongly delivered "two" time to show up in the list.
    const std::string script = R"JS(
        const got = [];
        const un = window.__CORVANE__.listen("toast-show", (e) => got.push(e.payload.title));
        await window.__CORVANE__.invoke("show_corner_toast", {payload: {title: "one"}});
        for (let i = 0; i < 100 && got.length < 1; i++) await new Promise((r) => setTimeout(r, 50));
        un();
        await window.__CORVANE__.invoke("show_corner_toast", {payload: {title: "two"}});
        await new Promise((r) => setTimeout(r, 300));
        return got;
    )JS";
    EXPECT_EQ(program->eval("main", script), (Json{"one"}));
}

// Every call holds its scheme request until the answer: a reference given back twice shows as
// GLib criticals in the log and, once WebKit lets go of the request, as a crash.
TEST_F(Bridge, ManyCallsLeaveTheirRequestsIntact) {
    // Starts 240 calls without awaiting between them, 60 for each of four outcomes, so that many
    // are open together. Every outcome becomes a label to count, and the digest replies are
    // numbers counted as "bytes". An unexpected rejection of a valid toast call is counted under
    // its own error text, so it shows up as an extra key.
    const std::string script = R"JS(
        const calls = [];
        for (let i = 0; i < 60; i++) {
            calls.push(window.__CORVANE__.invoke("show_corner_toast", {payload: {title: "t" + i}}).then(() => "ok", (e) => e));
            calls.push(window.__CORVANE__.invoke("show_corner_toast", {}).then(() => "ok", () => "refused"));
            calls.push(window.__CORVANE__.invoke("no_such_command", {}).then(() => "ok", () => "missing"));
            calls.push(window.__CORVANE__.invoke("plugin:test|body_digest", new Uint8Array(1000 + i)).then((r) => r.length));
        }
        const out = await Promise.all(calls);
        const counts = {};
        for (const v of out) counts[typeof v === "number" ? "bytes" : v] = (counts[typeof v === "number" ? "bytes" : v] || 0) + 1;
        return counts;
    )JS";
    EXPECT_EQ(unordered(program->eval("main", script)),
              unordered(Json{{"ok", 60}, {"refused", 60}, {"missing", 60}, {"bytes", 60}}));
    // Read only after all the calls have settled, so that messages logged while answering them are
    // included.
    const std::string log = program->log();
    EXPECT_EQ(log.find("CRITICAL"), std::string::npos) << log.substr(0, 4000);
}

TEST_F(Bridge, NavigationStaysOnOurOrigin) {
    // Assigning `location.href` only schedules the navigation, so the script can still return. The
    // mark lives on the current window object and would be gone if another document replaced this
    // one.
    program->eval("main", "window.__mark = 1; location.href = 'https://example.invalid/'; return 0");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The origin alone would not reveal a reload of the same page; the surviving mark does.
    EXPECT_EQ(program->eval("main", "return [location.origin, window.__mark]"), (Json{"corvane://localhost", 1}));
}

}  // namespace
}  // namespace corvane::e2e
