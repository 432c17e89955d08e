/*
 * Puts a real icon into a tray host on an X display, works it with xdotool and checks the
 * callbacks, the menu and the error texts. The cases run only when CORVANE_TEST_WORLD is set and
 * main could open the display; otherwise SetUp skips them. Icon and menu live in this process, so
 * clicks take effect only while iterate_until turns the default main context. The case without a
 * host stands first, because ensure_tray_host keeps its host until the process ends.
 */
#include "corvane/shell/tray.h"

#include "x11_input_lock.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#undef Status
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace corvane::shell;

namespace corvane::shell {
// Lets GoogleTest print names when click lists differ. It has to sit in the namespace of TrayClick
// to be found by argument-dependent lookup.
void PrintTo(TrayClick click, std::ostream* out) { *out << (click == TrayClick::Left ? "Left" : "LeftDouble"); }
}  // namespace corvane::shell

namespace {

bool g_have_display = false;

// A plain opaque 32 by 32 square. The encoder allocates the buffer, so it is copied into the
// vector and then freed with g_free.
std::vector<std::uint8_t> icon_png() {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
    gdk_pixbuf_fill(pixbuf, 0x2a7fffff);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    std::vector<std::uint8_t> png(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return png;
}

// The click case looks up "区域截图 (F1)" by its exact label and expects the id "tray_capture" back,
// so both texts must change together.
TrayConfig sample_config() {
    return {"corvane_tray", "珂梵 Corvane", icon_png(),
            {{"tray_capture", "区域截图 (F1)"},
             {"tray_off", "暂不可用", false},
             {"", "", true, true},
             {"tray_quit", "退出 珂梵 Corvane"}}};
}

// Returns false when the limit passes, so callers can assert on it. The condition is tested before
// the clock, so one that already holds succeeds at once, and it may store what it found, as the
// menu search does.
template <class F>
bool iterate_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        // Sleeps only when nothing was dispatched, so a burst of events is worked off without
        // pauses.
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A tray host makes itself known by owning this selection for screen 0. It needs the open display,
// so it may be called only after SetUp has let the case through.
bool tray_manager_present() {
    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    return XGetSelectionOwner(x, XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False)) != None;
}

// Returns standard output alone; a command that cannot be run gives an empty text. The main loop
// stands still until the command ends, so callers iterate afterwards to see its effects.
std::string run(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::array<char, 512> chunk;
    while (pipe && fgets(chunk.data(), chunk.size(), pipe.get())) out += chunk.data();
    return out;
}

// The tray host of a desktop panel: trayer, started for this test unless one already runs.
class TrayHost {
public:
    TrayHost() {
        // A host that was already running is used as it is, and m_pid stays -1 so that the
        // destructor leaves it alone.
        if (tray_manager_present()) return;
        m_pid = fork();
        if (m_pid == 0) {
            execlp("trayer", "trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                   "--width", "200", "--heighttype", "pixel", "--height", "32", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Returns as soon as the selection has an owner. If trayer cannot be executed, the child
        // exits with 127 and this wait runs its full ten seconds.
        iterate_until(tray_manager_present);
    }
    ~TrayHost() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

// One host serves every case that needs one, up to the end of the run: a host ended between cases
// keeps its selection until the server has seen it go, so the next case could take a dying host
// for a live one.
void ensure_tray_host() {
    // Built on the first call rather than at program start, which leaves the earlier case its
    // display without a host.
    static TrayHost host;
}

class TrayTest : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("CORVANE_TEST_WORLD") || !g_have_display) GTEST_SKIP() << "needs the test world";
        m_input = std::make_unique<X11InputLock>();
    }
    // The callbacks write into the fixture, so the tray must not outlive it; the cases hold it in
    // a local. After a failure it returns null, which callers must check.
    std::unique_ptr<Tray> create_tray() {
        auto created = Tray::create(
            sample_config(), [this](const std::string& id) { m_menu_clicks.push_back(id); },
            [this](TrayClick click) { m_clicks.push_back(click); });
        EXPECT_TRUE(created.has_value()) << created.error();
        return created ? std::move(*created) : nullptr;
    }

