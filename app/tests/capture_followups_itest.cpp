// What follows a finished capture, against the real shell and its toast window: the follow-up
// task with saving to history switched off, a pin capture that never uploads, a pin
// re-annotated in the overlay taking the annotated picture in place, and pins kept out of a
// recording that keeps the program out of the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_executor.h"
#include "capture/capture_session.h"
#include "capture/post_capture_task.h"
#include "commands/pin.h"
#include "commands/recording.h"
#include "corvane/pin_transform.h"
#include "lib/events.h"
#include "ocr/ocr_index.h"
#include "pin/pin_windows.h"
#include "shell_test_loop.h"
#include "state/app_state.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {

// Fills a w × h RGBA frame whose bytes depend on nothing but the arguments, so a second call with
// the same values rebuilds the expected picture for a byte comparison. Red and blue carry the
// shade, green carries the pixel's position, and alpha is opaque throughout.
RgbaFrame pattern(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
    RgbaFrame f;
    f.width = w;
    f.height = h;
    // The width is widened to size_t first, so the product is not computed in 32 bits.
    f.pixels.resize(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < f.pixels.size(); i += 4) {
        f.pixels[i] = shade;
        // i / 4 is the pixel index, so green counts along the rows and wraps after 250: in a frame
        // 60 wide the second row starts at 60, and pixel 251 is 0 again. A shifted or wrongly cut
        // picture therefore differs in its bytes.
        f.pixels[i + 1] = std::uint8_t(i / 4 % 251);
        f.pixels[i + 2] = std::uint8_t(255 - shade);
        f.pixels[i + 3] = 255;
    }
    return f;
}

