// The one window-event listener against real hidden windows of the shell: what a closed camera
// bubble tells the page, and what each destroyed window takes along of the shared state (its pin
// record and frame, the dock's open state, the compare slots, the OCR result).
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/split/split_dock.h"
#include "lib/events.h"
#include "lib/window_events.h"
#include "shell_test_loop.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {

RgbaFrame small_frame() {
    RgbaFrame f;
    f.width = 2;
    f.height = 2;
    f.pixels.assign(16, 200);
    return f;
}

class WindowEvents : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("CORVANE_TEST_WORLD")) return;
        shell_loop = new testing::ShellLoop;
        shell_loop->open_hidden_main_window();
    }
    static void TearDownTestSuite() {
        delete shell_loop;
        shell_loop = nullptr;
    }
    void SetUp() override {
        if (!shell_loop) GTEST_SKIP() << "needs the test world";
        ASSERT_NE(shell_loop->app, nullptr) << "the shell did not start";
        state = init_app_state(home.config, home.data, false);
        set_event_listener([this](std::string_view name, const Json& payload) {
            std::lock_guard lk(mutex);
            events.emplace_back(std::string(name), payload);
        });
    }
    void TearDown() override {
        set_event_listener(nullptr);
        if (!shell_loop || !shell_loop->app) return;
        run_on_ui([this] {
            for (const auto& label : opened) close_window_by_label(*shell_loop->app, label);
            return true;
        });
    }

    std::string store_frame(std::string_view prefix) {
        auto frames = state->frames->lock_ignoring_poison();
        auto inserted = frames->insert_frame(prefix, small_frame());
        frames->retain_frame(inserted.id);
        return inserted.id;
    }
    bool frame_stored(const std::string& id) { return state->frames->lock_ignoring_poison()->get_frame(id) != nullptr; }

    // Delivers the event to the listener for a real window of that label; returns whether the
    // close was prevented.
    bool deliver(const std::string& label, shell::WindowEventKind kind) {
        return run_on_ui([&] {
            auto& app = *shell_loop->app;
            shell::WebWindow* window = app.window(label);
            if (!window) {
                auto made = app.create_window(hidden_tool_window_options(label, "index.html", label, 200, 120));
                if (!made) {
                    ADD_FAILURE() << label << ": " << made.error();
                    return false;
                }
                window = *made;
                opened.push_back(label);
            }
            return on_window_event(app, state.get(), *window, shell::WindowEvent{kind, label});
        });
    }
    std::vector<std::pair<std::string, Json>> take_events() {
        std::lock_guard lk(mutex);
        return std::exchange(events, {});
    }
    std::vector<Json> payloads(const std::vector<std::pair<std::string, Json>>& all, std::string_view name) {
        std::vector<Json> out;
        for (const auto& [n, p] : all)
            if (n == name) out.push_back(p);
        return out;
    }

    static inline testing::ShellLoop* shell_loop = nullptr;
    testing::TempHome home;
    std::unique_ptr<AppState> state;
    std::vector<std::string> opened;
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
};

