// The native border against a real X server: what an independent client sees, what our own grab
// sees, and where clicks go.
#include "corvane/platform/recording_border.h"

#include <gtest/gtest.h>
#include <xcb/xtest.h>

#include <atomic>

#include "corvane/platform/screen_grab.h"
#include "corvane/platform/wheel_input.h"
#include "x_test_client.h"

namespace corvane::platform {
namespace {

using test::XTestClient;

std::uint32_t root_pixel(XTestClient& client, std::int16_t x, std::int16_t y) {
    auto* r = xcb_get_image_reply(client.conn(),
                                  xcb_get_image(client.conn(), XCB_IMAGE_FORMAT_Z_PIXMAP, client.root(), x, y, 1, 1, ~0u),
                                  nullptr);
    std::uint32_t v = 0;
    if (r && xcb_get_image_data_length(r) >= 4) std::memcpy(&v, xcb_get_image_data(r), 4);
    std::free(r);
    return v & 0xFFFFFF;
}

std::uint32_t frame_pixel(const RgbaFrame& f, std::uint32_t x, std::uint32_t y) {
    const auto* p = f.at(x, y);
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

TEST(RecordingBorderX11, HollowBandShownKeptOutOfGrabsAndClickThrough) {
    CORVANE_REQUIRE_TEST_WORLD();
    XTestClient client;
    // A desktop colour where no window lies, so that a grab which blacks out more than the band shows.
    const std::uint32_t desktop = 0x123456, black = 0;
    xcb_change_window_attributes(client.conn(), client.root(), XCB_CW_BACK_PIXEL, &desktop);
    xcb_clear_area(client.conn(), 0, client.root(), 0, 0, 0, 0);
    struct RestoreDesktop {
        XTestClient& c;
        const std::uint32_t& pixel;
        ~RestoreDesktop() {
            xcb_change_window_attributes(c.conn(), c.root(), XCB_CW_BACK_PIXEL, &pixel);
            xcb_clear_area(c.conn(), 0, c.root(), 0, 0, 0, 0);
            c.sync();
        }
    } restore{client, black};
    // A client below the region that counts its button presses; the border's ring lies outside it.
    const xcb_window_t below = client.pattern_window(400, 300, 300, 200);
    const std::uint32_t mask = XCB_EVENT_MASK_BUTTON_PRESS;
    xcb_change_window_attributes(client.conn(), below, XCB_CW_EVENT_MASK, &mask);
    client.map(below);

    std::atomic<int> menus{0};
    std::atomic<std::int32_t> menu_x{0};
    set_border_context_menu_handler([&](ScreenPoint at) {
        menu_x = at.x;
        ++menus;
    });
    store_border_geometry({.x = 395, .y = 295, .width = 310, .height = 210, .thickness = 4, .colour = 0x38BDF8,
                           .visible = true});
    const auto id = native_border_window();
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(native_border_window(), id) << "one window for every caller";
    ASSERT_TRUE(post_border_update().has_value());
    // Both corners: the band is shaped and sized in more than one request.
    ASSERT_TRUE(test::eventually(
        [&] { return root_pixel(client, 395, 295) == 0x38BDF8 && root_pixel(client, 704, 504) == 0x38BDF8; }));

    struct Probe {
        const char* name;
        std::int16_t x, y;
        bool ring;
    };
    const Probe probes[] = {{"top-left of the ring", 395, 295, true}, {"inner edge of the ring", 398, 400, true},
                            {"bottom-right of the ring", 704, 504, true}, {"the gap inside the band", 399, 400, false},
                            {"the region's first column", 400, 400, false}, {"centre", 550, 400, false}};
    // The grab below is of the display under the pointer.
    xcb_warp_pointer(client.conn(), XCB_NONE, client.root(), 0, 0, 0, 0, 550, 400);
    client.sync();
    auto grab = capture_display_rgba(std::nullopt, {0, 0, 1000, 700});
    ASSERT_TRUE(grab.has_value()) << grab.error().text();
    for (const auto& p : probes) {
        SCOPED_TRACE(p.name);
        const std::uint32_t seen = root_pixel(client, p.x, p.y);
        if (p.ring) {
            EXPECT_EQ(seen, 0x38BDF8u);
        } else {
            EXPECT_EQ(seen, p.x >= 400 ? test::pattern_rgb(p.x, p.y) : desktop);
        }
        // Our own grab never shows the band, and shows the hole as it is.
        EXPECT_NE(frame_pixel(*grab, std::uint32_t(p.x), std::uint32_t(p.y)), 0x38BDF8u);
        if (!p.ring) {
            EXPECT_EQ(frame_pixel(*grab, std::uint32_t(p.x), std::uint32_t(p.y)), seen);
        }
    }

    // A click in the hole reaches the client; a right click on the band asks for the menu.
    ASSERT_TRUE(wheel_injector().scroll_wheel(-120).has_value());
    int presses = 0;
    ASSERT_TRUE(test::eventually([&] {
        client.sync();
        while (xcb_generic_event_t* e = xcb_poll_for_event(client.conn())) {
            if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS) ++presses;
            std::free(e);
        }
        return presses == 1;
    }));
    xcb_warp_pointer(client.conn(), XCB_NONE, client.root(), 0, 0, 0, 0, 396, 400);
    for (const std::uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE})
        xcb_test_fake_input(client.conn(), type, 3, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    client.sync();
    ASSERT_TRUE(test::eventually([&] { return menus.load() == 1; }));
    EXPECT_EQ(menu_x.load(), 396);

    // Too small to show: the window goes away although visible stays true.
    store_border_geometry({.x = 395, .y = 295, .width = 7, .height = 210, .visible = true});
    ASSERT_TRUE(post_border_update().has_value());
    ASSERT_TRUE(test::eventually([&] { return root_pixel(client, 395, 295) != 0x38BDF8; }));
    set_border_context_menu_handler(nullptr);
    close_native_border_window();
    ASSERT_TRUE(test::eventually([] { return !existing_native_border_window().has_value(); }));
}

}  // namespace
}  // namespace corvane::platform
