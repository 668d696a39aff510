// What the settings pages share: the account's setting ids, the storage held for a
// scope, credential reads, form posts and the account's events.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/account/account_forms.h"
#include "common/account/http_result.h"
#include "common/settings/local_smart_store.h"
#include "main_program/storage_lock.h"
#include "platform/base/unknown.h"

class CVantyxDoc;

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
  LockedSetting(CVantyxDoc& document, DWORD flags);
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
bool ReadCredentials(CVantyxDoc& document, std::u16string* email, std::u16string* password);
// This computer's MAC list; empty when it cannot be listed.
std::u16string MacList();

// Posts a form; the parsed reply, or null when there was none or it did not parse.
platform::ComPtr<CVantyxHttpResult> PostForm(ACCOUNT_FORM form, const std::vector<std::u16string>& values);
HttpResultType ReplyType(CVantyxHttpResult* reply);

// Raises a named event on the account storage's dispatcher.
HRESULT RaiseAccountEvent(CVantyxDoc& document, const WCHAR* name);

// The canonical path of an existing folder; nothing for anything else.
std::optional<std::u16string> ExistingFolder(const std::u16string& path);

// Upper-cases a-z only.
std::u16string UpperAscii(std::u16string text);

}  // namespace settings
