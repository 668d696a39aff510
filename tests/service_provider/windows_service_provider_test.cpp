#include "service_provider/windows_service_provider.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/interfaces/listed_accounts.h"
#include "common/interfaces/storage_exports.h"
#include "common/module/app_data_folder.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/fs/roots.h"
#include "tests/fakes/fake_sync_server.h"
#include "tests/service_provider/session_test_support.h"
#include "tests/support/app_data_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/dynamic_symbols.h"
#include "tests/support/file_contents.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"

// The leak checker of this toolchain can crash at exit while it walks the dynamic
// thread-local blocks of the storage library loaded at run time, depending on how the
// executable happens to be laid out. Thread-local storage is then not taken as a root:
// that can only add reports, never hide a leak.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() { return "use_tls=0"; }

namespace {

namespace fs = std::filesystem;
using namespace session_testing;
using platform::ComPtr;
using testing_support::AppDataFolder;
using testing_support::AppDataFolderUtf8;
using testing_support::ChildProcess;
using testing_support::FakeSyncServer;

std::string DataBaseFile() { return AppDataFolderUtf8() + "/VantyxStorage.db"; }

TEST(WindowsServiceProviderLibraryTest, ExportsOnlyGetWindowsServiceProvider) {
  EXPECT_EQ(
      testing_support::DefinedDynamicSymbols(testing_support::ExecutableFolder() + kWindowsServiceProviderLibraryFile),
      std::set<std::string>({"GetWindowsServiceProvider"}));
}

class WindowsServiceProviderTest : public ::testing::Test {
 protected:
  // The common documents folder exists on every installed machine.
  void SetUp() override { fs::create_directories(platform::CommonDocumentsFolder()); }
  void TearDown() override {
    if (m_provider) {
      m_provider->Shutdown();
      m_provider.Reset();
    }
    CloseManager();
  }

