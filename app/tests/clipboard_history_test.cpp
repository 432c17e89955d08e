// The clipboard history as the page and the watcher meet it: recording, the store file, the paste
// queue, copying back through a stand-in clipboard, listing, editing, and where the popup and the
// teleprompter go.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "clipboard/clipboard_history.h"
#include "commands/clipboard.h"
#include "corvane/clipboard_store.h"
#include "corvane/content_hash.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/threads.h"
#include "lib/events.h"
#include "state/app_state.h"
#include "state/clipboard_sealed.h"
#include "corvane/sealed_bytes.h"
#include "state/storage_paths.h"
#include "state_test_support.h"
#include "windows/clipboard_windows.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;

// A clipboard that keeps what it was given, or refuses every write.
struct FakeClipboard {
    // Guards the sink calls only; the tests read `texts` and `images` without it, after the call
    // that wrote them has returned.
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<RgbaFrame> images;
    // Looked at on every write, so switching it on also affects sinks handed out earlier.
    bool failing = false;

    // Both callables capture this object by pointer, so it has to outlive the sink. A refused
    // write stores nothing and returns the same Clipboard error for text and for pictures. An
    // accepted text is copied into an owned string, because a string_view need not outlive the
    // call.
    ClipboardSink sink() {
        return {[this](std::string_view text) -> platform::PlatformResult<void> {
                    std::lock_guard lk(mutex);
                    if (failing) return std::unexpected(platform::PlatformError{platform::PlatformErrorKind::Clipboard, "refused"});
                    texts.emplace_back(text);
                    return {};
                },
                [this](const RgbaFrame& frame) -> platform::PlatformResult<void> {
                    std::lock_guard lk(mutex);
                    if (failing) return std::unexpected(platform::PlatformError{platform::PlatformErrorKind::Clipboard, "refused"});
                    images.push_back(frame);
                    return {};
                }};
    }
};

// Gives each test its own temporary home and a fresh state. Tests change the history through
// `call`, which takes the same handlers the commands use, or through the library functions with a
// sink of the fake clipboard. The getters then hand back copies, so a snapshot taken earlier can
// be compared with the state after a change.
class ClipboardHistory : public ::testing::Test {
public:
    void SetUp() override {
        state = init_app_state(home.config, home.data, false);
        // The listener captures the fixture, so TearDown has to take it away again before the
        // members are destroyed.
        set_event_listener([this](std::string_view name, const Json&) {
            std::lock_guard lk(mutex);
            if (name == kClipboardUpdated) ++updates;
        });
    }
    void TearDown() override {
        // Removed before the wait, so that an event sent by a thread still finishing cannot reach
        // a fixture that is about to go.
        set_event_listener(nullptr);
        // A clear's file thread borrows the state; it must be done before the state goes.
        auto clearing = [] {
            // The test holds no handle to join, so the thread is looked for by its name, every 5
            // ms, until it is no longer listed.
            auto names = platform::running_thread_names();
            return std::find(names.begin(), names.end(), "corvane-clipboard-clear") != names.end();
        };
        while (clearing()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // Runs the first row with this name against the fixture's state. The arguments are moved only
    // for the row that matches, and the loop returns there, so they are never used after the move.
    // An unknown name gives a failed result, which a test sees as an ordinary failure.
    CommandResult call(std::string_view name, Json args = Json::object()) {
        for (auto& row : clipboard_commands())
            if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }
    // Records a text with fixed source details and returns the entry as it was at that moment;
    // later merges or edits do not show in it. A failure is reported without ending the test,
    // which then goes on with an empty entry.
    ClipboardEntry text(const std::string& t, bool pinned = false) {
        auto e = record_clipboard_text(*state, t, "", pinned, "gedit", "notes.txt");
        EXPECT_TRUE(e) << t;
        return e.value_or(ClipboardEntry{});
    }
    // These three return copies made while the lock is held: the temporary guard lasts until the
    // end of the return expression. They ignore poisoning, so a test can still check the contents
    // after it has poisoned a lock.
    std::vector<std::string> queue() { return *state->clipboard_queue.lock_ignoring_poison(); }
    std::vector<ClipboardEntry> entries() { return *state->clipboard_entries->lock_ignoring_poison(); }
    std::optional<std::string> last_key() { return *state->clipboard_last_seen_key.lock_ignoring_poison(); }
    // Flushes the writer first, since the file may otherwise lag behind the entries in memory. A
    // file that cannot be read gives an empty string, so a test that looks for something absent
    // should first find something that is present.
    std::string store_file() {
        state->clipboard_writer->flush();
        auto bytes = platform::read_file(clipboard_storage_dir(*state) / "clipboard.json");
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }
    // An entry naming a file the program did not make, in HOME.
    fs::path plant_decoy_entry(const std::string& id) {
        // Named as the program names its images, but outside its folders: a cloud pull can bring it.
        const fs::path decoy = home.root / "cb_0123456789abcdef0123456789abcdef.png";
        home.write(decoy, "mine");
        ClipboardEntry e;
        e.id = id;
        e.kind = ClipboardEntryKind::Image;
        e.contentHash = "decoy-" + id;
        e.imagePath = decoy.string();
        // Put straight into the list, past the recording code, and at the back, which is the
        // oldest place because recording adds at the front. That is how the purge case reaches it
        // with back() and how newer entries push it out in the cap case.
        state->clipboard_entries->lock_ignoring_poison()->push_back(e);
        return decoy;
    }

    // Declared before the state because members are destroyed in reverse order: the state goes
    // first, while the folders it was given still exist.
    testing::TempHome home;
    std::unique_ptr<AppState> state;
    FakeClipboard clipboard;
    std::mutex mutex;
    int updates = 0;
};

TEST_F(ClipboardHistory, QueueCommandsKeepTheirInvariants) {
    // The empty id is dropped and the second "a" is not queued again, so four ids leave a queue of
    // two.
    auto status = call("enqueue_clipboard_entries", {{"entryIds", {"a", "", "a", "b"}}});
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["queueLength"], 2);
    EXPECT_EQ(queue(), (std::vector<std::string>{"a", "b"}));

    std::vector<std::string> many;
    // The two ids already there and these 47 make 49, one below the limit of 50. Of the next three
    // only "x" fits; "y" and "z" are left out, yet the command still succeeds.
    for (int i = 0; i < 47; ++i) many.push_back("q" + std::to_string(i));
    ASSERT_TRUE(call("enqueue_clipboard_entries", {{"entryIds", many}}));
    ASSERT_TRUE(call("enqueue_clipboard_entries", {{"entryIds", {"x", "y", "z"}}}));
    EXPECT_EQ(queue().size(), 50u);
    EXPECT_EQ(queue().back(), "x");

    // An id no entry has counts in the length but is left out of the listing.
    auto listed = call("get_clipboard_queue");
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());

