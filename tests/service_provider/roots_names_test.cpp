// The names root's service needs, against a member of the product group who takes them
// first or plants at them in a loop: a rebuild never frees a name the service holds, a
// create that a plant stops leaves no account, and whatever a member leaves at a name
// costs the other members at most a clear error until the service's next pass.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/interfaces/windows_service_provider_interface.h"
#include "common/module/app_data_folder.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/format.h"
#include "platform/fs/roots.h"
#include "platform/kobj/named_event.h"
#include "platform/kobj/named_mutex.h"
#include "platform/kobj/object_directory.h"
#include "tests/fakes/fake_sync_server.h"
#include "tests/service_provider/session_test_support.h"
#include "tests/support/app_data_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/group_member.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"

namespace {

namespace fs = std::filesystem;
using namespace session_testing;
using platform::ComPtr;
using testing_support::Ask;
using testing_support::AppDataFolder;
using testing_support::AppDataFolderUtf8;
using testing_support::ChildProcess;

// The service's passes come every 5 s; a generous bound for one of them.
constexpr auto kOnePass = std::chrono::seconds(40);

std::string ObjectFile(const std::u16string& name) {
  return platform::KernelObjectDirectory() + "/" + platform::KernelObjectFileName(name);
}

// The database's change word, named by the database file's device and inode.
std::string ChangeWordFile() {
  struct stat st {};
  EXPECT_EQ(::stat((AppDataFolderUtf8() + "/VantyxStorage.db").c_str(), &st), 0);
  return ObjectFile(platform::Format(u"Global\\VantyxStorageChange-%I64x-%I64x", uint64_t(st.st_dev),
                                     uint64_t(st.st_ino)));
}

// Every entry of the kernel-object directory but the wake file and `except`.
std::vector<std::string> ObjectFilesBut(const std::vector<std::string>& except) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(platform::KernelObjectDirectory())) {
    const std::string path = entry.path().string();
    if (entry.path().filename() == "wake" || std::find(except.begin(), except.end(), path) != except.end()) continue;
    files.push_back(path);
  }
  return files;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) (text += ' ') += word;
  return text;
}

// The service's provider hosted as the service host runs it, as root; the members are
// processes of their own.
class RootsNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as members of the product group";
    ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);  // the members reach the machine places
    const std::string documents = platform::CommonDocumentsFolder();
    fs::create_directories(documents);
    ASSERT_EQ(::chown(documents.c_str(), 0, Group()), 0);  // as the install makes it
    ASSERT_EQ(::chmod(documents.c_str(), 03770), 0);
    fs::create_directory(m_bin);
    ASSERT_EQ(::chmod(m_bin.c_str(), 0755), 0);
    for (const char* file : {"provider_host_helper", kWindowsServiceProviderLibraryFile, kStorageLibraryFile})
      fs::copy_file(testing_support::ExecutableFolder() + file, m_bin + "/" + file);
  }
  void TearDown() override {
    CloseManager();
    if (m_host) {
      EXPECT_EQ(Ask(*m_host, "shutdown"), "done 0");
      EXPECT_EQ(Ask(*m_host, "quit"), "bye");
      EXPECT_EQ(m_host->Wait(), 0);
    }
  }

  static gid_t Group() { return testing_support::GroupMember().groups.at(0); }

  // A member's process: `helper` started as uid kGroupMemberUid + `which`.
  static ChildProcess StartMember(const char* helper, uid_t which, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {std::to_string(testing_support::kGroupMemberUid + which), std::to_string(Group())};
    args.insert(args.end(), more.begin(), more.end());
    ChildProcess member = ChildProcess::Start(helper, args);
    EXPECT_TRUE(member.WaitForLine("ready"));
    return member;
  }
  static ChildProcess StartStorageMember(uid_t which) {
    return StartMember("member_storage_helper", which, {AppDataFolderUtf8()});
  }

  // Starts the service's provider and adds `accounts` as a root program does; the test
  // process lets the storage go again, so that the service alone holds its names.
  void StartServiceWith(const std::vector<std::u16string>& accounts) {
    // Every session's login is refused: it disconnects and tries again later.
    for (int i = 0; i < 8; ++i) m_server.ScriptReply("LOGIN", {NotificationDocument("LOGIN", 1)});
    m_host.emplace(ChildProcess::Start(m_bin + "/provider_host_helper"));
    ASSERT_TRUE(m_host->WaitForLine("ready"));
    ASSERT_EQ(Ask(*m_host, "start"), "done 0");
    AddAccounts(accounts);
  }
  void AddAccounts(const std::vector<std::u16string>& accounts) {
    {
      ComPtr<IServiceStorageManager> manager = OpenManager(AppDataFolder());
      ASSERT_TRUE(manager);
      for (const std::u16string& account : accounts) AddAccount(manager.Get(), account);
      Raise(manager.Get(), kServiceStorageManagerEventCreate);
    }
    CloseManager();
  }

  // The provider's own log file, which it writes in UTF-16.
  std::u16string ProviderLog() const {
    const std::string log = testing_support::GetFile(m_bin + "/VantyxWindowsServiceProvider.log");
    return std::u16string(reinterpret_cast<const char16_t*>(log.data()), log.size() / 2);
  }

  testing_support::TempRoot m_root;
  std::string m_bin = m_root / "bin";
  testing_support::FakeSyncServer m_server;
  ScopedSyncEndpoint m_endpoint{m_server.Port()};
  std::optional<ChildProcess> m_host;
};

}  // namespace

