// Moving the storage folders with their files and records, adopting records kept elsewhere,
// refusing unsafe folders, pruning unreferenced media, saving into the images folder and the
// portable data folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "corvane/platform/atomic_file.h"
#include "corvane/platform/image_codec.h"
#include "lib/events.h"
#include "state/app_state.h"
#include "state/media_housekeeping.h"
#include "state/storage_locations.h"
#include "state/storage_paths.h"
#include "state_test_support.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::app;

namespace {

// The folders are made first because an ofstream does not create missing ones; it would fail
// without a word and leave the test with no file.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A missing or unreadable file reads as empty text, so a comparison with the expected bytes fails
// in the normal way and nothing has to be unwrapped.
std::string read_text(const fs::path& path) { return platform::read_file(path).value_or(""); }

// Sets the modification time back, which is the age the prune tests work with. A test can thus
// step over a limit of minutes without waiting. Call it after the last write to the file, since
// writing sets the time to now again.
void age_file(const fs::path& path, std::chrono::seconds age) {
    auto when = fs::file_time_type::clock::now() - age;
    fs::last_write_time(path, when);
}

// A name as the program writes it: the prefix, 32 hexadecimal digits and the extension.
std::string own(const std::string& prefix, char hex_digit, const std::string& extension) {
    // One digit repeated 32 times keeps the names distinct and easy to read: own("hist_", 'a',
    // ".png") gives hist_, then 32 times a, then .png. An empty extension gives the bare id of a
    // record.
    return prefix + std::string(32, hex_digit) + extension;
}

// Sets just the fields these tests depend on; thumbnailPath and the rest keep their defaults. The
// file need not exist, so a record can point to a folder that is gone.
CaptureHistoryItem history_item(const std::string& id, const fs::path& file, std::uint64_t created, bool starred = false) {
    CaptureHistoryItem item;
    item.id = id;
    item.filePath = file.string();
    item.createdAt = created;
    item.starred = starred;
    return item;
}

// Each test gets a new state over its own temporary home. The state is declared after the home and
// is therefore destroyed first, while its folders still exist; swapping the two members would
// remove the folders under a live state.
struct StorageFixture : ::testing::Test {
    corvane::app::testing::TempHome home;
    std::unique_ptr<AppState> state;
    void SetUp() override {
        // A listener that does nothing takes the place of whatever was set before, so events
        // raised during a test reach no one.
        set_event_listener([](std::string_view, const Json&) {});
        state = init_app_state(home.config, home.data, false);
    }
    // Returns a copy taken under the lock, so a test can compare the list from before a call with
    // the list after it.
    std::vector<CaptureHistoryItem> history() { return **state->history->lock(); }
    // Replaces the list in memory under the lock and does not ask history_writer to save. A
    // history.json found later therefore comes from the function under test.
    void set_history(std::vector<CaptureHistoryItem> items) { **state->history->lock() = std::move(items); }
};

}  // namespace

