// Captures in a row over a desktop full of text, each as a quick hand makes it: the capture key
// (down for 0.1 s, as a finger presses it) and at once after it (nothing waits for the overlay) a
// drag over nearly the whole monitor and Ctrl+C. Every capture sends its picture twice to the
// background text indexing (its history item, then its copy in the clipboard history), far faster
// than that can read them, so the index is behind for the whole run; every drag is kept all the
// same, and every copy holds exactly the dragged rectangle of the desktop.
#include <gtest/gtest.h>

#include <iostream>

#include "corvane/platform/image_codec.h"
#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kMonitorW = 1920, kMonitorH = 1080;
constexpr int kCaptures = 60;

// The OCR fixture's desktop of windows and text, on both monitors.
const RgbaFrame& desktop_picture() {
    static const RgbaFrame picture = [] {
        auto frame = platform::load_own_image_file(fs::path(CORVANE_SOURCE_DIR) / "tests/fixtures/ocr/desktop_1920x1080.png");
        return frame ? std::move(*frame) : RgbaFrame{};
    }();
    return picture;
}

std::uint32_t desktop_pixel(int x, int y) {
    const std::uint8_t* p = desktop_picture().at(std::uint32_t(x % kMonitorW), std::uint32_t(y));
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

// Nearly the whole of one monitor, alternating; no two sizes in a row alike.
Drag drag_of(int i) { return {(i % 2) * kMonitorW + 10 + (i % 5) * 3, 10 + (i % 3) * 2, 1870 + (i % 7) * 3, 1040 + (i % 5) * 3}; }

// The history items the program has written down so far, and how many of them carry their text.
std::pair<int, int> history_indexed(const fs::path& root) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() != "history.json") continue;
        const Json list = Json::parse(read_text_file(it->path()), nullptr, false);
        if (!list.is_array()) return {0, 0};
        int indexed = 0;
        for (const auto& item : list) indexed += item.value("ocrIndexed", false) ? 1 : 0;
        return {int(list.size()), indexed};
    }
    return {0, 0};
}

TEST(CaptureUnderIndexing, DragsBegunAtOnceAfterTheKeyAreKeptWhileTheIndexIsBehind) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    if (std::getenv("CORVANE_TEST_MONITORS") && std::string(std::getenv("CORVANE_TEST_MONITORS")) != "2")
        GTEST_SKIP() << "needs the two monitors of the test world";
    ASSERT_EQ(desktop_picture().width, std::uint32_t(kMonitorW));
    X11InputLock input;
    DesktopPattern desktop;
    desktop.show(desktop_pixel, 0, 0, 2 * kMonitorW, kMonitorH);
    ProgramOptions options;
    options.arguments = {"--minimized"};
    options.consent = true;
    options.settings = Json{{"playShutterSound", false}, {"onboardingCompleted", true}, {"autoCheckUpdates", false}};
    Program program(std::move(options));
    ASSERT_TRUE(program.wait_for_page("overlay"));
    ASSERT_TRUE(Program::wait_until([&] { return capture_key_registered(program); }, 20000));
    const std::uint64_t overlay = program.window("overlay")["xid"].get<std::uint64_t>();

    int lost = 0;
    for (int i = 0; i < kCaptures && lost < 3; ++i) {
        const Drag d = drag_of(i);
        put_clipboard_text("nothing");
        run_command("xdotool mousemove " + std::to_string(d.x) + " " + std::to_string(d.y) + " keydown F1 sleep 0.1 keyup F1 mousedown 1" +
                    drag_moves(d, 6) + " mouseup 1 sleep 0.25 key ctrl+c");
        const RgbaFrame copied = wait_for_copy_of(d, program.dir() / "copied.png");
        std::string difference = copied.width == 0 ? "nothing copied: the drag was lost" : difference_from_pattern(copied, desktop_pixel, d.x, d.y, d.w, d.h);
        if (!Program::wait_until([&] { return !x_window_mapped(overlay); }, 10000)) {
            if (difference.empty()) difference = "the overlay stayed up";
            run_command("xdotool key Escape");
            Program::wait_until([&] { return !x_window_mapped(overlay); }, 5000);
        }
        if (difference.empty()) continue;
        ++lost;
        ADD_FAILURE() << "capture " << i << " (drag " << d.w << "x" << d.h << " at " << d.x << "," << d.y << "): " << difference;
        screenshot("capture-under-indexing-" + std::to_string(i));
    }
    ASSERT_TRUE(program.running()) << program.log();
    const auto [items, indexed] = history_indexed(program.data_root());
    std::cout << "history after the run: " << items << " items, " << indexed << " with their text\n";
}

}  // namespace
}  // namespace corvane::e2e