// While the service rebuilds its sessions for a new account, a member links at every name
// of the kernel-object directory in a loop. The names the service's storage holds (the
// manager's mutex, the database's change word, the account's mutex) are never free for an
// instant; once the member ends, every member's storage works again within a pass.
TEST_F(RootsNamesTest, ARePlantLoopDuringARebuildCostsNothingOnceTheMemberEnds) {
  if (!testing_support::MembersReachTheBuild())
    GTEST_SKIP() << "another member cannot read this build's libraries (a folder above it is closed)";
  ASSERT_NO_FATAL_FAILURE(StartServiceWith({u"alice@example.com"}));
  ASSERT_TRUE(m_server.WaitForConnections(1));
  const std::vector<std::string> held = {ObjectFile(u"Global\\ServiceManagerStorage-Vantyx"), ChangeWordFile(),
                                         ObjectFile(u"Global\\ServiceStorage-Vantyx-alice@example.com")};
  for (const std::string& file : held) ASSERT_TRUE(fs::exists(fs::symlink_status(file))) << file;
  ChildProcess heldPlanter = StartMember("object_plant_helper", 0);
  ChildProcess otherPlanter = StartMember("object_plant_helper", 1);
  ASSERT_EQ(Ask(heldPlanter, "replant" + Joined(held)), "started");
  ASSERT_EQ(Ask(otherPlanter, "replant" + Joined(ObjectFilesBut(held))), "started");

  // The rebuild: the service opens the storage again and gives bob a session.
  ASSERT_NO_FATAL_FAILURE(AddAccounts({u"bob@example.com"}));
  EXPECT_TRUE(testing_support::Eventually(
      [&] { return ProviderLog().find(u"bob@example.com") != std::u16string::npos; }, kOnePass));

  EXPECT_EQ(Ask(heldPlanter, "stop"), "taken 0");
  EXPECT_EQ(Ask(otherPlanter, "stop").rfind("taken ", 0), 0u);
  // Every session is replaced: alice's connects again, and bob's for the first time.
  EXPECT_TRUE(m_server.WaitForConnections(3));
  ChildProcess member = StartStorageMember(2);
  for (const char* account : {"alice@example.com", "bob@example.com"}) {
    SCOPED_TRACE(account);
    std::string answer;
    EXPECT_TRUE(testing_support::Eventually(
        [&] { return (answer = Ask(member, std::string("save ") + account + " after the loop")) == "saved"; },
        kOnePass))
        << answer;
  }
}

