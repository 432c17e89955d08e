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
#include "state_test_support.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;

// A GTK main loop on a thread of its own stands in for the program's UI thread.
class GtkLoop {
public:
    GtkLoop() {
        std::promise<void> ready;
        m_thread = std::thread([this, &ready] {
            gtk_init(nullptr, nullptr);
            m_loop = g_main_loop_new(nullptr, FALSE);
            platform::Runtime::instance().set_ui_poster([](platform::Runtime::Task task) {
                g_main_context_invoke(
                    nullptr,
                    [](gpointer data) -> gboolean {
                        std::unique_ptr<platform::Runtime::Task> t(static_cast<platform::Runtime::Task*>(data));
                        (*t)();
                        return G_SOURCE_REMOVE;
                    },
                    new platform::Runtime::Task(std::move(task)));
            });
            g_idle_add([](gpointer p) -> gboolean { static_cast<std::promise<void>*>(p)->set_value(); return G_SOURCE_REMOVE; }, &ready);
            g_main_loop_run(m_loop);
        });
        ready.get_future().wait();
    }
    ~GtkLoop() {
        g_main_context_invoke(nullptr, [](gpointer loop) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, m_loop);
        m_thread.join();
    }

private:
    std::thread m_thread;
    GMainLoop* m_loop = nullptr;
};

TEST(HistoryClipboard, CopyPutsTheStoredPixelsOnTheClipboard) {
    if (!std::getenv("CORVANE_TEST_WORLD")) GTEST_SKIP() << "needs the test world";
    GtkLoop loop;
    testing::TempHome home;
    auto state = init_app_state(home.config, home.config, false);
    RgbaFrame source{5, 3, {}};
    for (std::uint32_t i = 0; i < 15; ++i) source.pixels.insert(source.pixels.end(), {std::uint8_t(i * 17), 40, 200, 255});
    const fs::path file = captures_dir(*state) / "hist_copy.png";
    auto png = platform::encode_png_fast(source);
    home.write(file, std::string(png->begin(), png->end()));
    CaptureHistoryItem item;
    item.id = "hist_copy";
    item.filePath = file.string();
    item.title = "t";
    state->history->lock_ignoring_poison()->push_back(item);

    CommandResult r = fail("not run");
    for (auto& row : history_item_commands())
        if (row.name == "copy_history_item")
            r = row.handler(*state, CommandArgs("copy_history_item", Json{{"historyId", "hist_copy"}}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, nullptr);

    // xclip asks while our loop serves the selection.
    const fs::path out = home.root / "clip.png";
    ASSERT_EQ(std::system(("xclip -selection clipboard -t image/png -o > '" + out.string() + "'").c_str()), 0);
    auto read = platform::load_image_file(out);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->width, 5u);
    EXPECT_EQ(read->height, 3u);
    EXPECT_EQ(read->pixels, source.pixels);
}

}  // namespace
}  // namespace corvane::app
