// The clipboard through GTK on the X11 CLIPBOARD selection; the change counter through XFixes.
#include <gtk/gtk.h>
#include <poll.h>
#include <xcb/res.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_set>

#include <unistd.h>

#include "corvane/platform/clipboard.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "../common/image_decode_internal.h"
#include "xcb_connection.h"

namespace corvane::platform {
namespace {

constexpr int kOpenAttempts = 15;
constexpr int kFallbackAttempts = 5;
constexpr int kReadAttempts = 6;
constexpr auto kRetryPause = std::chrono::milliseconds(15);
constexpr auto kHungOwner = std::chrono::seconds(1);
// A UI thread that does not run our closure in this time is taken as absent (no GTK loop).
constexpr auto kUiAnswerLimit = std::chrono::seconds(10);

std::unexpected<PlatformError> clipboard_error(std::string detail) {
    return std::unexpected(PlatformError{PlatformErrorKind::Clipboard, std::move(detail)});
}

void pause_between_attempts() { g_usleep(gulong(std::chrono::microseconds(kRetryPause).count())); }

bool on_ui_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs fn on the UI thread and waits for its result; runs it directly when already there. When
// the UI thread does not take the work in time the work is dropped, never run later: a caller told
// that its write failed must not find it on the clipboard afterwards.
template <class T, class F>
PlatformResult<T> on_ui(F fn) {
    if (on_ui_thread()) return fn();
    enum : int { kWaiting, kTaken, kDropped };
    auto promise = std::make_shared<std::promise<PlatformResult<T>>>();
    auto turn = std::make_shared<std::atomic<int>>(kWaiting);
    auto future = promise->get_future();
    Runtime::instance().post_to_ui([promise, turn, fn = std::move(fn)]() mutable {
        int waiting = kWaiting;
        if (turn->compare_exchange_strong(waiting, kTaken)) promise->set_value(fn());
    });
    if (future.wait_for(kUiAnswerLimit) != std::future_status::ready) {
        int waiting = kWaiting;
        if (turn->compare_exchange_strong(waiting, kDropped)) return clipboard_error("the user-interface thread did not answer");
        // Taken just now: it is running and ends soon.
    }
    return future.get();
}

GtkClipboard* system_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

struct OfferedImage {
    std::vector<std::uint8_t> png;
    std::vector<std::uint8_t> bmp;
};

enum TargetInfo : guint { kPng = 1, kBmp = 2, kText = 3 };

void give_image(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
    auto* offer = static_cast<OfferedImage*>(owner);
    const auto& bytes = info == kPng ? offer->png : offer->bmp;
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, bytes.data(), gint(bytes.size()));
}

void drop_image(GtkClipboard*, gpointer owner) { delete static_cast<OfferedImage*>(owner); }

void give_text(GtkClipboard*, GtkSelectionData* data, guint, gpointer owner) {
    auto* text = static_cast<std::string*>(owner);
    gtk_selection_data_set_text(data, text->data(), gint(text->size()));
}

void drop_text(GtkClipboard*, gpointer owner) { delete static_cast<std::string*>(owner); }

// Takes the selection with our own offer; false when GTK could not become its owner.
bool offer_image(const std::shared_ptr<const OfferedImage>& prepared) {
    std::vector<GtkTargetEntry> targets;
    if (!prepared->png.empty()) targets.push_back({const_cast<gchar*>("image/png"), 0, kPng});
    if (!prepared->bmp.empty()) targets.push_back({const_cast<gchar*>("image/bmp"), 0, kBmp});
    auto* offer = new OfferedImage(*prepared);
    if (!gtk_clipboard_set_with_data(system_clipboard(), targets.data(), guint(targets.size()), give_image, drop_image, offer)) {
        delete offer;
        return false;
    }
    gtk_clipboard_set_can_store(system_clipboard(), nullptr, 0);
    return true;
}

bool clipboard_has_owner();

bool offer_image_through_pixbuf(const RgbaFrame& frame) {
    GBytes* bytes = g_bytes_new(frame.pixels.data(), frame.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(frame.width),
                                                  int(frame.height), int(frame.width * 4));
    g_bytes_unref(bytes);
    if (!pixbuf) return false;
    gtk_clipboard_set_image(system_clipboard(), pixbuf);
    g_object_unref(pixbuf);
    return clipboard_has_owner();
}

bool offer_text(std::string_view text) {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, kText);
    int n = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
    gtk_target_list_unref(list);
    auto* owned = new std::string(text);
    bool taken = gtk_clipboard_set_with_data(system_clipboard(), targets, guint(n), give_text, drop_text, owned);
    gtk_target_table_free(targets, n);
    if (!taken) {
        delete owned;
        return false;
    }
    gtk_clipboard_set_can_store(system_clipboard(), nullptr, 0);
    return true;
}

