// The shared LAN receive folder is root's, made by the install: whatever another member
// does, user A keeps reading what it received and its next receive succeeds. A and the
// member B are processes of their own (lan_member_helper), each a user of the product group;
// the test itself stays root and plays the install.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/module/app_data_folder.h"
#include "platform/svc/machine_places.h"
#include "platform/fs/roots.h"
#include "platform/proc/process_launcher.h"
#include "tests/support/file_contents.h"
#include "tests/support/group_member.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

namespace {

using testing_support::Ask;
using testing_support::ChildProcess;

constexpr uid_t kUserA = 4243;
constexpr uid_t kMemberB = testing_support::kGroupMemberUid;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// The install's part: the machine places, then the product folder and the receive folder
// in it, as the service host's install makes them.
void Install() {
  platform::CSystemProcessLauncher launcher;  // a relocated root adds no group: never run
  ASSERT_TRUE(platform::PrepareMachinePlaces(launcher));
  CHeldAppDataFolder product, receive;
  ASSERT_TRUE(product.HoldProductFolder());
  ASSERT_TRUE(receive.HoldChild(product, kSharedReceiveFolder));
}

// The folder a "stored FOLDER/NAME" answer names, below `root`.
std::string StoredFolder(const std::string& root, const std::string& answer) {
  const std::string stored = answer.substr(answer.find(' ') + 1);
  return root + "/" + stored.substr(0, stored.rfind('/'));
}

ChildProcess StartMember(uid_t uid) {
  ChildProcess child = ChildProcess::Start(
      "lan_member_helper", {std::to_string(uid), std::to_string(testing_support::GroupMember().groups.front())});
  EXPECT_TRUE(child.WaitForLine("ready"));
  return child;
}

class SharedReceiveFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to start processes of two other users";
    ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);  // the machine's "/" is open to every user
  }

  testing_support::TempRoot m_root;
  const std::string m_documents = platform::CommonDocumentsFolder();
  const std::string m_product = m_documents + "/Vantyx";
  const std::string m_shared = SharedReceiveFolderPath();
};

// B's steps, each a helper command with {product}, {shared}, {phone} (A's phone folder
// name in the shared folder), {elsewhere} and {b} (B's own folder) put in, and the answer
// expected ("ok", or "fail" for any refusal).
struct Step {
  std::string command;
  std::string answer;
};

enum class When {
  BeforeInstall,        // only the machine places are there
  BeforeReceiveFolder,  // root's product folder too, not yet the receive folder
  BeforeFirstReceive,   // installed, A has received nothing yet
  AfterFirstReceive,    // A received "first.txt" from the phone "Mi"
};

struct Attack {
  const char* label;
  When when;
  std::vector<Step> steps;
};

std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& names) {
  for (const auto& [key, value] : names) {
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  }
  return text;
}

