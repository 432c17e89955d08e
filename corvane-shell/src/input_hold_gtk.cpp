// Input held for a window whose page is not ready yet: an input-only window over the whole screen
// takes the pointer and keyboard (so a press made before the window maps is not lost to the
// desktop), and every input event that reaches the window, through that grab or directly, is
// recorded instead of being handed to the web view. What the pointer did since the capture key
// took it (before the main loop came to the key) comes first.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "corvane/shell/global_hotkeys.h"
#include "corvane/shell/web_window.h"

namespace corvane::shell {
namespace {

constexpr const char* kHoldKey = "corvane-input-hold";
constexpr const char* kHookedKey = "corvane-input-hold-hooked";
// A burst of pointer motion is kept whole up to this; beyond it only the latest motion counts.
constexpr std::size_t kMostEvents = 4096;

// The capture key's own keyboard grab (held by the hotkey connection until the key is up) refuses
// ours for a moment; the grab is tried again this often while holding.
constexpr guint kGrabRetryMs = 4;

struct InputHold {
    GtkWidget* owner = nullptr;
    GdkWindow* catcher = nullptr;  // input-only, over the whole screen; mapped while holding
    bool holding = false;
    bool pointer_grabbed = false, keyboard_grabbed = false;
    guint limit_source = 0, retry_source = 0;
    std::vector<HeldInput> events;

    // Grabs what is not grabbed yet; true once both are. Refused where another client holds one
    // (an open menu); the window then still records what reaches it once mapped. The capture key
    // itself holds the pointer from its press on: what the pointer did until now comes from there,
    // and once that grab has gone ours follows (what comes in between reaches the mapped window).
    bool grab_all() {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(owner));
        const auto grab = [&](GdkSeatCapabilities what) {
            return gdk_seat_grab(seat, catcher, what, FALSE, nullptr, nullptr, nullptr, nullptr) == GDK_GRAB_SUCCESS;
        };
        if (!pointer_grabbed) pointer_grabbed = grab(GDK_SEAT_CAPABILITY_ALL_POINTING);
        if (!pointer_grabbed) {
            // The refused grab was a round trip, so the server has mapped the input window.
            add_taken(take_hotkey_pointer());
            pointer_grabbed = grab(GDK_SEAT_CAPABILITY_ALL_POINTING);
        }
        if (!keyboard_grabbed) keyboard_grabbed = grab(GDK_SEAT_CAPABILITY_KEYBOARD);
        return pointer_grabbed && keyboard_grabbed;
    }

    void add_taken(const std::vector<HotkeyPointerEvent>& taken);

    ~InputHold() {
        stop();
        if (catcher) {
            gtk_widget_unregister_window(owner, catcher);
            gdk_window_destroy(catcher);
        }
    }

    void stop() {
        for (guint* source : {&limit_source, &retry_source})
            if (*source) g_source_remove(std::exchange(*source, 0));
        if (pointer_grabbed || keyboard_grabbed) gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(owner)));
        pointer_grabbed = keyboard_grabbed = false;
        if (catcher) gdk_window_hide(catcher);
        holding = false;
        gdk_display_flush(gtk_widget_get_display(owner));
    }
};

InputHold* hold_of(GtkWidget* window) {
    return window ? static_cast<InputHold*>(g_object_get_data(G_OBJECT(window), kHoldKey)) : nullptr;
}

// The key's DOM value, or empty for keys the pages do not read (modifiers alone, function keys).
std::string dom_key(guint keyval) {
    switch (keyval) {
        case GDK_KEY_Escape: return "Escape";
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter: return "Enter";
        case GDK_KEY_Tab:
        case GDK_KEY_ISO_Left_Tab: return "Tab";
        case GDK_KEY_BackSpace: return "Backspace";
        case GDK_KEY_Delete:
        case GDK_KEY_KP_Delete: return "Delete";
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left: return "ArrowLeft";
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right: return "ArrowRight";
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up: return "ArrowUp";
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down: return "ArrowDown";
        default: break;
    }
    const gunichar c = gdk_keyval_to_unicode(keyval);
    if (c < 0x20 || c == 0x7F) return {};
    char text[8] = {};
    g_unichar_to_utf8(c, text);
    return text;
}

void set_modifiers(HeldInput& in, guint state) {
    in.shift = state & GDK_SHIFT_MASK;
    in.ctrl = state & GDK_CONTROL_MASK;
    in.alt = state & GDK_MOD1_MASK;
    in.meta = state & (GDK_SUPER_MASK | GDK_META_MASK);
}

