// The descriptor limit raised at start.
#include "corvane/platform/process_limits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace corvane::platform {
namespace {

TEST(ProcessLimits, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max <= 64) GTEST_SKIP() << "the hard limit leaves no room to lower the soft one";
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    raise_open_file_limit();
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    EXPECT_EQ(now.rlim_max, saved.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace corvane::platform