// Blank: nothing but Unicode white space.
bool is_blank(std::string_view s) {
    gchar* valid = g_utf8_make_valid(s.data(), gssize(s.size()));
    bool blank = true;
    for (const gchar* p = valid; *p && blank; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        blank = g_unichar_isspace(c) || c == 0x85 || c == 0x1680 || c == 0x180E || c == 0x200B;
    }
    g_free(valid);
    return blank;
}

// UI thread: the bytes the owner gives for one target (none when it gives none).
std::vector<std::uint8_t> read_target_bytes_on_ui(const char* target) {
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(system_clipboard(), gdk_atom_intern_static_string(target));
    if (!data) return {};
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    std::vector<std::uint8_t> out;
    if (bytes && length > 0) out.assign(bytes, bytes + length);
    gtk_selection_data_free(data);
    return out;
}

using PictureBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// A picture kept encoded past this is read from its owner again instead.
constexpr std::size_t kKeptPictureLimit = std::size_t(64) << 20;

struct ChangeCounter {
    std::mutex mutex;
    x11::XcbConnection* x = nullptr;
    std::uint64_t count = 0;
    std::uint8_t xfixes_first_event = 0;
    std::optional<ClipboardChangeSource> last_source;
    // The encoded picture last read whole from the clipboard, as its owner gave it, while the
    // clipboard stays at the change it was read at (`kept_change`): the history's watcher reads
    // every copy, and F3 on that same copy then decodes these bytes instead of asking the owner
    // to send a large picture again. Let go at the next change.
    PictureBytes kept;
    std::uint64_t kept_change = 0;
};

// The executable's file name, else the name the kernel keeps for the process (readable for any
// user's process, where the executable link is not); empty when the process has gone.
std::string executable_of_pid(std::uint32_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(dir + "/exe", ec);
    if (!ec && !exe.filename().empty()) return exe.filename().string();
    std::string name;
    std::ifstream comm(dir + "/comm");
    std::getline(comm, name);
    return name;
}

std::optional<std::uint32_t> client_pid(x11::XcbConnection& x, xcb_window_t window) {
    // The reply also names the client by its resource id: only the value of the process-id kind counts.
    const xcb_res_client_id_spec_t wanted{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto* reply = xcb_res_query_client_ids_reply(x.conn, xcb_res_query_client_ids(x.conn, 1, &wanted), nullptr);
    if (!reply) return std::nullopt;
    std::optional<std::uint32_t> pid;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem && !pid; xcb_res_client_id_value_next(&it)) {
        const xcb_res_client_id_spec_t& named = *reinterpret_cast<const xcb_res_client_id_spec_t*>(it.data);  // each value leads with it
        if ((named.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && xcb_res_client_id_value_value_length(it.data) >= 1)
            pid = *xcb_res_client_id_value_value(it.data);
    }
    std::free(reply);
    return pid;
}

// The process ids the server knows its local clients by (each one's at its connection).
std::unordered_set<std::uint32_t> known_client_pids(x11::XcbConnection& x) {
    std::unordered_set<std::uint32_t> pids;
    auto* clients = xcb_res_query_clients_reply(x.conn, xcb_res_query_clients(x.conn), nullptr);
    if (!clients) return pids;
    for (auto it = xcb_res_query_clients_clients_iterator(clients); it.rem; xcb_res_client_next(&it))
        if (auto pid = client_pid(x, it.data->resource_base)) pids.insert(*pid);
    std::free(clients);
    return pids;
}

// A living process (not a thread of one) that holds a socket.
bool living_process_with_socket(std::uint32_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream status(dir + "/status");
    bool alive = false, whole_process = false;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("State:")) {
            const auto at = line.find_first_not_of(" \t", 6);
            alive = at != std::string::npos && line[at] != 'Z' && line[at] != 'X';
        }
        if (line.starts_with("Tgid:")) whole_process = std::strtoul(line.c_str() + 5, nullptr, 10) == pid;
    }
    if (!alive || !whole_process) return false;
    std::error_code ec;
    for (std::filesystem::directory_iterator fd(dir + "/fd", ec), end; !ec && fd != end; fd.increment(ec)) {
        std::error_code link_ec;
        if (std::filesystem::read_symlink(fd->path(), link_ec).string().starts_with("socket:")) return true;
    }
    return false;
}