TEST_F(SharedReceiveFolderTest, WhateverAMemberDoesTheUserKeepsReadingAndReceiving) {
  const Attack attacks[] = {
      {"makes the product and receive folders first and closes the receive folder",
       When::BeforeInstall,
       {{"mkdir {product} 0777", "ok"}, {"mkdir {shared} 0777", "ok"}, {"chmod {shared} 0700", "ok"}}},
      {"makes the receive folder first in root's product folder and closes it",
       When::BeforeReceiveFolder,
       {{"mkdir {shared} 0777", "ok"}, {"mkdir {phone} 0777", "ok"}, {"chmod {shared} 0700", "ok"}}},
      {"closes the shared folder", When::AfterFirstReceive, {{"chmod {shared} 0700", "fail"}}},
      {"renames A's phone folder and puts its own at the name",
       When::AfterFirstReceive,
       {{"rename {phone} {shared}/taken", "fail"}, {"mkdir {phone} 0777", "fail"}}},
      {"removes A's phone folder", When::AfterFirstReceive, {{"rmdir {phone}", "fail"}}},
      {"opens or closes A's phone folder",
       When::AfterFirstReceive,
       {{"chmod {phone} 0777", "fail"}, {"chmod {phone} 0000", "fail"}}},
      {"moves the shared folder away and makes its own at its name",
       When::AfterFirstReceive,
       {{"rename {shared} {product}/moved", "fail"}, {"mkdir {shared} 0777", "fail"}}},
      {"plants a link at A's phone-folder name", When::BeforeFirstReceive, {{"symlink {elsewhere} {phone}", "ok"}}},
      {"plants a file at A's phone-folder name", When::BeforeFirstReceive, {{"put {phone} x", "ok"}}},
      {"takes A's phone-folder name with a folder it closes", When::BeforeFirstReceive, {{"mkdir {phone} 0700", "ok"}}},
      {"changes the modes of what it owns in the shared folder",
       When::AfterFirstReceive,
       {{"mkdir {b} 0700", "ok"}, {"chmod {b} 0777", "ok"}, {"chmod {b} 3777", "ok"}}},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.label);
    testing_support::TempRoot root;
    ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
    const std::string documents = platform::CommonDocumentsFolder();
    const std::string product = documents + "/Vantyx";
    const std::string shared = SharedReceiveFolderPath();
    const std::vector<std::pair<std::string, std::string>> names = {
        {"{product}", product}, {"{shared}", shared}, {"{phone}", shared + "/Mi"},
        {"{elsewhere}", root / "elsewhere"}, {"{b}", shared + "/B-own"}};
    ChildProcess a = StartMember(kUserA);
    ChildProcess b = StartMember(kMemberB);
    auto attackNow = [&] {
      for (const Step& step : attack.steps) {
        const std::string answer = Ask(b, Fill(step.command, names));
        EXPECT_EQ(answer.substr(0, answer.find(' ')), step.answer) << step.command << ": " << answer;
      }
    };

    platform::CSystemProcessLauncher launcher;
    ASSERT_TRUE(platform::PrepareMachinePlaces(launcher));
    if (attack.when == When::BeforeInstall) attackNow();
    if (attack.when == When::BeforeReceiveFolder) {
      CHeldAppDataFolder held;
      ASSERT_TRUE(held.HoldProductFolder());
      attackNow();
    }
    Install();
    EXPECT_EQ(testing_support::OwnerOf(shared), 0u);
    EXPECT_EQ(ModeOf(shared), 03770u);

    std::string first;
    if (attack.when == When::AfterFirstReceive) {
      first = Ask(a, "receive " + shared + " Mi first.txt one");
      ASSERT_EQ(first, "stored Mi/first.txt");
    }
    if (attack.when == When::BeforeFirstReceive || attack.when == When::AfterFirstReceive) attackNow();
    if (first.empty()) {
      first = Ask(a, "receive " + shared + " Mi first.txt one");
      ASSERT_EQ(first.rfind("stored ", 0), 0u) << first;
    }
    const std::string folder = StoredFolder(shared, first);
    EXPECT_EQ(testing_support::OwnerOf(folder), kUserA);
    EXPECT_EQ(Ask(a, "read " + folder + "/first.txt"), "text one");
    EXPECT_EQ(Ask(a, "list " + folder), "names first.txt");
    const std::string next = Ask(a, "receive " + shared + " Mi next.txt two");
    ASSERT_EQ(next.rfind("stored ", 0), 0u) << next;
    EXPECT_EQ(StoredFolder(shared, next), folder);  // the same folder of A's, found again
    EXPECT_EQ(Ask(a, "read " + folder + "/next.txt"), "text two");
    // B sees nothing of it.
    EXPECT_EQ(Ask(b, "list " + folder).rfind("fail", 0), 0u);
    EXPECT_EQ(Ask(b, "read " + folder + "/first.txt").rfind("fail", 0), 0u);
  }
}