// Fixture that shares one temporary home, one shell loop and one AppState across the suite,
// because they are static. Anything a test changes in them is still there for the next one, so
// SetUp puts the settings, the OCR queue and the event list back to a known start, and TearDown
// ends the session and closes the pins.
class CaptureFollowUps : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without the variable, state stays null. That null is what SetUp, TearDown and
        // TearDownTestSuite check to skip or return early.
        if (!std::getenv("CORVANE_TEST_WORLD")) return;
        home = new testing::TempHome;
        shell_loop = new testing::ShellLoop;
        // release() hands ownership to the raw static pointer, which TearDownTestSuite deletes.
        state = init_app_state(home->config, home->data, false).release();
        if (shell_loop->app) (void)prewarm_overlay_window(*shell_loop->app);
        // Every event goes into one list in order of arrival, under the same mutex take_events
        // uses, so an event raised on another thread cannot collide with the list being taken.
        set_event_listener([](std::string_view name, const Json& payload) {
            std::lock_guard lk(mutex);
            events.emplace_back(std::string(name), payload);
        });
    }
    static void TearDownTestSuite() {
        if (!state) return;
        // The order matters: tasks were given a reference to the state, so they must finish before
        // it is deleted, and the listener is removed before anything is torn down. The home goes
        // last, since the state was opened on its directories.
        wait_for_post_capture_tasks();
        set_event_listener({});
        delete state;
        delete shell_loop;
        delete home;
    }
    void SetUp() override {
        if (!state) GTEST_SKIP() << "needs the test world";
        // A shell that failed to start is reported here for each test, because a fatal assertion
        // in SetUp keeps the test body from running.
        ASSERT_NE(shell_loop->app, nullptr) << "the shell did not start";
        state->privacy_consent.lock_ignoring_poison()->accepted = true;
        {
            auto settings = state->settings.lock_ignoring_poison();
            settings->autoSaveToHistory = true;
            settings->autoIndexHistoryOcr = true;
            settings->showCornerToast = true;
            settings->autoCopyAfterCapture = false;
            // Undoes the upload switches a test may have turned on, which would otherwise add an
            // upload toast to later captures.
            settings->imageUpload = ImageUploadConfig{};
        }
        // A fresh queue per test, so no job left by an earlier test can be counted.
        state->ocr_index_queue = std::make_shared<OcrIndexQueue>(std::chrono::milliseconds(0));
        take_events();
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp skipped or failed, so both the state and the
        // shell's app may be null here.
        if (!state) return;
        // Wait first: a task still running could otherwise use the session, the pins or the queue
        // while they are being taken away.
        wait_for_post_capture_tasks();
        end_capture_session(*state);
        if (shell_loop && shell_loop->app) (void)close_all(*shell_loop->app);
        state->ocr_index_queue.reset();
    }

    // Finds the command by name in the pin command table and calls its handler directly with an
    // empty argument object. The result is whether the handler succeeded, or false if the table
    // has no such row.
    static bool close_all(shell::Application& app) {
        for (auto& row : pin_commands())
            if (row.name == "close_all_pins") return bool(row.handler(*state, CommandArgs("close_all_pins", Json::object())));
        (void)app;
        return false;
    }
    // Runs a pin command through the same table, giving tests the handler's own result or error.
    // An unknown name comes back as a failure, so a misspelled command trips the caller's
    // assertion.
    static CommandResult pin_call(std::string_view name, Json args) {
        for (auto& row : pin_commands())
            if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }
    static std::vector<std::pair<std::string, Json>> take_events() {
        std::lock_guard lk(mutex);
        // Hands over the list and empties it in one step under the lock. Called before an action
        // it discards what came earlier; called after, it returns what was raised since.
        return std::exchange(events, {});
    }
    static std::vector<Json> named(const std::vector<std::pair<std::string, Json>>& all, std::string_view name) {
        std::vector<Json> out;
        for (const auto& [n, p] : all)
            if (n == name) out.push_back(p);
        return out;
    }
    static std::vector<std::string> toast_titles(const std::vector<std::pair<std::string, Json>>& all) {
        std::vector<std::string> out;
        // A toast without a title still yields an entry, an empty one, so an unexpected toast
        // cannot slip past the comparison.
        for (const auto& p : named(all, "toast-show")) out.push_back(p.value("title", ""));
        return out;
    }
    static std::size_t history_size() { return state->history->lock_ignoring_poison()->size(); }
    static std::uint32_t capture_count() { return state->settings.lock_ignoring_poison()->completedCaptureCount; }
    // Takes the jobs out rather than looking at them, so each call leaves the queue empty and the
    // next table row starts from nothing.
    static std::vector<std::string> queued_ocr() {
        std::vector<std::string> ids;
        while (!state->ocr_index_queue->drained())
            if (auto job = state->ocr_index_queue->receive()) ids.push_back(job->id);
        return ids;
    }
    static std::string store_frame(const RgbaFrame& f) {
        auto frames = state->frames->lock_ignoring_poison();
        auto inserted = frames->insert_frame("cap", f);
        return inserted.id;
    }
    static bool frame_stored(const std::string& id) { return state->frames->lock_ignoring_poison()->get_frame(id) != nullptr; }

    static inline testing::TempHome* home = nullptr;
    static inline testing::ShellLoop* shell_loop = nullptr;
    static inline AppState* state = nullptr;
    static inline std::mutex mutex;
    static inline std::vector<std::pair<std::string, Json>> events;
};

// Runs one capture job per row and compares history, capture count, events and OCR queue with the
// state just before it. The count, the single history event and the toast are expected in every
// row; only filing and queueing vary.
TEST_F(CaptureFollowUps, WithoutHistoryACaptureIsStillCountedAnnouncedAndToasted) {
    struct Case {
        const char* what;
        bool save_to_history;
        bool index_ocr;
        std::string ocr_text;
        // filed says whether history grows by one, queued whether the new item is handed to
        // background OCR. In the last row both settings are on, yet nothing is queued because the
        // job already carries its text.
        bool filed;
        bool queued;
    };
    const Case cases[] = {
        {"history off", false, true, "", false, false},
        {"history on", true, true, "", true, true},
        {"history on, background OCR off", true, false, "", true, false},
        {"history on, text already known", true, true, "  已识别  ", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            auto settings = state->settings.lock_ignoring_poison();
            settings->autoSaveToHistory = c.save_to_history;
            settings->autoIndexHistoryOcr = c.index_ocr;
        }
        // Baselines are read per row, since history and count carry over from the rows before.
        const std::size_t items = history_size();
        const std::uint32_t count = capture_count();
        take_events();
        PostCaptureJob job;
        job.image = std::make_shared<const RgbaFrame>(pattern(24, 16, 90));
        job.historyTitle = "区域截图";
        job.ocrText = c.ocr_text;
        job.toast = PostCaptureToast{"截图已复制", "已写入系统剪贴板，可直接粘贴使用", "success"};
        spawn_post_capture_task(*state, std::move(job));
        wait_for_post_capture_tasks();
        const auto all = take_events();
        EXPECT_EQ(history_size(), items + (c.filed ? 1 : 0));
        EXPECT_EQ(capture_count(), count + 1);
        EXPECT_EQ(named(all, "history-updated"), std::vector<Json>{Json(true)});
        // The capture count lives in the settings object, yet raising it must not be announced as
        // a settings change.
        EXPECT_TRUE(named(all, "settings-updated").empty()) << "the capture changed no setting";
        EXPECT_EQ(toast_titles(all), std::vector<std::string>{"截图已复制"});
        const auto queued = queued_ocr();
        if (c.queued) {
            // Fatal on purpose: the next line reads queued[0].
            ASSERT_EQ(queued.size(), 1u);
            // The newest history item sits at the front, so this ties the queued job to the
            // capture just made.
            EXPECT_EQ(queued[0], state->history->lock_ignoring_poison()->front().id);
        } else {
            EXPECT_TRUE(queued.empty());
        }
    }
}

