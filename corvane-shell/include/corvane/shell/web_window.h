// A labelled native window hosting one web view that shows a page of our own origin.
//
// Every member must be called on the UI thread (the GTK main loop). Windows are owned by the
// Application; a WebWindow* stays valid until its Destroyed event has been delivered.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "corvane/json.h"
#include "corvane/result.h"
#include "corvane/shell/shared_frame.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace corvane::shell {

class Application;

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// How long a window shown before its page's commit waits for it (see map_after_commit).
inline constexpr std::chrono::milliseconds kPageCommitBound{3000};

struct WindowOptions {
    std::string label;
    std::string url;  // relative to the page origin, e.g. "index.html?view=main"
    std::string title;
    int width = 800, height = 600;  // inner size, logical pixels
    int min_width = 0, min_height = 0;
    bool resizable = true;
    bool centered = false;  // placed in the middle of the screen when first shown
    bool decorations = true;
    bool always_on_top = false;
    bool visible = true;
    bool skip_taskbar = false;
    bool accept_focus = true;  // false: the window never takes the keyboard focus
    // true: show() before the page's first load is committed maps the window only once it is (or
    // once that load fails). A view mapped earlier makes WebKit hold the UI thread for up to half a
    // second waiting for a page that cannot load meanwhile, since this thread serves its files.
    // A page not committed within kPageCommitBound of the show is waited for no longer: the window
    // maps without it and a PageNotCommitted event tells the program.
    bool map_after_commit = false;
    // true: show() before the page has built its view (the #app element has content) maps the
    // window only once it has, so that a window opened for the first time does not show a blank
    // box while its scripts load; bounded by kPageCommitBound like the commit.
    bool map_after_view = false;
    // true: the page may open the camera (getUserMedia, video only); every other window's requests
    // for devices are refused.
    bool media_streams = false;
    // true: the window has an alpha channel and the page's transparent parts show what lies below
    // (where the screen has an RGBA visual); `background` is then ignored.
    bool transparent = false;
    std::optional<Rgba> background;
    // A desktop dock: typed so before it is realised (window managers read the type once, at the
    // first map) and given the keyboard focus on a press, since window managers never focus docks.
    bool dock = false;
    // Where the window first appears, physical pixels, handed to the window manager as the user's
    // choice (a window manager places a window without one where it likes).
    std::optional<std::pair<int, int>> position;
    // true: no window manager places, stacks or focuses the window (override-redirect), so that it
    // can stand above other clients' override-redirect windows (a full-screen player or game); it
    // is raised when shown and focus() hands it the keyboard itself.
    bool override_redirect = false;
};

// One input event held back from a window's page (see WebWindow::hold_input).
struct HeldInput {
    enum class Kind { Press, DoublePress, Release, Motion, Scroll, Key };
    Kind kind = Kind::Motion;
    double x = 0, y = 0;    // relative to the window's top-left corner, logical pixels
    int button = 0;         // Press, DoublePress, Release: 1 left, 2 middle, 3 right
    double dx = 0, dy = 0;  // Scroll: steps, positive right and down
    std::string key;        // Key (a press): the DOM key value, e.g. "Escape", "Enter", "c"
    bool shift = false, ctrl = false, alt = false, meta = false;
};

// Why a web view's page process went away.
enum class WebProcessEnd { Crashed, ExceededMemory, TerminatedByApi };

class WebWindow {
public:
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;
    ~WebWindow();

    const std::string& label() const { return m_label; }
    // The X11 window id once realised, else 0.
    std::uint64_t native_handle() const;

    void show();
    // Shows without activating: the window keeps the focus where it was.
    void show_inactive();
    void hide();
    bool is_visible() const;
    void unminimize();
    void focus();
    // The keyboard focus at once, set on the server: a window manager may refuse to activate a
    // window that no press of its own raised, and keys would then reach the window below. A window
    // the server has not mapped yet (the window manager still placing it) cannot take the focus:
    // it takes it when the server maps it.
    void take_input_focus();
    // Runs `fn` once the X server has mapped the window (a shown window is mapped only when the
    // window manager has placed it): now, or then. A hide before that drops it.
    void when_mapped(std::function<void()> fn);
    void close();  // as if the user closed it: CloseRequested first
    void set_always_on_top(bool on);
    // Mouse input passes through to whatever lies below (empty input shape). Fails, changing
    // nothing, where the display cannot shape input; a window not realized yet takes it then.
    Status set_ignore_mouse(bool ignore);
    // Only a frame `band` pixels wide along the edges of a width × height window is on the screen:
    // what lies inside shows through, and neither input nor a grab meets the window there.
    // A band of 0 gives the whole window back. A window not realized yet takes it then.
    Status set_outline_shape(int width, int height, int band);
    // Physical pixels on the X screen.
    void move_to(int x, int y);
    void resize(int width, int height);
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Geometry frame_geometry() const;
    int scale_factor() const;

