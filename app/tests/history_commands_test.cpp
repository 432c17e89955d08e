// The history list and edit commands and the search on a real AppState in a temporary folder:
// what they change, delete, emit and report.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "commands/history.h"
#include "lib/events.h"
#include "state/app_state.h"
#include "state/media_housekeeping.h"
#include "state/storage_paths.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;
using testing::TempHome;

// The member order matters: the state is built from home.config, so home has to come first, and
// destruction in reverse order removes the state before the folder. The event list has its own
// mutex so that events may arrive on a thread other than the test's.
struct HistoryCommands : ::testing::Test {
    TempHome home;
    std::unique_ptr<AppState> state = init_app_state(home.config, home.config, false);
    std::mutex events_mutex;
    std::vector<std::string> events;

    void SetUp() override {
        // The listener checks the payload of each event as well: it must be plain true, whatever
        // the event's name.
        set_event_listener([this](std::string_view name, const Json& payload) {
            EXPECT_EQ(payload, Json(true)) << name;
            std::lock_guard lock(events_mutex);
            events.emplace_back(name);
        });
    }
    // The listener captures this fixture, so it has to be taken out before the members it writes
    // to are destroyed.
    void TearDown() override { set_event_listener({}); }

    // Finds the handler by name in the command table and runs it on the real state. A name that is
    // not in the table comes back as an error result, so a misspelt command fails the test that
    // used it.
    CommandResult call(std::string_view name, Json args = Json::object()) {
        for (auto& row : history_commands())
            if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }
    std::size_t updates() {
        std::lock_guard lock(events_mutex);
        return std::count(events.begin(), events.end(), "history-updated");
    }
    // The id also serves as frame id, title and file name, so a test can work out the path of any
    // item from its id. The full text contains the id too, which lets a test see whose text it is
    // looking at.
    CaptureHistoryItem item(const std::string& id, bool starred = false) {
        CaptureHistoryItem i;
        i.id = id;
        i.frameId = id;
        i.filePath = (captures_dir(*state) / (id + ".png")).string();
        i.title = id;
        i.ocrFullText = "full text of " + id;
        i.ocrPreview = "full text";
        i.starred = starred;
        return i;
    }
    // Items pushed in list order, each with its file on disk.
    void seed(const std::vector<CaptureHistoryItem>& items) {
        // The list is filled directly, without a command, so seeding announces nothing and
        // updates() still counts from 0.
        auto list = state->history->lock_ignoring_poison();
        for (const auto& i : items) {
            home.write(i.filePath, "png");
            list->push_back(i);
        }
    }
    // Reads the list even when the lock is poisoned, so that a test can look at what is left after
    // commands have refused to run.
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& i : *state->history->lock_ignoring_poison()) out.push_back(i.id);
        return out;
    }
    // Pads the number to 32 hexadecimal digits: 10 becomes "hist_", 31 zeros and "a". That makes
    // 37 characters and a terminator, which fits the buffer.
    static std::string hist_id(int n) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "hist_%032x", n);
        return buf;
    }
};

TEST_F(HistoryCommands, ListingAndChangesNeverCarryTheFullText) {
    seed({item(hist_id(1)), item(hist_id(2))});
    auto listed = call("list_history");
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0]["id"], hist_id(1));
    for (const auto& i : *listed) EXPECT_EQ(i["ocrFullText"], "");
    auto renamed = call("rename_history_item", {{"historyId", hist_id(2)}, {"title", "新名字"}});
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ((*renamed)["ocrFullText"], "");
    // The text is blanked in the reply only. The stored item must keep it, as a rename that wrote
    // the blanked copy back would lose the recognised text.
    EXPECT_EQ(state->history->lock_ignoring_poison()->at(1).ocrFullText, "full text of " + hist_id(2));
    auto starred = call("toggle_history_item_starred", {{"historyId", hist_id(1)}});
    ASSERT_TRUE(starred);
    EXPECT_EQ((*starred)["ocrFullText"], "");
}