// One record with a capture and a thumbnail is followed through a change of the images folder: the
// files move, both paths in the record follow, the store is written at the new place and the
// setting is kept. A second, identical call must then change nothing.
TEST_F(StorageFixture, MigrationMovesOwnFilesAndRewritesRecordsOnce) {
    fs::path old_captures = captures_dir(*state);
    write_text(old_captures / "hist_11111111111111111111111111111111.png", "one");
    write_text(old_captures / "photo.png", "not ours");
    write_text(thumbs_dir(*state) / "hist_11111111111111111111111111111111.jpg", "thumb");
    auto item = history_item("hist_11111111111111111111111111111111", old_captures / "hist_11111111111111111111111111111111.png", 10);
    item.thumbnailPath = (thumbs_dir(*state) / "hist_11111111111111111111111111111111.jpg").string();
    set_history({item});

    fs::path target = home.root / "Pictures" / "Corvane";
    // The three folders are given in the order images, videos, clipboard.
    auto overview = apply_storage_locations(*state, {target.string(), "", ""}, true);
    ASSERT_TRUE(overview) << overview.error();
    EXPECT_EQ(overview->effectiveImagesDir, target.string());
    EXPECT_TRUE(overview->imagesUsingCustom);
    EXPECT_EQ(read_text(target / "captures" / "hist_11111111111111111111111111111111.png"), "one");
    EXPECT_FALSE(fs::exists(old_captures / "hist_11111111111111111111111111111111.png"));
    EXPECT_TRUE(fs::exists(old_captures / "photo.png")) << "files of other names are never moved";
    auto moved = history();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].filePath, (target / "captures" / "hist_11111111111111111111111111111111.png").string());
    EXPECT_EQ(moved[0].thumbnailPath, (target / "thumbs" / "hist_11111111111111111111111111111111.jpg").string());
    // The writer has to point to the new folder too, or the next save would go to the old
    // history.json and the moved records would be lost at the next start.
    EXPECT_EQ(state->history_writer->target(), target / "history.json");
    EXPECT_NE(read_text(target / "history.json").find("hist_11111111111111111111111111111111"), std::string::npos);
    EXPECT_EQ((**state->settings.lock()).storageLocations.imagesDir, target.string());

    // Now the folder in use and the folder asked for are the same. A move that took the file at
    // the destination for a finished copy and then deleted the source would destroy the only copy,
    // so the bytes are read again below.
    auto again = apply_storage_locations(*state, {target.string(), "", ""}, true);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(history(), moved);
    EXPECT_EQ(read_text(target / "captures" / "hist_11111111111111111111111111111111.png"), "one");
}

// A file already at the destination is the delicate case of a move, because deleting the source is
// right only if nothing is lost by it. The cases differ in content alone; each has a name the
// program could have written.
TEST_F(StorageFixture, MovesOnlyOwnNamesAndCountsAnExistingDestinationOnlyWithTheSameBytes) {
    fs::path from = home.root / "from", to = home.root / "to";
    struct Case {
        std::string name;
        std::string source, destination;
        bool source_deleted;
    };
    // With equal bytes the source goes and counts as moved. With other bytes both files stay as
    // they were and the case counts as failed. The second pair has four bytes on each side, so
    // comparing sizes would not be enough.
    const Case cases[] = {
        {own("hist_", 'a', ".png"), "same", "same", true},
        {own("hist_", 'b', ".png"), "abcd", "wxyz", false},  // same size, other content
        {own("hist_", 'c', ".png"), "short", "longer file", false},
    };
    for (const Case& c : cases) {
        write_text(from / c.name, c.source);
        write_text(to / c.name, c.destination);
    }
    // A user's files that merely look like ours stay where the user put them.
    const std::string user_files[] = {"hist_family-2019.png", "rec_holiday.mp4", "HIST_" + std::string(32, 'd') + ".PNG"};
    // The names lack the 32 digits or, in the last one, have the prefix and extension in capitals.
    // The match is exact, also in case.
    for (const auto& name : user_files) write_text(from / name, "mine");
    MoveCounts counts = move_managed_media_files(from, to);
    // One moved and two failed make up the three cases; the user's three files appear in neither
    // number.
    EXPECT_EQ(counts.moved, 1u);
    EXPECT_EQ(counts.failed, 2u);
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(from / c.name), !c.source_deleted) << c.name;
        // The destination keeps its own text in every case, so a failed move has not overwritten
        // it either.
        EXPECT_EQ(read_text(to / c.name), c.destination) << c.name;
    }
    for (const auto& name : user_files) {
        EXPECT_EQ(read_text(from / name), "mine") << name;
        EXPECT_FALSE(fs::exists(to / name)) << name;
    }
}

