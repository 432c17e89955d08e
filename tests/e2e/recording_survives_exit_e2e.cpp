// A screen recording outlives the way its program ends: the session's SIGTERM stores the take and
// ends the program within seconds, as the exit command does; a kill -9 leaves the file, which the
// next start enters into history (with a notice) and its maintenance pass keeps.
//
// The next start is handed the files both earlier cases left, or makes them the same way when it
// runs alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "e2e_support.h"
#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What the maintenance pass deletes: a file of the program's naming older than 10 minutes.
constexpr auto kOlderThanThePrune = std::chrono::minutes(11);

// history.json on disk (a bare array, or none while the file is missing or partial).
Json history_on_disk(const fs::path& data_root) {
    try {
        return Json::parse(std::ifstream(data_root / "images" / "history.json"));
    } catch (...) {
        return Json::array();
    }
}

// The items whose file has this name, wherever the path says it lies.
std::vector<Json> items_naming(const Json& items, const fs::path& file) {
    std::vector<Json> found;
    for (const auto& item : items)
        if (item.is_object() && item.contains("filePath") &&
            fs::path(item["filePath"].get<std::string>()).filename() == file.filename())
            found.push_back(item);
    return found;
}

double playable_seconds(const fs::path& file) {
    const std::string out = run_command("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 '" +
                                        file.string() + "' | tail -n 1");
    return out.empty() ? 0 : std::atof(out.c_str());
}

class TakeSurvivesExit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/corvane-e2e-takes-XXXXXX";
        s_stash = ::mkdtemp(tmpl);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(s_stash, ec);
    }
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world";
    }

    // Starts a take and lets it run until its own clock has counted two seconds; the file.
    static fs::path record(Program& program) {
        const Json started = program.eval("main", invoke_script("start_screen_recording", R"({config: {"recordSystemAudio": true}})"));
        EXPECT_TRUE(started.contains("ok")) << started.dump();
        if (!started.contains("ok")) return {};
        const bool running = Program::wait_until([&] {
            const Json s = program.eval("main", invoke_script("get_recording_state", "{}"));
            return s.contains("ok") && s["ok"]["status"] == "recording" && s["ok"]["elapsedSec"].get<std::uint64_t>() >= 2;
        }, 15000);
        EXPECT_TRUE(running) << "the take did not run";
        return started["ok"]["outputFilePath"].get<std::string>();
    }

    static void keep(const fs::path& file, const std::string& as) {
        fs::create_directories(s_stash);
        fs::copy_file(file, s_stash / as, fs::copy_options::overwrite_existing);
    }

    // How a program ended by `signal` two seconds into a take left things; what it left is kept in
    // the stash for the next start.
    struct Ended {
        fs::path file;  // the take's own path (gone with the program's folder), empty when no take ran
        bool file_left = false;
        std::optional<int> code;
        std::chrono::milliseconds took{0};
        Json history = Json::array();
    };
    static Ended end_a_take_with(int signal) {
        X11InputLock lock;
        Program program(ProgramOptions{.consent = true});
        Ended out;
        EXPECT_TRUE(program.wait_for_page("main"));
        out.file = record(program);
        if (out.file.empty()) return out;
        const auto sent = Clock::now();
        ::kill(program.pid(), signal);
        // The exit's own steps are bounded (10 s); a loaded machine may take them to the end.
        out.code = program.wait_exit(signal == SIGKILL ? 5s : 30s);
        out.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
        out.history = history_on_disk(program.data_root());
        out.file_left = fs::exists(out.file);
        if (out.file_left) keep(out.file, out.file.filename().string());
        const fs::path history = program.data_root() / "images" / "history.json";
        if (signal == SIGTERM && fs::exists(history)) keep(history, "history.json");
        if (signal == SIGKILL) std::ofstream(s_stash / "killed") << out.file.filename().string();
        return out;
    }
    // The stashed take that is not the killed one, or none.
    static fs::path stored_take() {
        const fs::path killed = fs::exists(s_stash / "killed") ? fs::path(read_text_file(s_stash / "killed")) : fs::path();
        for (const auto& e : fs::directory_iterator(s_stash))
            if (e.path().extension() == ".mp4" && e.path().filename() != killed) return e.path().filename();
        return {};
    }

    static fs::path s_stash;
};

