// The capture road under the test world: a pattern painted on the RIGHT monitor, the pointer on
// it, and the real application shell, screen grab, window system and clipboard.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "../../corvane-platform/tests/x_test_client.h"
#include "capture/capture_flow.h"
#include "capture/capture_repeat.h"
#include "capture/capture_session.h"
#include "capture/image_overlay.h"
#include "capture/post_capture_task.h"
#include "capture/scroll_capture.h"
#include "commands/capture.h"
#include "commands/color.h"
#include "corvane/content_hash.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "corvane/platform/screen_grab.h"
#include "corvane/shell/application.h"
#include "lib/dispatcher.h"
#include "lib/events.h"
#include "lib/scheme_server.h"
#include "state/app_state.h"
#include "state/storage_paths.h"
#include "shell_test_loop.h"
#include "state_test_support.h"
#include "windows/app_state_access.h"
#include "windows/toast.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::pattern_rgb;
using test::run_output;
using test::shows_pattern;

// Left edge of the right monitor, which covers x from 1920 to 3839. Crop rectangles count from the
// display's own corner, so the tests add this to get desktop coordinates for shows_pattern.
constexpr std::int16_t kRightX = 1920;

using testing::ShellLoop;

// Hands every grab to the real source once the gate opens; counts the grabs that reached it.
class GatedSource : public platform::ScreenSource {
public:
    // Listing the displays does not wait at the gate, so a capture gets past that stage and is
    // held in the grab itself.
    Result<std::vector<platform::RawDisplay>> enumerate_displays() override {
        return platform::screen_source().enumerate_displays();
    }
    // Counts the caller in, wakes wait_entered, then sleeps until the gate opens. The count has to
    // rise before the wait, or a test could not learn that a grab is being held. A held grab uses
    // this object until it returns, so the object must outlive it, even when the capture that
    // asked has already given up.
    Result<RgbaFrame> grab_area(const RectArea& area, platform::CursorInGrab cursor) override {
        std::unique_lock lk(m_mutex);
        ++m_entered;
        m_changed.notify_all();
        m_changed.wait(lk, [this] { return m_open; });
        // The real grab runs without the mutex, so open() and wait_entered() are not held up by a
        // slow screen.
        lk.unlock();
        return platform::screen_source().grab_area(area, cursor);
    }
    std::optional<platform::ScreenPoint> cursor_position() override { return platform::screen_source().cursor_position(); }
    Status move_cursor(platform::ScreenPoint p) override { return platform::screen_source().move_cursor(p); }

    void wait_entered(int n) {
        std::unique_lock lk(m_mutex);
        // Waits for at least n, so it also returns at once when the grabs came in before the call.
        // There is no deadline: it needs a grab that really reaches the source.
        m_changed.wait(lk, [&] { return m_entered >= n; });
    }
    void open() {
        std::lock_guard lk(m_mutex);
        // The gate stays open from here on; grabs that come later pass without waiting.
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_entered = 0;
    bool m_open = false;
};

// A desktop without displays.
class NoDisplays : public platform::ScreenSource {
public:
    // An empty list is returned as a success. The capture has to notice for itself that there is
    // no display, before it asks for a grab.
    Result<std::vector<platform::RawDisplay>> enumerate_displays() override { return std::vector<platform::RawDisplay>{}; }
    Result<RgbaFrame> grab_area(const RectArea&, platform::CursorInGrab) override { return fail("unreachable"); }
    std::optional<platform::ScreenPoint> cursor_position() override { return std::nullopt; }
    Status move_cursor(platform::ScreenPoint) override { return ok(); }
};

// Hands every grab to the real source, noting first whether our toast was still on the screen.
class ToastWatchingSource : public platform::ScreenSource {
public:
    explicit ToastWatchingSource(std::function<bool()> toast_visible) : m_toast_visible(std::move(toast_visible)) {}
    Result<std::vector<platform::RawDisplay>> enumerate_displays() override {
        return platform::screen_source().enumerate_displays();
    }
    Result<RgbaFrame> grab_area(const RectArea& area, platform::CursorInGrab cursor) override {
        // The look comes before the grab, so it tells what was on the screen as the picture was
        // about to be taken. The flag is only ever raised: one sighting in a row of grabs is kept.
        if (m_toast_visible()) toast_seen = true;
        ++grabs;
        return platform::screen_source().grab_area(area, cursor);
    }
    std::optional<platform::ScreenPoint> cursor_position() override { return platform::screen_source().cursor_position(); }
    Status move_cursor(platform::ScreenPoint p) override { return platform::screen_source().move_cursor(p); }

    // Atomic because the grab may run on another thread than the test that reads them. toast_seen
    // means nothing while grabs is zero, so the tests check both.
    std::atomic<bool> toast_seen{false};
    std::atomic<int> grabs{0};

private:
    std::function<bool()> m_toast_visible;
};

// Events arrive from whichever thread emits them, so the list is touched under the mutex. count()
// takes that mutex itself and must not be called by a holder of it; code that reads the payloads
// locks directly.
struct EventLog {
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
    std::size_t count(std::string_view name) {
        std::lock_guard lk(mutex);
        return std::size_t(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.first == name; }));
    }
};

