#include "windows/border_menu.h"

#include <string>

#include "capture/scroll_capture.h"
#include "corvane/platform/recording_border.h"
#include "corvane/platform/runtime.h"
#include "corvane/shell/application.h"
#include "corvane/shell/menu.h"
#include "pin/pin_windows.h"
#include "windows/recording_border.h"

namespace corvane::app {
namespace {

constexpr std::string_view kMenuFinishScroll = "border_scroll_finish";
constexpr std::string_view kMenuCancelScroll = "border_scroll_cancel";

// A GtkMenu needs a window of ours to pop up over; the scroll HUD is shown while the border is.
void open_border_menu() {
    if (border_menu_state().mode != "scroll") return;
    shell::Application::post([] {
        auto* app = shell::Application::current();
        auto* anchor = app ? app->window(kScrollHudLabel) : nullptr;
        if (!anchor) return;
        using K = shell::MenuElement::Kind;
        (void)shell::popup_menu_at_pointer(
            *anchor, {{K::Item, std::string(kMenuFinishScroll), "完成滚动长截图并复制"},
                      {K::Separator},
                      {K::Item, std::string(kMenuCancelScroll), "取消滚动长截图"}});
    });
}

}  // namespace

void install_border_context_menu() {
    platform::set_border_context_menu_handler([](platform::ScreenPoint) { open_border_menu(); });
}

void run_border_menu_action(AppState& state, int index) {
    platform::Runtime::instance().spawn([&state, index] {
        if (!is_scroll_capture_active(state)) return;
        if (index == 0) (void)finish_scroll_capture_session(state, "copy", std::nullopt);
        if (index == 8) cancel_scroll_capture_session(state);
    });
}

bool on_border_menu_event(AppState& state, std::string_view item_id) {
    if (item_id == kMenuFinishScroll) return run_border_menu_action(state, 0), true;
    if (item_id == kMenuCancelScroll) return run_border_menu_action(state, 8), true;
    return false;
}

}  // namespace corvane::app
