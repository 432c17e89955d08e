// The wheel on X11: XTEST fake button presses on the shared connection, each request checked so
// that a refusal is seen by the caller.
#include <xcb/xtest.h>

#include <cstdlib>
#include <string>

#include "corvane/platform/wheel_input.h"
#include "xcb_connection.h"

namespace corvane::platform {
namespace {

class XtestWheelInjector final : public WheelInjector {
public:
    explicit XtestWheelInjector(x11::XcbConnection& x) : m_x(x) {}

    Status scroll_wheel(std::int32_t delta) override {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(m_x.conn, &xcb_test_id);
        if (!ext || !ext->present) return fail("XTEST extension unavailable");
        const WheelNotches notches = wheel_notches(delta);
        for (std::uint32_t i = 0; i < notches.count; ++i) {
            for (const std::uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE}) {
                // Root XCB_NONE and zero coordinates: the button acts where the pointer is.
                xcb_generic_error_t* err = xcb_request_check(
                    m_x.conn, xcb_test_fake_input_checked(m_x.conn, type, notches.button, XCB_CURRENT_TIME, XCB_NONE,
                                                          0, 0, 0));
                if (err) {
                    const int code = err->error_code;
                    std::free(err);
                    return fail("XTEST FakeInput refused (X error " + std::to_string(code) + ")");
                }
            }
        }
        return ok();
    }

private:
    x11::XcbConnection& m_x;
};

}  // namespace

WheelInjector& wheel_injector() {
    static std::unique_ptr<WheelInjector> injector = []() -> std::unique_ptr<WheelInjector> {
        if (x11::XcbConnection* x = x11::shared_xcb()) return std::make_unique<XtestWheelInjector>(*x);
        return make_null_wheel_injector();
    }();
    return *injector;
}

}  // namespace corvane::platform
