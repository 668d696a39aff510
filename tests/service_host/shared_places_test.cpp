// The shared places of the README's inventory ("Machine-wide places") against what a member
// of the product group can do to them, each member in a process of its own: root's
// service stays up and stops within 5 s of SIGTERM, and another member (a second uid)
// keeps saving through the storage library.
//
// The live table runs one service for every action on what root made (hold its lock, cut
// it, rename or remove it, give it a second name, write garbage into it, change its mode),
// with a check after each cell: the saver reads back the value it last had acknowledged,
// while the act stands and once the member is gone, and its new saves read back; a place
// the table names must lie there unless its row says why it may not. The plant table
// makes each place first, before the install or the start, one service run per plant.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "account/account_storage.h"
#include "common/module/app_data_folder.h"
#include "common/module/storage_loader.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/fs/roots.h"
#include "platform/kobj/object_directory.h"
#include "platform/svc/service_manager.h"
#include "service_host/service_commands.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/fakes/fake_sync_server.h"
#include "tests/fakes/fake_sysfs_net.h"
#include "tests/service_provider/session_test_support.h"
#include "tests/support/app_data_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/group_member.h"
#include "tests/support/hosted_service_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::ScopedEnv;

constexpr char16_t kService[] = u"VantyxWindowsService";
constexpr uid_t kSaverUid = testing_support::kGroupMemberUid + 1;  // the other member, who saves
constexpr char16_t kRootsAccount[] = u"a@b.cn";                     // one the saver never opens
constexpr char16_t kSaversAccount[] = u"c@d.cn";
// How long a save may take while a member holds what it needs: the users' bounded waits,
// each open and lock of the save, with room.
constexpr std::chrono::seconds kSaveBound{60};

std::string ObjectFile(const std::u16string& name) {
  return platform::KernelObjectDirectory() + "/" + platform::KernelObjectFileName(name);
}

std::u16string Global(const std::u16string& kind, const std::u16string& rest) { return u"Global\\" + kind + rest; }

// The database's change word, named by the database's device and inode.
std::string ChangeWordFile() {
  struct stat st {};
  EXPECT_EQ(::stat((testing_support::AppDataFolderUtf8() + "/VantyxStorage.db").c_str(), &st), 0);
  return ObjectFile(platform::Format(u"Global\\VantyxStorageChange-%I64x-%I64x", uint64_t(st.st_dev),
                                     uint64_t(st.st_ino)));
}

// The online mutex of the account the service has logged in, or empty. The fake server
// serves one connection at a time: the account whose login came first stays online, the
// other one's logins wait.
std::string OnlineMutexFile() {
  for (const char16_t* account : {kRootsAccount, kSaversAccount}) {
    const std::string file = ObjectFile(Global(u"ServiceStorageAccount-Running-", account));
    if (fs::exists(fs::symlink_status(file))) return file;
  }
  return {};
}

// A mark of an account the install's program made, or empty.
std::string SomeMark() {
  for (const auto& entry : fs::directory_iterator(testing_support::AppDataFolderUtf8()))
    if (entry.path().filename().string().find("-mark-") != std::string::npos) return entry.path().string();
  return {};
}

// A journal that a writer left in the data folder, or empty.
std::string SomeJournal() {
  for (const auto& entry : fs::directory_iterator(testing_support::AppDataFolderUtf8()))
    if (entry.path().filename().string().find("-journal-") != std::string::npos) return entry.path().string();
  return {};
}

ChildProcess StartMember(uid_t uid, const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {std::to_string(uid), std::to_string(testing_support::GroupMember().groups.at(0))};
  args.insert(args.end(), more.begin(), more.end());
  return ChildProcess::Start(more.empty() ? "member_process_helper" : "member_saver_helper", args);
}

// What a save should come to while a member's action stands.
enum class Saving {
  kSaves,        // it saves
  kAfterRelease, // it may fail within its bound while the member holds the shared lock (any
                 // program of the group may hold it), and saves once the member lets go
  kAnswers,      // the member destroyed what every member shares: the save only answers
};

struct Place {
  const char* row;
  std::function<std::string()> path;  // empty when the place does not exist now
  Saving holding = Saving::kSaves;    // the expectation while the member holds it
  bool destroyable = false;           // cutting or overwriting it loses the members' data
  // Why nothing may lie there while the table runs; a place without one that is missing
  // fails its cells (a renamed place must not drop out of the table unseen).
  const char* optional = nullptr;
};