// The current list and the adopted file hold 1004 records together, and the merged list keeps
// 1000. The four that go must be unstarred, even though the starred ones are far older than the
// current records.
TEST_F(StorageFixture, AdoptingAHistoryFileNeverDropsStarredItems) {
    std::vector<CaptureHistoryItem> current;
    // The creation times run from 5000 down to 4001, so hist_new0 is the newest and all of these
    // are newer than anything in the adopted file.
    for (int i = 0; i < 1000; ++i) current.push_back(history_item("hist_new" + std::to_string(i), "/x", 5000 - i));
    set_history(current);
    fs::path elsewhere = home.root / "nas" / "images";
    std::vector<CaptureHistoryItem> kept;
    for (int i = 0; i < 3; ++i) kept.push_back(history_item("hist_old" + std::to_string(i), "/y", 100 + i, true));
    // The oldest record of all and not starred, so it is the first that should go. Three of the
    // current records have to go as well, which leaves 997 of them beside the 3 starred ones.
    kept.push_back(history_item("hist_plainold", "/y", 50));
    Json list = Json::array();
    for (const auto& item : kept) list.push_back(json_write(item));
    // The file must be in place before the locations are applied, because that call is what finds
    // and merges it.
    write_text(elsewhere / "history.json", dump_json_compact(list));

    ASSERT_TRUE(apply_storage_locations(*state, {elsewhere.string(), "", ""}, false));
    auto merged = history();
    EXPECT_EQ(merged.size(), 1000u);
    int starred = 0;
    for (const auto& item : merged) starred += item.starred;
    EXPECT_EQ(starred, 3);
    // The merged list has the newest record first; the adopted ones are not simply put in front.
    EXPECT_EQ(merged.front().id, "hist_new0");
    EXPECT_TRUE(std::none_of(merged.begin(), merged.end(), [](const auto& i) { return i.id == "hist_plainold"; }));
    // Later saves go to the adopted file, which from here on stands for both lists.
    EXPECT_EQ(state->history_writer->target(), elsewhere / "history.json");
}

