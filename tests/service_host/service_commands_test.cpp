#include "service_host/service_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "account/account_storage.h"
#include "common/module/app_data_folder.h"
#include "common/module/storage_loader.h"
#include "common/settings/out_text.h"
#include "platform/fs/trusted_file.h"
#include "platform/base/convert.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "platform/kobj/named_mutex.h"
#include "platform/kobj/object_directory.h"
#include "platform/reg/hive_file.h"
#include "platform/reg/registry.h"
#include "platform/debug/event_log.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/fakes/recording_http_listener.h"
#include "tests/fakes/fake_sync_server.h"
#include "tests/fakes/fake_sysfs_net.h"
#include "tests/support/child_process.h"
#include "tests/support/earlier_version_object.h"
#include "tests/support/file_contents.h"
#include "tests/support/group_member.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"
#include "tests/storage/engine/redo_log_writer.h"
#include "storage/engine/blocks/file_wide_wait.h"
#include "platform/fs/byte_lock.h"
#include "service_host/vantyx_windows_service.h"

// See the provider's tests: the leak checker's walk of the storage library's thread-local
// blocks can crash at exit; thread-local storage is then not taken as a root.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() { return "use_tls=0"; }

namespace {

namespace fs = std::filesystem;
using platform::ComPtr;
using platform::RegistryKey;
using testing_support::FakeHttpResponse;
using testing_support::FakeHttpServer;

constexpr char16_t kUpdateKey[] = u"Software\\Vantyx\\\u5c9a\u5c7f\u574a\\Update";
constexpr char16_t kLoginKey[] = u"Software\\Vantyx\\\u5c9a\u5c7f\u574a\\Login";

using testing_support::ChildProcess;
using testing_support::ScopedEnv;

std::string DataFolder() {
  WCHAR* path = nullptr;
  EXPECT_TRUE(GetAppDataFolder(&path));
  std::string folder = path ? platform::Utf16ToUtf8(path) : "";
  delete[] path;
  return folder;
}

// Runs `f` on the storage manager of the data folder's database, closed again afterwards.
template <class F>
void WithManager(F&& f) {
  const std::u16string folder = platform::Utf8ToUtf16(DataFolder());
  LONG rc = CallServiceStorageInitialize(folder.c_str());
  if (rc == 2 && CallServiceStorageCreate(folder.c_str()) == 0) rc = CallServiceStorageInitialize(folder.c_str());
  ASSERT_EQ(rc, 0);
  IServiceStorageManager* manager = nullptr;
  ASSERT_EQ(CallServiciceStorageGetManager(&manager), 0);
  {
    auto held = ComPtr<IServiceStorageManager>::Attach(manager);
    f(held.Get());
  }
  CallServiceStorageUninitialize();
}

void AddAccount(const WCHAR* name, const WCHAR* password) {
  ASSERT_GE(ServiceStorageCreateStorage(name, password, u"00-1A-2B-3C-4D-5E", u"Name", u"PC", u"", u"/receive", password),
            0);
  CallServiceStorageUninitialize();
}

std::u16string AccountString(const WCHAR* account, DWORD id) {
  std::u16string text = u"<missing>";
  WithManager([&](IServiceStorageManager* manager) {
    IServiceStorage* storage = nullptr;
    ASSERT_GE(manager->GetStorage(account, 0, &storage), 0);
    auto held = ComPtr<IServiceStorage>::Attach(storage);
    ASSERT_GE(held->Lock(StorageLockMode::kReload), 0);
    ISmartStore* setting = nullptr;
    const BOOL got = held->GetSetting(0x10001, &setting, 0);
    auto store = ComPtr<ISmartStore>::Attach(setting);
    OutText out;
    if (store && SUCCEEDED(store->GetString(id, nullptr, &out.pszText, &out.cchText))) text = out.Str();
    UINT value = 0;
    if (store && text == u"<missing>" && SUCCEEDED(store->GetUInt(id, nullptr, &value)))
      text = std::u16string(1, u'0' + value);
    held->Unlock(StorageLockMode::kReload);
    EXPECT_TRUE(got);
  });
  return text;
}

std::vector<BYTE> ReadFileBytes(const std::string& path, uint64_t at, size_t count) {
  std::ifstream in(path, std::ios::binary);
  std::vector<BYTE> bytes(count);
  in.seekg(std::streamoff(at));
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(count));
  return in ? bytes : std::vector<BYTE>();
}

// The folders of `temp` that the install set a database aside in.
std::vector<std::string> AsideFolders(const std::string& temp) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(temp))
    if (entry.path().filename().string().rfind(".set-aside-VantyxStorage.db-", 0) == 0) found.push_back(entry.path());
  return found;
}

DWORD AccountCount() {
  DWORD count = 99;
  WithManager([&](IServiceStorageManager* manager) { count = manager->GetStorageCount(); });
  return count;
}

