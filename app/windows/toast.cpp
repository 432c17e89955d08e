#include "windows/toast.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "corvane/shell/application.h"
#include "lib/events.h"
#include "windows/app_state_access.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

constexpr auto kToastVisibleFor = std::chrono::milliseconds(2200);
// The card's size with a one-line subtitle, and what each further line adds (the page's line).
constexpr int kToastWidth = 320, kToastHeight = 76, kToastLineHeight = 16;
constexpr std::size_t kForcedSubtitleChars = 120;
constexpr shell::Rgba kToastBackdrop{0x0F, 0x17, 0x2A, 0xFF};

// A toast asked for while a hold lives: only the latest is shown once the holds end.
struct HeldToast {
    shell::Application* app;
    std::atomic<std::uint64_t>* generation;
    CornerToastPayload payload;
    const std::atomic<bool>* hide_self_from_capture;
};

std::mutex g_hold_mutex;
int g_holds = 0;
std::optional<HeldToast> g_held;

std::int32_t round_saturate(double v) {
    const double r = std::round(v);  // halves away from zero
    if (r >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (r <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(r);
}

// Keeps ASCII letters, digits and - . _ ~; every other byte becomes %XX.
std::string percent_encode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// The first n Unicode characters of UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t count = 0, i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == n) break;
            ++count;
        }
    }
    return std::string(s.substr(0, i));
}

shell::Application* current_app() { return shell::Application::current(); }

// Until the page has painted the card, a toast window that was not on screen shows what the
// screen shows beneath it: a new window's page is still loading (a blank box), and a window
// shown again first shows what its page painted before the last hide.
constexpr int kPaintedQueries = 100;
constexpr guint kPaintedQueryPauseMs = 30;
std::atomic<std::uint64_t> g_toast_cover_generation{0};

void uncover_toast(std::uint64_t generation) {
    if (g_toast_cover_generation.load() != generation) return;
    if (auto* app = current_app())
        if (auto* window = app->window(kToastLabel)) window->uncover();
}

// UI thread. Hands the page the card and asks whether it has been painted; a page that has not
// loaded its view yet is asked again shortly, and after about 3 s the cover goes regardless. The
// card goes with each question: a page still loading when the event was sent (a window pre-warmed
// moments before) missed it, and showing the same card again changes nothing.
void uncover_toast_when_painted(std::uint64_t generation, int queries_left, std::shared_ptr<const std::string> card) {
    auto* app = current_app();
    auto* window = app ? app->window(kToastLabel) : nullptr;
    if (!window || g_toast_cover_generation.load() != generation) return;
    const std::string body = "const painted = window.__corvaneToastPainted;\n"
                             "if (!painted || !window.__CORVANE__.__emit('toast-show', " + *card + ")) return null;\n"
                             "return await painted();";
    window->call_async_function(body, [generation, queries_left, card](Result<Json> answer) {
        const bool loaded = answer && !answer->is_null();
        if (loaded || queries_left <= 0) return uncover_toast(generation);
        struct Retry {
            std::uint64_t generation;
            int queries_left;
            std::shared_ptr<const std::string> card;
        };
        auto* retry = new Retry{generation, queries_left - 1, card};
        g_timeout_add(kPaintedQueryPauseMs, +[](gpointer data) -> gboolean {
            std::unique_ptr<Retry> again(static_cast<Retry*>(data));
            uncover_toast_when_painted(again->generation, again->queries_left, again->card);
            return G_SOURCE_REMOVE;
        }, retry);
    });
}

// A window made without a card (the pre-warmed one) shows each card it is sent.
Status create_toast_window(shell::Application& app, const CornerToastPayload* p) {
    shell::WindowOptions o;
    o.label = std::string(kToastLabel);
    o.url = "index.html?view=toast";
    if (p)
        o.url += "&title=" + percent_encode(p->title) + "&subtitle=" + percent_encode(p->subtitle) +
                 "&kind=" + percent_encode(p->kind);
    o.title = "珂梵 Corvane Toast";
    o.width = kToastWidth;
    o.height = kToastHeight;
    o.resizable = false;
    o.decorations = false;
    o.always_on_top = true;
    o.skip_taskbar = true;
    o.visible = false;
    o.accept_focus = false;
    o.background = kToastBackdrop;
    auto created = app.create_window(o);
    if (!created) return fail("failed to create toast window: " + created.error());
    disable_window_transitions(**created);
    return ok();
}

}  // namespace

namespace {

// The toast command's refusals keep the words the page has always been given.
std::string toast_fault_text(const RecordFault& fault) {
    if (fault.kind == RecordFault::Kind::NotRecord) return "invalid type: expected struct CornerToastPayload";
    return "invalid type: expected a string for " + fault.key;
}

}  // namespace

// Absent or null keys take their defaults; unknown keys are ignored.
const RecordFields<CornerToastPayload>& json_fields(CornerToastPayload*) {
    using R = CornerToastPayload;
    constexpr FieldRule null_as_absent = FieldRule::NullAsAbsent;
    static constexpr JsonField<R> fields[] = {
        field<&R::title>("title", null_as_absent),
        field<&R::subtitle>("subtitle", null_as_absent),
        field<&R::kind>("kind", null_as_absent),
    };
    static constexpr RecordFields<R> record{
        .name = "CornerToastPayload", .fields = fields, .fault_text = toast_fault_text};
    return record;
}

int toast_subtitle_lines(std::string_view subtitle) {
    // The page's sizes: the subtitle's font and line, and the room beside the badge in the card.
    constexpr double kFontPx = 11.5, kRoomPx = kToastWidth - 2 * 14 - 2 - 26 - 11;
    double width = 0;
    for (std::size_t i = 0; i < subtitle.size();) {
        const auto lead = static_cast<unsigned char>(subtitle[i]);
        const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Three- and four-byte characters (CJK, full-width punctuation) take a full em.
        width += n >= 3 ? kFontPx : 0.62 * kFontPx;
        i += n;
    }
    return std::clamp(int(std::ceil(width / kRoomPx)), 1, kToastSubtitleLines);
}

