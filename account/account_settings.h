// What the settings pages of both desktop programs share: the account's setting ids, the
// bound account, credential reads, form posts and the account's events. The document type
// is the program's own (CVantyxDoc, CFerrimontDoc); it hands out the bound account with
// GetStorage() and takes its lock with LockStorage(), as it takes its own, so that a wait
// for another holder shows; the pages take the setting document under that lock
// (CAccountSettingLock).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/account/account_forms.h"
#include "account/http_result.h"
#include "common/interfaces/raise_storage_event.h"
#include "common/interfaces/storage_lock.h"
#include "common/settings/local_smart_store.h"
#include "common/vocabulary/account_setting_ids.h"
#include "platform/base/unknown.h"

namespace settings {

// The document's bound account, or null.
template <class Document>
platform::ComPtr<IServiceStorage> BoundStorage(Document& document) {
  return platform::ComPtr<IServiceStorage>::Attach(document.GetStorage());
}

// The document's account locked through the document for a scope, and its setting document
// taken after the lock (a lock may bind the account again, and a reload replace the
// document).
template <class Document>
class CAccountSettingLock {
 public:
  CAccountSettingLock(Document& document, StorageLockMode mode)
      : m_lock(&document, mode), m_storage(m_lock.Locked() ? BoundStorage(document) : nullptr) {}
  CAccountSettingLock(const CAccountSettingLock&) = delete;
  CAccountSettingLock& operator=(const CAccountSettingLock&) = delete;

  bool Locked() const { return m_lock.Locked(); }
  // As the guard's: a writer's scope ends in a commit whose result is taken.
  [[nodiscard]] HRESULT Commit() {
    m_storage = nullptr;
    return m_lock.Commit();
  }
  [[nodiscard]] HRESULT CommitAfter(HRESULT hr) {
    m_storage = nullptr;
    return m_lock.CommitAfter(hr);
  }
  IServiceStorage* Storage() const { return m_storage.Get(); }
  // Null without the lock or without a setting document.
  platform::ComPtr<CLocalSmartStore> Setting() const { return m_storage ? AccountSetting(m_storage.Get()) : nullptr; }

 private:
  CStorageLockGuard<Document> m_lock;
  platform::ComPtr<IServiceStorage> m_storage;  // released before the lock
};

// The text of a setting; nothing when absent.
std::optional<std::u16string> ReadText(ISmartStore* setting, DWORD id);

// E-mail and password under the read lock. False when either cannot be read.
template <class Document>
bool ReadCredentials(Document& document, std::u16string* email, std::u16string* password) {
  const CAccountSettingLock lock(document, StorageLockMode::kRead);
  const auto setting = lock.Setting();
  if (!setting) return false;
  auto e = ReadText(setting.Get(), SETTING_ACCOUNT_EMAIL);
  auto p = ReadText(setting.Get(), SETTING_ACCOUNT_PASSWORD);
  if (!e || !p) return false;
  *email = std::move(*e);
  *password = std::move(*p);
  return true;
}

// This computer's MAC list; nothing when it cannot be listed.
std::optional<std::u16string> ReadMacList();
// The same, empty when it cannot be listed.
std::u16string MacList();

// Posts a form; the parsed reply, or null when there was none or it did not parse.
platform::ComPtr<CVantyxHttpResult> PostForm(ACCOUNT_FORM form, const std::vector<std::u16string>& values);
HttpResultType ReplyType(CVantyxHttpResult* reply);

// Raises a named event on the document's account storage (E_UNEXPECTED without one).
template <class Document>
HRESULT RaiseAccountEvent(Document& document, const WCHAR* name) {
  return RaiseStorageEvent(BoundStorage(document).Get(), name);
}

// The canonical path of an existing folder; nothing for anything else.
std::optional<std::u16string> ExistingFolder(const std::u16string& path);

// Upper-cases a-z only.
std::u16string UpperAscii(std::u16string text);

}  // namespace settings