// The hive of the local user `uid`, named as its user's (uid<N> without a passwd name): a
// copy of the current user's hive, that user's own, as HKEY_USERS takes it for the service.
// Needs root to hand the file over.
std::string AddHive(uid_t uid) {
  RegistryKey key;
  EXPECT_EQ(RegistryKey::CurrentUser().Create(u"Software", platform::KEY_ALL_ACCESS, &key), 0);
  const std::string user = platform::hive::HiveUserName(uid);
  const std::string path = platform::RegistryHivePath(user);
  fs::copy_file(platform::RegistryHivePath(platform::CurrentRegistryUser()), path,
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(::chown(path.c_str(), uid, uid), 0);
  return user;
}
constexpr uid_t kFirstHiveUid = 5000;  // users with a hive of their own

RegistryKey HiveKey(const std::string& user, const std::u16string& path) {
  RegistryKey key;
  EXPECT_EQ(RegistryKey::Users().Create((platform::Utf8ToUtf16(user) + u"\\" + path).c_str(), platform::KEY_ALL_ACCESS,
                                        &key),
            0);
  return key;
}

// The two ways a stop reaches the service: the manager's control, and SIGTERM as systemd
// sends it.
struct StopWay {
  const char* name;
  std::function<void()> stop;
};
std::vector<StopWay> StopWays() {
  return {
      {"a stop control",
       [] {
         platform::ServiceManager manager;
         platform::SERVICE_STATUS answer{};
         ASSERT_EQ(manager.Open(), 0u);
         // The answer comes once the handler returned: waited for by the caller's thread.
         manager.ControlService(u"VantyxWindowsService", platform::SERVICE_CONTROL_STOP, &answer);
       }},
      {"SIGTERM",
       [] {
         std::ifstream status(platform::ServiceStatusPath(u"VantyxWindowsService"));
         pid_t pid = 0;
         ASSERT_TRUE(status >> pid);
         ASSERT_GT(pid, 0);
         EXPECT_EQ(::kill(pid, SIGTERM), 0);
       }},
  };
}

// Polls the service's state until it is `state` or `patience` has passed.
template <class Duration>
bool WaitForState(const platform::ServiceManager& scm, DWORD state, Duration patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  platform::SERVICE_STATUS s{};
  for (;;) {
    if (scm.QueryServiceStatus(u"VantyxWindowsService", &s) == 0 && s.dwCurrentState == state) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

class ServiceCommandsTest : public ::testing::Test {
 protected:
  ServiceCommandsTest()
      : m_sysfs(m_root / "net"),
        m_syncHost("VANTYX_SYNC_HOST", "127.0.0.1"),
        m_formsScheme("VANTYX_SYNC_FORMS_SCHEME", "http"),
        m_formsPort("VANTYX_SYNC_FORMS_PORT", std::to_string(m_http.Port())),
        m_sessionPort("VANTYX_SYNC_SESSION_PORT", std::to_string(m_sync.Port())) {
    fs::create_directories(platform::CommonDocumentsFolder());
    m_sysfs.Add("eth0", 2, 1, "00:1a:2b:3c:4d:5e");
    m_sysfs.Add("eth1", 3, 1, "00:1a:2b:3c:4d:5f");
    m_commands = std::make_unique<CServiceHostCommands>(Options());
  }
  SERVICE_COMMAND_OPTIONS Options() {
    SERVICE_COMMAND_OPTIONS options;
    options.imagePath = testing_support::ExecutableFolder() + "VantyxWindowsService";
    options.print = [this](const std::u16string& text) { m_output += text; };
    options.netClassRoot = m_sysfs.Root().c_str();
    options.stopInterval = std::chrono::milliseconds(10);
    return options;
  }
  ~ServiceCommandsTest() override {
    // Never leave a service process behind.
    platform::ServiceManager scm;
    platform::SERVICE_STATUS s{};
    if (scm.Open() == 0) scm.ControlService(u"VantyxWindowsService", platform::SERVICE_CONTROL_STOP, &s);
    WaitUntilGone();
  }

  // Waits until no service process holds the service's lock any more.
  bool WaitUntilGone(std::chrono::seconds patience = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
      const int fd = ::open(platform::ServiceLockPath(u"VantyxWindowsService").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return true;
      const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      ::close(fd);
      if (free) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::vector<std::u16string> LogMessages() {
    std::vector<std::u16string> m;
    for (const platform::EventLogEntry& e : platform::ReadEventLog())
      if (e.strings.size() == 2) m.push_back(e.strings[1]);
    return m;
  }

  testing_support::TempRoot m_root;
  testing_support::FakeSysfsNet m_sysfs;
  FakeHttpServer m_http;
  testing_support::FakeSyncServer m_sync;
  ScopedEnv m_syncHost, m_formsScheme, m_formsPort, m_sessionPort;
  std::u16string m_output;
  std::unique_ptr<CServiceHostCommands> m_commands;
};

TEST_F(ServiceCommandsTest, UninstallWithoutServiceCleansNothing) {
  AddAccount(u"a@b.cn", u"secret");
  RegistryKey login;
  ASSERT_EQ(RegistryKey::CurrentUser().Create((std::u16string(kLoginKey) + u"\\a@b.cn").c_str(),
                                              platform::KEY_ALL_ACCESS, &login),
            0);
  m_commands->UninstallService();
  EXPECT_EQ(m_output, u"OpenService failed w/err 0x00000424\n");
  EXPECT_EQ(LogMessages(), (std::vector<std::u16string>{u"UninstallService Start",
                                                        u"OpenService failed w/err 0x00000424",
                                                        u"UninstallService end"}));
  EXPECT_TRUE(fs::exists(DataFolder() + "/VantyxStorage.db"));
  EXPECT_EQ(AccountCount(), 1u);
  EXPECT_EQ(AccountString(u"a@b.cn", 0x10002), u"secret");
  EXPECT_EQ(RegistryKey::CurrentUser().Open((std::u16string(kLoginKey) + u"\\a@b.cn").c_str(), platform::KEY_READ,
                                            &login),
            0);
  EXPECT_EQ(m_http.Requests().size(), 0u);
}

TEST_F(ServiceCommandsTest, AutoUpdateFlagsAreReadAndConsumedInEveryHive) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give hives to other users";
  // Per hive: the value written before (-1 none).
  const struct {
    std::vector<int> hives;
    BOOL running;
  } cases[] = {
      {{-1, -1}, 0}, {{0, -1}, 0}, {{1, -1}, 1}, {{-1, 1, -1}, 1}, {{0, 2, 0}, 0}, {{0, 1, 1}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.hives));
    std::vector<std::string> users;
    for (size_t n = 0; n < c.hives.size(); ++n) {
      const std::string& user = users.emplace_back(AddHive(kFirstHiveUid + uid_t(n)));
      RegistryKey update = HiveKey(user, kUpdateKey);
      if (c.hives[n] >= 0) ASSERT_EQ(update.SetDWord(u"AutoUpdate", DWORD(c.hives[n])), 0);
      else update.DeleteValue(u"AutoUpdate");
    }
    EXPECT_EQ(m_commands->IsAutoUpdateRunning(), c.running);
    for (size_t n = 0; n < c.hives.size(); ++n) {
      DWORD type = 0, value = 0, size = sizeof(value);
      EXPECT_NE(HiveKey(users[n], kUpdateKey).QueryValue(u"AutoUpdate", &type, reinterpret_cast<BYTE*>(&value), &size),
                0);
    }
    for (const std::string& user : users) fs::remove(platform::RegistryHivePath(user));
  }
}

TEST_F(ServiceCommandsTest, InstallOverAnExistingDatabaseLeavesAnEmptyOne) {
  AddAccount(u"a@b.cn", u"secret");
  AddAccount(u"c@d.cn", u"other");
  ASSERT_EQ(AccountCount(), 2u);
  m_commands->InstallService();
  EXPECT_EQ(m_output, u"VantyxWindowsService is installed.\n");
  EXPECT_TRUE(fs::exists(DataFolder() + "/VantyxStorage.db"));
  EXPECT_FALSE(fs::exists(DataFolder() + "/Temp/VantyxStorage.db"));
  EXPECT_TRUE(AsideFolders(DataFolder() + "/Temp").empty());
  EXPECT_EQ(AccountCount(), 0u);
  platform::ServiceManager scm;
  ASSERT_EQ(scm.Open(), 0u);
  platform::ServiceRecord record;
  ASSERT_EQ(scm.OpenService(u"VantyxWindowsService", &record), 0u);
  EXPECT_EQ(record.displayName, u"VantyxWindowsService Base Service");
  EXPECT_EQ(record.imagePath, testing_support::ExecutableFolder() + "VantyxWindowsService");
  EXPECT_EQ(record.startType, platform::SERVICE_AUTO_START);
  EXPECT_EQ(record.account, u"LocalSystem");

  // A second install removes the first service and creates it again.
  m_output.clear();
  m_commands->InstallService();
  EXPECT_EQ(m_output, u"VantyxWindowsService is removed.\nVantyxWindowsService is installed.\n");
}

// Without a database the install makes an empty one and its log, the install's own with
// the product group (0660), so that no member's first account makes them the member's.
TEST_F(ServiceCommandsTest, InstallWithoutDatabaseMakesAnEmptyOneWithItsLog) {
  m_commands->InstallService();
  EXPECT_EQ(m_output, u"VantyxWindowsService is installed.\n");
  struct stat folder;
  ASSERT_EQ(::stat(DataFolder().c_str(), &folder), 0);
  const long product = platform::ProductGroupId();
  for (const char* name : {"/VantyxStorage.db", "/VantyxStorage.db-redo"}) {
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(::lstat((DataFolder() + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_gid, product >= 0 ? gid_t(product) : folder.st_gid);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
  }
  EXPECT_EQ(AccountCount(), 0u);
}

// The install makes Parcelwing's shared receive folder root's (3770, with the product
// group), so that no member's program makes it first; a member's folder already at its name
// is set aside as it is, with one event-log line, and root's made in its place.
TEST_F(ServiceCommandsTest, InstallMakesTheSharedReceiveFolderRootsAndSetsAMembersAside) {
  const std::string shared = SharedReceiveFolderPath();
  m_commands->InstallService();
  struct stat st;
  ASSERT_EQ(::lstat(shared.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 03770u);

  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a group member";
  ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);
  ASSERT_EQ(::rmdir(shared.c_str()), 0);
  ASSERT_TRUE(testing_support::AsGroupMember([&] {
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    testing_support::PutFile(shared + "/planted", "x");
  }));
  CServiceHostCommands again(Options());
  again.InstallService();
  ASSERT_EQ(::lstat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 03770u);
  EXPECT_TRUE(fs::is_empty(shared));
  std::vector<std::string> aside;
  for (const auto& entry : fs::directory_iterator(shared.substr(0, shared.rfind('/')))) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(std::string(".set-aside-") + kSharedReceiveFolder + "-", 0) == 0) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(testing_support::OwnerOf(aside[0]), testing_support::kGroupMemberUid);
  EXPECT_EQ(testing_support::GetFile(aside[0] + "/planted"), "x");
  bool logged = false;
  for (const std::u16string& line : LogMessages())
    logged = logged || line.find(u"another user's folder, set aside as") != std::u16string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(ServiceCommandsTest, DownloadFolderIsSetForAccountsOfADatabaseNotMovedAside) {
  AddAccount(u"a@b.cn", u"secret");
  m_commands->SetAccountsDownloadFolder();
  EXPECT_EQ(AccountString(u"a@b.cn", 0x20003),
            platform::Utf8ToUtf16(platform::UserDesktopFolder()) + u"/\u5c9a\u5c7f\u574a\u6587\u4ef6\u63a5\u6536");
}

TEST_F(ServiceCommandsTest, FailedDeletePcStopsTheAccountLoop) {
  AddAccount(u"a@b.cn", u"secret");
  AddAccount(u"c@d.cn", u"other");
  m_http.SetDefaultResponse(FakeHttpResponse::WithStatus(500));
  m_commands->PostDeletePcRequests();
  ASSERT_EQ(m_http.Requests().size(), 1u);
  EXPECT_EQ(m_http.Requests()[0].target, "/pc/delete_pc");
  EXPECT_EQ(m_http.Requests()[0].body, "email=a%40b.cn&passwd=secret&&macs=00-1A-2B-3C-4D-5E");

  m_http.SetDefaultResponse(FakeHttpResponse::WithStatus(200, "<result/>"));
  m_commands->PostDeletePcRequests();
  ASSERT_EQ(m_http.Requests().size(), 3u);
  EXPECT_EQ(m_http.Requests()[2].body, "email=c%40d.cn&passwd=other&&macs=00-1A-2B-3C-4D-5E");
}

TEST_F(ServiceCommandsTest, DeletePcOnTheWireByteForByte) {
  AddAccount(u"a@b.cn", u"secret");
  testing_support::RecordingHttpListener listener;
  ASSERT_NE(listener.Port(), 0);
  listener.SetReply(200, "<result/>");
  ScopedEnv port("VANTYX_SYNC_FORMS_PORT", std::to_string(listener.Port()));
  ScopedEnv noProxy("no_proxy", "*");
  ScopedEnv noProxyUpper("NO_PROXY", "*");
  m_commands->PostDeletePcRequests();
  ASSERT_TRUE(listener.WaitForRequests(1));
  listener.Stop();
  EXPECT_EQ(listener.Requests(),
            std::vector<std::string>{
                "POST /pc/delete_pc HTTP/1.1\r\n"
                "Host: 127.0.0.1\r\n"
                "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-excel, "
                "application/msword, application/x-shockwave-flash, */*\r\n"
                "Referer: http://127.0.0.1pc/delete_pc\r\n"  // the path as the string table has it
                "Accept-Language: zh-cn,en-us;q=0.5\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\n"
                "Proxy-Connection: Keep-Alive\r\n"
                "User-Agent: Mozilla/4.0 (compatible; MSIE 5.0; Windows 98; .NET CLR 1.0.3705; .NET CLR 1.1.4322)\r\n"
                "Content-Length: 52\r\n"
                "Pragma: no-cache\r\n"
                "\r\n"
                "email=a%40b.cn&passwd=secret&&macs=00-1A-2B-3C-4D-5E"});
  EXPECT_TRUE(m_http.Requests().empty());
}

TEST_F(ServiceCommandsTest, ReceiveFolderIsRemovedOnlyWhenEmptyAndLoginKeysInEveryHive) {
  WCHAR* path = nullptr;
  ASSERT_EQ(GetDesktopReceiveFolder(&path), S_OK);
  const std::string receive = platform::Utf16ToUtf8(path);
  delete[] path;
  fs::create_directories(receive);
  testing_support::PutFile(receive + "/photo.jpg", "x");
  m_commands->RemoveEmptyReceiveFolder();
  EXPECT_TRUE(fs::exists(receive + "/photo.jpg"));
  fs::remove(receive + "/photo.jpg");
  m_commands->RemoveEmptyReceiveFolder();
  EXPECT_FALSE(fs::exists(receive));

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give hives to other users";
  std::vector<std::string> users;
  for (uid_t uid = kFirstHiveUid; uid < kFirstHiveUid + 3; ++uid) users.push_back(AddHive(uid));
  const std::string withLogin[] = {users[0], users[2]};
  for (const std::string& user : withLogin) {
    RegistryKey login = HiveKey(user, kLoginKey);
    ASSERT_EQ(login.SetString(u"IsStartNew", u"Y"), 0);
    HiveKey(user, std::u16string(kLoginKey) + u"\\a@b.cn");
    HiveKey(user, std::u16string(kLoginKey) + u"\\c@d.cn");
  }
  EXPECT_EQ(m_commands->RemoveRegistryLoginAccout(), S_OK);
  for (const std::string& user : withLogin) {
    RegistryKey login = HiveKey(user, kLoginKey);
    std::u16string name;
    EXPECT_NE(login.EnumKey(0, &name), 0) << user;
    WCHAR text[8] = {};
    DWORD type = 0, size = sizeof(text);
    EXPECT_EQ(login.QueryValue(u"IsStartNew", &type, reinterpret_cast<BYTE*>(text), &size), 0);
  }
}

// A member B plants a hive that asks for the update and holds login keys where the
// uninstall's walk over HKEY_USERS meets it. Only a user's own hive counts: B's own is read
// and consumed; B's file at a name no user has or at another user's, or B's hive with a
// second link or writable by the group, is neither read nor written.
TEST_F(ServiceCommandsTest, UninstallReadsOnlyEachUsersOwnHive) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a group member";
  ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);  // B reaches the registry folder
  {
    RegistryKey key;
    ASSERT_EQ(RegistryKey::CurrentUser().Create((std::u16string(kLoginKey) + u"\\a@b.cn").c_str(),
                                                platform::KEY_ALL_ACCESS, &key),
              0);
    ASSERT_EQ(RegistryKey::CurrentUser().Create(kUpdateKey, platform::KEY_ALL_ACCESS, &key), 0);
    ASSERT_EQ(key.SetDWord(u"AutoUpdate", 1), 0);
  }
  const std::string rootHive = platform::RegistryHivePath(platform::CurrentRegistryUser());
  const std::string bytes = testing_support::GetFile(rootHive);
  fs::remove(rootHive);
  const std::string bName = platform::hive::HiveUserName(testing_support::kGroupMemberUid);
  struct Case {
    const char* what;
    std::string user;  // the name B plants at
    bool secondLink;
    mode_t mode;
    bool read;
  };
  const Case cases[] = {
      {"B's own hive", bName, false, 0600, true},
      {"a name no user has", "no-such-user", false, 0600, false},
      {"another user's name", platform::hive::HiveUserName(kFirstHiveUid), false, 0600, false},
      {"B's own, with a second link", bName, true, 0600, false},
      {"B's own, group-writable", bName, false, 0660, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = platform::RegistryHivePath(c.user);
    ASSERT_TRUE(testing_support::AsGroupMember([&] {
      testing_support::PutFile(path, bytes);
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
      if (c.secondLink) {
        ASSERT_EQ(::link(path.c_str(), (path + ".second").c_str()), 0);
      }
    }));
    struct stat planted {};
    ASSERT_EQ(::lstat(path.c_str(), &planted), 0);

    EXPECT_EQ(m_commands->IsAutoUpdateRunning(), c.read ? 1 : 0);
    EXPECT_EQ(m_commands->RemoveRegistryLoginAccout(), S_OK);
    // The planted file, wherever the walk left it (a foreign one is set aside).
    std::string now;
    for (const auto& entry : fs::directory_iterator(platform::RegistryFolder())) {
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) == 0 && st.st_ino == planted.st_ino)
        now = testing_support::GetFile(entry.path());
    }
    if (c.read) {
      RegistryKey login;
      ASSERT_EQ(RegistryKey::Users().Open((platform::Utf8ToUtf16(c.user) + u"\\" + kLoginKey).c_str(),
                                          platform::KEY_READ, &login),
                0);
      std::u16string name;
      EXPECT_NE(login.EnumKey(0, &name), 0);
      EXPECT_EQ(testing_support::OwnerOf(path), testing_support::kGroupMemberUid);
    } else {
      EXPECT_EQ(now, bytes);
    }
    for (const auto& entry : fs::directory_iterator(platform::RegistryFolder())) fs::remove(entry.path());
  }
}

TEST_F(ServiceCommandsTest, DataFolderDeletionKeepsTheTargetOfALinkInside) {
  const std::string data = DataFolder();
  const std::string outside = m_root / "elsewhere";
  fs::create_directories(outside);
  testing_support::PutFile(outside + "/precious.txt", "keep");
  fs::create_directory_symlink(outside, data + "/linked");
  testing_support::PutFile(data + "/VantyxStorage.db", "db");
  m_commands->DeleteDataFolder();
  EXPECT_FALSE(fs::exists(fs::symlink_status(data)));
  EXPECT_EQ(testing_support::GetFile(outside + "/precious.txt"), "keep");
}

// Every entry below `folder`, with its kind and owner.
std::vector<std::string> TreeBelow(const std::string& folder) {
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    entries.push_back(e.path().string() + (e.is_directory() ? "/ " : " ") +
                      std::to_string(testing_support::OwnerOf(e.path())));
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A member of the group puts a link where a level of the data folder was. The database
// steps and the data folder's deletion, run as root, create, move and delete nothing where
// the link leads.
TEST_F(ServiceCommandsTest, RootFollowsNoLinkOnTheWayToTheDataFolder) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a group member";
  const std::string documents = platform::CommonDocumentsFolder();
  ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(documents.c_str(), 0, testing_support::GroupMember().groups[0]), 0);
  ASSERT_EQ(::chmod(documents.c_str(), 02770), 0);
  const std::string data = DataFolder();
  const std::string product = data.substr(0, data.rfind('/'));
  WithManager([](IServiceStorageManager*) {});
  ASSERT_EQ(m_commands->ReplaceStorageDatabase(), S_OK);
  ASSERT_TRUE(fs::is_directory(data + "/Temp"));

  // B's link at each level is set aside, and root makes its own level there.
  struct Case {
    const char* what;
    std::string level;  // what B replaces
    std::string leadsTo;  // inside the root-only folder, laid out as the data folder
  };
  const Case cases[] = {
      {"product folder", product, ""},
      {"data folder", data, "/Orbeam"},
      {"Temp", data + "/Temp", "/Orbeam/Temp"},  // last: its deletion row removes the data folder
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string secret = m_root / ("secret" + std::to_string(n++));
    ASSERT_TRUE(fs::create_directories(secret + "/Orbeam/Temp"));
    testing_support::PutFile(secret + "/Orbeam/VantyxStorage.db", "keep");
    testing_support::PutFile(secret + "/Orbeam/Temp/VantyxStorage.db", "keep");
    ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
    const std::vector<std::string> before = TreeBelow(secret);
    ASSERT_EQ(::rename(c.level.c_str(), (c.level + ".sound").c_str()), 0);
    ASSERT_TRUE(testing_support::AsGroupMember(
        [&] { ASSERT_EQ(::symlink((secret + c.leadsTo).c_str(), c.level.c_str()), 0); }));

    CServiceHostCommands commands(Options());
    EXPECT_EQ(commands.ReplaceStorageDatabase(), S_OK);
    EXPECT_EQ(commands.MoveStorageDatabaseToTemp(), 1);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(c.level)));
    commands.DeleteTempStorageDatabase();
    commands.DeleteStorageDatabase();
    commands.DeleteDataFolder();
    EXPECT_EQ(TreeBelow(secret), before);
    fs::remove_all(c.level);  // root's new level, unless deleted with the data folder
    if (fs::exists(c.level + ".sound")) {
      ASSERT_EQ(::rename((c.level + ".sound").c_str(), c.level.c_str()), 0);
    }
  }
}

