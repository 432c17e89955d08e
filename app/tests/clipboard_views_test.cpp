// What the clipboard views ask of the core beyond the history itself: the staging shelf, the
// privacy vault's commands over a stand-in clipboard, and pinning or annotating an entry up to
// what needs a display.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "clipboard/clipboard_history.h"
#include "commands/clipboard_pins.h"
#include "commands/privacy_vault.h"
#include "commands/staging_shelf.h"
#include "corvane/content_hash.h"
#include "lib/events.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "state/media_housekeeping.h"
#include "state/storage_paths.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;

// A clipboard holding one content; writes are kept, or refused while `failing`.
struct FakeVaultClipboard {
    // Held by the reader and the text writer below while they touch the content, the written list
    // and the failing flag.
    std::mutex mutex;
    platform::ClipboardContent content;
    std::vector<std::string> written;
    bool failing = false;

    // Bundles a reader with a text writer and an image writer. The first two capture this, so the
    // fake must outlive the result; repeated calls give new bundles over the same content and the
    // same list of writes. The image writer reports success and keeps nothing.
    VaultClipboard clipboard() {
        return {[this]() -> platform::PlatformResult<platform::ClipboardContent> {
                    std::lock_guard lk(mutex);
                    // Returns a copy, so the content stays in place and can be read by several
                    // commands in a row.
                    return content;
                },
                {[this](std::string_view text) -> platform::PlatformResult<void> {
                     std::lock_guard lk(mutex);
                     // Refusal comes before the text is stored, so the written list holds
                     // successful writes alone. The word "refused" reappears at the end of the
                     // errors that the failure test expects.
                     if (failing)
                         return std::unexpected(platform::PlatformError{platform::PlatformErrorKind::Clipboard, "refused"});
                     written.emplace_back(text);
                     return {};
                 },
                 [](const RgbaFrame&) -> platform::PlatformResult<void> { return {}; }}};
    }
};

// Each test gets its own home, state, fake clipboard and event list. Commands run directly through
// call(), except where a vault test needs the fake clipboard and uses the _using functions, which
// take it as an argument. Emitted events are collected by name and payload, so tests can compare
// counts before and after a step.
class ClipboardViews : public ::testing::Test {
public:
    void SetUp() override {
        state = init_app_state(home.config, home.data, false);
        // Set after the state is built, so events from its start-up are not counted. The listener
        // captures this and fills the list under the mutex.
        set_event_listener([this](std::string_view name, const Json& payload) {
            std::lock_guard lk(mutex);
            events.emplace_back(std::string(name), payload);
        });
    }
    // Without this the listener would keep a pointer to a destroyed fixture.
    void TearDown() override { set_event_listener(nullptr); }

    CommandResult call(std::string_view name, Json args = Json::object()) {
        for (auto& table : {staging_shelf_commands(), privacy_vault_commands(), clipboard_pin_commands()})
            for (auto& row : table)
                if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }
    // Counts from the start of the test, so a check on a single step takes the number beforehand
    // and compares the difference.
    int count(std::string_view name) {
        std::lock_guard lk(mutex);
        return int(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.first == name; }));
    }
    // Walks backwards to find the newest event of that name and returns a copy of its payload, or
    // JSON null if there was none.
    Json last(std::string_view name) {
        std::lock_guard lk(mutex);
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->first == name) return it->second;
        return nullptr;
    }
    std::vector<std::string> ids(const Json& shelf) {
        std::vector<std::string> out;
        for (const auto& item : shelf) out.push_back(item["id"]);
        return out;
    }
    // The temporary lock lasts until the end of the full expression, so the key is copied before
    // the lock is let go.
    std::optional<std::string> last_key() { return *state->clipboard_last_seen_key.lock_ignoring_poison(); }

    // Declared before the state because members are destroyed in reverse order: the state goes
    // first, while the directories it was given still belong to a live object.
    testing::TempHome home;
    std::unique_ptr<AppState> state;
    FakeVaultClipboard fake;
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
};

// ---- staging shelf ----

