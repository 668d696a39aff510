// What the settings pages of both desktop programs share: the account's setting ids, the
// storage held for a scope, credential reads, form posts and the account's events. The
// document type is the program's own (CVantyxDoc, CFerrimontDoc); it hands out the bound
// account with GetStorage() and its setting document with GetAccountSetting().
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/account/account_forms.h"
#include "common/account/http_result.h"
#include "common/account/storage_lock.h"
#include "common/settings/local_smart_store.h"
#include "platform/base/unknown.h"

namespace settings {

enum : DWORD {
  SETTING_EMAIL = 0x10001,
  SETTING_PASSWORD = 0x10002,
  SETTING_COMPUTER_MAC = 0x10003,
  SETTING_USER_NAME = 0x10006,
  SETTING_COMPUTER_NAME = 0x10007,
  SETTING_VNQ_ID = 0x10008,
  SETTING_LOG_CONTACT = 0x1000b,
  SETTING_LOG_SMS = 0x1000c,
  SETTING_LOG_CALL = 0x1000d,
  SETTING_STATUS_COMPUTER = 0x1000e,
  SETTING_LOGIN_AUTO = 0x1000f,
  SETTING_LOGIN_ACCESSCODE = 0x10012,
  SETTING_SHARED_FLAGS = 0x20002,
  SETTING_DOWNLOAD_PATH = 0x20003,
};

// The document's storage locked for a scope; the setting document is taken after the lock
// (a reload may replace it).
class LockedSetting {
 public:
  template <class Document>
  LockedSetting(Document& document, DWORD flags)
      : m_storage(platform::ComPtr<IServiceStorage>::Attach(document.GetStorage())) {
    m_lock.emplace(m_storage.Get(), flags);
    if (m_lock->Locked()) m_setting = platform::ComPtr<CLocalSmartStore>::Attach(document.GetAccountSetting());
  }
  bool Ok() const { return m_lock && m_lock->Locked() && m_setting; }
  CLocalSmartStore* Setting() const { return m_setting.Get(); }

 private:
  platform::ComPtr<IServiceStorage> m_storage;
  std::optional<CStorageLockGuard> m_lock;
  platform::ComPtr<CLocalSmartStore> m_setting;
};

// The text of a setting; nothing when absent.
std::optional<std::u16string> ReadText(ISmartStore* setting, DWORD id);

// E-mail and password under the read lock. False when either cannot be read.
template <class Document>
bool ReadCredentials(Document& document, std::u16string* email, std::u16string* password) {
  LockedSetting locked(document, STORAGE_LOCK_READ);
  if (!locked.Ok()) return false;
  auto e = ReadText(locked.Setting(), SETTING_EMAIL);
  auto p = ReadText(locked.Setting(), SETTING_PASSWORD);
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

// Raises a named event on the storage's dispatcher (E_UNEXPECTED without a storage).
HRESULT RaiseStorageEvent(IServiceStorage* storage, const WCHAR* name);
template <class Document>
HRESULT RaiseAccountEvent(Document& document, const WCHAR* name) {
  auto storage = platform::ComPtr<IServiceStorage>::Attach(document.GetStorage());
  return RaiseStorageEvent(storage.Get(), name);
}

// The canonical path of an existing folder; nothing for anything else.
std::optional<std::u16string> ExistingFolder(const std::u16string& path);

// Upper-cases a-z only.
std::u16string UpperAscii(std::u16string text);

}  // namespace settings
