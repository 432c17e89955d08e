/*
 * Drives the history list and its file clean-up against a state built over a temporary home
 * folder, so that deletions show on real files. The tests put items straight into the shared list,
 * run one operation, then read the list back as ids or look at the disk. Access goes through the
 * lock that ignores poisoning, so the checks still work after a test has poisoned the list. Each
 * guard lives for one statement or a short block, because the operations need the same locks for
 * themselves.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "corvane/platform/atomic_file.h"
#include "state/frame_ops.h"
#include "state/history_ops.h"
#include "state/storage_paths.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;
using testing::TempHome;

struct HistoryOpsTest : ::testing::Test {
    // Declared before the state, which is built from its paths, so it also outlives the state on
    // destruction.
    TempHome home;
    std::unique_ptr<AppState> state = init_app_state(home.config, home.config, false);

    CaptureHistoryItem item(const std::string& id, bool starred = false) {
        CaptureHistoryItem i;
        i.id = id;
        i.frameId = id;
        i.filePath = (captures_dir(*state) / (id + ".png")).string();
        i.title = id;
        i.starred = starred;
        return i;
    }
    fs::path make_file(const fs::path& p) {
        home.write(p, "x");
        return p;
    }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& i : *state->history->lock_ignoring_poison()) out.push_back(i.id);
        return out;
    }
    // Pads the index to four digits, so 7 gives hist_item0007 and a test can name the item at a
    // given position.
    static std::string old_id(std::size_t i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "hist_item%04zu", i);
        return buf;
    }
    // Fills the list with `n` items, index 0 newest; `starred(i)` decides per index.
    void fill(std::size_t n, const std::function<bool(std::size_t)>& starred) {
        // One guard covers the whole loop and ends with the function, before the caller runs an
        // operation. Appending keeps index 0 at the front, where the newest item belongs.
        auto list = state->history->lock_ignoring_poison();
        for (std::size_t i = 0; i < n; ++i) list->push_back(item(old_id(i), starred(i)));
    }
};

TEST_F(HistoryOpsTest, CapDropsTheOldestUnstarredWithItsFile) {
    // 1000 items plus the new one make 1001, one too many. Item 0999 at the back goes and 0998
    // becomes the last.
    fill(1000, [](std::size_t) { return false; });
    const fs::path oldest = make_file(captures_dir(*state) / "hist_item0999.png");
    insert_history_item(*state, item("hist_new0001"));
    const auto list = ids();
    ASSERT_EQ(list.size(), 1000u);
    EXPECT_EQ(list.front(), "hist_new0001");
    EXPECT_EQ(list.back(), "hist_item0998");
    EXPECT_FALSE(fs::exists(oldest));
}

TEST_F(HistoryOpsTest, CapSparesStarredItemsAndTheNewItem) {
    // A null `gone` means that nothing is dropped, which goes with a size of 1001.
    struct Case { const char* name; std::function<bool(std::size_t)> starred; bool new_starred; std::size_t size; const char* gone; };
    // With indexes 997 to 999 starred, the trim passes over those three and takes 996. With every
    // older item starred there is nothing to take, so the list grows past 1000.
    const Case cases[] = {
        {"all starred", [](std::size_t) { return true; }, true, 1001, nullptr},
        {"last three starred", [](std::size_t i) { return i >= 997; }, false, 1000, "hist_item0996"},
        // Every older item starred: the unstarred newcomer is kept rather than trimmed at once.
        {"new item unstarred", [](std::size_t) { return true; }, false, 1001, nullptr},
    };
    for (const auto& c : cases) {
        // The cases share one state, so the items left by the case before have to go first.
        state->history->lock_ignoring_poison()->clear();
        fill(1000, c.starred);
        insert_history_item(*state, item("hist_new0001", c.new_starred));
        const auto list = ids();
        EXPECT_EQ(list.size(), c.size) << c.name;
        EXPECT_EQ(list.front(), "hist_new0001") << c.name;
        if (c.gone) {
            EXPECT_EQ(std::find(list.begin(), list.end(), c.gone), list.end()) << c.name;
        }
    }
}

TEST_F(HistoryOpsTest, DeletesOnlyManagedFilesInsideStorageFolders) {
    const fs::path outside_dir = home.root / "Documents";
    const fs::path outside = make_file(outside_dir / "hist_abcdefgh.png");
    const fs::path notes = make_file(captures_dir(*state) / "notes.png");
    // The link has a name like the program's own files and lies in the captures folder, so neither
    // its name nor its place gives a reason to keep it.
    const fs::path link = captures_dir(*state) / "hist_linklink.png";
    fs::create_symlink(outside, link);
    const fs::path ours = make_file(captures_dir(*state) / "hist_ours1234.png");
    const fs::path cover = make_file(covers_dir(*state) / "cov_ours1234.jpg");

    struct Case { std::string stored; std::optional<std::string> thumb; };
    // The link case also names the outside file as its thumbnail, so both stored paths are tried.
    // The path with ".." begins with the captures folder as text but leads out of it, so comparing
    // prefixes alone would let it through.
    const Case cases[] = {
        {outside.string(), std::nullopt},
        {notes.string(), std::nullopt},
        {link.string(), outside.string()},
        {(captures_dir(*state) / ".." / ".." / ".." / "Documents" / "hist_abcdefgh.png").string(), std::nullopt},
        {ours.string(), cover.string()},
    };
    for (const auto& c : cases) {
        // No file is made for this id, so the files checked below can only be reached through the
        // two stored paths.
        CaptureHistoryItem i = item("hist_x0000000");
        i.filePath = c.stored;
        i.thumbnailPath = c.thumb;
        delete_history_item_files(*state, i);
    }
    EXPECT_TRUE(fs::exists(outside)) << "a file outside the storage folders is never deleted";
    EXPECT_TRUE(fs::exists(notes)) << "a file the program did not name is never deleted";
    EXPECT_TRUE(fs::is_symlink(link)) << "links are not followed";
    EXPECT_FALSE(fs::exists(ours));
    EXPECT_FALSE(fs::exists(cover));
}

TEST_F(HistoryOpsTest, RemoveFindsTheFileAfterItsFolderMoved) {
    CaptureHistoryItem i = item("hist_moved000");
    i.filePath = "/old/place/captures/hist_moved000.png";
    const fs::path now_here = make_file(captures_dir(*state) / "hist_moved000.png");
    // The item records no thumbnail path, so this file and the one in the older folder have to be
    // found from the id.
    const fs::path thumb = make_file(thumbs_dir(*state) / "hist_moved000.jpg");
    const fs::path legacy_thumb = make_file(home.config / "thumbs" / "hist_moved000.jpg");
    state->history->lock_ignoring_poison()->push_back(i);
    remove_history_item(*state, "hist_moved000");
    EXPECT_TRUE(ids().empty());
    EXPECT_FALSE(fs::exists(now_here));
    EXPECT_FALSE(fs::exists(thumb));
    EXPECT_FALSE(fs::exists(legacy_thumb));
    remove_history_item(*state, "hist_moved000");  // unknown id: nothing happens
}

TEST_F(HistoryOpsTest, ThumbnailsOnlyForSafeIds) {
    // Joined to a folder below images, the id "../x" with .jpg added would name this file.
    const fs::path victim = make_file(home.config / "images" / "x.jpg");
    remove_id_thumbnail(*state, "../x");
    remove_id_thumbnail(*state, std::string(129, 'a'));
    EXPECT_TRUE(fs::exists(victim));
}

TEST_F(HistoryOpsTest, RemovingAnItemReleasesItsFrame) {
    std::string frame_id;
    {
        // The inner block gives the frame store back before the removal, which needs it to release
        // the frame.
        auto frames = lock_frame_store(*state);
        ASSERT_TRUE(frames);
        RgbaFrame f{1, 1, {1, 2, 3, 4}};
        frame_id = (*frames)->insert_frame("cap", std::move(f)).id;
    }
    CaptureHistoryItem i = item("hist_frame000");
    // The stored id has blanks around it, so the frame is found only if the removal trims them.
    i.frameId = "  " + frame_id + " ";
    state->history->lock_ignoring_poison()->push_back(i);
    remove_history_item(*state, "hist_frame000");
    EXPECT_EQ(state->frames->lock_ignoring_poison()->get_frame(frame_id), nullptr);
}

TEST_F(HistoryOpsTest, OcrTextIsTrimmedAndCut) {
    state->history->lock_ignoring_poison()->push_back(item("hist_ocr00000"));
    // Two spaces and one U+3000, which takes three bytes in UTF-8, make the five bytes skipped by
    // substr below. Each added character is three bytes too, so the limits of 4000 and 200 count
    // characters, giving 12000 and 600 bytes.
    std::string text = "  \u3000";
    for (int i = 0; i < 5000; ++i) text += "字";
    text += "  ";
    EXPECT_TRUE(set_history_ocr_text(*state, "hist_ocr00000", text));
    const auto stored = state->history->lock_ignoring_poison()->front();
    EXPECT_EQ(stored.ocrFullText, std::string(text.substr(5, 4000 * 3)));
    EXPECT_EQ(stored.ocrPreview, std::string(text.substr(5, 200 * 3)));
    EXPECT_TRUE(stored.ocrIndexed);
    // An unknown id is reported as false.
    EXPECT_FALSE(set_history_ocr_text(*state, "nope", "x"));
}

TEST_F(HistoryOpsTest, PoisonedListGivesTheCommonText) {
    // Poisoning makes the checked lock return an error, while the other lock still hands out the
    // list for setup and checks.
    state->history->poison();
    auto locked = lock_history_store(*state);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), "history lock poisoned");
    state->history->lock_ignoring_poison()->push_back(item("hist_keep0000"));
    remove_history_item(*state, "hist_keep0000");
    EXPECT_EQ(ids().size(), 1u) << "removal leaves a poisoned list alone";
    insert_history_item(*state, item("hist_more0000"));
    EXPECT_EQ(ids().size(), 2u) << "insertion uses it anyway";
}

}  // namespace
}  // namespace corvane::app
