// Plants at a user's hive and lock names, against root's watch over the registry folder and
// the user's own writes. Run as root, with user 65534 as A, the user whose names are
// planted at, and uid 4242 as B, a member of the group who plants.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/roots.h"
#include "platform/fs/unique_fd.h"
#include "platform/reg/hive_file.h"
#include "platform/reg/hive_plant.h"
#include "platform/reg/hive_watch.h"
#include "platform/reg/registry.h"
#include "tests/platform/reg/hive_user.h"
#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/group_member.h"
#include "tests/support/set_aside_copy.h"
#include "tests/support/temp_root.h"

namespace {

using testing_support::kGroupMemberUid;

using hive_test::kAccountKey;
using hive_test::kNobody;
using hive_test::StartA;

enum class Plant {
  OthersFile,        // B's 0644 file
  OthersUnreadable,  // B's 0600 file, which A cannot open
  OwnLinked,         // A's own group-writable journal, linked at A's names by B
  OwnWritableByAll,  // a 0666 file of A's uid
  Link,              // B's symbolic link to A's journal
  Folder,            // B's folder
  Fifo,              // B's fifo
};

// Identity of what lies at `path` (not followed); {0, 0} when nothing does.
std::pair<dev_t, ino_t> EntryAt(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

// The file type `plant` makes.
mode_t KindOf(Plant plant) {
  switch (plant) {
    case Plant::Link:
      return S_IFLNK;
    case Plant::Folder:
      return S_IFDIR;
    case Plant::Fifo:
      return S_IFIFO;
    default:
      return S_IFREG;
  }
}

// Whether `path` is A's own hive or lock: A's, one link, 0600.
bool IsAsOwn(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == kNobody && st.st_nlink == 1 &&
         (st.st_mode & 07777) == 0600;
}

// The entries of the registry folder whose names start with `prefix`.
int CountEntries(const std::string& prefix) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(platform::RegistryFolder()))
    count += entry.path().filename().string().starts_with(prefix) ? 1 : 0;
  return count;
}

class HivePlantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as other users";
    m_a = testing_support::UserName(kNobody);
    if (m_a.empty()) GTEST_SKIP() << "no user 65534";
  }

  // A root of its own for one case: each registry folder has its own set-aside budget.
  static std::unique_ptr<testing_support::TempRoot> FreshRoot() {
    auto root = std::make_unique<testing_support::TempRoot>();
    EXPECT_EQ(::chmod(root->Path().c_str(), 0755), 0);  // B may walk to the registry folder
    EXPECT_TRUE(platform::hive::MakeRegistryFolder());
    return root;
  }

  // A's journal beside the registry folder: A's, group-writable, so that B may link it.
  static std::string PutJournal(const testing_support::TempRoot& root) {
    const std::string journal = root / "journal";
    testing_support::PutFile(journal, "A's journal");
    struct stat folder;
    EXPECT_EQ(::stat(platform::RegistryFolder().c_str(), &folder), 0);
    EXPECT_EQ(::chown(journal.c_str(), kNobody, folder.st_gid), 0);
    EXPECT_EQ(::chmod(journal.c_str(), 0660), 0);
    return journal;
  }

  // Puts `plant` at `path`; true when it lies there.
  static bool PutPlant(Plant plant, const std::string& path, const testing_support::TempRoot& root,
                       const std::string& journal) {
    if (plant == Plant::OwnWritableByAll) {
      // Made whole elsewhere and renamed into place, as A's own program could have left it.
      const std::string staged = root / "staged";
      testing_support::PutFile(staged, "A's loose file");
      return ::chown(staged.c_str(), kNobody, kNobody) == 0 && ::chmod(staged.c_str(), 0666) == 0 &&
             ::rename(staged.c_str(), path.c_str()) == 0;
    }
    int rc = -1;
    const bool ran = testing_support::AsGroupMember([&] {
      switch (plant) {
        case Plant::OthersFile:
        case Plant::OthersUnreadable: {
          const platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
          rc = fd.Valid() && ::write(fd.Get(), "B's", 3) == 3 &&
                       ::fchmod(fd.Get(), plant == Plant::OthersFile ? 0644 : 0600) == 0
                   ? 0
                   : -1;
          break;
        }
        case Plant::OwnLinked:
          rc = ::link(journal.c_str(), path.c_str());
          break;
        case Plant::Link:
          rc = ::symlink(journal.c_str(), path.c_str());
          break;
        case Plant::Folder:
          rc = ::mkdir(path.c_str(), 0700);
          break;
        case Plant::Fifo:
          rc = ::mkfifo(path.c_str(), 0600);
          break;
        case Plant::OwnWritableByAll:
          break;
      }
    });
    return ran && rc == 0;
  }

  // A's program, started and ready.
  static testing_support::ChildProcess ReadyA() {
    auto a = StartA();
    EXPECT_TRUE(a.WaitForLine("ready"));
    return a;
  }

  std::string m_a;  // user 65534's name
};