TEST_F(ClipboardViews, ShelfRefusesDuplicatesOnEachKey) {
    struct Case {
        const char* what;
        Json first, second;
        bool both_kept;
    };
    // A shared history id, clipboard id, frame or file makes a duplicate, and for the clipboard id
    // and the file this holds even when the kinds differ. Equal text does not count between a text
    // and an image. A key that is missing on either side matches nothing, so two bare images are
    // both kept.
    const Case cases[] = {
        {"same history item", {{"kind", "image"}, {"historyId", "hist_1"}}, {{"kind", "image"}, {"historyId", "hist_1"}}, false},
        {"same clipboard entry", {{"kind", "text"}, {"clipboardId", "cb_1"}}, {{"kind", "image"}, {"clipboardId", "cb_1"}}, false},
        {"same frame", {{"kind", "image"}, {"frameId", "f1"}}, {{"kind", "image"}, {"frameId", "f1"}}, false},
        {"same file", {{"kind", "video"}, {"filePath", "/v.mp4"}}, {{"kind", "image"}, {"filePath", "/v.mp4"}}, false},
        {"same text", {{"kind", "text"}, {"textContent", "hi"}}, {{"kind", "text"}, {"textContent", "hi"}}, false},
        {"text and image with one text", {{"kind", "text"}, {"textContent", "hi"}}, {{"kind", "image"}, {"textContent", "hi"}}, true},
        {"empty frames and files", {{"kind", "image"}}, {{"kind", "image"}}, true},
        {"history id against none", {{"kind", "image"}, {"historyId", "hist_1"}}, {{"kind", "image"}}, true},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty shelf, and the clearing happens before the event count is
        // read, so it cannot disturb the comparison.
        ASSERT_TRUE(call("clear_staging_shelf"));
        auto first = call("add_to_staging_shelf", {{"item", c.first}});
        ASSERT_TRUE(first) << c.what << ": " << first.error();
        const int before = count(kStagingShelfUpdated);
        auto second = call("add_to_staging_shelf", {{"item", c.second}});
        ASSERT_TRUE(second) << c.what;
        EXPECT_EQ(count(kStagingShelfUpdated), before + 1) << c.what;  // also when nothing changed
        EXPECT_EQ(second->size(), c.both_kept ? 2u : 1u) << c.what;
        if (!c.both_kept) {
            // A refused item leaves the stored one untouched: for cb_1 the shelf still holds the
            // text item, not the image that came second.
            EXPECT_EQ((*second)[0], (*first)[0]) << c.what;
        }
    }
}

TEST_F(ClipboardViews, ShelfFillsItsItemsAndKeepsForty) {
    // A blank id counts as none and is replaced by a generated one. The subtitle fills in for the
    // missing preview text.
    auto added = call("add_to_staging_shelf", {{"item", {{"id", "  "}, {"kind", "text"}, {"subtitle", "abc"}}}});
    ASSERT_TRUE(added) << added.error();
    const Json& item = (*added)[0];
    EXPECT_TRUE(item["id"].get<std::string>().starts_with("shelf_"));
    // The prefix "shelf_" has 6 characters, followed by 32 generated ones.
    EXPECT_EQ(item["id"].get<std::string>().size(), 6u + 32u);
    EXPECT_EQ(item["previewText"], "abc");
    EXPECT_GT(item["createdAt"].get<std::uint64_t>(), 0u);
    // A link that was not given is left out of the stored item rather than written as null.
    EXPECT_FALSE(item.contains("historyId"));
    EXPECT_FALSE(item.contains("clipboardId"));

    // Values the caller gives are kept as they are. New items go to the front, which is why index
    // 0 is the one just added.
    auto both = call("add_to_staging_shelf", {{"item", {{"id", "x"}, {"subtitle", "s"}, {"previewText", "p"}, {"createdAt", 7}}}});
    ASSERT_TRUE(both);
    EXPECT_EQ((*both)[0]["subtitle"], "s");
    EXPECT_EQ((*both)[0]["previewText"], "p");
    EXPECT_EQ((*both)[0]["createdAt"], 7);

    // Ids need not be unique; removing one removes every item that has it.
    ASSERT_TRUE(call("add_to_staging_shelf", {{"item", {{"id", "x"}, {"kind", "text"}, {"textContent", "other"}}}}));
    auto removed = call("remove_from_staging_shelf", {{"itemId", "x"}});
    ASSERT_TRUE(removed);
    // The shelf held three items, two of them with id x, so the first one with its generated id is
    // left.
    EXPECT_EQ(removed->size(), 1u);
    // Removing an id that is not there succeeds and returns the shelf unchanged.
    auto unknown = call("remove_from_staging_shelf", {{"itemId", "nobody"}});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->size(), 1u);

    // These images carry no key, so none is a duplicate. With the item left from above that makes
    // 46; the limit of 40 pushes out the six oldest, the leftover and i0 to i4, so the list runs
    // from i44 down to i5.
    for (int i = 0; i < 45; ++i)
        ASSERT_TRUE(call("add_to_staging_shelf", {{"item", {{"id", "i" + std::to_string(i)}, {"kind", "image"}}}}));
    auto listed = call("list_staging_shelf");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), kStagingShelfMax);
    EXPECT_EQ((*listed)[0]["id"], "i44");
    EXPECT_EQ(listed->back()["id"], "i5");
    EXPECT_EQ(*call("clear_staging_shelf"), Json::array());
}