// Each case has one bad folder, in turn for images, videos and clipboard, and the text must name
// the right one. Moving is asked for, so a check that came too late would show in the settings or
// in the capture written here.
TEST_F(StorageFixture, UnsafeFoldersAreRefusedBeforeAnythingChanges) {
    write_text(captures_dir(*state) / "hist_12345678.png", "x");
    struct Case {
        StorageLocationsConfig locations;
        std::string error;
    };
    // The first text quotes the relative path as given. The last one quotes /proc/1 for
    // /proc/self/../1: the dots are resolved before the check, so a detour through .. does not
    // hide a system folder.
    const Case cases[] = {
        {{"relative/pics", "", ""}, "图片存储目录不可写: 存储目录必须是完整的绝对路径：'relative/pics'"},
        {{"", "/usr/share/videos", ""}, "视频存储目录不可写: 不能使用系统目录 '/usr/share/videos' 作为存储目录"},
        {{"", "", "/"}, "剪贴板存储目录不可写: 不能使用系统目录 '/' 作为存储目录"},
        {{"", "", "/proc/self/../1"}, "剪贴板存储目录不可写: 不能使用系统目录 '/proc/1' 作为存储目录"},
    };
    for (const Case& c : cases) {
        auto result = apply_storage_locations(*state, c.locations, true);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
    // One comparison after the loop covers all the cases, since none of them may leave anything in
    // the settings.
    EXPECT_EQ((**state->settings.lock()).storageLocations, StorageLocationsConfig{});
    EXPECT_TRUE(fs::exists(captures_dir(*state) / "hist_12345678.png"));
}

// A file goes only if its name is the program's, it is old enough and no record names it. Each
// case fails a different one of these conditions, apart from the first, which meets them all.
TEST_F(StorageFixture, PruneDeletesOnlyOldUnreferencedOwnFiles) {
    fs::path captures = captures_dir(*state);
    struct Case {
        std::string name;
        int age_minutes;
        bool survives;
    };
    // The call below passes 600 seconds, which is 10 minutes: 11 minutes is past the limit and 5
    // is not. The last two are 60 minutes old, so age is not what saves them.
    const Case cases[] = {
        {own("hist_", 'a', ".png"), 11, false},  // unreferenced, old
        {own("hist_", 'b', ".png"), 5, true},    // too young
        {own("hist_", 'c', ".png"), 60, true},   // named by a record kept under another folder
        {"notes.png", 60, true},                 // not one of our names
    };
    for (const Case& c : cases) {
        write_text(captures / c.name, "x");
        age_file(captures / c.name, std::chrono::minutes(c.age_minutes));
    }
    const std::string kept_id = own("hist_", 'c', "");
    // The record's path leads to a folder that does not exist here, so the file in captures can
    // only be matched by name or id, not by its full path. Matching full paths would delete media
    // whose folder was moved.
    set_history({history_item(kept_id, "/old/place/captures/" + kept_id + ".png", 1)});
    fs::path temp = home.config / "transcode_tmp";
    write_text(temp / own("trim_", 'a', ".mp4"), "t");
    // The temporary folder has its own, longer limit: 31 minutes is too old and 29 is not,
    // although both are far beyond the 600 seconds passed in. A transcode may still be working on
    // a younger file.
    age_file(temp / own("trim_", 'a', ".mp4"), std::chrono::minutes(31));
    write_text(temp / own("trim_", 'b', ".mp4"), "t");
    age_file(temp / own("trim_", 'b', ".mp4"), std::chrono::minutes(29));
    // Both thumbnails are 20 minutes old. The record has no thumbnailPath, so the second one is
    // spared because its name is the record's id followed by .jpg.
    for (const std::string& thumb : {own("cap_", 'd', ".jpg"), kept_id + ".jpg"}) {
        write_text(thumbs_dir(*state) / thumb, "t");
        age_file(thumbs_dir(*state) / thumb, std::chrono::minutes(20));
    }

    prune_orphan_media_files(*state, 600);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(captures / c.name), c.survives) << c.name;
    EXPECT_FALSE(fs::exists(temp / own("trim_", 'a', ".mp4")));
    EXPECT_TRUE(fs::exists(temp / own("trim_", 'b', ".mp4")));
    EXPECT_FALSE(fs::exists(thumbs_dir(*state) / own("cap_", 'd', ".jpg")));
    EXPECT_TRUE(fs::exists(thumbs_dir(*state) / (kept_id + ".jpg")));
}