// Whether the process started within the last few seconds (its start time against the uptime,
// both in the kernel's clock ticks since boot).
bool started_lately(std::uint32_t pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // After the name: state is field 3, the start time field 22.
    for (int n = 3; n < 22 && fields >> field;) ++n;
    unsigned long long start_ticks = 0;
    if (!(fields >> start_ticks)) return false;
    double uptime = 0;
    if (!(std::ifstream("/proc/uptime") >> uptime)) return false;
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    return ticks > 0 && uptime - double(start_ticks) / ticks <= 10.0;
}

// A program that forks to stay in the background (xclip does) keeps the connection its parent
// opened, and the server names the parent, which has gone. Its heir is born just after it (within
// seconds of the copy), holds a socket and is not known to the server under its own id; nothing
// when no process fits.
std::optional<std::uint32_t> connection_heir(x11::XcbConnection& x, std::uint32_t gone) {
    constexpr std::uint32_t kBornWithin = 32;
    std::optional<std::unordered_set<std::uint32_t>> known;
    for (std::uint32_t pid = gone + 1; pid <= gone + kBornWithin; ++pid) {
        if (!living_process_with_socket(pid) || !started_lately(pid)) continue;
        if (!known) known = known_client_pids(x);
        if (!known->contains(pid)) return pid;
    }
    return std::nullopt;
}

