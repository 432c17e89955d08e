// Times the capture start flow from the request to the frame stored and the session in its slot,
// on the running X server, without the shell (so no overlay is shown: that figure needs the
// overlay page). Prints figures only. Run it under the test world:
//   bash scripts/test-world.sh build-<you>/bench/capture_flow_bench
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "capture/capture_flow.h"
#include "capture/capture_session.h"
#include "corvane/platform/screen_grab.h"
#include "state/app_state.h"

using namespace corvane;
using namespace corvane::app;

namespace {

// The whole X screen as one display, for the figure of a grab as large as the desktop.
class WholeScreen : public platform::ScreenSource {
public:
    Result<std::vector<platform::RawDisplay>> enumerate_displays() override {
        auto raw = CORVANE_TRY(platform::screen_source().enumerate_displays());
        std::int32_t right = 0, bottom = 0;
        for (const auto& d : raw) {
            right = std::max(right, d.x.value_or(0) + std::int32_t(d.width.value_or(0)));
            bottom = std::max(bottom, d.y.value_or(0) + std::int32_t(d.height.value_or(0)));
        }
        platform::RawDisplay whole;
        whole.id = 0;
        whole.name = "screen";
        whole.x = 0;
        whole.y = 0;
        whole.width = std::uint32_t(right);
        whole.height = std::uint32_t(bottom);
        whole.primary = true;
        whole.scale_factor = 1.0;
        return std::vector<platform::RawDisplay>{whole};
    }
    Result<RgbaFrame> grab_area(const RectArea& a, platform::CursorInGrab c) override {
        return platform::screen_source().grab_area(a, c);
    }
    std::optional<platform::ScreenPoint> cursor_position() override { return std::nullopt; }
    Status move_cursor(platform::ScreenPoint) override { return ok(); }
};

void time_flow(const char* label, AppState& state, bool smart_snap, platform::ScreenSource* source) {
    (*state.settings.lock())->enableSmartSnap = smart_snap;
    std::vector<double> ms;
    std::uint32_t width = 0, height = 0;
    for (int i = 0; i < 12; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto session = begin_capture_session(state, std::nullopt, 0, {source, nullptr, kCaptureGrabDeadline});
        const auto end = std::chrono::steady_clock::now();
        // Without the shell the overlay is missing; the session and its frame are stored all the same.
        auto stored = copy_capture_session(state);
        if (!stored || !*stored) {
            std::printf("%-46s failed: %s\n", label, session ? "no session" : session.error().c_str());
            return;
        }
        width = (*stored)->screenWidthPx;
        height = (*stored)->screenHeightPx;
        if (i >= 2) ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        end_capture_session(state);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-46s %4ux%-4u median %7.2f ms   min %7.2f ms   max %7.2f ms\n", label, width, height,
                ms[ms.size() / 2], ms.front(), ms.back());
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/corvane-capture-bench-XXXXXX";
    const std::filesystem::path root = mkdtemp(tmpl);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    auto state = init_app_state(root / "config", root / "data", false);
    WholeScreen whole;
    time_flow("start -> frame stored, one display, snap on", *state, true, nullptr);
    time_flow("start -> frame stored, one display, snap off", *state, false, nullptr);
    time_flow("start -> frame stored, whole screen, snap on", *state, true, &whole);
    time_flow("start -> frame stored, whole screen, snap off", *state, false, &whole);
    state.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