// The event as held input, with root coordinates; false for events that are not input.
bool to_held(const GdkEvent* event, HeldInput& in) {
    switch (event->type) {
        case GDK_BUTTON_PRESS:
        case GDK_2BUTTON_PRESS:
        case GDK_BUTTON_RELEASE: {
            const GdkEventButton& b = event->button;
            in.kind = event->type == GDK_BUTTON_PRESS    ? HeldInput::Kind::Press
                      : event->type == GDK_2BUTTON_PRESS ? HeldInput::Kind::DoublePress
                                                         : HeldInput::Kind::Release;
            in.x = b.x_root;
            in.y = b.y_root;
            in.button = int(b.button);
            set_modifiers(in, b.state);
            return b.button >= 1 && b.button <= 3;
        }
        case GDK_MOTION_NOTIFY:
            in.kind = HeldInput::Kind::Motion;
            in.x = event->motion.x_root;
            in.y = event->motion.y_root;
            set_modifiers(in, event->motion.state);
            return true;
        case GDK_SCROLL: {
            const GdkEventScroll& s = event->scroll;
            in.kind = HeldInput::Kind::Scroll;
            in.x = s.x_root;
            in.y = s.y_root;
            switch (s.direction) {
                case GDK_SCROLL_UP: in.dy = -1; break;
                case GDK_SCROLL_DOWN: in.dy = 1; break;
                case GDK_SCROLL_LEFT: in.dx = -1; break;
                case GDK_SCROLL_RIGHT: in.dx = 1; break;
                case GDK_SCROLL_SMOOTH: in.dx = s.delta_x, in.dy = s.delta_y; break;
            }
            set_modifiers(in, s.state);
            return in.dx != 0 || in.dy != 0;
        }
        case GDK_KEY_PRESS:
            in.kind = HeldInput::Kind::Key;
            in.key = dom_key(event->key.keyval);
            set_modifiers(in, event->key.state);
            return !in.key.empty();
        default: return false;
    }
}

bool is_input(GdkEventType type) {
    switch (type) {
        case GDK_BUTTON_PRESS:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
        case GDK_MOTION_NOTIFY:
        case GDK_SCROLL:
        case GDK_KEY_PRESS:
        case GDK_KEY_RELEASE:
        case GDK_TOUCH_BEGIN:
        case GDK_TOUCH_UPDATE:
        case GDK_TOUCH_END: return true;
        default: return false;
    }
}

void keep(std::vector<HeldInput>& list, HeldInput in) {
    if (in.kind == HeldInput::Kind::Motion && !list.empty() && list.back().kind == HeldInput::Kind::Motion &&
        list.size() >= kMostEvents)
        list.back() = in;
    else if (list.size() < kMostEvents || in.kind != HeldInput::Kind::Motion)
        list.push_back(std::move(in));
}

// Connected to the window (its own events, those of the input window and all keys) and to its web
// view (the pointer over the page), ahead of their own handlers: while holding, input stops here.
void record(InputHold& hold, const GdkEvent* event) {
    HeldInput in;
    if (to_held(event, in)) keep(hold.events, std::move(in));
}

bool has(std::uint8_t modifiers, HotkeyModifier which) { return modifiers & static_cast<std::uint8_t>(which); }

// The pointer input the capture key took, as GDK would have given it to the input window: logical
// pixels, wheel buttons as scroll steps, a second quick press of a button also as a double press.
void InputHold::add_taken(const std::vector<HotkeyPointerEvent>& taken) {
    if (taken.empty()) return;
    using Kind = HotkeyPointerEvent::Kind;
    GtkSettings* settings = gtk_widget_get_settings(owner);
    int double_click_time = 400, double_click_distance = 5;
    g_object_get(settings, "gtk-double-click-time", &double_click_time, "gtk-double-click-distance",
                 &double_click_distance, nullptr);
    const double scale = std::max(1, gtk_widget_get_scale_factor(owner));
    const HotkeyPointerEvent* last_press = nullptr;
    for (const HotkeyPointerEvent& e : taken) {
        HeldInput in;
        in.x = e.x / scale;
        in.y = e.y / scale;
        in.shift = has(e.modifiers, HotkeyModifier::Shift);
        in.ctrl = has(e.modifiers, HotkeyModifier::Ctrl);
        in.alt = has(e.modifiers, HotkeyModifier::Alt);
        in.meta = has(e.modifiers, HotkeyModifier::Super);
        if (e.kind == Kind::Motion) {
            in.kind = HeldInput::Kind::Motion;
        } else if (e.button >= 4 && e.button <= 7) {
            if (e.kind == Kind::Release) continue;
            (e.button <= 5 ? in.dy : in.dx) = e.button % 2 == 0 ? -1 : 1;
            in.kind = HeldInput::Kind::Scroll;
        } else if (e.button >= 1 && e.button <= 3) {
            in.button = e.button;
            in.kind = e.kind == Kind::Press ? HeldInput::Kind::Press : HeldInput::Kind::Release;
        } else {
            continue;
        }
        const bool second_click = e.kind == Kind::Press && last_press && last_press->button == e.button &&
                                  e.time - last_press->time < std::uint32_t(double_click_time) &&
                                  std::abs(e.x - last_press->x) <= double_click_distance &&
                                  std::abs(e.y - last_press->y) <= double_click_distance;
        if (in.kind == HeldInput::Kind::Press) last_press = second_click ? nullptr : &e;
        keep(events, in);
        if (second_click) {
            in.kind = HeldInput::Kind::DoublePress;
            keep(events, in);
        }
    }
}

gboolean on_event(GtkWidget*, GdkEvent* event, gpointer owner) {
    InputHold* hold = hold_of(static_cast<GtkWidget*>(owner));
    if (!hold || !hold->holding || !is_input(event->type)) return FALSE;
    record(*hold, event);
    return TRUE;
}

