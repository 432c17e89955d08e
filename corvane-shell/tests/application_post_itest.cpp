// Application::post from another thread runs its task on the UI thread: while the loop runs, and
// also before it runs, when the UI thread does not hold the main context and the posting thread
// could take it and run the task itself (GTK and WebKit called off the UI thread abort).
#include "corvane/shell/application.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace corvane::shell;

namespace {

TEST(ApplicationPost, ATaskFromAnotherThreadRunsOnTheUiThreadBeforeAndDuringTheLoop) {
    if (!std::getenv("CORVANE_TEST_WORLD")) GTEST_SKIP() << "needs the test world";
    auto created = Application::create();
    ASSERT_TRUE(created) << created.error();
    std::unique_ptr<Application> app = std::move(*created);
    const std::thread::id ui = std::this_thread::get_id();

    // Each task notes its thread; the one posted from inside the loop ends it.
    std::vector<std::pair<std::string, std::thread::id>> ran;
    std::thread during;
    std::thread before([&] {
        Application::post([&] {
            ran.emplace_back("before the loop", std::this_thread::get_id());
            during = std::thread([&] {
                Application::post([&] {
                    ran.emplace_back("during the loop", std::this_thread::get_id());
                    app->exit(0);
                });
            });
        });
    });
    before.join();  // the loop has not started: the post happened with the main context free
    EXPECT_TRUE(ran.empty()) << "the task ran on the posting thread, at once";
    EXPECT_EQ(app->run(), 0);
    if (during.joinable()) during.join();

    ASSERT_EQ(ran.size(), 2u);
    for (const auto& [when, thread] : ran) EXPECT_EQ(thread, ui) << when;
}

}  // namespace
