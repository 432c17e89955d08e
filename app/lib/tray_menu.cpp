/*
 * Builds the tray from one table of rows and routes menu choices and icon clicks to the program's
 * actions. The table gives the order, ids and labels; build_tray makes the tray from it and
 * records the shortcut items, which relabel_tray_shortcut_items later uses to rewrite their texts.
 * The tray object sits in a static slot touched only by the UI thread, so changes from elsewhere
 * are posted there. Chosen items come back as ids to on_tray_menu_event, which starts longer work
 * as runtime tasks.
 */
#include "lib/tray_menu.h"

#include "corvane/shell/menu.h"

#include <cmath>
#include <memory>

#include "corvane/guarded.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "corvane/shell/application.h"
#include "capture/capture_flow.h"
#include "commands/gif_recording.h"
#include "commands/recording.h"
#include "commands/sop_recorder.h"
#include "commands/split/split_compare.h"
#include "lib/hotkey_actions.h"
#include "lib/tray_icon.h"
#include "settings/hotkey_accelerator.h"
#include "settings/settings_secrets.h"
#include "settings/shell_hooks.h"
#include "state/app_state.h"
#include "windows/camera_bubble.h"
#include "windows/recording_bars.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

using Kind = TrayItemKind;
using A = HotkeyAction;

// Holds owned copies of a row's texts, so a list of these can be moved into a posted task.
struct ShortcutItem {
    std::string label;
    HotkeyAction action;
    std::string item_id;
};

// Filled by build_tray on the UI thread but read by relabelling on any thread, hence the guard.
Guarded<std::vector<ShortcutItem>>& shortcut_items() {
    static Guarded<std::vector<ShortcutItem>> items{"tray_shortcut_items"};
    return items;
}

// Owned for the life of the process; only the UI thread touches it.
std::unique_ptr<shell::Tray>& tray_slot() {
    static std::unique_ptr<shell::Tray> tray;
    return tray;
}

// A row's action says which shortcut the item shows, not always what choosing it runs. "tray_gif"
// runs its row's GifCapture, the two recording items give nothing here, and "tray_clear_ct" runs
// ToggleClickThrough although its row is plain and names no action.
std::optional<HotkeyAction> item_action_runs(std::string_view id) {
    // Items 15 and 16 show the recording shortcuts but run the tray's own recording toggle.
    if (id == "tray_record_full" || id == "tray_record_region") return std::nullopt;
    if (id == "tray_clear_ct") return A::ToggleClickThrough;
    for (const auto& row : tray_menu_rows())
        if (row.id == id && row.kind == Kind::Shortcut) return row.action;
    return std::nullopt;
}

// Copies the bindings so that the settings lock is not held while labels are made. Empty when the
// settings cannot be locked.
std::vector<HotkeyBinding> current_bindings(AppState& state) {
    auto settings = state.settings.lock();
    return settings ? (*settings)->hotkeys : std::vector<HotkeyBinding>{};
}

// Stops a running take; otherwise the full-screen item asks the main window for the recording
// set-up and the region item starts a region selection.
void toggle_screen_recording(shell::Application& app, AppState& state, bool region) {
    // The task holds references, so `app` and `state` must outlive it. The consent gate comes
    // before the running check, so it applies to stopping as well as starting.
    platform::Runtime::instance().spawn([&app, &state, region] {
        if (!pass_consent_gate(app, state)) return;
        if (screen_recording_running(state)) {
            (void)finish_screen_recording(app, state);
            return;
        }
        if (!region) return open_studio_recorder(app, state, "display");
        start_capture_flow(state, {CaptureStartOptions::Kind::Capture, CaptureMode::RecordRegion, {}, {}});
    });
}

}  // namespace