// Before the install, or wherever the install's folder is not there, A's program makes no
// receive folder and takes none that another member made: nothing of A's ever lies in a
// folder B owns. Once the install has run, A receives.
TEST_F(SharedReceiveFolderTest, AFolderAMemberMadeAtTheSharedNameIsNeverTaken) {
  platform::CSystemProcessLauncher launcher;
  ASSERT_TRUE(platform::PrepareMachinePlaces(launcher));
  ChildProcess a = StartMember(kUserA);
  ChildProcess b = StartMember(kMemberB);
  EXPECT_EQ(Ask(a, "receive " + m_shared + " Mi first.txt one"), "fail 3");  // ERROR_PATH_NOT_FOUND: never made
  EXPECT_FALSE(testing_support::Exists(m_product));

  const struct {
    const char* label;
    std::string mode;
  } owned[] = {{"open to the group and sticky", "3770"}, {"open to everyone", "0777"}, {"closed", "0700"}};
  for (const auto& c : owned) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(Ask(b, "mkdir " + m_product + " 3770"), "ok");
    ASSERT_EQ(Ask(b, "mkdir " + m_shared + " " + c.mode), "ok");
    EXPECT_EQ(Ask(a, "receive " + m_shared + " Mi first.txt one"), "fail 5");  // ERROR_ACCESS_DENIED
    ASSERT_EQ(Ask(b, "chmod " + m_shared + " 0777"), "ok");
    EXPECT_EQ(Ask(b, "list " + m_shared), "names");  // nothing of A's in it
    ASSERT_EQ(Ask(b, "rmdir " + m_shared), "ok");
    ASSERT_EQ(Ask(b, "rmdir " + m_product), "ok");
  }

  // A link at the product folder's or the receive folder's name leads nowhere.
  ASSERT_EQ(::mkdir((m_root / "elsewhere").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((m_root / "elsewhere").c_str(), 03777), 0);
  ASSERT_EQ(Ask(b, "symlink " + (m_root / "elsewhere") + " " + m_product), "ok");
  EXPECT_EQ(Ask(a, "receive " + m_shared + " Mi first.txt one"), "fail 5");
  ASSERT_EQ(Ask(b, "mkdir " + (m_root / "elsewhere/" + kSharedReceiveFolder) + " 3770"), "ok");
  EXPECT_EQ(Ask(a, "receive " + m_shared + " Mi first.txt one"), "fail 5");
  EXPECT_EQ(Ask(b, "list " + (m_root / "elsewhere/" + kSharedReceiveFolder)), "names");
  ASSERT_EQ(::unlink(m_product.c_str()), 0);

  Install();
  EXPECT_EQ(Ask(a, "receive " + m_shared + " Mi first.txt one"), "stored Mi/first.txt");
  EXPECT_EQ(Ask(a, "read " + m_shared + "/Mi/first.txt"), "text one");
}

// A receive folder of the user's choosing (the account's setting, which any member can
// write in the shared database) is taken only when it is the user's own or root's (others
// writing it only when sticky, as /tmp); a missing one is made the user's own.
TEST_F(SharedReceiveFolderTest, AChosenFolderIsTakenOnlyWhenItIsTheUsersOwnOrRoots) {
  ChildProcess a = StartMember(kUserA);
  ChildProcess b = StartMember(kMemberB);
  const std::string open = m_root / "open";
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open.c_str(), 01777), 0);
  const std::string bs = open + "/bs";
  ASSERT_EQ(Ask(b, "mkdir " + bs + " 3777"), "ok");
  EXPECT_EQ(Ask(a, "receive " + bs + " Mi a.txt x"), "fail 5");
  EXPECT_EQ(Ask(b, "list " + bs), "names");

  EXPECT_EQ(Ask(a, "receive " + open + "/mine Mi a.txt x"), "stored Mi/a.txt");
  EXPECT_EQ(testing_support::OwnerOf(open + "/mine"), kUserA);
  EXPECT_EQ(ModeOf(open + "/mine"), 0700u);
  EXPECT_EQ(Ask(a, "receive " + open + " Mi b.txt y"), "stored Mi/b.txt");
  EXPECT_EQ(Ask(a, "read " + open + "/Mi/b.txt"), "text y");

  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);  // root's, writable by all, not sticky
  EXPECT_EQ(Ask(a, "receive " + open + " Mi c.txt z"), "fail 5");
}

}  // namespace
