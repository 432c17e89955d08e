// The swatch list and its file, driven through the commands as the panel and the picker meet them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>
#include <mutex>

#include "capture/color_swatches.h"
#include "commands/color.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/runtime.h"
#include "lib/events.h"
#include "state/app_state.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {

// Drives the swatch commands on a state over a temporary home and checks the results through the
// commands, in swatches.json and in a second state started on the same folders. Picks go straight
// to save_color_swatch, everything else through the handlers in color_commands(). A listener
// counts the swatch updates under a mutex; TearDown removes it before the members it uses are
// destroyed. The state is declared after the home, so it is destroyed first.
class Swatches : public ::testing::Test {
protected:
    void SetUp() override {
        state = init_app_state(home.config, home.data, false);
        set_event_listener([this](std::string_view name, const Json&) {
            std::lock_guard lk(mutex);
            if (name == kSwatchesUpdated) ++updates;
        });
    }
    void TearDown() override { set_event_listener(nullptr); }

    // Runs the handler directly from its row, without a dispatcher; a name that has no row comes
    // back as a failure, so a misspelt one cannot pass for success.
    CommandResult call(std::string_view name, Json args = Json::object()) {
        for (auto& row : color_commands())
            if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }
    std::string file() {
        auto text = platform::read_file(home.config / "swatches.json");
        return text ? std::string(text->begin(), text->end()) : "<none>";
    }
    int update_count() {
        std::lock_guard lk(mutex);
        return updates;
    }
    // The rgb and hsl texts are fixed and do not match the hex, so tests using this look at ids
    // and hexes only. The result is dropped, which lets the full-disk test call it too.
    void pick(const std::string& id, const std::string& hex, std::uint64_t at = 1) {
        (void)save_color_swatch(*state, {id, hex, "RGB(1, 2, 3)", "HSL(4°, 5%, 6%)", at}, hex, true);
    }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        // Copied into a local because call() returns a temporary, which would be gone while a loop
        // straight over it still ran.
        const Json list = *call("get_color_swatches");
        for (const auto& s : list) out.push_back(s["id"].get<std::string>());
        return out;
    }

    testing::TempHome home;
    std::unique_ptr<AppState> state;
    std::mutex mutex;
    int updates = 0;
};

TEST_F(Swatches, APickGoesFirstReplacesItsHexAndTheListKeepsSixteen) {
    pick("swatch_a", "#FF0000");
    pick("swatch_b", "#00FF00");
    pick("swatch_c", "#ff0000");  // the same colour in other letters
    EXPECT_EQ(ids(), (std::vector<std::string>{"swatch_c", "swatch_b"}));
    EXPECT_EQ((*call("get_color_swatches"))[0]["hex"], "#ff0000") << "the hex as newly picked";
    pick("swatch_d", " #00FF00");  // surrounding spaces make it another text
    EXPECT_EQ(ids().size(), 3u);
    // The hexes run from #000010 to #000029, all new, so each pick adds an entry: 3 + 20 = 23, cut
    // to the newest 16, which are n19 down to n4.
    for (int i = 0; i < 20; ++i) pick("swatch_n" + std::to_string(i), "#0000" + std::to_string(10 + i));
    auto list = ids();
    ASSERT_EQ(list.size(), 16u);
    EXPECT_EQ(list.front(), "swatch_n19");
    EXPECT_EQ(list.back(), "swatch_n4");
    // One update for each pick, also for those that replaced or pushed out an entry: 3 + 1 + 20.
    EXPECT_EQ(update_count(), 24);
}

TEST_F(Swatches, TheFileHoldsTheListByteForByte) {
    // The timestamp needs more than 32 bits, so a narrower createdAt would show in the text. The
    // "red-500" argument does not reach the file.
    save_color_swatch(*state, {"swatch_1", "#EF4444", "RGB(239, 68, 68)", "HSL(0°, 84%, 60%)", 1700000000123}, "red-500",
                      true);
    EXPECT_EQ(file(), "[\n"
                      "  {\n"
                      "    \"id\": \"swatch_1\",\n"
                      "    \"hex\": \"#EF4444\",\n"
                      "    \"rgb\": \"RGB(239, 68, 68)\",\n"
                      "    \"hsl\": \"HSL(0°, 84%, 60%)\",\n"
                      "    \"createdAt\": 1700000000123\n"
                      "  }\n"
                      "]");
    // What the file holds comes back after a restart.
    auto again = init_app_state(home.config, home.data, false);
    EXPECT_EQ(json_write(*again->color_swatches.lock_ignoring_poison()), *call("get_color_swatches"));
}

TEST_F(Swatches, DeleteAndClearRewriteTheFileAndAnnounceIt) {
    pick("swatch_a", "#111111");
    pick("swatch_b", "#222222");
    const int before = update_count();
    auto left = call("delete_color_swatch", {{"swatchId", "swatch_a"}});
    ASSERT_TRUE(left) << left.error();
    EXPECT_EQ(left->size(), 1u);
    EXPECT_EQ(file().find("swatch_a"), std::string::npos);
    // An unknown id is no error: the answer is the list as it was, and the update is still
    // announced, hence the + 2 below.
    auto unchanged = call("delete_color_swatch", {{"swatchId", "SWATCH_B"}});
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->size(), 1u) << "ids match exactly";
    EXPECT_EQ(update_count(), before + 2);

    ASSERT_TRUE(call("clear_color_swatches"));
    EXPECT_EQ(file(), "[]");
    // Clearing an empty list succeeds, leaves "[]" rather than removing the file, and announces
    // itself again.
    ASSERT_TRUE(call("clear_color_swatches"));
    EXPECT_EQ(file(), "[]");
    EXPECT_EQ(update_count(), before + 4);
    EXPECT_EQ(*call("get_color_swatches"), Json::array());
}

