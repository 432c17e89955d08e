// Clipboard entries on the screen under the test world: a text card pinned with its templates
// expanded, a sensitive entry's card closing when the entry goes, the overlay opened on an entry,
// the vault reading and writing the real X clipboard, and the teleprompter closed by command
// leaving the recording border's menu.
#include <gtest/gtest.h>

#include <ctime>
#include <future>
#include <string>
#include <thread>

#include "../../corvane-platform/tests/x_test_client.h"
#include "capture/capture_session.h"
#include "clipboard/clipboard_history.h"
#include "commands/clipboard.h"
#include "commands/clipboard_pins.h"
#include "commands/privacy_vault.h"
#include "corvane/platform/clipboard.h"
#include "corvane/platform/runtime.h"
#include "corvane/shell/application.h"
#include "lib/events.h"
#include "state/app_state.h"
#include "shell_test_loop.h"
#include "state_test_support.h"
#include "windows/recording_border.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

using test::eventually;
using test::run_output;

using testing::ShellLoop;

// One shell and one AppState serve the whole suite, so entries, pins and windows made by one test
// can still be there in the next; a test should look only at ids it received itself. Commands run
// by name through call(), and their effect is checked in the JSON reply, in the state under its
// lock, and on the X server through outside tools.
class ClipboardPins : public ::testing::Test {
protected:
    // Without CORVANE_TEST_WORLD this returns early and the three static pointers stay null.
    // release() gives the state up to a plain pointer, so it outlives the tests that share it.
    static void SetUpTestSuite() {
        if (!std::getenv("CORVANE_TEST_WORLD")) return;
        home = new testing::TempHome;
        shell_loop = new ShellLoop;
        state = init_app_state(home->config, home->data, false).release();
        shell_loop->open_hidden_main_window();
    }

    void SetUp() override {
        // The requirement has to come first: when the suite setup returned early, shell_loop is
        // null and the next line would dereference it.
        CORVANE_REQUIRE_TEST_WORLD();
        ASSERT_NE(shell_loop->app, nullptr) << "the shell did not start";
    }

    // Searches the command tables in the order listed and runs the first row with that name. An
    // unknown name comes back as a failed result, so a misspelt command shows up in the caller's
    // assertion.
    static CommandResult call(std::string_view name, Json args) {
        for (auto& table : {clipboard_pin_commands(), clipboard_commands(), privacy_vault_commands()})
            for (auto& row : table)
                if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }
    // The X window of a label, or 0 when no such window exists.
    static std::uint64_t x_window(const std::string& label) {
        // The lambda hands back the native handle rather than the window pointer, which could
        // dangle once the window closes.
        return run_on_ui([&]() -> std::uint64_t {
            auto* w = shell_loop->app->window(label);
            return w ? w->native_handle() : 0;
        });
    }
    static bool viewable(std::uint64_t xid) {
        // IsViewable means the window and its ancestors are mapped. Errors are discarded, so a
        // window that has gone prints nothing and counts as not viewable.
        return run_output("xwininfo -id " + std::to_string(xid) + " 2>/dev/null").find("IsViewable") != std::string::npos;
    }
    static bool window_exists(const std::string& label) {
        return run_on_ui([&] { return shell_loop->app->window(label) != nullptr; });
    }
    // The X window once it is mapped, or 0 when it never is.
    static std::uint64_t mapped(const std::string& label) {
        std::uint64_t xid = 0;
        // The handle is looked up again on each try because the window may not exist yet. It can
        // be nonzero while still unmapped, hence the separate flag that turns a timeout into 0.
        const bool shown = eventually([&] {
            xid = x_window(label);
            return xid != 0 && viewable(xid);
        });
        return shown ? xid : 0;
    }
    static bool pin_open(const std::string& pin_id) {
        auto pins = state->pins.lock_ignoring_poison();
        return std::any_of(pins->begin(), pins->end(), [&](const PinMeta& p) { return p.pinId == pin_id; });
    }

    static inline testing::TempHome* home = nullptr;
    static inline ShellLoop* shell_loop = nullptr;
    static inline AppState* state = nullptr;
};

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Ten characters and the terminator fit in 16. The date is local, as the expanded template is
    // expected to be.
    char out[16];
    std::strftime(out, sizeof out, "%Y-%m-%d", &local);
    return out;
}

TEST_F(ClipboardPins, TextCardShowsTheExpandedTemplate) {
    auto entry = record_clipboard_text(*state, "日报 {{date}}", "", false, "", "");
    ASSERT_TRUE(entry);
    auto first = call("pin_clipboard_entry", {{"entryId", entry->id}});
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE((*first)["isTextCard"].get<bool>());
    EXPECT_EQ((*first)["cardText"], "日报 " + today());
    const std::string frame = (*first)["frameId"];
    EXPECT_TRUE(frame.starts_with("pin_text_")) << frame;
    EXPECT_TRUE(mapped((*first)["windowLabel"]));

    // Pinned again: a second pin on a second frame.
    auto second = call("pin_clipboard_entry", {{"entryId", entry->id}});
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE((*second)["frameId"], frame);
    EXPECT_TRUE((*second)["frameId"].get<std::string>().starts_with("pin_text_"));
    EXPECT_TRUE(window_exists((*second)["windowLabel"]));
}