  testing_support::TempRoot m_root;
  FakeSyncServer m_server;
  ScopedSyncEndpoint m_endpoint{m_server.Port()};
  ComPtr<CVantyxWindowsServiceProvider> m_provider =
      ComPtr<CVantyxWindowsServiceProvider>::Attach(new CVantyxWindowsServiceProvider);
};

TEST_F(WindowsServiceProviderTest, StartCreatesAMissingDataBaseAndShutdownClosesTheStorage) {
  ASSERT_EQ(m_provider->Start(0, nullptr), S_OK);
  EXPECT_TRUE(fs::exists(DataBaseFile()));
  IServiceStorageManager* manager = nullptr;
  ASSERT_EQ(storage_library::Load().GetManager(&manager), 0);
  ComPtr<IServiceStorageManager>::Attach(manager);
  EXPECT_EQ(m_provider->Shutdown(), S_OK);
  EXPECT_EQ(storage_library::Load().GetManager(&manager), 2);
  // Shutdown in state 0 still closes the storage; a second Start starts over.
  EXPECT_EQ(m_provider->Shutdown(), S_OK);
  EXPECT_EQ(m_provider->Start(0, nullptr), S_OK);
  EXPECT_EQ(m_provider->Start(0, nullptr), S_OK);
}

TEST_F(WindowsServiceProviderTest, EveryAccountGetsASessionThatFollowsPauseAndContinue) {
  {
    ComPtr<IServiceStorageManager> manager = OpenManager(AppDataFolder());
    ASSERT_TRUE(manager);
    AddAccount(manager.Get(), u"alice@example.com");
    AddAccount(manager.Get(), u"bob@example.com");
  }
  CloseManager();
  // The fake serves one connection at a time: each session's login is refused, so that it
  // disconnects and waits for its next try.
  for (int i = 0; i < 2; ++i) m_server.ScriptReply("LOGIN", {NotificationDocument("LOGIN", 1)});
  ASSERT_EQ(m_provider->Start(0, nullptr), S_OK);
  // The worker's first pass finds two accounts; their sessions connect.
  ASSERT_TRUE(m_server.WaitForConnections(2));
  // Pause in any state but running, and Continue in any but paused, change nothing.
  EXPECT_EQ(m_provider->Continue(), S_OK);
  EXPECT_EQ(m_provider->Pause(), S_OK);
  EXPECT_EQ(m_provider->Pause(), S_OK);
  EXPECT_EQ(m_provider->ExcuteCustomCommand(128), S_OK);
  EXPECT_EQ(m_provider->Stop(), S_OK);
  EXPECT_EQ(m_provider->Stop(), S_OK);
  EXPECT_EQ(m_provider->Shutdown(), S_OK);
  testing_support::GiveOtherThreadsTime();
  EXPECT_EQ(m_server.Connections(), 2u);
}

// The provider hosted in another process, as the service host runs it, from a private
// folder so that its log files land there.
class HostedProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(platform::CommonDocumentsFolder());
    fs::create_directory(m_bin);
    for (const char* file : {"provider_host_helper", kWindowsServiceProviderLibraryFile, kStorageLibraryFile})
      fs::copy_file(testing_support::ExecutableFolder() + file, m_bin + "/" + file);
  }
  void TearDown() override { CloseManager(); }

  // Starts the hosted provider and gives it alice's account.
  ChildProcess StartWithAlice(ComPtr<IServiceStorageManager>& manager) {
    ChildProcess host = ChildProcess::Start(m_bin + "/provider_host_helper");
    EXPECT_TRUE(host.WaitForLine("ready"));
    EXPECT_EQ(testing_support::Ask(host, "start"), "done 0");
    manager = OpenManager(AppDataFolder());
    if (manager) {
      AddAccount(manager.Get(), u"alice@example.com");
      Raise(manager.Get(), kServiceStorageManagerEventCreate);
    }
    return host;
  }

  // StartWithAlice with every one of `refused` logins refused (the fake serves one
  // connection at a time: each session disconnects and waits for its next try), once her
  // session has connected.
  ChildProcess StartWithAliceRefused(ComPtr<IServiceStorageManager>& manager, int refused) {
    for (int i = 0; i < refused; ++i) m_server.ScriptReply("LOGIN", {NotificationDocument("LOGIN", 1)});
    ChildProcess host = StartWithAlice(manager);
    EXPECT_TRUE(manager);
    EXPECT_TRUE(m_server.WaitForConnections(1));
    return host;
  }

  // Shuts the hosted provider down and lets the host end.
  static void ShutDown(ChildProcess& host) {
    EXPECT_EQ(testing_support::Ask(host, "shutdown"), "done 0");
    EXPECT_EQ(testing_support::Ask(host, "quit"), "bye");
    EXPECT_EQ(host.Wait(), 0);
  }

  // The provider's own log file, which it writes in UTF-16.
  std::u16string ProviderLog() const {
    const std::string log = testing_support::GetFile(m_bin + "/VantyxWindowsServiceProvider.log");
    return std::u16string(reinterpret_cast<const char16_t*>(log.data()), log.size() / 2);
  }

  testing_support::TempRoot m_root;
  std::string m_bin = m_root / "bin";
  FakeSyncServer m_server;
  ScopedSyncEndpoint m_endpoint{m_server.Port()};
};

TEST_F(HostedProviderTest, RebuildsTheSessionsWhenAnotherProcessAddsAnAccount) {
  ComPtr<IServiceStorageManager> manager;
  ChildProcess host = StartWithAliceRefused(manager, 3);
  ASSERT_TRUE(manager);

  // A rebuild replaces every session: alice's connects again, and bob's for the first time.
  AddAccount(manager.Get(), u"bob@example.com");
  Raise(manager.Get(), kServiceStorageManagerEventCreate);
  ASSERT_TRUE(m_server.WaitForConnections(3));

  ShutDown(host);

  // The provider writes its own log file; the storage library in it writes its own.
  EXPECT_NE(ProviderLog().find(u"CPCClientService::Disconnect exit"), std::u16string::npos);
  EXPECT_TRUE(fs::exists(m_bin + "/VantyxStorage.log"));
  EXPECT_FALSE(fs::exists(m_bin + "/Vantyx.log"));
}

