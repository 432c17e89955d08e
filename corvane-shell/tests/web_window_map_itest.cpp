// A window that maps only after its page's first load is committed: shown early, it stays unmapped
// while the page's file is held back, maps once the file arrives or the load fails, and a hide in
// between wins; a page that never comes is waited for only so long, and the program is told.
#include "corvane/shell/application.h"
#include "corvane/shell/web_window.h"

#include <gtest/gtest.h>

#include "main_loop.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#undef Status

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace corvane::shell;

using namespace corvane::shell::testing_loop;

namespace {

// Stays false until main has both found CORVANE_TEST_WORLD and started GTK; the test skips while
// it is false.
bool g_have_display = false;

// Asks the X server itself, so the answer does not rest on what the window object reports through
// is_visible(). XSync first waits until the server has handled the requests already sent, or a map
// still in the queue would be missed. A window with no native handle yet counts as unmapped, and
// IsViewable also needs its ancestors mapped.
bool mapped(const WebWindow& window) {
    const auto xid = window.native_handle();
    if (xid == 0) return false;
    XWindowAttributes attributes{};
    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XSync(x, False);
    return XGetWindowAttributes(x, Window(xid), &attributes) && attributes.map_state == IsViewable;
}

// A request taken by the scheme handler and not yet answered. Keeping the responder here is what
// holds the page back; the load goes on when the test calls it.
struct Held {
    std::string uri;
    SchemeResponder respond;
};

TEST(WindowMappedAfterCommit, WaitsForThePageAndAHideInBetweenWins) {
    if (!std::getenv("CORVANE_TEST_WORLD") || !g_have_display) GTEST_SKIP() << "needs the test world";
    auto created = Application::create();
    ASSERT_TRUE(created) << created.error();
    std::unique_ptr<Application> app = std::move(*created);
    std::vector<Held> held;
    app->set_scheme_handler([&](const SchemeRequest& request, SchemeResponder respond) {
        held.push_back({request.uri, std::move(respond)});
    });
    std::vector<std::string> late;
    app->set_window_event_handler([&](WebWindow&, const WindowEvent& event) {
        if (event.kind == WindowEventKind::PageNotCommitted) late.push_back(event.label);
        return false;
    });

    enum class Answer { Page, MissingFile, Never };
    struct Case {
        std::string label;
        Answer answer;
        bool hide_before_answer;
        // Expected both of the X server's view and of is_visible() once the answer is in.
        bool mapped_after;
    };
    const Case cases[] = {
        {"page", Answer::Page, false, true},
        {"failed-load", Answer::MissingFile, false, true},
        {"hidden-meanwhile", Answer::Page, true, false},
        {"never-answered", Answer::Never, false, true},
    };
    for (const auto& c : cases) {
        // Each case waits for held to fill and answers its front, so a request left from the case
        // before would be taken for this one's. The late list is not cleared: the never-answered
        // case adds to it and must stay last, as the others expect it empty.
        held.clear();
        WindowOptions o;
        o.label = c.label;
        o.url = "index.html?view=" + c.label;
        o.title = "map after commit " + c.label;
        o.width = 200;
        o.height = 120;
        o.visible = false;
        o.map_after_commit = true;
        auto window = app->create_window(o);
        ASSERT_TRUE(window) << window.error();
        WebWindow& w = **window;
        w.show();
        ASSERT_TRUE(iterate_until([&] { return !held.empty(); }, std::chrono::seconds(20))) << c.label << ": no request";
        // Gives a window that maps too early the time to do so before the check that it has not.
        iterate_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(mapped(w)) << c.label << ": mapped before its page came";
        EXPECT_TRUE(w.is_visible()) << c.label << ": a show waiting for the page counts as shown";
        if (c.hide_before_answer) w.hide();

        if (c.answer == Answer::Never) {
            // Read after the 300 ms spent above, so the time measured starts that much later than
            // show(); the 400 ms taken off the bound below makes up for it.
            const auto shown = std::chrono::steady_clock::now();
            EXPECT_TRUE(iterate_until([&] { return mapped(w); }, kPageCommitBound + std::chrono::seconds(10)))
                << c.label << ": left unmapped";
            EXPECT_GE(std::chrono::steady_clock::now() - shown, kPageCommitBound - std::chrono::milliseconds(400))
                << c.label << ": mapped before the bound";
            // Compares the whole list, so a second event for this window would fail too.
            EXPECT_EQ(late, std::vector<std::string>{c.label});
            SchemeResponse page;
            page.set_header("Content-Type", "text/html; charset=utf-8");
            page.body = "<!doctype html><body>late</body>";
            held.front().respond(std::move(page));
            w.hide();
            continue;
        }
        SchemeResponse response;
        if (c.answer == Answer::Page) {
            response.set_header("Content-Type", "text/html; charset=utf-8");
            response.body = "<!doctype html><body style='background:#2a7fff'>page</body>";
        } else {
            // No file is there to read, so the load fails; the window is still expected to map.
            response.file_path = "/nonexistent/corvane-map-after-commit.html";
            response.file_length = 10;
        }
        held.front().respond(std::move(response));
        // The wait ends as soon as the window maps. For the hidden case it has to run out, so it
        // gets 1 second instead of 20.
        const bool became_mapped = iterate_until([&] { return mapped(w); }, std::chrono::seconds(c.mapped_after ? 20 : 1));
        EXPECT_EQ(became_mapped, c.mapped_after) << c.label;
        EXPECT_EQ(w.is_visible(), c.mapped_after) << c.label;
        EXPECT_TRUE(late.empty()) << c.label << ": told of a late page that came";
        w.hide();
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // gtk_init_check returns false where there is no display, while gtk_init would end the
    // program.
    if (std::getenv("CORVANE_TEST_WORLD")) g_have_display = gtk_init_check(&argc, &argv);
    return RUN_ALL_TESTS();
}