    void reload();
    void load(const std::string& relative_url);
    // Fire and forget; failures are ignored.
    void evaluate_script(const std::string& script);
    // Runs `body` as the body of an async function in the page and hands its JSON result (or the
    // error text) to `done` on the UI thread.
    void call_async_function(const std::string& body, std::function<void(Result<Json>)> done);
    // Redraws the native window and its web view.
    void queue_redraw();
    // Hands the page's web process the pixels as the frame `id`; the page takes them with
    // __corvaneTakeSharedFrame(id) (web_extension/shared_frame.cpp). A page that cannot has only lost
    // the time of the copy.
    void send_shared_frame(const std::string& id, SharedFrame pixels);
    // Has the page's web process collect what the page's script dropped and give the freed memory
    // back to the system (web_extension/page_memory.cpp): for a page that has just let go of large
    // things and rests now.
    void return_page_memory();

    // Paints a picture or a plain colour over the page until uncover(). WebKit keeps what the page
    // painted before the window was hidden and shows it first when the window is mapped again; a
    // cover set before show() hides that until the page has repainted.
    // cover_with_screen: what the screen shows in that area of the X screen now (physical pixels,
    // taken while this window is not mapped there), scaled to the window and darkened by black of
    // opacity `dim` (0 to 1); `fallback` where the screen cannot be copied. `frame`, when given, is
    // a grab of that area (width x height RGBA rows) that left our windows kept out of captures
    // out: the cover takes their areas from it.
    void cover_with_screen(int x, int y, int width, int height, double dim, Rgba fallback,
                           const std::uint8_t* frame = nullptr);
    void cover(Rgba colour);
    void uncover();
    bool is_covered() const;

    // From now on the pointer and keyboard input of the whole screen comes to this window, also
    // before it is mapped (an invisible input window over the screen grabs them where no other
    // client holds them), and is recorded in order instead of reaching the page; what the pointer
    // did since a capture key took it (HotkeyPointer::Taken) comes first. release_input()
    // ends that and returns what came; the input is let go by itself, and what came dropped,
    // after `limit`. Holding again while held keeps what came so far. take_held_input() returns
    // what came so far and keeps holding, so what comes while the page takes it is held in turn.
    void hold_input(std::chrono::milliseconds limit);
    // Makes what holding needs (the realized window and page, the input window) ahead, so that
    // the first hold maps and grabs as quickly as later ones. Nothing is mapped or grabbed.
    void prepare_input_hold();
    std::vector<HeldInput> take_held_input();
    std::vector<HeldInput> release_input();
    bool is_holding_input() const;

    GtkWidget* gtk_window() const { return m_window; }
    WebKitWebView* web_view() const { return m_view; }
    // Whether the page's first load has been committed (its web process runs).
    bool page_committed() const { return m_page_committed; }
    // Whether a show() waits for the page (see map_after_commit and map_after_view).
    bool show_pending() const { return m_pending_show != PendingShow::None; }
    // Runs `fn` once the window has its native handle: now, or when it is realized (which may
    // wait for the page's commit, see the constructor).
    void when_realized(std::function<void()> fn);

private:
    friend class Application;
    WebWindow(Application& app, const WindowOptions& options);

    Application& m_app;
    std::string m_label;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    bool m_ignore_mouse = false;
    bool m_page_committed = false;  // the page's first load has been committed
    bool m_map_after_commit = false;
    enum class PendingShow { None, Active, Inactive };
    PendingShow m_pending_show = PendingShow::None;  // a show() waiting for the commit
    unsigned m_commit_wait = 0;                      // the GLib source bounding that wait
    void wait_for_commit_at_most(std::chrono::milliseconds bound);
    bool m_map_after_view = false;
    bool m_view_built = false;  // the page's view has content
    unsigned m_view_poll = 0;   // the GLib source of the next question
    bool m_focus_when_shown = false;  // focus() came while the show was waiting
    bool waits_for_view() const { return m_map_after_view && !m_view_built; }
    void ask_view_built();
    void ask_view_built_soon();
    std::vector<std::function<void()>> m_on_realized;
    bool m_mapped_on_server = false;
    bool m_override_redirect = false;  // between the server's MapNotify and UnmapNotify
    std::vector<std::function<void()>> m_on_mapped;
    void map_pending_show();
};

}  // namespace corvane::shell