TEST_F(ClipboardViews, ShelfRefusesMalformedItemsBeforeAnything) {
    // Each item has one field of the wrong type: a null kind, a number as title, a negative time
    // and a fractional size.
    const Json bad[] = {
        {{"kind", nullptr}},
        {{"title", 3}},
        {{"createdAt", -1}},
        {{"byteSize", 1.5}},
    };
    for (const auto& item : bad) {
        auto r = call("add_to_staging_shelf", {{"item", item}});
        EXPECT_FALSE(r) << item.dump();
    }
    // No event and an empty shelf together show that the refusal came before the shelf was changed
    // or announced.
    EXPECT_EQ(count(kStagingShelfUpdated), 0);
    EXPECT_TRUE(state->staging_shelf.lock_ignoring_poison()->empty());
    // A null link is an absent one.
    EXPECT_TRUE(call("add_to_staging_shelf", {{"item", {{"kind", "text"}, {"historyId", nullptr}}}}));

    // Poisoning comes last, since these commands report a poisoned lock as an error, while
    // lock_ignoring_poison still gets through.
    state->staging_shelf.poison();
    for (const char* command : {"list_staging_shelf", "clear_staging_shelf"}) {
        auto r = call(command);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "staging_shelf lock poisoned");
    }
}

TEST_F(ClipboardViews, ShelfKeepsWhatItNames) {
    std::string frame_id;
    {
        // The inner block releases the frame store before the commands and helpers below need it.
        // A 2 by 2 RGBA frame takes 16 bytes.
        auto frames = state->frames->lock_ignoring_poison();
        frame_id = frames->insert_frame("cap", RgbaFrame{2, 2, std::vector<std::uint8_t>(16, 9)}).id;
    }
    const fs::path shelved = clipboard_images_dir(*state) / "cb_0123456789abcdef0123456789abcdef.png";
    const fs::path orphan = clipboard_images_dir(*state) / "cb_fedcba9876543210fedcba9876543210.png";
    fs::create_directories(clipboard_images_dir(*state));
    home.write(shelved, "png");
    home.write(orphan, "png");
    // One item names both the frame and the file, so it has to protect both.
    ASSERT_TRUE(call("add_to_staging_shelf",
                     {{"item", {{"kind", "image"}, {"frameId", frame_id}, {"filePath", shelved.string()}}}}));

    // Nothing but the shelf item refers to this frame, so its survival shows that the shelf counts
    // as a reference.
    release_frame_if_unreferenced(*state, frame_id);
    EXPECT_TRUE(state->frames->lock_ignoring_poison()->get_frame(frame_id));
    prune_orphan_media_files(*state, 0);
    EXPECT_TRUE(fs::exists(shelved));
    // The orphan lies in the same directory and has the same form of name; its removal proves that
    // the pruning ran and that the other file was spared for being on the shelf.
    EXPECT_FALSE(fs::exists(orphan));

    // With the item gone no reference is left, and the same release call now drops the frame.
    ASSERT_TRUE(call("clear_staging_shelf"));
    release_frame_if_unreferenced(*state, frame_id);
    EXPECT_FALSE(state->frames->lock_ignoring_poison()->get_frame(frame_id));
}