const std::vector<TrayItemRow>& tray_menu_rows() {
    // The ids are matched as text in item_action_runs and on_tray_menu_event, so renaming one here
    // means renaming it there too. A Shortcut row must name an action, because tray_menu_items and
    // build_tray dereference it unchecked. Separators have an empty id.
    static const std::vector<TrayItemRow> rows = {
        {"tray_capture", "区域截图", Kind::Shortcut, A::Capture},
        {"tray_delay", "延时截图", Kind::Shortcut, A::DelayCapture},
        {"tray_repeat", "重复上次选区", Kind::Shortcut, A::RepeatLastCapture},
        {"tray_pin", "剪贴板置顶贴图", Kind::Shortcut, A::PinClipboard},
        {"tray_toggle_pins", "隐藏/显示全部贴图", Kind::Shortcut, A::ToggleAllPins},
        {"tray_split_dock", "侧边分屏停靠栏", Kind::Shortcut, A::ToggleSplitDock},
        {"tray_split_compare", "双图分屏 / 卷帘对比", Kind::Plain, std::nullopt},
        {"tray_clipboard", "剪贴板历史", Kind::Shortcut, A::ClipboardHistory},
        {"tray_paste_stack", "队列粘贴下一条", Kind::Shortcut, A::PasteStackNext},
        {"tray_teleprompter", "录屏隐形提词器", Kind::Shortcut, A::ToggleTeleprompter},
        {"tray_camera_bubble", "摄像头画中画悬浮窗", Kind::Plain, std::nullopt},
        {"tray_scroll", "滚动长截图", Kind::Shortcut, A::ScrollCapture},
        {"tray_ocr", "离线 OCR 识字", Kind::Shortcut, A::OcrCapture},
        {"tray_sop", "自动录制 SOP 手册", Kind::Plain, std::nullopt},
        {"", "", Kind::Separator, std::nullopt},
        {"tray_record_full", "全屏录屏", Kind::Shortcut, A::RecordScreen},
        {"tray_record_region", "区域录屏", Kind::Shortcut, A::RecordRegion},
        {"tray_toggle_recorder_bar", "显示/隐藏后台录屏控制栏", Kind::Plain, std::nullopt},
        {"tray_gif", "区域 GIF 动图", Kind::Shortcut, A::GifCapture},
        {"tray_color", "屏幕像素取色", Kind::Shortcut, A::ColorPicker},
        {"tray_qr", "离线屏幕扫码", Kind::Shortcut, A::QrScan},
        {"", "", Kind::Separator, std::nullopt},
        {"tray_clear_ct", "解除全部鼠标穿透", Kind::Plain, std::nullopt},
        {"tray_show", "打开主界面", Kind::Plain, std::nullopt},
        {"", "", Kind::Separator, std::nullopt},
        {"tray_quit", "退出 珂梵 Corvane", Kind::Plain, std::nullopt},
    };
    return rows;
}

