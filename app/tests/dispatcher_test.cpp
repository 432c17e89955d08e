// The dispatcher over a small table of its own: exact matching, where handlers run, one reply;
// commands that wait for a decoder child, and the places their decodes take.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/decoding_command.h"
#include "lib/dispatcher.h"

namespace corvane::app {
namespace {

// Handlers here never touch the state; the dispatcher only passes it on.
alignas(std::max_align_t) unsigned char g_state_storage[4096];
AppState& fake_state() { return *reinterpret_cast<AppState*>(g_state_storage); }

// Collects replies from whichever threads they arrive on. The channel keeps a bare pointer to this
// object, so it has to outlive the calls it was given to.
struct Replies {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Result<Json>> got;
    shell::IpcReply channel() {
        return shell::IpcReply([this](const Result<Json>& r) {
            std::lock_guard lk(m);
            got.push_back(r);
            // Notified with the lock still held: a waiter cannot see the new count, return and
            // destroy this object before notify_all is done.
            cv.notify_all();
        });
    }
    void wait_for(std::size_t n) {
        std::unique_lock lk(m);
        // A failed ASSERT leaves only this helper, not the calling test, so a test goes on after a
        // timeout and must check for itself what arrived.
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return got.size() >= n; }));
    }
};

shell::IpcCall json_call(std::string name, Json body = Json::object()) {
    shell::IpcCall c;
    c.name = std::move(name);
    c.json = std::move(body);
    c.window_label = "main";
    return c;
}

// The handlers write their thread ids through these pointers, so the pointed-to variables must
// outlive the calls. A null pointer will not do, as the handlers do not test for one.
CommandTable test_table(std::thread::id* sync_thread, std::thread::id* async_thread) {
    std::vector<CommandSpec> rows;
    rows.push_back({"get_app_settings", CommandKind::Sync, [sync_thread](AppState&, const CommandArgs&) -> CommandResult {
                        *sync_thread = std::this_thread::get_id();
                        return Json{{"ok", true}};
                    }});
    rows.push_back({"sample_frame_color", CommandKind::Sync, [](AppState&, const CommandArgs& a) -> CommandResult {
                        // On a missing or unfit argument CORVANE_TRY returns the error from the
                        // handler, and that text becomes the reply.
                        auto id = CORVANE_TRY(a.required<std::string>("frameId"));
                        return Json(id);
                    }});
    rows.push_back({"list_history", CommandKind::Async, [async_thread](AppState&, const CommandArgs& a) -> CommandResult {
                        *async_thread = std::this_thread::get_id();
                        auto n = CORVANE_TRY(a.optional<int>("limit"));
                        // -1 stands for a limit that was left out, which no call in these tests
                        // sends as a real value.
                        return Json(n.value_or(-1));
                    }});
    rows.push_back({"run_ocr_on_binary", CommandKind::Async, [](AppState&, const CommandArgs& a) -> CommandResult {
                        auto bytes = CORVANE_TRY(a.bytes());
                        return Json(bytes.size());
                    }});
    rows.push_back({"exit_application", CommandKind::Sync, [](AppState&, const CommandArgs&) -> CommandResult {
                        // The exception has to end as an error reply carrying its what() text, not
                        // leave the dispatcher.
                        throw std::runtime_error("boom");
                    }});
    return CommandTable(std::move(rows));
}

TEST(Dispatcher, NamesMatchByteForByte) {
    std::thread::id s, a;
    const auto table = test_table(&s, &a);
    for (const char* near_miss : {"GET_APP_SETTINGS", "get_app_settings ", " get_app_settings", "get-app-settings",
                                  "getAppSettings", "get_app_setting", "get_app_settingss", ""}) {
        Replies r;
        // False means that no command has this name; the near misses differ by case, a blank, a
        // separator or a single letter.
        EXPECT_FALSE(dispatch_command(table, fake_state(), json_call(near_miss), r.channel())) << near_miss;
        EXPECT_TRUE(r.got.empty() || !r.got[0]) << near_miss;  // the shell answers these, not the dispatcher
    }
}

TEST(Dispatcher, SyncRunsOnTheCallingThreadAndRepliesBeforeReturning) {
    std::thread::id s, a;
    const auto table = test_table(&s, &a);
    Replies r;
    ASSERT_TRUE(dispatch_command(table, fake_state(), json_call("get_app_settings"), r.channel()));
    // No wait_for here: a Sync command's reply must already be present when the dispatch returns.
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(s, std::this_thread::get_id());
    EXPECT_EQ(*r.got[0], (Json{{"ok", true}}));
}