TEST_F(Swatches, ARejectedFileIsKeptAsideBeforeTheNextPickReplacesIt) {
    testing::TempHome other;
    // Valid JSON whose entry lacks createdAt, which is enough to have the file rejected and the
    // list start empty.
    const std::string broken = R"([{"id":"swatch_1","hex":"#FF0000","rgb":"r","hsl":"h"}])";
    other.write(other.config / "swatches.json", broken);
    auto fresh = init_app_state(other.config, other.data, false);
    EXPECT_TRUE(fresh->color_swatches.lock_ignoring_poison()->empty());
    save_color_swatch(*fresh, {"swatch_2", "#00FF00", "r", "h", 2}, "#00FF00", true);
    std::optional<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(other.config))
        if (e.path().filename().string().starts_with("swatches.json.invalid-"))
            if (auto text = platform::read_file(e.path())) kept = std::string(text->begin(), text->end());
    EXPECT_EQ(kept, broken);
}

// On a real full disk (a tmpfs of 256 KiB mounted for the test; CI runs as root): what a change
// answers is what a restart finds, and once there is space again a pick is kept.
TEST_F(Swatches, OnAFullDiskAChangeIsRefusedAndTheListStaysAsTheFileHoldsIt) {
    testing::TempHome full;
    if (::mount("tmpfs", full.root.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
        GTEST_SKIP() << "no tmpfs mount allowed here";
    // Declared after the home, so the tmpfs is detached before the home is destroyed, also when an
    // assertion returns early.
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{full.root};
    // Only after the mount, which hides whatever the folder held. It replaces the fixture's state,
    // so pick(), call() and ids() now work on the small disk.
    state = init_app_state(full.config, full.data, false);
    pick("swatch_kept", "#112233");
    const std::filesystem::path filler = full.root / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    // Fills the disk until a write fails; at 4096 bytes a block, no more than 64 fit in the 256
    // KiB.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
    // What a new start would load from the file, read by a second state while the first is still
    // running.
    const auto restarted = [&] {
        std::vector<std::string> out;
        const auto again = init_app_state(full.config, full.data, false);
        for (const auto& s : *again->color_swatches.lock_ignoring_poison()) out.push_back(s.id);
        return out;
    };
    const std::vector<std::string> kept = {"swatch_kept"};
    struct Step {
        const char* name;
        std::function<CommandResult()> change;
    };
    // Each step relies on the one before it having changed nothing: all three start from a list
    // holding swatch_kept alone.
    const Step steps[] = {
        {"pick", [&]() -> CommandResult {
             (void)save_color_swatch(*state, {"swatch_lost", "#445566", "r", "h", 2}, "#445566", true);
             return nullptr;
         }},
        {"delete", [&] { return call("delete_color_swatch", {{"swatchId", "swatch_kept"}}); }},
        {"clear", [&] { return call("clear_color_swatches"); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto answer = step.change();
        // The pick step drops its result and returns null, so it has no refusal to check.
        if (std::string_view(step.name) != "pick") {
            ASSERT_FALSE(answer) << "the full disk refused the change, yet it was answered ok";
            EXPECT_EQ(answer.error(), "色板保存失败：磁盘空间不足");
        }
        EXPECT_EQ(restarted(), kept) << "the full disk kept the old file";
        EXPECT_EQ(ids(), kept) << "the list shows what was not kept";
    }
    // With the space back, the next pick must be written, and swatch_lost must not turn up again
    // from memory.
    std::filesystem::remove(filler);
    pick("swatch_later", "#778899");
    EXPECT_EQ(ids(), (std::vector<std::string>{"swatch_later", "swatch_kept"}));
    EXPECT_EQ(restarted(), ids());
    state.reset();
}

TEST_F(Swatches, SamplingReadsTheClampedPixelOfAStoredFrame) {
    RgbaFrame frame{100, 50, std::vector<std::uint8_t>(100 * 50 * 4, 0)};
    frame.at(99, 10)[0] = 18, frame.at(99, 10)[1] = 52, frame.at(99, 10)[2] = 86, frame.at(99, 10)[3] = 255;
    std::string id;
    if (auto frames = state->frames->lock()) id = (*frames)->insert_frame("cap", std::move(frame)).id;
    // The frame is 100 wide, so x 500 is read as column 99, the one pixel that was set. Its bytes
    // 18, 52, 86 are 12, 34, 56 in hex; blue is the largest, so the hue is 60 × (4 + (18 − 52) /
    // 68) = 210°.
    auto sample = call("sample_frame_color", {{"frameId", id}, {"x", 500}, {"y", 10}});
    ASSERT_TRUE(sample) << sample.error();
    EXPECT_EQ(*sample, (Json{{"r", 18}, {"g", 52}, {"b", 86}, {"a", 255}, {"hex", "#123456"},
                             {"rgbText", "RGB(18, 52, 86)"}, {"hslText", "HSL(210°, 65%, 20%)"}}));
    EXPECT_EQ(call("sample_frame_color", {{"frameId", "cap_gone"}, {"x", 0}, {"y", 0}}).error(), "目标图像帧不存在或已释放");
    // Clamping is for the far edge only: a negative x is refused, not read as column 0.
    EXPECT_FALSE(call("sample_frame_color", {{"frameId", id}, {"x", -1}, {"y", 0}}));
}

}  // namespace
}  // namespace corvane::app
