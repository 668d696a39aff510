#include "platform/proc/process_limits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

TEST(ProcessLimitsTest, NamesTheShortageOfDescriptors) {
  EXPECT_EQ(platform::DescriptorShortage(), "");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Below what the process holds already (its standard streams at least), so no new one.
  rlimit tight = saved;
  tight.rlim_cur = 3;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const std::string shortage = platform::DescriptorShortage();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_FALSE(shortage.empty());
  EXPECT_EQ(platform::DescriptorShortage(), "");
}

}  // namespace