TEST(Dispatcher, ArgumentErrorsCarryTheExactTexts) {
    std::thread::id s, a;
    const auto table = test_table(&s, &a);
    // Four sources of error: a missing key, a named argument asked of a bytes payload, bytes asked
    // of a JSON payload, and an exception from the handler.
    struct Case {
        const char* command;
        bool bytes;
        Json body;
        std::string expected;
    } cases[] = {
        {"sample_frame_color", false, Json::object(),
         "invalid args `frameId` for command `sample_frame_color`: command sample_frame_color missing required key frameId"},
        {"list_history", true, nullptr,
         "invalid args `limit` for command `list_history`: command list_history expected a value for key limit but the "
         "IPC call used a bytes payload"},
        {"run_ocr_on_binary", false, Json{{"bytes", Json::array()}}, "二进制图像载荷格式无效（需要 Uint8Array）"},
        {"exit_application", false, Json::object(), "boom"},
    };
    for (auto& c : cases) {
        Replies r;
        auto call = json_call(c.command, c.body);
        if (c.bytes) {
            call.is_bytes = true;
            call.bytes = "abc";
        }
        ASSERT_TRUE(dispatch_command(table, fake_state(), std::move(call), r.channel()));
        // The table mixes Sync and Async commands; for a Sync one the reply is already there and
        // this returns at once.
        r.wait_for(1);
        ASSERT_FALSE(r.got[0]) << c.command;
        EXPECT_EQ(r.got[0].error(), c.expected);
    }
}

TEST(Dispatcher, AsyncCallsRunAsTasksAndEachGetsOneReply) {
    std::thread::id s, a;
    const auto table = test_table(&s, &a);
    Replies r;
    constexpr int kCalls = 16;
    for (int i = 0; i < kCalls; ++i)
        ASSERT_TRUE(dispatch_command(table, fake_state(), json_call("list_history", Json{{"limit", i}}), r.channel()));
    r.wait_for(kCalls);
    EXPECT_NE(a, std::this_thread::get_id());
    std::vector<int> values;
    for (auto& g : r.got) values.push_back(g->get<int>());
    // Tasks may finish in any order. Sorted, the values must be exactly 0 to 15, which shows that
    // no call was lost or answered with another's argument.
    std::sort(values.begin(), values.end());
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(values[std::size_t(i)], i);

    Replies absent;
    // An explicit null counts as absent for an optional argument, so the handler gives -1.
    ASSERT_TRUE(dispatch_command(table, fake_state(), json_call("list_history", Json{{"limit", nullptr}}), absent.channel()));
    absent.wait_for(1);
    EXPECT_EQ(*absent.got[0], Json(-1));
}

// A deferred handler returns at once and answers later from its own thread: the call does not
// wait for it, and the blocking form of the same handler waits for the answer.
TEST(Dispatcher, DeferredCallsReturnAtOnceAndAnswerFromWhereTheirWorkEnds) {
    std::mutex m;
    std::condition_variable cv;
    bool let_go = false;
    std::vector<std::thread> workers;
    std::thread::id answered_on;
    const DeferredHandler later = [&](AppState&, CommandArgs a, CommandReply reply) {
        auto n = a.required<int>("n");
        // A bad argument is answered right here, before any thread is started.
        if (!n) return reply(fail(n.error()));
        // n and reply are copied into the thread because the handler has returned long before they
        // are used.
        workers.emplace_back([&, n = *n, reply] {
            std::unique_lock lk(m);
            cv.wait(lk, [&] { return let_go; });
            answered_on = std::this_thread::get_id();
            // Unlocked first, so that the reply's callback does not run under the test's mutex.
            lk.unlock();
            reply(Json(n * 2));
        });
    };
    std::vector<CommandSpec> rows;
    // The same work in two forms: waiting_for makes the blocking handler, and the last field is
    // the deferred one that the dispatcher is expected to use.
    rows.push_back({"open_photo_in_editor", CommandKind::Async, waiting_for(later), later});
    const CommandTable table(std::move(rows));

    Replies r;
    ASSERT_TRUE(dispatch_command(table, fake_state(), json_call("open_photo_in_editor", Json{{"n", 21}}), r.channel()));
    ASSERT_TRUE(dispatch_command(table, fake_state(), json_call("open_photo_in_editor", Json::object()), r.channel()));
    {
        std::lock_guard lk(r.m);
        // The call with n = 21 is still held by let_go, so the one reply is the error for the
        // missing n. That fixes the order: got[1] is later 21 * 2 = 42.
        ASSERT_EQ(r.got.size(), 1u) << "the deferred call waited for its work";
        EXPECT_FALSE(r.got[0]);
    }
    {
        std::lock_guard lk(m);
        let_go = true;
    }
    cv.notify_all();
    r.wait_for(2);
    EXPECT_EQ(*r.got[1], Json(42));
    EXPECT_NE(answered_on, std::this_thread::get_id());
    // Calls the blocking form directly. It must come after let_go is set, or this thread would
    // wait on itself forever.
    EXPECT_EQ(*table.find("open_photo_in_editor")->handler(fake_state(), CommandArgs("open_photo_in_editor", Json{{"n", 2}})),
              Json(4));
    // The threads use locals of this test by reference, and destroying a std::thread that is still
    // joinable would end the process.
    for (auto& w : workers) w.join();
}

// A gate the waiting handlers stand behind until the test lets them go.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // Once open, the gate stays open, so a wait that begins after let_go() returns immediately.
    // The direct handler call at the end of the decoding test depends on this.
    void wait() {
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return open; });
    }
    void let_go() {
        {
            std::lock_guard lk(m);
            open = true;
        }
        cv.notify_all();
    }
};

