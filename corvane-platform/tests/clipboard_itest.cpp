/*
 * Runs the clipboard code against a real X selection, with xclip playing the other program as both
 * reader and owner. A GTK loop on its own thread is started once for the suite and receives the
 * tasks that Runtime posts to the UI, while the test bodies run on the main test thread. Each test
 * gets a temporary folder for the files it hands to xclip. The clipboard's change counter tells a
 * test when a new owner has taken over, so it has to be read before the copy is made.
 */
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "corvane/platform/clipboard.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "x_test_client.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::run_output;

// A GTK main loop on a thread of its own stands in for the program's UI thread.
class GtkLoop {
public:
    // Returns only once the loop is dispatching, so m_loop is set and the poster is in place
    // before a test uses the clipboard.
    GtkLoop() {
        std::promise<void> ready;
        m_thread = std::thread([this, &ready] {
            gtk_init(nullptr, nullptr);
            m_loop = g_main_loop_new(nullptr, FALSE);
            // The task travels through a C callback as a raw pointer. It is moved to the heap
            // here, and the callback takes ownership again, so it is freed after its single run.
            Runtime::instance().set_ui_poster([](Runtime::Task task) {
                g_main_context_invoke(
                    nullptr,
                    [](gpointer data) -> gboolean {
                        std::unique_ptr<Runtime::Task> t(static_cast<Runtime::Task*>(data));
                        (*t)();
                        return G_SOURCE_REMOVE;
                    },
                    new Runtime::Task(std::move(task)));
            });
            // An idle source fires only when the loop runs. That matters because
            // g_main_context_invoke may run a task on the calling thread as long as no other
            // thread owns the context.
            g_idle_add([](gpointer p) -> gboolean { static_cast<std::promise<void>*>(p)->set_value(); return G_SOURCE_REMOVE; }, &ready);
            g_main_loop_run(m_loop);
        });
        ready.get_future().wait();
    }
    ~GtkLoop() {
        g_main_loop_quit(m_loop);
        m_thread.join();
    }

private:
    std::thread m_thread;
    GMainLoop* m_loop = nullptr;
};