    ASSERT_TRUE(call("remove_clipboard_queue_item", {{"entryId", "a"}}));
    // Removing the front item moves the others up without changing their order.
    EXPECT_EQ(queue().front(), "b");
    EXPECT_EQ((*call("clear_clipboard_queue"))["queueLength"], 0);
}

TEST_F(ClipboardHistory, QueueChangesOnAPoisonedLockFail) {
    ASSERT_TRUE(call("enqueue_clipboard_entries", {{"entryIds", {"a"}}}));
    // From here on each queue command has to name the broken lock in its error, the plain listing
    // included, and must not act on what the lock protects.
    state->clipboard_queue.poison();
    const struct {
        const char* command;
        Json args;
    } cases[] = {
        {"remove_clipboard_queue_item", {{"entryId", "a"}}},
        {"clear_clipboard_queue", Json::object()},
        {"enqueue_clipboard_entries", {{"entryIds", {"b"}}}},
        {"get_clipboard_queue", Json::object()},
    };
    for (const auto& c : cases) {
        auto r = call(c.command, c.args);
        ASSERT_FALSE(r) << c.command;
        EXPECT_EQ(r.error(), "clipboard_queue lock poisoned") << c.command;
    }
    // Neither the remove, the clear nor the enqueue got through: the one id from before is still
    // alone in the queue.
    EXPECT_EQ(queue(), std::vector<std::string>{"a"});
    // The status never fails: a poisoned queue reads as empty.
    EXPECT_EQ(build_clipboard_status(*state).queueLength, 0u);
}

TEST_F(ClipboardHistory, AtTheLimitWithEveryOlderEntryPinnedTheNewOneIsRecorded) {
    // Twenty pinned entries fill this limit exactly, and pinned entries do not make room. The new
    // one would be the only candidate for removal, so trimming must spare it and let the list grow
    // to 21.
    state->settings.lock_ignoring_poison()->clipboardMaxItems = 20;
    for (int i = 0; i < 20; ++i) text("kept " + std::to_string(i), true);
    // Switched on only now, so the twenty pinned texts were not queued and the queue can hold
    // nothing but the new entry.
    state->clipboard_queue_mode = true;
    const ClipboardEntry front_before = entries().front();
    const ClipboardEntry fresh = text("the new copy");
    EXPECT_EQ(fresh.textContent, "the new copy");
    EXPECT_FALSE(fresh.pinned);
    ASSERT_EQ(entries().size(), 21u);
    EXPECT_EQ(entries().front().id, fresh.id);
    // It is the new entry that is queued, not the pinned one that stood at the front.
    EXPECT_EQ(queue(), std::vector<std::string>{fresh.id});
    EXPECT_NE(queue().front(), front_before.id);
}