ToastGeometry toast_geometry(std::int32_t display_x, std::int32_t display_y, std::int32_t display_width,
                             std::int32_t display_height, double scale, int subtitle_lines) {
    const double s = std::isfinite(scale) ? std::max(scale, 0.5) : 1.0;
    const int more = std::clamp(subtitle_lines, 1, kToastSubtitleLines) - 1;
    const std::int32_t w = round_saturate(kToastWidth * s), h = round_saturate((kToastHeight + more * kToastLineHeight) * s);
    const std::int32_t mx = round_saturate(20 * s), my = round_saturate(64 * s);
    const auto place = [](std::int64_t v) { return round_saturate(double(v)); };
    return ToastGeometry{place(std::int64_t(display_x) + display_width - w - mx),
                         place(std::int64_t(display_y) + display_height - h - my), w, h};
}

Status prewarm_toast_window(shell::Application& app) {
    return run_on_ui([&app]() -> Status {
        if (app.window(kToastLabel)) return ok();
        return create_toast_window(app, nullptr);
    });
}

ToastHold::ToastHold() {
    std::lock_guard lock(g_hold_mutex);
    ++g_holds;
}

ToastHold::~ToastHold() {
    std::optional<HeldToast> held;
    {
        std::lock_guard lock(g_hold_mutex);
        if (--g_holds > 0) return;
        held = std::exchange(g_held, std::nullopt);
    }
    if (held) (void)show_toast_window(*held->app, *held->generation, held->payload, held->hide_self_from_capture);
}

Status show_toast_window(shell::Application& app, std::atomic<std::uint64_t>& toast_generation,
                         const CornerToastPayload& payload, const std::atomic<bool>* hide_self_from_capture) {
    if (hide_self_from_capture && hide_self_from_capture->load()) return ok();
    {
        std::lock_guard lock(g_hold_mutex);
        if (g_holds > 0) {
            g_held = HeldToast{&app, &toast_generation, payload, hide_self_from_capture};
            return ok();
        }
    }
    CORVANE_TRY(run_on_ui([&]() -> Status {
        auto* window = app.window(kToastLabel);
        if (!window) {
            CORVANE_TRY(create_toast_window(app, &payload));
            window = app.window(kToastLabel);
        }
        (void)window->set_ignore_mouse(true);
        window->set_always_on_top(true);
        const bool was_visible = window->is_visible();
        g_toast_cover_generation.fetch_add(1);
        if (auto display = app.primary_display()) {
            const auto g = toast_geometry(display->x, display->y, display->width, display->height, display->scale,
                                          toast_subtitle_lines(payload.subtitle));
            window->resize(g.width, g.height);
            window->move_to(g.x, g.y);
            if (!was_visible) window->cover_with_screen(g.x, g.y, g.width, g.height, 0.0, kToastBackdrop);
        } else if (!was_visible) {
            window->cover(kToastBackdrop);
        }
        // The toast never takes the focus: it is shown without activation and accepts no focus.
        window->show_inactive();
        wake_window_paint(*window, true);
        return ok();
    }));
    const Json card = json_write(payload);
    emit_event("toast-show", card);
    // Posted after the event, so the page shows this card when it is asked.
    shell::Application::post([generation = g_toast_cover_generation.load(), card = std::make_shared<const std::string>(card.dump(-1, ' ', false, Json::error_handler_t::replace))] {
        uncover_toast_when_painted(generation, kPaintedQueries, card);
    });
    const std::uint64_t generation = toast_generation.fetch_add(1) + 1;
    std::thread([&app, &toast_generation, generation] {
        std::this_thread::sleep_for(kToastVisibleFor);
        if (toast_generation.load() != generation) return;
        shell::Application::post([&app, &toast_generation, generation] {
            if (toast_generation.load() != generation) return;
            if (auto* window = app.window(kToastLabel)) window->hide();
        });
    }).detach();
    return ok();
}

void notify_corner_toast(shell::Application& app, AppState& state, std::string_view title, std::string_view subtitle,
                         std::string_view kind) {
    if (state_hides_self_from_capture(&state)) return;
    if (auto enabled = state_show_corner_toast(&state); enabled && !*enabled) return;
    if (kind != "warning") {
        const bool main_visible = run_on_ui([&app] {
            auto* main = app.window("main");
            return main && main->is_visible();
        });
        if (main_visible) return;
    }
    (void)show_toast_window(app, state_toast_generation(&state),
                            CornerToastPayload{std::string(title), std::string(subtitle), std::string(kind)},
                            state_hide_self_flag(&state));
}

void notify_corner_toast(AppState& state, std::string_view title, std::string_view subtitle, std::string_view kind) {
    if (auto* app = current_app()) notify_corner_toast(*app, state, title, subtitle, kind);
}

void show_forced_toast(shell::Application& app, AppState& state, std::string_view title, std::string_view subtitle,
                       std::string_view kind) {
    if (state_hides_self_from_capture(&state)) return;
    (void)show_toast_window(app, state_toast_generation(&state),
                            CornerToastPayload{std::string(title), first_chars(subtitle, kForcedSubtitleChars), std::string(kind)},
                            state_hide_self_flag(&state));
}

void show_forced_toast(AppState& state, std::string_view title, std::string_view subtitle, std::string_view kind) {
    if (auto* app = current_app()) show_forced_toast(*app, state, title, subtitle, kind);
}

}  // namespace corvane::app