// The replace step moves the database aside only with its redo log and journals, through
// the storage library, after the log is replayed into it: a writer killed while it
// created accounts loses none that it had acknowledged, and nothing of the database stays
// in the data folder. The writer and the checker are the kill tests' helper, the database's
// folder their platform root.
TEST_F(ServiceCommandsTest, TheReplacesMoveAfterAKilledWriterKeepsEveryAcknowledgedAccount) {
  WithManager([](IServiceStorageManager*) {});
  const std::string data = DataFolder();
  const std::string temp = data + "/Temp";
  std::string state;
  {
    ChildProcess writer = ChildProcess::Start("kill_writer_helper", {data, "account", "a", "new", "-1", "-"});
    const std::optional<std::string> verdict = writer.ReadLine(testing_support::kPatience);
    ASSERT_TRUE(verdict && verdict->rfind("verdict ok ", 0) == 0) << verdict.value_or("no verdict");
    ASSERT_EQ(writer.ReadLine(testing_support::kPatience), "ready");
    for (int k = 0; k < 5; ++k) {
      const std::optional<std::string> line = writer.ReadLine(testing_support::kPatience);
      ASSERT_TRUE(line && line->rfind("committed ", 0) == 0) << line.value_or("no line");
      state = line->substr(10, line->find(' ', 10) - 10);
    }
    writer.Kill(SIGKILL);
    writer.Wait();
  }
  ASSERT_EQ(m_commands->MoveStorageDatabaseToTemp(), 1);
  for (const auto& entry : fs::directory_iterator(data))
    EXPECT_EQ(entry.path().filename().string().rfind("VantyxStorage.db", 0), std::string::npos)
        << entry.path() << " stayed behind";
  const std::vector<std::string> aside = AsideFolders(temp);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(fs::exists(aside[0] + "/VantyxStorage.db-redo"));
  struct stat folder;
  ASSERT_EQ(::lstat(aside[0].c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  // The one scope in flight at the kill may be there too.
  ChildProcess checker = ChildProcess::Start("kill_writer_helper", {aside[0], "account", "a", state, "0", "-"});
  const std::optional<std::string> verdict = checker.ReadLine(testing_support::kPatience);
  EXPECT_TRUE(verdict && verdict->rfind("verdict ok ", 0) == 0) << verdict.value_or("no verdict");
  EXPECT_EQ(checker.Wait(), 0);
}

// Whatever lies in Temp at the database's names, a member's or left before, the install
// moves the database aside into a folder of its own under a fresh name and puts a new,
// empty one in place; it leaves what others keep in Temp alone and nothing of its own.
TEST_F(ServiceCommandsTest, NothingInTempKeepsTheInstallFromMakingANewDatabase) {
  const bool member = testing_support::CanActAsGroupMember();
  if (member) {
    ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);
  }
  const std::string temp = DataFolder() + "/Temp";
  ASSERT_TRUE(fs::create_directories(temp));
  ASSERT_EQ(m_commands->ReplaceStorageDatabase(), S_OK);  // Temp as the install makes it
  struct Plant {
    const char* what;
    bool byMember;
    std::function<void()> make;
  };
  auto file = [&](const std::string& name) { testing_support::PutFile(temp + "/" + name, "not a database"); };
  const Plant plants[] = {
      {"a file left at the database's name", false, [&] { file("VantyxStorage.db"); }},
      {"a member's file at the database's name", true, [&] { file("VantyxStorage.db"); }},
      {"a member's 0600 file at the database's name", true,
       [&] {
         file("VantyxStorage.db");
         ASSERT_EQ(::chmod((temp + "/VantyxStorage.db").c_str(), 0600), 0);
       }},
      {"a member's folder at the database's name", true,
       [&] { ASSERT_EQ(::mkdir((temp + "/VantyxStorage.db").c_str(), 0700), 0); }},
      {"a member's link to the database", true,
       [&] { ASSERT_EQ(::symlink((DataFolder() + "/VantyxStorage.db").c_str(), (temp + "/VantyxStorage.db").c_str()), 0); }},
      {"a member's log and journal", true,
       [&] {
         file("VantyxStorage.db-redo");
         file("VantyxStorage.db-journal-0000000000000000");
       }},
      {"a member's folders at names like the install's", true,
       [&] {
         ASSERT_EQ(::mkdir((temp + "/.set-aside-VantyxStorage.db-0000000000000000").c_str(), 0700), 0);
         file(".set-aside-VantyxStorage.db-ffffffffffffffff");
       }},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    if (plant.byMember && !member) continue;  // needs root to act as a member
    AddAccount(u"a@b.cn", u"secret");
    ASSERT_EQ(AccountCount(), 1u);
    if (plant.byMember) {
      ASSERT_TRUE(testing_support::AsGroupMember(plant.make));
    } else {
      plant.make();
    }
    std::vector<std::string> before;
    for (const auto& entry : fs::directory_iterator(temp)) before.push_back(entry.path());
    std::sort(before.begin(), before.end());

    EXPECT_EQ(m_commands->ReplaceStorageDatabase(), S_OK);
    EXPECT_EQ(AccountCount(), 0u);
    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(temp)) after.push_back(entry.path());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);  // the plants stay, and the install left nothing of its own
    for (const auto& entry : fs::directory_iterator(temp)) fs::remove_all(entry.path());
  }
}