struct Action {
  const char* name;
  const char* verb;
};
const Action kLiveActions[] = {
    {"hold its lock", "hold"},   {"hard-link it", "link"},     {"rename or remove it", "move"},
    {"change its mode", "chmod"}, {"truncate it", "truncate"}, {"write garbage into it", "garbage"},
};

std::vector<Place> LivePlaces() {
  const auto object = [](std::u16string name) { return [name] { return ObjectFile(name); }; };
  const auto data = [](std::string name) { return [name] { return testing_support::AppDataFolderUtf8() + name; }; };
  const auto service = [](std::string (*place)(const std::u16string&)) { return [place] { return place(kService); }; };
  return {
      {"kernel-object folder", [] { return platform::KernelObjectDirectory(); }},
      {"manager's mutex", object(u"Global\\ServiceManagerStorage-Vantyx"), Saving::kAfterRelease},
      {"root's account's mutex", object(Global(u"ServiceStorage-Vantyx-", kRootsAccount))},
      {"the saver's account's mutex", object(Global(u"ServiceStorage-Vantyx-", kSaversAccount)),
       Saving::kAfterRelease},
      {"an online account's mutex", OnlineMutexFile},
      {"an account's event", object(Global(u"EventDistacher-", std::u16string(kSaversAccount) +
                                                                     u"-ServiceStorageEventDownloadPath"))},
      {"the database's change word", ChangeWordFile, Saving::kAfterRelease},
      {"wake file", [] { return platform::KernelObjectDirectory() + "/wake"; }},
      {"documents/Vantyx", [] { return platform::CommonDocumentsFolder() + "/Vantyx"; }},
      {"Orbeam", data("")},
      {"Orbeam/Temp", data("/Temp")},
      {"Orbeam/AutoUpdate", data("/AutoUpdate")},
      {"LAN receive folder", SharedReceiveFolderPath},
      {"registry folder", [] { return platform::RegistryFolder(); }},
      {"services folder", [] { return platform::ServiceManagerFolder(); }},
      {"service's status", service(platform::ServiceStatusPath)},
      {"service's lock", service(platform::ServiceLockPath)},
      {"service's control socket", service(platform::ServiceControlPath)},
      {"a journal", SomeJournal, Saving::kSaves, false,
       "a journal is made only by a writer that writes early (a scope that spills, a file-wide section) and goes "
       "when that writer closes the database; no writer of the table leaves one"},
      {"redo log", data("/VantyxStorage.db-redo")},
      {"an account's mark", SomeMark},
      {"VantyxStorage.db", data("/VantyxStorage.db"), Saving::kAfterRelease, true},
  };
}

