#include "corvane/platform/wheel_input.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::platform {
namespace {

TEST(WheelInput, AmountsBecomeWholeNotchesOfOneButton) {
    struct Case {
        std::int32_t delta;
        WheelNotches expected;
    };
    const Case cases[] = {
        {-360, {5, 3}}, {-120, {5, 1}}, {120, {4, 1}},   {480, {4, 4}}, {0, {}},
        {-119, {}},     {-239, {5, 1}}, {INT32_MIN, {5, 17895697}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("delta " + std::to_string(c.delta));
        EXPECT_EQ(wheel_notches(c.delta), c.expected);
    }
}

TEST(WheelInput, NullInjectorRefuses) {
    auto injector = make_null_wheel_injector();
    for (const std::int32_t delta : {-360, 0, 120}) {
        const auto result = injector->scroll_wheel(delta);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "unsupported: no display server");
    }
}

}  // namespace
}  // namespace corvane::platform
