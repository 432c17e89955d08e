/*
 * Answers a right click on a pin in two separate steps. The first copies the pin's record out of
 * the shared state and pops up a native menu built from that copy. The second gets only the chosen
 * item's id, turns it back into a payload and sends it on as an event, so nothing has to be
 * remembered while the menu is open.
 */
#include "pin/pin_context_menu.h"

#include "corvane/pin_transform.h"
#include "corvane/shell/menu.h"
#include "lib/events.h"
#include "pin/pin_windows.h"
#include "state/app_state.h"

namespace corvane::app {
namespace {

shell::MenuElement to_shell(const PinMenuElement& e) {
    shell::MenuElement out;
    switch (e.kind) {
        case PinMenuElement::Kind::Item: out.kind = shell::MenuElement::Kind::Item; break;
        case PinMenuElement::Kind::Check: out.kind = shell::MenuElement::Kind::Check; break;
        case PinMenuElement::Kind::Separator: out.kind = shell::MenuElement::Kind::Separator; break;
        case PinMenuElement::Kind::Submenu: out.kind = shell::MenuElement::Kind::Submenu; break;
    }
    out.id = e.id;
    out.label = e.label;
    out.enabled = e.enabled;
    out.checked = e.checked;
    for (const auto& child : e.children) out.children.push_back(to_shell(child));
    return out;
}

}  // namespace

Status build_pin_context_menu(shell::Application& app, AppState& state, std::string_view pin_id) {
    std::optional<PinMeta> meta;
    {
        // The lock ends with this block, so the pins stay free for other threads during the window
        // work below.
        auto pins = CORVANE_TRY(state.pins.lock());
        meta = find_pin_meta_by_id(*pins, pin_id);
    }
    if (!meta) return fail("未找到目标贴图");
    // A record can be found while its window is already gone, so the two cases fail with different
    // texts.
    auto* window = app.window(meta->windowLabel);
    if (!window) return fail("贴图窗口已关闭");
    std::vector<shell::MenuElement> elements;
    for (const auto& e : build_pin_menu_model(*meta)) elements.push_back(to_shell(e));
    if (auto shown = shell::popup_menu_at_pointer(*window, elements); !shown)
        return fail("弹出贴图右键菜单失败: " + shown.error());
    return ok();
}

void on_pin_context_menu_event(const std::string& item_id) {
    if (auto payload = parse_pin_menu_item_id(item_id)) emit_event("pin-context-action", json_write(*payload));
}

}  // namespace corvane::app