class Clipboard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // gtk_init ends the process when it cannot open a display, so the loop is started only
        // when the test world is announced.
        if (std::getenv("CORVANE_TEST_WORLD")) loop = new GtkLoop;
    }
    void SetUp() override {
        CORVANE_REQUIRE_TEST_WORLD();
        // mkdtemp writes the chosen name over the X's, so the template must be a writable array.
        char tmpl[] = "/tmp/corvane-clipboard-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override {
        // With an error code, a failed removal does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Hands a file to xclip, which serves it on CLIPBOARD from the background until another
    // owner takes the selection.
    void xclip_offers(const fs::path& file, const std::string& target) {
        // Read before xclip starts, since the copy may already be counted when the command
        // returns. A failed ASSERT here leaves only this helper; the calling test goes on.
        std::uint64_t before = clipboard_change_count();
        ASSERT_EQ(std::system(("xclip -selection clipboard -t '" + target + "' -i '" + file.string() + "' >/dev/null 2>&1").c_str()), 0);
        ASSERT_TRUE(eventually([&] { return clipboard_change_count() != before; })) << "the change counter did not move";
    }
    fs::path write_file(const std::string& name, const std::string& bytes) {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static inline GtkLoop* loop = nullptr;
    fs::path dir;
};

// Fifteen pixels that all differ, so a swapped row or channel shows up. The first is (0, 255, 0,
// 128); the alpha of the others falls from 243 to 87 and never reaches 0, where colour would no
// longer matter.
RgbaFrame translucent_frame() {
    RgbaFrame f{5, 3, {}};
    for (std::uint32_t i = 0; i < 15; ++i)
        for (std::uint8_t v : {std::uint8_t(i * 17), std::uint8_t(255 - i * 9), std::uint8_t(i * 5), std::uint8_t(i == 0 ? 128 : 255 - i * 12)})
            f.pixels.push_back(v);
    return f;
}

TEST_F(Clipboard, OurImageReachesOtherProgramsWithAlpha) {
    const RgbaFrame frame = translucent_frame();
    std::uint64_t before = clipboard_change_count();
    ASSERT_TRUE(write_image_to_clipboard(frame));
    EXPECT_NE(clipboard_change_count(), before);
    // The timeout keeps an owner that does not answer from hanging the test run.
    std::string targets = run_output("timeout 10 xclip -selection clipboard -o -t TARGETS");
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;

    std::string png = run_output("timeout 10 xclip -selection clipboard -o -t image/png");
    auto decoded = decode_own_image_frame(ByteView(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->width, 5u);
    EXPECT_EQ(decoded->pixels, frame.pixels);

    // The bitmap is opaque: the half-transparent first pixel lies on white.
    std::string bmp = run_output("timeout 10 xclip -selection clipboard -o -t image/bmp");
    ASSERT_GT(bmp.size(), 54u + 4);
    auto dib = build_dib_bytes(frame);
    ASSERT_TRUE(dib);
    // Past the 14-byte file header the offered bitmap must be exactly the DIB built from the same
    // frame.
    EXPECT_EQ(std::vector<std::uint8_t>(bmp.begin() + 14, bmp.end()), *dib);

    auto back = read_clipboard_content();
    ASSERT_TRUE(back);
    ASSERT_TRUE(std::holds_alternative<RgbaFrame>(*back));
    // Equal pixels include equal alpha, so the read cannot have come from the flattened bitmap.
    EXPECT_EQ(std::get<RgbaFrame>(*back).pixels, frame.pixels);
}

TEST_F(Clipboard, ImagePutThereByAnotherProgramIsRead) {
    const RgbaFrame frame = translucent_frame();
    auto png = encode_png_fast(frame);
    ASSERT_TRUE(png);
    xclip_offers(write_file("in.png", std::string(png->begin(), png->end())), "image/png");
    auto content = read_clipboard_content();
    ASSERT_TRUE(content) << content.error().text();
    ASSERT_TRUE(std::holds_alternative<RgbaFrame>(*content));
    EXPECT_EQ(std::get<RgbaFrame>(*content).pixels, frame.pixels);
    EXPECT_FALSE(clipboard_has_opt_out_format());
}

// A picture read whole is read again from what was kept while the copy stands, so an owner that
// no longer answers still gives it; a new copy is always read from its own owner.
TEST_F(Clipboard, ASecondReadOfTheSameCopyNeedsNoOwnerAndANewCopyIsReadAnew) {
    RgbaFrame first = translucent_frame(), second = translucent_frame();
    // Only the red byte of each pixel changes, but it changes in all of them: the size stays the
    // same and no pixel of a stale picture could pass.
    for (std::size_t i = 0; i < second.pixels.size(); i += 4) second.pixels[i] ^= 0x5A;
    const auto offer = [&](const RgbaFrame& frame, const std::string& name) {
        auto png = encode_png_fast(frame);
        ASSERT_TRUE(png);
        xclip_offers(write_file(name, std::string(png->begin(), png->end())), "image/png");
    };
    const auto read_picture = [] {
        auto content = read_clipboard_content();
        EXPECT_TRUE(content) << content.error().text();
        return content && std::holds_alternative<RgbaFrame>(*content) ? std::get<RgbaFrame>(*content).pixels
                                                                      : std::vector<std::uint8_t>{};
    };
    // An owner in the foreground, so that its process is known.
    auto png = encode_png_fast(first);
    ASSERT_TRUE(png);
    const fs::path file = write_file("first.png", std::string(png->begin(), png->end()));
    const std::uint64_t before = clipboard_change_count();
    // -quiet keeps xclip in the foreground of its shell job, so $! is the process that owns the
    // selection. Its own output is discarded, which leaves just the pid in the text.
    std::string owner = run_output("xclip -quiet -selection clipboard -t image/png -i '" + file.string() +
                                   "' >/dev/null 2>&1 & echo $!");
    while (!owner.empty() && !std::isdigit(static_cast<unsigned char>(owner.back()))) owner.pop_back();
    ASSERT_FALSE(owner.empty());
    ASSERT_TRUE(eventually([&] { return clipboard_change_count() != before; }));
    // This read, made while the owner still answers, is the one whose picture is kept for the read
    // below.
    EXPECT_EQ(read_picture(), first.pixels);
    // The owner stopped: asking it would wait until GTK gives up and find nothing.
    ASSERT_EQ(std::system(("kill -STOP " + owner).c_str()), 0);
    const auto asked = std::chrono::steady_clock::now();
    const auto again = read_picture();
    const auto took = std::chrono::steady_clock::now() - asked;
    // The owner is resumed before the result is judged, so a failed check does not leave it
    // stopped, and it can respond when the next offer takes the selection from it.
    ASSERT_EQ(std::system(("kill -CONT " + owner).c_str()), 0);
    EXPECT_EQ(again, first.pixels) << "the same copy was not read from what was kept";
    EXPECT_LT(took, std::chrono::seconds(5));

    offer(second, "second.png");
    EXPECT_EQ(read_picture(), second.pixels) << "a new copy gave the picture kept from the one before";
    // Returning to the first picture shows that a new copy also counts when its bytes were seen
    // before.
    offer(first, "first-again.png");
    EXPECT_EQ(read_picture(), first.pixels);
}

TEST_F(Clipboard, TextRoundTripsByteExactly) {
    // Line feeds, tabs, outer spaces and a character outside the basic plane must all survive, in
    // both directions.
    const std::string texts[] = {"珂梵截图 😀 emoji\n第二行\ttab  ", "plain ascii", " 前后空白 "};
    for (const std::string& text : texts) {
        ASSERT_TRUE(write_text_to_clipboard(text));
        EXPECT_EQ(run_output("timeout 10 xclip -selection clipboard -o -t UTF8_STRING"), text);

        xclip_offers(write_file("in.txt", text), "UTF8_STRING");
        auto content = read_clipboard_content();
        ASSERT_TRUE(content) << content.error().text();
        ASSERT_TRUE(std::holds_alternative<std::string>(*content));
        EXPECT_EQ(std::get<std::string>(*content), text);
    }
    // The last character is a full-width space, which a check for ASCII white space alone would
    // miss.
    xclip_offers(write_file("blank.txt", " \n\t　"), "UTF8_STRING");
    auto blank = read_clipboard_content();
    ASSERT_TRUE(blank);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*blank)) << "blank text is no content";
}