TEST_F(CaptureFollowUps, APinCaptureNeverUploads) {
    // The automatic upload is on, towards a target that cannot take anything: an attempt shows
    // as the "自动上传未完成" toast.
    {
        auto settings = state->settings.lock_ignoring_poison();
        settings->imageUpload.enabled = true;
        settings->imageUpload.autoUploadOnCapture = true;
    }
    struct Case {
        const char* action;
        // Exact titles in the order shown. The copy row is the control: it proves that an upload
        // attempt does raise its toast under these settings, which gives the missing toast in the
        // pin row its meaning.
        std::vector<std::string> toasts;
    };
    const Case cases[] = {
        {"pin", {"已置顶贴图"}},
        {"copy", {"截图已复制", "自动上传未完成"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        take_events();
        CaptureActionRequest request;
        request.image = pattern(40, 30, 20);
        request.action = c.action;
        request.rect = RectArea{10, 10, 40, 30};
        auto done = execute_capture_action(*state, std::move(request));
        ASSERT_TRUE(done) << done.error();
        // The upload toast may come from the follow-up task, so the events are read only once that
        // has finished.
        wait_for_post_capture_tasks();
        EXPECT_EQ(toast_titles(take_events()), c.toasts);
    }
}

// Follows one pin through pinning, transforming, re-annotating and pinning again. The pin must
// keep its id, window and scale, while the picture, its dimensions and the other transforms are
// replaced.
TEST_F(CaptureFollowUps, ARePinnedAnnotationReplacesThePinsPictureInPlace) {
    const std::string first_frame = store_frame(pattern(120, 80, 200));
    auto pinned = pin_call("pin_frame", {{"frameId", first_frame}});
    ASSERT_TRUE(pinned) << pinned.error();
    const std::string pin_id = pinned->at("pinId");
    const std::string label = pinned->at("windowLabel");
    ASSERT_TRUE(pin_call("update_pin_transform",
                         {{"pinId", pin_id}, {"rotationDeg", 90}, {"flipHorizontal", true}, {"flipVertical", true},
                          {"grayscale", true}, {"scale", 1.5}}));
    // Read from the pin's own record instead of reusing first_frame, so the later checks concern
    // the frame the pin really held when re-annotation began.
    const std::string old_frame = state->pins.lock_ignoring_poison()->front().frameId;

    // The overlay shows the pin as it looks: turned a quarter, so 80 × 120.
    auto session = pin_call("re_annotate_pin", {{"pinId", pin_id}});
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->at("sourcePinId"), pin_id);
    EXPECT_EQ(session->at("screenWidthPx"), 80);
    EXPECT_EQ(session->at("screenHeightPx"), 120);

    // What the user drew, cut to a selection of 60 × 100, is pinned.
    take_events();
    CaptureActionRequest request;
    request.image = pattern(60, 100, 40);
    request.action = "pin";
    // The selection lies inside the 80 × 120 view: from 5,5 it reaches 65 across and 105 down.
    request.rect = RectArea{5, 5, 60, 100};
    // The request names no pin. The session that re_annotate_pin left in the state is what links
    // this capture to the existing pin.
    auto done = execute_capture_action(*state, std::move(request));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->message, "已更新原置顶贴图");
    wait_for_post_capture_tasks();

    // Copies the list, and the lock ends with the statement. The reference taken below points into
    // the copy, and no pins lock is held during the frame and window checks.
    const auto pins = *state->pins.lock_ignoring_poison();
    ASSERT_EQ(pins.size(), 1u) << "no second pin";
    const PinMeta& pin = pins.front();
    EXPECT_EQ(pin.pinId, pin_id);
    EXPECT_EQ(pin.windowLabel, label);
    EXPECT_EQ(done->frameId, pin.frameId);
    EXPECT_NE(pin.frameId, old_frame);
    EXPECT_TRUE(pin.frameId.starts_with("pin_")) << pin.frameId;
    EXPECT_EQ(pin.originalWidth, 60u);
    EXPECT_EQ(pin.originalHeight, 100u);
    // The new picture was drawn over the already turned and flipped view, so those transforms must
    // be cleared. Keeping the 90 degrees would turn 60 × 100 into 100 × 60.
    EXPECT_EQ(pin.rotationDeg, 0);
    EXPECT_FALSE(pin.flipHorizontal);
    EXPECT_FALSE(pin.flipVertical);
    EXPECT_FALSE(pin.grayscale);
    // Scale is not part of the drawn picture, so it survives the replacement.
    EXPECT_DOUBLE_EQ(pin.scale, 1.5);
    const PinSize size = compute_pin_window_size(60, 100, 1.5, 0);
    EXPECT_EQ(pin.width, size.width);
    EXPECT_EQ(pin.height, size.height);
    {
        auto frames = state->frames->lock_ignoring_poison();
        auto frame = frames->get_frame(pin.frameId);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->pixels, pattern(60, 100, 40).pixels);
        EXPECT_TRUE(frames->is_retained(pin.frameId));
        EXPECT_FALSE(frames->get_frame(old_frame)) << "the old picture is released";
    }
    // The same window takes the new size.
    shell::WebWindow::Geometry geometry;
    // The window may take its new size later than the pin record, so this polls for up to 80 × 50
    // ms, about 4 seconds. A missing window yields a default geometry and the checks after the
    // loop decide.
    for (int i = 0; i < 80; ++i) {
        geometry = run_on_ui([&] {
            auto* w = shell_loop->app->window(label);
            return w ? w->frame_geometry() : shell::WebWindow::Geometry{};
        });
        if (geometry.width == int(size.width) && geometry.height == int(size.height)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(geometry.width, int(size.width));
    EXPECT_EQ(geometry.height, int(size.height));
    const auto all = take_events();
    EXPECT_EQ(toast_titles(all), std::vector<std::string>{"贴图已更新"});
    EXPECT_FALSE(named(all, "pins-updated").empty());
    EXPECT_FALSE(copy_capture_session(*state).value_or(std::nullopt)) << "the session has ended";
}

// The pin is closed between the start of re-annotation and the capture that would update it. The
// action must fail with its message, without falling back to creating a new pin.
TEST_F(CaptureFollowUps, APinClosedDuringItsReAnnotationIsNotPinnedAgain) {
    const std::string frame = store_frame(pattern(50, 40, 120));
    auto pinned = pin_call("pin_frame", {{"frameId", frame}});
    ASSERT_TRUE(pinned) << pinned.error();
    const std::string pin_id = pinned->at("pinId");
    ASSERT_TRUE(pin_call("re_annotate_pin", {{"pinId", pin_id}}));
    ASSERT_TRUE(pin_call("close_pin_window", {{"pinId", pin_id}}));
    // Counted after the close, so a frame released by closing the pin does not blur the
    // comparison.
    const std::size_t frames_before = state->frames->lock_ignoring_poison()->size();
    CaptureActionRequest request;
    request.image = pattern(50, 40, 10);
    request.action = "pin";
    request.rect = RectArea{0, 0, 50, 40};
    auto done = execute_capture_action(*state, std::move(request));
    // Fatal, because error() may be read only when the result holds no value.
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "原置顶贴图已关闭，请重新贴图");
    EXPECT_TRUE(state->pins.lock_ignoring_poison()->empty()) << "no pin is created";
    EXPECT_EQ(state->frames->lock_ignoring_poison()->size(), frames_before) << "nothing is stored";
}