    // The icon's centre on the root window, once the tray has placed it.
    std::pair<int, int> icon_centre(Tray& tray) {
        Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
        int cx = 0, cy = 0;
        XWindowAttributes attributes{};
        // IsViewable requires every ancestor to be mapped too, so an icon inside a host that is
        // not yet shown does not count. The centre is then translated to root coordinates, which
        // xdotool expects.
        const bool placed = iterate_until([&] {
            Window child = 0;
            if (!XGetWindowAttributes(x, tray.x11_window(), &attributes) || attributes.map_state != IsViewable)
                return false;
            XTranslateCoordinates(x, tray.x11_window(), DefaultRootWindow(x), attributes.width / 2,
                                  attributes.height / 2, &cx, &cy, &child);
            return true;
        });
        EXPECT_TRUE(placed) << "icon window map state " << attributes.map_state << ", size " << attributes.width
                            << "x" << attributes.height << "\n" << run("xwininfo -root -tree | grep -i -B2 -A4 tray");
        return {cx, cy};
    }

    // The tray's menu once it is shown on screen, else null.
    static GtkWidget* open_menu() {
        // GTK wraps a popup menu in a toplevel window of its own, so the menu is found as that
        // window's child. The mapped test passes over a menu that exists but is closed.
        GtkWidget* menu = nullptr;
        // Deleting each link while walking frees the list this call allocates; the widgets are not
        // owned here.
        for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l)) {
            GtkWidget* window = GTK_WIDGET(l->data);
            GtkWidget* child = GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
            if (gtk_widget_get_mapped(window) && child && GTK_IS_MENU(child)) menu = child;
        }
        return menu;
    }

    // Root coordinates of the item with exactly this label, or {-1, -1} when there is none.
    static std::pair<int, int> item_centre(GtkWidget* menu, const std::string& label) {
        std::pair<int, int> centre{-1, -1};
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* l = children; l; l = l->next) {
            GtkWidget* item = GTK_WIDGET(l->data);
            const char* text = GTK_IS_MENU_ITEM(item) ? gtk_menu_item_get_label(GTK_MENU_ITEM(item)) : nullptr;
            if (!text || label != text) continue;
            GtkAllocation area;
            // A menu item has no window of its own, so its allocation is relative to the window it
            // is drawn in. With that window at (100, 50) and an item at (0, 24) sized 200 by 24,
            // the centre is (200, 86).
            gtk_widget_get_allocation(item, &area);
            int origin_x = 0, origin_y = 0;
            gdk_window_get_origin(gtk_widget_get_window(item), &origin_x, &origin_y);
            centre = {origin_x + area.x + area.width / 2, origin_y + area.y + area.height / 2};
        }
        // Frees the list only; the items still belong to the menu.
        g_list_free(children);
        return centre;
    }

    std::unique_ptr<X11InputLock> m_input;
    std::vector<std::string> m_menu_clicks;
    std::vector<TrayClick> m_clicks;
};

TEST_F(TrayTest, WithoutAnyTrayHostTheTrayIsUnavailable) {
    // Must come before any call of ensure_tray_host in this process, or it skips itself.
    if (tray_manager_present()) GTEST_SKIP() << "another test's tray host is running";
    auto created = Tray::create(sample_config(), {}, {});
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), kTrayUnavailableText);
}

TEST_F(TrayTest, RefusesAnIconThatIsNoPng) {
    // With a host present, the bad icon is the only reason left for the refusal.
    ensure_tray_host();
    TrayConfig config = sample_config();
    config.icon_png = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
    auto created = Tray::create(config, {}, {});
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), kTrayIconInvalidText);
}