TEST_F(ClipboardHistory, RecordingMergesAndKeysTheText) {
    // A text that is already in the history does not get a second entry: the old one keeps its id,
    // its count goes from 1 to 2, and it moves back to the front past "other".
    const auto first = text("hello");
    text("other");
    const auto again = text("hello");
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(again.copyCount, 2u);
    EXPECT_EQ(entries().front().id, first.id);
    EXPECT_EQ(last_key(), text_content_hash("hello"));

    // Text is cut at 64,000, and the size and count describe the stored part, not the 70,000
    // characters offered. With one-byte characters both figures are the same.
    const auto long_text = text(std::string(70'000, 'x'));
    EXPECT_EQ(long_text.textContent.size(), 64'000u);
    EXPECT_EQ(long_text.byteSize, 64'000u);
    EXPECT_EQ(long_text.charCount, 64'000u);
}

TEST_F(ClipboardHistory, SensitiveEntriesStayOutOfTheStoreFile) {
    text("plain words");
    // An identity number gets a label, a preview that shows only its first four and last four
    // characters, and an expiry time. The card number below is sensitive too, but being pinned it
    // gets no expiry; it must stay out of the file all the same.
    const auto id = text("11010519491231002X");
    const auto pinned_key = text("4111 1111 1111 1111", true);
    EXPECT_EQ(id.sensitiveLabel, "身份证号");
    EXPECT_EQ(id.previewText, "1101••••••••002X");
    EXPECT_TRUE(id.expiresAt);
    EXPECT_FALSE(pinned_key.expiresAt);
    const std::string file = store_file();
    // Shows that the file was really written and read. Without this the searches below would also
    // succeed on an empty string.
    EXPECT_NE(file.find("plain words"), std::string::npos);
    for (const auto& e : {id, pinned_key}) {
        EXPECT_EQ(file.find(e.textContent), std::string::npos) << file;
        EXPECT_EQ(file.find(e.contentHash), std::string::npos) << file;
        EXPECT_EQ(file.find(e.id), std::string::npos) << file;
    }
    // The sensitive entry is still listed while the program runs.
    EXPECT_EQ(entries().size(), 3u);
}

TEST_F(ClipboardHistory, SensitiveEntriesThatOutliveARestartAreSealed) {
    // A key held in memory in place of the credential store; `kept` says whether it has one.
    std::optional<std::string> stored;
    // With `create` set, the first call makes a key and later calls return the same one. Without
    // it, a missing key stays missing and the answer is empty.
    const ClipboardSealKey key = [&](bool create) -> std::optional<std::string> {
        if (!stored && create) stored = new_seal_key();
        return stored;
    };
    // Sensitive and plain texts alternate so that the order after a restore means something.
    // Newest first, the list is: newest, lasting, burning, middle, pinned, older.
    text("older words");
    const auto pinned = text("4111 1111 1111 1111", true);
    text("middle words");
    const auto burning = text("11010519491231002X");
    // Zero turns the expiry off for sensitive texts recorded from now on. The entry recorded just
    // before keeps the expiry it already has, which gives the test one of each kind.
    state->settings.lock_ignoring_poison()->clipboardSensitiveAutoBurnSecs = 0;
    const auto lasting = text("110101199003074514");
    text("newest words");
    EXPECT_FALSE(lasting.expiresAt);
    const auto before = entries();

    const fs::path file = home.root / "sensitive.sealed";
    // Only the pinned and the lasting entry end up in the sealed file; the burning one has an
    // expiry and is not carried over a restart.
    ASSERT_TRUE(write_sealed_clipboard_entries(file, collect_sealed_clipboard_entries(before), key));
    const std::string sealed = *platform::read_file(file);
    for (const auto& e : {pinned, burning, lasting}) {
        EXPECT_EQ(sealed.find(e.textContent), std::string::npos);
        EXPECT_EQ(sealed.find(e.contentHash), std::string::npos);
    }

    // What clipboard.json gives after a restart, and the sealed ones put back in their places.
    auto restored = *parse_clipboard_entries(store_file());
    // The store file brings back the three plain texts. Restoring puts the two sealed ones between
    // them, giving newest, lasting, middle, pinned, older.
    ASSERT_TRUE(restore_sealed_clipboard_entries(file, restored, key));
    std::vector<std::string> want, got;
    for (const auto& e : before)
        if (e.id != burning.id) want.push_back(e.textContent);
    for (const auto& e : restored) got.push_back(e.textContent);
    EXPECT_EQ(got, want);

    // A file the key no longer opens is set aside, never deleted, and nothing is made up.
    stored = new_seal_key();
    auto again = *parse_clipboard_entries(store_file());
    EXPECT_FALSE(restore_sealed_clipboard_entries(file, again, key));
    EXPECT_EQ(again.size(), 3u);
    EXPECT_FALSE(fs::exists(file));
    bool aside = false;
    for (const auto& f : fs::directory_iterator(home.root))
        aside |= f.path().filename().string().starts_with("sensitive.sealed.corrupt-");
    EXPECT_TRUE(aside);

    // Without any key the entries are not written at all, and with none to keep the file goes.
    EXPECT_FALSE(write_sealed_clipboard_entries(file, collect_sealed_clipboard_entries(before),
                                                [](bool) { return std::optional<std::string>(); }));
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(write_sealed_clipboard_entries(file, collect_sealed_clipboard_entries(before), key));
    // The write just before created the file again, so its absence afterwards is the work of this
    // call with an empty list.
    ASSERT_TRUE(write_sealed_clipboard_entries(file, {}, key));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(ClipboardHistory, ExpiredEntriesBurnWithTheirQueueIds) {
    auto burnt = text("11010519491231002X");
    auto kept = text("ordinary");
    // Index 1 is the identity number, because the ordinary text was recorded after it and took the
    // front.
    state->clipboard_entries->lock_ignoring_poison()->at(1).expiresAt = 1;  // long past
    ASSERT_TRUE(call("enqueue_clipboard_entries", {{"entryIds", {burnt.id, kept.id}}}));
    // The result says whether anything was removed: true for the first call, false for the second,
    // which finds nothing left to burn.
    EXPECT_TRUE(purge_expired_clipboard_entries(*state));
    EXPECT_FALSE(purge_expired_clipboard_entries(*state));
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries().front().id, kept.id);
    EXPECT_EQ(queue(), std::vector<std::string>{kept.id});
}

TEST_F(ClipboardHistory, FilesNotMadeByTheProgramAreNeverDeleted) {
    const struct {
        const char* name;
        // Returns void because a failed ASSERT returns from the function it stands in. It
        // therefore ends only this step, and the checks in the loop below still run.
        std::function<void(ClipboardHistory&, const std::string&)> remove;
    } ways[] = {
        {"delete", [](ClipboardHistory& t, const std::string& id) { ASSERT_TRUE(t.call("delete_clipboard_entry", {{"entryId", id}})); }},
        {"clear",
         [](ClipboardHistory& t, const std::string&) {
             // One file of ours goes with it; once it is gone the clear thread has done its work.
             auto ours = record_clipboard_image(*t.state, RgbaFrame{1, 1, {5, 6, 7, 8}}, "", "");
             ASSERT_TRUE(ours && ours->imagePath);
             // With `keepPinned` false everything goes, the decoy's entry included. The files are
             // removed on another thread after the command returns, so looking at the decoy at
             // once would prove nothing.
             ASSERT_TRUE(t.call("clear_clipboard_entries", {{"keepPinned", false}}));
             while (fs::exists(*ours->imagePath)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
         }},
        {"purge",
         [](ClipboardHistory& t, const std::string&) {
             // The list was emptied before the decoy was planted, so the entry at the back is the
             // decoy's.
             t.state->clipboard_entries->lock_ignoring_poison()->back().expiresAt = 1;
             EXPECT_TRUE(purge_expired_clipboard_entries(*t.state));
         }},
        {"cap",
         [](ClipboardHistory& t, const std::string&) {
             // With a limit of 20, the 21 newer texts are enough to push the decoy's entry out.
             // The lowered limit stays in force afterwards, and this is the last case.
             t.state->settings.lock_ignoring_poison()->clipboardMaxItems = 20;
             for (int i = 0; i < 21; ++i) t.text("filler " + std::to_string(i));
         }},
    };
    for (const auto& way : ways) {
        // Empties the list directly and not through a command, so no file is deleted and the decoy
        // is the only entry each way starts with.
        state->clipboard_entries->lock_ignoring_poison()->clear();
        const fs::path decoy = plant_decoy_entry("cb_decoy");
        way.remove(*this, "cb_decoy");
        auto list = entries();
        EXPECT_TRUE(std::none_of(list.begin(), list.end(), [](const auto& e) { return e.id == "cb_decoy"; })) << way.name;
        EXPECT_TRUE(fs::exists(decoy)) << way.name;
    }
}

TEST_F(ClipboardHistory, AFailedPopKeepsTheIdFirstAndTheOldKey) {
    const auto a = text("first in");
    const auto b = text("second in");
    *state->clipboard_last_seen_key.lock_ignoring_poison() = "key of a real copy";
    ASSERT_TRUE(call("enqueue_clipboard_entries", {{"entryIds", {a.id, b.id}}}));
    // The fake refuses everything from here on, so each operation below reaches the write and
    // fails there.
    clipboard.failing = true;
    auto popped = pop_next_queued_entry(*state, clipboard.sink());
    ASSERT_FALSE(popped);
    EXPECT_EQ(popped.error(), "队列写入文本失败: clipboard error: refused");
    // The failed id is still first and not moved behind the second, so the next pop tries the same
    // entry again.
    EXPECT_EQ(queue(), (std::vector<std::string>{a.id, b.id}));
    // The key stands for what was last put on the clipboard. A refused write changed nothing
    // there, so the placeholder value set above has to survive.
    EXPECT_EQ(last_key(), "key of a real copy");

    // The other three ways of writing text keep the same rule. Each result is reduced to a bool
    // because their types differ.
    const struct {
        const char* what;
        std::function<bool()> run;
    } copies[] = {
        {"copy", [&] { return bool(copy_clipboard_entry_to(*state, clipboard.sink(), a.id, false)); }},
        {"transform", [&] { return bool(transform_and_copy_entry_to(*state, clipboard.sink(), a.id, "uppercase")); }},
        {"merge", [&] { return bool(merge_copy_entries_to(*state, clipboard.sink(), {a.id, b.id}, std::nullopt)); }},
    };
    for (const auto& c : copies) {
        EXPECT_FALSE(c.run()) << c.what;
        EXPECT_EQ(last_key(), "key of a real copy") << c.what;
    }
}

TEST_F(ClipboardHistory, PopsAreFirstInFirstOut) {
    // In this mode recording a text also queues it, so no enqueue command is needed.
    state->clipboard_queue_mode = true;
    std::vector<ClipboardEntry> copies;
    for (const char* t : {"one", "two", "three"}) copies.push_back(text(t));
    ASSERT_EQ(queue().size(), 3u);
    const auto recorded = entries().size();
    for (const auto& expected : copies) {
        auto popped = pop_next_queued_entry(*state, clipboard.sink());
        // Two checks: the pop succeeded, and it returned an entry. An empty queue also succeeds,
        // but with an empty optional, as the fourth pop below shows.
        ASSERT_TRUE(popped && *popped) << expected.textContent;
        EXPECT_EQ((*popped)->id, expected.id);
        EXPECT_EQ(last_key(), text_content_hash(expected.textContent));
    }
    auto empty = pop_next_queued_entry(*state, clipboard.sink());
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);
    EXPECT_EQ(clipboard.texts, (std::vector<std::string>{"one", "two", "three"}));
    // Popping writes existing entries back to the clipboard and must not record them as new ones.
    EXPECT_EQ(entries().size(), recorded);
}

TEST_F(ClipboardHistory, CopiesExpandPlaceholdersAndKeyWhatTheyWrote) {
    // A fixed time zone keeps the expanded date independent of the machine's own setting. tzset
    // makes the C library read the changed variable.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    const auto entry = text("会议 {{date}}");
    text("newer");
    auto copied = copy_clipboard_entry_to(*state, clipboard.sink(), entry.id, false);
    ASSERT_TRUE(copied) << copied.error();
    const std::string written = clipboard.texts.back();
    EXPECT_EQ(written, expand_snippet_template("会议 {{date}}"));
    EXPECT_EQ(written.find("{{"), std::string::npos);
    // Only the clipboard gets the expanded text. The entry keeps its placeholder, so a later copy
    // can expand to a later date.
    EXPECT_EQ(copied->textContent, "会议 {{date}}");
    EXPECT_EQ(copied->copyCount, 2u);
    EXPECT_EQ(entries().front().id, entry.id);
    // The key is made from the expanded text that was written, not from the stored template, which
    // hashes differently.
    EXPECT_EQ(last_key(), text_content_hash(written));

    auto missing = copy_clipboard_entry_to(*state, clipboard.sink(), "cb_gone", false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "剪贴板记录不存在或已被清理");
    unsetenv("TZ");
    tzset();
}

TEST_F(ClipboardHistory, ImageCopiesAreKeyedByThePixelsOffered) {
    // Three by two pixels of four bytes each, 24 bytes in all.
    RgbaFrame image{3, 2, std::vector<std::uint8_t>(3 * 2 * 4, 0x80)};
    auto stored = record_clipboard_image(*state, image, "gimp", "picture");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->previewText, "图片 3×2");
    ASSERT_TRUE(stored->imagePath);
    EXPECT_TRUE(fs::exists(*stored->imagePath));
    EXPECT_EQ(fs::path(*stored->imagePath).filename(), stored->id + ".png");
    // The same pixels again reuse the file and the id.
    auto again = record_clipboard_image(*state, image, "gimp", "picture");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, stored->id);
    EXPECT_EQ(again->copyCount, 2u);

    ASSERT_TRUE(copy_clipboard_entry_to(*state, clipboard.sink(), stored->id, true));
    ASSERT_EQ(clipboard.images.size(), 1u);
    EXPECT_EQ(clipboard.images[0].pixels, image.pixels);
    // Width and height go into the key with the pixels, and the pixels are those read back from
    // the stored PNG, which must equal the original bytes.
    EXPECT_EQ(last_key(), rgba_content_hash(3, 2, image.pixels));

    // Takes the file away behind the history's back; the entry stays and still names it.
    fs::remove(*stored->imagePath);
    auto gone = copy_clipboard_entry_to(*state, clipboard.sink(), stored->id, false);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "剪贴板图片文件已不存在");
    // A popped image whose file is gone is not put back.
    ASSERT_TRUE(call("enqueue_clipboard_entries", {{"entryIds", {stored->id}}}));
    auto popped = pop_next_queued_entry(*state, clipboard.sink());
    ASSERT_FALSE(popped);
    EXPECT_EQ(popped.error(), "队列图片文件已不存在");
    // Unlike a refused write, which leaves the id first for another try, a missing file drops the
    // id, so it cannot block the entries behind it.
    EXPECT_TRUE(queue().empty());
}

// However many pictures it keeps, the history holds them as their PNG files: no decoded frame in
// memory, each picture decoded again when it is asked for, and a deleted entry's file gone.
TEST_F(ClipboardHistory, PicturesAreHeldEncodedAndDecodedWhenAskedFor) {
    // One decoded frame is 480 × 270 × 4 = 518,400 bytes, so a single one kept in memory would go
    // far beyond the 1024 bytes allowed for all records below.
    constexpr std::uint32_t kWidth = 480, kHeight = 270;
    std::vector<RgbaFrame> pictures;
    std::vector<ClipboardEntry> stored;
    std::uint64_t file_bytes = 0;
    for (std::uint32_t n = 0; n < 6; ++n) {
        RgbaFrame image{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight * 4)};
        // Every fourth byte is an opaque alpha; the others depend on the pixel's index and the
        // picture's number. The first pixel is 0 in picture 0, 37 in picture 1 and 185 in picture
        // 5, so no two pictures are equal and none merges into another.
        for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = std::uint8_t(i % 4 == 3 ? 255 : (i / 4 + n * 37) % 251);
        auto entry = record_clipboard_image(*state, image, "gimp", "picture");
        ASSERT_TRUE(entry);
        file_bytes += entry->byteSize;
        pictures.push_back(std::move(image));
        stored.push_back(*entry);
    }
    const auto figures = [&] {
        auto f = clipboard_history_figures(*state);
        EXPECT_TRUE(f) << f.error();
        return f.value_or(Json::object());
    };
    Json held = figures();
    EXPECT_EQ(held["imageEntries"], 6);
    EXPECT_EQ(held["framesHeld"], 0);
    EXPECT_EQ(held["pixelBytesHeld"], 0);
    // The sum of the entries' `byteSize` equals the reported total, so that field counts the
    // encoded file and not the pixels.
    EXPECT_EQ(held["storedImageBytes"], file_bytes);
    EXPECT_LT(held["recordBytes"].get<std::size_t>(), 1024u) << "the records carry more than their texts";

    for (std::size_t n = 0; n < stored.size(); ++n) {
        auto decoded = load_clipboard_entry_image(*state, stored[n].id);
        ASSERT_TRUE(decoded) << n;
        EXPECT_EQ(decoded->pixels, pictures[n].pixels) << n;
    }
    // Asked again after six decodings, since a cache filled by loading would only show now.
    EXPECT_EQ(figures()["pixelBytesHeld"], 0) << "a decoding for a caller stayed in the history";

    ASSERT_TRUE(call("delete_clipboard_entry", {{"entryId", stored[0].id}}));
    EXPECT_FALSE(fs::exists(*stored[0].imagePath));
    held = figures();
    EXPECT_EQ(held["imageEntries"], 5);
    EXPECT_EQ(held["storedImageBytes"], file_bytes - stored[0].byteSize);
}

TEST_F(ClipboardHistory, MergeCopyJoinsInTheGivenOrder) {
    const auto a = text("x");
    const auto b = text("y");
    ClipboardEntry blank;
    // Text made only of white space, added directly to the list so that it is there whatever
    // recording would do with it.
    blank.id = "cb_blank";
    blank.textContent = "  \n\t";
    state->clipboard_entries->lock_ignoring_poison()->push_back(blank);
    RgbaFrame image{1, 1, {1, 2, 3, 4}};
    const auto picture = *record_clipboard_image(*state, image, "", "");
    // Without a separator the texts are joined by a newline, while an empty separator is taken as
    // given: "y" and "x" become "yx". A picture is skipped together with its separator, and an id
    // given twice is used twice. Choosing nothing and choosing only entries without usable text
    // fail with different messages.
    const struct {
        std::vector<std::string> ids;
        std::optional<std::string> separator;
        std::string expected;  // or the failure
        bool fails = false;
    } cases[] = {
        {{b.id, a.id}, std::nullopt, "y\nx"},
        {{b.id, a.id}, " | ", "y | x"},
        {{b.id, a.id}, "", "yx"},
        {{a.id, picture.id}, std::nullopt, "x"},
        {{a.id, a.id}, "+", "x+x"},
        {{picture.id, "cb_gone", blank.id}, std::nullopt, "所选条目中没有可合并的文本内容", true},
        {{}, std::nullopt, "请至少选择一条文本记录", true},
    };
    for (const auto& c : cases) {
        auto merged = merge_copy_entries_to(*state, clipboard.sink(), c.ids, c.separator);
        if (c.fails) {
            ASSERT_FALSE(merged);
            EXPECT_EQ(merged.error(), c.expected);
        } else {
            ASSERT_TRUE(merged) << merged.error();
            EXPECT_EQ(*merged, c.expected);
            EXPECT_EQ(clipboard.texts.back(), c.expected);
        }
    }
}

TEST_F(ClipboardHistory, TransformsRefuseImagesAndKeepPlaceholders) {
    // The plain-text transform trims the spaces but leaves the placeholder as it is, where an
    // ordinary copy would expand it.
    const auto entry = text("  {{date}}  ");
    auto plain = transform_and_copy_entry_to(*state, clipboard.sink(), entry.id, "plain_text");
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, "{{date}}");
    const auto picture = *record_clipboard_image(*state, RgbaFrame{1, 1, {9, 9, 9, 9}}, "", "");
    auto refused = transform_and_copy_entry_to(*state, clipboard.sink(), picture.id, "uppercase");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "图片记录不支持文本转换");
}

