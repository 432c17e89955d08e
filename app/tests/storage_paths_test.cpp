/*
 * Checks how the program decides where its data lives and how it finds a media file again from an
 * old path. The first tests settle the base folders: which places count as the system's, when data
 * goes beside the executable, and where the config folder falls back to. The later ones build on
 * these and resolve custom folders, file names and stored paths. Those that touch the disk or the
 * environment do so inside a TempHome.
 */
#include <gtest/gtest.h>

#include "state/app_state.h"
#include "state/storage_paths.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;
using testing::TempHome;

// Folders are compared by whole parts: /opt and /opt/x match, /optional does not. Program Files
// counts only directly under the drive, so a folder further down whose name begins the same way is
// an ordinary one. Build output and mounted program images under /tmp count as well, because data
// put there would not last.
TEST(SystemInstallLocation, Table) {
    struct Case { const char* folder; bool system; };
    const Case cases[] = {
        {"c:/program files/corvane", true}, {"d:/tools/program files backup", false},
        {"d:/program files", true},         {"c:/windows", true},
        {"/opt", true},                     {"/opt/x", true},
        {"/optional", false},               {"/usr/local/bin", true},
        {"/etc", true},                     {"/lib64", true},
        {"/proc/self", true},               {"/home/u/target/debug", true},
        {"/home/u/downloads", false},       {"/tmp/.mount_corvane", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_system_install_location(c.folder), c.system) << c.folder;
}

TEST(DataRoot, PortableBesideAWritableExecutable) {
    TempHome home;
    const fs::path app_dir = home.root / "USB" / "Corvane";
    fs::create_directories(app_dir);
    // Only the folder exists, not the executable; the decision needs nothing but the path and a
    // folder that can be written to.
    const auto root = resolve_data_root_for_executable(app_dir / "corvane", home.config);
    EXPECT_TRUE(root.portable);
    EXPECT_EQ(root.path, app_dir / "Corvane_Data");
    ASSERT_TRUE(fs::is_directory(root.path));
    EXPECT_TRUE(fs::is_empty(root.path)) << "the probe file is gone";

    const fs::path bundle = home.root / "X.app" / "Contents" / "MacOS";
    fs::create_directories(bundle);
    // For a program inside an application bundle the data folder goes beside X.app, three levels
    // above the executable's folder. Data inside the bundle would vanish when the bundle is
    // replaced.
    EXPECT_EQ(resolve_data_root_for_executable(bundle / "corvane", home.config).path, home.root / "Corvane_Data");
}

TEST(DataRoot, NotPortableInSystemFoldersOrWhenTheProbeFails) {
    TempHome home;
    // /usr/bin is ruled out by its name. A write test alone would not do, because it succeeds for
    // root.
    const auto system = resolve_data_root_for_executable(fs::path("/usr/bin/corvane"), home.config);
    EXPECT_FALSE(system.portable);
    EXPECT_EQ(system.path, home.config);
    // If the path of the executable is unknown, there is no folder to put the data beside.
    EXPECT_FALSE(resolve_data_root_for_executable(std::nullopt, home.config).portable);
    // A file where the data folder would go makes the probe fail.
    const fs::path blocked = home.root / "blocked";
    home.write(blocked / "Corvane_Data", "not a folder");
    EXPECT_EQ(resolve_data_root_for_executable(blocked / "corvane", home.config).path, home.config);
}

TEST(ProbeStorageDir, Texts) {
    TempHome home;
    EXPECT_EQ(probe_storage_dir("").error(), "存储目录路径不能为空");
    home.write(home.root / "file", "x");
    const auto under_file = probe_storage_dir(home.root / "file" / "sub");
    ASSERT_FALSE(under_file);
    // Only the beginning is compared, since the system's own reason follows the colon.
    EXPECT_TRUE(under_file.error().starts_with("无法创建或访问目录 '" + (home.root / "file" / "sub").string() + "'："))
        << under_file.error();
    // Neither new nor deep exists yet, so the probe has to create more than one level.
    EXPECT_TRUE(probe_storage_dir(home.root / "new" / "deep"));
}

// The variables are taken away one after the other, so each step shows the next choice.
// XDG_CONFIG_HOME has to go first: while it is set, HOME is not consulted.
TEST(ConfigDir, FromXdgThenHomeThenTemporary) {
    TempHome home;
    EXPECT_EQ(resolve_config_dir(), home.root / "config" / "com.corvane.corvane.desktop");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(resolve_config_dir(), home.root / ".config" / "com.corvane.corvane.desktop");
    unsetenv("HOME");
    // Just the last part is compared, because the temporary folder above it depends on the
    // machine.
    EXPECT_EQ(resolve_config_dir().filename(), "corvane-desktop");
}

TEST(FolderFunctions, NamesAndCustomFolders) {
    // A setting of nothing but spaces counts as not set.
    EXPECT_EQ(choose_custom_or_default_dir("   ", "/d/images"), fs::path("/d/images"));
    EXPECT_EQ(choose_custom_or_default_dir("  /e/Pics ", "/d/images"), fs::path("/e/Pics"));
    // Folders an edited settings file may name, never taken: relative ones and the system's.
    for (const char* unsafe : {"images", "../images", "/", "/etc", "/usr/share/x", "/proc/self", "/home/../etc"})
        EXPECT_EQ(choose_custom_or_default_dir(unsafe, "/d/images"), fs::path("/d/images")) << unsafe;
    struct Case { const char* text; std::optional<std::string> name; };
    // Both kinds of slash separate parts, whatever the platform, since a record may come from
    // another system. C:/a\b.png with a space at the end gives b.png. A last part of . or .. names
    // no file, even with spaces around it, as in the last case.
    const Case cases[] = {
        {"C:/a\\b.png ", "b.png"}, {"dir/..", std::nullopt}, {"", std::nullopt}, {"plain.gif", "plain.gif"}, {"a/ . ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(path_file_name(c.text), c.name) << c.text;
    EXPECT_FALSE(contains_unsafe_id_char("hist_AB-09"));
    EXPECT_TRUE(contains_unsafe_id_char("a/b"));
    // Letters outside ASCII are refused as well, so an id stays a plain file name everywhere.
    EXPECT_TRUE(contains_unsafe_id_char("图"));
    EXPECT_FALSE(contains_unsafe_id_char(""));
}

// Each stored path leads to a folder that does not exist here. What counts is the file name, which
// is looked up in the folders that belong to the record's kind.
TEST(ResolveStoredMediaPath, FindsFilesAfterAMove) {
    TempHome home;
    // The config folder is also the data root here, so the gifs folder written below lies under
    // both.
    auto state = init_app_state(home.config, home.config, false);
    home.write(captures_dir(*state) / "hist_x.png", "x");
    // Placed directly in the videos folder and not in a subfolder of it, so the lookup has to try
    // that level too.
    home.write(videos_storage_dir(*state) / "rec_y.mp4", "y");
    home.write(home.config / "gifs" / "gif_z.gif", "z");
    EXPECT_EQ(resolve_stored_media_path(*state, "C:\\old\\captures\\hist_x.png", CaptureHistoryKind::Screenshot),
              captures_dir(*state) / "hist_x.png");
    EXPECT_EQ(resolve_stored_media_path(*state, "/old/rec_y.mp4", CaptureHistoryKind::Recording),
              videos_storage_dir(*state) / "rec_y.mp4");
    EXPECT_EQ(resolve_stored_media_path(*state, "/old/gif_z.gif", CaptureHistoryKind::Gif),
              home.config / "gifs" / "gif_z.gif");
    // hist_x.png does exist among the captures, but a GIF record does not look there. Without the
    // kind, a record could show a file of another sort.
    EXPECT_EQ(resolve_stored_media_path(*state, "/old/hist_x.png", CaptureHistoryKind::Gif), std::nullopt);
    EXPECT_EQ(resolve_stored_media_path(*state, "  ", CaptureHistoryKind::Screenshot), std::nullopt);
    home.write(clipboard_images_dir(*state) / "cb_1.png", "c");
    // Clipboard records have their own lookup and folder but follow the same rule: the old folder
    // is ignored and the name is found.
    EXPECT_EQ(resolve_clipboard_file_path(*state, "/elsewhere/cb_1.png"), clipboard_images_dir(*state) / "cb_1.png");
}

}  // namespace
}  // namespace corvane::app