// The whole life: install, an account, commit starts the real program with the real
// provider library, which logs the account in at the fake sync server; stop; uninstall.
TEST_F(ServiceCommandsTest, InstalledServiceLogsTheAccountInAndUninstallCleansUp) {
  m_commands->InstallService();
  AddAccount(u"a@b.cn", u"secret");
  m_output.clear();
  m_commands->CommitService();
  EXPECT_EQ(m_output, u"VantyxWindowsService is started.\n");
  ASSERT_TRUE(m_sync.WaitForDocuments(1, std::chrono::seconds(30)));
  EXPECT_NE(m_sync.Documents()[0].find("LOGIN"), std::string::npos);

  platform::ServiceManager scm;
  ASSERT_EQ(scm.Open(), 0u);
  platform::SERVICE_STATUS s{};
  ASSERT_EQ(scm.QueryServiceStatus(u"VantyxWindowsService", &s), 0u);
  EXPECT_EQ(s.dwCurrentState, platform::SERVICE_RUNNING);
  EXPECT_EQ(s.dwControlsAccepted, platform::SERVICE_ACCEPT_STOP | platform::SERVICE_ACCEPT_SHUTDOWN);
  // Interrogate changes nothing; pause is not accepted.
  const size_t entries = LogMessages().size();
  ASSERT_EQ(scm.ControlService(u"VantyxWindowsService", platform::SERVICE_CONTROL_INTERROGATE, &s), 0u);
  EXPECT_EQ(s.dwCurrentState, platform::SERVICE_RUNNING);
  EXPECT_EQ(scm.ControlService(u"VantyxWindowsService", platform::SERVICE_CONTROL_PAUSE, &s),
            platform::ERROR_INVALID_SERVICE_CONTROL);
  EXPECT_EQ(LogMessages().size(), entries);

  m_output.clear();
  m_http.SetDefaultResponse(FakeHttpResponse::WithStatus(200, "<result/>"));
  m_commands->UninstallService();
  EXPECT_EQ(m_output, u"Stopping VantyxWindowsService.\nVantyxWindowsService is stopped.\n"
                      u"VantyxWindowsService is removed.\n");
  ASSERT_TRUE(WaitUntilGone());
  ASSERT_EQ(m_http.Requests().size(), 1u);
  EXPECT_EQ(m_http.Requests()[0].target, "/pc/delete_pc");
  EXPECT_FALSE(fs::exists(platform::CommonDocumentsFolder() + "/Vantyx/Orbeam"));

  const auto messages = LogMessages();
  for (const char16_t* m : {u"VantyxWindowsService Start start", u"VantyxWindowsService Start end",
                            u"VantyxWindowsService Stop start", u"VantyxWindowsService Stop end"})
    EXPECT_NE(std::find(messages.begin(), messages.end(), m), messages.end());
}

