/*
 * Tests the cross-process single-instance claim. The first claimant wins, and a later copy in
 * another process reports "second" and makes the first emit activated. A killed holder does not
 * block the next claim, copies started together yield one "first", and server names depend on
 * title and user and sit under the temp root. Child copies run the ui_helper "claim" command,
 * which prints "ready" and then "first" or "second". The last test runs as root and plants a group
 * member's files at another user's names, then checks they don't stop that user's copy.
 */
#include "platform/ui/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/fs/roots.h"
#include "platform/kobj/object_directory.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/support/group_member.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

using namespace platform::ui;
using testing_support::ChildProcess;

namespace {

const std::u16string kTitle = u"岚屿坊 8";

// The window starts minimized so the activation handler's RestoreAndRaise can be seen to
// un-minimize and show it.
TEST(SingleInstance, ASecondProcessActivatesTheFirst) {
  testing_support::TempRoot root;
  SingleInstance first(kTitle);
  ASSERT_TRUE(first.Claim());
  int activations = 0;
  QWidget window;
  window.showMinimized();
  QObject::connect(&first, &SingleInstance::activated, [&] {
    ++activations;
    RestoreAndRaise(&window);
  });

  ChildProcess second = ChildProcess::Start("ui_helper", {"claim", QString::fromStdU16String(kTitle).toStdString()});
  ASSERT_TRUE(second.WaitForLine("ready"));
  // The second copy blocks in its sends while this event loop answers, so read its lines
  // only once the activation arrived.
  EXPECT_TRUE(testing_support::PumpUntil([&] { return activations == 1; }));
  // "(no answer)" replaces a missing line when the child's output ends, so the check fails with a
  // readable value.
  EXPECT_EQ(second.ReadLine().value_or("(no answer)"), "second");
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(window.isVisible());
}

// Kill(9) sends SIGKILL, so the holder gets no chance to clean up. A successful claim afterwards
// shows that whatever it left behind does not block the next copy.
TEST(SingleInstance, ACopyThatDiedLeavesNoClaim) {
  testing_support::TempRoot root;
  const std::string title = "Orbeam 测试";
  ChildProcess holder = ChildProcess::Start("ui_helper", {"claim", title});
  ASSERT_TRUE(holder.WaitForLine("ready"));
  ASSERT_EQ(holder.ReadLine().value_or("(no answer)"), "first");
  holder.Kill(9);
  holder.Wait();

  SingleInstance next(QString::fromStdString(title).toStdU16String());
  EXPECT_TRUE(next.Claim());
}

TEST(SingleInstance, OfTwoCopiesStartingAtOnceOneIsFirst) {
  testing_support::TempRoot root;
  const std::string title = "岚屿坊 8";
  // The race can go either way, so it is repeated three times. Sorting the two answers makes the
  // check independent of which child won.
  for (int round = 0; round < 3; ++round) {
    ChildProcess a = ChildProcess::Start("ui_helper", {"claim", title});
    ChildProcess b = ChildProcess::Start("ui_helper", {"claim", title});
    ASSERT_TRUE(a.WaitForLine("ready"));
    ASSERT_TRUE(b.WaitForLine("ready"));
    std::string answers[] = {a.ReadLine().value_or("(no answer)"), b.ReadLine().value_or("(no answer)")};
    std::sort(std::begin(answers), std::end(answers));
    EXPECT_EQ(answers[0], "first") << "round " << round;
    EXPECT_EQ(answers[1], "second") << "round " << round;
    // The winning copy keeps running until its input closes, so both inputs are closed before
    // waiting for exit code 0.
    a.CloseInput();
    b.CloseInput();
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
  }
}

// Names differ by title, are stable for one title, start with the temp root path and contain
// "-<uid>-", so two users' names for one title differ.
TEST(SingleInstance, TitlesAndUsersGetTheirOwnNames) {
  testing_support::TempRoot root;
  EXPECT_NE(SingleInstance::ServerName(u"岚屿坊 8"), SingleInstance::ServerName(u"Orbeam"));
  EXPECT_EQ(SingleInstance::ServerName(u"岚屿坊 8"), SingleInstance::ServerName(u"岚屿坊 8"));
  EXPECT_TRUE(SingleInstance::ServerName(u"岚屿坊 8").startsWith(QString::fromStdString(root.Path())));
  EXPECT_TRUE(SingleInstance::ServerName(u"x").contains(QStringLiteral("-%1-").arg(getuid())));
}

// Member B's empty 0600 files at user A's names in the shared kernel-object folder: the
// lock file's name before ("instance-<uid>-<key>.lock"), and the lock's and the socket's
// names there now, where they lie for a user without a runtime folder. A's program still
// starts; with A's runtime folder a second copy of A's is still refused.
TEST(SingleInstance, AMembersFilesAtAnotherUsersNamesKeepNoCopyFromStarting) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as two users";
  namespace fs = std::filesystem;
  constexpr uid_t kUserA = 4343;
  const std::string title = "Orbeam";
  const std::string group = std::to_string(testing_support::GroupMember().groups[0]);
  // One pass gives user A a 0700 runtime folder under the temp root. The other pass gives A none,
  // so A's names fall in the shared kernel-object folder.
  for (const bool runtime : {true, false}) {
    SCOPED_TRACE(runtime ? "A has a runtime folder" : "A has no runtime folder");
    testing_support::TempRoot root;
    // 0755 lets users other than root traverse the temp root to reach A's runtime folder.
    ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
    const std::string mine = SingleInstance::ServerName(u"Orbeam").toStdString();  // root's, in the shared folder
    // The key is the text after the last '-' in root's own server name, reused to build the names
    // user A would get.
    const std::string key = mine.substr(mine.rfind('-') + 1);
    const std::string shared = platform::KernelObjectDirectory() + "/";
    const std::string object = platform::KernelObjectFileName(u"Orbeam");
    const std::vector<std::string> names = {
        shared + "instance-" + std::to_string(kUserA) + "-" + key + ".lock",
        shared + "u" + std::to_string(kUserA) + object.substr(object.find('.')) + ".instance",
        shared + "instance-" + std::to_string(kUserA) + "-" + key,
    };
    if (runtime) {
      const std::string own = root / ("run/user/" + std::to_string(kUserA));
      ASSERT_TRUE(fs::create_directories(own));
      ASSERT_EQ(::chown(own.c_str(), kUserA, gid_t(std::stoul(group))), 0);
      ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
    }
    // O_EXCL makes each creation fail if the name already exists, and 0600 leaves the files
    // unreadable to A.
    ASSERT_TRUE(testing_support::AsGroupMember([&] {
      for (const std::string& name : names) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << name;
        if (fd >= 0) ::close(fd);
      }
    }));

    // Passing A's uid and the member's group makes the helper claim as user A.
    ChildProcess first = ChildProcess::Start("ui_helper", {"claim", title, std::to_string(kUserA), group});
    ASSERT_TRUE(first.WaitForLine("ready"));
    EXPECT_EQ(first.ReadLine().value_or("(no answer)"), "first");
    // A second copy is expected to be refused only when A has a runtime folder; without one, the
    // test only checks that the first copy starts.
    if (runtime) {
      ChildProcess second = ChildProcess::Start("ui_helper", {"claim", title, std::to_string(kUserA), group});
      ASSERT_TRUE(second.WaitForLine("ready"));
      EXPECT_EQ(second.ReadLine().value_or("(no answer)"), "second");
      EXPECT_EQ(second.Wait(), 0);
    }
    first.CloseInput();
    EXPECT_EQ(first.Wait(), 0);
    // The planted files still belong to the member afterwards, so A's program neither removed them
    // nor took them over.
    for (const std::string& name : names) EXPECT_EQ(testing_support::OwnerOf(name), testing_support::kGroupMemberUid);
  }
}

}  // namespace