TEST_F(ClipboardViews, AClipboardEntryNamingAFrameDoesNotKeepIt) {
    // An image entry is read from its file; naming a frame of the store must not hold that frame
    // once the pin that showed it has closed, or only eviction would free it.
    std::string frame_id;
    {
        auto frames = state->frames->lock_ignoring_poison();
        frame_id = frames->insert_frame("pin", RgbaFrame{2, 2, std::vector<std::uint8_t>(16, 9)}).id;
    }
    PinMeta meta;
    meta.pinId = "pin_a";
    meta.frameId = frame_id;
    // The pin is put straight into the state, so no window is needed for it to count as a
    // reference.
    state->pins.lock_ignoring_poison()->push_back(meta);
    ClipboardEntry entry;
    entry.id = "cb_img";
    entry.kind = ClipboardEntryKind::Image;
    entry.frameId = frame_id;
    state->clipboard_entries->lock_ignoring_poison()->push_back(entry);

    release_frame_if_unreferenced(*state, frame_id);
    EXPECT_TRUE(state->frames->lock_ignoring_poison()->get_frame(frame_id)) << "the open pin still shows it";

    // Now the clipboard entry alone names the frame. The release must go through and leave the
    // entry's frameId as it was, so that id no longer resolves in the store.
    state->pins.lock_ignoring_poison()->clear();
    release_frame_if_unreferenced(*state, frame_id);
    EXPECT_FALSE(state->frames->lock_ignoring_poison()->get_frame(frame_id));
    EXPECT_EQ(state->clipboard_entries->lock_ignoring_poison()->front().frameId, frame_id) << "the entry itself is kept";
}

// ---- privacy vault ----

TEST_F(ClipboardViews, VaultAnonymizesCopiesAndRestores) {
    // Terms are trimmed before they are compared, so the two spellings of 张三 become one. The
    // single letter and the empty string are dropped.
    ASSERT_TRUE(call("set_privacy_vault_custom_terms", {{"terms", {"  张三 ", "张三", "a", ""}}}));
    EXPECT_EQ(last(kPrivacyVaultUpdated)["customTerms"], Json({"张三"}));

    // Holds one value of each of five kinds. Numbering runs per kind, so each placeholder ends in
    // _1.
    const std::string text = "张三 电话 13812345678，邮箱 zs@corp.cn，金额 100元，身份证 11010519491231002X";
    auto r = anonymize_text_with_vault_using(*state, fake.clipboard(), text, true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["maskedText"], "[CUSTOM_1] 电话 [PHONE_1]，邮箱 [EMAIL_1]，金额 [AMOUNT_1]，身份证 [ID_CARD_1]");
    EXPECT_EQ((*r)["replacementCount"], 5);
    // Equals the replacement count because the vault started without mappings and no value occurs
    // twice.
    EXPECT_EQ((*r)["newMappingCount"], 5);
    EXPECT_EQ((*r)["status"]["activeMappingCount"], 5);
    ASSERT_EQ(fake.written.size(), 1u);
    EXPECT_EQ(fake.written[0], (*r)["maskedText"]);
    // The watcher takes the vault's own copy for ours and records nothing.
    EXPECT_EQ(last_key(), text_content_hash(fake.written[0]));
    EXPECT_EQ(last(kPrivacyVaultUpdated), (*r)["status"]);

    // The reply comes back from elsewhere, through the clipboard.
    fake.content = std::string("收到【email_1】和 [ PHONE_1 ]，[PHONE\n_1]");
    // Text made of blanks alone counts as no text, so the reply is read from the clipboard.
    auto restored = restore_text_with_vault_using(*state, fake.clipboard(), "   ", true);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ((*restored)["restoredText"], "收到zs@corp.cn和 13812345678，[PHONE\n_1]");
    EXPECT_EQ((*restored)["restoredCount"], 2);
    EXPECT_EQ(fake.written.back(), (*restored)["restoredText"]);

    // Nothing sensitive: copied as it is, announced, and the counts are 0.
    const int announced = count(kPrivacyVaultUpdated);
    auto plain = anonymize_text_with_vault_using(*state, fake.clipboard(), "普通文字", true);
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)["maskedText"], "普通文字");
    EXPECT_EQ((*plain)["replacementCount"], 0);
    EXPECT_EQ(fake.written.back(), "普通文字");
    EXPECT_EQ(count(kPrivacyVaultUpdated), announced + 1);

    // Not copied: the clipboard and the watcher's key stay as they were.
    const auto key = last_key();
    const std::size_t writes = fake.written.size();
    ASSERT_TRUE(anonymize_text_with_vault_using(*state, fake.clipboard(), "x@y.com", false));
    EXPECT_EQ(fake.written.size(), writes);
    EXPECT_EQ(last_key(), key);

    // By default clearing drops the mappings and keeps the custom terms; the terms go only when
    // clearCustomTerms is true, as in the last call of this test.
    auto cleared = call("clear_privacy_vault", Json::object());
    ASSERT_TRUE(cleared);
    EXPECT_EQ((*cleared)["activeMappingCount"], 0);
    EXPECT_EQ((*cleared)["customTerms"], Json({"张三"}));
    // Two emails were mapped before the clearing, yet this one gets [EMAIL_1]: numbering starts
    // again with an empty vault.
    auto again = anonymize_text_with_vault_using(*state, fake.clipboard(), "q@y.com", false);
    EXPECT_EQ((*again)["maskedText"], "[EMAIL_1]");
    auto all = call("clear_privacy_vault", {{"clearCustomTerms", true}});
    EXPECT_EQ((*all)["customTerms"], Json::array());
}

