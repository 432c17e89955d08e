// The first capture of a fresh start takes a drag pressed at once after the key, as later captures
// do: the program started as the desktop starts it at login, left until it is at rest, then the
// key, the press right after it, a drag in steps and its release, Ctrl+C, and the clipboard holds
// exactly that crop of the screen. On a screen of its own of each size (its own X server and window
// manager), since the first capture's costs grow with the size; fifteen fresh starts on each.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "e2e_x11.h"
#include "login_session.h"

namespace corvane::e2e {
namespace {

// An X server of the given size with openbox on it, made the display of this test (and so of the
// programs it starts) while it lives.
class OwnScreen {
public:
    OwnScreen(int w, int h) {
        // The server picks a free display number and tells it: a number guessed from the lock
        // files can be taken by another test's server between the guess and the start.
        int told[2];
        if (::pipe(told) != 0) return;
        ::fcntl(told[0], F_SETFD, FD_CLOEXEC);
        const std::string size = std::to_string(w) + "x" + std::to_string(h) + "x24";
        m_server = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(told[1]), "-screen", "0",
                                                                    size, "-nolisten", "tcp", "+extension", "Composite",
                                                                    "+extension", "MIT-SHM", "+extension", "XTEST"});
        ::close(told[1]);
        std::string number;
        pollfd ready{told[0], POLLIN, 0};
        char c = 0;
        while (::poll(&ready, 1, 20000) > 0 && ::read(told[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(told[0]);
        if (number.empty()) return;
        m_display = ":" + number;
        if (const char* d = std::getenv("DISPLAY")) m_previous = d;
        ::setenv("DISPLAY", m_display.c_str(), 1);
        if (!Program::wait_until([] { return run_command("xdpyinfo >/dev/null 2>&1 && echo up") == "up\n"; }, 20000)) return;
        m_wm = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"});
        m_up = Program::wait_until(
            [] { return run_command("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos; },
            10000);
    }
    ~OwnScreen() {
        if (m_wm) m_wm->stop();
        if (m_server) m_server->stop();
        if (!m_previous.empty()) ::setenv("DISPLAY", m_previous.c_str(), 1);
    }
    OwnScreen(const OwnScreen&) = delete;
    OwnScreen& operator=(const OwnScreen&) = delete;

    bool up() const { return m_up; }

private:
    std::string m_display, m_previous;
    std::unique_ptr<Child> m_server, m_wm;
    bool m_up = false;
};

// The CPU time the process and every process below it have used, in clock ticks.
long cpu_ticks_below(pid_t root) {
    long ticks = 0;
    std::vector<pid_t> pids = processes_below(root);
    pids.push_back(root);
    for (const pid_t pid : pids) {
        const std::string s = read_text_file("/proc/" + std::to_string(pid) + "/stat");
        const auto close = s.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(s.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 13 && rest >> field; ++i) {}  // state .. majflt
        long utime = 0, stime = 0;
        rest >> utime >> stime;
        ticks += utime + stime;
    }
    return ticks;
}

// Once the program's tree has used less than a tenth of a core over a second, as a session long
// after its start finds it; false when it never settles within the limit.
bool wait_at_rest(pid_t root, int timeout_ms) {
    const long per_second = ::sysconf(_SC_CLK_TCK);
    long before = cpu_ticks_below(root);
    return Program::wait_until([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        const long now = cpu_ticks_below(root);
        const bool rested = (now - before) * 10 < per_second;
        before = now;
        return rested;
    }, timeout_ms);
}

struct ScreenSize {
    const char* name;
    int w, h;
};

class FirstCaptureInput : public ::testing::TestWithParam<ScreenSize> {};

TEST_P(FirstCaptureInput, ADragPressedAtOnceAfterTheFirstKeyOfAStartCopiesItsCrop) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    const ScreenSize size = GetParam();
    OwnScreen screen(size.w, size.h);
    ASSERT_TRUE(screen.up()) << "no X server of " << size.name;
    DesktopPattern desktop;
    desktop.show(noise_pixel, 0, 0, size.w, size.h);
    int lost = 0;
    constexpr int kStarts = 15;
    for (int start = 0; start < kStarts; ++start) {
        // Different places and sizes each start; always well inside the screen.
        const int x = size.w / 4 + (97 * start) % (size.w / 2 - 400), y = size.h / 4 + (41 * start) % (size.h / 2 - 300), w = 180 + 13 * start, h = 120 + 7 * start;
        LoginSession session({{"onboardingCompleted", true}, {"autoCheckUpdates", false}, {"playShutterSound", false}});
        OtherXClient other;
        ASSERT_TRUE(Program::wait_until([&] { return other.try_grab(XK_F1, 0) == OtherXClient::Grab::Occupied; }, 60000))
            << size.name << ", start " << start << ": the program never took its capture key\n"
            << session.whereabouts() << "\n" << session.log_tail();
        ASSERT_TRUE(put_clipboard_text("nothing"));
        EXPECT_TRUE(wait_at_rest(session.pid(), 30000)) << size.name << ", start " << start << ": the program never came to rest";
        run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.2 key F1 mousedown 1" +
                    drag_moves({x, y, w, h}, 8, "0.015") + " mouseup 1 sleep 0.3 key ctrl+c");
        RgbaFrame copied;
        Program::wait_until([&] {
            copied = read_clipboard_png(session.dir() / "copied.png");
            return copied.width != 0;
        }, 10000);
        const std::string difference = copied.width == 0 ? "nothing copied" : difference_from_noise(copied, x, y, w, h);
        EXPECT_EQ(difference, "") << size.name << ", start " << start << "\n" << session.log_tail();
        if (!difference.empty()) {
            ++lost;
            screenshot(std::string("first-capture-") + size.name + "-" + std::to_string(start));
            run_command("xdotool key Escape");
        }
    }
    std::printf("%s: %d of %d first captures lost their drag\n", size.name, lost, kStarts);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FirstCaptureInput,
                         ::testing::Values(ScreenSize{"1080p", 1920, 1080}, ScreenSize{"4k", 3840, 2160}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::e2e
