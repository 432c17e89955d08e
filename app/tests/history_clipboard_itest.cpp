// copy_history_item on the test world's X server: another program reading CLIPBOARD as
// image/png gets the stored picture's pixels.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "commands/history_items.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "state/app_state.h"
#include "state/storage_paths.h"
#include "gtk_test_loop.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;

using GtkLoop = testing::GtkTestLoop;

TEST(HistoryClipboard, CopyPutsTheStoredPixelsOnTheClipboard) {
    if (!std::getenv("CORVANE_TEST_WORLD")) GTEST_SKIP() << "needs the test world";
    // Declared before the state, so it is destroyed after it and the UI thread is still there
    // while the state shuts down.
    GtkLoop loop;
    testing::TempHome home;
    auto state = init_app_state(home.config, home.config, false);
    RgbaFrame source{5, 3, {}};
    // Red runs from 0 to 238 in steps of 17, so all fifteen pixels differ and a swapped row or
    // column would show in the final comparison. Alpha is 255 throughout.
    for (std::uint32_t i = 0; i < 15; ++i) source.pixels.insert(source.pixels.end(), {std::uint8_t(i * 17), 40, 200, 255});
    const fs::path file = captures_dir(*state) / "hist_copy.png";
    auto png = platform::encode_png_fast(source);
    home.write(file, std::string(png->begin(), png->end()));
    CaptureHistoryItem item;
    item.id = "hist_copy";
    item.filePath = file.string();
    item.title = "t";
    // The item is put into the list directly, so the test depends on the copy command and not on
    // the code that saves captures.
    state->history->lock_ignoring_poison()->push_back(item);

    // Starts as a failure, so that a command table without copy_history_item fails the assertion
    // below with "not run".
    CommandResult r = fail("not run");
    for (auto& row : history_item_commands())
        if (row.name == "copy_history_item")
            r = row.handler(*state, CommandArgs("copy_history_item", Json{{"historyId", "hist_copy"}}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, nullptr);

    // xclip asks while our loop serves the selection.
    const fs::path out = home.root / "clip.png";
    // The call blocks this thread while the loop's thread answers xclip. If no answer comes,
    // timeout ends xclip after ten seconds with a nonzero status, and the test fails instead of
    // hanging.
    ASSERT_EQ(std::system(("timeout 10 xclip -selection clipboard -t image/png -o > '" + out.string() + "'").c_str()), 0);
    auto read = platform::load_own_image_file(out);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->width, 5u);
    EXPECT_EQ(read->height, 3u);
    // PNG is lossless, so the pixels must come back exactly, not just nearly.
    EXPECT_EQ(read->pixels, source.pixels);
}

}  // namespace
}  // namespace corvane::app