// One shell, one home folder and one state serve the whole suite, so history, events and windows
// carry over from test to test. SetUp restores the settings the tests depend on, ends a leftover
// session and paints the right monitor; tests that need a clean count take it before they act.
class CaptureRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without the test world nothing is created and the static pointers stay null, which is
        // why the per-test code has to allow for that.
        if (!std::getenv("CORVANE_TEST_WORLD")) return;
        home = new testing::TempHome;
        shell_loop = new ShellLoop;
        // Released from its owner and kept for the rest of the process, so the event listener and
        // background work do not meet a destroyed state between tests.
        state = init_app_state(home->config, home->data, false).release();
        set_event_listener([](std::string_view name, const Json& payload) {
            std::lock_guard lk(events.mutex);
            events.events.emplace_back(std::string(name), payload);
        });
    }

    void SetUp() override {
        CORVANE_REQUIRE_TEST_WORLD();
        ASSERT_NE(shell_loop->app, nullptr) << "the shell did not start";
        {
            auto settings = state->settings.lock();
            ASSERT_TRUE(settings);
            (*settings)->autoCopyAfterCapture = false;
            (*settings)->autoSaveToHistory = true;
            (*settings)->enableSmartSnap = true;
            (*settings)->hdrToneMappingEnabled = false;
            (*settings)->selectedDisplayId = -1;
            (*settings)->lastCaptureRegion.reset();
        }
        // Runs after the block above has given up the settings lock, and clears a session that a
        // failed test may have left open.
        end_capture_session(*state);
        pattern = client.pattern_window(kRightX, 0, 1920, 1080);
        client.map(pattern);
        // 2600 lies 680 pixels into the right monitor, so a capture without a display id, which
        // takes the display under the pointer, picks that one.
        ASSERT_EQ(std::system("xdotool mousemove 2600 500"), 0);
        // Grabs without naming a display and compares with the pattern as painted at the right
        // monitor. It turns true only once the window is drawn and the pointer has moved, so one
        // wait covers both.
        ASSERT_TRUE(eventually([] {
            auto f = platform::capture_display_rgba(std::nullopt, {0, 0, 64, 64});
            return f && shows_pattern(*f, kRightX, 0);
        })) << "the pattern never reached the screen";
    }

    void TearDown() override {
        // GoogleTest runs TearDown also when SetUp stopped early, and then there may be no state.
        if (state) end_capture_session(*state);
    }

    static CommandResult call(std::string_view name, Json args) {
        // Searches both command tables and runs the handler on the test's thread, past the
        // dispatcher. The unknown-name answer is a failed result like a command's own.
        for (auto& table : {capture_commands(), color_commands()})
            for (auto& row : table)
                if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }

    static RgbaFrame clipboard_png() {
        const fs::path file = home->root / "clipboard.png";
        // Reads the clipboard through another program, so the picture has really crossed between
        // processes. The timeout ends the wait if the owner does not answer. A failed read leaves
        // a file that does not decode, and the caller gets an empty 0 x 0 frame that its size
        // checks catch.
        std::system(("timeout 10 xclip -selection clipboard -o -t image/png > '" + file.string() + "' 2>/dev/null").c_str());
        auto frame = platform::load_own_image_file(file);
        return frame ? std::move(*frame) : RgbaFrame{};
    }

    static bool window_visible(const char* label) {
        // Windows are looked at on the UI thread and the test waits for the answer. A window that
        // does not exist counts as not visible.
        return run_on_ui([label] {
            auto* w = shell_loop->app->window(label);
            return w && w->is_visible();
        });
    }

    // The window learns its new place only when the server has configured it: read it in a wait.
    static int overlay_x() {
        // Needs an overlay window to exist already, so call it after a session has been started.
        return run_on_ui([] { return shell_loop->app->window("overlay")->frame_geometry(); }).x;
    }

    static inline testing::TempHome* home = nullptr;
    static inline ShellLoop* shell_loop = nullptr;
    static inline AppState* state = nullptr;
    static inline EventLog events;
    test::XTestClient client;
    xcb_window_t pattern = 0;
};

TEST_F(CaptureRoad, StartGrabsTheDisplayUnderThePointerAndShowsTheOverlayOverIt) {
    // The log runs over the whole suite, so the test compares with the count from before. Exactly
    // one more event is expected: a second one would make the page load the session twice.
    const auto updates = events.count(kCaptureSessionUpdated);
    auto session = call("start_capture", Json::object());
    ASSERT_TRUE(session) << session.error();
    EXPECT_TRUE((*session)["sessionId"].get<std::string>().starts_with("cap_"));
    EXPECT_EQ((*session)["displayOriginX"], 1920);
    EXPECT_EQ((*session)["screenWidthPx"], 1920);
    EXPECT_EQ((*session)["mode"], "standard");
    EXPECT_FALSE(session->contains("sourcePinId"));
    EXPECT_EQ((*session)["availableDisplays"].size(), 2u);

    std::shared_ptr<const RgbaFrame> frame;
    if (auto frames = state->frames->lock()) frame = (*frames)->get_frame((*session)["frameId"].get<std::string>());
    ASSERT_TRUE(frame);
    std::string difference;
    EXPECT_TRUE(shows_pattern(*frame, kRightX, 0, &difference)) << difference;

    EXPECT_EQ(events.count(kCaptureSessionUpdated), updates + 1);
    EXPECT_TRUE(window_visible("overlay"));
    // The overlay is visible as soon as the command returns, but its place is confirmed later,
    // hence a plain check above and a wait here.
    EXPECT_TRUE(eventually([] { return overlay_x() == kRightX; }));

    auto active = call("get_active_capture_session", Json::object());
    ASSERT_TRUE(active);
    EXPECT_EQ(*active, *session);
    ASSERT_TRUE(call("cancel_capture", Json::object()));
    // Without a session the command still succeeds and answers JSON null, so the test compares the
    // value and not the result.
    EXPECT_EQ(*call("get_active_capture_session", Json::object()), nullptr);
    EXPECT_TRUE(eventually([] { return !window_visible("overlay"); }));
    if (auto frames = state->frames->lock()) {
        // The session held the frame's place in the store; cancelling gives up both together.
        EXPECT_EQ((*frames)->get_frame((*session)["frameId"].get<std::string>()), nullptr);
    }
}

TEST_F(CaptureRoad, RegionCopyPutsExactlyTheCropOnTheClipboardAndRepeatCopiesNewPixels) {
    auto session = call("start_capture", Json::object());
    ASSERT_TRUE(session) << session.error();
    // Crop coordinates count from the display's corner. On the desktop this rectangle starts at
    // 1920 + 100 = 2020, 200, the origin used for the pattern comparison.
    const Json crop = {{"x", 100}, {"y", 200}, {"width", 64}, {"height", 48}};
    auto result = call("complete_capture_region_action",
                       {{"frameId", (*session)["frameId"]}, {"cropRect", crop}, {"action", " Copy "}, {"rect", crop}});
    ASSERT_TRUE(result) << result.error();
    // The action was sent as \" Copy \" and comes back as \"copy\": blanks and case are
    // normalised. The saved path and the frame id are present but empty, because a copy produces
    // neither.
    EXPECT_EQ(*result, (Json{{"action", "copy"}, {"success", true}, {"savedPath", ""}, {"frameId", ""},
                             {"message", "已复制到系统剪贴板"}}));
    RgbaFrame copied = clipboard_png();
    ASSERT_EQ(copied.width, 64u);
    ASSERT_EQ(copied.height, 48u);
    std::string difference;
    EXPECT_TRUE(shows_pattern(copied, kRightX + 100, 200, &difference)) << difference;
    EXPECT_EQ(*call("get_active_capture_session", Json::object()), nullptr);
    {
        auto settings = state->settings.lock();
        ASSERT_TRUE(settings && (*settings)->lastCaptureRegion);
        EXPECT_EQ((*settings)->lastCaptureRegion->region, (RectArea{100, 200, 64, 48}));
        EXPECT_EQ((*settings)->lastCaptureRegion->displayId, (*session)["displayId"].get<std::uint32_t>());
    }
    // The copy's history record is written in the background; the repeat's must come after it.
    wait_for_post_capture_tasks();

    // The desktop changes under the same region.
    auto cover = client.pattern_window(kRightX, 0, 1920, 1080, 0x336699u);
    // A window in one flat colour goes over the pattern. If the repeat reused the stored frame
    // instead of grabbing anew, the old pattern would come back and the pixel count below would
    // show it.
    client.map(cover);
    ASSERT_TRUE(eventually([] {
        auto f = platform::capture_display_rgba(std::nullopt, {0, 0, 4, 4});
        return f && f->pixels[0] == 0x33 && f->pixels[2] == 0x99;
    }));
    auto repeated = call("repeat_last_capture", Json::object());
    ASSERT_TRUE(repeated) << repeated.error();
    EXPECT_EQ((*repeated)["message"], "已重复截取上次选区 (64×48) 并复制到剪贴板");
    RgbaFrame again = clipboard_png();
    ASSERT_EQ(again.width, 64u);
    ASSERT_EQ(again.height, 48u);
    std::size_t other = 0;
    // Steps four bytes a pixel and compares red, green and blue with 0x336699. Alpha is left out
    // of the comparison.
    for (std::size_t i = 0; i < again.pixels.size(); i += 4)
        if (again.pixels[i] != 0x33 || again.pixels[i + 1] != 0x66 || again.pixels[i + 2] != 0x99) ++other;
    EXPECT_EQ(other, 0u) << "pixels of the old pattern in the repeated copy";
    wait_for_post_capture_tasks();
    auto history = state->history->lock();
    ASSERT_TRUE(history && (*history)->size() >= 2);
    // The newest entry stands first, so the repeat is at 0 and the copy before it at 1. The sizes
    // in the title are those of the region, 64 by 48.
    EXPECT_EQ((*history)->at(0).title, "重复区域截图 (64×48)");
    EXPECT_EQ((*history)->at(1).title, "区域截图");
}

