// The step recorder's clicks on X11.
//
// XInput 2.2 raw button events, selected on the root window for all master devices, reach us for
// every press anywhere on the screen: in any client's window, for XTEST input, and while another
// client holds a pointer grab, and selecting them grabs nothing. Sampling the button state instead
// misses presses shorter than the interval (xdotool's clicks take a few milliseconds). XRecord
// would see the presses too, but needs a second, blocking data connection, can record any
// client's protocol and is disabled on some servers. Raw events carry the physical button; button
// 1 is the left one unless the user swapped the mapping.
//
// The connection is our own, so its event queue holds nothing but these events; the waiting thread
// sleeps in poll() on it and on an eventfd that stop() signals.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <xcb/xinput.h>

#include <atomic>
#include <cstdlib>

#include "corvane/platform/click_watcher.h"
#include "xcb_connection.h"

namespace corvane::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPollInterval{32};

class XcbClickSource final : public ClickSource {
public:
    XcbClickSource(x11::XcbConnection* x, int wake) : m_x(x), m_wake(wake) { m_raw = select_raw_presses(); }
    ~XcbClickSource() override {
        x11::close_private_xcb(m_x);
        ::close(m_wake);
    }

    ClickWait wait(std::chrono::milliseconds timeout) override {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            if (stopped()) return {ClickWaitEnd::Stopped, {}};
            if (m_raw && take_raw_press()) return {ClickWaitEnd::Pressed, pointer()};
            if (!m_raw && sampled_press()) return {ClickWaitEnd::Pressed, pointer()};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return {ClickWaitEnd::TimedOut, {}};
            sleep_until_input(m_raw ? left : std::min(left, kPollInterval));
        }
    }

    bool sleep_unless_stopped(std::chrono::milliseconds duration) override {
        if (stopped()) return false;
        pollfd wake{m_wake, POLLIN, 0};
        (void)::poll(&wake, 1, int(duration.count()));
        return !stopped();
    }

    void discard_pending() override {
        if (!m_raw) {
            m_was_down = button_down();
            return;
        }
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_x->conn)) std::free(event);
    }

    void stop() override {
        m_stopped.store(true);
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }
    bool stopped() const override { return m_stopped.load(); }
    bool sees_presses() const override { return true; }

private:
    bool select_raw_presses() {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(m_x->conn, &xcb_input_id);
        if (!ext || !ext->present) return false;
        m_opcode = ext->major_opcode;
        auto* version = xcb_input_xi_query_version_reply(m_x->conn, xcb_input_xi_query_version(m_x->conn, 2, 2), nullptr);
        const bool recent = version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 2));
        std::free(version);
        if (!recent) return false;
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t mask;
        } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
        xcb_generic_error_t* error =
            xcb_request_check(m_x->conn, xcb_input_xi_select_events_checked(m_x->conn, m_x->root, 1, &selection.head));
        std::free(error);
        return error == nullptr;
    }

    // Takes queued events up to the first left press; true when one was found.
    bool take_raw_press() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_x->conn)) {
            bool press = false;
            if ((event->response_type & 0x7F) == XCB_GE_GENERIC) {
                const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
                if (ge->extension == m_opcode && ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS)
                    press = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event)->detail == 1;
            }
            std::free(event);
            if (press) return true;
        }
        return false;
    }

    bool button_down() {
        auto* reply = xcb_query_pointer_reply(m_x->conn, xcb_query_pointer(m_x->conn, m_x->root), nullptr);
        const bool down = reply && (reply->mask & XCB_BUTTON_MASK_1);
        std::free(reply);
        return down;
    }

    // The polled form: a sample pressed after one released.
    bool sampled_press() {
        const bool down = button_down();
        const bool press = down && !m_was_down;
        m_was_down = down;
        return press;
    }

    std::optional<ScreenPoint> pointer() {
        auto* reply = xcb_query_pointer_reply(m_x->conn, xcb_query_pointer(m_x->conn, m_x->root), nullptr);
        if (!reply) return std::nullopt;
        const ScreenPoint at{reply->root_x, reply->root_y};
        std::free(reply);
        return at;
    }

    void sleep_until_input(std::chrono::milliseconds timeout) {
        pollfd fds[2] = {{m_wake, POLLIN, 0}, {xcb_get_file_descriptor(m_x->conn), POLLIN, 0}};
        // A broken connection delivers nothing more: only the timeout or stop() end the wait.
        const nfds_t count = m_raw && !xcb_connection_has_error(m_x->conn) ? 2 : 1;
        (void)::poll(fds, count, int(timeout.count()));
    }

    x11::XcbConnection* m_x;
    int m_wake;
    std::atomic<bool> m_stopped{false};
    bool m_raw = false;
    bool m_was_down = false;
    std::uint8_t m_opcode = 0;
};

}  // namespace

std::unique_ptr<ClickSource> open_click_source() {
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return make_null_click_source();
    x11::XcbConnection* x = x11::open_private_xcb();
    if (!x) {
        ::close(wake);
        return make_null_click_source();
    }
    return std::make_unique<XcbClickSource>(x, wake);
}

}  // namespace corvane::platform