// Pins three windows and walks them through two recordings: one that must restore exactly what it
// hid, and one during which all pins are hidden, so that nothing returns.
TEST_F(CaptureFollowUps, PinsStayHiddenWhileARecordingKeepsUsOutAndComeBackAfter) {
    auto& app = *shell_loop->app;
    std::vector<std::string> labels;
    for (std::uint8_t shade : {30, 90, 150}) {
        auto pinned = pin_call("pin_frame", {{"frameId", store_frame(pattern(60, 40, shade))}});
        ASSERT_TRUE(pinned) << pinned.error();
        labels.push_back(pinned->at("windowLabel"));
    }
    const auto visible = [&](const std::string& label) {
        // Windows are looked up and queried on the UI thread. One that no longer exists counts as
        // not visible.
        return run_on_ui([&] {
            auto* w = app.window(label);
            return w && w->is_visible();
        });
    };
    // Retries for up to 100 × 20 ms, about 2 seconds, then gives the condition one last try.
    const auto eventually = [](auto condition) {
        for (int i = 0; i < 100; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return condition();
    };
    // The windows are walked in no particular order; pins the cases before left open are hidden
    // and come back with these, and are not this case's to count.
    const auto hidden_list = [&] {
        std::vector<std::string> list;
        for (const auto& label : *state->recording_hidden_pin_labels.lock_ignoring_poison())
            if (std::find(labels.begin(), labels.end(), label) != labels.end()) list.push_back(label);
        std::sort(list.begin(), list.end());
        return list;
    };
    // All three must be on screen first; a pin not yet visible when hiding starts would not be
    // among those hidden and remembered.
    for (const auto& label : labels) ASSERT_TRUE(eventually([&] { return visible(label); })) << label;
    // The third pin was hidden by the user before the take.
    run_on_ui([&] {
        app.window(labels[2])->hide();
        return true;
    });

    std::vector<std::string> two_shown{labels[0], labels[1]};
    std::sort(two_shown.begin(), two_shown.end());
    // The start: the two shown pins leave the screen and are remembered once each.
    state->hide_self_from_capture = true;
    EXPECT_TRUE(set_own_windows_excluded(app, *state, true));
    // The second call finds no visible pin. The list compared next must still hold each label
    // once, which shows that repeating the call adds no duplicates.
    EXPECT_FALSE(set_own_windows_excluded(app, *state, true)) << "nothing was left to hide";
    EXPECT_EQ(hidden_list(), two_shown);
    for (const auto& label : labels) EXPECT_FALSE(visible(label)) << label;
    // A pin asked to show during the take stays hidden until the end.
    run_on_ui([&] {
        // labels[0] is already remembered as hidden, so the deferred request must leave the list
        // as it was.
        show_pin_window_or_defer(*state, *app.window(labels[0]), labels[0]);
        return true;
    });
    EXPECT_FALSE(visible(labels[0]));
    EXPECT_EQ(hidden_list(), two_shown);

    // The stop brings back exactly the pins it hid.
    restore_own_windows_if_idle(app, *state);
    EXPECT_FALSE(state->hide_self_from_capture.load());
    EXPECT_TRUE(eventually([&] { return visible(labels[0]) && visible(labels[1]); }));
    // Checked after the other two have reappeared, so the restore has already taken effect by
    // then.
    EXPECT_FALSE(visible(labels[2])) << "a pin hidden before the take came back";
    EXPECT_TRUE(hidden_list().empty());

    // "Hide all pins" used during a take: the stop shows none of them.
    state->hide_self_from_capture = true;
    // True again because the first stop brought two pins back. The flag set just above was needed
    // once more, since the restore had cleared it.
    EXPECT_TRUE(set_own_windows_excluded(app, *state, true));
    *state->all_pins_hidden.lock_ignoring_poison() = true;
    restore_own_windows_if_idle(app, *state);
    // Nothing happening cannot be polled for, so a pin wrongly shown gets 200 ms to appear before
    // the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const auto& label : labels) EXPECT_FALSE(visible(label)) << label;
    // The remembered labels are dropped even though no pin was shown, so a later stop cannot bring
    // them back.
    EXPECT_TRUE(hidden_list().empty());
    *state->all_pins_hidden.lock_ignoring_poison() = false;
}

}  // namespace
}  // namespace corvane::app