// A stop sent while the starting service recovers a long log (100,000 batches, which
// rewrite bytes the database holds), as a stop control or as systemd sends it (SIGTERM),
// ends the service within 5 s and leaves the log; the next open replays it and keeps the
// account.
TEST_F(ServiceCommandsTest, AStopWhileTheStartingServiceRecoversEndsItAndLosesNothing) {
  const std::vector<StopWay> ways = StopWays();
  m_commands->InstallService();
  AddAccount(u"a@b.cn", u"secret");
  const std::string database = DataFolder() + "/VantyxStorage.db";
  const std::string log = database + "-redo";
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    struct stat st;
    ASSERT_EQ(::stat(database.c_str(), &st), 0);
    const std::vector<BYTE> held = ReadFileBytes(database, 4096, 64);
    ASSERT_EQ(held.size(), 64u);
    const std::vector<BYTE> header = ReadFileBytes(log, 0, 64);
    ASSERT_EQ(header.size(), 64u);
    uint64_t generation = 0;
    for (int i = 7; i >= 0; --i) generation = generation << 8 | header[8 + i];
    uint64_t id = 0;
    for (int i = 7; i >= 0; --i) id = id << 8 | header[40 + i];
    engine_test::LogWriter writer(uint64_t(st.st_dev), uint64_t(st.st_ino), generation, id);
    for (int k = 0; k < 100000; ++k) {
      writer.Image(4096 + k % 64, {held[k % 64]});
      writer.Commit(1);
    }
    {
      std::ofstream out(log, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(writer.Bytes_().data()), std::streamsize(writer.Bytes_().size()));
      ASSERT_TRUE(out.good());
    }

    m_commands->CommitService();
    platform::ServiceManager scm;
    ASSERT_EQ(scm.Open(), 0u);
    ASSERT_TRUE(WaitForState(scm, platform::SERVICE_START_PENDING, std::chrono::seconds(30)));
    auto stopping = std::async(std::launch::async, way.stop);
    EXPECT_TRUE(WaitUntilGone(std::chrono::seconds(5))) << "the service ran on for more than 5 s after the stop";
    stopping.wait();
    EXPECT_GT(fs::file_size(log), 64u) << "the recovery was not cut short: the log was reset";

    EXPECT_EQ(AccountCount(), 1u);
    EXPECT_EQ(ReadFileBytes(database, 4096, 64), held);
    EXPECT_EQ(fs::file_size(log), 64u) << "the next open did not finish the recovery";
  }
}

