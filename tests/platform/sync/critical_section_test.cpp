#include "platform/sync/critical_section.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "tests/platform/sync/critical_section_layout.h"

namespace {

struct Holder {
  uint8_t before = 0;
  platform::CriticalSection lock;
  uint32_t after = 0;
};

// A unit built with other NDEBUG than the library it links sees the same objects.
TEST(CriticalSection, OneLayoutWithAndWithoutNdebug) {
  const critical_section_test::Layout release = critical_section_test::LayoutWithoutAsserts();
  EXPECT_EQ(release.section, sizeof(platform::CriticalSection));
  EXPECT_EQ(release.holder, sizeof(Holder));
}

TEST(CriticalSection, HeldByTheOwnerOnlyUntilTheLastLeave) {
  platform::CriticalSection cs;
  auto heldElsewhere = [&cs] {
    bool held = true;
    std::thread([&] { held = cs.HeldByCaller(); }).join();
    return held;
  };
  EXPECT_FALSE(cs.HeldByCaller());
  cs.Enter();
  ASSERT_TRUE(cs.TryEnter());  // recursive
  EXPECT_TRUE(cs.HeldByCaller());
  EXPECT_FALSE(heldElsewhere());
  cs.Leave();
  EXPECT_TRUE(cs.HeldByCaller());  // one level is still held
  cs.Leave();
  EXPECT_FALSE(cs.HeldByCaller());
  {
    platform::AutoLock hold(cs);
    EXPECT_TRUE(cs.HeldByCaller());
  }
  EXPECT_FALSE(cs.HeldByCaller());
}

// Entering again costs its holder no trip to the mutex, and another thread gets in only
// after the holder's last Leave.
TEST(CriticalSection, AnotherThreadEntersOnlyAfterTheHoldersLastLeave) {
  platform::CriticalSection cs;
  auto entersElsewhere = [&cs] {
    bool entered = false;
    std::thread([&] {
      entered = cs.TryEnter();
      if (entered) cs.Leave();
    }).join();
    return entered;
  };
  cs.Enter();
  cs.Enter();
  EXPECT_FALSE(entersElsewhere());
  cs.Leave();
  EXPECT_FALSE(entersElsewhere());
  ASSERT_TRUE(cs.TryEnter());
  cs.Leave();
  cs.Leave();
  EXPECT_TRUE(entersElsewhere());
  EXPECT_FALSE(cs.HeldByCaller());
}

}  // namespace