TEST_F(ClipboardHistory, ListingFiltersAndFindsPinyinInitials) {
    const auto card = text("我的银行卡放在抽屉");
    const auto important = text("重要会议");
    const auto link = text("https://example.com/a", true);
    const auto shout = text("HELLO WORLD");
    // Index 0 is the entry recorded last, "HELLO WORLD"; every other one keeps the source given by
    // the helper.
    state->clipboard_entries->lock_ignoring_poison()->at(0).sourceApp = "Chrome";
    // Initials match in either case and for each reading of a character: 行 is hang or xing, so
    // both "yhk" and "yxk" find the bank card, and 重 gives "ZY" and "CY". The dot in "y.h" is an
    // ordinary character and matches nothing. No single entry holds both words of "hello 抽屉". A
    // blank source filters nothing, and the pinned link comes first although two entries are
    // newer.
    const struct {
        Json args;
        std::vector<std::string> ids;
    } cases[] = {
        {{{"query", "yhk"}}, {card.id}},
        {{{"query", "YHK"}}, {card.id}},
        {{{"query", "yxk"}}, {card.id}},
        {{{"query", "CY"}}, {important.id}},
        {{{"query", "ZY"}}, {important.id}},
        {{{"query", "银行"}}, {card.id}},
        {{{"query", "y.h"}}, {}},
        {{{"query", "hello"}}, {shout.id}},
        {{{"query", "hello 抽屉"}}, {}},
        {{{"pinnedOnly", true}, {"kind", "link"}}, {link.id}},
        {{{"sourceApp", "chrome"}}, {shout.id}},
        {{{"sourceApp", "   "}}, {link.id, shout.id, important.id, card.id}},
        {Json::object(), {link.id, shout.id, important.id, card.id}},
    };
    for (const auto& c : cases) {
        auto listed = call("list_clipboard_entries", c.args);
        ASSERT_TRUE(listed) << c.args.dump() << listed.error();
        std::vector<std::string> ids;
        for (const auto& e : *listed) ids.push_back(e["id"].get<std::string>());
        EXPECT_EQ(ids, c.ids) << c.args.dump();
    }
    // The kind is case-sensitive, and an unknown one is an error, not an empty list.
    EXPECT_FALSE(call("list_clipboard_entries", {{"kind", "Text"}}));
}

