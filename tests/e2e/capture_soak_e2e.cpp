// Captures by the hundred with the shutter sound on, made as a user makes them (the capture key, a
// drag, Ctrl+C) in a program the desktop started at login: no process of the program keeps
// descriptors per capture, whether the session has a sound server or none at all.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <map>

#include "e2e_x11.h"
#include "login_session.h"

namespace corvane::e2e {
namespace {

constexpr int kMonitorW = 1920, kMonitorH = 1080;
constexpr int kSampleEvery = 50;
// What a process may take on after the first capture's sample (caches, a pooled thread) before it
// holds steady; and what it may differ by between later samples (a transfer still closing).
constexpr int kWarmUp = 12, kJitter = 3;
constexpr const char* kOverlayTitle = "^珂梵 Corvane Capture Overlay$";

// Capture i's drag: alternating monitors, places spread over each, no two sizes in a row alike.
Drag drag_of(int i) {
    return {(i % 2) * kMonitorW + 200 + (37 * i) % 1500, 200 + (53 * i) % 500, 120 + i % 60, 80 + i % 40};
}

// The open descriptors of the program and of every process below it, by pid, once two looks a
// moment apart agree (a copy's transfer may still be closing its pipe).
std::map<pid_t, int> descriptors_below(pid_t root) {
    const auto look = [root] {
        std::map<pid_t, int> counts;
        std::vector<pid_t> pids = processes_below(root);
        pids.push_back(root);
        for (const pid_t pid : pids) {
            std::error_code ec;
            int n = 0;
            for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
                 it.increment(ec))
                ++n;
            if (!ec) counts[pid] = n;
        }
        return counts;
    };
    std::map<pid_t, int> last = look();
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        std::map<pid_t, int> now = look();
        if (now == last) break;
        last = std::move(now);
    }
    return last;
}

std::string process_name(pid_t pid) {
    std::string name = read_text_file("/proc/" + std::to_string(pid) + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name + " (" + std::to_string(pid) + ")";
}

struct SoakCase {
    const char* name;
    bool sound_server;
    int captures;
};

class CaptureSoak : public ::testing::TestWithParam<SoakCase> {};

TEST_P(CaptureSoak, NoProcessKeepsDescriptorsPerCapture) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    if (std::getenv("CORVANE_TEST_MONITORS") && std::string(std::getenv("CORVANE_TEST_MONITORS")) != "2")
        GTEST_SKIP() << "needs the two monitors of the test world";
    const SoakCase soak = GetParam();
    X11InputLock input;
    DesktopPattern desktop;
    desktop.show(noise_pixel, 0, 0, 2 * kMonitorW, kMonitorH);
    LoginSession session({{"onboardingCompleted", true},
                          {"autoCheckUpdates", false},
                          {"enableSmartSnap", false},
                          {"showMagnifier", false},
                          {"playShutterSound", true}},
                         soak.sound_server);
    OtherXClient other;
    ASSERT_TRUE(Program::wait_until([&] { return other.try_grab(XK_F1, 0) == OtherXClient::Grab::Occupied; }, 60000))
        << "the program never took its capture key\n" << session.log_tail();
    // What a sound client of this session finds: the world's null sink, or no server at all.
    const std::string pactl = "env -i HOME='" + session.home().string() + "' XDG_RUNTIME_DIR='" + session.runtime().string() +
                              "' PATH=\"$PATH\" DISPLAY=\"$DISPLAY\" timeout 10 pactl info >/dev/null 2>&1 && echo found";
    ASSERT_EQ(run_command(pactl) == "found\n", soak.sound_server) << "the session's sound server is not as the case wants";

    std::uint64_t overlay = 0;
    const auto capture = [&](const Drag& d) -> std::string {
        run_command("xdotool mousemove " + std::to_string(d.x) + " " + std::to_string(d.y) + " key F1");
        const bool up = Program::wait_until([&] {
            if (overlay != 0) return x_window_mapped(overlay);
            std::istringstream ids(run_command(std::string("xdotool search --name '") + kOverlayTitle + "' 2>/dev/null"));
            for (std::string id; std::getline(ids, id);)
                if (!id.empty() && x_window_mapped(std::stoull(id))) overlay = std::stoull(id);
            return overlay != 0;
        }, 10000);
        if (!up) return "the overlay did not come up";
        run_command("xdotool sleep 0.35 mousemove " + std::to_string(d.x) + " " + std::to_string(d.y) + " mousedown 1" +
                    drag_moves(d, 6) + " sleep 0.08 mouseup 1 sleep 0.2 key ctrl+c");
        const RgbaFrame copied = wait_for_copy_of(d, session.dir() / "copied.png");
        if (!Program::wait_until([&] { return !x_window_mapped(overlay); }, 10000)) return "the overlay stayed up";
        return copied.width == 0 ? "nothing copied" : difference_from_noise(copied, d.x, d.y, d.w, d.h);
    };

    std::vector<std::pair<int, std::map<pid_t, int>>> samples;
    int wrong = 0;
    for (int i = 0; i < soak.captures && wrong < 3; ++i) {
        const Drag d = drag_of(i);
        if (const std::string difference = capture(d); !difference.empty()) {
            ++wrong;
            ADD_FAILURE() << "capture " << i << " (drag " << d.w << "x" << d.h << " at " << d.x << "," << d.y << "): " << difference;
            screenshot(std::string("capture-soak-") + soak.name + "-" + std::to_string(i));
            run_command("xdotool key Escape");
            Program::wait_until([&] { return !x_window_mapped(overlay); }, 5000);
        }
        if (i == 0 || (i + 1) % kSampleEvery == 0) samples.emplace_back(i + 1, descriptors_below(session.pid()));
    }
    ASSERT_TRUE(session.running()) << "the program ended\n" << session.log_tail();
    ASSERT_GE(samples.size(), 2u);

    // Every process there from the first sample on: its count after warm-up, flat from then on.
    const auto& [first_at, first] = samples.front();
    for (const auto& [pid, start] : first) {
        std::string counts = process_name(pid) + ": " + std::to_string(start) + " after " + std::to_string(first_at);
        int previous = -1;
        bool grew = false;
        for (std::size_t k = 1; k < samples.size(); ++k) {
            const auto it = samples[k].second.find(pid);
            if (it == samples[k].second.end()) break;
            counts += ", " + std::to_string(it->second) + " after " + std::to_string(samples[k].first);
            grew |= it->second > start + kWarmUp || (previous >= 0 && it->second > previous + kJitter);
            previous = it->second;
        }
        EXPECT_FALSE(grew) << "descriptors grow with the captures: " << counts;
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, CaptureSoak,
                         ::testing::Values(SoakCase{"WithSoundServer", true, 200}, SoakCase{"WithoutSoundServer", false, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::e2e