TEST_F(CaptureRoad, SaveWritesTheSamePixelsAndRecordsTheCaptureInHistory) {
    const fs::path target = home->root / "shots" / "region.png";
    // An older file takes the target name first, so the save has to replace it.
    ASSERT_TRUE(platform::write_file_atomically(target, "an older file"));
    auto session = call("start_capture", Json::object());
    ASSERT_TRUE(session) << session.error();
    // The crop runs past the display's corner on both axes: 1920 - 1800 leaves 120 of 400 columns
    // and 1080 - 1000 leaves 80 of 300 rows. It is cut, not refused.
    const Json crop = {{"x", 1800}, {"y", 1000}, {"width", 400}, {"height", 300}};
    auto result = call("complete_capture_region_action", {{"frameId", (*session)["frameId"]},
                                                           {"cropRect", crop},
                                                           {"action", "save"},
                                                           {"targetPath", target.string()}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["savedPath"], target.string());
    EXPECT_EQ((*result)["message"], "已保存至 " + target.string());
    auto saved = platform::load_own_image_file(target);
    ASSERT_TRUE(saved) << saved.error().text();
    ASSERT_EQ(saved->width, 120u);  // cut at the display's right edge
    ASSERT_EQ(saved->height, 80u);
    EXPECT_TRUE(shows_pattern(*saved, kRightX + 1800, 1000));
    // The folder may hold nothing but the finished picture, so a temporary file used on the way
    // must be gone.
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        EXPECT_EQ(entry.path().filename(), "region.png") << "left behind: " << entry.path();

    const fs::path history_file = images_storage_dir(*state) / "history.json";
    // The record is written in the background after the command has answered, so the file is
    // polled. The search text depends on the order of the keys, and width 120 is the width after
    // the cut.
    ASSERT_TRUE(eventually([&] {
        auto text = platform::read_file(history_file);
        return text && text->find("\"title\":\"区域截图\",\"kind\":\"screenshot\",\"width\":120") != std::string::npos;
    })) << history_file;
    auto history = state->history->lock();
    ASSERT_TRUE(history);
    const auto& item = (*history)->front();
    EXPECT_EQ(item.title, "区域截图");
    EXPECT_EQ(item.frameId, item.id);  // the page's thumbnail address
    EXPECT_EQ(fs::path(item.filePath).filename(), item.id + ".png");
    // The recorded size must be the size on disk, which is known only once the image has been
    // encoded and written.
    EXPECT_EQ(fs::file_size(item.filePath), item.fileSizeBytes);
}

TEST_F(CaptureRoad, BusyFlagRefusesASecondStartAndATimedOutGrabBlocksRetriesUntilItEnds) {
    GatedSource gated;
    // The start blocks until its deadline of 300 ms, so it runs on another thread while the test
    // goes on.
    auto first = std::async(std::launch::async, [&] {
        return begin_capture_session(*state, std::nullopt, std::nullopt, {&gated, nullptr, std::chrono::milliseconds(300)});
    });
    // Waits until the grab is inside the source. From then on the busy flag is certainly held, and
    // the second start is refused by the flag and not by luck of timing.
    gated.wait_entered(1);
    auto second = call("start_capture", Json::object());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), kCaptureBusy);

    auto timed_out = first.get();
    // The caller gets its answer at the deadline although the grab is still stuck. Giving up does
    // not release the flag; that happens when the grab itself returns.
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), kCaptureTimedOut);
    // The late grab still holds the screen: a retry is refused instead of grabbing beside it.
    auto retry = call("start_capture", Json::object());
    ASSERT_FALSE(retry);
    EXPECT_EQ(retry.error(), kCaptureBusy);

    gated.open();
    // A start can succeed only after the late grab has ended and released the flag. The wait
    // therefore also makes sure that nothing uses gated any more when it is destroyed at the end
    // of the test.
    EXPECT_TRUE(eventually([] { return bool(call("start_capture", Json::object())); }));
}

TEST_F(CaptureRoad, AFailedGrabShowsTheHiddenWindowsAgain) {
    // The main window is made on first need, because the suite shares one shell and the tests may
    // run in any order or alone. It must be visible first, or its return after the failure would
    // prove nothing.
    ASSERT_TRUE(run_on_ui([]() -> bool {
        auto* main = shell_loop->app->window("main");
        if (!main) {
            shell::WindowOptions o;
            o.label = "main";
            o.url = "index.html";
            o.title = "main";
            auto created = shell_loop->app->create_window(o);
            if (!created) return false;
            main = *created;
        }
        main->show();
        return true;
    }));
    ASSERT_TRUE(eventually([] { return window_visible("main"); }));
    NoDisplays none;
    auto failed = begin_capture_session(*state, std::nullopt, std::nullopt, {&none, nullptr, kCaptureGrabDeadline});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "截屏失败: screen capture error: no active display detected");
    // Checked without a wait: by the time the failure is reported, the window has to be back and
    // the busy flag released.
    EXPECT_TRUE(window_visible("main"));
    EXPECT_FALSE(state->capture_starting.load());
    // Hidden again so that the window does not lie over the pattern in the tests that follow.
    run_on_ui([] {
        shell_loop->app->window("main")->hide();
        return 0;
    });
}

