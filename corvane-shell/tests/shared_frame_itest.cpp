// A page takes the pixels the program hands its web process in shared memory: the frame of the id
// it asks for, whole and once; a newer frame replaces one not taken; the program writes a file
// again only once the page has read it; and a message whose file or size is off gives the page
// nothing and is answered at once.
#include "corvane/shell/application.h"
#include "corvane/shell/shared_frame.h"
#include "corvane/shell/web_window.h"

#include <gtest/gtest.h>

#include "main_loop.h"
#include "one_page_app.h"

#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../web_extension/shared_frame.h"

using namespace corvane;
using namespace corvane::shell;
using namespace corvane::shell::testing_loop;

namespace {

// Drives a real WebKit window and compares the pixels its page receives with those sent. A test
// sends a frame through SharedFrame and the window, turns the main loop so that the message and
// its answer can pass, then runs JavaScript in the page to take the frame by id. The pixels come
// back as a JSON array and are compared byte by byte. The main loop runs only while a helper turns
// it, and the tests use this to decide what has happened between two steps. Without the test world
// and a display they are skipped.
bool g_have_display = false;

// Fills a frame with bytes that depend on position and seed. i * 7 alone repeats every 256 bytes;
// i / 251 breaks that, so with seed 1 byte 0 is 31 and byte 256 is 32. Seed 2 starts at 62, so
// frames of equal size can be told apart.
RgbaFrame pattern(std::uint32_t width, std::uint32_t height, int seed) {
    RgbaFrame frame;
    frame.width = width;
    frame.height = height;
    frame.pixels.resize(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) frame.pixels[i] = std::uint8_t(i * 7 + std::size_t(seed) * 31 + i / 251);
    return frame;
}

class SharedFramePage : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp() at once and the test body does not run, so app and window stay
        // null.
        if (!std::getenv("CORVANE_TEST_WORLD") || !g_have_display) GTEST_SKIP() << "needs the test world";
        auto created = testing_page::app_with_one_page("frames");
        ASSERT_TRUE(created) << created.error();
        app = std::move(*created);
        WindowOptions o;
        o.label = "frames";
        o.url = "index.html?view=frames";
        o.title = "shared frames";
        o.width = 160;
        o.height = 100;
        auto made = app->create_window(o);
        ASSERT_TRUE(made) << made.error();
        window = *made;
        window->show();
        // The page loads while the main loop turns, so the function may not be there at first. An
        // error from call() is a string other than "function" and simply leads to another try.
        ASSERT_TRUE(iterate_until([&] { return call("return typeof window.__corvaneTakeSharedFrame;") == Json("function"); },
                                  std::chrono::seconds(20)))
            << "the page never had the module's take function";
    }

    // Runs body as a function in the page and turns the main loop until the callback has filled
    // answer. An error or a 10 s silence comes back as a JSON string, so a failed call shows up as
    // readable text in the comparison that follows.
    Json call(const std::string& body) {
        std::optional<Result<Json>> answer;
        window->call_async_function(body, [&](Result<Json> r) { answer = std::move(r); });
        if (!iterate_until([&] { return answer.has_value(); }, std::chrono::seconds(10))) return "no answer";
        return *answer ? **answer : Json(answer->error());
    }

    // What the page's take gives for `id`: width, height and the bytes, or null.
    Json take(const std::string& id) {
        // Dumping the id as JSON gives a quoted and escaped JavaScript string. The bytes are
        // copied into a plain array so that they can return as JSON, and "f &&" passes null
        // through when there is no frame.
        return call("const f = window.__corvaneTakeSharedFrame(" + Json(id).dump() +
                    ");\nreturn f && {width: f.width, height: f.height, data: Array.from(new Uint8Array(f.data))};");
    }

    // "" when `taken` is `frame`, else what differs.
    static std::string differs(const Json& taken, const RgbaFrame& frame) {
        if (!taken.is_object()) return "the page got " + taken.dump();
        if (taken.value("width", 0u) != frame.width || taken.value("height", 0u) != frame.height)
            return "the page got a frame of " + taken.value("width", Json()).dump() + " x " + taken.value("height", Json()).dump();
        const Json& data = taken["data"];
        // The length must match before the loop below indexes both sides with the same i.
        if (!data.is_array() || data.size() != frame.pixels.size()) return "the page got " + std::to_string(data.size()) + " bytes";
        for (std::size_t i = 0; i < data.size(); ++i)
            if (data[i] != frame.pixels[i])
                return "byte " + std::to_string(i) + " is " + data[i].dump() + ", not " + std::to_string(frame.pixels[i]);
        return "";
    }

    void send(const std::string& id, const RgbaFrame& frame) {
        auto pixels = SharedFrame::copy_of(frame);
        ASSERT_TRUE(pixels) << pixels.error();
        window->send_shared_frame(id, std::move(*pixels));
    }

    // Lets the page's message and its answer go through.
    void settle() {
        // Nothing here reports that the exchange is over, so a fixed time is allowed. The loop
        // must turn meanwhile; a plain sleep would leave the answer unhandled.
        iterate_for(std::chrono::milliseconds(300));
    }

    std::unique_ptr<Application> app;
    WebWindow* window = nullptr;
};