// A member of the product group holds the database's file-wide lock while the service
// starts: a stop control or SIGTERM ends the start within 5 s; without a stop the start
// goes on within its bound (the open is given up, the service runs and opens the database
// once the member lets go); the event log names the member.
TEST_F(ServiceCommandsTest, AMemberHoldingTheDatabaseLockNeitherHangsTheStartNorItsStop) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a member of the product group";
  std::vector<StopWay> ways = StopWays();
  ways.push_back({"no stop", nullptr});
  ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);
  m_commands->InstallService();
  AddAccount(u"a@b.cn", u"secret");
  const std::string database = DataFolder() + "/VantyxStorage.db";
  auto member = testing_support::ChildProcess::Start(
      "member_process_helper", {std::to_string(testing_support::kGroupMemberUid),
                                std::to_string(testing_support::GroupMember().groups.at(0))});
  ASSERT_TRUE(member.WaitForLine("ready"));
  ASSERT_TRUE(member.WriteLine("wide " + database));
  ASSERT_EQ(member.ReadLine(), "locked " + std::to_string(member.Pid()));
  const std::u16string holder = platform::Utf8ToUtf16(" is locked by process " + std::to_string(member.Pid()) +
                                                      " (user " + std::to_string(testing_support::kGroupMemberUid) + ")");
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const size_t entries = platform::ReadEventLog().size();
    m_commands->CommitService();
    platform::ServiceManager scm;
    ASSERT_EQ(scm.Open(), 0u);
    platform::SERVICE_STATUS s{};
    if (way.stop) {
      ASSERT_TRUE(WaitForState(scm, platform::SERVICE_START_PENDING, std::chrono::seconds(30)));
      auto stopping = std::async(std::launch::async, way.stop);
      EXPECT_TRUE(WaitUntilGone(std::chrono::seconds(5))) << "the service ran on for more than 5 s after the stop";
      stopping.wait();
    } else {
      // The provider opens twice before it gives up: each wait ends at the bound.
      EXPECT_TRUE(WaitForState(scm, platform::SERVICE_RUNNING, 2 * kRootBound + std::chrono::seconds(10)));
      // Once the member lets go, a later pass opens the database and logs the account in.
      member.CloseInput();
      EXPECT_EQ(member.Wait(), 0);
      ASSERT_TRUE(m_sync.WaitForDocuments(1, std::chrono::seconds(30)));
      EXPECT_NE(m_sync.Documents()[0].find("LOGIN"), std::string::npos);
      ASSERT_EQ(scm.ControlService(u"VantyxWindowsService", platform::SERVICE_CONTROL_STOP, &s), 0u);
      EXPECT_TRUE(WaitUntilGone(std::chrono::seconds(5)));
    }
    bool named = false;
    const auto log = platform::ReadEventLog();
    for (size_t i = entries; i < log.size(); ++i)
      named = named || (log[i].source == u"VantyxStorage" && log[i].strings.size() == 1 &&
                        log[i].strings[0].find(holder) != std::u16string::npos);
    EXPECT_TRUE(named) << "no event-log line names the member";
  }
  EXPECT_EQ(AccountCount(), 1u);
}