// A toast asked for after the hide and before the grab (the last capture's "copied", late on a busy
// machine) is not on the screen when the grab is taken; it shows once the new session is up.
TEST_F(CaptureRoad, AToastAskedForDuringTheGrabWaitsUntilTheGrabIsOver) {
    // The grab calls this function, so asking for the toast in it places the request exactly
    // between the hiding of the windows and the picture. It then reports whether the toast came up
    // in spite of the running capture.
    ToastWatchingSource watching([] {
        (void)show_toast_window(*shell_loop->app, state_toast_generation(state),
                                CornerToastPayload{"已复制到剪贴板", "上一张截图", "success"}, nullptr);
        return window_visible("toast");
    });
    auto session = begin_capture_session(*state, std::nullopt, std::nullopt, {&watching, nullptr, kCaptureGrabDeadline});
    ASSERT_TRUE(session) << session.error();
    // Without a grab, toast_seen would be false for the wrong reason.
    EXPECT_GT(watching.grabs.load(), 0);
    EXPECT_FALSE(watching.toast_seen.load()) << "the toast asked for during the grab was on the screen for it";
    EXPECT_TRUE(eventually([] { return window_visible("toast"); })) << "the toast that waited never showed";
    ASSERT_TRUE(call("cancel_capture", Json::object()));
    EXPECT_TRUE(eventually([] { return !window_visible("overlay"); }));
    run_on_ui([] {
        if (auto* toast = shell_loop->app->window("toast")) toast->hide();
        return 0;
    });
}

// A scrolling capture grabs its region until it ends: a toast asked for meanwhile (which could lie
// over the region) waits, and shows once the session is over.
TEST_F(CaptureRoad, AToastAskedForDuringAScrollCaptureWaitsUntilTheCaptureEnds) {
    // A toast left by an earlier test would satisfy the wait at the end, so it is put away first.
    run_on_ui([] {
        if (auto* toast = shell_loop->app->window("toast")) toast->hide();
        return 0;
    });
    auto started = start_scroll_capture(*state, RectArea{100, 100, 400, 300}, std::nullopt, false);
    ASSERT_TRUE(started) << started.error();
    // The request is accepted, not refused: show_toast_window succeeds while the window stays
    // hidden. The payload has to be kept until the session ends, which the last wait checks.
    ASSERT_TRUE(show_toast_window(*shell_loop->app, state_toast_generation(state),
                                  CornerToastPayload{"已复制到剪贴板", "上一张截图", "success"}, nullptr));
    EXPECT_FALSE(window_visible("toast")) << "the toast was shown over the scrolling capture";
    cancel_scroll_capture_session(*state);
    EXPECT_TRUE(eventually([] { return window_visible("toast"); })) << "the toast that waited never showed";
    run_on_ui([] {
        if (auto* toast = shell_loop->app->window("toast")) toast->hide();
        return 0;
    });
}

TEST_F(CaptureRoad, AFailedRepeatFromAHotkeyShowsAWarningToast) {
    run_on_ui([] {
        if (auto* toast = shell_loop->app->window("toast")) toast->hide();
        return 0;
    });
    // SetUp has cleared the remembered region, so there is nothing to repeat. This road has no
    // caller to hand an error to, and the toast is how the failure becomes visible.
    start_capture_flow(*state, {CaptureStartOptions::Kind::RepeatLast, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(eventually([] { return window_visible("toast"); }));
}


// A client's area on the desktop (xwininfo) and its frame's, which _NET_FRAME_EXTENTS adds around it.
struct XGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};
// Picks the numbers out of the program's text. atoi skips the blanks after a label and stops at
// the first character that is not a digit; a label that is not found gives -1.
XGeometry xwininfo(xcb_window_t window) {
    const std::string out = run_output("xwininfo -id " + std::to_string(window));
    auto number = [&](std::string_view key) {
        auto at = out.find(key);
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + key.size());
    };
    return {number("Absolute upper-left X:"), number("Absolute upper-left Y:"), number("Width:"), number("Height:")};
}
// The property lists left, right, top and bottom in that order. For a client at 2230, 230 of 400 x
// 300 with extents 5, 5, 25, 5 the frame is at 2225, 205 with 410 x 330.
std::optional<XGeometry> framed(xcb_window_t window) {
    const std::string out = run_output("xprop -id " + std::to_string(window) + " _NET_FRAME_EXTENTS");
    int left = 0, right = 0, top = 0, bottom = 0;
    const auto at = out.find(" = ");
    // A window that no window manager has framed yet has no such property, and the output then
    // lacks the equals sign. That gives an empty result, which callers poll on.
    if (at == std::string::npos || std::sscanf(out.c_str() + at, " = %d, %d, %d, %d", &left, &right, &top, &bottom) != 4)
        return std::nullopt;
    const XGeometry client = xwininfo(window);
    return XGeometry{client.x - left, client.y - top, client.width + left + right, client.height + top + bottom};
}

// The shared pointer keeps the pixels alive after the store's lock is released and even if the
// store drops the frame. Null means that the store could not be locked or no longer has the frame.
std::shared_ptr<const RgbaFrame> stored_frame(AppState& state, const Json& session) {
    auto frames = state.frames->lock();
    return frames ? (*frames)->get_frame(session["frameId"].get<std::string>()) : nullptr;
}

// Makes the main window if needed and shows it. A failed creation is not reported here, so callers
// wait for the window to be visible.
void show_main_window(shell::Application& app) {
    run_on_ui([&app] {
        auto* main = app.window("main");
        if (!main) {
            shell::WindowOptions o;
            o.label = "main";
            o.url = "index.html";
            o.title = "main";
            auto created = app.create_window(o);
            if (!created) return 0;
            main = *created;
        }
        main->show();
        return 0;
    });
}