// A member's own file at the mutex name of an account not made yet: another member's create
// either succeeds or fails and leaves no account; after the service's pass it succeeds.
TEST_F(RootsNamesTest, APlantAtAFutureAccountsNameLeavesNoAccountAndAPassClearsIt) {
  if (!testing_support::MembersReachTheBuild())
    GTEST_SKIP() << "another member cannot read this build's libraries (a folder above it is closed)";
  ASSERT_NO_FATAL_FAILURE(StartServiceWith({u"alice@example.com"}));
  ChildProcess planter = StartMember("object_plant_helper", 0);
  ChildProcess member = StartStorageMember(1);
  ASSERT_EQ(Ask(member, "count"), "count 1");
  ASSERT_EQ(Ask(planter, "file " + ObjectFile(u"Global\\ServiceStorage-Vantyx-carol@example.com")), "planted");

  std::string answer;
  EXPECT_TRUE(testing_support::Eventually(
      [&] {
        answer = Ask(member, "create carol@example.com");
        if (answer == "created") return true;
        EXPECT_EQ(Ask(member, "count"), "count 1") << "a failed create left an account: " << answer;
        return false;
      },
      kOnePass))
      << answer;
  EXPECT_EQ(Ask(member, "count"), "count 2");
  EXPECT_EQ(Ask(member, "save carol@example.com hers"), "saved");
}

// A member links the file of an object the service holds (the manager dispatcher's event,
// the change word, the manager's mutex, an account's mutex) at the name of an object nobody
// holds (the mutex of an account the service let go, of an account not made yet, or an
// account's event) and ends. Within the service's pass the owner's calls there work again,
// root's open makes an object of its own there, and the linked object keeps its name and is
// never the other object's lock.
TEST_F(RootsNamesTest, AMembersSecondNameOfAHeldObjectStandsOnlyUntilThePass) {
  if (!testing_support::MembersReachTheBuild())
    GTEST_SKIP() << "another member cannot read this build's libraries (a folder above it is closed)";
  ASSERT_NO_FATAL_FAILURE(StartServiceWith({u"alice@example.com"}));
  ASSERT_TRUE(m_server.WaitForConnections(1));  // alice's session holds her storage
  const std::vector<std::string> sources = {
      ObjectFile(u"Global\\EventDistacher-ServiceStorageManager-ServiceStorageManagerEventCreate"), ChangeWordFile(),
      ObjectFile(u"Global\\ServiceManagerStorage-Vantyx"), ObjectFile(u"Global\\ServiceStorage-Vantyx-alice@example.com")};
  ChildProcess owner = StartStorageMember(1);
  std::vector<std::string> letGo;
  for (size_t i = 0; i < sources.size(); ++i) {
    letGo.push_back("carol" + std::to_string(i) + "@example.com");
    ASSERT_EQ(Ask(owner, "create " + letGo.back()), "created");  // no login: the service lets it go
  }
  struct Row {
    std::string source, target;
    std::string call, answer;  // the owner's
    std::string readBack;      // the account whose save is read back
  };
  std::vector<Row> rows;
  for (size_t i = 0; i < sources.size(); ++i) {
    const std::string account = letGo[i], future = "future" + std::to_string(i) + "@example.com";
    const std::u16string wide = platform::Utf8ToUtf16(account);
    rows.push_back({sources[i], ObjectFile(u"Global\\ServiceStorage-Vantyx-" + wide), "save " + account + " mine",
                    "saved", account});
    rows.push_back({sources[i], ObjectFile(u"Global\\ServiceStorage-Vantyx-" + platform::Utf8ToUtf16(future)),
                    "create " + future, "created", ""});
    rows.push_back({sources[i], ObjectFile(u"Global\\EventDistacher-" + wide + u"-ServiceStorageEventLogin"),
                    "listen " + account, "listening", ""});
  }
  {
    ChildProcess linker = StartMember("object_plant_helper", 0);
    for (const Row& row : rows) {
      // A let-go account's name is free once the service has looked at the account.
      EXPECT_TRUE(testing_support::Eventually(
          [&] { return Ask(linker, "link " + row.source + " " + row.target) == "planted"; }, kOnePass))
          << row.target;
    }
    linker.CloseInput();
    EXPECT_EQ(linker.Wait(), 0);
  }
  ChildProcess other = StartMember("object_plant_helper", 2);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source + " at " + row.target);
    std::string answer;
    EXPECT_TRUE(testing_support::Eventually([&] { return (answer = Ask(owner, row.call)) == row.answer; }, kOnePass))
        << answer;
    if (!row.readBack.empty()) {
      EXPECT_EQ(Ask(owner, "read " + row.readBack), "read mine");
    }
    struct stat source {}, target {};
    ASSERT_EQ(::stat(row.source.c_str(), &source), 0);
    if (::stat(row.target.c_str(), &target) == 0) {
      EXPECT_NE(target.st_ino, source.st_ino);
    }
  }
  // Once every row's call works, no source keeps a second name: a row's source may also
  // stand linked at a later row's name until that row's link goes.
  for (const Row& row : rows) {
    struct stat source {};
    EXPECT_TRUE(testing_support::Eventually(
        [&] { return ::stat(row.source.c_str(), &source) == 0 && source.st_nlink == 1; }, kOnePass))
        << row.source << " has " << source.st_nlink << " names";
  }
  // Root's opens there make objects of their own; holding one mutex holds no other.
  for (size_t i = 0; i < sources.size(); ++i) {
    const std::u16string account = platform::Utf8ToUtf16(letGo[i]);
    auto mutex = platform::NamedMutex::OpenOrCreate(u"Global\\ServiceStorage-Vantyx-" + account);
    ASSERT_TRUE(mutex) << platform::GetLastError();
    EXPECT_TRUE(platform::NamedEvent::OpenOrCreate(u"Global\\EventDistacher-" + account + u"-ServiceStorageEventLogin"));
    if (i < 2) continue;  // the sources that are mutexes
    ASSERT_EQ(mutex->Lock(), platform::WAIT_OBJECT_0);
    const std::string name =
        i == 2 ? "Global\\ServiceManagerStorage-Vantyx" : "Global\\ServiceStorage-Vantyx-alice@example.com";
    EXPECT_EQ(Ask(other, "mutex " + name), "opened");
    EXPECT_EQ(Ask(other, "lock 2000"), "locked 0");
    EXPECT_EQ(Ask(other, "unlock"), "unlocked");
    EXPECT_TRUE(mutex->Unlock());
  }
}