// The managed top-level window of the same client (same resource-id base), if any: the owner
// of a selection is often an unmapped helper window that carries neither title nor process id.
std::optional<xcb_window_t> client_top_level(x11::XcbConnection& x, xcb_window_t window) {
    const std::uint32_t mask = xcb_get_setup(x.conn)->resource_id_mask;
    if (auto clients = x11::property_u32(x, x.root, x11::atom(x, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW))
        for (std::uint32_t w : *clients)
            if ((w & ~mask) == (window & ~mask)) return w;
    return std::nullopt;
}

// The title is that of the client's top-level window, the helper's own name only when it has none
// (toolkits name every window they make after the program).
std::string client_title(x11::XcbConnection& x, xcb_window_t window, std::optional<xcb_window_t> top) {
    if (top)
        if (auto title = x11::window_title(x, *top); title && !title->empty()) return *title;
    if (auto title = x11::window_title(x, window); title && !title->empty()) return *title;
    return {};
}

std::optional<std::uint32_t> net_wm_pid(x11::XcbConnection& x, xcb_window_t window) {
    auto pid = x11::property_u32(x, window, x11::atom(x, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (!pid || pid->empty() || (*pid)[0] == 0) return std::nullopt;
    return (*pid)[0];
}

const std::uint32_t kOwnPid = std::uint32_t(::getpid());

struct NotedWindow {
    WindowSource source;
    bool ours = false;
};

// The owner's process: the server's record of the client, else the top-level window's own claim;
// a process that has gone is followed to the heir of its connection.
NotedWindow owner_source(x11::XcbConnection& x, xcb_window_t owner) {
    NotedWindow noted;
    if (owner == XCB_NONE) return noted;
    const auto top = client_top_level(x, owner);
    std::optional<std::uint32_t> pid = client_pid(x, owner);
    if ((!pid || *pid == 0) && top) pid = net_wm_pid(x, *top);
    if ((!pid || *pid == 0)) pid = net_wm_pid(x, owner);
    if (pid && *pid != 0) {
        noted.ours = *pid == kOwnPid;
        noted.source.app_name = executable_of_pid(*pid);
        if (noted.source.app_name.empty())
            if (auto heir = connection_heir(x, *pid)) noted.source.app_name = executable_of_pid(*heir);
    }
    noted.source.title = client_title(x, owner, top);
    return noted;
}

NotedWindow active_source(x11::XcbConnection& x) {
    NotedWindow noted;
    auto active = x11::property_u32(x, x.root, x11::atom(x, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!active || active->empty() || (*active)[0] == XCB_NONE) return noted;
    const xcb_window_t w = (*active)[0];
    if (auto title = x11::window_title(x, w)) noted.source.title = *title;
    auto pid = net_wm_pid(x, w);
    if (!pid) pid = client_pid(x, w);
    if (pid && *pid != 0) {
        noted.ours = *pid == kOwnPid;
        noted.source.app_name = executable_of_pid(*pid);
    }
    return noted;
}

// Counts the queued selection events, noting where each came from. Holds c.mutex.
void drain_selection_events(ChangeCounter& c) {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c.x->conn)) {
        // Errors of the look-ups below (a window gone meanwhile) come here too; they change nothing.
        if (ev->response_type == 0) {
            std::free(ev);
            continue;
        }
        // Only the selection's own events are changes: every client is sent MappingNotify when
        // the keyboard map changes (a layout switch, an input method, xdotool), and counting
        // those made the clipboard look new, read again whole and not shared with a read of it
        // already in flight.
        if ((ev->response_type & 0x7F) == c.xfixes_first_event + XCB_XFIXES_SELECTION_NOTIFY) {
            ++c.count;
            c.kept.reset();
            auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(ev);
            NotedWindow owner = owner_source(*c.x, notify->owner), active = active_source(*c.x);
            c.last_source = ClipboardChangeSource{std::move(owner.source), std::move(active.source), owner.ours, active.ours};
        }
        std::free(ev);
    }
}

ChangeCounter& change_counter() {
    static ChangeCounter* counter = [] {
        auto* c = new ChangeCounter;
        c->x = x11::open_private_xcb();
        if (c->x && c->x->has_xfixes) {
            std::uint32_t mask = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                 XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                 XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;
            if (const auto* ext = xcb_get_extension_data(c->x->conn, &xcb_xfixes_id)) c->xfixes_first_event = ext->first_event;
            xcb_xfixes_select_selection_input(c->x->conn, c->x->root, x11::atom(*c->x, "CLIPBOARD"), mask);
            xcb_flush(c->x->conn);
        }
        return c;
    }();
    return *counter;
}

// Whether some client owns the CLIPBOARD selection at all (an owner that does not answer is busy;
// no owner means an empty clipboard).
bool clipboard_has_owner() {
    ChangeCounter& c = change_counter();
    std::lock_guard lock(c.mutex);
    if (!c.x) return false;
    xcb_get_selection_owner_reply_t* r = xcb_get_selection_owner_reply(
        c.x->conn, xcb_get_selection_owner(c.x->conn, x11::atom(*c.x, "CLIPBOARD")), nullptr);
    bool owned = r && r->owner != XCB_NONE;
    std::free(r);
    return owned;
}

// What the clipboard's owner offers, for the reader below.
struct OfferedTargets {
    bool owned = true;  // false: nobody owns the clipboard, it is empty
    bool png = false, bmp = false, text = false;
};

// UI thread.
PlatformResult<OfferedTargets> read_offered_targets_on_ui() {
    GdkAtom* targets = nullptr;
    gint count = 0;
    bool answered = false;
    for (int attempt = 1; attempt <= kReadAttempts && !answered; ++attempt) {
        auto asked = std::chrono::steady_clock::now();
        answered = gtk_clipboard_wait_for_targets(system_clipboard(), &targets, &count);
        if (!answered && !clipboard_has_owner()) return OfferedTargets{.owned = false};
        // An owner that let GTK's own time limit run out is hung, not busy: asking again would
        // only hold the UI thread for that long once more.
        if (!answered && std::chrono::steady_clock::now() - asked > kHungOwner) break;
        if (!answered && attempt < kReadAttempts) pause_between_attempts();
    }
    if (!answered) return clipboard_error("clipboard temporarily occupied by another application");
    auto offered = [&](const char* name) {
        GdkAtom wanted = gdk_atom_intern_static_string(name);
        return std::find(targets, targets + count, wanted) != targets + count;
    };
    OfferedTargets out{.png = offered("image/png"), .bmp = offered("image/bmp"), .text = gtk_targets_include_text(targets, count) != FALSE};
    g_free(targets);
    return out;
}

// Asks the owner on the UI thread, step by step, and decodes an image on the calling thread: a
// large picture's decoding then holds no window still. Any thread. `picture` receives the
// encoded bytes an image was decoded from.
PlatformResult<ClipboardContent> read_clipboard_content_where_called(PictureBytes* picture = nullptr) {
    auto offered = on_ui<OfferedTargets>([] { return read_offered_targets_on_ui(); });
    if (!offered) return std::unexpected(offered.error());
    const auto nothing = [] { return PlatformResult<ClipboardContent>(std::in_place, std::in_place_type<std::monostate>); };
    if (!offered->owned) return nothing();
    for (const auto& [target, present] : {std::pair{"image/png", offered->png}, std::pair{"image/bmp", offered->bmp}}) {
        if (!present) continue;
        auto bytes = on_ui<std::vector<std::uint8_t>>(
            [target]() -> PlatformResult<std::vector<std::uint8_t>> { return read_target_bytes_on_ui(target); });
        if (!bytes) return std::unexpected(bytes.error());
        if (bytes->empty()) continue;
        auto decoded = decode_outside_image_frame(ByteView(bytes->data(), bytes->size()));
        if (decoded && !decoded->empty()) {
            if (picture) *picture = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
            return PlatformResult<ClipboardContent>(std::in_place, std::in_place_type<RgbaFrame>, std::move(*decoded));
        }
    }
    if (!offered->text) return nothing();
    auto text = on_ui<std::string>([]() -> PlatformResult<std::string> {
        gchar* got = gtk_clipboard_wait_for_text(system_clipboard());
        std::string out(got ? got : "");
        g_free(got);
        return out;
    });
    if (!text) return std::unexpected(text.error());
    if (text->empty() || is_blank(*text)) return nothing();
    return PlatformResult<ClipboardContent>(std::in_place, std::in_place_type<std::string>, std::move(*text));
}

// One selection transfer at a time from the threads that are not the UI thread. GTK runs the UI
// work of a second read inside the nested loop of the first and asks the owner again on a second
// widget; an owner serving a large picture in pieces serves one requestor at a time (xclip does),
// so the second request went unanswered until GTK gave up after 30 s, and the first read could
// not return before it. A reader arriving while another reads the same change takes that read's
// result instead of asking again.
struct ReadTurns {
    std::mutex transfer;  // held across every transfer made for a non-UI caller
    std::mutex state;
    std::uint64_t change = 0;  // the change the read in flight is of
    std::shared_future<PlatformResult<ClipboardContent>> in_flight;
    std::size_t joined = 0;  // readers waiting for the read in flight
};

ReadTurns& read_turns() {
    static ReadTurns* turns = new ReadTurns;
    return *turns;
}

// Keeps what a read of `change` decoded its picture from, unless the clipboard changed while it
// was read (the bytes may then be the next owner's).
void keep_picture(std::uint64_t change, PictureBytes bytes) {
    if (!bytes || bytes->size() > kKeptPictureLimit) return;
    ChangeCounter& c = change_counter();
    std::lock_guard lock(c.mutex);
    if (!c.x) return;  // no counter: nothing would tell that the clipboard changed
    std::free(xcb_get_input_focus_reply(c.x->conn, xcb_get_input_focus(c.x->conn), nullptr));
    drain_selection_events(c);
    if (c.count != change) return;
    c.kept = std::move(bytes);
    c.kept_change = change;
}

// The kept picture when the clipboard is still at the change it was read at.
PictureBytes kept_picture(std::uint64_t change) {
    ChangeCounter& c = change_counter();
    std::lock_guard lock(c.mutex);
    return c.kept && c.kept_change == change && c.count == change ? c.kept : nullptr;
}

PlatformResult<ClipboardContent> read_clipboard_content_in_turn() {
    // The UI thread cannot wait for a read that needs it to run.
    if (on_ui_thread()) return read_clipboard_content_where_called();
    ReadTurns& t = read_turns();
    for (;;) {
        const std::uint64_t change = clipboard_change_count();
        if (auto kept = kept_picture(change)) {
            auto decoded = decode_outside_image_frame(ByteView(kept->data(), kept->size()));
            if (decoded && !decoded->empty())
                return PlatformResult<ClipboardContent>(std::in_place, std::in_place_type<RgbaFrame>, std::move(*decoded));
        }
        std::unique_lock lock(t.state);
        if (t.in_flight.valid()) {
            auto other = t.in_flight;
            const bool same_change = t.change == change;
            ++t.joined;
            lock.unlock();
            other.wait();
            if (same_change) return other.get();
            continue;  // a read of an older change: ours comes after it
        }
        std::promise<PlatformResult<ClipboardContent>> promise;
        t.in_flight = promise.get_future().share();
        t.change = change;
        t.joined = 0;
        lock.unlock();
        PlatformResult<ClipboardContent> mine = clipboard_error("the clipboard was not read");
        PictureBytes picture;
        {
            std::lock_guard transfer(t.transfer);
            mine = read_clipboard_content_where_called(&picture);
        }
        keep_picture(change, std::move(picture));
        lock.lock();
        t.in_flight = {};
        const bool shared = t.joined > 0;
        lock.unlock();
        // A large picture is copied only for readers that joined; the reader alone keeps it.
        if (shared) promise.set_value(mine);
        else promise.set_value(clipboard_error("the clipboard was not read"));
        return mine;
    }
}

}  // namespace

PlatformResult<void> write_image_to_clipboard_on_ui(const RgbaFrame& frame) {
    auto dib = build_dib_bytes(frame);
    if (!dib) return std::unexpected(dib.error());
    auto prepared = std::make_shared<OfferedImage>();
    prepared->bmp = bmp_file_from_dib(*dib);
    if (auto png = encode_png_fast(frame)) prepared->png = std::move(*png);  // without it, the bitmap alone
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        if (offer_image(prepared)) return {};
        if (attempt < kOpenAttempts) pause_between_attempts();
    }
    for (int attempt = 1; attempt <= kFallbackAttempts; ++attempt) {
        if (offer_image_through_pixbuf(frame)) return {};
        if (attempt < kFallbackAttempts) pause_between_attempts();
    }
    return clipboard_error("OpenClipboard failed after 15 retries: could not take the X11 CLIPBOARD selection");
}