// A member of the product group holds the guard byte of the manager mutex's file, planted
// before the start: the service's opens give up within their bound, the service runs, and
// SIGTERM ends it within its stop's bound. Held plainly, the event log names the member;
// held behind a crowd of byte locks and duplicated descriptors, or through a mapping only,
// the look-up that would name it ends within its budget, whatever it found.
TEST_F(ServiceCommandsTest, AMemberHoldingAnObjectsGuardNeitherHangsTheStartNorItsStop) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a member of the product group";
  ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);
  m_commands->InstallService();
  AddAccount(u"a@b.cn", u"secret");
  ASSERT_GE(platform::OpenKernelObjectDirectory(true), 0);
  const std::string guard = platform::KernelObjectDirectory() + "/" +
                            platform::KernelObjectFileName(u"Global\\ServiceManagerStorage-Vantyx");
  const struct {
    const char* command;
    bool named;                     // the event log names the member
    std::chrono::seconds stopBound;  // from SIGTERM to the service's end
  } holds[] = {
      {"guard", true, std::chrono::seconds(5)},
      {"crowd guard", false, std::chrono::seconds(10)},
      {"mapped guard", false, std::chrono::seconds(10)},
  };
  for (const auto& hold : holds) {
    SCOPED_TRACE(hold.command);
    auto member = testing_support::ChildProcess::Start(
        "member_process_helper", {std::to_string(testing_support::kGroupMemberUid),
                                  std::to_string(testing_support::GroupMember().groups.at(0))});
    ASSERT_TRUE(member.WaitForLine("ready"));
    ASSERT_TRUE(member.WriteLine(std::string(hold.command) + " " + guard));
    ASSERT_EQ(member.ReadLine(std::chrono::seconds(120)), "locked " + std::to_string(member.Pid()));
    const size_t entries = platform::ReadEventLog().size();

    m_commands->CommitService();
    platform::ServiceManager scm;
    ASSERT_EQ(scm.Open(), 0u);
    EXPECT_TRUE(WaitForState(scm, platform::SERVICE_RUNNING, std::chrono::seconds(60)));
    if (hold.named) {
      const std::u16string holder =
          platform::Utf8ToUtf16("process " + std::to_string(member.Pid()) + " (user " +
                                std::to_string(testing_support::kGroupMemberUid) + ") holds the guard");
      EXPECT_TRUE(testing_support::Eventually([&] {
        const auto log = platform::ReadEventLog();
        for (size_t i = entries; i < log.size(); ++i) {
          for (const std::u16string& text : log[i].strings) {
            if (text.find(holder) != std::u16string::npos) return true;
          }
        }
        return false;
      })) << "no event-log line names the member";
    }
    StopWays()[1].stop();  // SIGTERM, as systemd sends it
    EXPECT_TRUE(WaitUntilGone(hold.stopBound))
        << "the service ran on for more than " << hold.stopBound.count() << " s after SIGTERM";
    member.CloseInput();
    EXPECT_EQ(member.Wait(), 0);
  }
}