// Input the server gave the input window before the hold ended may still wait in the queue, and
// once the hold has ended its handlers would drop it: a press lost that way leaves the page a drag
// without its start. Once the server has handled the ungrab, what is queued for the input window
// joins the held input; everything else stays queued in its order.
void take_queued_input(InputHold& hold) {
    if (!hold.catcher) return;
    GdkDisplay* display = gtk_widget_get_display(hold.owner);
    gdk_display_sync(display);
    std::vector<GdkEvent*> others;
    while (GdkEvent* event = gdk_display_get_event(display)) {
        if (event->any.window == hold.catcher && is_input(event->type)) {
            record(hold, event);
            gdk_event_free(event);
        } else {
            others.push_back(event);
        }
    }
    for (GdkEvent* event : others) {
        gdk_display_put_event(display, event);
        gdk_event_free(event);
    }
}

GdkWindow* make_catcher(GtkWidget* owner) {
    GdkScreen* screen = gtk_widget_get_screen(owner);
    GdkWindow* root = gdk_screen_get_root_window(screen);
    GdkWindowAttr attr{};
    attr.wclass = GDK_INPUT_ONLY;
    attr.window_type = GDK_WINDOW_TEMP;  // override-redirect: no window manager places or decorates it
    attr.x = 0;
    attr.y = 0;
    attr.width = gdk_window_get_width(root);
    attr.height = gdk_window_get_height(root);
    attr.event_mask = GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK |
                      GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK;
    GdkWindow* catcher = gdk_window_new(root, &attr, GDK_WA_X | GDK_WA_Y);
    // GDK leaves an input-only window managed whatever its type; a managed one would wait for the
    // window manager to map it, and some never do.
    gdk_window_set_override_redirect(catcher, TRUE);
    // Its events go to the owner's handlers, as those of the owner's own windows do.
    gtk_widget_register_window(owner, catcher);
    return catcher;
}

}  // namespace

void WebWindow::prepare_input_hold() {
    if (!m_window) return;
    if (!g_object_get_data(G_OBJECT(m_window), kHookedKey)) {
        g_signal_connect(m_window, "event", G_CALLBACK(on_event), m_window);
        if (m_view) g_signal_connect(m_view, "event", G_CALLBACK(on_event), m_window);
        g_object_set_data(G_OBJECT(m_window), kHookedKey, GINT_TO_POINTER(1));
    }
    InputHold* hold = hold_of(m_window);
    if (!hold) {
        hold = new InputHold;
        hold->owner = m_window;
        g_object_set_data_full(G_OBJECT(m_window), kHoldKey, hold, [](gpointer p) { delete static_cast<InputHold*>(p); });
    }
    // The input window's events reach the handlers through this window; GTK drops them (with a
    // critical warning) while it is not realized, which a window made ahead and never shown is not.
    // Realizing the page's view the first time costs tens of milliseconds, in which a press given
    // right after the key would reach the desktop.
    gtk_widget_realize(m_window);
    if (m_view) gtk_widget_realize(GTK_WIDGET(m_view));
    if (!hold->catcher) hold->catcher = make_catcher(m_window);
}

void WebWindow::hold_input(std::chrono::milliseconds limit) {
    if (!m_window) return;
    prepare_input_hold();
    InputHold* hold = hold_of(m_window);
    hold->holding = true;
    gdk_window_show(hold->catcher);
    if (!hold->grab_all() && !hold->retry_source)
        hold->retry_source = g_timeout_add(kGrabRetryMs, +[](gpointer p) -> gboolean {
            auto* h = static_cast<InputHold*>(p);
            if (h->holding && !h->grab_all()) return G_SOURCE_CONTINUE;
            h->retry_source = 0;
            return G_SOURCE_REMOVE;
        }, hold);
    if (hold->limit_source) g_source_remove(hold->limit_source);
    hold->limit_source = g_timeout_add(guint(std::max<long long>(1, limit.count())), +[](gpointer p) -> gboolean {
        auto* h = static_cast<InputHold*>(p);
        h->limit_source = 0;
        h->stop();
        h->events.clear();
        return G_SOURCE_REMOVE;
    }, hold);
}

std::vector<HeldInput> WebWindow::take_held_input() {
    InputHold* hold = hold_of(m_window);
    if (!hold) return {};
    std::vector<HeldInput> events = std::exchange(hold->events, {});
    // Window coordinates: the window now stands where its page will take the input.
    int ox = 0, oy = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(m_window)) gdk_window_get_origin(gdk, &ox, &oy);
    for (auto& e : events) {
        e.x -= ox;
        e.y -= oy;
    }
    return events;
}

std::vector<HeldInput> WebWindow::release_input() {
    InputHold* hold = hold_of(m_window);
    if (!hold) return {};
    const bool was_holding = hold->holding;
    hold->stop();
    if (was_holding) take_queued_input(*hold);
    return take_held_input();
}

bool WebWindow::is_holding_input() const {
    const InputHold* hold = hold_of(m_window);
    return hold && hold->holding;
}

}  // namespace corvane::shell