TEST_F(CaptureRoad, WindowPickGrabsTheWholeFramedWindowWithoutWhatCoversIt) {
    constexpr std::int16_t kX = kRightX + 300, kY = 200;
    // Asks for a managed window, so that the window manager puts a frame around it; the width
    // above 400 in the wait is the sign that this has happened.
    xcb_window_t picked = client.pattern_window(kX, kY, 400, 300, std::nullopt, /*managed=*/true);
    client.map(picked);
    ASSERT_TRUE(eventually([&] { return framed(picked) && framed(picked)->width > 400; }))
        << "the window manager never framed it";
    const XGeometry outer = *framed(picked), inner = xwininfo(picked);
    // Half of the client lies under a window that does not belong to it.
    xcb_window_t cover = client.pattern_window(std::int16_t(inner.x + 200), std::int16_t(inner.y), 400, 400, 0xFF00FFu);
    client.map(cover);

    auto session = call("start_window_pick_capture", {{"windowId", picked}});
    ASSERT_TRUE(session) << session.error();
    EXPECT_TRUE((*session)["sessionId"].get<std::string>().starts_with("winpick_"));
    EXPECT_EQ((*session)["mode"], "re_annotate");
    // The frame's outer size is expected, borders and title included, and not the 400 x 300 of the
    // client.
    EXPECT_EQ((*session)["screenWidthPx"], outer.width);
    EXPECT_EQ((*session)["screenHeightPx"], outer.height);
    EXPECT_EQ((*session)["windowRects"], Json::array());
    EXPECT_EQ((*session)["availableDisplays"], Json::array());
    auto frame = stored_frame(*state, *session);
    ASSERT_TRUE(frame);
    auto client_area = platform::crop_frame(
        *frame, {inner.x - outer.x, inner.y - outer.y, std::uint32_t(inner.width), std::uint32_t(inner.height)});
    ASSERT_TRUE(client_area);
    std::string difference;
    // The cut uses where the client lies now, as an offset into the framed picture. The pattern is
    // compared from kX, kY, the place the window was created at, since that is what it was painted
    // for. Pixels of the 0xFF00FF cover would show up as a difference.
    EXPECT_TRUE(shows_pattern(*client_area, kX, kY, &difference)) << difference;
}

TEST_F(CaptureRoad, AFailedWindowPickNamesTheWindowAndShowsTheMainWindowAgain) {
    show_main_window(*shell_loop->app);
    ASSERT_TRUE(eventually([] { return window_visible("main"); }));
    // No window has this id, so the capture fails after the main window has already been hidden;
    // the error names the id.
    auto failed = call("start_window_pick_capture", {{"windowId", 4242}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "捕获指定窗口失败: screen capture error: window id 4242 not found");
    EXPECT_TRUE(window_visible("main"));
    run_on_ui([] {
        shell_loop->app->window("main")->hide();
        return 0;
    });
}

TEST_F(CaptureRoad, SwitchGrabsTheOtherDisplayAndKeepsTheMode) {
    auto displays = platform::list_display_infos();
    ASSERT_TRUE(displays && displays->size() == 2);
    // The left display is recognised by its position, because display ids are assigned by the
    // system.
    const auto left = std::find_if(displays->begin(), displays->end(), [](const DisplayInfo& d) { return d.x == 0; });
    ASSERT_NE(left, displays->end());
    auto before = call("start_capture", {{"mode", "eyedropper"}});
    ASSERT_TRUE(before) << before.error();
    // As a user's Tab comes: once the overlay is on screen over RIGHT.
    ASSERT_TRUE(eventually([] { return overlay_x() == kRightX; }));
    // The comparison picture is taken while the overlay still lies over RIGHT, so the overlay is
    // not in it. The switch's frame must match it byte for byte, which also fails if the overlay
    // gets into the new grab.
    auto expected = platform::capture_display_rgba(left->display_id, {0, 0, left->width_px, left->height_px});
    ASSERT_TRUE(expected);

    auto session = call("switch_capture_display", {{"displayId", left->display_id}});
    ASSERT_TRUE(session) << session.error();
    EXPECT_TRUE((*session)["sessionId"].get<std::string>().starts_with("cap_"));
    EXPECT_EQ((*session)["displayOriginX"], 0);
    EXPECT_EQ((*session)["mode"], "eyedropper");
    EXPECT_EQ((*session)["smartSnapRects"], Json::array()) << "no snapping while picking colours";
    EXPECT_EQ((*session)["availableDisplays"].size(), 2u);
    auto frame = stored_frame(*state, *session);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->pixels == expected->pixels);
    // The session that was switched away from gives up its frame, so switching back and forth does
    // not pile up full-screen pictures.
    EXPECT_EQ(stored_frame(*state, *before), nullptr) << "the replaced session's frame is released";
    EXPECT_TRUE(window_visible("overlay"));
    // The window manager places the moved window in its own time.
    EXPECT_TRUE(eventually([] { return overlay_x() == 0; }))
        << run_output("for w in $(xdotool search --name 'Capture Overlay'); do xwininfo -id $w | grep -E 'Absolute|Map State'; done");
}

TEST_F(CaptureRoad, AFailedOrHungSwitchKeepsTheOldSessionAndShowsTheOverlayAgain) {
    auto before = call("start_capture", Json::object());
    ASSERT_TRUE(before) << before.error();
    NoDisplays none;
    // The session is replaced only after a good grab. With no displays the switch fails first, so
    // the old session comes back unchanged, down to the same JSON.
    auto failed = switch_capture_display(*state, 7, {&none, nullptr, kCaptureGrabDeadline});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "切换显示器截屏失败: screen capture error: no active display detected");
    EXPECT_EQ(*call("get_active_capture_session", Json::object()), *before);
    EXPECT_TRUE(window_visible("overlay"));

    // A grab that never ends: the switch gives up at its deadline, and holds the busy flag meanwhile.
    GatedSource gated;
    auto hung = std::async(std::launch::async, [&] {
        return switch_capture_display(*state, 7, {&gated, nullptr, std::chrono::milliseconds(300)});
    });
    gated.wait_entered(1);
    auto second = call("start_capture", Json::object());
    // Here a session exists, so the start succeeds and returns it. In the busy test above there
    // was none yet, and the same call was refused with kCaptureBusy.
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *before) << "a start during a switch answers with the session in progress";
    auto timed_out = hung.get();
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), kCaptureTimedOut);
    EXPECT_EQ(*call("get_active_capture_session", Json::object()), *before);
    EXPECT_TRUE(window_visible("overlay"));
    gated.open();
    // Claiming the flag succeeds only when the late grab has ended; it is released again at once,
    // and the comma expression yields true. Until then gated is still in use and must not be
    // destroyed.
    EXPECT_TRUE(eventually([] { return claim_capture_flag(*state) && (release_capture_flag(*state), true); }));
}