// A program of the version before an update still runs (it holds the manager's mutex, in
// that version's layout) when the new service starts, with the database there or, as an
// update leaves it, removed: the service runs without it and says why in the event log,
// and once that program has ended it opens the database and logs the account in.
TEST_F(ServiceCommandsTest, AProgramOfTheEarlierVersionKeepsTheServiceOffTheDatabaseUntilItEnds) {
  for (const bool databaseThere : {false, true}) {
    SCOPED_TRACE(databaseThere ? "database there" : "database removed");
    m_commands->InstallService();
    if (databaseThere) {
      AddAccount(u"a@b.cn", u"secret");
    } else {
      fs::remove(DataFolder() + "/VantyxStorage.db");  // as an update's uninstall leaves it
    }
    platform::UniqueFd earlier = testing_support::HoldAsEarlierVersion(u"Global\\ServiceManagerStorage-Vantyx", 1);
    ASSERT_TRUE(earlier);
    const size_t entries = platform::ReadEventLog().size();
    const size_t documents = m_sync.Documents().size();

    m_commands->CommitService();
    platform::ServiceManager scm;
    ASSERT_EQ(scm.Open(), 0u);
    EXPECT_TRUE(WaitForState(scm, platform::SERVICE_RUNNING, std::chrono::seconds(30)));
    // Event-log lines (root's) that say why the database does not open.
    const auto why = [&] {
      size_t lines = 0;
      const auto log = platform::ReadEventLog();
      for (size_t i = entries; i < log.size(); ++i)
        for (const std::u16string& text : log[i].strings)
          lines += text.find(u"held by a program of an earlier version") != std::u16string::npos;
      return lines;
    };
    if (::geteuid() == 0) {
      EXPECT_TRUE(testing_support::Eventually([&] { return why() > 0; })) << "no event-log line says why";
    }
    EXPECT_EQ(m_sync.Documents().size(), documents) << "the service logged in beside the earlier program";

    earlier.Reset();  // that program ends
    if (!databaseThere) AddAccount(u"a@b.cn", u"secret");
    ASSERT_TRUE(m_sync.WaitForDocuments(documents + 1, std::chrono::seconds(30)));
    EXPECT_NE(m_sync.Documents()[documents].find("LOGIN"), std::string::npos);
    // Said once, though the service tried again and again.
    if (::geteuid() == 0) {
      EXPECT_EQ(why(), 1u);
    }
    platform::SERVICE_STATUS s{};
    ASSERT_EQ(scm.ControlService(u"VantyxWindowsService", platform::SERVICE_CONTROL_STOP, &s), 0u);
    EXPECT_TRUE(WaitUntilGone(std::chrono::seconds(5)));
  }
}

}  // namespace

namespace {

// A member of the product group holds the database's file-wide lock or the manager's mutex
// while root runs the install or the uninstall command: the command ends
// (each of its waits at the bound), and one event-log line names the member, however many of
// its waits gave up while the member kept holding.
TEST_F(ServiceCommandsTest, AMemberHoldingALockHoldsNoRootCommandForever) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a member of the product group";
  ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);
  struct Case {
    const char* lock;
    const char* command;  // to the member helper, with the name it holds
    const char16_t* line;
  };
  const std::string database = "wide " + DataFolder() + "/VantyxStorage.db";
  const Case cases[] = {
      {"the manager's mutex", "mutex Global\\ServiceManagerStorage-Vantyx", u"-install"},
      {"the manager's mutex", "mutex Global\\ServiceManagerStorage-Vantyx", u"-uninstall"},
      {"the database's file-wide lock", database.c_str(), u"-install"},
      {"the database's file-wide lock", database.c_str(), u"-uninstall"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lock) + ", " + platform::Utf16ToUtf8(c.line));
    m_commands = std::make_unique<CServiceHostCommands>(Options());
    m_commands->InstallService();
    if (AccountCount() == 0) AddAccount(u"a@b.cn", u"secret");
    auto member = testing_support::ChildProcess::Start(
        "member_process_helper", {std::to_string(testing_support::kGroupMemberUid),
                                  std::to_string(testing_support::GroupMember().groups.at(0))});
    ASSERT_TRUE(member.WaitForLine("ready"));
    // Root's object, as the service keeps it (root opens no object a member made first).
    const std::string command = c.command;
    std::unique_ptr<platform::NamedMutex> roots;
    if (command.rfind("mutex ", 0) == 0) {
      roots = platform::NamedMutex::OpenOrCreate(platform::Utf8ToUtf16(command.substr(6)));
      ASSERT_TRUE(roots);
    }
    ASSERT_TRUE(member.WriteLine(command));
    ASSERT_EQ(member.ReadLine(), "locked " + std::to_string(member.Pid()));
    const std::u16string holder = platform::Utf8ToUtf16(" by process " + std::to_string(member.Pid()) + " (user " +
                                                        std::to_string(testing_support::kGroupMemberUid) + ")");
    const size_t entries = platform::ReadEventLog().size();
    const auto started = std::chrono::steady_clock::now();
    {
      ScopedEnv restored(platform::kRootCommandVariable, std::nullopt);  // the command marks the process
      auto command = std::async(std::launch::async, [&] { return ServiceHostMain(c.line, *m_commands); });
      ASSERT_EQ(command.wait_for(std::chrono::minutes(3)), std::future_status::ready) << "the command still waits";
      EXPECT_EQ(command.get(), 0);
    }
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    size_t named = 0;
    const auto log = platform::ReadEventLog();
    for (size_t i = entries; i < log.size(); ++i)
      named += log[i].source == u"VantyxStorage" && log[i].strings.size() == 1 &&
               log[i].strings[0].find(holder) != std::u16string::npos;
    std::string lines;
    for (size_t i = entries; i < log.size(); ++i)
      for (const auto& text : log[i].strings) lines += platform::Utf16ToUtf8(text) + "\n";
    EXPECT_EQ(named, 1u) << "one event-log line names the member; took " << took.count() << " s; the lines:\n" << lines;
    member.CloseInput();
    EXPECT_EQ(member.Wait(), 0);
  }
}

}  // namespace