class SharedPlacesTest : public testing_support::HostedServiceTest {
 protected:
  // Members must reach the places: the root folder is searchable by all.
  void Prepare() { ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0); }

  void InstallWithAccounts() {
    m_commands->InstallService();
    for (const char16_t* account : {kRootsAccount, kSaversAccount}) {
      ASSERT_GE(ServiceStorageCreateStorage(account, u"secret", u"00-1A-2B-3C-4D-5E", u"Name", u"PC", u"", u"/receive",
                                            u"secret"),
                0);
      CallServiceStorageUninitialize();
    }
  }

  void StartSaver() {
    m_saver.emplace(StartMember(kSaverUid, {testing_support::AppDataFolderUtf8(), platform::Utf16ToUtf8(kSaversAccount)}));
    ASSERT_TRUE(m_saver->WaitForLine("ready"));
  }

  // The saver's answer to one save, or "no answer" after the bound. A save whose unlock
  // succeeded is acknowledged, also when its read-back then failed.
  std::string Save(const std::string& text) {
    const std::string answer = Ask("save " + text);
    if (answer == "saved " + text || answer.rfind("failed reload ", 0) == 0 || answer.rfind("failed read ", 0) == 0)
      m_acknowledged = text;
    return answer;
  }

  // The saver reads its value: the one it last had acknowledged, where `expected` says
  // the place keeps it; while a member holds what any program may hold, a read may fail
  // within its bound, but never reads another value. Returns the answer.
  std::string ReadsBack(Saving expected, const char* when) {
    const std::string answer = Ask("read");
    EXPECT_NE(answer, "no answer") << "the read still waits " << when;
    if (!m_acknowledged || expected == Saving::kAnswers) return answer;
    const std::string acknowledged = "read " + *m_acknowledged;
    if (expected == Saving::kSaves || answer.rfind("read ", 0) == 0) {
      EXPECT_EQ(answer, acknowledged) << "the saver's acknowledged value, " << when;
    }
    return answer;
  }

  std::string Ask(const std::string& line) {
    if (!m_saver->WriteLine(line)) return "no answer";
    return m_saver->ReadLine(kSaveBound).value_or("no answer");
  }

  bool Start() {
    m_commands->CommitService();
    platform::ServiceManager scm;
    if (scm.Open() != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    platform::SERVICE_STATUS s{};
    while (std::chrono::steady_clock::now() < deadline) {
      if (scm.QueryServiceStatus(kService, &s) == 0 && s.dwCurrentState == platform::SERVICE_RUNNING) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // "" while the service's process lives and its status says running, else what is wrong.
  std::string Running() {
    std::ifstream status(platform::ServiceStatusPath(kService));
    pid_t pid = 0;
    if (!(status >> pid) || pid <= 0) return "no process in the status";
    if (::kill(pid, 0) != 0) return "the service's process died";
    platform::ServiceManager scm;
    platform::SERVICE_STATUS s{};
    if (scm.Open() != 0 || scm.QueryServiceStatus(kService, &s) != 0) return "no status";
    return s.dwCurrentState == platform::SERVICE_RUNNING ? "" : "state " + std::to_string(s.dwCurrentState);
  }

  // SIGTERM, as systemd sends it: true when the service ends within 5 s.
  bool StopsOnSigterm() {
    std::ifstream status(platform::ServiceStatusPath(kService));
    pid_t pid = 0;
    if (!(status >> pid) || pid <= 0 || ::kill(pid, SIGTERM) != 0) return false;
    return WaitUntilGone(std::chrono::seconds(5));
  }

  // Puts back what a member renamed and takes away the second names it made.
  static void Restore(const std::string& path) {
    std::error_code ignored;
    if (!fs::exists(fs::symlink_status(path)) && fs::exists(fs::symlink_status(path + ".moved")))
      fs::rename(path + ".moved", path, ignored);
    fs::remove(path + ".link", ignored);
  }

  void RunLiveTable();

  // One line of the table the run prints.
  void Note(const std::string& row, const std::string& action, const std::string& what) {
    m_table << "| " << row << " | " << action << " | " << what << " |\n";
  }

  std::optional<ChildProcess> m_saver;
  std::optional<std::string> m_acknowledged;  // the saver's last acknowledged value, unless destroyed
  std::ostringstream m_table;
};

// Every action on every place root made, one service run, a check after each cell.
void SharedPlacesTest::RunLiveTable() {
  Prepare();
  InstallWithAccounts();
  StartSaver();
  ASSERT_EQ(Save("before the start"), "saved before the start");
  // The server accepts logins, so that the service holds an account's online mutex.
  m_sync.AnswerEvery("LOGIN", {session_testing::NotificationDocument("LOGIN", 0)});
  ASSERT_TRUE(Start());
  ASSERT_TRUE(m_sync.WaitForDocuments(1, std::chrono::seconds(30))) << "the service logged no account in";
  ASSERT_TRUE(testing_support::Eventually([] { return !OnlineMutexFile().empty(); }, std::chrono::seconds(60)))
      << "the service never held the online mutex of an account it logged in";
  ReadsBack(Saving::kSaves, "once the service runs");
  ASSERT_EQ(Save("while it runs"), "saved while it runs");

  int cell = 0;
  for (const Place& place : LivePlaces()) {
    for (const Action& action : kLiveActions) {
      const std::string path = place.path();
      SCOPED_TRACE(std::string(place.row) + " x " + action.name + " (" + path + ")");
      if (path.empty() || !fs::exists(fs::symlink_status(path))) {
        if (!place.optional) ADD_FAILURE() << "nothing lies at the place the table names";
        Note(place.row, action.name, place.optional ? std::string("none there now: ") + place.optional : "missing");
        continue;
      }
      const bool destroys = place.destroyable && (std::string(action.verb) == "truncate" ||
                                                  std::string(action.verb) == "garbage");
      const Saving expected = destroys ? Saving::kAnswers
                              : std::string(action.verb) == "hold" ? place.holding
                                                                  : Saving::kSaves;
      const std::string text = "cell " + std::to_string(++cell);
      std::string answer, readDuring, during, readAfter, after;
      {
        ChildProcess member = StartMember(testing_support::kGroupMemberUid);
        ASSERT_TRUE(member.WaitForLine("ready"));
        ASSERT_TRUE(member.WriteLine(std::string(action.verb) + " " + path));
        answer = member.ReadLine().value_or("no answer");
        readDuring = ReadsBack(expected, "while the member's act stands");
        during = Save(text);
        EXPECT_EQ(Running(), "") << "after the member's " << answer;
        if (expected == Saving::kSaves) {
          EXPECT_EQ(during, "saved " + text);
        }
        EXPECT_NE(during, "no answer") << "the save still waits";
        member.CloseInput();
        EXPECT_EQ(member.Wait(), 0);
      }
      Restore(path);
      if (expected != Saving::kAnswers) {
        readAfter = ReadsBack(Saving::kSaves, "once the member is gone");
        after = Save(text + " after");
        EXPECT_EQ(after, "saved " + text + " after") << "the member left the other member unable to save";
      } else {
        m_acknowledged.reset();  // the member destroyed it, as it may
      }
      EXPECT_EQ(Running(), "");
      Note(place.row, action.name,
           "member: " + answer + "; read: " + readDuring + "; save: " + during +
               (after.empty() ? "" : "; then read: " + readAfter + "; save: " + after));
    }
  }
  EXPECT_TRUE(StopsOnSigterm()) << "the service ran on for more than 5 s after SIGTERM";
  std::cout << m_table.str();
}

TEST_F(SharedPlacesTest, MemberActionsOnWhatRootMadeNeitherStopTheServiceNorTheOtherMembersSaving) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as two members of the product group";
  if (!testing_support::MembersReachTheBuild()) GTEST_SKIP() << "another member cannot read this build's libraries (a folder above it is closed)";
  RunLiveTable();
}

// A place a member makes first, before root makes it.
struct Plant {
  const char* row;
  bool beforeInstall;  // else after the install, before the start
  // The member's commands (verb and path), and what root does first, if anything.
  std::function<std::vector<std::string>()> commands;
  std::function<void()> rootFirst = nullptr;
  // Why no member can make it: its commands must then be refused by the folder's mode.
  // Otherwise each must take effect; a folder missing above the place fails the cell, which
  // would check nothing.
  const char* refused = nullptr;
};

// Whether a member's command took effect, or was refused (errno EACCES or EPERM).
bool TookEffect(const std::string& answer) { return answer == "made" || answer == "done" || answer == "opened"; }
bool RefusedByMode(const std::string& answer) { return answer == "denied 13" || answer == "denied 1"; }

std::vector<Plant> Plants() {
  const auto objects = [] {
    std::vector<std::string> lines;
    for (const std::u16string& name :
         {std::u16string(u"Global\\ServiceManagerStorage-Vantyx"), Global(u"ServiceStorage-Vantyx-", kRootsAccount),
          Global(u"ServiceStorage-Vantyx-", kSaversAccount), Global(u"ServiceStorageAccount-Running-", kRootsAccount),
          Global(u"EventDistacher-", std::u16string(kSaversAccount) + u"-ServiceStorageEventDownloadPath")})
      lines.push_back("make " + ObjectFile(name));
    lines.push_back("make " + ChangeWordFile());
    return lines;
  };
  // The kernel-object folder as the install makes it, before anyone used it.
  const auto kobj = [] {
    const std::string folder = platform::KernelObjectDirectory();
    fs::create_directories(fs::path(folder).parent_path());
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const long group = platform::ProductGroupId();
    ASSERT_EQ(::chown(folder.c_str(), 0, group >= 0 ? gid_t(group) : ::getegid()), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 03770), 0);
  };
  return {
      {"kernel-object folder", true, [] { return std::vector<std::string>{"mkdir " + platform::KernelObjectDirectory()}; },
       [] {
         // The folder above it as the machine has it before the install: root's, 0755.
         const std::string above = fs::path(platform::KernelObjectDirectory()).parent_path();
         fs::create_directories(above);
         ASSERT_EQ(::chmod(above.c_str(), 0755), 0);
       },
       "the folder above it is root's and others may not write it"},
      {"named objects and the change word", false, objects},
      {"wake file", true, [] { return std::vector<std::string>{"make " + platform::KernelObjectDirectory() + "/wake"}; },
       kobj},
      {"documents/Vantyx", true,
       [] {
         const std::string vantyx = platform::CommonDocumentsFolder() + "/Vantyx";
         return std::vector<std::string>{"mkdir " + vantyx, "mkdir " + vantyx + "/Orbeam",
                                         "make " + vantyx + "/Orbeam/VantyxStorage.db"};
       },
       [] {
         // The common documents as the install leaves them.
         const std::string documents = platform::CommonDocumentsFolder();
         const long group = platform::ProductGroupId();
         ASSERT_EQ(::chown(documents.c_str(), 0, group >= 0 ? gid_t(group) : ::getegid()), 0);
         ASSERT_EQ(::chmod(documents.c_str(), 03770), 0);
       }},
      {"Orbeam, Temp, AutoUpdate, the database, its log and a journal", true,
       [] {
         const std::string orbeam = platform::CommonDocumentsFolder() + "/Vantyx/Orbeam";
         return std::vector<std::string>{"mkdir " + orbeam,
                                         "mkdir " + orbeam + "/Temp",
                                         "mkdir " + orbeam + "/AutoUpdate",
                                         "make " + orbeam + "/VantyxStorage.db",
                                         "make " + orbeam + "/VantyxStorage.db-redo",
                                         "make " + orbeam + "/VantyxStorage.db-journal-0",
                                         "garbage " + orbeam + "/VantyxStorage.db-journal-0"};
       },
       [] {
         // The data folder of an earlier version: root's, without its levels.
         const std::string vantyx = platform::CommonDocumentsFolder() + "/Vantyx";
         ASSERT_EQ(::mkdir(vantyx.c_str(), 0), 0);
         const long group = platform::ProductGroupId();
         ASSERT_EQ(::chown(vantyx.c_str(), 0, group >= 0 ? gid_t(group) : ::getegid()), 0);
         ASSERT_EQ(::chmod(vantyx.c_str(), 03770), 0);
       }},
      {"account marks: a file and a folder at marks' names", false,
       [] {
         const std::string marks = testing_support::AppDataFolderUtf8() + "/VantyxStorage.db-mark-";
         return std::vector<std::string>{"make " + marks + std::string(32, 'a'),
                                         "mkdir " + marks + std::string(32, 'b')};
       }},
      {"the member's object, then its mode", false,
       [] {
         return std::vector<std::string>{"object Global\\ServiceStorage-Vantyx-" + platform::Utf16ToUtf8(kSaversAccount),
                                         "chmod " + ObjectFile(Global(u"ServiceStorage-Vantyx-", kSaversAccount))};
       }},
  };
}

