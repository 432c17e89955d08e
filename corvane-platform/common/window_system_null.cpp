// The window system of a process without a display server: no windows, every change refused.
#include "corvane/platform/window_system.h"

namespace corvane::platform {
namespace {

class NullWindowSystem final : public WindowSystem {
public:
    Result<std::vector<RawWindow>> list_windows() override { return fail("unsupported: no display server"); }
    std::optional<std::uint32_t> active_window() override { return std::nullopt; }
    std::optional<std::string> window_title(std::uint32_t) override { return std::nullopt; }
    std::optional<std::uint32_t> window_pid(std::uint32_t) override { return std::nullopt; }
    bool is_shell_window(std::uint32_t) override { return false; }
    bool is_window(std::uint32_t) override { return false; }
    bool is_visible(std::uint32_t) override { return false; }
    bool is_minimized(std::uint32_t) override { return false; }
    bool is_maximized(std::uint32_t) override { return false; }
    void unminimize(std::uint32_t) override {}
    void set_maximized(std::uint32_t, bool) override {}
    std::optional<Edges> outer_rect(std::uint32_t) override { return std::nullopt; }
    bool move_outer_rect(std::uint32_t, const RectArea&) override { return false; }
    std::optional<Edges> desktop_work_area() override { return std::nullopt; }
    bool set_dock_strut(std::uint32_t, DockEdge, std::uint32_t, const Edges&) override { return false; }
};

}  // namespace

std::unique_ptr<WindowSystem> make_null_window_system() { return std::make_unique<NullWindowSystem>(); }

}  // namespace corvane::platform
