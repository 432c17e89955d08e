// QR scanning as a user meets it: a link and a Wi-Fi code (drawn by qrencode) painted on the
// RIGHT monitor, Ctrl+Shift+Q pressed through XTEST, a selection dragged over both on the real
// overlay. The overlay stays open, nothing joins the history, and the main window lists both codes.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e_x11.h"
#include "qr_fixture.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

// Checks QR scanning on a real two-monitor desktop: generated codes are painted on the screen,
// xdotool presses the shortcut and drags a selection, and the outcome is read back from the
// overlay and the main window. The painted position and the drag both derive from the same
// constants and picture size, so they stay aligned if either changes. The history files are read
// before and after the scan and compared as text.
constexpr int kRightX = 1920;
// The codes begin at x = 1920 + 400 = 2320, well inside the right monitor, which leaves room for a
// drag that starts 20 pixels outside them.
constexpr int kCodesX = kRightX + 400, kCodesY = 240;
const std::string kLink = "https://corvane.example/download";
// The backslashes belong to the Wi-Fi format, where ; and : are separators. The raw value keeps
// them, while the parsed fields are expected as "my;net" and "pa:ss".
const std::string kWifi = R"(WIFI:S:my\;net;T:WPA;P:pa\:ss;;)";

// The static local is built on the first call only; painted() asks for the picture each time it
// gives a colour.
const corvane::testing::QrPicture& codes() {
    static const corvane::testing::QrPicture picture = corvane::testing::qr_row({kLink, kWifi});
    return picture;
}

// The two codes at (kCodesX, kCodesY) on a white desktop.
std::uint32_t painted(int x, int y) {
    const auto& p = codes();
    const int fx = x - kCodesX, fy = y - kCodesY;
    if (fx < 0 || fy < 0 || fx >= int(p.width) || fy >= int(p.height)) return 0xFFFFFF;
    // Four bytes per pixel, of which the first is enough to tell black from white. Screen point
    // (2325, 242) gives fx = 5 and fy = 2, hence index (2 * width + 5) * 4.
    return p.rgba[(std::size_t(fy) * p.width + std::size_t(fx)) * 4] ? 0xFFFFFF : 0;
}

// The text of every history.json below the data root, to see that a scan adds nothing.
std::string history_files(const fs::path& root) {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename() == "history.json") {
            std::ifstream in(e.path());
            // The path goes in with the content, so a new, even empty, history file also changes
            // the text.
            all += e.path().string() + ":" + std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
        }
    return all;
}

