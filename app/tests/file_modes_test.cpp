// What the program keeps is its user's alone: the folders it creates are 0700 and its files 0600,
// from a fresh start through a capture. A file the user saves to a place of their choosing gets
// the usual mode of their files, and folders that already existed keep theirs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "corvane/platform/atomic_file.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/crash_log.h"
#include "capture/capture_executor.h"
#include "commands/recording.h"
#include "commands/studio.h"
#include "corvane/media/sink_writer.h"
#include "history/save_to_history.h"
#include "lib/events.h"
#include "lib/scheme_routes.h"
#include "settings/privacy_consent.h"
#include "settings/settings_store.h"
#include "state/app_state.h"
#include "state/media_housekeeping.h"
#include "state/storage_paths.h"
#include "state_test_support.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::app;

namespace {

// Reads the mode with lstat, so a symbolic link is judged itself and not by its target. The mask
// drops the file type but keeps the setuid, setgid and sticky bits along with the permissions,
// which is why a folder can be compared with 02775 below. A path that cannot be read gives 0, a
// mode that none of these tests expects, so a file that was not written fails its check.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Every file and folder below `root` with a mode other than the private one, as "<mode> <path>".
std::vector<std::string> not_private_below(const fs::path& root) {
    std::vector<std::string> found;
    const auto check = [&](const fs::path& p) {
        // symlink_status does not follow links either, so a link to a folder counts as a file here
        // and is held to 0600.
        const mode_t want = fs::is_directory(fs::symlink_status(p)) ? 0700 : 0600;
        if (mode_of(p) != want) {
            // Four octal digits are enough for the largest masked value, 7777, and leave room for
            // the terminator.
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", unsigned(mode_of(p)));
            found.push_back(std::string(mode) + " " + p.string());
        }
    };
    // The iterator yields what lies below the root but not the root itself, so the root gets a
    // check of its own.
    check(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) check(entry.path());
    return found;
}

RgbaFrame picture() { return RgbaFrame{4, 3, std::vector<std::uint8_t>(4 * 3 * 4, 180)}; }

// The umask belongs to the whole process, not to one test: SetUp stores the previous one and
// TearDown puts it back, so that tests run later in the same process do not inherit 022.
struct FileModes : ::testing::Test {
    corvane::app::testing::TempHome home;
    mode_t old_mask = 0;
    // A usual umask, so that "the usual mode" of a user's file is 0644.
    void SetUp() override {
        old_mask = ::umask(022);
        // The listener discards every event. It captures nothing, so it may stay registered after
        // the fixture is gone.
        set_event_listener([](std::string_view, const Json&) {});
    }
    void TearDown() override { ::umask(old_mask); }
};

}  // namespace