PlatformResult<void> write_text_to_clipboard_on_ui(std::string_view text) {
    for (int attempt = 1; attempt <= 1 + kFallbackAttempts; ++attempt) {
        if (offer_text(text)) return {};
        if (attempt <= kFallbackAttempts) pause_between_attempts();
    }
    return clipboard_error("Could not place the specified text to the clipboard");
}

PlatformResult<ClipboardContent> read_clipboard_content_on_ui() { return read_clipboard_content_where_called(); }

PlatformResult<void> write_image_to_clipboard(const RgbaFrame& frame) {
    return on_ui<void>([frame] { return write_image_to_clipboard_on_ui(frame); });
}

PlatformResult<void> write_text_to_clipboard(std::string_view text) {
    return on_ui<void>([owned = std::string(text)] { return write_text_to_clipboard_on_ui(owned); });
}

PlatformResult<ClipboardContent> read_clipboard_content() { return read_clipboard_content_in_turn(); }

std::optional<std::vector<std::uint8_t>> kept_clipboard_picture() {
    if (auto kept = kept_picture(clipboard_change_count())) return *kept;
    return std::nullopt;
}

std::optional<RgbaFrame> whole_clipboard_picture(const RgbaFrame& shown) {
    const PictureBytes kept = kept_picture(clipboard_change_count());
    if (!kept) return std::nullopt;
    const auto declared = png_declared_size(*kept);
    if (!declared || (declared->first == shown.width && declared->second == shown.height)) return std::nullopt;
    if (detail::capped_size(declared->first, declared->second) != std::pair{shown.width, shown.height}) return std::nullopt;
    // These bytes reached the history through the decoder's child, which read them with this same
    // PNG reader before it reduced the picture: reading them again here at their full size cannot
    // meet anything that reading did not.
    auto raw = detail::decode_png(ByteView(kept->data(), kept->size()));
    if (!raw || raw->frame.width != declared->first || raw->frame.height != declared->second) return std::nullopt;
    return std::move(raw->frame);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_declared_size(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin()) ||
        std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
               std::uint32_t(bytes[at + 3]);
    };
    return std::pair{be32(16), be32(20)};
}

