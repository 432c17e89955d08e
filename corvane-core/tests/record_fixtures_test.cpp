// The core's records, read from committed fixtures and written back byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/binary_image_payload.h"
#include "corvane/json.h"
#include "corvane/rect_area.h"
#include "corvane/smart_snap.h"
#include "record_fixture.h"

namespace corvane {
namespace {

template <class T>
void expect_round_trip(const char* name) {
    const auto file = std::filesystem::path(CORVANE_SOURCE_DIR) / "corvane-core/tests/fixtures/records" / name;
    const std::string text = testing::read_fixture(file);
    auto items = parse_record<std::vector<T>>(text);
    ASSERT_TRUE(items) << name << ": " << items.error();
    const std::string written = dump_json_compact(corvane::json_write(*items));
    if (written != text) testing::keep_mismatch(file, written);
    EXPECT_EQ(written, text) << name;
}

TEST(RecordFixtures, CoreRecordsComeBackByteForByte) {
    expect_round_trip<SmartSnapRect>("smart_snap_rects.json");
    expect_round_trip<BinaryImageMeta>("binary_image_meta.json");
    expect_round_trip<PhotoActionBinaryMeta>("photo_action_meta.json");
    expect_round_trip<RectArea>("rect_areas.json");
}

}  // namespace
}  // namespace corvane