TEST_F(WindowEvents, EachWindowReleasesWhatBelongedToIt) {
    using K = shell::WindowEventKind;

    // A live bubble whose saved setting is on: closing hides it and tells the page it is off.
    state->camera_bubble_config.lock_ignoring_poison()->enabled = true;
    state->settings.lock_ignoring_poison()->cameraBubble.enabled = true;
    // Two pins, one frame each; a third label has no pin.
    const std::string pin_frame = store_frame("pin");
    const std::string kept_frame = store_frame("pin");
    {
        auto pins = state->pins.lock_ignoring_poison();
        PinMeta a;
        a.pinId = "pin_a";
        a.windowLabel = "pin-aaaaaaaaaa";
        a.frameId = pin_frame;
        PinMeta b = a;
        b.pinId = "pin_b";
        b.windowLabel = "pin-bbbbbbbbbb";
        b.frameId = kept_frame;
        pins->push_back(a);
        pins->push_back(b);
    }
    // An open, folded dock holding a card.
    {
        auto dock = state->split_dock.lock_ignoring_poison();
        dock->open = true;
        dock->collapsed = true;
        dock->workAreaReservedActive = true;
        SplitDockItem item;
        item.id = "dock_1";
        item.title = "卡片";
        item.textContent = "text";
        item.kind = SplitDockItemKind::Text;
        dock->items.push_back(item);
    }
    // A compare session with only its right slot filled.
    const std::string right_frame = store_frame("cmp");
    state->split_compare.lock_ignoring_poison()->right = SplitCompareSlot{"右", right_frame, 2, 2, "capture"};
    // The result the OCR window shows.
    const std::string ocr_frame = store_frame("ocr");
    {
        OcrResult result;
        result.resultId = "ocr_1";
        result.sourceFrameId = ocr_frame;
        *state->active_ocr.lock_ignoring_poison() = result;
    }

    struct Row {
        const char* label;
        K kind;
        bool prevented;
        std::vector<std::string> events;  // names, in order
    };
    const Row rows[] = {
        {"camera-bubble", K::CloseRequested, true, {"camera-bubble-updated"}},
        {"pin-aaaaaaaaaa", K::Destroyed, false, {"pins-updated"}},
        {"pin-cccccccccc", K::Destroyed, false, {}},
        {"split-dock", K::Destroyed, false, {std::string(kSplitDockUpdated)}},
        {"split-compare", K::Destroyed, false, {}},
        {"ocr-result", K::Destroyed, false, {}},
    };
    for (const Row& row : rows) {
        take_events();
        EXPECT_EQ(deliver(row.label, row.kind), row.prevented) << row.label;
        std::vector<std::string> names;
        for (const auto& [name, payload] : take_events()) names.push_back(name);
        EXPECT_EQ(names, row.events) << row.label;

        const std::string label = row.label;
        if (label == "camera-bubble") {
            EXPECT_FALSE(run_on_ui([&] { return shell_loop->app->window(label)->is_visible(); }));
            EXPECT_FALSE(state->camera_bubble_config.lock_ignoring_poison()->enabled);
            EXPECT_TRUE(state->settings.lock_ignoring_poison()->cameraBubble.enabled) << "the setting is not saved here";
        } else if (label == "pin-aaaaaaaaaa") {
            const auto pins = *state->pins.lock_ignoring_poison();
            ASSERT_EQ(pins.size(), 1u);
            EXPECT_EQ(pins[0].pinId, "pin_b");
            EXPECT_FALSE(frame_stored(pin_frame));
            EXPECT_TRUE(frame_stored(kept_frame));
        } else if (label == "pin-cccccccccc") {
            EXPECT_EQ(state->pins.lock_ignoring_poison()->size(), 1u);
            EXPECT_TRUE(frame_stored(kept_frame));
        } else if (label == "split-dock") {
            auto dock = *state->split_dock.lock_ignoring_poison();
            EXPECT_FALSE(dock.open);
            EXPECT_FALSE(dock.collapsed);
            EXPECT_FALSE(dock.workAreaReservedActive);
            EXPECT_EQ(dock.items.size(), 1u) << "the cards stay";
        } else if (label == "split-compare") {
            auto session = *state->split_compare.lock_ignoring_poison();
            EXPECT_FALSE(session.left);
            EXPECT_FALSE(session.right);
            EXPECT_FALSE(frame_stored(right_frame));
        } else if (label == "ocr-result") {
            EXPECT_FALSE(state->active_ocr.lock_ignoring_poison()->has_value());
            EXPECT_FALSE(frame_stored(ocr_frame));
        }
    }
}

TEST_F(WindowEvents, TheEventsCarryTheStateThePageShows) {
    state->camera_bubble_config.lock_ignoring_poison()->enabled = true;
    {
        auto dock = state->split_dock.lock_ignoring_poison();
        dock->open = true;
        dock->collapsed = true;
    }
    const std::string frame = store_frame("pin");
    {
        PinMeta p;
        p.pinId = "pin_a";
        p.windowLabel = "pin-aaaaaaaaaa";
        p.frameId = frame;
        state->pins.lock_ignoring_poison()->push_back(p);
    }
    deliver("camera-bubble", shell::WindowEventKind::CloseRequested);
    deliver("split-dock", shell::WindowEventKind::Destroyed);
    deliver("pin-aaaaaaaaaa", shell::WindowEventKind::Destroyed);
    // The pin is gone already: a second destruction tells nobody.
    deliver("pin-aaaaaaaaaa", shell::WindowEventKind::Destroyed);
    const auto all = take_events();
    const auto bubble = payloads(all, "camera-bubble-updated");
    ASSERT_EQ(bubble.size(), 1u);
    EXPECT_EQ(bubble[0].at("enabled"), false);
    EXPECT_EQ(bubble[0].at("shape"), "circle");
    const auto dock = payloads(all, kSplitDockUpdated);
    ASSERT_EQ(dock.size(), 1u);
    EXPECT_EQ(dock[0].at("open"), false);
    EXPECT_EQ(dock[0].at("collapsed"), false);
    EXPECT_EQ(dock[0].at("workAreaReservedActive"), false);
    EXPECT_EQ(payloads(all, "pins-updated"), std::vector<Json>{Json(true)});
}

}  // namespace
}  // namespace corvane::app
