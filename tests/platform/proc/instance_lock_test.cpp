#include "platform/proc/instance_lock.h"

#include <gtest/gtest.h>

#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

namespace {

using testing_support::Ask;
using testing_support::StartReadyHelper;

constexpr char16_t kTitle[] = u"\u5c9a\u5c7f\u574a 8";

TEST(InstanceLock, ASecondProcessIsTurnedAwayUntilTheFirstIsKilled) {
  testing_support::TempRoot root;
  auto first = StartReadyHelper("instance_lock_helper");
  EXPECT_EQ(Ask(first, "acquire \xE5\xB2\x9A\xE5\xB1\xBF\xE5\x9D\x8A 8"), "first");
  platform::InstanceLock lock(kTitle);
  EXPECT_FALSE(lock.Acquire());
  auto other = StartReadyHelper("instance_lock_helper");
  EXPECT_EQ(Ask(other, "acquire \xE5\xB2\x9A\xE5\xB1\xBF\xE5\x9D\x8A 8"), "second");
  EXPECT_EQ(Ask(other, "acquire \xE5\xB2\x9A\xE5\xB1\xBF\xE5\x9D\x8A"), "first");  // another title

  first.Kill(9);
  first.Wait();
  EXPECT_TRUE(lock.Acquire());
  EXPECT_EQ(Ask(other, "acquire \xE5\xB2\x9A\xE5\xB1\xBF\xE5\x9D\x8A 8"), "second");
  other.CloseInput();
  EXPECT_EQ(other.Wait(), 0);
}

TEST(InstanceLock, TheLockFileIsTheUsersOwnObject) {
  testing_support::TempRoot root;
  const std::string path = platform::InstanceLock::LockPath(kTitle);
  EXPECT_NE(path.find("/u" + std::to_string(getuid()) + "."), std::string::npos) << path;
  EXPECT_EQ(platform::InstanceLock::LockPath(u""), "");
}

}  // namespace
