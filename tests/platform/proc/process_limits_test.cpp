#include "platform/proc/process_limits.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// The numbers of the descriptors this process holds.
std::vector<int> HeldDescriptors() {
  std::vector<int> numbers;
  DIR* listing = ::opendir("/proc/self/fd");
  if (!listing) return numbers;
  while (const dirent* entry = ::readdir(listing))
    if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(listing))
      numbers.push_back(std::atoi(entry->d_name));
  ::closedir(listing);
  return numbers;
}

// A count of descriptors is had only whole: one more than the limit leaves is a shortage.
TEST(ProcessLimitsTest, NamesTheShortageOfSeveralDescriptors) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const std::vector<int> held = HeldDescriptors();
  ASSERT_FALSE(held.empty());
  rlimit tight = saved;
  tight.rlim_cur = rlim_t(*std::max_element(held.begin(), held.end())) + 4;
  const size_t free = size_t(tight.rlim_cur) - held.size();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const std::string all = platform::DescriptorShortage(free);
  const std::string more = platform::DescriptorShortage(free + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(all, "");
  EXPECT_EQ(more, std::strerror(EMFILE));
  EXPECT_EQ(HeldDescriptors(), held);  // every probe closed again
}

}  // namespace