// An images folder the user already kept pictures in: only the program's own orphans go, however
// old the user's files and however much their names look like ours.
TEST_F(StorageFixture, PruneOfAUserFolderDeletesOnlyTheProgramsOwnOrphans) {
    const fs::path pictures = home.root / "Pictures";
    const fs::path videos = home.root / "Videos";
    const fs::path clips = home.root / "Clips";
    // Near misses in every folder the prune looks at: free text in place of the digits, capitals
    // in the prefix or extension, a space in front, and .tmp files of stores the program does not
    // have.
    const std::vector<fs::path> users = {
        pictures / "thumbs" / "family-2019.jpg",
        pictures / "thumbs" / "notes.txt",
        pictures / "thumbs" / "gone_id.jpg",
        pictures / "thumbs" / ("CAP_" + std::string(32, 'a') + ".jpg"),
        pictures / "thumbs" / ("cap_" + std::string(32, 'a') + ".JPG"),
        pictures / "captures" / "hist_family-2019.png",
        pictures / "captures" / "HIST_AAAAAAAA.PNG",
        pictures / "captures" / " hist_aaaaaaaa.png",
        pictures / "gifs" / "gif_birthday.gif",
        pictures / "album.json.0123456789abcdef0123456789abcdef.tmp",
        videos / "recordings" / "rec_holiday-2019.mp4",
        videos / "covers" / "cov_holiday-2019.png",
        clips / "images" / "cb_screenshot1.png",
        clips / "notes.json.0123456789abcdef0123456789abcdef.tmp",
        home.config / "transcode_tmp" / "trim_holiday.mp4",
    };
    // The same folders with the program's exact names, one for each kind of file. They prove that
    // the prune does visit each folder; without them the user's files could survive merely because
    // nobody looked.
    const std::vector<fs::path> ours = {
        pictures / "thumbs" / own("cap_", 'a', ".jpg"),
        pictures / "thumbs" / own("pin_cb_", 'b', ".jpg"),
        pictures / "captures" / own("hist_", 'c', ".png"),
        pictures / "gifs" / own("gif_", 'd', ".gif"),
        pictures / "history.json.0123456789abcdef0123456789abcdef.tmp",
        videos / "recordings" / own("rec_", 'e', ".mp4"),
        videos / "covers" / own("cov_", 'f', ".png"),
        clips / "images" / own("cb_", '0', ".png"),
        clips / "clipboard.json.0123456789abcdef0123456789abcdef.tmp",
        home.config / "transcode_tmp" / own("tx_", '1', ".mp4"),
        home.config / "settings.json.0123456789abcdef0123456789abcdef.tmp",
    };
    for (const auto& file : users) write_text(file, "the user's");
    for (const auto& file : ours) write_text(file, "ours");
    // Two hours is past both the 600 seconds passed in and the longer limit of the temporary
    // folder. Both lists get the same age, so the name alone decides.
    for (const auto& file : users) age_file(file, std::chrono::hours(2));
    for (const auto& file : ours) age_file(file, std::chrono::hours(2));
    (**state->settings.lock()).storageLocations = {pictures.string(), videos.string(), clips.string()};

    prune_orphan_media_files(*state, 600);
    for (const auto& file : users) EXPECT_TRUE(fs::exists(file)) << "deleted the user's " << file;
    for (const auto& file : ours) EXPECT_FALSE(fs::exists(file)) << "kept the orphan " << file;
}

// With no history loaded, every file looks unreferenced, and a prune would empty the media
// folders. The flag has to stop it before it deletes a thing, thumbnails included.
TEST_F(StorageFixture, PruneLeavesEverythingWhenTheHistoryStoreDidNotLoad) {
    const std::string capture = own("hist_", 'd', ".png"), thumb = own("cap_", 'd', ".jpg");
    write_text(captures_dir(*state) / capture, "x");
    write_text(thumbs_dir(*state) / thumb, "t");
    state->history_loaded = false;
    // A minimum age of 0 takes away the protection of young files, so only the flag can keep these
    // two.
    prune_orphan_media_files(*state, 0);
    EXPECT_TRUE(fs::exists(captures_dir(*state) / capture));
    EXPECT_TRUE(fs::exists(thumbs_dir(*state) / thumb));
    state->history_loaded = true;
    // The counterpart: the same call on the same files does delete once the flag is set, so the
    // files above were not spared for some other reason.
    prune_orphan_media_files(*state, 0);
    EXPECT_FALSE(fs::exists(captures_dir(*state) / capture));
}

// The old records can no longer be parsed, yet the media they name may be all that is left of
// them. The prune must therefore find file names in the raw text of the set-aside file.
TEST_F(StorageFixture, FilesNamedInASetAsideUnreadableHistoryOutliveLaterRuns) {
    // A later run loads a fresh history; the unreadable one it replaced is kept beside it.
    const std::string named = own("hist_", 'e', ".png"), unnamed = own("hist_", 'f', ".png");
    // The text breaks off inside a string, so no JSON parser accepts it. The id has 8 digits and
    // the file name 32, so the name in filePath is what must match, and its folder is again a
    // different one.
    write_text(images_storage_dir(*state) / "history.json.corrupt-1700000000000",
               R"([{"id":"hist_eeeeeeee","filePath":"/elsewhere/captures/)" + named + R"(",)"
               R"("title":"cut off here)");
    write_text(captures_dir(*state) / named, "x");
    write_text(captures_dir(*state) / unnamed, "x");
    // Both files are new and the limit is 0. The unnamed one has to go, which shows that a
    // set-aside file spares what it names and does not switch the prune off.
    prune_orphan_media_files(*state, 0);
    EXPECT_TRUE(fs::exists(captures_dir(*state) / named));
    EXPECT_FALSE(fs::exists(captures_dir(*state) / unnamed));
}