TEST_F(ClipboardHistory, EditingPinsNotesAndTexts) {
    const auto id = text("11010519491231002X");
    // Pinning a sensitive entry takes its expiry away; unpinning it gives it one again.
    auto pinned = call("toggle_clipboard_entry_pinned", {{"entryId", id.id}});
    ASSERT_TRUE(pinned);
    EXPECT_FALSE(pinned->contains("expiresAt"));
    auto unpinned = call("toggle_clipboard_entry_pinned", {{"entryId", id.id}});
    ASSERT_TRUE(unpinned);
    EXPECT_TRUE(unpinned->contains("expiresAt"));

    // The note is trimmed before it is cut to 120 characters. Cutting first would keep the three
    // spaces and 117 letters, and trimming would then leave only 117. The new text is also judged
    // afresh: it is no longer sensitive, loses its expiry and gets a new hash.
    auto noted = call("update_clipboard_entry_note",
                      {{"entryId", id.id}, {"note", "   " + std::string(200, 'n')}, {"textContent", "plain again"}});
    ASSERT_TRUE(noted);
    EXPECT_EQ((*noted)["note"].get<std::string>(), std::string(120, 'n'));
    EXPECT_EQ((*noted)["isSensitive"], false);
    EXPECT_FALSE(noted->contains("expiresAt"));
    EXPECT_EQ((*noted)["contentHash"], text_content_hash("plain again"));

    EXPECT_EQ(call("toggle_clipboard_entry_pinned", {{"entryId", "cb_none"}}).error(), "剪贴板记录不存在");
    EXPECT_EQ(call("add_manual_clipboard_snippet", {{"text", "  "}}).error(), "片段内容不能为空");
    // Without a `pinned` argument a manual snippet is pinned.
    auto snippet = call("add_manual_clipboard_snippet", {{"text", "签名 {{date}}"}});
    ASSERT_TRUE(snippet);
    EXPECT_EQ((*snippet)["pinned"], true);

    // Without arguments the pinned entries are kept. The edited entry was unpinned again above, so
    // it is the one removed, and the snippet remains.
    auto removed = call("clear_clipboard_entries");
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 1);
    EXPECT_EQ(entries().size(), 1u);
}