// The database set aside and a new one laid at its name while the service holds it: the
// worker's next pass opens the database at the name and serves its accounts, with no
// event raised.
TEST_F(HostedProviderTest, ADatabaseReplacedUnderTheServiceIsOpenedAgainAtItsName) {
  ComPtr<IServiceStorageManager> manager;
  ChildProcess host = StartWithAliceRefused(manager, 3);
  ASSERT_TRUE(manager);

  const std::string aside = m_root / "aside";
  fs::create_directory(aside);
  ASSERT_EQ(manager->MoveDataBase(platform::Utf8ToUtf16(aside).c_str()), S_OK);
  manager = OpenManager(AppDataFolder());
  ASSERT_TRUE(manager);
  AddAccount(manager.Get(), u"bob@example.com");
  ASSERT_TRUE(m_server.WaitForConnections(2));
  EXPECT_TRUE(testing_support::Eventually(
      [&] { return ProviderLog().find(u"bob@example.com") != std::u16string::npos; }));

  ShutDown(host);
}

// A session that is logged in and serving ends at a stop without a line that reads as a
// failure: the read the stop cuts short is the stop, not the server.
TEST_F(HostedProviderTest, AnOrdinaryStopOfAServingSessionLogsNoFailure) {
  m_server.ScriptReply("LOGIN", {NotificationDocument("LOGIN", 0)});
  ComPtr<IServiceStorageManager> manager;
  ChildProcess host = StartWithAlice(manager);
  ASSERT_TRUE(manager);
  ASSERT_TRUE(testing_support::Eventually(
      [&] { return ProviderLog().find(u"DispatchStoreAccountLogin account") != std::u16string::npos; }));

  ShutDown(host);
  const std::u16string text = ProviderLog();
  EXPECT_NE(text.find(u"CPCClientService::Disconnect exit"), std::u16string::npos);
  EXPECT_EQ(text.find(u"HandleServerRequest Fail"), std::u16string::npos) << platform::Utf16ToUtf8(text);
}

// Every account the manager names is served, also those after a name it refuses: the
// provider walks the list as every caller does (ListedAccountNames). The storage library in
// the host's folder stands in front of the real one and refuses bob's name, the second of
// three; it writes down each refusal and each account the provider opens.
TEST_F(HostedProviderTest, AnAccountAfterARefusedNameIsServed) {
  const std::string calls = m_root / "storage-calls";
  testing_support::ScopedEnv refused("VANTYX_TEST_REFUSED_ACCOUNT", "bob@example.com");
  testing_support::ScopedEnv callsFile("VANTYX_TEST_STORAGE_CALLS", calls);
  fs::create_directory(m_bin + "/real");
  fs::rename(m_bin + "/" + kStorageLibraryFile, m_bin + "/real/" + kStorageLibraryFile);
  fs::copy_file(testing_support::ExecutableFolder() + "libVantyxRefusingStorage.so", m_bin + "/" + kStorageLibraryFile);
  {
    ComPtr<IServiceStorageManager> manager = OpenManager(AppDataFolder());
    ASSERT_TRUE(manager);
    for (const char16_t* account : {u"alice@example.com", u"bob@example.com", u"carol@example.com"})
      AddAccount(manager.Get(), account);
    std::vector<std::u16string> names;
    ASSERT_EQ(ListedAccountNames(manager.Get(), &names), S_OK);
    ASSERT_EQ(names, (std::vector<std::u16string>{u"alice@example.com", u"bob@example.com", u"carol@example.com"}));
  }
  CloseManager();
  m_server.ServeConnectionsAtOnce();  // every session logs in at once, as with the real server

  ChildProcess host = ChildProcess::Start(m_bin + "/provider_host_helper");
  ASSERT_TRUE(host.WaitForLine("ready"));
  EXPECT_EQ(testing_support::Ask(host, "start"), "done 0");
  // One walk opens the accounts in the list's order: once carol's is opened, bob's would
  // have been.
  const auto opened = [&](const std::string& account) {
    return testing_support::GetFile(calls).find("opened " + account + "\n") != std::string::npos;
  };
  EXPECT_TRUE(testing_support::Eventually([&] { return opened("carol@example.com"); }));
  EXPECT_TRUE(opened("alice@example.com"));
  // The two sessions served log in.
  const auto loggedIn = [&](const char* account) {
    const std::vector<std::string> documents = m_server.Documents();
    return std::any_of(documents.begin(), documents.end(), [&](const std::string& document) {
      return document.find("LOGIN") != std::string::npos && document.find(account) != std::string::npos;
    });
  };
  for (const char* account : {"alice@example.com", "carol@example.com"})
    EXPECT_TRUE(testing_support::Eventually([&] { return loggedIn(account); })) << account;
  ShutDown(host);

  const std::string written = testing_support::GetFile(calls);
  EXPECT_NE(written.find("refused bob@example.com\n"), std::string::npos) << written;
  EXPECT_EQ(written.find("opened bob@example.com"), std::string::npos) << written;
  EXPECT_FALSE(loggedIn("bob@example.com"));
}