// Gives one item per row, in table order. Only Shortcut rows have their label combined with a
// binding; a Plain row such as "tray_show" keeps its text whatever `bindings` holds.
std::vector<shell::TrayMenuItem> tray_menu_items(const std::vector<HotkeyBinding>& bindings) {
    std::vector<shell::TrayMenuItem> items;
    for (const auto& row : tray_menu_rows()) {
        shell::TrayMenuItem item;
        if (row.kind == Kind::Separator) {
            item.separator = true;
        } else {
            item.id = std::string(row.id);
            item.label = row.kind == Kind::Shortcut ? tray_label_with_shortcut(row.label, *row.action, bindings)
                                                    : std::string(row.label);
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<std::uint8_t> tray_icon_png() { return brand_mark_png(32, PanelShade::Light); }

// Up to eight images: four sizes for the light shade, then four for the dark. A size that fails to
// draw is left out and the others are kept.
std::vector<shell::TrayIconImage> tray_icon_images() {
    std::vector<shell::TrayIconImage> images;
    for (const PanelShade shade : {PanelShade::Light, PanelShade::Dark})
        for (const int size : kTrayIconSizes)
            if (auto png = brand_mark_png(size, shade); !png.empty())
                images.push_back({size, shade == PanelShade::Dark, std::move(png)});
    return images;
}

// build_tray only appends to this list, so a second build without clearing would hold each
// shortcut item twice.
void clear_tray_shortcut_items() {
    shortcut_items().lock_ignoring_poison()->clear();
}

// The click callback keeps references to `app` and `state` as long as the tray exists, which is up
// to the end of the process, so both must live that long.
Status build_tray(shell::Application& app, AppState& state, const std::vector<HotkeyBinding>& bindings) {
    shell::TrayConfig config;
    config.id = std::string(kTrayId);
    config.tooltip = std::string(kTrayTooltip);
    config.icon_png = tray_icon_png();
    config.icon_images = tray_icon_images();
    config.items = tray_menu_items(bindings);
    {
        // This block ends before the tray is created, so the list's lock is not held during
        // creation.
        auto items = shortcut_items().lock_ignoring_poison();
        for (const auto& row : tray_menu_rows())
            if (row.kind == Kind::Shortcut) items->push_back({std::string(row.label), *row.action, std::string(row.id)});
    }
    // A menu choice is passed on by id through the shell's menu event delivery, while an icon
    // click calls on_tray_icon_event directly.
    auto tray = CORVANE_TRY(shell::Tray::create(
        config, [](const std::string& id) { shell::deliver_menu_event(id); },
        [&app, &state](shell::TrayClick click) { on_tray_icon_event(app, state, click); }));
    tray_slot() = std::move(tray);
    return ok();
}

// Items and bindings are copied on the calling thread and moved into the posted task, so the UI
// thread needs neither lock to set the labels.
void relabel_tray_shortcut_items(AppState& state) {
    std::vector<ShortcutItem> items;
    // Without the lock the list stays empty and the posted task changes no label.
    if (auto guard = shortcut_items().lock()) items = **guard;
    auto bindings = current_bindings(state);
    shell::Application::post([items = std::move(items), bindings = std::move(bindings)] {
        auto& tray = tray_slot();
        // The slot is empty until build_tray has succeeded; a relabel that runs earlier does
        // nothing.
        if (!tray) return;
        for (const auto& item : items)
            (void)tray->set_item_label(item.item_id, tray_label_with_shortcut(item.label, item.action, bindings));
    });
}

void set_tray_tooltip(std::string text) {
    // The text moves into the task, since the caller may have returned by the time it runs.
    shell::Application::post([text = std::move(text)] {
        if (auto& tray = tray_slot()) tray->set_tooltip(text);
    });
}

namespace {

// Without a running screen recording the item does nothing.
void toggle_recorder_bar(AppState& state) {
    // Checked before the task starts, so the task only has to choose between hiding a visible bar
    // and bringing up a hidden one.
    if (!screen_recording_running(state)) return;
    platform::Runtime::instance().spawn([&state] {
        if (bar_window_visible(kRecorderBarLabel)) dismiss_recorder_bar(state);
        else (void)bring_up_recorder_bar(state);
    });
}

}  // namespace

// Items with work of their own are matched first and return. What remains is looked up in the
// table and run as a hotkey action, so a new Shortcut row needs no branch here unless it must do
// something other than its action.
void on_tray_menu_event(shell::Application& app, AppState& state, const std::string& item_id) {
    if (item_id == "tray_show") return focus_main_window(app, &state);
    if (item_id == "tray_quit") {
        // quit_from_tray blocks while it stops recordings and writes the stores, which would
        // freeze the UI thread this handler runs on.
        platform::Runtime::instance().spawn_blocking(
            [&app, &state] { quit_from_tray(state, [&app](int code) { app.exit(code); }); });
        return;
    }
    if (item_id == "tray_split_compare") return open_split_compare_from_tray(app, state);
    if (item_id == "tray_record_full") return toggle_screen_recording(app, state, false);
    if (item_id == "tray_sop") return start_sop_from_tray(app, state);
    if (item_id == "tray_record_region") return toggle_screen_recording(app, state, true);
    if (item_id == "tray_toggle_recorder_bar") return toggle_recorder_bar(state);
    // No consent gate: the bubble only shows the camera on the user's own screen.
    if (item_id == "tray_camera_bubble") {
        platform::Runtime::instance().spawn([&state] { toggle_camera_bubble(state); });
        return;
    }
    // An unknown id finds no row and ends here. An empty id matches a separator row, but
    // item_action_runs then gives no action, so nothing runs either.
    const auto* row = [&]() -> const TrayItemRow* {
        for (const auto& r : tray_menu_rows())
            if (r.id == item_id) return &r;
        return nullptr;
    }();
    if (!row) return;
    if (auto action = item_action_runs(item_id)) run_hotkey_action(app, state, *action);
}

void open_split_compare_from_tray(shell::Application& app, AppState& state) {
    // Consent is checked on the calling thread before any task starts; without it the user gets
    // the main window and no compare window opens.
    if (!privacy_consent_accepted(state)) return focus_main_window(app, &state);
    platform::Runtime::instance().spawn([&app, &state] {
        if (auto opened = open_split_compare_window(app, state, {}); !opened)
            report_action_failure(state, "没能打开双图对比", Status(fail(opened.error())));
    });
}

// The order of the tests is the priority: a screen recording, then a GIF recording, then a double
// click, then the chosen left-click action. During a recording even a double click only brings the
// bar back.
void on_tray_icon_event(shell::Application& app, AppState& state, shell::TrayClick click) {
    // A running recording's bar comes back first, whatever the click would do otherwise.
    if (screen_recording_running(state)) {
        platform::Runtime::instance().spawn([&state] { (void)bring_up_recorder_bar(state); });
        return;
    }
    if (gif_recording_running(state)) {
        platform::Runtime::instance().spawn([&state] { (void)show_gif_bar(state, std::nullopt, std::nullopt); });
        return;
    }
    if (click == shell::TrayClick::LeftDouble) return focus_main_window(app, &state);
    // This default stands when the settings cannot be locked, so the click still opens the main
    // window.
    TrayLeftClickAction chosen = TrayLeftClickAction::ShowMain;
    if (auto settings = state.settings.lock()) chosen = (*settings)->trayLeftClickAction;
    if (chosen == TrayLeftClickAction::Capture) return run_hotkey_action(app, state, HotkeyAction::Capture);
    focus_main_window(app, &state);
}

// Recordings stop before the flushes, so list entries added by stopping are still written. The
// exit request comes last, since the process may end on it. The hook and both writers may be
// unset, and each is then skipped.
void quit_from_tray(AppState& state, const std::function<void(int)>& request_exit) {
    if (auto stop = exit_preparation_hooks().stop_active_recordings) stop(state);
    if (state.history_writer) platform::flush_json_store(*state.history_writer);
    if (state.clipboard_writer) platform::flush_json_store(*state.clipboard_writer);
    request_exit(0);
}

}  // namespace corvane::app