TEST_F(TrayTest, EmbedsIntoTheTrayAndTellsClicksApart) {
    ensure_tray_host();
    auto tray = create_tray();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->backend(), TrayBackend::XEmbed);
    // Embedding is finished by an exchange with the host that needs the main loop, so it is waited
    // for.
    ASSERT_TRUE(iterate_until([&] { return tray->is_embedded(); }));

    // The icon's window now sits inside the tray host's window, not on the root.
    char id[32];
    // The same hexadecimal form that xwininfo prints, so the id can be searched for in its output.
    std::snprintf(id, sizeof id, "0x%lx", tray->x11_window());
    const std::string tree = run("xwininfo -root -tree");
    EXPECT_NE(tree.find(id), std::string::npos) << tree;
    const std::string parent = run(std::string("xwininfo -children -id ") + id);
    const std::string root = run("xwininfo -root | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p'");
    // The cut drops the newline from sed, and the added space makes the id match whole: 0x50 must
    // not be found in 0x501.
    EXPECT_EQ(parent.find("Parent window id: " + root.substr(0, root.size() - 1) + " "), std::string::npos) << parent;

    const auto [x, y] = icon_centre(*tray);
    run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    ASSERT_TRUE(iterate_until([&] { return m_clicks.size() >= 1; }));
    EXPECT_EQ(m_clicks, std::vector<TrayClick>{TrayClick::Left});

    // Let the first click age past the double-click time, or it would pair with the next one.
    gint double_click_ms = 400;
    // The 400 is kept if the setting cannot be read; the pause is then 500 ms.
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &double_click_ms, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(double_click_ms + 100));
    m_clicks.clear();
    run("xdotool click --repeat 2 --delay 60 1");
    // Two clicks give three reports, because the second arrives as LeftDouble and as a plain Left.
    // Waiting for only two could compare the list too early.
    ASSERT_TRUE(iterate_until([&] { return m_clicks.size() >= 3; }));
    EXPECT_EQ(m_clicks, (std::vector<TrayClick>{TrayClick::Left, TrayClick::LeftDouble, TrayClick::Left}));

    // A right click opens the menu and reports no click. Another test's keyboard grab can keep
    // the menu from opening for a moment, so the right click is repeated until it opens.
    m_clicks.clear();
    GtkWidget* menu = nullptr;
    for (int attempt = 0; attempt < 5 && !menu; ++attempt) {
        run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 3");
        // The condition stores the menu it finds, which also ends the attempts; without one, five
        // tries of two seconds each are made.
        iterate_until([&] { return (menu = open_menu()) != nullptr; }, std::chrono::seconds(2));
    }
    ASSERT_TRUE(menu);
    if (const char* shot = std::getenv("CORVANE_TRAY_SCREENSHOT")) {  // for looking at the menu by eye
        // A condition that never holds simply runs the loop for half a second, so the menu gets
        // drawn before the picture is taken.
        iterate_until([] { return false; }, std::chrono::milliseconds(500));
        run(std::string("import -window root ") + shot);
    }
    const auto [item_x, item_y] = item_centre(menu, "区域截图 (F1)");
    run("xdotool mousemove " + std::to_string(item_x) + " " + std::to_string(item_y) + " click 1");
    ASSERT_TRUE(iterate_until([&] { return !m_menu_clicks.empty(); }));
    EXPECT_EQ(m_menu_clicks, std::vector<std::string>{"tray_capture"});
    // Neither the right click nor the click on the item may reach the icon's click callback.
    EXPECT_TRUE(m_clicks.empty());
}

TEST_F(TrayTest, RelabelsAndDisablesItemsById) {
    ensure_tray_host();
    auto tray = create_tray();
    ASSERT_TRUE(tray);
    EXPECT_TRUE(tray->set_item_label("tray_capture", "区域截图 (Ctrl+Shift+A)"));
    EXPECT_TRUE(tray->set_item_enabled("tray_quit", false));
    // An unknown id must come back as an error rather than pass silently.
    const auto missing = tray->set_item_label("tray_nothing", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), kTrayNoSuchItemText);
}

}  // namespace

// Fontconfig keeps its font cache for the life of the process, which LeakSanitizer reports.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // gtk_init_check returns false without a display where gtk_init would end the process, so the
    // cases can be skipped. GoogleTest has taken its own flags out by then.
    if (std::getenv("CORVANE_TEST_WORLD")) g_have_display = gtk_init_check(&argc, &argv);
    return RUN_ALL_TESTS();
}
