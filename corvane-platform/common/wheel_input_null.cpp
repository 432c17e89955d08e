// Wheel notches, and the injector of a process without a display server.
#include "corvane/platform/wheel_input.h"

namespace corvane::platform {
namespace {

class NullWheelInjector final : public WheelInjector {
public:
    Status scroll_wheel(std::int32_t) override { return fail("unsupported: no display server"); }
};

}  // namespace

WheelNotches wheel_notches(std::int32_t delta) {
    const std::int64_t notches = std::int64_t{delta} / 120;
    if (notches == 0) return {};
    return {std::uint8_t(notches < 0 ? 5 : 4), std::uint32_t(notches < 0 ? -notches : notches)};
}

std::unique_ptr<WheelInjector> make_null_wheel_injector() { return std::make_unique<NullWheelInjector>(); }

}  // namespace corvane::platform