// Sorted so that the order in which the codes were decoded does not matter. The expected list
// therefore has the Wi-Fi code first, as 'W' sorts before 'h'.
std::vector<std::string> raw_values(const Json& result) {
    std::vector<std::string> out;
    for (const auto& item : result["items"]) out.push_back(item["rawValue"]);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(QrCapture, HotkeyAndDragKeepTheOverlayOpenAndTheMainWindowListsBothCodes) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    X11InputLock input;
    run_command("xdotool mousemove 2600 700");
    DesktopPattern painter;
    painter.show(painted, kRightX, 0, 1920, 1080);

    // Saving to the history is switched on, so an unchanged history shows that a scan is left out
    // of it and not that saving was off.
    const Json settings = {{"autoCopyAfterCapture", false}, {"autoSaveToHistory", true},
                           {"enableSmartSnap", false},      {"playShutterSound", false},
                           {"hdrToneMappingEnabled", false}, {"onboardingCompleted", true}};
    Program program(ProgramOptions{.consent = true, .settings = settings});
    ASSERT_TRUE(program.wait_for_page("main"));
    ASSERT_TRUE(Program::wait_until([&] { return program.hotkey_registered("qr_scan"); }, 20000))
        << program.eval("main", invoke_script("get_hotkey_statuses", "{}")).dump();
    ASSERT_TRUE(program.wait_for_page("overlay"));
    // No result may exist yet, otherwise the wait after the drag could be met by an old one.
    EXPECT_EQ(program.eval("main", invoke_script("get_active_qr_result", "{}")), (Json{{"ok", nullptr}}));
    const std::string history_before = history_files(program.data_root());

    run_command("xdotool key ctrl+shift+q");
    ASSERT_TRUE(Program::wait_until([&] { return program.window_visible("overlay"); }, 15000));
    // A visible window may not have drawn its content yet; the drag waits until the hint is in the
    // page.
    ASSERT_TRUE(Program::wait_until(
        [&] { return program.eval("overlay", "return !!document.querySelector('.overlay-bottom-hint')") == Json(true); },
        15000));
    const int right = kCodesX + int(codes().width) + 20, bottom = kCodesY + int(codes().height) + 20;
    std::string cmd = "xdotool mousemove " + std::to_string(kCodesX - 20) + " " + std::to_string(kCodesY - 20) +
                      " sleep 0.1 mousedown 1";
    // Eight small moves make the drag look like a real one. Multiplying before dividing keeps the
    // last step exact: for a span of 340 pixels the offsets run 42, 85, 127 and so on up to 340.
    for (int i = 1; i <= 8; ++i)
        cmd += " sleep 0.03 mousemove " + std::to_string(kCodesX - 20 + (right - kCodesX + 20) * i / 8) + " " +
               std::to_string(kCodesY - 20 + (bottom - kCodesY + 20) * i / 8);
    cmd += " sleep 0.1 mouseup 1";
    run_command(cmd);

    // In QR mode the selection is scanned at once and becomes the active result.
    Json active;
    ASSERT_TRUE(Program::wait_until([&] {
        active = program.eval("main", invoke_script("get_active_qr_result", "{}"));
        return active.contains("ok") && active["ok"].is_object();
    }, 30000)) << active.dump();
    EXPECT_EQ(raw_values(active["ok"]), (std::vector<std::string>{kWifi, kLink})) << active.dump();
    EXPECT_EQ(active["ok"]["errorMessage"], "");
    for (const auto& item : active["ok"]["items"])
        if (item["kind"] == "wifi") {
            EXPECT_EQ(item["wifiSsid"], "my;net");
            EXPECT_EQ(item["wifiPassword"], "pa:ss");
        }
    EXPECT_TRUE(program.window_visible("overlay")) << "the overlay stays on its selection";
    const std::string card_texts = "return [...document.querySelectorAll('.overlay-qr-text')].map(t => t.textContent).sort()";
    ASSERT_TRUE(Program::wait_until(
        [&] { return program.eval("overlay", card_texts) == Json::array({"Wi-Fi · my;net", "网页链接"}); }, 10000))
        << program.eval("overlay", "return document.body.innerText").dump();
    // The capture session must still be open as well, not only the window, because the overlay
    // keeps its selection after a scan.
    const Json session = program.eval("main", invoke_script("get_active_capture_session", "{}"));
    EXPECT_TRUE(session.contains("ok") && session["ok"].is_object()) << session.dump();
    screenshot("qr-overlay-after-scan");

    // The main window lists both codes with the Wi-Fi password button.
    ASSERT_EQ(program.eval("main", invoke_script("show_main_window", "{}")), (Json{{"ok", nullptr}}));
    ASSERT_TRUE(Program::wait_until([&] {
        const Json text = program.eval("main", "return document.body.innerText");
        return text.is_string() && text.get<std::string>().find("最近离线二维码解码结果 (2)") != std::string::npos;
    }, 15000)) << program.eval("main", "return document.body.innerText").dump();
    // Only the Wi-Fi password and open-link buttons pass the filter, and sorting makes the result
    // independent of the order of the list.
    const Json buttons = program.eval(
        "main", "return [...document.querySelectorAll('button')].map(b => b.textContent.trim())"
                ".filter(t => t === '复制 Wi-Fi 密码' || t.startsWith('打开链接')).sort()");
    EXPECT_EQ(buttons, (Json::array({"复制 Wi-Fi 密码", "打开链接 ↗"}))) << buttons.dump();
    program.eval("main", "document.querySelector('.lp-qr-item')?.scrollIntoView({block: 'center'}); return true");
    screenshot("qr-main-window-results");

    EXPECT_EQ(history_files(program.data_root()), history_before) << "a scan is no capture";
    // The scan left the session open, so the test ends it explicitly.
    EXPECT_EQ(program.eval("main", invoke_script("cancel_capture", "{}")), (Json{{"ok", nullptr}}));
}

}  // namespace
}  // namespace corvane::e2e
