// The platform layer's records, read from committed fixtures and written back byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/json.h"
#include "corvane/platform/displays.h"
#include "corvane/platform/window_system.h"
#include "record_fixture.h"

namespace corvane::platform {
namespace {

// T is the element type of the JSON array in the fixture. The written text is compared rather than
// the parsed values, so a dropped field, a changed key order or another number format fails too.
template <class T>
void expect_round_trip(const char* name) {
    const auto file = std::filesystem::path(CORVANE_SOURCE_DIR) / "corvane-platform/tests/fixtures/records" / name;
    const std::string text = corvane::testing::read_fixture(file);
    auto items = parse_record<std::vector<T>>(text);
    // Leaves only this helper on a parse error, so the caller's next fixture is still checked.
    ASSERT_TRUE(items) << name << ": " << items.error();
    const std::string written = dump_json_compact(corvane::json_write(*items));
    if (written != text) corvane::testing::keep_mismatch(file, written);
    EXPECT_EQ(written, text) << name;
}

TEST(RecordFixtures, PlatformRecordsComeBackByteForByte) {
    expect_round_trip<DisplayInfo>("displays.json");
    expect_round_trip<CaptureWindowRect>("window_rects.json");
}

}  // namespace
}  // namespace corvane::platform