TEST_F(ClipboardViews, VaultSourceAndWriteFailures) {
    struct Case {
        platform::ClipboardContent content;
        const char* anonymize_error;
        const char* restore_error;
    };
    // An image, an empty clipboard and a text of white space are all treated as having no text,
    // with separate messages for masking and restoring.
    const Case cases[] = {
        {RgbaFrame{1, 1, {0, 0, 0, 255}}, "当前剪贴板中没有可脱敏的文本内容", "当前剪贴板中没有可还原的文本内容"},
        {std::monostate{}, "当前剪贴板中没有可脱敏的文本内容", "当前剪贴板中没有可还原的文本内容"},
        {std::string(" \n "), "当前剪贴板中没有可脱敏的文本内容", "当前剪贴板中没有可还原的文本内容"},
    };
    for (const auto& c : cases) {
        fake.content = c.content;
        // Absent text here and blank text in the restore call below both lead to reading the
        // clipboard.
        auto a = anonymize_text_with_vault_using(*state, fake.clipboard(), std::nullopt, true);
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error(), c.anonymize_error);
        auto r = restore_text_with_vault_using(*state, fake.clipboard(), "  ", true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.restore_error);
    }

    // A failed write gives the watcher its old key back, so the next real copy is recorded; the
    // mappings made stay and nothing is announced.
    *state->clipboard_last_seen_key.lock_ignoring_poison() = "earlier";
    // From here on the fake refuses text writes, so both commands do their work on the text and
    // then fail at the copy.
    fake.failing = true;
    const int announced = count(kPrivacyVaultUpdated);
    auto a = anonymize_text_with_vault_using(*state, fake.clipboard(), "a@b.com", true);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "复制脱敏文本失败: clipboard error: refused");
    EXPECT_EQ(last_key(), "earlier");
    EXPECT_EQ(count(kPrivacyVaultUpdated), announced);
    // The mapping is made before the write is tried and is not rolled back. The restore below
    // relies on it to have a value for [EMAIL_1].
    EXPECT_EQ(state->privacy_vault.lock_ignoring_poison()->mapping_count(), 1u);
    auto r = restore_text_with_vault_using(*state, fake.clipboard(), "[EMAIL_1]", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "复制还原文本失败: clipboard error: refused");
    EXPECT_EQ(last_key(), "earlier");

    // Done last, because the commands below then fail on the lock and the vault is of no further
    // use to the test.
    state->privacy_vault.poison();
    for (const char* command : {"get_privacy_vault_status", "clear_privacy_vault"}) {
        auto p = call(command);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error(), "privacy_vault lock poisoned");
    }
    EXPECT_FALSE(call("set_privacy_vault_custom_terms", Json::object()));
}