// Twelve calls stuck in their decodes, more than the runtime has workers: a plain command sent
// after them is answered before any of them, and then each gets its own answer.
TEST(DecodingCommand, WaitingDecodesLeaveTheRuntimeWorkersFree) {
    Gate gate;
    std::vector<CommandSpec> rows;
    rows.push_back(decoding_command("run_ocr_on_png", [&gate](AppState&, const CommandArgs& a) -> CommandResult {
        // Comes before the argument is read, so the calls that will fail are held as well.
        gate.wait();
        const int n = CORVANE_TRY(a.required<int>("n"));
        // The remainder picks the outcome: 0, 3, 6 and 9 throw, 1, 4, 7 and 10 return an error,
        // and 2, 5, 8 and 11 return their number.
        if (n % 3 == 0) throw std::runtime_error("暂无法解码 PNG 图片：子进程已退出");
        if (n % 3 == 1) return fail("暂无法解码 SVG 图片：图片解码超过 20 秒仍未完成，已停止");
        return Json(n);
    }));
    rows.push_back({"list_history", CommandKind::Async, [](AppState&, const CommandArgs&) -> CommandResult { return Json("list"); }});
    const CommandTable table(std::move(rows));

    constexpr int kStuck = 12;
    Replies decodes;
    for (int n = 0; n < kStuck; ++n)
        ASSERT_TRUE(dispatch_command(table, fake_state(), json_call("run_ocr_on_png", Json{{"n", n}}), decodes.channel()));
    Replies list;
    ASSERT_TRUE(dispatch_command(table, fake_state(), json_call("list_history"), list.channel()));
    list.wait_for(1);
    ASSERT_FALSE(list.got.empty()) << "the plain command waited behind the decodes";
    EXPECT_EQ(*list.got[0], Json("list"));
    {
        std::lock_guard lk(decodes.m);
        // The gate is still closed, so an answer here could not have come from a finished handler.
        EXPECT_TRUE(decodes.got.empty());
    }

    gate.let_go();
    decodes.wait_for(kStuck);
    ASSERT_EQ(decodes.got.size(), std::size_t(kStuck));
    int values = 0, refusals = 0, escaped = 0;
    for (const auto& r : decodes.got) {
        if (r) ++values;
        else if (r.error().find("超过 20 秒") != std::string::npos) ++refusals;
        else if (r.error() == "暂无法解码 PNG 图片：子进程已退出") ++escaped;
    }
    // Twelve calls over three outcomes make four of each. A reply with an altered error text would
    // match no branch and leave one of the counts short.
    EXPECT_EQ(values, kStuck / 3);
    EXPECT_EQ(refusals, kStuck / 3);
    EXPECT_EQ(escaped, kStuck / 3);
    // The blocking form, for callers that wait anyway, gives the same answer.
    EXPECT_EQ(*table.find("run_ocr_on_png")->handler(fake_state(), CommandArgs("run_ocr_on_png", Json{{"n", 5}})), Json(5));
}

TEST(DecoderPlace, NoMoreDecodesAtOnceThanThereArePlaces) {
    std::mutex m;
    // All three counters are guarded by m; most keeps the highest value holding ever reached.
    int holding = 0, most = 0, entered = 0;
    std::condition_variable changed;
    Gate gate;
    std::vector<std::thread> decodes;
    for (int i = 0; i < kDecoderPlaces * 3; ++i)
        decodes.emplace_back([&] {
            // Declared first and so destroyed last: holding is lowered before the place is given
            // back. The other way round, the next thread could be counted while this one still
            // was, and most would come out too high.
            const DecoderPlace place;
            {
                std::lock_guard lk(m);
                most = std::max(most, ++holding);
                ++entered;
            }
            changed.notify_all();
            gate.wait();
            std::lock_guard lk(m);
            --holding;
        });
    {
        std::unique_lock lk(m);
        // With the gate closed nobody gives a place back, so this is reached only if all the
        // places can be held at the same time. The check of most at the end covers the other side,
        // that there were never more.
        ASSERT_TRUE(changed.wait_for(lk, std::chrono::seconds(60), [&] { return entered == kDecoderPlaces; }));
    }
    gate.let_go();
    for (auto& t : decodes) t.join();
    // The threads that found no place at first must get one after the gate opens.
    EXPECT_EQ(entered, kDecoderPlaces * 3);
    EXPECT_EQ(most, kDecoderPlaces);
}

TEST(IpcReply, OnlyTheFirstReplyCountsAndADroppedCallStillGetsOne) {
    Replies r;
    {
        auto reply = r.channel();
        reply(Json(1));
        reply(Json(2));
    }
    // Read after the channel has gone out of scope, so this also shows that dropping an answered
    // channel adds no further reply.
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(*r.got[0], Json(1));
    Replies dropped;
    { auto reply = dropped.channel(); }
    // Nobody answered this one, so its destruction must deliver an error, and do so at once, as
    // nothing waits here.
    ASSERT_EQ(dropped.got.size(), 1u);
    EXPECT_FALSE(dropped.got[0]);
}

}  // namespace
}  // namespace corvane::app
