// A window the window manager destroyed (Alt+F4, a crashed page) takes its session and the frames
// only it showed along; every other session stays as it was.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "lib/events.h"
#include "lib/window_events.h"
#include "state/app_state.h"
#include "state_test_support.h"

using namespace corvane;
using namespace corvane::app;

namespace {

// The four sessions a window holds, each showing its own frame; the pin and the OCR result also
// share one frame.
struct Sessions {
    std::string pin_frame, ocr_frame, editor_frame, left_frame, right_frame, shared_frame;
};

std::string insert_frame(AppState& state, const char* prefix) {
    return (*state.frames->lock())->insert_frame(prefix, RgbaFrame{2, 2, std::vector<std::uint8_t>(16, 7)}).id;
}

Sessions open_sessions(AppState& state) {
    Sessions s;
    s.pin_frame = insert_frame(state, "pin");
    s.ocr_frame = insert_frame(state, "ocr");
    s.editor_frame = insert_frame(state, "edit");
    s.left_frame = insert_frame(state, "cmp");
    s.right_frame = insert_frame(state, "cmp");
    s.shared_frame = insert_frame(state, "cap");
    PinMeta pin;
    pin.pinId = "pin_1";
    pin.windowLabel = "pin-0123456789";
    pin.frameId = s.pin_frame;
    PinMeta second = pin;
    second.pinId = "pin_2";
    second.windowLabel = "pin-9876543210";
    second.frameId = s.shared_frame;
    **state.pins.lock() = {pin, second};
    OcrResult ocr;
    ocr.resultId = "ocr_1";
    ocr.sourceFrameId = s.ocr_frame;
    **state.active_ocr.lock() = ocr;
    PhotoEditorSession editor;
    editor.sessionId = "pe_1";
    editor.frameId = s.editor_frame;
    **state.active_photo_editor.lock() = editor;
    SplitCompareSession compare;
    compare.left = SplitCompareSlot{"A", s.left_frame, 2, 2, "frame"};
    compare.right = SplitCompareSlot{"B", s.right_frame, 2, 2, "frame"};
    **state.split_compare.lock() = compare;
    return s;
}

bool has_frame(AppState& state, const std::string& id) { return (*state.frames->lock())->get_frame(id) != nullptr; }

struct Held {
    bool pin, ocr, editor, compare;
};

Held held(AppState& state) {
    return {(*state.pins.lock())->size() == 2, state.active_ocr.lock().value()->has_value(),
            state.active_photo_editor.lock().value()->has_value(), state.split_compare.lock().value()->left.has_value()};
}

struct Case {
    const char* label;
    Held after;
};

void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.label << '"'; }

class DestroyedWindow : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        set_event_listener([](std::string_view, const Json&) {});
        state = init_app_state(home.config, home.data, false);
    }
    corvane::app::testing::TempHome home;
    std::unique_ptr<AppState> state;
};

TEST_P(DestroyedWindow, ReleasesOnlyItsOwnSessionAndFrames) {
    const Case& c = GetParam();
    const Sessions s = open_sessions(*state);
    release_state_of_destroyed_window(state.get(), c.label);

    const Held now = held(*state);
    EXPECT_EQ(now.pin, c.after.pin);
    EXPECT_EQ(now.ocr, c.after.ocr);
    EXPECT_EQ(now.editor, c.after.editor);
    EXPECT_EQ(now.compare, c.after.compare);
    if (!c.after.compare) {
        EXPECT_FALSE(state->split_compare.lock().value()->right.has_value());
    }
    // A frame goes with the last session that showed it.
    EXPECT_EQ(has_frame(*state, s.pin_frame), c.after.pin);
    EXPECT_EQ(has_frame(*state, s.ocr_frame), c.after.ocr) << "the old result's frame stayed in the store";
    EXPECT_EQ(has_frame(*state, s.editor_frame), c.after.editor);
    EXPECT_EQ(has_frame(*state, s.left_frame), c.after.compare);
    EXPECT_EQ(has_frame(*state, s.right_frame), c.after.compare);
    EXPECT_TRUE(has_frame(*state, s.shared_frame)) << "the other pin still shows it";
}

INSTANTIATE_TEST_SUITE_P(
    Labels, DestroyedWindow,
    ::testing::Values(Case{"ocr-result", {true, false, true, true}}, Case{"photo-editor", {true, true, false, true}},
                      Case{"split-compare", {true, true, true, false}}, Case{"pin-0123456789", {false, true, true, true}},
                      Case{"main", {true, true, true, true}}, Case{"ocr-result-2", {true, true, true, true}}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name;
        for (const char* p = info.param.label; *p; ++p) name += (*p == '-') ? '_' : *p;
        return name;
    });

}  // namespace