std::string percent_encoded(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned, so that isalnum gets a valid argument and the shift gives a
    // nibble from 0 to 15 for bytes above 127 too. The slash stays as it is to keep the path's
    // parts apart. A space, 0x20, becomes %20, and the three UTF-8 bytes of 截 become %E6%88%AA.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

TEST_F(CaptureRoad, ALocalFileOpensOnThePointersDisplayAtItsOwnSize) {
    const fs::path file = home->root / "截图 1.png";
    RgbaFrame wide;
    // Wider than the 1920 pixel display, so the test can tell the image's own size from the
    // display's: the session must report 3000 x 500.
    wide.width = 3000;
    wide.height = 500;
    wide.pixels.assign(std::size_t(3000) * 500 * 4, 0x80);
    auto png = platform::encode_png_fast(wide);
    ASSERT_TRUE(png);
    ASSERT_TRUE(platform::write_file_atomically(file, std::string(png->begin(), png->end())));
    const std::string url = "file://" + percent_encoded(file.string());
    // Checks the helper itself first, so a wrong encoding is not mistaken for a fault of the
    // command.
    ASSERT_NE(url.find("%E6%88%AA%E5%9B%BE%201.png"), std::string::npos) << url;

    auto session = call("open_local_image_for_annotation", {{"filePath", url}});
    ASSERT_TRUE(session) << session.error();
    EXPECT_TRUE((*session)["sessionId"].get<std::string>().starts_with("local_"));
    EXPECT_EQ((*session)["screenWidthPx"], 3000);
    EXPECT_EQ((*session)["screenHeightPx"], 500);
    EXPECT_EQ((*session)["displayOriginX"], kRightX) << "the pointer is on RIGHT";
    EXPECT_EQ((*session)["mode"], "re_annotate");

    const fs::path text = home->root / "notes.png";
    ASSERT_TRUE(platform::write_file_atomically(text, "plain words, no picture"));
    struct Refusal {
        std::string filePath;
        std::string starts;
    };
    // One refusal for each stage: a URL with a host part, a path with an encoded zero byte, and a
    // .png whose content is no picture. Only the start of the message is compared, since the last
    // one goes on with the decoder's own words.
    const Refusal refusals[] = {
        {"file://server/x.png", "无法解码该图片文件：storage error: file URL names a host other than this computer"},
        {"file://" + percent_encoded(file.string()) + "%00.txt", "无法解码该图片文件：storage error: file path contains a NUL byte"},
        {text.string(), "无法解码该图片文件：image"},
    };
    for (const auto& r : refusals) {
        auto refused = call("open_local_image_for_annotation", {{"filePath", r.filePath}});
        ASSERT_FALSE(refused) << r.filePath;
        EXPECT_TRUE(refused.error().starts_with(r.starts)) << refused.error();
    }
    EXPECT_EQ(*call("get_active_capture_session", Json::object()), *session) << "a refusal changes nothing";
}

TEST_F(CaptureRoad, AHistoryItemOpensAsACopyOfItsImageAlsoWhenOnlyTheFileHoldsIt) {
    // The two crops start at x = 0 and x = 10, so their pictures differ in the pattern. Each pass
    // waits for the background record, so the second capture is certainly the front entry.
    for (int n = 0; n < 2; ++n) {
        auto session = call("start_capture", Json::object());
        ASSERT_TRUE(session) << session.error();
        ASSERT_TRUE(call("complete_capture_region_action", {{"frameId", (*session)["frameId"]},
                                                            {"cropRect", {{"x", 10 * n}, {"y", 20}, {"width", 90}, {"height", 70}}},
                                                            {"action", "copy"}}));
        wait_for_post_capture_tasks();
    }
    CaptureHistoryItem item;
    {
        auto history = state->history->lock();
        ASSERT_TRUE(history && (*history)->size() >= 2);
        // A copy is taken so that the history lock is gone before the commands below run, which
        // need the history themselves.
        item = (*history)->front();
    }
    auto saved = platform::load_own_image_file(item.filePath);
    ASSERT_TRUE(saved) << item.filePath;

    // The first pass can take the picture from the frame store. The second removes it under both
    // ids, leaving the file as the source; either way the pixels must be the same as those saved.
    for (bool evicted : {false, true}) {
        if (evicted) {
            auto frames = state->frames->lock();
            ASSERT_TRUE(frames);
            (*frames)->remove_frame(item.frameId);
            (*frames)->remove_frame(item.id);
        }
        auto session = call("load_history_frame_into_overlay", {{"historyId", item.id}});
        ASSERT_TRUE(session) << session.error();
        EXPECT_TRUE((*session)["sessionId"].get<std::string>().starts_with("hist_nav_"));
        auto frame = stored_frame(*state, *session);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width, saved->width);
        EXPECT_TRUE(frame->pixels == saved->pixels) << (evicted ? "from the file" : "from the store");
    }
    auto missing = call("load_history_frame_into_overlay", {{"historyId", "hist_nothing"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), kHistoryImageMissing);
}

TEST_F(CaptureRoad, AColourPickCopiesTheFormatEndsThePickerAndKeepsTheSwatch) {
    const Json sample = {{"r", 239}, {"g", 68}, {"b", 68}, {"a", 255}, {"hex", "#EF4444"},
                         {"rgbText", "RGB(239, 68, 68)"}, {"hslText", "HSL(0°, 84%, 60%)"}};
    auto kept = call("start_capture", {{"mode", "eyedropper"}});
    ASSERT_TRUE(kept) << kept.error();
    // With keepOpen the pick copies its text, but the session and the overlay stay, so the user
    // can pick again.
    auto first = call("complete_color_pick", {{"sample", sample}, {"format", "hsl"}, {"keepOpen", true}});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(run_output("timeout 10 xclip -o -selection clipboard"), "HSL(0°, 84%, 60%)");
    EXPECT_EQ(*call("get_active_capture_session", Json::object()), *kept) << "the picker stays open";
    EXPECT_TRUE(window_visible("overlay"));

    auto swatch = call("complete_color_pick", {{"sample", sample}, {"format", " Tailwind "}});
    // The format is matched without regard to blanks and case, and #EF4444 is red-500 in the
    // Tailwind palette. Without keepOpen this second pick ends the session.
    ASSERT_TRUE(swatch) << swatch.error();
    EXPECT_EQ(run_output("timeout 10 xclip -o -selection clipboard"), "red-500");
    EXPECT_EQ(*call("get_active_capture_session", Json::object()), nullptr);
    EXPECT_TRUE(eventually([] { return !window_visible("overlay"); }));
    const std::string id = (*swatch)["id"].get<std::string>();
    // The prefix has 7 characters and 32 follow it, so the id is 39 long.
    EXPECT_TRUE(id.starts_with("swatch_") && id.size() == 7 + 32) << id;
    EXPECT_EQ((*swatch)["hsl"], "HSL(0°, 84%, 60%)");
    const fs::path file = home->config / "swatches.json";
    // The file is written in the background. The expected text stops before the value of
    // createdAt, which differs from run to run, and so also fixes the key order and the two-space
    // indent.
    ASSERT_TRUE(eventually([&] {
        auto text = platform::read_file(file);
        return text && text->starts_with("[\n  {\n    \"id\": \"" + id + "\",\n    \"hex\": \"#EF4444\",\n    \"rgb\": \"RGB(239, 68, 68)\",\n    \"hsl\": \"HSL(0°, 84%, 60%)\",\n    \"createdAt\": ");
    }));
    auto list = call("get_color_swatches", Json::object());
    ASSERT_TRUE(list);
    // The list starts with the latest pick. The first pick had the same hex, so the second takes
    // its place instead of adding a line.
    EXPECT_EQ((*list)[0], *swatch);
    EXPECT_EQ(list->size(), 1u) << "the same hex picked twice is one swatch";
}

TEST_F(CaptureRoad, CopiedTextIsKeyedForTheWatcherBeforeItReachesTheClipboard) {
    // The text starts with four Chinese characters of three bytes each, so its first 64,000
    // characters take 64,000 + 2 * 4 = 64,008 bytes. A limit counted in bytes would cut eight
    // characters earlier and give another hash.
    const std::string text = "截图 OCR 文本 " + std::string(70'000, 'x');
    ASSERT_TRUE(call("copy_text_to_clipboard", {{"text", text}}));
    EXPECT_EQ(run_output("timeout 10 xclip -o -selection clipboard"), text);
    // The key covers the first 64,000 characters (not bytes).
    EXPECT_EQ(*state->clipboard_last_seen_key.lock_ignoring_poison(), text_content_hash(text.substr(0, 64'000 + 2 * 4)));
    ASSERT_TRUE(call("copy_text_to_clipboard", {{"text", "   "}}));
    EXPECT_EQ(*state->clipboard_last_seen_key.lock_ignoring_poison(), text_content_hash(text.substr(0, 64'000 + 2 * 4)))
        << "blank text records no key";
}

TEST_F(CaptureRoad, AFailedTextCopyPutsBackTheKeyItReplaced) {
    ASSERT_TRUE(call("copy_text_to_clipboard", {{"text", "先复制的文本"}}));
    // The key tells the clipboard watcher which content is the program's own. It is set before the
    // clipboard is written, so a failed write has to put back this earlier value.
    const auto before = *state->clipboard_last_seen_key.lock_ignoring_poison();
    ASSERT_EQ(before, text_content_hash("先复制的文本"));

    // A UI thread that never answers is a clipboard that cannot be written.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    // Holds the UI thread inside one task until release is set. The shared future is captured by
    // value; holding is captured by reference, which is fine because the test waits for it before
    // going on.
    platform::Runtime::instance().post_to_ui([released, &holding] {
        holding.set_value();
        released.wait();
    });
    // Without this wait the copy could reach the UI thread before the blocking task does, and
    // succeed.
    holding.get_future().wait();
    // The command has to give up by its own time limit, since the UI thread is set free only after
    // it has returned.
    auto failed = call("copy_text_to_clipboard", {{"text", "从未到达剪贴板"}});
    release.set_value();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("复制文本失败: clipboard error: ")) << failed.error();
    EXPECT_EQ(*state->clipboard_last_seen_key.lock_ignoring_poison(), before)
        << "the key of a text that never reached the clipboard would hide a later real copy of it";
    // Nor does the text reach the clipboard later, once the UI thread is free again.
    ASSERT_TRUE(run_on_ui([] { return true; }));
    // The round trip through the UI thread just before gives a write still in its queue the chance
    // to run, so a late one would be seen here.
    EXPECT_EQ(run_output("timeout 10 xclip -o -selection clipboard"), "先复制的文本");
}


// A delayed capture counts down in toasts a second apart with our windows out of the way, and the
// last toast is gone from the screen before the grab.
TEST_F(CaptureRoad, DelayedCaptureCountsDownAndLeavesItsToastsOutOfTheFrame) {
    using Clock = std::chrono::steady_clock;
    ASSERT_TRUE(run_on_ui([] {
        shell::WebWindow* main = shell_loop->app->window("main");
        if (!main) {
            auto made = shell_loop->app->create_window(hidden_tool_window_options("main", "index.html", "main", 640, 400));
            if (!made) return false;
            main = *made;
        }
        main->move_to(kRightX + 100, 100);
        main->show();
        return true;
    }));
    ASSERT_TRUE(eventually([] { return window_visible("main"); }));
    // The toast's page served as the program serves it. Until its page has painted a card, a shown
    // toast holds a picture of the screen beneath it, which no grab could tell from that screen.
    ASSERT_TRUE(run_on_ui([] {
        shell_loop->app->set_scheme_handler(serve_custom_scheme_request);
        shell_loop->app->set_ipc_handler(
            [](shell::IpcCall call, shell::IpcReply reply) { return dispatch_command(*state, std::move(call), std::move(reply)); });
        // A toast window from an earlier test was loaded without these handlers, so its page is
        // loaded again. If there is none yet, a hidden one is made.
        if (auto* toast = shell_loop->app->window("toast")) {
            toast->reload();
            return true;
        }
        return prewarm_toast_window(*shell_loop->app).has_value();
    }));
    ASSERT_TRUE(eventually([] {
        // Shared with the callback, because the page may answer after the five seconds are over
        // and this pass has returned. The waiting is done on the test's thread: the UI thread has
        // to stay free to run the script and deliver the answer.
        auto answer = std::make_shared<std::promise<bool>>();
        auto ready = answer->get_future();
        run_on_ui([answer] {
            auto* toast = shell_loop->app->window("toast");
            if (!toast) answer->set_value(false);
            else toast->call_async_function("return !!window.__corvaneToastPainted;", [answer](Result<Json> r) {
                answer->set_value(r && *r == Json(true));
            });
            return true;
        });
        // get() is reached only when the answer is there, so a page that does not reply costs five
        // seconds and another attempt, not a hang.
        return ready.wait_for(std::chrono::seconds(5)) == std::future_status::ready && ready.get();
    }, std::chrono::seconds(30))) << "the toast's page never loaded";
    // The toast shows on the left monitor: that one is captured, under a pattern of its own.
    const xcb_window_t left = client.pattern_window(0, 0, 1920, 1080);
    client.map(left);
    // At the bottom of the stack, as a desktop lies: an unmanaged window mapped last would lie over
    // the toast and keep it off the screen whatever the program did.
    const std::uint32_t below[] = {XCB_STACK_MODE_BELOW};
    xcb_configure_window(client.conn(), left, XCB_CONFIG_WINDOW_STACK_MODE, below);
    client.sync();
    // Grabs by desktop coordinates. A capture without a display id would take the one under the
    // pointer, which SetUp put on the right monitor.
    ASSERT_TRUE(eventually([] {
        auto f = platform::screen_source().grab_area(RectArea{0, 0, 64, 64}, platform::CursorInGrab::Leave);
        return f && shows_pattern(*f, 0, 0);
    }));
    auto displays = call("list_displays", Json::object());
    ASSERT_TRUE(displays) << displays.error();
    // Stays JSON null when no display starts at x = 0, and the check after the loop catches that.
    Json left_display;
    for (const auto& d : *displays)
        if (d["x"] == 0) left_display = d;
    ASSERT_TRUE(left_display.is_object()) << displays->dump();
    // A toast already showing a card when the countdown starts: the countdown's cards replace it in
    // place, so what stands there at the grab is a painted card, never the picture of the screen a
    // toast holds until its page has painted one.
    const CornerToastPayload ready{"准备延时截图", "", "info"};
    const auto show_ready = [&] { return show_toast_window(*shell_loop->app, state_toast_generation(state), ready, nullptr).has_value(); };
    ASSERT_TRUE(show_ready());
    RectArea toast_area;
    // Asks for the toast's place and grabs just that area. As long as the pattern still shows
    // there, the page has not painted; the first different picture means that a card is up. The
    // last area measured is kept for the checks below.
    ASSERT_TRUE(eventually([&] {
        const auto g = run_on_ui([] {
            auto* w = shell_loop->app->window("toast");
            return w && w->is_visible() ? std::optional(w->frame_geometry()) : std::nullopt;
        });
        // The call shows the toast again and the \"&& false\" makes this pass count as not yet, so
        // the next pass measures the new window.
        if (!g) return show_ready() && false;  // gone on its own timer before it painted: again
        toast_area = RectArea{g->x, g->y, std::uint32_t(g->width), std::uint32_t(g->height)};
        auto seen = platform::screen_source().grab_area(toast_area, platform::CursorInGrab::Leave);
        return seen && !shows_pattern(*seen, g->x, g->y);
    }, std::chrono::seconds(20))) << "the toast never showed its card";
    ASSERT_TRUE(show_ready());  // its own timer starts again
    {
        // Events from the preparation are dropped, so that the toasts counted later are those of
        // the countdown.
        std::lock_guard lk(events.mutex);
        events.events.clear();
    }
    const auto started = Clock::now();
    // This watcher only looks, unlike the one that asks for a toast during the grab: here the
    // countdown's own last toast must be gone.
    ToastWatchingSource watching([] { return window_visible("toast"); });
    // The call lasts for the whole countdown, so it runs on another thread while the test looks at
    // the screen.
    auto running = std::async(std::launch::async, [&] {
        return run_delayed_capture(*state, 2, std::nullopt, left_display["displayId"].get<std::uint32_t>(),
                                   {&watching, nullptr, kCaptureGrabDeadline});
    });

    // While the toast counts down, the main window is already hidden and the toast sits on the
    // display being captured.
    const auto toasts = [] {
        std::vector<Json> out;
        std::lock_guard lk(events.mutex);
        for (const auto& [name, payload] : events.events)
            if (name == "toast-show") out.push_back(payload);
        return out;
    };
    ASSERT_TRUE(eventually([&] { return !toasts().empty(); }));
    const auto first_seen = Clock::now();
    EXPECT_FALSE(window_visible("main")) << "the main window was still up during the countdown";
    // Empty when the toast is missing or hidden. Its place matters: on the left display it would
    // be in the picture if it were not hidden in time.
    const auto toast = run_on_ui([] {
        auto* w = shell_loop->app->window("toast");
        return w && w->is_visible() ? std::optional(w->frame_geometry()) : std::nullopt;
    });
    ASSERT_TRUE(toast) << "no toast on the screen";
    EXPECT_LT(toast->x, kRightX) << "the toast is not on the captured display";

    // The countdown's card is on the screen, where the toast stood before the countdown.
    EXPECT_EQ((RectArea{toast->x, toast->y, std::uint32_t(toast->width), std::uint32_t(toast->height)}), toast_area);
    // The limit of 800 ms keeps this look within the first card's second.
    EXPECT_TRUE(eventually([&] {
        auto seen = platform::screen_source().grab_area(toast_area, platform::CursorInGrab::Leave);
        return seen && !shows_pattern(*seen, toast_area.x, toast_area.y);
    }, std::chrono::milliseconds(800))) << "the countdown's card is not on the screen";

    auto session = running.get();
    const auto ended = Clock::now();
    ASSERT_TRUE(session) << session.error();
    EXPECT_GT(watching.grabs.load(), 0);
    EXPECT_FALSE(watching.toast_seen.load()) << "the toast was still up when the grab began";
    const auto shown = toasts();
    // A delay of 2 gives two cards, \"2\" and \"1\"; the grab follows the second without a card
    // for zero.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]["title"], "延时截图倒计时 · 2 秒");
    EXPECT_EQ(shown[1]["title"], "延时截图倒计时 · 1 秒");
    for (const auto& t : shown) {
        EXPECT_EQ(t["subtitle"], "请展开目标菜单、弹窗或悬停界面");
        EXPECT_EQ(t["kind"], "info");
    }
    // The first card has to come at the start and not after the first second has gone by. The end
    // has to lie two seconds after the start, with 100 ms allowed for timing.
    EXPECT_LT(first_seen - started, std::chrono::milliseconds(900));
    EXPECT_GE(ended - started, std::chrono::milliseconds(1900)) << "the grab came before the countdown ended";
    EXPECT_FALSE(window_visible("toast"));

    // Neither the toast nor the main window is in the frame: it is the pattern throughout.
    std::shared_ptr<const RgbaFrame> frame;
    if (auto frames = state->frames->lock()) frame = (*frames)->get_frame(session->frameId);
    ASSERT_TRUE(frame);
    std::string difference;
    // The toast's area is compared first, so that a toast in the picture is reported as such; the
    // whole frame is compared after it.
    EXPECT_TRUE(shows_pattern(*platform::crop_frame(*frame, toast_area), toast_area.x, toast_area.y, &difference))
        << "the toast is in the frame: " << difference;
    EXPECT_TRUE(shows_pattern(*frame, 0, 0, &difference)) << difference;
    // The left pattern and the main window are taken away and the handlers removed, because the
    // shell is shared with the rest of the suite.
    client.unmap(left);
    run_on_ui([] {
        shell_loop->app->window("main")->hide();
        // The suite's other cases run without pages, as before.
        shell_loop->app->set_ipc_handler(nullptr);
        shell_loop->app->set_scheme_handler(nullptr);
        return true;
    });
}

}  // namespace
}  // namespace corvane::app