TEST_F(ClipboardPins, SensitiveCardClosesWithItsEntry) {
    struct Case {
        const char* how;
        const char* id_number;  // a text the history takes for sensitive
        // Must return void for ASSERT_TRUE to compile inside it. A failed assertion there leaves
        // only the lambda, and the test carries on with its own checks.
        std::function<void(const std::string& id)> remove;
    };
    const Case cases[] = {
        {"deleted", "11010519491231002X", [](const std::string& id) { ASSERT_TRUE(call("delete_clipboard_entry", {{"entryId", id}})); }},
        {"expired", "440301199003071150",
         [](const std::string& id) {
             // Moves the expiry far into the past instead of waiting for it to arrive.
             for (auto& e : *state->clipboard_entries->lock_ignoring_poison())
                 if (e.id == id) e.expiresAt = 1;
             ASSERT_TRUE(purge_expired_clipboard_entries(*state));
         }},
    };
    for (const auto& c : cases) {
        auto entry = record_clipboard_text(*state, c.id_number, "", false, "", "");
        ASSERT_TRUE(entry);
        ASSERT_TRUE(entry->isSensitive);
        auto pinned = call("pin_clipboard_entry", {{"entryId", entry->id}});
        ASSERT_TRUE(pinned) << pinned.error();
        // The card carries the full text, not the masked preview.
        EXPECT_EQ((*pinned)["cardText"], entry->textContent);
        const std::string pin_id = (*pinned)["pinId"];
        ASSERT_TRUE(pin_open(pin_id)) << c.how;
        const std::string label = (*pinned)["windowLabel"];
        ASSERT_TRUE(window_exists(label)) << c.how;

        c.remove(entry->id);
        // The pin must be out of the state by the time the removal returns, so this is checked at
        // once. The window may close a little later and is polled.
        EXPECT_FALSE(pin_open(pin_id)) << c.how;
        EXPECT_TRUE(eventually([&] { return !window_exists(label); })) << c.how;
        EXPECT_FALSE(state->frames->lock_ignoring_poison()->get_frame((*pinned)["frameId"].get<std::string>())) << c.how;
    }
}

TEST_F(ClipboardPins, ReAnnotateOpensTheOverlayOnTheEntry) {
    auto entry = record_clipboard_text(*state, "标注 {{date}}", "", false, "", "");
    ASSERT_TRUE(entry);
    auto session = call("re_annotate_clipboard_entry", {{"entryId", entry->id}});
    ASSERT_TRUE(session) << session.error();
    const std::string frame = (*session)["frameId"];
    EXPECT_TRUE(frame.starts_with("cb_edit")) << frame;
    // Locked after the command has returned, because the command itself has to fill the active
    // capture.
    auto active = state->active_capture.lock_ignoring_poison();
    ASSERT_TRUE(active->has_value());
    EXPECT_EQ((*active)->frameId, frame);
}

TEST_F(ClipboardPins, VaultReadsAndWritesTheSystemClipboard) {
    ASSERT_TRUE(platform::write_text_to_clipboard("请联系 13812345678 或 li@corp.cn"));
    // With no text argument the source is the clipboard, and with no copy argument the result is
    // still written back, as the xclip check shows.
    auto masked = call("anonymize_text_with_vault", Json::object());
    ASSERT_TRUE(masked) << masked.error();
    EXPECT_EQ((*masked)["maskedText"], "请联系 [PHONE_1] 或 [EMAIL_1]");
    // xclip is a separate X client, so this sees what other programs would paste. The timeout
    // bounds the wait if the selection owner does not answer.
    EXPECT_EQ(run_output("timeout 10 xclip -selection clipboard -o"), "请联系 [PHONE_1] 或 [EMAIL_1]");

    ASSERT_TRUE(platform::write_text_to_clipboard("回复：【email_1】、[ PHONE_1 ]"));
    auto restored = call("restore_text_with_vault", Json::object());
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(run_output("timeout 10 xclip -selection clipboard -o"), "回复：li@corp.cn、13812345678");
}

// The border's menu lists the companion windows that are up; closing the teleprompter from its own
// page must take it off as its hotkey does.
TEST_F(ClipboardPins, ClosingTheTeleprompterByCommandUpdatesTheBorderMenu) {
    auto opened = call("open_teleprompter_with_text", {{"text", "提词稿"}});
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(mapped("teleprompter"));
    sync_recording_border(*state, "mp4");  // as a recording that starts now does
    ASSERT_TRUE(border_menu_state().teleprompter_visible);

    auto closed = call("close_teleprompter_window", Json::object());
    ASSERT_TRUE(closed) << closed.error();
    // The border is not synced again here, so the close command alone must have cleared the flag
    // that was true above.
    EXPECT_FALSE(border_menu_state().teleprompter_visible);
}

}  // namespace
}  // namespace corvane::app
