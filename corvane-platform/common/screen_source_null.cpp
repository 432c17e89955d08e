// The screen facility of a process without a display server: every answer is "unsupported".
#include "corvane/platform/displays.h"

namespace corvane::platform {
namespace {

constexpr const char* kUnsupported = "unsupported: no display server";

class NullScreenSource final : public ScreenSource {
public:
    Result<std::vector<RawDisplay>> enumerate_displays() override { return fail(kUnsupported); }
    Result<RgbaFrame> grab_area(const RectArea&, CursorInGrab) override { return fail(kUnsupported); }
    std::optional<ScreenPoint> cursor_position() override { return std::nullopt; }
    Status move_cursor(ScreenPoint) override { return fail(kUnsupported); }
};

}  // namespace

std::unique_ptr<ScreenSource> make_null_screen_source() { return std::make_unique<NullScreenSource>(); }

}  // namespace corvane::platform
