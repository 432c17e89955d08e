/*
 * Runs a recording in which clicks or a manual command become history images, and tells the pages
 * about each change through events. The live session sits in state.sop_recorder: commands either
 * share its pointer or take it out of the slot, and whoever takes it out is the one to end it. The
 * watcher thread and the commands share the stop and pause flags, the capture choice and the
 * locked snapshot. A start ends any earlier session, shows the bar, opens the click source, starts
 * the watcher and only then fills the slot. Ending a session signals first and joins afterwards,
 * and never joins on the UI thread when the bar is closed.
 */
#include "commands/sop_recorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "corvane/platform/click_watcher.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/local_time.h"
#include "corvane/platform/runtime.h"
#include "corvane/platform/threads.h"
#include "corvane/shell/application.h"
#include "corvane/text_utils.h"
#include "lib/events.h"
#include "settings/settings_secrets.h"
#include "sop/sop_click_watcher.h"
#include "sop/sop_step.h"
#include "state/app_state.h"
#include "state/history_ops.h"
#include "windows/window_helpers.h"

namespace corvane::app {

const RecordFields<SopRecorderState>& json_fields(SopRecorderState*) {
    using R = SopRecorderState;
    static constexpr JsonField<R> fields[] = {
        field<&R::status>("status", FieldRule::Required),
        field<&R::sessionId>("sessionId", FieldRule::Required),
        field<&R::title>("title", FieldRule::Required),
        field<&R::stepCount>("stepCount", FieldRule::Required),
        field<&R::elapsedMs>("elapsedMs", FieldRule::Required),
        field<&R::captureActiveWindow>("captureActiveWindow", FieldRule::Required),
        field<&R::capturedHistoryIds>("capturedHistoryIds", FieldRule::Required),
        field<&R::lastStepTitle>("lastStepTitle", FieldRule::Required),
        field<&R::statusMessage>("statusMessage", FieldRule::Required),
    };
    static constexpr RecordFields<R> record{"SopRecorderState", fields};
    return record;
}

namespace {

using SessionPtr = std::shared_ptr<SopSession>;

// Size before display scaling; show_sop_bar multiplies it by the window's scale.
constexpr int kBarWidth = 690, kBarHeight = 56;
constexpr const char* kNoSession = "当前没有进行中的 SOP 步骤录制";

// Starts run one at a time, so that a start never stores its session over one that another start
// stored meanwhile (that one's watcher would then run with nothing left to stop it).
std::mutex& start_lock() {
    // A function-local static is created on first use, and the language makes that creation
    // thread-safe.
    static std::mutex lock;
    return lock;
}

// A default-built state stands for "no recording", so pages get the same fields whether or not a
// session exists.
Json idle_json() { return json_write(SopRecorderState{}); }

void emit_state(const SopRecorderState& s) { emit_event("sop-recorder-updated", json_write(s)); }
void emit_idle() { emit_event("sop-recorder-updated", idle_json()); }

// Returns a shared pointer and releases the slot, so the session stays alive for the caller even
// if another command takes it out meanwhile. Null means no recording.
Result<SessionPtr> current_session(AppState& state) {
    auto slot = CORVANE_TRY(state.sop_recorder.lock());
    return *slot;
}

// Reads and empties the slot under one lock. If finish and cancel run at the same time, one gets
// the session and the other gets null, so it is ended once.
Result<SessionPtr> take_session(AppState& state) {
    auto slot = CORVANE_TRY(state.sop_recorder.lock());
    return std::exchange(*slot, nullptr);
}

std::string default_title() {
    const LocalDateTime t = platform::local_now();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
    return std::string("操作步骤手册 ") + text;
}

// Picks the display under the cursor, or the first one if none matches. Without any display the
// result is empty and show_sop_bar leaves the window's place and size alone.
std::optional<platform::DisplayInfo> bar_display() {
    auto displays = platform::list_display_infos();
    if (!displays || displays->empty()) return std::nullopt;
    const auto id = platform::display_at_point(*displays, platform::cursor_position());
    for (const auto& d : *displays)
        if (id && d.display_id == *id) return d;
    return displays->front();
}

// The finite check comes first because clamp would let NaN through to lround. A scale of 1.5 gives
// 1035 pixels; the clamp keeps the result between 345 and 2760.
std::int32_t bar_width_px(const platform::DisplayInfo& display) {
    if (!std::isfinite(display.scale_factor)) return kBarWidth;
    const double s = std::clamp(display.scale_factor, 0.5, 4.0);
    return std::max<std::int32_t>(240, std::int32_t(std::lround(kBarWidth * s)));
}

shell::WindowOptions sop_bar_options() {
    shell::WindowOptions o;
    o.label = std::string(kSopBarLabel);
    o.url = "index.html?view=sop";
    o.title = "珂梵 Corvane SOP 录制栏";
    o.width = kBarWidth;
    o.height = kBarHeight;
    o.resizable = false;
    o.decorations = false;
    o.skip_taskbar = true;
    o.always_on_top = true;
    // Created hidden, so that the bar can be placed and excluded from captures before it first
    // appears.
    o.visible = false;
    // The program the user works in keeps the keyboard focus while the bar is shown and clicked.
    o.accept_focus = false;
    o.background = shell::Rgba{0x0F, 0x17, 0x2A, 0xFF};
    return o;
}

// Runs on the UI thread and reuses the window by its label. hide_sop_bar only hides it, so
// creation and the transition setting are needed just when no such window exists.
Status show_sop_bar(shell::Application& app, const std::optional<platform::DisplayInfo>& display) {
    return run_on_ui([&]() -> Status {
        auto* w = app.window(kSopBarLabel);
        if (!w) {
            auto created = app.create_window(sop_bar_options());
            if (!created) return fail("failed to open SOP recorder bar window: " + created.error());
            w = *created;
            disable_window_transitions(*w);
        }
        if (display) {
            const auto [x, y] = tool_bar_position(*display, bar_width_px(*display));
            const int scale = std::max(1, w->scale_factor());
            w->move_to(x, y);
            w->resize(kBarWidth * scale, kBarHeight * scale);
            // Set again after the resize, so the final position does not depend on how the resize
            // treats the window's origin.
            w->move_to(x, y);
        }
        w->set_always_on_top(true);
        // Done before the bar is shown, so that it does not turn up in the step pictures.
        set_window_capture_excluded(*w, true);
        w->show_inactive();
        wake_window_paint(*w, true);
        return ok();
    });
}

void hide_sop_bar(shell::Application& app) {
    run_on_ui([&app] {
        if (auto* w = app.window(kSopBarLabel)) w->hide();
        return 0;
    });
}

SopRecorderState initial_state(std::string title, bool capture_window) {
    SopRecorderState s;
    s.status = SopRecorderStatus::Recording;
    s.sessionId = "sop_" + platform::new_uuid_hex();
    s.title = std::move(title);
    s.captureActiveWindow = capture_window;
    s.statusMessage = "点击任意目标界面自动记录步骤，完成后自动生成 SOP 手册";
    return s;
}

// The session must already hold its snapshot, start time and click source, because they are copied
// into `inputs` here and later assignments to the session would not reach the thread. The thread
// captures `inputs` by value and holds no pointer to the session itself, so it does not keep the
// session alive.
Status start_watcher(shell::Application& app, AppState& state, SopSession& session) {
    SopWatcherInputs inputs{session.stop_requested, session.paused, session.capture_active_window, session.snapshot,
                            session.started_at_ms, session.clicks};
    auto thread = platform::start_named_thread("corvane-sop-click-watcher", [&app, &state, inputs] {
        run_sop_click_watcher(&app, state, inputs);
    });
    if (!thread) return fail("启动 SOP 点击监听线程失败: " + thread.error());
    session.watcher = std::move(*thread);
    return ok();
}

// Stops the watcher before reading the ids, so no step can be added while the list is being
// deleted. A step that cannot be removed does not hold back the rest. Without steps the history is
// unchanged and no event is sent.
void discard_sop_session(AppState& state, SopSession& session) {
    const SopRecorderState final_state = stop_sop_session(session);
    if (final_state.capturedHistoryIds.empty()) return;
    for (const auto& id : final_state.capturedHistoryIds) (void)remove_history_item(state, id);
    emit_event("history-updated", true);
}

shell::Application* application() { return shell::Application::current(); }

}  // namespace

// Yields 0 instead of wrapping around when the clock was set back: started at 5000, a reading of
// 6500 gives 1500 and one of 4200 gives 0.
std::uint64_t sop_elapsed_ms(std::uint64_t started_at_ms) {
    const std::int64_t now = platform::now_ms();
    return now > 0 && std::uint64_t(now) > started_at_ms ? std::uint64_t(now) - started_at_ms : 0;
}

// Catches sessions dropped without stop_sop_session, for instance when a start fails after its
// watcher is running. The signal must come before the join, or the join could wait for a watcher
// that was never told to end.
SopSession::~SopSession() {
    if (!watcher.joinable()) return;
    signal_sop_stop(*this);
    // A thread cannot join itself, so when the last reference goes away on the watcher's own
    // thread it is detached.
    if (watcher.get_id() == std::this_thread::get_id()) watcher.detach();
    else watcher.join();
}

// Only asks the watcher to end and does not wait, so it can be called on the UI thread. The flag
// is set before the click source is stopped, so a watcher woken by that already sees it. `clicks`
// is null until the source has been opened.
void signal_sop_stop(SopSession& session) {
    session.stop_requested->store(true);
    if (session.clicks) session.clicks->stop();
}

// Returns a copy with the time brought up to date; the stored state is not changed. A failed lock
// gives the idle default.
SopRecorderState snapshot_sop_state(SopSession& session) {
    auto locked = session.snapshot->lock();
    if (!locked) return SopRecorderState{};
    SopRecorderState copy = **locked;
    // Counted from the start by the clock, so time spent paused is included.
    if (copy.status == SopRecorderStatus::Recording || copy.status == SopRecorderStatus::Paused)
        copy.elapsedMs = sop_elapsed_ms(session.started_at_ms);
    return copy;
}

// The join comes before the snapshot, so a step the watcher was still finishing is counted. Must
// not run on the watcher thread, which would join itself. Afterwards the destructor finds nothing
// left to join.
SopRecorderState stop_sop_session(SopSession& session) {
    signal_sop_stop(session);
    if (session.watcher.joinable()) session.watcher.join();
    SopRecorderState s = snapshot_sop_state(session);
    // Set on the returned copy only; the shared snapshot keeps its last status.
    s.status = SopRecorderStatus::Completed;
    s.elapsedMs = sop_elapsed_ms(session.started_at_ms);
    return s;
}

Result<SopRecorderState> start_sop_session(shell::Application& app, AppState& state, std::optional<std::string> title,
                                           std::optional<bool> capture_active_window) {
    // Held until the function returns, so a second start waits and then finds this session in the
    // slot, where it can stop it.
    std::lock_guard serial(start_lock());
    // The running recording ends without a word; its steps stay in history.
    if (SessionPtr old = CORVANE_TRY(take_session(state))) (void)stop_sop_session(*old);

    const std::string_view trimmed = title ? trim_white_space(*title) : std::string_view();
    const bool capture_window = capture_active_window.value_or(true);
    auto session = std::make_shared<SopSession>();
    // A negative clock reading becomes 0 before the cast, which would otherwise turn it into a
    // huge start time.
    session->started_at_ms = std::uint64_t(std::max<std::int64_t>(platform::now_ms(), 0));
    session->capture_active_window->store(capture_window);
    const SopRecorderState initial = initial_state(trimmed.empty() ? default_title() : std::string(trimmed), capture_window);
    // Built before the watcher starts, because the thread shares this same object with the
    // commands.
    session->snapshot = std::make_shared<SopSnapshot>("sop snapshot", initial);

    const auto display = bar_display();
    // The program's own windows have to be off the screen before recording begins; the bar is
    // shown only after the wait.
    wait_for_hidden_windows(hide_own_windows(app));
    CORVANE_TRY(show_sop_bar(app, display));
    emit_event("sop-bar-updated", true);

    // Has to precede start_watcher, which passes this pointer on to the thread.
    session->clicks = platform::open_click_source();
    CORVANE_TRY(start_watcher(app, state, *session));
    {
        // A slot that cannot take the session drops it here, which stops its watcher.
        auto slot = CORVANE_TRY(state.sop_recorder.lock());
        *slot = session;
    }
    // Sent after the slot is filled, so a page that answers the event with a command finds the
    // session.
    emit_state(initial);
    return initial;
}

// Closing the bar cancels the recording: its steps are removed from history as well. The idle
// state is announced even when no session was running.
void reset_sop_recorder_on_bar_close(shell::Application&, AppState& state) {
    auto taken = take_session(state);
    if (taken && *taken) {
        SessionPtr session = std::move(*taken);
        // Sent at once from here, so capturing winds down without waiting for a free pool thread.
        signal_sop_stop(*session);
        // The session is dropped on the blocking pool: its watcher may wait for this (UI) thread.
        platform::Runtime::instance().spawn_blocking([&state, session]() mutable {
            discard_sop_session(state, *session);
            // Drops the reference inside the job, so the session does not live on until the
            // closure itself is destroyed.
            session.reset();
        });
    }
    emit_idle();
}

void start_sop_from_tray(shell::Application& app, AppState& state) {
    // Without consent no recording starts; the main window is brought forward instead.
    if (!privacy_consent_accepted(state)) return focus_main_window(app, &state);
    // Spawned rather than called, since a start waits for windows to hide and possibly for an old
    // watcher to end.
    platform::Runtime::instance().spawn([&app, &state] { (void)start_sop_session(app, state, std::nullopt, true); });
}

namespace {

// Both arguments may be missing: the title then becomes a dated default and the capture choice
// becomes true.
CommandResult start_sop_recording(AppState& state, const CommandArgs& args) {
    auto title = CORVANE_TRY(args.optional<std::string>("title"));
    auto capture = CORVANE_TRY(args.optional<bool>("captureActiveWindow"));
    auto* app = application();
    if (!app) return fail("failed to open SOP recorder bar window: no application");
    return json_write(CORVANE_TRY(start_sop_session(*app, state, std::move(title), capture)));
}

// No recording is a normal answer here, not an error.
CommandResult get_sop_recording_state(AppState& state, const CommandArgs&) {
    const SessionPtr session = CORVANE_TRY(current_session(state));
    return json_write(session ? snapshot_sop_state(*session) : SopRecorderState{});
}

// Changes the running session's state under its lock and announces the result; the idle
// default without a session, with no event.
template <class Change>
CommandResult change_state(AppState& state, Change change) {
    const SessionPtr session = CORVANE_TRY(current_session(state));
    if (!session) return idle_json();
    // The copy is taken under the lock and announced after its release, so the watcher is not
    // blocked while the event is sent.
    SopRecorderState copy;
    {
        auto locked = CORVANE_TRY(session->snapshot->lock());
        change(*session, *locked);
        locked->elapsedMs = sop_elapsed_ms(session->started_at_ms);
        copy = *locked;
    }
    emit_state(copy);
    return json_write(copy);
}

CommandResult pause_or_resume_sop_recording(AppState& state, const CommandArgs&) {
    return change_state(state, [](SopSession& session, SopRecorderState& s) {
        bool was_paused = session.paused->load();
        // A failed exchange reloads was_paused, so after the loop it holds exactly the value that
        // was replaced. From false, true is stored and the status becomes Paused; from true, it
        // becomes Recording.
        while (!session.paused->compare_exchange_weak(was_paused, !was_paused)) {}
        s.status = was_paused ? SopRecorderStatus::Recording : SopRecorderStatus::Paused;
        s.statusMessage = was_paused ? "继续监听点击操作中…" : "已暂停自动捕获，点击「继续」恢复";
    });
}

CommandResult set_sop_capture_active_window(AppState& state, const CommandArgs& args) {
    const bool on = CORVANE_TRY(args.required<bool>("captureActiveWindow"));
    return change_state(state, [on](SopSession& session, SopRecorderState& s) {
        // The flag is what the capturing side shares; the field beside it is only what pages are
        // shown.
        session.capture_active_window->store(on);
        s.captureActiveWindow = on;
        s.statusMessage = on ? "已切换为「仅捕获目标窗口」模式" : "已切换为「捕获完整屏幕」模式";
    });
}

CommandResult capture_sop_manual_step(AppState& state, const CommandArgs&) {
    SessionPtr session;
    std::uint32_t number = 0;
    {
        // The slot is locked before the snapshot. Code that needs both locks should keep this
        // order, or two commands could wait for each other.
        auto slot = CORVANE_TRY(state.sop_recorder.lock());
        session = *slot;
        if (!session) return fail(kNoSession);
        auto locked = CORVANE_TRY(session->snapshot->lock());
        if (locked->capturedHistoryIds.size() >= kSopMaxSteps)
            return fail("单份 SOP 手册最多支持 " + std::to_string(kSopMaxSteps) + " 个步骤");
        // The number this step would have, 5 after four steps. It stops at the largest value
        // instead of wrapping to 0.
        number = locked->stepCount == UINT32_MAX ? UINT32_MAX : locked->stepCount + 1;
    }
    const bool capture_window = session->capture_active_window->load();
    // Runs with neither lock held, because taking the picture is slow and the watcher and other
    // commands need the snapshot meanwhile.
    const SopStepResult step = CORVANE_TRY(platform::await_blocking(
        [&] { return capture_sop_step(state, std::nullopt, number, capture_window); }, "手动捕获 SOP 步骤线程异常: "));
    SopRecorderState copy;
    {
        auto locked = CORVANE_TRY(session->snapshot->lock());
        SopRecorderState& s = *locked;
        // Raised from its current value, not set to `number`, so a click recorded during the
        // capture keeps its place in the count.
        if (s.stepCount != UINT32_MAX) ++s.stepCount;
        s.elapsedMs = sop_elapsed_ms(session->started_at_ms);
        s.capturedHistoryIds.push_back(step.history_id);
        s.lastStepTitle = step.title;
        s.statusMessage = "已手动补录第 " + std::to_string(s.stepCount) + " 步";
        copy = s;
    }
    emit_state(copy);
    return json_write(copy);
}

// The id leaves the list under the lock, and the history item is deleted after the lock is
// released, since that work may block.
CommandResult undo_last_sop_step(AppState& state, const CommandArgs&) {
    const SessionPtr session = CORVANE_TRY(current_session(state));
    if (!session) return fail(kNoSession);
    SopRecorderState copy;
    std::string removed;
    {
        auto locked = CORVANE_TRY(session->snapshot->lock());
        SopRecorderState& s = *locked;
        if (s.capturedHistoryIds.empty()) return fail("当前还没有可撤回的步骤");
        removed = std::move(s.capturedHistoryIds.back());
        s.capturedHistoryIds.pop_back();
        // Recomputed from the list, so count and ids agree after an undo. With three steps, one
        // undo leaves 2 and the title "已回退至第 2 步"; undoing the only step leaves 0 and an empty
        // title.
        s.stepCount = std::uint32_t(s.capturedHistoryIds.size());
        s.elapsedMs = sop_elapsed_ms(session->started_at_ms);
        const std::string count = std::to_string(s.stepCount);
        s.lastStepTitle = s.stepCount > 0 ? "已回退至第 " + count + " 步" : "";
        s.statusMessage = "已撤回上一步，当前共 " + count + " 步";
        copy = s;
    }
    CORVANE_TRY(platform::await_blocking([&]() -> Status { return remove_history_item(state, removed); },
                                         "清理已撤回 SOP 步骤文件异常: "));
    emit_event("history-updated", true);
    emit_state(copy);
    return json_write(copy);
}

// Takes the session out first, so commands arriving during the join already see no recording. The
// steps stay in history and their ids go out in the final state. Without a session the same path
// runs and returns the idle default.
CommandResult finish_sop_recording(AppState& state, const CommandArgs&) {
    const SessionPtr session = CORVANE_TRY(take_session(state));
    auto* app = application();
    if (app) hide_sop_bar(*app);
    SopRecorderState final_state;
    if (session)
        final_state = CORVANE_TRY(platform::await_blocking(
            [&]() -> Result<SopRecorderState> { return stop_sop_session(*session); }, "结束 SOP 录制线程异常: "));
    if (app) focus_main_window(*app, &state);
    // Pages get the idle state here; the completed one travels only in the reply and in
    // "sop-recording-finished".
    emit_idle();
    // The main page takes the steps; a main window that request has only just made hears them once
    // its page has loaded.
    if (app)
        shell::Application::post([app, finished = json_write(final_state)] {
            emit_once_heard(*app, "main", "sop-recording-finished", finished);
        });
    return json_write(final_state);
}

// Ends like finish_sop_recording, but deletes the recorded steps, sends no finished event and
// replies with null.
CommandResult cancel_sop_recording(AppState& state, const CommandArgs&) {
    const SessionPtr session = CORVANE_TRY(take_session(state));
    auto* app = application();
    if (app) hide_sop_bar(*app);
    if (session)
        (void)platform::await_blocking(
            [&]() -> Status {
                // Joins the watcher and deletes files, so it runs on the blocking side; its
                // outcome is dropped, and cancelling succeeds either way.
                discard_sop_session(state, *session);
                return ok();
            },
            "");
    if (app) focus_main_window(*app, &state);
    emit_idle();
    return Json(nullptr);
}

}  // namespace

// The two Sync commands only change flags and the snapshot. Starting, capturing, undoing,
// finishing and cancelling can wait on threads, windows or files, which is why they are Async.
std::vector<CommandSpec> sop_recorder_commands() {
    return {
        {"start_sop_recording", CommandKind::Async, start_sop_recording},
        {"get_sop_recording_state", CommandKind::Async, get_sop_recording_state},
        {"pause_or_resume_sop_recording", CommandKind::Sync, pause_or_resume_sop_recording},
        {"set_sop_capture_active_window", CommandKind::Sync, set_sop_capture_active_window},
        {"capture_sop_manual_step", CommandKind::Async, capture_sop_manual_step},
        {"undo_last_sop_step", CommandKind::Async, undo_last_sop_step},
        {"finish_sop_recording", CommandKind::Async, finish_sop_recording},
        {"cancel_sop_recording", CommandKind::Async, cancel_sop_recording},
    };
}

}  // namespace corvane::app