// Every client hears MappingNotify when the keyboard map changes (a layout switch, an input
// method, xdotool typing a key it has to map first); only a new owner of the selection is a copy.
TEST_F(Clipboard, TheChangeCounterMovesForCopiesNotForKeyboardMapChanges) {
    xclip_offers(write_file("in.txt", "kept"), "UTF8_STRING");
    const std::uint64_t copied = clipboard_change_count();
    // The present mapping is saved first, because the change below touches the keyboard map of the
    // whole display.
    const std::string restore = run_output("xmodmap -pke | grep '^keycode 255 '");
    ASSERT_EQ(std::system("xmodmap -e 'keycode 255 = F35' && xmodmap -e 'keycode 255 ='"), 0);
    if (!restore.empty()) (void)std::system(("xmodmap -e '" + restore.substr(0, restore.find('\n')) + "'").c_str());
    // There is no event to wait for when nothing should happen, so the counter gets a fixed time
    // in which it could move wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(clipboard_change_count(), copied) << "a keyboard map change counted as a copy";
    xclip_offers(write_file("next.txt", "next"), "UTF8_STRING");
    EXPECT_GT(clipboard_change_count(), copied);
}

TEST_F(Clipboard, PasswordManagerHintIsAnOptOut) {
    xclip_offers(write_file("hint", "secret"), "x-kde-passwordManagerHint");
    EXPECT_TRUE(clipboard_has_opt_out_format());
    ASSERT_TRUE(write_text_to_clipboard("ordinary"));
    // The answer follows the current owner's formats: an ordinary copy ends the opt-out.
    EXPECT_FALSE(clipboard_has_opt_out_format());
}

}  // namespace
}  // namespace corvane::platform