class SharedPlacesPlantTest : public SharedPlacesTest, public ::testing::WithParamInterface<size_t> {};

// One service run per plant: the member makes the place first and keeps its process.
TEST_P(SharedPlacesPlantTest, APlaceAMemberMadeFirstNeitherStopsTheServiceNorTheOtherMembersSaving) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as two members of the product group";
  if (!testing_support::MembersReachTheBuild()) GTEST_SKIP() << "another member cannot read this build's libraries (a folder above it is closed)";
  const Plant plant = Plants().at(GetParam());
  SCOPED_TRACE(plant.row);
  Prepare();
  if (plant.rootFirst) plant.rootFirst();
  ChildProcess member = StartMember(testing_support::kGroupMemberUid);
  ASSERT_TRUE(member.WaitForLine("ready"));
  std::string answers;
  const auto plantAll = [&] {
    for (const std::string& line : plant.commands()) {
      ASSERT_TRUE(member.WriteLine(line));
      const std::string answer = member.ReadLine().value_or("no answer");
      answers += line + " -> " + answer + "; ";
      if (plant.refused) {
        EXPECT_TRUE(RefusedByMode(answer)) << line << " -> " << answer << ", where " << plant.refused;
      } else {
        EXPECT_TRUE(TookEffect(answer)) << line << " -> " << answer << ": the plant did not take place";
      }
    }
  };
  if (plant.beforeInstall) plantAll();
  InstallWithAccounts();
  StartSaver();
  if (!plant.beforeInstall) {
    // A value the saver had acknowledged before the plant, read back after the start.
    ASSERT_EQ(Save("before the plant"), "saved before the plant");
    plantAll();
  }
  const bool started = Start();
  EXPECT_TRUE(started) << answers;
  if (!plant.beforeInstall) ReadsBack(Saving::kSaves, "after the plant and the start");
  const std::string saved = Save("planted");
  EXPECT_EQ(saved, "saved planted") << answers;
  EXPECT_EQ(Running(), "") << answers;
  EXPECT_TRUE(StopsOnSigterm()) << "the service ran on for more than 5 s after SIGTERM";
  member.CloseInput();
  EXPECT_EQ(member.Wait(), 0);
  Note(plant.row, "make it first", answers + "save: " + saved);
  std::cout << m_table.str();
}

INSTANTIATE_TEST_SUITE_P(EachPlant, SharedPlacesPlantTest, ::testing::Range<size_t>(0, Plants().size()));

}  // namespace