// Files the recorders made and still name are in no list: a take just stopped, a GIF kept after
// its copy failed ("GIF 已保留在：…"), a GIF being recorded.
TEST_F(StorageFixture, PruneSparesWhatTheRecordersStillName) {
    const fs::path stopped = recordings_dir(*state) / own("rec_", 'a', ".mp4");
    const fs::path kept = gifs_dir(*state) / own("gif_", 'b', ".gif");
    const fs::path recording = gifs_dir(*state) / own("gif_", 'c', ".gif");
    const fs::path orphan = gifs_dir(*state) / own("gif_", 'd', ".gif");
    for (const fs::path& file : {stopped, kept, recording, orphan}) write_text(file, "x");
    state->recording_state.lock_ignoring_poison()->outputFilePath = stopped.string();
    state->gif_state.lock_ignoring_poison()->outputPath = kept.string();
    // A handle with nothing but its path stands in for a running recording; no recorder is
    // started.
    GifRecorderHandle handle;
    handle.output_path = recording;
    **state->gif_recorder.lock() = std::move(handle);

    prune_orphan_media_files(*state, 0);
    EXPECT_TRUE(fs::exists(stopped));
    EXPECT_TRUE(fs::exists(kept)) << "the GIF the user was told about is gone";
    EXPECT_TRUE(fs::exists(recording));
    EXPECT_FALSE(fs::exists(orphan));
}

// An interrupted write leaves the store's name, 32 lowercase hexadecimal digits and .tmp behind.
// Anything that differs from this pattern in a single part may be the user's and has to stay.
TEST_F(StorageFixture, PruneRemovesOnlyOldTempFilesOfInterruptedStoreWrites) {
    const fs::path images = images_storage_dir(*state);
    struct Case {
        std::string name;
        std::chrono::minutes age;
        bool survives;
    };
    // The limit is 10 minutes, so of the two proper names the one of 20 minutes goes and the one
    // of 2 stays. All the others are 20 minutes old and stay for their names: no digits, capital
    // digits, another file's name, or a longer name that merely ends like the store's.
    const Case cases[] = {
        {"history.json.0123456789abcdef0123456789abcdef.tmp", std::chrono::minutes(20), false},
        {"history.json.fedcba9876543210fedcba9876543210.tmp", std::chrono::minutes(2), true},  // a write may be under way
        {"notes.tmp", std::chrono::minutes(20), true},
        {"history.json.0123456789ABCDEF0123456789ABCDEF.tmp", std::chrono::minutes(20), true},
        {"history.json.tmp", std::chrono::minutes(20), true},
        {"photo.png.0123456789abcdef0123456789abcdef.tmp", std::chrono::minutes(20), true},
        {"clipboard.json.0123456789abcdef0123456789abcdef.tmp", std::chrono::minutes(20), true},  // no store of this folder
        {"myhistory.json.0123456789abcdef0123456789abcdef.tmp", std::chrono::minutes(20), true},
    };
    for (const Case& c : cases) {
        write_text(images / c.name, "x");
        age_file(images / c.name, c.age);
    }
    prune_orphan_media_files(*state, 600);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(images / c.name), c.survives) << c.name;
}