fs::path TakeSurvivesExit::s_stash;

TEST_F(TakeSurvivesExit, SigtermDuringATakeStoresItAndEnds) {
    const Ended ended = end_a_take_with(SIGTERM);
    ASSERT_FALSE(ended.file.empty());
    ASSERT_TRUE(ended.code) << "the program did not end";
    EXPECT_EQ(ended.code, std::optional<int>(0)) << "the exit is the normal one";
    RecordProperty("exit_ms", int(ended.took.count()));

    const std::vector<Json> cards = items_naming(ended.history, ended.file);
    ASSERT_EQ(cards.size(), 1u) << "the take has no history card: " << ended.history.dump();
    EXPECT_EQ(cards[0]["kind"], "recording");
    ASSERT_TRUE(ended.file_left);
    EXPECT_GE(playable_seconds(s_stash / ended.file.filename()), 1.5) << "the take was not finished";
}

TEST_F(TakeSurvivesExit, KillDuringATakeLeavesItsFileOutsideHistory) {
    const Ended ended = end_a_take_with(SIGKILL);
    ASSERT_FALSE(ended.file.empty());
    ASSERT_TRUE(ended.file_left);
    EXPECT_GE(playable_seconds(s_stash / ended.file.filename()), 0.5);
    EXPECT_TRUE(items_naming(ended.history, ended.file).empty());
}

TEST_F(TakeSurvivesExit, TheNextStartHasBothTakesInHistoryAndItsPruneKeepsThem) {
    const fs::path stored_history = s_stash / "history.json";
    if (!fs::exists(s_stash / "killed")) {
        ASSERT_TRUE(end_a_take_with(SIGKILL).file_left);
    }
    if (stored_take().empty() || !fs::exists(stored_history)) {
        ASSERT_TRUE(end_a_take_with(SIGTERM).file_left);
    }
    const fs::path killed = read_text_file(s_stash / "killed");
    const fs::path stored = stored_take();
    ASSERT_FALSE(stored.empty());
    // A cover nothing names, as old as the takes: its going shows the pass has run.
    const std::string stray = "cov_" + std::string(32, 'c') + ".png";

    ProgramOptions options;
    options.consent = true;
    options.env = {{"CORVANE_TEST_FIRST_PRUNE_DELAY_MS", "3000"}};
    options.prepare = [&](const fs::path& data_root) {
        const fs::path recordings = data_root / "videos" / "recordings", covers = data_root / "videos" / "covers";
        fs::create_directories(recordings);
        fs::create_directories(covers);
        fs::create_directories(data_root / "images");
        if (fs::exists(stored_history)) fs::copy_file(stored_history, data_root / "images" / "history.json");
        std::ofstream(covers / stray) << "stray";
        for (const fs::path& name : {stored, killed}) fs::copy_file(s_stash / name, recordings / name);
        for (const fs::path& p : {recordings / stored, recordings / killed, covers / stray})
            fs::last_write_time(p, fs::file_time_type::clock::now() - kOlderThanThePrune);
    };
    Program program(std::move(options));
    ASSERT_TRUE(program.wait_for_page("main"));
    const fs::path recordings = program.data_root() / "videos" / "recordings";

    std::string notice;
    EXPECT_TRUE(Program::wait_until([&] {
        if (!program.window_visible("toast")) return false;
        const Json t = program.eval("toast", "return document.body.innerText");
        notice = t.is_string() ? t.get<std::string>() : "";
        return notice.find("已找回上次未存入历史的录制") != std::string::npos;
    }, 15000)) << "no notice: " << notice;
    EXPECT_NE(notice.find("录屏 1 段"), std::string::npos) << notice;
    screenshot("recording_adopted_notice");

    const Json listed = program.eval("main", invoke_script("list_history", "{}"));
    ASSERT_TRUE(listed.contains("ok")) << listed.dump();
    EXPECT_EQ(items_naming(listed["ok"], stored).size(), 1u) << "the stored take is not in history once";
    const std::vector<Json> adopted = items_naming(listed["ok"], killed);
    EXPECT_EQ(adopted.size(), 1u) << "the killed take is not in history once: " << listed.dump();

    const fs::path stray_path = program.data_root() / "videos" / "covers" / stray;
    ASSERT_TRUE(Program::wait_until([&] { return !fs::exists(stray_path); }, 20000)) << "the maintenance pass never ran";
    EXPECT_TRUE(fs::exists(recordings / killed)) << "the pass deleted the killed take";
    EXPECT_TRUE(fs::exists(recordings / stored)) << "the pass deleted the stored take";
    if (adopted.size() != 1) return;
    EXPECT_TRUE(Program::wait_until([&] { return items_naming(history_on_disk(program.data_root()), killed).size() == 1; }, 5000))
        << "the adopted card is not on disk";

    // The card a stored take gets, from what the file says.
    const Json& card = adopted[0];
    EXPECT_EQ(card["kind"], "recording");
    EXPECT_TRUE(card["id"].get<std::string>().starts_with("rec_")) << card.dump();
    EXPECT_EQ(card["frameId"], card["id"]);
    EXPECT_EQ(card["title"], "找回的录屏 (" + std::to_string(card["width"].get<int>()) + "×" +
                                 std::to_string(card["height"].get<int>()) + ")");
    EXPECT_GT(card["width"].get<int>(), 0);
    EXPECT_EQ(card["fileSizeBytes"].get<std::uint64_t>(), fs::file_size(recordings / killed));
    ASSERT_TRUE(card.contains("thumbnailPath")) << card.dump();
    EXPECT_TRUE(fs::exists(card["thumbnailPath"].get<std::string>())) << "no cover";
    // Made when the take was, not when it was found.
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LT(card["createdAt"].get<std::int64_t>(), now_ms - 10 * 60 * 1000);
}