TEST_F(FileModes, AFreshStartAndACaptureWriteOnlyPrivateFilesAndFolders) {
    const fs::path data = home.root / "bin" / "Corvane_Data";
    auto state = init_app_state(home.config, data, true);
    ASSERT_TRUE(state);
    // Takes a copy of the settings. The lock guard is a temporary that ends with this statement,
    // so the lock is not held during the saves that follow.
    AppSettings settings = **state->settings.lock();
    // Uses the same folders and flag as init_app_state above. With them settings.json is expected
    // in both the config and the data folder.
    ASSERT_TRUE(persist_settings_to({home.config, data, true}, settings, nullptr));
    PrivacyConsentState consent = default_privacy_consent();
    consent.accepted = true;
    ASSERT_TRUE(save_privacy_consent(home.config, consent));

    auto item = save_image_as_history_item(*state, picture(), "区域截图", CaptureHistoryKind::Screenshot, "");
    ASSERT_TRUE(item);
    // history.json is one of the files looked for below, so the pending history has to be on disk
    // first.
    ASSERT_TRUE(state->history_writer->flush());
    auto saved = save_capture_image(*state, picture(), settings, std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    // The reply itself is not checked. The thumbs/<id>.jpg entry in the list below shows that the
    // thumbnail was made.
    const auto thumbnail = serve_thumbnail(state.get(), item->id, false);
    ASSERT_TRUE(platform::write_crash_log_entry(state->crash_log_path, "a test entry", platform::now_ms()));

    const fs::path images = data / "images";
    // Existence is checked before modes, because the walk at the end reports wrong modes among the
    // files it finds and would say nothing about one that was not written.
    for (const fs::path& written : {home.config / "settings.json", data / "settings.json", home.config / "privacy.json",
                                    images / "history.json", fs::path(item->filePath), fs::path(*saved),
                                    images / "thumbs" / (item->id + ".jpg"), state->crash_log_path})
        EXPECT_TRUE(fs::is_regular_file(written)) << "not written: " << written;
    for (const fs::path& folder : {home.config / "transcode_tmp", images / "captures", images / "gifs", images / "thumbs",
                                   data / "videos" / "recordings", data / "videos" / "covers", data / "clipboard" / "images"})
        EXPECT_TRUE(fs::is_directory(folder)) << "not created: " << folder;
    // The state goes first, so that the walk sees the folders as they are left once its destructor
    // has run.
    state.reset();
    for (const fs::path& root : {home.config, data})
        for (const std::string& found : not_private_below(root)) ADD_FAILURE() << "readable by others: " << found;
}

TEST_F(FileModes, PlacesTheUserChoseKeepTheUsualModes) {
    // The user's own folders, one of them the custom images folder with a "thumbs" of its own.
    const fs::path pictures = home.root / "Pictures", desktop = home.root / "Desktop", shared = home.root / "Shared";
    // With the umask at 022 new folders come out as 0777 less 022, which is 0755. The shared one
    // is then changed to 02775, so a save that reset the mode or lost the setgid bit of an
    // existing folder would show.
    for (const fs::path& folder : {pictures, pictures / "thumbs", desktop, shared}) fs::create_directories(folder);
    ::chmod(shared.c_str(), 02775);
    AppSettings settings;
    settings.storageLocations.imagesDir = pictures.string();
    // The settings are stored before the state is created, so that init_app_state finds the custom
    // images folder. The check on images_storage_dir confirms this, as the rest of the test
    // depends on it.
    ASSERT_TRUE(persist_settings_to({home.config, home.data, false}, settings, nullptr));
    auto state = init_app_state(home.config, home.data, false);
    ASSERT_TRUE(state);
    ASSERT_EQ(images_storage_dir(*state), pictures);

    auto chosen = save_capture_image(*state, picture(), settings, (desktop / "选区.png").string());
    ASSERT_TRUE(chosen) << chosen.error();
    auto pinned = save_image_to_images_dir(picture(), "Pin", settings, (shared / "pin.jpg").string(), pictures);
    ASSERT_TRUE(pinned) << pinned.error();
    // Without a target path the picture goes into the images folder. That folder is the user's,
    // yet the file is the program's and stays 0600.
    auto into_images = save_capture_image(*state, picture(), settings, std::nullopt);
    ASSERT_TRUE(into_images) << into_images.error();

    // A file created with 0666 under the umask 022 ends up as 0644, the mode any other program
    // would give it.
    EXPECT_EQ(mode_of(desktop / "选区.png"), 0644u);
    EXPECT_EQ(mode_of(shared / "pin.jpg"), 0644u);
    EXPECT_EQ(mode_of(*into_images), 0600u) << "the images folder keeps the program's own files";
    EXPECT_EQ(mode_of(pictures), 0755u);
    EXPECT_EQ(mode_of(pictures / "thumbs"), 0755u);
    EXPECT_EQ(mode_of(desktop), 0755u);
    EXPECT_EQ(mode_of(shared), 02775u);
    // Compare with "thumbs" above: both lie in the user's folder, but that one existed beforehand
    // and keeps 0755, while "captures" is created by the program.
    EXPECT_EQ(mode_of(pictures / "captures"), 0700u) << "a folder the program adds is its own";
}

// Recordings, studio projects and exports into the program's folders are the user's alone; an
// export to a place the user chose gets the usual mode of their files.
TEST_F(FileModes, RecordingsProjectsAndExportsAreTheUsersAloneUnlessPlacedByTheUser) {
    auto state = init_app_state(home.config, home.data, true);
    ASSERT_TRUE(state);
    const fs::path take = recordings_dir(*state) / "rec_take.mp4";
    media::SinkWriterOptions options;
    options.path = take;
    options.width = 64;
    options.height = 48;
    auto session = media::create_sink_writer(options);
    ASSERT_TRUE(session) << media::format_media_error(session.error());
    const RgbaFrame frame{64, 48, std::vector<std::uint8_t>(64 * 48 * 4, 90)};
    // Each frame starts where the one before it ends: 0, 333333, 666666 and so on up to 1333332.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(media::write_video_sample(*session->writer, session->video_stream_index, frame, i * 333'333, 333'333));
    // The recording has to be finished here, since the same file is the source of every copy made
    // below.
    ASSERT_TRUE(media::finalize_sink_writer(*session->writer));
    EXPECT_EQ(mode_of(take), 0600u) << "a recording";

    // The video in a folder of the user's: its project beside it is still the program's file.
    const fs::path videos = home.root / "Videos";
    fs::create_directories(videos);
    const fs::path video = videos / "talk.mp4";
    fs::copy_file(take, video);
    VideoStudioProject project;
    project.videoPath = video.string();
    auto stored = store_studio_project_file(*state, project);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(mode_of(studio_project_path(video.string())), 0600u) << "a studio project";

    // Both exports copy the same recording with the same arguments apart from the target. Without
    // one the file lands in the videos folder as 0600, and with a chosen path it gets 0644.
    auto exported = copy_output_to_target(take, "Studio", "mp4", "Corvane_{type}", std::nullopt, videos);
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_EQ(mode_of(*exported), 0600u) << "an export into the videos folder";
    const fs::path chosen = home.root / "Desktop" / "成片.mp4";
    fs::create_directories(chosen.parent_path());
    ASSERT_TRUE(copy_output_to_target(take, "Studio", "mp4", "Corvane_{type}", chosen.string(), videos));
    EXPECT_EQ(mode_of(chosen), 0644u) << "an export to a place chosen in a dialog";
    EXPECT_EQ(mode_of(videos), 0755u) << "the user's folder keeps its mode";
}

