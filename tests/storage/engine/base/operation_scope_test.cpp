/*
 * Checks the per-thread operation number kept by COperationScope and COperationBreak, and the
 * per-thread stack of lock holds kept by CLockScope. An outermost scope starts a nonzero number
 * that nested scopes share, and Current drops back to 0 when it ends. A break shows 0 inside it,
 * and when it ends the enclosing operation goes on under a new number. Enter and Leave push and
 * pop holds, Guard reports the innermost hold's name, and Holds asks whether any of this thread's
 * holds has that name.
 */
#include "storage/engine/base/operation_scope.h"

#include <gtest/gtest.h>

#include <thread>

TEST(OperationScope, NestedScopesAreOneOperationAndEachOuterOneIsNew) {
  EXPECT_EQ(COperationScope::Current(), 0u);
  uint64_t first = 0;
  {
    COperationScope outer;
    first = COperationScope::Current();
    EXPECT_NE(first, 0u);
    {
      COperationScope inner;
      EXPECT_EQ(COperationScope::Current(), first);
    }
    EXPECT_EQ(COperationScope::Current(), first);
  }
  EXPECT_EQ(COperationScope::Current(), 0u);
  COperationScope next;
  EXPECT_NE(COperationScope::Current(), 0u);
  // A new outermost scope gets a number different from the one that just ended.
  EXPECT_NE(COperationScope::Current(), first);
}

TEST(OperationScope, ABreakLeavesTheOperationAndGoesOnUnderANewNumber) {
  COperationScope outer;
  const uint64_t before = COperationScope::Current();
  uint64_t inside = 0;
  uint64_t nested = 0;
  {
    COperationBreak callback;
    inside = COperationScope::Current();
    // A scope opened inside a break starts its own operation, numbered apart from the suspended
    // one.
    COperationScope own;
    nested = COperationScope::Current();
  }
  EXPECT_EQ(inside, 0u);
  EXPECT_NE(nested, 0u);
  EXPECT_NE(nested, before);
  const uint64_t after = COperationScope::Current();
  EXPECT_NE(after, 0u);
  EXPECT_NE(after, before);
  EXPECT_NE(after, nested);
  {
    COperationScope inner;  // still the same, renumbered operation
    EXPECT_EQ(COperationScope::Current(), after);
  }
}

TEST(OperationScope, ABreakOutsideEveryOperationLeavesNone) {
  { COperationBreak callback; }
  EXPECT_EQ(COperationScope::Current(), 0u);
}

TEST(OperationScope, EachThreadHasItsOwnOperation) {
  COperationScope here;
  const uint64_t mine = COperationScope::Current();
  // outside starts at 1, so reading 0 shows that Current ran on the other thread and found no
  // operation there.
  uint64_t outside = 1, theirs = 0;
  std::thread other([&] {
    outside = COperationScope::Current();
    COperationScope scope;
    theirs = COperationScope::Current();
  });
  other.join();
  EXPECT_EQ(outside, 0u);
  EXPECT_NE(theirs, 0u);
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(COperationScope::Current(), mine);
}

// The innermost hold names the guard of a transaction begun in it; the thread's holds, and
// no other thread's, are the guards it holds.
TEST(LockScope, EachHoldNamesItsGuardUntilItEnds) {
  EXPECT_TRUE(CLockScope::Guard().empty());
  CLockScope::Enter(u"Global\\Manager");
  EXPECT_EQ(CLockScope::Guard(), u"Global\\Manager");
  CLockScope::Enter(u"Global\\Account");
  EXPECT_EQ(CLockScope::Guard(), u"Global\\Account");
  EXPECT_TRUE(CLockScope::Holds(u"Global\\Manager"));
  EXPECT_TRUE(CLockScope::Holds(u"Global\\Account"));
  std::thread([] { EXPECT_FALSE(CLockScope::Holds(u"Global\\Account")); }).join();
  // An unnamed hold makes Guard empty and hides the named hold beneath it until it is left.
  CLockScope::Enter();  // a hold that names none
  EXPECT_TRUE(CLockScope::Guard().empty());
  EXPECT_EQ(CLockScope::Leave(), S_OK);
  EXPECT_EQ(CLockScope::Leave(), S_OK);
  EXPECT_EQ(CLockScope::Guard(), u"Global\\Manager");
  EXPECT_FALSE(CLockScope::Holds(u"Global\\Account"));
  EXPECT_EQ(CLockScope::Leave(), S_OK);
  EXPECT_TRUE(CLockScope::Guard().empty());
  EXPECT_FALSE(CLockScope::Holds(u"Global\\Manager"));
  EXPECT_FALSE(CLockScope::Holds(u""));
}