// A take whose disk fills up (its recordings folder on a tmpfs of its own, filled while the take
// runs; CI runs as root) stops by
// itself as soon as a write is refused: the user is told why while nobody pressed stop, and the
// file plays up to its last whole fragment.
TEST_F(TakeSurvivesExit, AFullDiskStopsTheTakeAtOnceAndTellsTheUser) {
    fs::path mounted;
    ProgramOptions options;
    options.prepare = [&](const fs::path& data_root) {
        mounted = data_root / "videos" / "recordings";
        fs::create_directories(mounted);
        if (::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) mounted.clear();
    };
    struct Unmount {
        const fs::path& at;
        ~Unmount() {
            if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
        }
    } unmount{mounted};
    Program program(std::move(options));
    if (mounted.empty()) GTEST_SKIP() << "no tmpfs mount allowed here";
    ASSERT_TRUE(program.wait_for_page("main"));
    const fs::path file = record(program);
    ASSERT_FALSE(file.empty());
    // Something else fills the disk while the take runs.
    {
        std::ofstream filler(mounted / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
    }
    ASSERT_TRUE(Program::wait_until([&] {
        const Json s = program.eval("main", invoke_script("get_recording_state", "{}"));
        return s.contains("ok") && s["ok"]["status"] == "idle";
    }, 60000)) << "the take went on recording into a full disk: " << run_command("df -k '" + mounted.string() + "'");
    std::string told;
    ASSERT_TRUE(Program::wait_until([&] {
        const Json t = program.eval("toast", "return document.body.innerText");
        told = t.is_string() ? t.get<std::string>() : "";
        return told.find("录屏保存失败") != std::string::npos;
    }, 10000)) << told;
    EXPECT_NE(told.find("磁盘空间不足"), std::string::npos) << told;
    EXPECT_GT(playable_seconds(file), 0.5) << "the fragments that reached the disk do not play";
    // The file's own frame times (see run_ffmpeg_errors of the recorder's tests).
    EXPECT_EQ(run_command("ffmpeg -nostdin -v error -i '" + file.string() + "' -enc_time_base -1 -f null - 2>&1"), "")
        << "the file does not end at a whole fragment";
}

}  // namespace
}  // namespace corvane::e2e
