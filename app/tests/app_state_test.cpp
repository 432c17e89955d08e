/*
 * Starts the application state in a throwaway home folder and checks both what it holds in memory
 * and what it leaves on disk. A test plants store files in some condition (missing, legacy,
 * malformed, not a file at all, oversized), calls init_app_state, then looks at the lists, the
 * loaded flags and the folders. A store that cannot be read must end up with its flag false, its
 * list empty or at its default, and the original renamed beside its old path. Stores must be
 * planted before the call, since they are read during it. Later changes reach disk through the
 * writers, which are scheduled and then flushed.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "corvane/platform/atomic_file.h"
#include "settings/privacy_consent.h"
#include "state/app_state.h"
#include "state/clipboard_sealed.h"
#include "state/storage_paths.h"
#include "json_filler.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;
using corvane::testing::filled_json;
using testing::TempHome;

// Three records in an older shape, without frameId or ocrFullText, one for each repair path: a
// screenshot with an OCR preview, a recording whose cover is null, and a recording with a cover
// plus an unknown key.
const char* kLegacyHistory = R"([
 {"id":"hist_a","filePath":"/x/hist_a.png","title":"A","kind":"screenshot","width":1,"height":2,
  "createdAt":3,"fileSizeBytes":4,"ocrPreview":"abc"},
 {"id":"rec_b","filePath":"/x/rec_b.mp4","title":"B","kind":"recording","width":1,"height":2,
  "createdAt":3,"fileSizeBytes":4,"thumbnailPath":null},
 {"id":"rec_c","filePath":"/x/rec_c.mp4","title":"C","kind":"recording","width":1,"height":2,
  "createdAt":3,"fileSizeBytes":4,"thumbnailPath":"/x/cov_c.jpg","extra":true}
])";

TEST(InitAppState, FirstRunHasDefaultsAndWritesNoStore) {
    TempHome home;
    // Passing the same folder for config and data puts the stores and the settings under one root,
    // which keeps the paths below short.
    auto state = init_app_state(home.config, home.config, false);
    EXPECT_EQ(state->crash_log_path, home.config / "crash_log.txt");
    EXPECT_EQ(state->ffmpeg_plugin_dir, home.config / "plugins" / "ffmpeg");
    EXPECT_TRUE(state->history->lock_ignoring_poison()->empty());
    EXPECT_TRUE(state->clipboard_entries->lock_ignoring_poison()->empty());
    ASSERT_EQ(state->pin_groups.lock_ignoring_poison()->size(), 1u);
    EXPECT_EQ(state->pin_groups.lock_ignoring_poison()->front(), default_pin_group());
    EXPECT_FALSE(state->device_id.lock_ignoring_poison()->has_value()) << "no consent, no device id";
    EXPECT_EQ(*state->teleprompter_text.lock_ignoring_poison(), kTeleprompterWelcomeText);
    EXPECT_TRUE(check_list_stores_loaded(*state));
    for (auto sub : {"images/captures", "images/gifs", "images/thumbs", "videos/recordings", "videos/covers",
                     "clipboard/images", "transcode_tmp"})
        EXPECT_TRUE(fs::is_directory(home.config / sub)) << sub;
    // The start creates the folders but no list files. A store file that exists therefore comes
    // from an earlier write, and its absence is no error: check_list_stores_loaded passed above.
    EXPECT_FALSE(fs::exists(home.config / "images" / "history.json"));
    EXPECT_FALSE(fs::exists(home.config / "clipboard" / "clipboard.json"));
    const auto frames = state->frames->lock_ignoring_poison();
    EXPECT_EQ(frames->size(), 0u);
}

TEST(InitAppState, LegacyHistoryIsCopiedIndentedAndRepaired) {
    TempHome home;
    home.write(home.config / "history.json", kLegacyHistory);
    auto state = init_app_state(home.config, home.config, false);
    const auto items = *state->history->lock_ignoring_poison();
    ASSERT_EQ(items.size(), 3u);
    // The missing frameId is filled from the record's id, and the missing full text from
    // ocrPreview, which also marks the item as indexed. For recordings the id is used only if
    // there is a cover: rec_c gets one, rec_b does not.
    EXPECT_EQ(items[0].frameId, "hist_a");
    EXPECT_EQ(items[0].ocrFullText, "abc");
    EXPECT_TRUE(items[0].ocrIndexed);
    EXPECT_EQ(items[1].frameId, "") << "a recording without a cover keeps no frame id";
    EXPECT_FALSE(items[1].thumbnailPath.has_value());
    EXPECT_EQ(items[2].frameId, "rec_c");
    const auto copy = platform::read_file(home.config / "images" / "history.json");
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->find("\n  {"), std::string::npos) << "the one-time copy is indented";
    // The unknown key is gone because the copy is written from the parsed records, not from the
    // bytes of the old file.
    EXPECT_EQ(copy->find("extra"), std::string::npos);
    EXPECT_TRUE(fs::exists(home.config / "history.json")) << "the legacy file stays";
}

TEST(InitAppState, UnreadableStoreIsKeptAsideAndBlocksMediaCleanup) {
    TempHome home;
    const fs::path file = home.config / "images" / "history.json";
    // This is well-formed JSON, but the record lacks required fields such as filePath. One such
    // record is enough to refuse the whole list.
    const std::string broken = R"([{"id":"hist_a","title":"missing fields"}])";
    home.write(file, broken);
    // A clipboard entry with just an id and a kind is accepted, so this store loads beside the
    // broken one. That shows the two flags are independent.
    home.write(home.config / "clipboard" / "clipboard.json", R"([{"id":"cb_1","kind":"text"}])");
    auto state = init_app_state(home.config, home.config, false);
    EXPECT_TRUE(state->history->lock_ignoring_poison()->empty());
    EXPECT_FALSE(state->history_loaded);
    EXPECT_TRUE(state->clipboard_loaded);
    EXPECT_EQ(state->clipboard_entries->lock_ignoring_poison()->size(), 1u);
    auto check = check_list_stores_loaded(*state);
    ASSERT_FALSE(check);
    // The error has to name the store that failed, because the check covers several.
    EXPECT_NE(check.error().find("history.json"), std::string::npos);

    fs::path aside;
    // The end of the kept file's name is not known in advance, so the folder is searched by
    // prefix.
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        if (e.path().filename().string().starts_with("history.json.corrupt-")) aside = e.path();
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(*platform::read_file(aside), broken);

    // The next write replaces history.json but the kept copy survives it.
    state->history->lock_ignoring_poison()->push_back({.id = "hist_new", .filePath = "/x/hist_new.png"});
    state->history_writer->schedule();
    // The file is read on the next lines, so the write must be finished by the time flush returns.
    state->history_writer->flush();
    EXPECT_TRUE(fs::exists(aside));
    auto reread = parse_history_items(*platform::read_file(file));
    ASSERT_TRUE(reread) << reread.error();
    EXPECT_EQ(reread->front().id, "hist_new");
}

TEST(InitAppState, WritersProduceCompactArraysInListOrder) {
    TempHome home;
    auto state = init_app_state(home.config, home.config, false);
    state->clipboard_entries->lock_ignoring_poison()->push_back({.id = "cb_1", .previewText = "你好"});
    state->clipboard_writer->schedule();
    state->clipboard_writer->flush();
    const auto text = platform::read_file(home.config / "clipboard" / "clipboard.json");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with(R"([{"id":"cb_1","kind":"text","contentHash":"","textContent":"","previewText":"你好","frameId":"")"))
        << *text;
    // The entry pushed above contains no space, so a space found here could come only from
    // formatting. This is the opposite of the legacy copy, which is indented.
    EXPECT_EQ(text->find(' '), std::string::npos);
}

TEST(InitAppState, SmallListsAndCameraBubble) {
    TempHome home;
    home.write(home.config / "pin_groups.json", "[]");
    // The raw string needs a delimiter of its own: the value "rgb(255, 0, 0)" contains a closing
    // bracket followed by a quote, which would end a plain raw string early.
    home.write(home.config / "swatches.json",
               R"J([{"id":"swatch_1","hex":"#FF0000","rgb":"rgb(255, 0, 0)","hsl":"hsl(0, 100%, 50%)","createdAt":5}])J");
    home.write(home.config / "settings.json", R"({"cameraBubble":{"enabled":true,"mirrored":false}})");
    auto state = init_app_state(home.config, home.config, false);
    EXPECT_EQ(state->pin_groups.lock_ignoring_poison()->size(), 1u) << "an empty group list gets the default group";
    ASSERT_EQ(state->color_swatches.lock_ignoring_poison()->size(), 1u);
    EXPECT_EQ(state->color_swatches.lock_ignoring_poison()->front().hex, "#FF0000");
    const auto bubble = *state->camera_bubble_config.lock_ignoring_poison();
    // The settings say enabled is true, and it still starts as false. mirrored is planted as false
    // so that the next check can tell a value taken from the settings from one that was reset with
    // it.
    EXPECT_FALSE(bubble.enabled) << "the bubble is never on at start";
    EXPECT_FALSE(bubble.mirrored) << "the rest comes from the settings";
}

TEST(InitAppState, CustomStorageFoldersHoldTheStores) {
    TempHome home;
    const fs::path pics = home.root / "pics";
    // The folder is written with two spaces on either side. The store is found in the plain path,
    // so the surrounding blanks must be trimmed before the path is used.
    home.write(home.config / "settings.json",
               R"({"storageLocations":{"imagesDir":"  )" + pics.string() + R"(  ","videosDir":"","clipboardDir":""}})");
    home.write(pics / "history.json", R"([{"id":"hist_a","filePath":"/x/hist_a.png","title":"A","kind":"gif",
        "width":1,"height":2,"createdAt":3,"fileSizeBytes":4}])");
    auto state = init_app_state(home.config, home.config, false);
    EXPECT_EQ(state->history->lock_ignoring_poison()->size(), 1u);
    EXPECT_TRUE(fs::is_directory(pics / "captures"));
    // Reading and writing must agree on the folder; otherwise the next save would go to the
    // default place and the custom one would go stale.
    EXPECT_EQ(state->history_writer->target(), pics / "history.json");
}

}  // namespace
}  // namespace corvane::app

namespace corvane::app {
namespace {

// A store path holding something other than a file counts as an unreadable store: kept aside and
// reported, never taken for a missing file (which would read the legacy copy instead).
TEST(InitAppState, StorePathsThatAreNotFilesAreKeptAsideAndReported) {
    TempHome home;
    const fs::path history = home.config / "images" / "history.json";
    fs::create_directories(history.parent_path());
    // Opening a FIFO for reading normally blocks until something opens it for writing, and
    // /dev/zero has no end, so the start must look at the type of an entry before reading it.
    ASSERT_EQ(::mkfifo(history.c_str(), 0600), 0);
    // A valid legacy list lies ready. If the FIFO were taken for a missing store, its three items
    // would show up in the history.
    home.write(home.config / "history.json", kLegacyHistory);
    fs::create_directories(home.config / "clipboard");
    fs::create_symlink("/dev/zero", home.config / "clipboard" / "clipboard.json");
    // Creating the inner folder makes settings.json itself a folder, and one that is not empty.
    fs::create_directories(home.config / "settings.json" / "inner");

    auto state = init_app_state(home.config, home.config, false);
    EXPECT_FALSE(state->history_loaded);
    EXPECT_TRUE(state->history->lock_ignoring_poison()->empty()) << "the legacy copy is not read instead";
    EXPECT_FALSE(state->clipboard_loaded);
    EXPECT_FALSE(state->settings_loaded);
    EXPECT_EQ(state->settings.lock_ignoring_poison()->themeMode, default_app_settings().themeMode);
    std::vector<std::string> kept;
    // The pattern has a dot after "json", so a plain store name does not match and only renamed
    // entries are collected. Sorting makes the order independent of the directory listing:
    // clipboard, history, settings.
    for (const fs::path& folder : {home.config, home.config / "images", home.config / "clipboard"})
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().find(".json.") != std::string::npos) kept.push_back(e.path().filename().string());
    std::sort(kept.begin(), kept.end());
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_TRUE(kept[0].starts_with("clipboard.json.corrupt-")) << kept[0];
    EXPECT_TRUE(kept[1].starts_with("history.json.corrupt-")) << kept[1];
    EXPECT_TRUE(kept[2].starts_with("settings.json.invalid-")) << kept[2];
}

// What a kill between writing and renaming leaves ("<store>.json.<32 hex>.tmp") goes before the
// stores are read, in every folder a store lives in; other files stay.
TEST(InitAppState, AbandonedStoreTemporariesGoAtStart) {
    TempHome home;
    const fs::path pictures = home.root / "pictures";
    home.write(home.config / "settings.json",
               R"({"storageLocations": {"imagesDir": ")" + pictures.string() + R"("}})");
    const std::string hex(32, 'a');
    // The leftovers cover the config folder, the data folder, its clipboard folder and the custom
    // pictures folder. The last is known only from settings.json, so it can be swept only after
    // the settings have been read.
    const std::vector<fs::path> leftovers = {
        home.config / ("settings.json." + hex + ".tmp"), home.data / ("settings.json." + hex + ".tmp"),
        pictures / ("history.json." + hex + ".tmp"), home.data / "clipboard" / ("clipboard.json." + hex + ".tmp")};
    // Each name misses the pattern in one respect: no hex part, another ending, or 31 digits
    // instead of 32. A looser match would delete a user's own files.
    const std::vector<fs::path> others = {pictures / "notes.json.tmp", pictures / ("history.json." + hex + ".bak"),
                                          home.config / ("settings.json." + std::string(31, 'a') + ".tmp")};
    for (const auto& p : leftovers) home.write(p, "[");
    for (const auto& p : others) home.write(p, "mine");
    auto state = init_app_state(home.config, home.data, true);
    EXPECT_EQ(images_storage_dir(*state), pictures);
    for (const auto& p : leftovers) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : others) EXPECT_TRUE(fs::exists(p)) << p;
}

// The entries beside the sealed clipboard file's path, as file name and type.
std::vector<std::pair<std::string, fs::file_type>> kept_beside(const fs::path& file) {
    std::vector<std::pair<std::string, fs::file_type>> kept;
    // The dot added to the prefix leaves out the file itself. symlink_status describes the link
    // and not its target, so a kept link to /dev/zero is listed as a symlink and not as a
    // character device.
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        if (e.path().filename().string().starts_with(file.filename().string() + "."))
            kept.emplace_back(e.path().filename().string(), fs::symlink_status(e.path()).type());
    return kept;
}

// With consent the sealed clipboard entries are read at start. A FIFO in the file's place, or a
// link to /dev/zero, neither hangs the start nor fills memory: it is kept aside and reported. The
// start runs in a child with a deadline and a memory limit, so a fault fails the test instead of
// stopping or exhausting the machine.
TEST(InitAppState, ASealedClipboardFileThatIsNoFileIsKeptAsideWithoutHangingTheStart) {
    // kept_as is the type the entry must still have under its new name, which shows that the entry
    // itself was moved and not a copy of what it leads to.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        fs::file_type kept_as;
    };
    const Case cases[] = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, fs::file_type::fifo},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, fs::file_type::symlink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        PrivacyConsentState consent = default_privacy_consent();
        consent.accepted = true;
        ASSERT_TRUE(save_privacy_consent(home.config, consent));
        const fs::path sealed = home.data / "clipboard" / kSealedClipboardFile;
        fs::create_directories(sealed.parent_path());
        // The ordinary clipboard list is readable, so clipboard_loaded must stay true and only the
        // flag for the sealed file may turn false.
        home.write(sealed.parent_path() / "clipboard.json", "[]");
        c.make(sealed);

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child reports through its exit code alone: 0 if only the sealed file was flagged, 1
        // otherwise. When the 60 seconds run out, SIGALRM ends it, which the parent sees as a
        // signal and not as an exit.
        if (child == 0) {
            ::alarm(60);
#if !defined(__SANITIZE_ADDRESS__)
            // 1 << 30 bytes is 1 GiB of address space for the child. Under AddressSanitizer the
            // limit is left out, because its shadow memory reserves far more than that.
            const rlimit memory{1ull << 30, 1ull << 30};
            ::setrlimit(RLIMIT_AS, &memory);
#endif
            auto state = init_app_state(home.config, home.data, true);
            const bool reported = !state->sealed_clipboard_loaded && state->clipboard_loaded;
            // _exit runs no destructors, so the writers are released by hand first. It also skips
            // the exit handlers the child inherited from the test process.
            state->history_writer.reset();
            state->clipboard_writer.reset();
            ::_exit(reported ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the start hung or ran out of memory (signal " << WTERMSIG(status) << ")";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "not reported as set aside";
        // The renaming happened in the child, but the folder is shared, so the parent can check
        // the result on disk.
        const auto kept = kept_beside(sealed);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(kept[0].first.starts_with("sensitive.sealed.corrupt-")) << kept[0].first;
        EXPECT_EQ(kept[0].second, c.kept_as);
        EXPECT_FALSE(fs::exists(fs::symlink_status(sealed)));
    }
}

// Malformed small lists are kept aside and reported; an empty file (all a cut write leaves)
// has nothing to keep and is not reported.
TEST(InitAppState, MalformedPinGroupsAndSwatchesAreKeptAsideAndReported) {
    // The two texts are planted together, and each flag tells whether its own store must be
    // reported. In the first row the group lacks visible and createdAt, and the swatch list has no
    // closing bracket.
    struct Case {
        const char* groups;
        const char* swatches;
        bool groups_reported, swatches_reported;
    };
    const Case cases[] = {
        {R"([{"id":"g1","name":"工作"}])", R"([{"id":"s1","hex":"#fff"})", true, true},
        {"", R"j([{"id":"s1","hex":"#ffffff","rgb":"rgb(255,255,255)","hsl":"hsl(0,0%,100%)","createdAt":1}])j", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.groups);
        TempHome home;
        TempHome::write_to(home.config / "pin_groups.json", c.groups);
        TempHome::write_to(home.config / "swatches.json", c.swatches);
        auto state = init_app_state(home.config, home.data, true);
        EXPECT_EQ(!state->pin_groups_loaded, c.groups_reported);
        EXPECT_EQ(!state->color_swatches_loaded, c.swatches_reported);
        // The flag and the kept file go together: a reported store has exactly one entry beside
        // it, and an unreported one has none.
        EXPECT_EQ(kept_beside(home.config / "pin_groups.json").size(), c.groups_reported ? 1u : 0u);
        const auto swatches = kept_beside(home.config / "swatches.json");
        ASSERT_EQ(swatches.size(), c.swatches_reported ? 1u : 0u);
        if (c.swatches_reported) {
            EXPECT_TRUE(swatches[0].first.starts_with("swatches.json.invalid-")) << swatches[0].first;
        }
        ASSERT_EQ(state->pin_groups.lock_ignoring_poison()->size(), 1u);
        // A refused group list still leaves one usable group, the default, so the list is not
        // empty after a failed read.
        EXPECT_EQ(state->pin_groups.lock_ignoring_poison()->front(), default_pin_group());
    }
}

// Files of the stores' own kind whose trees would dwarf them (empty objects by the hundred
// thousand, in the list or under a key nobody reads): each is refused while it is read, kept aside
// as it was and reported, and a valid file in its place reads at the next start.
TEST(InitAppState, ListStoresWhoseTreesWouldDwarfTheFileAreKeptAsideAndAValidFileReadsNext) {
    // 512 << 10 is 524288 bytes. An empty object and its comma take three, so a file of this size
    // has room for about 174,000 of them, each a node in the parsed tree.
    constexpr std::size_t size = std::size_t{512} << 10;
    // These member lists come without braces so that they serve twice: closed at once they make
    // the valid file, and with an extra "x" array appended they make the oversized one.
    const std::string item =
        R"("id":"hist_a","filePath":"/x/hist_a.png","title":"A","kind":"screenshot","width":1,"height":2,"createdAt":3,"fileSizeBytes":4)";
    const std::string group = R"("id":"g1","name":"工作","visible":true,"createdAt":1)";
    const std::string swatch = R"J("id":"s1","hex":"#FFFFFF","rgb":"rgb(255, 255, 255)","hsl":"hsl(0, 0%, 100%)","createdAt":1)J";
    // The plain function pointers let one loop handle four stores with different paths, flags and
    // list types; lambdas without captures convert to them. aside is the part that follows the
    // store's name in the kept file, ".invalid-" for swatches and ".corrupt-" for the others.
    struct Case {
        const char* name;
        fs::path (*file)(const TempHome&);
        std::string bomb;
        std::string valid;
        const char* aside;
        bool (*loaded)(const AppState&);
        std::size_t (*count)(AppState&);
    };
    const auto history = [](const TempHome& h) { return h.config / "images" / "history.json"; };
    const auto clipboard = [](const TempHome& h) { return h.config / "clipboard" / "clipboard.json"; };
    const auto history_loaded = [](const AppState& s) { return s.history_loaded.load(); };
    const auto history_count = [](AppState& s) { return s.history->lock_ignoring_poison()->size(); };
    const auto clipboard_loaded = [](const AppState& s) { return s.clipboard_loaded.load(); };
    const auto clipboard_count = [](AppState& s) { return s.clipboard_entries->lock_ignoring_poison()->size(); };
    const Case cases[] = {
        {"history, under an unknown key", history, filled_json("[{" + item + R"(,"x":[)", "{}", "]}]", size),
         "[{" + item + "}]", ".corrupt-", history_loaded, history_count},
        {"clipboard, as the list", clipboard, filled_json("[", "{}", "]", size), R"([{"id":"cb_1","kind":"text"}])",
         ".corrupt-", clipboard_loaded, clipboard_count},
        {"clipboard, spaced out", clipboard, filled_json("[", "{}                  ", "]", size),
         R"([{"id":"cb_1","kind":"text"}])", ".corrupt-", clipboard_loaded, clipboard_count},
        {"pin groups", [](const TempHome& h) { return h.config / "pin_groups.json"; },
         filled_json("[{" + group + R"(,"x":[)", "{}", "]}]", size), "[{" + group + "}]", ".corrupt-",
         [](const AppState& s) { return s.pin_groups_loaded.load(); },
         [](AppState& s) { return s.pin_groups.lock_ignoring_poison()->size(); }},
        {"swatches", [](const TempHome& h) { return h.config / "swatches.json"; },
         filled_json("[{" + swatch + R"(,"x":[)", "{}", "]}]", size), "[{" + swatch + "}]", ".invalid-",
         [](const AppState& s) { return s.color_swatches_loaded.load(); },
         [](AppState& s) { return s.color_swatches.lock_ignoring_poison()->size(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const fs::path file = c.file(home);
        home.write(file, c.bomb);
        {
            // The inner block destroys this state, and its writers with it, before the valid file
            // is put in place and the second start begins.
            auto state = init_app_state(home.config, home.config, false);
            EXPECT_FALSE(c.loaded(*state));
            const auto kept = kept_beside(file);
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_TRUE(kept[0].first.starts_with(file.filename().string() + c.aside)) << kept[0].first;
            // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of half a
            // megabyte.
            EXPECT_TRUE(platform::read_file(file.parent_path() / kept[0].first) == c.bomb) << "kept as it was";
        }
        home.write(file, c.valid);
        auto state = init_app_state(home.config, home.config, false);
        // The kept file from the first start is still in the folder here and must not stop the
        // valid one from loading.
        EXPECT_TRUE(c.loaded(*state));
        EXPECT_EQ(c.count(*state), 1u);
    }
}

}  // namespace
}  // namespace corvane::app