// Covers the two ways to name the file: a path chosen by the user, where the extension decides the
// format, and no path, where the template and the images folder decide.
TEST_F(StorageFixture, SavingIntoTheImagesFolder) {
    // Two by two pixels with four bytes each make the 16 bytes.
    RgbaFrame picture{2, 2, std::vector<std::uint8_t>(16, 200)};
    AppSettings settings;
    settings.exportFormat = ExportFormat::Jpeg;
    fs::path out = home.root / "out";
    fs::create_directories(out);
    // The path has spaces around it and its extension is in capitals, while the settings ask for
    // JPEG. The spaces are dropped and the extension wins over the setting.
    auto png = save_image_to_images_dir(picture, "Pin", settings, "  " + (out / "a.PNG").string() + " ", out);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(platform::image_format_label(platform::ByteView(
                  reinterpret_cast<const std::uint8_t*>(read_text(out / "a.PNG").data()), read_text(out / "a.PNG").size())),
              "PNG");
    // A name whose extension is no export format gets the format's own: the bytes match the name.
    for (const char* chosen : {"a.bmp", "noext"}) {
        auto other = save_image_to_images_dir(picture, "Pin", settings, (out / chosen).string(), out);
        ASSERT_TRUE(other) << other.error();
        // The extension is added, not exchanged: a.bmp becomes a.bmp.jpg and noext becomes
        // noext.jpg.
        EXPECT_EQ(*other, (out / chosen).string() + ".jpg");
        // These three bytes open every JPEG file, so the content is checked and not just the name.
        EXPECT_TRUE(read_text(*other).starts_with("\xFF\xD8\xFF")) << chosen;
        EXPECT_FALSE(fs::exists(out / chosen)) << chosen;
    }
    auto upper = save_image_to_images_dir(picture, "Pin", settings, (out / "b.JPEG").string(), out);
    ASSERT_TRUE(upper);
    // .JPEG already names the format, so the path is returned as the user spelled it and gets no
    // second extension.
    EXPECT_EQ(*upper, (out / "b.JPEG").string());

    settings.exportFormat = ExportFormat::Png;
    // {type} is replaced by the name passed to the call, here Shot. The template already ends in
    // .png and the result must not end in .png.png.
    settings.filenameTemplate = "Corvane_{type}.png";
    auto first = save_image_to_images_dir(picture, "Shot", settings, std::nullopt, out / "images");
    // The same template gives the same name again. The second picture gets _1 before the
    // extension, so the first one is not overwritten.
    auto second = save_image_to_images_dir(picture, "Shot", settings, std::nullopt, out / "images");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(fs::path(*first).filename(), "Corvane_Shot.png");
    EXPECT_EQ(fs::path(*second).filename(), "Corvane_Shot_1.png");
    EXPECT_TRUE(fs::exists(*first));

    // The folder of a chosen path is not created, so a mistyped path gives an error and no new
    // folder. The images folder is different: out/images did not exist before the first save from
    // the template.
    auto unwritable = save_image_to_images_dir(picture, "Pin", settings, (out / "missing" / "x.png").string(), out);
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error(), "写入文件失败: No such file or directory");
}

// The program folder is tested by writing to it. If that works, the data goes beside the program,
// and if not, it stays in the config folder.
TEST(PortableData, AWritableProgramFolderGetsItsDataFolder) {
    corvane::app::testing::TempHome home;
    fs::path program = home.root / "Desktop" / "Corvane" / "corvane";
    write_text(program, "");
    DataRoot root = resolve_data_root_for_executable(program, home.config);
    EXPECT_TRUE(root.portable);
    EXPECT_EQ(root.path, program.parent_path() / "Corvane_Data");
    EXPECT_TRUE(fs::is_directory(root.path));
    // The data folder must be left empty, since a leftover from the write test would be taken for
    // user data.
    EXPECT_TRUE(fs::is_empty(root.path)) << "the probe file is removed again";

    fs::path read_only = home.root / "ro";
    fs::create_directories(read_only);
    write_text(read_only / "corvane", "");
    ::chmod(read_only.c_str(), 0555);
    // The folder is without write permission just for this call. The permission comes back before
    // anything is checked, because TempHome could not delete the file inside otherwise.
    DataRoot fallback = resolve_data_root_for_executable(read_only / "corvane", home.config);
    ::chmod(read_only.c_str(), 0755);
    if (::geteuid() != 0) {  // root writes anywhere
        EXPECT_FALSE(fallback.portable);
        EXPECT_EQ(fallback.path, home.config);
    }
}