TEST_F(SharedFramePage, APageTakesTheFrameOfItsIdOnceAndANewerOneReplacesOneNotTaken) {
    // The first two frames share a size and differ only in their bytes; the third has another size
    // as well, 40 x 30 or 4800 bytes.
    const RgbaFrame a = pattern(64, 32, 1), b = pattern(64, 32, 2), c = pattern(40, 30, 3);
    send("frame_a", a);
    settle();
    // Asking for an id that is not there must also leave frame_a in place, as the next line takes
    // it.
    EXPECT_EQ(take("frame_b"), Json(nullptr)) << "another id's frame was given";
    EXPECT_EQ(differs(take("frame_a"), a), "");
    EXPECT_EQ(take("frame_a"), Json(nullptr)) << "a frame was given twice";

    // Both are sent before any take, so frame_c reaches the page while frame_b is still waiting
    // there.
    send("frame_b", b);
    send("frame_c", c);
    settle();
    EXPECT_EQ(take("frame_b"), Json(nullptr)) << "a replaced frame was still given";
    EXPECT_EQ(differs(take("frame_c"), c), "");
}

TEST_F(SharedFramePage, AFileIsWrittenAgainOnlyOnceThePageHasReadIt) {
    // All three are 48 x 48, 9216 bytes, so a file used for one would fit the next.
    const RgbaFrame first = pattern(48, 48, 4), second = pattern(48, 48, 5), third = pattern(48, 48, 6);
    send("first", first);
    settle();
    ASSERT_EQ(differs(take("first"), first), "");
    settle();  // the answer frees the first file for the next frame of its size

    // The loop is not turned between this send and the copy of the third frame, so no answer for
    // the second can have been handled yet. If its file were reused now, the page would find the
    // third frame's bytes under the id "second".
    send("second", second);
    // Copied while the page has not read the second frame yet: it must not go into that file.
    auto later = SharedFrame::copy_of(third);
    ASSERT_TRUE(later) << later.error();
    settle();
    EXPECT_EQ(differs(take("second"), second), "") << "the frame's file was written again before the page read it";
    // The copy made earlier is sent only after the second frame was taken, and must still hold the
    // third frame's pixels.
    window->send_shared_frame("third", std::move(*later));
    settle();
    EXPECT_EQ(differs(take("third"), third), "");
}

TEST_F(SharedFramePage, AMessageWhoseFileOrSizeIsOffGivesThePageNothing) {
    struct Case {
        const char* what;
        const char* params_type;  // "(suu)" as the program sends, or another shape
        std::uint32_t width, height;
        std::size_t file_size;  // 0: no file at all
    };
    // Each case spoils one thing and keeps the rest plausible. 64 x 32 needs 8192 bytes and gets
    // 8191; the overlong side comes with a file large enough for it; the two-value parameters come
    // with the 256 bytes that 8 x 8 needs.
    const Case cases[] = {
        {"a file smaller than the frame", "(suu)", 64, 32, 64 * 32 * 4 - 1},
        {"no width", "(suu)", 0, 32, 4096},
        {"a side longer than any screen", "(suu)", shared_frame::kMaxSide + 1, 1, (shared_frame::kMaxSide + 1) * 4},
        {"no file", "(suu)", 8, 8, 0},
        {"parameters of another shape", "(su)", 8, 8, 8 * 8 * 4},
    };
    for (const auto& c : cases) {
        // The variant starts with a floating reference that the message takes over, so it is not
        // released here.
        GVariant* params = std::string(c.params_type) == "(suu)" ? g_variant_new("(suu)", "bad", c.width, c.height)
                                                                : g_variant_new("(su)", "bad", c.width);
        GUnixFDList* fds = nullptr;
        if (c.file_size > 0) {
            const int fd = memfd_create("corvane-test-frame", MFD_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(ftruncate(fd, off_t(c.file_size)), 0);
            // The list now owns the descriptor and closes it when it is freed, so fd must not be
            // closed here.
            fds = g_unix_fd_list_new_from_array(&fd, 1);
        }
        WebKitUserMessage* message = fds ? webkit_user_message_new_with_fd_list(shared_frame::kMessage, params, fds)
                                         : webkit_user_message_new(shared_frame::kMessage, params);
        // The message keeps its own reference to the list; only ours is dropped.
        if (fds) g_object_unref(fds);
        bool answered = false;
        // A GLib callback is a plain function pointer, so the lambda captures nothing and gets the
        // flag through its last argument.
        webkit_web_view_send_message_to_page(window->web_view(), message, nullptr,
                                             +[](GObject* view, GAsyncResult* result, gpointer flag) {
                                                 // A failed send gives a null answer. The flag is set
                                                 // either way: the case asks that the message is
                                                 // answered, not what the answer says.
                                                 if (auto* answer = webkit_web_view_send_message_to_page_finish(
                                                         WEBKIT_WEB_VIEW(view), result, nullptr))
                                                     g_object_unref(answer);
                                                 *static_cast<bool*>(flag) = true;
                                             },
                                             &answered);
        EXPECT_TRUE(iterate_until([&] { return answered; }, std::chrono::seconds(10))) << c.what << ": never answered";
        // Taken only after the wait for the answer, so the null is not just a message still on its
        // way.
        EXPECT_EQ(take("bad"), Json(nullptr)) << c.what;
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // gtk_init_check() returns false without a display, where gtk_init() would end the program. It
    // must run before the tests, since SetUp() reads the result.
    if (std::getenv("CORVANE_TEST_WORLD")) g_have_display = gtk_init_check(&argc, &argv);
    return RUN_ALL_TESTS();
}