// A pinned snippet is reported saved only once clipboard.json holds it: a folder that refuses
// files (for root too: the immutable attribute) gets the cause in the answer, and the snippet is
// not listed as if it were kept.
TEST_F(ClipboardHistory, APinnedSnippetTheStoreCannotTakeIsNotReportedSaved) {
    const fs::path folder = clipboard_storage_dir(*state);
    // True only if chattr ran and succeeded. It needs both the privilege and a file system that
    // knows the attribute, so where either is missing the test is skipped.
    const auto immutable = [&](bool on) {
        return std::system(("chattr " + std::string(on ? "+i '" : "-i '") + folder.string() + "' 2>/dev/null").c_str()) == 0;
    };
    if (!immutable(true)) GTEST_SKIP() << "no immutable attribute here";
    const auto answer = call("add_manual_clipboard_snippet", {{"text", "常用签名 张三"}, {"pinned", true}});
    const auto unpinned = call("add_manual_clipboard_snippet", {{"text", "随手记"}, {"pinned", false}});
    // Lifted before any check, because a failed ASSERT leaves the test at once and the temporary
    // home could not be removed while the folder is immutable.
    immutable(false);
    ASSERT_FALSE(answer) << "reported saved";
    EXPECT_EQ(answer.error(), "保存常用片段失败：没有写入权限");
    for (const auto& e : entries()) EXPECT_NE(e.textContent, "常用签名 张三") << "listed as if kept";
    EXPECT_TRUE(unpinned) << "an unpinned one is written by the writer's next try";

    ASSERT_TRUE(call("add_manual_clipboard_snippet", {{"text", "常用签名 张三"}, {"pinned", true}}));
    // Read without flushing the writer, unlike `store_file`: the snippet has to be on disk by the
    // time the command has answered.
    EXPECT_NE(platform::read_file(folder / "clipboard.json").value_or("").find("常用签名 张三"), std::string::npos);
}