// The LAN receive folder gone, and a member's folder at its name: no other member receives
// while it stands, and after the service's pass root's folder is there again, the member's
// set aside as it was.
TEST_F(RootsNamesTest, AMembersFolderAtTheReceiveFoldersNameStandsOnlyUntilThePass) {
  ASSERT_NO_FATAL_FAILURE(StartServiceWith({}));
  const std::string receive = SharedReceiveFolderPath();
  ChildProcess member = StartStorageMember(1);
  ASSERT_TRUE(testing_support::Eventually([&] { return Ask(member, "receive") == "held"; }, kOnePass));

  // Made again by a pass between the two steps, the folder is taken away again.
  ChildProcess planter = StartMember("object_plant_helper", 0);
  ASSERT_TRUE(testing_support::Eventually([&] {
    fs::remove_all(receive);
    return Ask(planter, "mkdir " + receive) == "planted";
  }));
  struct stat planted {};
  ASSERT_EQ(::lstat(receive.c_str(), &planted), 0);
  EXPECT_EQ(planted.st_uid, testing_support::kGroupMemberUid);

  std::string answer;
  EXPECT_TRUE(testing_support::Eventually([&] { return (answer = Ask(member, "receive")) == "held"; }, kOnePass))
      << answer;
  struct stat now {};
  ASSERT_EQ(::lstat(receive.c_str(), &now), 0);
  EXPECT_EQ(now.st_uid, 0u);
  EXPECT_EQ(now.st_mode & 07777, 03770u);
  bool setAside = false;
  for (const auto& entry : fs::directory_iterator(fs::path(receive).parent_path())) {
    struct stat st {};
    setAside |= ::lstat(entry.path().c_str(), &st) == 0 && st.st_ino == planted.st_ino;
  }
  EXPECT_TRUE(setAside);
}