PlatformResult<void> write_png_bytes_to_clipboard(std::vector<std::uint8_t> png, const RgbaFrame& shown) {
    auto prepared = std::make_shared<OfferedImage>();
    const auto declared = png_declared_size(png);
    if (!declared) return clipboard_error("not a PNG");
    if (declared->first == shown.width && declared->second == shown.height) {
        auto dib = build_dib_bytes(shown);
        if (!dib) return std::unexpected(dib.error());
        prepared->bmp = bmp_file_from_dib(*dib);
    }
    prepared->png = std::move(png);
    return on_ui<void>([prepared]() -> PlatformResult<void> {
        for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
            if (offer_image(prepared)) return {};
            if (attempt < kOpenAttempts) pause_between_attempts();
        }
        return clipboard_error("OpenClipboard failed after 15 retries: could not take the X11 CLIPBOARD selection");
    });
}

bool clipboard_has_opt_out_format() {
    std::unique_lock<std::mutex> transfer;
    if (!on_ui_thread()) transfer = std::unique_lock(read_turns().transfer);
    auto answer = on_ui<bool>([]() -> PlatformResult<bool> {
        GdkAtom* targets = nullptr;
        gint count = 0;
        if (!gtk_clipboard_wait_for_targets(system_clipboard(), &targets, &count)) return false;
        bool found = false;
        for (gint i = 0; i < count && !found; ++i) {
            gchar* name = gdk_atom_name(targets[i]);
            found = name && is_clipboard_opt_out_format(name);
            g_free(name);
        }
        g_free(targets);
        return found;
    });
    return answer.value_or(false);
}