TEST_F(ClipboardHistory, TeleprompterTextAndStatus) {
    EXPECT_EQ(*call("get_teleprompter_text"), kTeleprompterWelcomeText);
    // An empty text is a value of its own and does not bring the welcome text back.
    ASSERT_TRUE(call("set_teleprompter_text", {{"text", ""}}));
    EXPECT_EQ(*call("get_teleprompter_text"), "");
    state->teleprompter_text.poison();
    EXPECT_EQ(call("get_teleprompter_text").error(), "teleprompter_text lock poisoned");

    state->settings.lock_ignoring_poison()->clipboardMaxItems = 0;
    auto status = call("set_clipboard_paused", {{"paused", true}});
    ASSERT_TRUE(status);
    // Compared as a string, so the order of the fields counts as well as their values. A limit of
    // 0 is reported as it was set.
    EXPECT_EQ(status->dump(),
              R"({"enabled":true,"paused":true,"totalItems":0,"pinnedItems":0,"maxItems":0,"queueMode":false,"queueLength":0,"autoBurnSeconds":300})");
}

TEST(ClipboardIgnoreList, MatchesExecutableOrTitle) {
    // An entry matches as part of the program name or the title, in any case: "KeePass" covers
    // "keepassxc". The blank one must match nothing; taken as an empty text it would be found in
    // every name, and the "gedit" case would be skipped too.
    const std::vector<std::string> ignored = {"KeePass", "  ", "1Password"};
    const struct {
        std::string app, title;
        bool skipped;
    } cases[] = {
        {"keepassxc", "", true},
        {"", "Database - KEEPASSXC", true},
        {"gedit", "notes", false},
        {"", "", false},
        {"1password", "vault", true},
    };
    for (const auto& c : cases) EXPECT_EQ(clipboard_source_ignored(ignored, c.app, c.title), c.skipped) << c.app << c.title;
}

