// What the tests of the service host's commands share: readers of the data folder's
// database, members' hives, the ways a stop reaches the service, and the fixture.
#pragma once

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
#include "tests/support/app_data_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/earlier_version_object.h"
#include "tests/support/file_contents.h"
#include "tests/support/group_member.h"
#include "tests/support/hosted_service_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"
#include "tests/storage/engine/redo_log_writer.h"
#include "storage/engine/blocks/file_wide_wait.h"
#include "platform/fs/byte_lock.h"
#include "service_host/vantyx_windows_service.h"

namespace service_commands_testing {

namespace fs = std::filesystem;
using platform::ComPtr;
using platform::RegistryKey;
using testing_support::FakeHttpResponse;
using testing_support::FakeHttpServer;

inline constexpr char16_t kUpdateKey[] = u"Software\\Vantyx\\\u5c9a\u5c7f\u574a\\Update";
inline constexpr char16_t kLoginKey[] = u"Software\\Vantyx\\\u5c9a\u5c7f\u574a\\Login";

using testing_support::ChildProcess;
using testing_support::ScopedEnv;

inline std::string DataFolder() { return testing_support::AppDataFolderUtf8(); }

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

inline void AddAccount(const WCHAR* name, const WCHAR* password) {
  ASSERT_GE(ServiceStorageCreateStorage(name, password, u"00-1A-2B-3C-4D-5E", u"Name", u"PC", u"", u"/receive", password),
            0);
  CallServiceStorageUninitialize();
}

inline std::u16string AccountString(const WCHAR* account, DWORD id) {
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

inline std::vector<BYTE> ReadFileBytes(const std::string& path, uint64_t at, size_t count) {
  std::ifstream in(path, std::ios::binary);
  std::vector<BYTE> bytes(count);
  in.seekg(std::streamoff(at));
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(count));
  return in ? bytes : std::vector<BYTE>();
}

// The folders of `temp` that the install set a database aside in.
inline std::vector<std::string> AsideFolders(const std::string& temp) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(temp))
    if (entry.path().filename().string().rfind(".set-aside-VantyxStorage.db-", 0) == 0) found.push_back(entry.path());
  return found;
}

inline DWORD AccountCount() {
  DWORD count = 99;
  WithManager([&](IServiceStorageManager* manager) { count = manager->GetStorageCount(); });
  return count;
}

// The hive of the local user `uid`, named as its user's (uid<N> without a passwd name): a
// copy of the current user's hive, that user's own, as HKEY_USERS takes it for the service.
// Needs root to hand the file over.
inline std::string AddHive(uid_t uid) {
  RegistryKey key;
  EXPECT_EQ(RegistryKey::CurrentUser().Create(u"Software", platform::KEY_ALL_ACCESS, &key), 0);
  const std::string user = platform::hive::HiveUserName(uid);
  const std::string path = platform::RegistryHivePath(user);
  fs::copy_file(platform::RegistryHivePath(platform::CurrentRegistryUser()), path,
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(::chown(path.c_str(), uid, uid), 0);
  return user;
}
inline constexpr uid_t kFirstHiveUid = 5000;  // users with a hive of their own

inline RegistryKey HiveKey(const std::string& user, const std::u16string& path) {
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
inline std::vector<StopWay> StopWays() {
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

// The host's commands against two network interfaces, eth0 and eth1.
class ServiceCommandsTest : public testing_support::HostedServiceTest {
 protected:
  ServiceCommandsTest() { m_sysfs.Add("eth1", 3, 1, "00:1a:2b:3c:4d:5f"); }

  std::vector<std::u16string> LogMessages() {
    std::vector<std::u16string> m;
    for (const platform::EventLogEntry& e : platform::ReadEventLog())
      if (e.strings.size() == 2) m.push_back(e.strings[1]);
    return m;
  }
};

}  // namespace service_commands_testing