// Every kind of plant at both of A's names, with root's watch running and without it. With
// the watch, A's first write succeeds whatever the plant; without it, A removes a plant of
// its own uid and goes on, and waits the whole bound for another's before it fails, until
// root's next look-up clears it. B's plants are kept aside as they were; A's journal keeps
// its bytes whoever took its links away.
TEST_F(HivePlantTest, WhateverLiesAtAUsersNamesOnlyTheUsersOwnStays) {
  struct Case {
    const char* label;
    Plant plant;
    bool aUid;  // A's own uid: A's program removes it and goes on
  };
  const Case cases[] = {
      {"B's file", Plant::OthersFile, false},
      {"B's file A cannot read", Plant::OthersUnreadable, false},
      {"A's journal linked by B", Plant::OwnLinked, true},
      {"A's file writable by all", Plant::OwnWritableByAll, true},
      {"B's symbolic link", Plant::Link, false},
      {"B's folder", Plant::Folder, false},
      {"B's fifo", Plant::Fifo, false},
  };
  for (const Case& c : cases) {
    for (const bool watching : {true, false}) {
      SCOPED_TRACE(std::string(c.label) + (watching ? ", root's watch running" : ", no watch"));
      const auto root = FreshRoot();
      const std::string journal = PutJournal(*root);
      platform::hive::ForeignHiveWatch watch;
      if (watching) {
        ASSERT_TRUE(watch.Start());
      }
      const std::string hive = platform::RegistryHivePath(m_a);
      const std::vector<std::string> names = {hive, hive + ".lock"};
      std::vector<std::pair<dev_t, ino_t>> planted;  // as soon as made: the watch may clear it first
      for (const std::string& path : names) {
        ASSERT_TRUE(PutPlant(c.plant, path, *root, journal)) << path;
        planted.push_back(EntryAt(path));
      }

      auto a = StartA();
      ASSERT_TRUE(a.WaitForLine("ready"));
      const auto asked = std::chrono::steady_clock::now();
      a.WriteLine("write Software\\Vantyx Mine yes");
      const std::optional<std::string> first = a.ReadLine();
      const auto waited = std::chrono::steady_clock::now() - asked;
      if (watching || c.aUid) {
        EXPECT_EQ(first, "ok");
      } else {
        ASSERT_TRUE(first.has_value());
        EXPECT_TRUE(first->starts_with("fail")) << *first;
        EXPECT_GE(waited, std::chrono::milliseconds(platform::hive::kForeignWaitMs));
        for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(EntryAt(names[i]), planted[i]) << names[i];
        std::vector<uint32_t> holders;  // root's look-up clears B's plants
        ASSERT_EQ(platform::FindKeyHolders(kAccountKey, &holders), 0);
        EXPECT_TRUE(holders.empty());
        a.WriteLine("write Software\\Vantyx Mine yes");
        EXPECT_EQ(a.ReadLine(), "ok");
      }
      a.WriteLine("read Software\\Vantyx Mine");
      EXPECT_EQ(a.ReadLine(), "value yes");
      a.CloseInput();
      EXPECT_EQ(a.Wait(), 0);
      watch.Stop();

      for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(IsAsOwn(names[i]));
        if (!c.aUid) {
          const std::string aside = testing_support::SetAsideCopy(names[i]);
          ASSERT_FALSE(aside.empty());
          struct stat st;
          ASSERT_EQ(::lstat(aside.c_str(), &st), 0);
          EXPECT_EQ(st.st_mode & S_IFMT, KindOf(c.plant));
          EXPECT_EQ(st.st_uid, kGroupMemberUid);
          if (!watching) {
            EXPECT_EQ(EntryAt(aside), planted[i]);
          }
        }
      }
      struct stat kept;
      ASSERT_EQ(::stat(journal.c_str(), &kept), 0);
      EXPECT_EQ(kept.st_uid, kNobody);
      EXPECT_EQ(kept.st_mode & 07777, 0660u);
      EXPECT_EQ(testing_support::GetFile(journal), "A's journal");
    }
  }
}

// B plants an unreadable file at A's lock name just before each first write of A's, with
// root's watch running: every first write waits for the watch and succeeds.
TEST_F(HivePlantTest, AFirstWriteWaitsForTheWatchAlsoForAnUnreadablePlant) {
  const auto root = FreshRoot();
  const std::string journal = PutJournal(*root);
  platform::hive::ForeignHiveWatch watch;
  ASSERT_TRUE(watch.Start());
  const std::string hive = platform::RegistryHivePath(m_a);
  auto a = ReadyA();
  int succeeded = 0;
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    std::filesystem::remove(hive);
    std::filesystem::remove(hive + ".lock");
    ASSERT_TRUE(PutPlant(Plant::OthersUnreadable, hive + ".lock", *root, journal));
    a.WriteLine("write Software\\Vantyx Mine yes");
    succeeded += a.ReadLine() == "ok" ? 1 : 0;
  }
  EXPECT_EQ(succeeded, kRounds);
  a.CloseInput();
  EXPECT_EQ(a.Wait(), 0);
}