TEST(ClipboardWindows, PopupAndTeleprompterPlacement) {
    const std::vector<platform::DisplayInfo> two = {{1, "LEFT", 0, 0, 1920, 1080, 1.0, true},
                                                    {2, "RIGHT", 1920, 0, 1920, 1080, 1.0, false}};
    const std::vector<platform::DisplayInfo> scaled = {{1, "HI", 0, 0, 2880, 1620, 1.5, true}};
    // At scale 1 the popup is 440 × 540 with a margin of 24. It starts half its width left of the
    // cursor and a quarter of its height above it, then is kept within the margins: cursor (800,
    // 5) gives 800 − 220 = 580 and 5 − 135 = −130, raised to 24. At scale 1.5 the sizes and the
    // margin grow too, and a quarter of 810 is rounded down to 202. A cursor on no display gives
    // no position.
    const struct {
        std::vector<platform::DisplayInfo> displays;
        platform::ScreenPoint cursor;
        std::optional<std::pair<int, int>> origin;
    } cases[] = {
        {two, {1910, 500}, std::pair{1920 - 24 - 440, 365}},          // right edge 24 inside LEFT
        {two, {1930, 500}, std::pair{1944, 365}},                      // left margin of RIGHT
        {two, {800, 5}, std::pair{580, 24}},                           // top margin
        {two, {800, 1075}, std::pair{580, 1080 - 24 - 540}},           // bottom margin
        {scaled, {2870, 800}, std::pair{2880 - 36 - 660, 800 - 202}},  // 660 × 810 at scale 1.5
        {two, {4000, 10}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(clipboard_popup_origin(c.cursor, c.displays), c.origin) << c.cursor.x;

    EXPECT_EQ(teleprompter_origin(two[0]), (std::pair{700, 36}));
    // The position is counted from the display's own left edge, so the second one is the first
    // moved by 1920.
    EXPECT_EQ(teleprompter_origin(two[1]), (std::pair{1920 + 700, 36}));
    // A window may hang partly over the outer edge: 150 to the left still counts as on screen, 250
    // does not. On the right the displays end at 1920 + 1920 = 3840, and a window starting beyond
    // that is off screen.
    EXPECT_TRUE(teleprompter_on_screen(-150, 40, two));
    EXPECT_FALSE(teleprompter_on_screen(-250, 40, two));
    EXPECT_FALSE(teleprompter_on_screen(3840 + 250, 40, two));
}

}  // namespace
}  // namespace corvane::app