// The entries of /proc/PID/WHAT ("task": its threads, "fd": its descriptors).
size_t ProcEntries(pid_t pid, const char* what) {
  size_t n = 0;
  if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/" + what).c_str())) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// Accounts that cannot log in (no login mark) get no session: forty of them added to the
// service's database leave its threads and descriptors as they were once it has looked at
// each (it opens each account and lets it go again).
TEST_F(HostedProviderTest, AccountsThatCannotLogInCostTheServiceNoThreadAndNoDescriptor) {
  ComPtr<IServiceStorageManager> manager;
  ChildProcess host = StartWithAliceRefused(manager, 20);
  ASSERT_TRUE(manager);
  const auto threads = [&] { return ProcEntries(host.Pid(), "task"); };
  const auto descriptors = [&] { return ProcEntries(host.Pid(), "fd"); };
  // Her session waits after the refused login: the counts settle (two looks alike).
  size_t threadsBefore = 0, descriptorsBefore = 0;
  ASSERT_TRUE(testing_support::Eventually([&] {
    const size_t t = threads(), d = descriptors();
    const bool settled = t == threadsBefore && d == descriptorsBefore;
    threadsBefore = t;
    descriptorsBefore = d;
    return settled;
  }));

  constexpr size_t kAccounts = 40;
  std::vector<std::string> idle;
  for (size_t i = 0; i < kAccounts; ++i) {
    idle.push_back("idle" + std::to_string(i) + "@example.com");
    AddAccount(manager.Get(), platform::Utf8ToUtf16(idle.back()), 0);
  }
  manager->GetStorageCount();  // the test process lets the accounts go: the service alone opens them now
  AccountsComeAndGo looked(idle);
  Raise(manager.Get(), kServiceStorageManagerEventCreate);
  // Rebuilt on all of them (or, when a poll rebuilt on them first, looked at again):
  // each was opened in the service and let go.
  EXPECT_TRUE(looked.Wait(std::chrono::seconds(90))) << looked.Waiting() << " accounts never let go";
  // One for an account the worker may be looking at again.
  EXPECT_TRUE(testing_support::Eventually([&] { return descriptors() <= descriptorsBefore + 1; }))
      << descriptors() << " descriptors, " << descriptorsBefore << " before";
  EXPECT_TRUE(testing_support::Eventually([&] { return threads() <= threadsBefore; }))
      << threads() << " threads, " << threadsBefore << " before";
  // Alice's session was built again and connects.
  EXPECT_TRUE(testing_support::Eventually([&] { return m_server.Connections() >= 2; }));

  ShutDown(host);
}

}  // namespace
