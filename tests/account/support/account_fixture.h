// Shared set-up of the account layer's tests: a temporary root with the user's desktop and
// documents, and the account web service on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/account_storage.h"
#include "account/new_user.h"
#include "common/module/app_data_folder.h"
#include "common/module/storage_loader.h"
#include "common/settings/out_text.h"
#include "platform/base/convert.h"
#include "tests/account/support/memory_profile.h"
#include "tests/account/support/recording_host.h"
#include "tests/account/support/user_places.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/support/app_data_folder.h"
#include "tests/support/temp_root.h"

namespace account_test {

using platform::ComPtr;
using testing_support::FakeHttpResponse;

constexpr char16_t kAccount[] = u"user@example.cn";
constexpr char16_t kMember[] = u"\u5f20\u4e09";

class AccountTest : public testing::Test {
 protected:
  AccountTest() { MakeUserFolders(); }
  ~AccountTest() override { CallServiceStorageUninitialize(); }

  std::string DataFolder() { return testing_support::AppDataFolderUtf8(); }

  // Runs `body` on the account's setting document under Lock(kWrite), and saves it.
  template <class F>
  void WithSetting(const std::u16string& account, F body) {
    ComPtr<IServiceStorageManager> manager;
    ASSERT_GE(GetStorageManager(manager.Put(), TRUE), 0);
    ComPtr<IServiceStorage> storage;
    ASSERT_EQ(manager->GetStorage(account.c_str(), 0, storage.Put()), S_OK);
    ASSERT_EQ(storage->Lock(StorageLockMode::kWrite), S_OK);
    ComPtr<ISmartStore> setting;
    ASSERT_TRUE(storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0));
    body(setting.Get());
    setting->Save();
    storage->Unlock(StorageLockMode::kWrite);
  }

  std::u16string Text(const std::u16string& account, DWORD id) {
    std::u16string text = u"<none>";
    WithSetting(account, [&](ISmartStore* s) {
      OutText t;
      if (SUCCEEDED(s->GetString(id, nullptr, &t.pszText, &t.cchText))) text = t.Str();
    });
    return text;
  }

  // 99 when the value cannot be read as a number.
  UINT UInt(const std::u16string& account, DWORD id) {
    UINT value = 99;
    WithSetting(account, [&](ISmartStore* s) {
      if (!s->HasValue(id, nullptr) || FAILED(s->GetUInt(id, nullptr, &value))) value = 99;
    });
    return value;
  }

  size_t Requests() { return m_server.Requests().size(); }

  testing_support::TempRoot m_root;
  LoopbackWebService m_web;
  testing_support::FakeHttpServer& m_server = m_web.server;
};

// Account names as long as the account forms take them, in ASCII (200 characters) and in
// CJK.
inline std::vector<std::u16string> LongAndCjkAccounts() {
  return {std::u16string(189, u'a') + u"@example.cn", std::u16string(40, u'\u5c9a')};
}

// The registration page as a user fills it.
inline NewUserPage FilledNewUserPage() {
  NewUserPage page;
  page.account = kAccount;
  page.password = u"secret1";
  page.confirmation = u"secret1";
  page.displayName = kMember;
  page.computerName = u"PC-1";
  page.serial = u"SN-7";
  page.macs = u"00-1A-2B-3C-4D-5E";
  return page;
}

// A reply of the account web service.
inline std::string Reply(const std::string& type, const std::string& code = "0", const std::string& extra = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><result><resultType>" + type + "</resultType><errorCode>" + code +
         "</errorCode>" + extra + "</result>";
}
inline std::string AccountReply(const std::string& type) {
  return Reply(type, "0",
               "<computerName>PC-1</computerName><memberName>\xE5\xBC\xA0\xE4\xB8\x89</memberName><sn>SN-7</sn>"
               "<macs>00-1A-2B-3C-4D-5E</macs>");
}

// The add-computer dialog as a test answers it: OK with "书房" and "local-access" unless
// `ok` is false; `shown` counts its runs.
struct AddComputerScript {
  int shown = 0;
  bool ok = true;

  AccountLoginController::AddComputerDialog Dialog() {
    return [this](std::u16string* name, std::u16string* access) {
      ++shown;
      if (!ok) return false;
      *name = u"\u4e66\u623f";
      *access = u"local-access";
      return true;
    };
  }
};

// A first online login with "记住密码" that the web service accepts: it creates the account
// on this PC.
inline void LogInFirst(testing_support::FakeHttpServer& server, AccountLoginController& dialog,
                       const std::u16string& account, const std::u16string& password) {
  server.Enqueue(FakeHttpResponse::WithStatus(200, AccountReply("success")));
  dialog.m_account = account;
  dialog.m_password = password;
  dialog.m_remember = TRUE;
  ASSERT_EQ(dialog.OnOK(), AccountLoginController::OkResult::Close);
}

}  // namespace account_test