TEST_F(HistoryCommands, RenameNormalisesTheTitle) {
    seed({item(hist_id(1))});
    struct Case { std::string title; std::string stored; };
    // Tabs, line breaks and ideographic spaces count as white space: each run becomes one space
    // and the ends are trimmed. The last case is 121 characters long. The cut at 120 leaves the
    // space at the end, so a second trim brings it to 119.
    const Case cases[] = {
        {"  季度\t报告  ", "季度 报告"},
        {"a\u3000\u3000b\nc", "a b c"},
        {"ab\x01" "cd", "abcd"},  // a control character inside a word leaves no space
        {std::string(200, 'x'), std::string(120, 'x')},
        {std::string(119, 'x') + " y", std::string(119, 'x')},  // cut at 120, then trimmed
    };
    for (const auto& c : cases) {
        auto r = call("rename_history_item", {{"historyId", hist_id(1)}, {"title", c.title}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ((*r)["title"], c.stored);
        EXPECT_EQ(state->history->lock_ignoring_poison()->front().title, c.stored);
    }
    // Each successful rename announces once, so five cases give five events.
    EXPECT_EQ(updates(), std::size(cases));
}

TEST_F(HistoryCommands, RenameAndStarErrors) {
    seed({item(hist_id(1))});
    struct Case { const char* command; Json args; std::string error; };
    // The first case is wrong twice, with a blank title and an unknown id. It expects the message
    // about the title, which fixes the order: the title is checked before the item is looked up.
    const Case cases[] = {
        {"rename_history_item", {{"historyId", "hist_nobody"}, {"title", "   "}}, "名称不能为空"},
        {"rename_history_item", {{"historyId", "hist_nobody"}, {"title", "x"}}, "未找到目标历史记录"},
        {"toggle_history_item_starred", {{"historyId", "hist_nobody"}}, "未找到目标历史记录"},
        {"reveal_history_item_in_folder", {{"historyId", "hist_nobody"}}, "未找到目标历史记录"},
    };
    for (const auto& c : cases) {
        auto r = call(c.command, c.args);
        ASSERT_FALSE(r) << c.command;
        EXPECT_EQ(r.error(), c.error) << c.command;
    }
    // A command that fails must not announce a change, and the seeded item keeps its title.
    EXPECT_EQ(updates(), 0u);
    EXPECT_EQ(state->history->lock_ignoring_poison()->front().title, hist_id(1));
}

TEST_F(HistoryCommands, StarTogglesOrSetsAndAlwaysAnnounces) {
    seed({item(hist_id(1))});
    const Json id = {{"historyId", hist_id(1)}};
    EXPECT_EQ((*call("toggle_history_item_starred", id))["starred"], true);
    EXPECT_EQ((*call("toggle_history_item_starred", id))["starred"], false);
    // An explicit null acts like a missing argument and toggles: the star was off after the second
    // call, so it is now on.
    EXPECT_EQ((*call("toggle_history_item_starred", {{"historyId", hist_id(1)}, {"starred", nullptr}}))["starred"], true);
    // Setting the value it already has changes nothing but still announces, which makes this the
    // fourth event.
    EXPECT_EQ((*call("toggle_history_item_starred", {{"historyId", hist_id(1)}, {"starred", true}}))["starred"], true);
    EXPECT_EQ(updates(), 4u);
}

TEST_F(HistoryCommands, DeleteRemovesItemAndFiles) {
    seed({item(hist_id(1)), item(hist_id(2))});
    // The path is copied out first, since the item is no longer in the list after the delete.
    const fs::path file = state->history->lock_ignoring_poison()->front().filePath;
    auto r = call("delete_history_item", {{"historyId", hist_id(1)}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, nullptr);
    EXPECT_EQ(ids(), std::vector<std::string>{hist_id(2)});
    EXPECT_FALSE(fs::exists(file));
    // An unknown id removes nothing, returns null and still announces.
    r = call("delete_history_item", {{"historyId", "hist_nobody"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, nullptr);
    EXPECT_EQ(updates(), 2u);
}

TEST_F(HistoryCommands, PoisonedLockFailsEveryCommandAndRemovesNothing) {
    seed({item(hist_id(1))});
    const std::string file = state->history->lock_ignoring_poison()->front().filePath;
    // From here on a normal lock attempt fails. The helpers that ignore the poison still work, and
    // the checks at the end rely on them.
    state->history->poison();
    const std::pair<const char*, Json> calls[] = {
        {"list_history", Json::object()},
        {"rename_history_item", {{"historyId", hist_id(1)}, {"title", "x"}}},
        {"toggle_history_item_starred", {{"historyId", hist_id(1)}}},
        {"delete_history_item", {{"historyId", hist_id(1)}}},
        {"delete_history_items_batch", {{"historyIds", {hist_id(1)}}}},
        {"clear_all_history", Json::object()},
        {"reveal_history_item_in_folder", {{"historyId", hist_id(1)}}},
        {"search_history", {{"query", "x"}}},
    };
    // Every command has to report the lock as an error. Clearing and deleting matter most here:
    // neither the item nor its file may be gone afterwards.
    for (const auto& [name, args] : calls) {
        auto r = call(name, args);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(), "history lock poisoned") << name;
    }
    EXPECT_EQ(ids(), std::vector<std::string>{hist_id(1)});
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(updates(), 0u);
}

TEST_F(HistoryCommands, BatchDeleteTakesTheFirst200DistinctIds) {
    std::vector<CaptureHistoryItem> items;
    // Only item 0 is starred, to show further down what a batch delete does with a star.
    for (int i = 0; i < 250; ++i) items.push_back(item(hist_id(i), i == 0));
    seed(items);
    // An empty list of ids is a success that removes 0 items and, unlike the batches that remove
    // something, sends no event.
    auto r = call("delete_history_items_batch", {{"historyIds", Json::array()}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0);
    EXPECT_EQ(updates(), 0u);

    // Three entries, but one distinct known id: the repeat and the unknown id do not add to the
    // count, and the batch sends a single event.
    Json twice = {hist_id(5), hist_id(5), "hist_nobody"};
    r = call("delete_history_items_batch", {{"historyIds", twice}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 1);
    EXPECT_EQ(updates(), 1u);

    Json all = Json::array();
    for (int i = 0; i < 250; ++i) all.push_back(hist_id(i));
    r = call("delete_history_items_batch", {{"historyIds", all}});
    ASSERT_TRUE(r) << r.error();
    // The first 200 ids name 199 remaining items (the fifth is gone), the starred first among them.
    EXPECT_EQ(*r, 199);
    // Ids 0 to 199 were taken, so 200 to 249 remain, which is 50 items.
    const auto left = ids();
    ASSERT_EQ(left.size(), 50u);
    EXPECT_EQ(left.front(), hist_id(200));
    // The star does not protect an item whose id is named in a batch. Clearing the history, tested
    // below, does spare starred items.
    EXPECT_FALSE(fs::exists(captures_dir(*state) / (hist_id(0) + ".png")));
    EXPECT_TRUE(fs::exists(captures_dir(*state) / (hist_id(200) + ".png")));

    // A batch that removes nothing stays silent, so the count is still 2. A single delete of an
    // unknown id does announce.
    r = call("delete_history_items_batch", {{"historyIds", {"hist_nobody"}}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0);
    EXPECT_EQ(updates(), 2u);
}

TEST_F(HistoryCommands, ClearKeepsStarredInOrderAndSparesFilesBeingWritten) {
    // Three of the eight are starred (1, 3 and 6), so clearing has to report 5 and leave those
    // three in this order.
    seed({item(hist_id(1), true), item(hist_id(2)), item(hist_id(3), true), item(hist_id(4)), item(hist_id(5)),
          item(hist_id(6), true), item(hist_id(7)), item(hist_id(8))});
    // Unreferenced files of the program's naming: one just written (its item is not recorded
    // yet), one old and registered by its writer, one old and abandoned.
    const fs::path fresh = captures_dir(*state) / (hist_id(90) + ".png");
    const fs::path registered = captures_dir(*state) / (hist_id(91) + ".png");
    const fs::path abandoned = captures_dir(*state) / (hist_id(92) + ".png");
    for (const auto& p : {fresh, registered, abandoned}) home.write(p, "png");
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    // Both files get the same age, five minutes, so what separates them below is the registration
    // alone. The fresh file keeps its current time and has to be spared for its age.
    fs::last_write_time(registered, long_ago);
    fs::last_write_time(abandoned, long_ago);
    // The registration has to outlive the clear command, so the object is named and lives to the
    // end of the test. An unnamed temporary would be destroyed at once.
    const MediaWriteInFlight writer(*state, registered);

    auto r = call("clear_all_history");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 5);
    EXPECT_EQ(ids(), (std::vector<std::string>{hist_id(1), hist_id(3), hist_id(6)}));
    EXPECT_FALSE(fs::exists(captures_dir(*state) / (hist_id(2) + ".png")));
    EXPECT_TRUE(fs::exists(captures_dir(*state) / (hist_id(3) + ".png")));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(registered));
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_EQ(updates(), 1u);
}

TEST_F(HistoryCommands, ClearingAnEmptyHistoryStillAnnounces) {
    auto r = call("clear_all_history");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0);
    // The reply is 0 but the event is sent all the same, unlike an empty batch delete.
    EXPECT_EQ(updates(), 1u);
}

TEST_F(HistoryCommands, RevealOfAMissingFileFails) {
    seed({item(hist_id(1))});
    // The item stays in the list and only its file goes, so the lookup succeeds and the error is
    // the one for a missing file, not for an unknown id.
    fs::remove(state->history->lock_ignoring_poison()->front().filePath);
    auto r = call("reveal_history_item_in_folder", {{"historyId", hist_id(1)}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "文件已被移动或删除，无法在文件夹中显示");
}

// The preview is copied into one field before it is moved into the other. The other way round the
// copy would be taken from a moved-from string.
CaptureHistoryItem search_item(std::string id, std::string title, std::string path, std::string preview,
                               std::uint64_t created, CaptureHistoryKind kind = CaptureHistoryKind::Screenshot) {
    CaptureHistoryItem i;
    i.id = std::move(id);
    i.title = std::move(title);
    i.filePath = std::move(path);
    i.ocrPreview = preview;
    i.ocrFullText = std::move(preview);
    i.createdAt = created;
    i.kind = kind;
    return i;
}

TEST_F(HistoryCommands, SearchRanksByScoreThenNewest) {
    // Three items hold both words in the title. hist_d and hist_e share the time 300 and so keep
    // their list order, and hist_b with 100 follows them. hist_c is the newest of all but matches
    // neither word, so it must not appear.
    seed({
        search_item("hist_a", "截图", "/c/Invoice.png", "amount due", 500),
        search_item("hist_b", "Invoice due", "/c/b.png", "", 100),
        search_item("hist_c", "unrelated", "/c/c.png", "", 900),
        search_item("hist_d", "Invoice due", "/c/d.png", "", 300, CaptureHistoryKind::Ocr),
        search_item("hist_e", "Invoice due", "/c/e.png", "", 300),
    });
    // The ideographic space separates the two words just as a normal one would, and case does not
    // matter: "DUE" finds "due".
    auto r = call("search_history", {{"query", " invoice\u3000DUE "}});
    ASSERT_TRUE(r) << r.error();
    std::vector<std::pair<std::string, int>> got;
    for (const auto& hit : *r) got.emplace_back(hit["item"]["id"], hit["score"]);
    // title+title 40 above file name+recognised text 35; equal scores newest first, then list order.
    const std::vector<std::pair<std::string, int>> want = {{"hist_d", 40}, {"hist_e", 40}, {"hist_b", 40}, {"hist_a", 35}};
    EXPECT_EQ(got, want);
    EXPECT_EQ((*r)[3]["snippet"], "amount due");
    EXPECT_EQ((*r)[3]["item"]["ocrFullText"], "");
    std::vector<std::string> keys;
    for (const auto& [k, v] : (*r)[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"item", "score", "snippet"}));

    // Every item but hist_c matches "invoice". The kind filter leaves hist_d, the one item of kind
    // Ocr.
    r = call("search_history", {{"query", "invoice"}, {"kind", "ocr"}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0]["item"]["id"], "hist_d");

    // A blank query lists every item, newest first, each scoring 1.
    r = call("search_history", {{"query", " \t"}});
    ASSERT_TRUE(r);
    // All five come back, even hist_c, which leads the list with the time 900.
    ASSERT_EQ(r->size(), 5u);
    EXPECT_EQ((*r)[0]["item"]["id"], "hist_c");
    EXPECT_EQ((*r)[0]["score"], 1);

    // An unknown kind is an error. It is not treated as if no filter had been given.
    r = call("search_history", {{"query", "x"}, {"kind", "photo"}});
    EXPECT_FALSE(r);
}

}  // namespace
}  // namespace corvane::app