TEST_F(ClipboardViews, VaultArgumentsAreCheckedFirst) {
    // Each call has one argument of the wrong type. In the anonymize case the text itself is
    // valid, so the bad copy flag has to be found before any masking starts.
    for (const auto& [command, args] : std::vector<std::pair<const char*, Json>>{
             {"set_privacy_vault_custom_terms", {{"terms", "张三"}}},
             {"clear_privacy_vault", {{"clearCustomTerms", "yes"}}},
             {"anonymize_text_with_vault", {{"text", "a@b.com"}, {"copyToClipboard", 1}}},
             {"restore_text_with_vault", {{"text", 5}}},
         })
        EXPECT_FALSE(call(command, args)) << command;
    // A vault change would have been announced, so no event means that the calls stopped at their
    // arguments.
    EXPECT_EQ(count(kPrivacyVaultUpdated), 0);
}

// ---- pins and annotation, without a display ----

TEST_F(ClipboardViews, PinsThatCannotOpenLeaveNoFrame) {
    auto text = record_clipboard_text(*state, "便签 {{date}}", "", false, "", "");
    ASSERT_TRUE(text);
    // Added directly and without a file path, so the entry is found but its image cannot be read.
    ClipboardEntry image;
    image.id = "cb_img";
    image.kind = ClipboardEntryKind::Image;
    image.contentHash = "h";
    state->clipboard_entries->lock_ignoring_poison()->push_back(image);

    // Both commands look the entry up first and open its image afterwards, which gives two
    // distinct errors.
    for (const char* command : {"pin_clipboard_entry", "re_annotate_clipboard_entry"}) {
        auto missing = call(command, {{"entryId", "cb_nobody"}});
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), "剪贴板记录不存在或已被清理");
        auto gone = call(command, {{"entryId", "cb_img"}});
        ASSERT_FALSE(gone);
        EXPECT_EQ(gone.error(), "剪贴板图片文件已不存在");
    }
    // The card is drawn and stored, but no pin window opens here: its frame goes again.
    auto pinned = call("pin_clipboard_entry", {{"entryId", text->id}});
    ASSERT_FALSE(pinned);
    EXPECT_EQ(pinned.error(), "application shell unavailable");
    // No other frame was stored in this test, so the whole store must be empty again.
    EXPECT_EQ(state->frames->lock_ignoring_poison()->size(), 0u);

    state->clipboard_entries->poison();
    auto poisoned = call("pin_clipboard_entry", {{"entryId", text->id}});
    ASSERT_FALSE(poisoned);
    EXPECT_EQ(poisoned.error(), "clipboard_entries lock poisoned");
}

TEST_F(ClipboardViews, SensitivePinsAreForgottenWithTheirEntries) {
    auto secret = record_clipboard_text(*state, "11010519491231002X", "", false, "", "");
    ASSERT_TRUE(secret);
    ASSERT_TRUE(secret->isSensitive);
    // A bare pin in the state is enough for tracking, which keeps a link only while the pin is
    // open.
    PinMeta meta;
    meta.pinId = "pin_a";
    state->pins.lock_ignoring_poison()->push_back(meta);
    track_sensitive_entry_pin(*state, "pin_a", secret->id);
    track_sensitive_entry_pin(*state, "pin_closed", secret->id);  // its pin is not open: dropped
    EXPECT_EQ(state->sensitive_entry_pins.lock_ignoring_poison()->size(), 1u);

    // The secret is the only entry, so front() is the right one. The lock ends with this
    // statement, before the purge needs the entries.
    state->clipboard_entries->lock_ignoring_poison()->front().expiresAt = 1;
    EXPECT_TRUE(purge_expired_clipboard_entries(*state));
    // The link must go with the entry even though no shell is running here to close a window.
    EXPECT_TRUE(state->sensitive_entry_pins.lock_ignoring_poison()->empty());
}

}  // namespace
}  // namespace corvane::app
