// What the settings tests of the layer and of both programs read back: the account's
// values through the pages' document, the shared folders a document hands out, and the two
// events the pages raise on the account.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "account/account_settings.h"
#include "common/interfaces/storage_lock.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/convert.h"

namespace account_test {

// A text of the document's bound account; "<unlocked>" or "<none>" when it cannot be read.
template <class Document>
std::u16string SettingText(Document& document, DWORD id) {
  const platform::ComPtr<IServiceStorage> storage = settings::BoundStorage(document);
  CStorageLockGuard<IServiceStorage> lock(storage.Get(), StorageLockMode::kRead);
  const auto setting = lock.Setting<CLocalSmartStore>();
  if (!setting) return u"<unlocked>";
  return settings::ReadText(setting.Get(), id).value_or(u"<none>");
}

// A number of the document's bound account; 99 when it cannot be read.
template <class Document>
UINT SettingUInt(Document& document, DWORD id) {
  const platform::ComPtr<IServiceStorage> storage = settings::BoundStorage(document);
  CStorageLockGuard<IServiceStorage> lock(storage.Get(), StorageLockMode::kRead);
  const auto setting = lock.Setting<CLocalSmartStore>();
  UINT value = 99;
  if (!setting || FAILED(setting->GetUInt(id, nullptr, &value))) return 99;
  return value;
}

// The folders a document handed out (a new array of new texts), freed.
inline std::vector<std::u16string> TakePaths(WCHAR** paths, DWORD count) {
  std::vector<std::u16string> out;
  for (DWORD i = 0; i < count; ++i) {
    out.emplace_back(paths[i]);
    delete[] paths[i];
  }
  delete[] paths;
  return out;
}

// The folder `name` below `root`, made when missing, as its canonical path.
inline std::u16string MadeFolder(const std::string& root, const std::string& name) {
  const std::string path = root + "/" + name;
  std::filesystem::create_directories(path);
  return platform::Utf8ToUtf16(std::filesystem::canonical(path).string());
}

// Counts "ServiceStorageEventSharePathUpdate" and "ServiceStorageEventDownloadPath" on the
// account while it lives. The counts are the process's (one counter at a time), so that a
// call the listener thread has begun never outlives them.
class SettingEvents {
 public:
  explicit SettingEvents(IServiceStorage* storage) : m_storage(storage) {
    s_sharePath = 0;
    s_downloadPath = 0;
    m_storage->AddEventHandler(kServiceStorageEventSharePathUpdate, OnSharePath, nullptr);
    m_storage->AddEventHandler(kServiceStorageEventDownloadPath, OnDownloadPath, nullptr);
  }
  ~SettingEvents() {
    m_storage->RemoveEventHandler(kServiceStorageEventSharePathUpdate, OnSharePath);
    m_storage->RemoveEventHandler(kServiceStorageEventDownloadPath, OnDownloadPath);
  }
  SettingEvents(const SettingEvents&) = delete;
  SettingEvents& operator=(const SettingEvents&) = delete;

  int SharePath() const { return s_sharePath.load(); }
  int DownloadPath() const { return s_downloadPath.load(); }

 private:
  static HRESULT OnSharePath(void*, IEvent*) {
    ++s_sharePath;
    return S_OK;
  }
  static HRESULT OnDownloadPath(void*, IEvent*) {
    ++s_downloadPath;
    return S_OK;
  }

  static inline std::atomic<int> s_sharePath{0};
  static inline std::atomic<int> s_downloadPath{0};
  platform::ComPtr<IServiceStorage> m_storage;
};

}  // namespace account_test
