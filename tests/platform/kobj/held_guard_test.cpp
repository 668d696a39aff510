// A member of the product group holds the guard byte of a named object's file behind a
// crowd of byte locks and duplicated descriptors, or through a mapping only: root's open
// of the object gives up within its bound (and a fixed margin) with one line that says
// so, and opens it once the member has gone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/debug/event_log.h"
#include "platform/fs/byte_lock.h"
#include "platform/fs/roots.h"
#include "platform/kobj/named_mutex.h"
#include "platform/kobj/object_directory.h"
#include "platform/sync/root_wait.h"
#include "tests/support/child_process.h"
#include "tests/support/group_member.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Root's bound on an object's guard, and what an open may take past it.
constexpr auto kRootGuardBound = 1s;
constexpr auto kMargin = 5s;

TEST(HeldGuard, RootsOpenGivesUpWithinItsBoundWhateverTheMemberHoldsTheGuardWith) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a member of the product group";
  testing_support::TempRoot root;
  ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
  const testing_support::ScopedEnv bounded(platform::kRootCommandVariable, "1");
  ASSERT_TRUE(platform::RootWaitsAreBounded());
  ASSERT_GE(platform::OpenKernelObjectDirectory(true), 0);
  for (const char* hold : {"crowd", "mapped"}) {
    SCOPED_TRACE(hold);
    const std::u16string name = platform::Utf8ToUtf16(std::string("Global\\HeldGuard-") + hold);
    const std::string file = platform::KernelObjectDirectory() + "/" + platform::KernelObjectFileName(name);
    auto member = testing_support::ChildProcess::Start(
        "member_process_helper", {std::to_string(testing_support::kGroupMemberUid),
                                  std::to_string(testing_support::GroupMember().groups.at(0))});
    ASSERT_TRUE(member.WaitForLine("ready"));
    ASSERT_TRUE(member.WriteLine(std::string(hold) + " guard " + file));
    ASSERT_EQ(member.ReadLine(120s), "locked " + std::to_string(member.Pid()));
    const size_t entries = platform::ReadEventLog().size();

    const auto start = Clock::now();
    EXPECT_EQ(platform::NamedMutex::OpenOrCreate(name), nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_TIMEOUT);
    EXPECT_LT(Clock::now() - start, kRootGuardBound + platform::kHolderLookUpBudget + kMargin);
    const auto log = platform::ReadEventLog();
    size_t lines = 0;
    for (size_t i = entries; i < log.size(); ++i) {
      for (const std::u16string& text : log[i].strings)
        lines += text.find(u"kernel object " + name + u": the open gave up") != std::u16string::npos;
    }
    EXPECT_EQ(lines, 1u);

    member.CloseInput();
    EXPECT_EQ(member.Wait(), 0);
    EXPECT_NE(platform::NamedMutex::OpenOrCreate(name), nullptr) << platform::GetLastError();
  }
}

}  // namespace