namespace {

// The entries of /proc/PID/WHAT ("task": its threads, "fd": its descriptors).
size_t ProcEntries(pid_t pid, const char* what) {
  size_t n = 0;
  if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/" + what).c_str())) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// The service's threads and descriptors once they have stayed the same for two seconds
// (its worker's passes over the accounts come and go).
struct ServiceCounts {
  size_t threads = 0;
  size_t descriptors = 0;
  bool operator==(const ServiceCounts&) const = default;
};
ServiceCounts Settled(pid_t service) {
  const auto stable = std::chrono::seconds(2);
  ServiceCounts last{};
  auto since = std::chrono::steady_clock::now();
  EXPECT_TRUE(testing_support::Eventually(
      [&] {
        const ServiceCounts now{ProcEntries(service, "task"), ProcEntries(service, "fd")};
        const auto at = std::chrono::steady_clock::now();
        if (!(now == last)) since = at;
        last = now;
        return at - since >= stable;
      },
      std::chrono::seconds(90)))
      << last.threads << " threads, " << last.descriptors << " descriptors";
  return last;
}

std::vector<std::string> Names(const std::string& prefix, int from, int to) {
  std::vector<std::string> names;
  for (int i = from; i < to; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

}  // namespace

// One member's program adds a thousand accounts through the storage library (none can log
// in), and another member's create still works; the service looks at every one of them and
// lets each go again: it runs no thread and holds no descriptor more than with a few.
TEST_F(RootsNamesTest, AThousandAccountsOfOneMemberCostTheServiceNothingAndStopNoOtherMember) {
  if (!testing_support::MembersReachTheBuild())
    GTEST_SKIP() << "another member cannot read this build's libraries (a folder above it is closed)";
#if defined(__SANITIZE_ADDRESS__)
  // A create costs tenths of a second under the sanitizers: fewer, past where every create
  // used to fail at the usual soft limit of descriptors.
  constexpr int kAccounts = 100;
#else
  constexpr int kAccounts = 1000;
#endif
  constexpr int kFew = 5;
  // No account can log in, so that no session's state moves the counts.
  ASSERT_NO_FATAL_FAILURE(StartServiceWith({}));
  // The accounts are made while the service is down, so that it opens them once; it is
  // measured after a start with a few, then after one with all of them, each once it has
  // looked at every account.
  const auto stop = [&] {
    EXPECT_EQ(Ask(*m_host, "shutdown"), "done 0");
    EXPECT_EQ(Ask(*m_host, "quit"), "bye");
    EXPECT_EQ(m_host->Wait(), 0);
    m_host.reset();
  };
  ChildProcess member = StartStorageMember(0);
  const auto make = [&](const std::string& prefix, int count) {
    ASSERT_TRUE(member.WriteLine("make " + prefix + " " + std::to_string(count) + " 8"));
    EXPECT_EQ(member.ReadLine(std::chrono::minutes(10)).value_or("(no answer)"),
              "made " + std::to_string(count) + " 0");
  };
  stop();
  make("few", kFew);
  ServiceCounts few;
  {
    AccountsComeAndGo looked(Names("few", 0, kFew));
    ASSERT_NO_FATAL_FAILURE(StartServiceWith({}));
    EXPECT_TRUE(looked.Wait(std::chrono::seconds(90))) << looked.Waiting() << " accounts never let go";
    few = Settled(m_host->Pid());
  }
  stop();
  make("junk", kAccounts - kFew);
  ChildProcess other = StartStorageMember(1);
  EXPECT_EQ(Ask(other, "create mine@example.com"), "created");
  EXPECT_EQ(Ask(other, "count"), "count " + std::to_string(kAccounts + 1));

  std::vector<std::string> all = Names("few", 0, kFew);
  for (const std::string& junk : Names("junk", 0, kAccounts - kFew)) all.push_back(junk);
  all.push_back("mine@example.com");
  AccountsComeAndGo looked(all);
  ASSERT_NO_FATAL_FAILURE(StartServiceWith({}));
  EXPECT_TRUE(looked.Wait(std::chrono::minutes(5))) << looked.Waiting() << " accounts never let go";
  const ServiceCounts many = Settled(m_host->Pid());
  EXPECT_LE(many.threads, few.threads);
  // One for an account the worker may be looking at again as the counts are read.
  EXPECT_LE(many.descriptors, few.descriptors + 1);
}
