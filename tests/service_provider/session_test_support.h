// What the session and provider tests share: accounts in a real database opened through
// the storage library, the sync server's documents as the wire carries them, a clock the
// test moves, and the sync endpoints pointed at a fake server.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "common/events/event.h"
#include "common/interfaces/service_storage_manager_interface.h"
#include "platform/base/convert.h"
#include "platform/fs/roots.h"
#include "platform/kobj/object_directory.h"
#include "platform/sync/clock.h"
#include "tests/storage/exports/storage_library.h"

namespace session_testing {

using platform::ComPtr;

inline const std::string kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// A command as the server relays it from a phone.
inline std::string CommandDocument(const std::string& name, const std::string& uuid) {
  return kDeclaration + R"(<protocol version="2.0" uuid=")" + uuid + R"("><commands><command name=")" + name +
         R"(" uuid=")" + uuid + R"("/></commands></protocol>)";
}

// The server's answer to a command of the PC.
inline std::string NotificationDocument(const std::string& name, int returnCode) {
  return kDeclaration + R"(<protocol version="2.0" uuid="n"><notifications><notification_command name=")" + name +
         R"(" uuid="n" version="1"><return>)" + std::to_string(returnCode) +
         R"(</return></notification_command></notifications></protocol>)";
}

// A tick count that moves only when the test moves it; installed for the object's life.
class SteppingClock : public platform::IClock {
 public:
  SteppingClock() { platform::SetClock(this); }
  ~SteppingClock() override { platform::SetClock(nullptr); }
  SteppingClock(const SteppingClock&) = delete;
  SteppingClock& operator=(const SteppingClock&) = delete;

  void Advance(uint64_t milliseconds) { m_tick += milliseconds; }

  uint64_t TickCount64() override { return m_tick.load(); }
  SYSTEMTIME LocalTime() override { return SYSTEMTIME{2026, 12, 6, 12, 22, 0, 0, 0}; }
  SYSTEMTIME SystemTime() override { return LocalTime(); }

 private:
  std::atomic<uint64_t> m_tick{5'000'000};
};

// Points the session's sync host at 127.0.0.1:port for the object's life.
class ScopedSyncEndpoint {
 public:
  explicit ScopedSyncEndpoint(unsigned short port) {
    setenv("VANTYX_SYNC_HOST", "127.0.0.1", 1);
    setenv("VANTYX_SYNC_SESSION_PORT", std::to_string(port).c_str(), 1);
  }
  ~ScopedSyncEndpoint() {
    unsetenv("VANTYX_SYNC_HOST");
    unsetenv("VANTYX_SYNC_SESSION_PORT");
  }
  ScopedSyncEndpoint(const ScopedSyncEndpoint&) = delete;
  ScopedSyncEndpoint& operator=(const ScopedSyncEndpoint&) = delete;
};

// The process-wide manager of the storage library on the database of `folder`, created
// when missing; null on failure.
inline ComPtr<IServiceStorageManager> OpenManager(const std::u16string& folder) {
  const storage_library::Exports& exports = storage_library::Load();
  if (!exports.Loaded()) return nullptr;
  LONG rc = exports.Initialize(0, folder.c_str());
  if (rc == 2 && exports.Create(folder.c_str()) == 0) rc = exports.Initialize(0, folder.c_str());
  if (rc != 0) return nullptr;
  IServiceStorageManager* manager = nullptr;
  if (exports.GetManager(&manager) != 0) return nullptr;
  return ComPtr<IServiceStorageManager>::Attach(manager);
}

inline void CloseManager() { storage_library::Load().Uninitialize(); }

// Adds an account whose e-mail is its name and whose login settings are the given values.
inline ComPtr<IServiceStorage> AddAccount(IServiceStorageManager* manager, const std::u16string& name,
                                          UINT loginDisable = 1, UINT loginDefault = 1) {
  EXPECT_EQ(manager->Lock(StorageLockMode::kWrite), S_OK);
  EXPECT_EQ(manager->CreateStorage(name.c_str()), S_OK);
  EXPECT_EQ(manager->Unlock(StorageLockMode::kWrite), S_OK);
  ComPtr<IServiceStorage> storage;
  EXPECT_EQ(manager->GetStorage(name.c_str(), 0, storage.Put()), S_OK);
  if (!storage) return nullptr;
  EXPECT_EQ(storage->Lock(StorageLockMode::kWrite), S_OK);
  ComPtr<ISmartStore> setting;
  EXPECT_TRUE(storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0));
  if (setting) {
    EXPECT_EQ(setting->SetString(0x10001, nullptr, name.c_str()), S_OK);
    EXPECT_EQ(setting->SetUInt(0x10011, nullptr, loginDisable), S_OK);
    EXPECT_EQ(setting->SetUInt(0x10015, nullptr, loginDefault), S_OK);
  }
  setting.Reset();
  EXPECT_EQ(storage->Unlock(StorageLockMode::kWrite), S_OK);
  return storage;
}

// Watches the kernel-object directory for the accounts' mutexes: each object file is made
// by the first process that opens the account and removed by the last that lets it go.
class AccountsComeAndGo {
 public:
  explicit AccountsComeAndGo(const std::vector<std::string>& accounts)
      : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    EXPECT_GE(m_fd, 0);
    EXPECT_GE(::inotify_add_watch(m_fd, platform::KernelObjectDirectory().c_str(), IN_CREATE | IN_DELETE), 0);
    for (const std::string& account : accounts) {
      const std::u16string mutex = u"Global\\ServiceStorage-Vantyx-" + platform::Utf8ToUtf16(account);
      m_waiting.emplace(platform::KernelObjectFileName(mutex), false);
    }
  }
  AccountsComeAndGo(const AccountsComeAndGo&) = delete;
  AccountsComeAndGo& operator=(const AccountsComeAndGo&) = delete;
  ~AccountsComeAndGo() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // Whether every account was opened and let go again (made, then removed) within `bound`.
  bool Wait(std::chrono::seconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    alignas(inotify_event) char buffer[64 * 1024];
    while (!m_waiting.empty() && std::chrono::steady_clock::now() < until) {
      pollfd ready{m_fd, POLLIN, 0};
      if (::poll(&ready, 1, 200) <= 0) continue;
      const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
      EXPECT_NE(n, -1) << "the watch overflowed or failed";
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += ssize_t(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) ADD_FAILURE() << "the watch overflowed";
        if (!event->len) continue;
        auto it = m_waiting.find(event->name);
        if (it == m_waiting.end()) continue;
        if (event->mask & IN_CREATE) it->second = true;
        else if ((event->mask & IN_DELETE) && it->second) m_waiting.erase(it);
      }
    }
    return m_waiting.empty();
  }
  size_t Waiting() const { return m_waiting.size(); }

 private:
  int m_fd;
  std::map<std::string, bool> m_waiting;  // object file -> made since the watch began
};

// Raises an event on a dispatcher (an account storage or the manager), as a program does.
template <class Dispatcher>
void Raise(Dispatcher* dispatcher, const WCHAR* name) {
  auto event = ComPtr<Utility::CEvent>::Attach(new Utility::CEvent);
  ASSERT_EQ(event->Initialize(nullptr, name), S_OK);
  EXPECT_EQ(dispatcher->Dispatch(event.Get()), S_OK);
}

}  // namespace session_testing