std::uint64_t clipboard_change_count() {
    ChangeCounter& c = change_counter();
    std::lock_guard lock(c.mutex);
    if (!c.x) return c.count;
    // A round trip first, so every change the server saw before this call has reached us.
    std::free(xcb_get_input_focus_reply(c.x->conn, xcb_get_input_focus(c.x->conn), nullptr));
    drain_selection_events(c);
    return c.count;
}

std::uint64_t wait_for_clipboard_change(std::chrono::milliseconds timeout) {
    ChangeCounter& c = change_counter();
    int fd = -1;
    std::uint64_t seen = 0;
    {
        std::lock_guard lock(c.mutex);
        if (c.x) {
            drain_selection_events(c);
            fd = xcb_get_file_descriptor(c.x->conn);
        }
        seen = c.count;
    }
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (fd < 0) {
            g_usleep(gulong(left.count()) * 1000);
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) > 0) {
            std::lock_guard lock(c.mutex);
            drain_selection_events(c);
            if (c.count != seen) break;  // a copy is looked at as soon as it is made
        }
    }
    return clipboard_change_count();
}

std::optional<ClipboardChangeSource> last_clipboard_change_source() {
    ChangeCounter& c = change_counter();
    std::lock_guard lock(c.mutex);
    return c.last_source;
}

}  // namespace corvane::platform
