// Opening a storage folder from the settings page: with no file manager on the session bus the
// folder goes to the desktop's default handler for folders, here a fake opener on PATH registered
// in temporary XDG folders, which writes down what it was asked to open.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/storage.h"
#include "state/app_state.h"
#include "state/storage_paths.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;

// The tests write the script, the desktop entry and the defaults list into folders that do not
// exist yet, so the parents are made here.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Builds a small desktop of its own: a script as opener, a desktop entry that describes it and a
// list that makes it the default for folders. All three and the log lie in the temporary home, so
// no real file manager needs to be installed.
class OpenStorageDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path bin = home.root / "bin";
        log = home.root / "opened.txt";
        // The script appends its first argument as a line to the log. The path of the log is
        // written into the script, so it needs no variable from the process that starts it.
        write(bin / "corvane-test-opener", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
        // Without the execute permission the entry's Exec command could not be started.
        fs::permissions(bin / "corvane-test-opener", fs::perms::owner_all);
        write(home.root / "share" / "applications" / "corvane-test-opener.desktop",
              "[Desktop Entry]\nType=Application\nName=Test opener\nExec=corvane-test-opener %f\n"
              "MimeType=inode/directory;\n");
        // TempHome points XDG_CONFIG_HOME to this config folder, where the default applications
        // are looked up.
        write(home.root / "config" / "mimeapps.list",
              "[Default Applications]\ninode/directory=corvane-test-opener.desktop\n");
        setenv("XDG_DATA_HOME", (home.root / "share").c_str(), 1);
        // The old PATH stays behind the new folder, so the usual programs are still found; a
        // process without PATH gets the two common folders.
        setenv("PATH", (bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")).c_str(), 1);
        state = init_app_state(home.config, home.data, false);
    }

    // Goes through the command table by name, so the registration is tested along with the
    // handler. If the name is gone, the error result makes the calling test fail.
    CommandResult open(const std::string& target) {
        for (auto& row : storage_commands())
            if (row.name == "open_storage_directory")
                return row.handler(*state, CommandArgs("open_storage_directory", Json{{"target", target}}));
        return fail("no such command");
    }

    // Before the opener has run there is no log; the stream then yields no line and the list is
    // empty, which wait_for_opened relies on.
    std::vector<std::string> opened() {
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The opener is started without waiting for it.
    std::vector<std::string> wait_for_opened(std::size_t count) {
        // 200 rounds of 25 milliseconds wait about 5 seconds at most, and the loop ends as soon as
        // enough lines are there. After a timeout the caller gets the shorter list and has to
        // check its size.
        for (int i = 0; i < 200 && opened().size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return opened();
    }

    testing::TempHome home;
    fs::path log;
    std::unique_ptr<AppState> state;
};

// Spaces and capitals around a target do not matter, several words lead to the same folder, and an
// unknown word falls back to the images folder.
TEST_F(OpenStorageDirectory, EachTargetOpensItsFolderCreatedFirst) {
    const fs::path images = images_storage_dir(*state);
    struct Case {
        const char* target;
        fs::path folder;
    };
    const Case cases[] = {
        {"root", state->data_root},
        {"default", state->data_root},
        {"appdata", state->config_dir},
        {"images", images},
        {"image", images},
        {"  Videos  ", videos_storage_dir(*state)},
        {"video", videos_storage_dir(*state)},
        {"CLIPBOARD", clipboard_storage_dir(*state)},
        {"anything else", images},
        {"", images},
    };
    std::size_t count = 0;
    for (const Case& c : cases) {
        auto r = open(c.target);
        ASSERT_TRUE(r) << c.target << ": " << r.error();
        EXPECT_EQ(*r, nullptr);
        EXPECT_TRUE(fs::is_directory(c.folder)) << c.target;
        // The count grows by one per case, and each line is awaited before the next folder is
        // opened. The last line therefore belongs to this case, even where two cases open the same
        // folder.
        const auto lines = wait_for_opened(++count);
        ASSERT_EQ(lines.size(), count) << c.target;
        EXPECT_EQ(fs::path(lines.back()), c.folder) << c.target;
    }
}

TEST_F(OpenStorageDirectory, AFolderThatCannotBeOpenedGivesTheOpenersError) {
    // The custom images folder lies under a plain file, so it can be neither made nor opened.
    const fs::path blocker = home.root / "not-a-folder";
    write(blocker, "x");
    // Set directly in the state, so the checks of apply_storage_locations do not turn the folder
    // away first.
    state->settings.lock_ignoring_poison()->storageLocations.imagesDir = (blocker / "images").string();
    auto r = open("images");
    ASSERT_FALSE(r);
    // rfind with position 0 looks only at the start of the text, so this checks the prefix. The
    // next check wants a reason after it, whatever its wording.
    EXPECT_EQ(r.error().rfind("打开目录失败: ", 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), std::string("打开目录失败: ").size()) << r.error();
    // A wrongly started opener would write its line a little later, so an empty log means
    // something only after a pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(opened().empty());
}

}  // namespace
}  // namespace corvane::app