// B plants at A's hive and lock names again each time A's entries there go (here the test
// removes them): root's watch sets each plant aside in one step with an entry of A's own,
// so the names never stand free for B. Past the budget the plants are removed instead:
// the folder keeps at most the budget's set-aside entries per name, and A's first write
// afterwards succeeds over the empty hive root left.
TEST_F(HivePlantTest, RePlantsLeaveABoundedNumberOfSetAsideEntries) {
  const auto root = FreshRoot();
  platform::hive::ForeignHiveWatch watch;
  ASSERT_TRUE(watch.Start());
  const std::string hive = platform::RegistryHivePath(m_a);
  const std::vector<std::string> names = {hive, hive + ".lock"};
  constexpr int kRounds = 3 * int(platform::hive::kSetAsidesPerName);
  int planted = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (const std::string& path : names) std::filesystem::remove(path);
    ASSERT_TRUE(testing_support::AsGroupMember([&] {
      for (const std::string& path : names) {
        planted += platform::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)).Valid();
      }
    }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(IsAsOwn(names[0]) && IsAsOwn(names[1])) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(IsAsOwn(names[0]) && IsAsOwn(names[1])) << "round " << round;
    // A's own entries hold the names: B's next plant finds them taken.
    ASSERT_TRUE(testing_support::AsGroupMember([&] {
      for (const std::string& path : names) {
        EXPECT_FALSE(platform::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)).Valid());
        EXPECT_EQ(errno, EEXIST);
      }
    }));
  }
  EXPECT_EQ(planted, kRounds * int(names.size()));
  watch.Stop();
  for (const std::string& path : names) {
    const std::string name = std::filesystem::path(path).filename().string();
    EXPECT_EQ(CountEntries(".set-aside-" + name + "-"), int(platform::hive::kSetAsidesPerName)) << name;
  }
  EXPECT_EQ(CountEntries(""), int(names.size() * (platform::hive::kSetAsidesPerName + 1)));

  auto a = StartA();
  ASSERT_TRUE(a.WaitForLine("ready"));
  a.WriteLine("write Software\\Vantyx Mine yes");
  EXPECT_EQ(a.ReadLine(), "ok");
  a.WriteLine("read Software\\Vantyx Mine");
  EXPECT_EQ(a.ReadLine(), "value yes");
  a.CloseInput();
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_TRUE(IsAsOwn(hive));
}

// A member planting in a loop on a thread of its own, until the object ends.
class RePlantLoop {
 public:
  explicit RePlantLoop(std::vector<std::string> paths)
      : m_thread([this, paths = std::move(paths)] {
          m_ran = testing_support::AsGroupMember([&] {
            while (!m_stop) {
              for (const std::string& path : paths) {
                // Unreadable to A, as B's own file; a name that is taken is tried again.
                if (platform::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)).Valid())
                  ++m_planted;
              }
              sched_yield();
            }
          });
        }) {}
  ~RePlantLoop() {
    m_stop = true;
    m_thread.join();
  }
  int Planted() const { return m_planted; }
  bool Ran() const { return m_ran; }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_planted{0};
  std::atomic<bool> m_ran{true};
  std::thread m_thread;
};

// B re-plants unreadable files at A's hive and lock names in a loop while root's watch runs,
// and A's hive and lock are taken away before each of A's first writes: every first write
// succeeds, in each of several runs, since root's watch puts A's own entry at a name in the
// same step as it sets B's plant aside.
TEST_F(HivePlantTest, FirstWritesSucceedWhileAMemberRePlantsInALoop) {
  constexpr int kRuns = 3;
  constexpr int kWrites = 10;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const auto root = FreshRoot();
    platform::hive::ForeignHiveWatch watch;
    ASSERT_TRUE(watch.Start());
    const std::string hive = platform::RegistryHivePath(m_a);
    auto a = ReadyA();
    int succeeded = 0;
    int planted = 0;
    {
      RePlantLoop loop({hive + ".lock", hive});
      for (int write = 0; write < kWrites; ++write) {
        std::filesystem::remove(hive);
        std::filesystem::remove(hive + ".lock");
        const int before = loop.Planted();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (loop.Planted() == before && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::yield();  // B is at it
        }
        a.WriteLine("write Software\\Vantyx Mine " + std::to_string(write));
        const std::optional<std::string> answer = a.ReadLine();
        succeeded += answer == "ok" ? 1 : 0;
        EXPECT_EQ(answer, "ok") << "write " << write;
      }
      planted = loop.Planted();
      EXPECT_TRUE(loop.Ran());
    }
    EXPECT_EQ(succeeded, kWrites);
    EXPECT_GE(planted, kWrites);
    a.WriteLine("read Software\\Vantyx Mine");
    EXPECT_EQ(a.ReadLine(), "value " + std::to_string(kWrites - 1));
    a.CloseInput();
    EXPECT_EQ(a.Wait(), 0);
    watch.Stop();
    EXPECT_TRUE(IsAsOwn(hive));
    EXPECT_TRUE(IsAsOwn(hive + ".lock"));
  }
}

}  // namespace
