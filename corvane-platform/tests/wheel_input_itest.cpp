// The XTEST wheel against a real X server: a client window under the pointer counts what arrives.
#include "corvane/platform/wheel_input.h"

#include <gtest/gtest.h>

#include "x_test_client.h"

namespace corvane::platform {
namespace {

using test::XTestClient;

struct ButtonCounts {
    int presses[8] = {};
    int releases[8] = {};
    std::int16_t last_x = -1, last_y = -1;
};

// Reads button events of `window` until the connection has nothing more after a round trip.
void drain(XTestClient& client, ButtonCounts& counts) {
    client.sync();
    while (xcb_generic_event_t* e = xcb_poll_for_event(client.conn())) {
        const auto type = e->response_type & 0x7f;
        if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
            auto* b = reinterpret_cast<xcb_button_press_event_t*>(e);
            if (b->detail < 8) (type == XCB_BUTTON_PRESS ? counts.presses : counts.releases)[b->detail]++;
            counts.last_x = b->root_x;
            counts.last_y = b->root_y;
        }
        std::free(e);
    }
}

TEST(WheelInputX11, ThreeNotchesArriveAtThePointerWithoutMovingIt) {
    CORVANE_REQUIRE_TEST_WORLD();
    XTestClient client;
    const xcb_window_t window = client.pattern_window(300, 200, 400, 300, 0x336699);
    const std::uint32_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE;
    xcb_change_window_attributes(client.conn(), window, XCB_CW_EVENT_MASK, &mask);
    client.map(window);
    xcb_warp_pointer(client.conn(), XCB_NONE, client.root(), 0, 0, 0, 0, 450, 321);
    client.sync();

    struct Case {
        std::int32_t delta;
        int button;
        int count;
    };
    const Case cases[] = {{-360, 5, 3}, {120, 4, 1}, {-60, 5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("delta " + std::to_string(c.delta));
        ASSERT_TRUE(wheel_injector().scroll_wheel(c.delta).has_value());
        ButtonCounts counts;
        // The server delivers the fake input after our own requests; a few round trips cover it.
        ASSERT_TRUE(test::eventually([&] {
            drain(client, counts);
            return counts.releases[c.button] >= c.count;
        }));
        drain(client, counts);
        for (int b = 1; b < 8; ++b) {
            EXPECT_EQ(counts.presses[b], b == c.button ? c.count : 0) << "button " << b;
            EXPECT_EQ(counts.releases[b], b == c.button ? c.count : 0) << "button " << b;
        }
        if (c.count > 0) {
            EXPECT_EQ(counts.last_x, 450);
            EXPECT_EQ(counts.last_y, 321);
        }
    }
}

}  // namespace
}  // namespace corvane::platform
