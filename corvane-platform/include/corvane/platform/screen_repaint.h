// Waiting until the screen no longer shows windows we have just hidden.
//
// Without a compositing manager the server repaints what an unmapped window uncovers itself. With
// one, the screen shows what the compositor drew last, so a hidden window is gone from it only
// once the window manager has unmapped its frame and the compositor has repainted where it was.
// A watch is armed before the hides, so that no repaint is missed, and waited on after them.
//
// Threads: any thread; a watch is used by one thread at a time. It has its own X connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

namespace corvane::platform {

// Whether a compositing manager owns the _NET_WM_CM_S<screen> selection.
bool compositing_manager_running();

// Blocks until the compositing manager has painted nothing on the screen for a moment: a window
// hidden just before, unwatched, has finished fading out. True at once without one; false when
// `deadline` came first.
bool wait_for_compositor_to_settle(std::chrono::steady_clock::time_point deadline);

class HiddenWindowWatch {
public:
    // Watches the top-level windows (window manager frames) of `window_ids`, which are about to
    // be hidden. Null without a compositing manager, or when none of them is on screen.
    static std::unique_ptr<HiddenWindowWatch> arm(std::span<const std::uint32_t> window_ids);
    ~HiddenWindowWatch();
    HiddenWindowWatch(const HiddenWindowWatch&) = delete;
    HiddenWindowWatch& operator=(const HiddenWindowWatch&) = delete;

    // Blocks until every watched top-level is unmapped and the compositor has since repainted
    // the whole of each one's rectangle; false when `deadline` came first.
    bool wait_until_repainted(std::chrono::steady_clock::time_point deadline);

    struct State;

private:
    explicit HiddenWindowWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace corvane::platform
