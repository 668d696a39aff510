// Shared set-up of the file transfer program's login and registration tests: a temporary
// root with the user's desktop and documents, a profile in memory, a recording prompt and
// the account web service on 127.0.0.1.
#pragma once

#include "transfer_program/shell/login_controller.h"
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/account/account_storage.h"
#include "common/account/new_user.h"
#include "common/module/storage_loader.h"
#include "common/settings/out_text.h"
#include "platform/base/convert.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/support/file_contents.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"
#include "transfer_program/shell/program_folders.h"

namespace pw_test {

using platform::ComPtr;
using testing_support::FakeHttpResponse;

constexpr char16_t kAccount[] = u"user@example.cn";
constexpr char16_t kOther[] = u"other@example.cn";
constexpr char16_t kMember[] = u"\u5f20\u4e09";

using testing_support::ScopedEnv;

class MemoryProfile final : public platform::ui::IProfile {
 public:
  std::map<std::pair<std::u16string, std::u16string>, std::u16string> strings;
  std::map<std::pair<std::u16string, std::u16string>, UINT> ints;

  std::u16string GetString(std::u16string_view s, std::u16string_view e, std::u16string_view fallback) override {
    auto it = strings.find({std::u16string(s), std::u16string(e)});
    return it == strings.end() ? std::u16string(fallback) : it->second;
  }
  bool WriteString(std::u16string_view s, std::u16string_view e, std::u16string_view value) override {
    strings[{std::u16string(s), std::u16string(e)}] = std::u16string(value);
    return true;
  }
  UINT GetInt(std::u16string_view s, std::u16string_view e, UINT fallback) override {
    auto it = ints.find({std::u16string(s), std::u16string(e)});
    return it == ints.end() ? fallback : it->second;
  }
  bool WriteInt(std::u16string_view s, std::u16string_view e, UINT value) override {
    ints[{std::u16string(s), std::u16string(e)}] = value;
    return true;
  }
  bool DeleteValue(std::u16string_view s, std::u16string_view e) override {
    strings.erase({std::u16string(s), std::u16string(e)});
    ints.erase({std::u16string(s), std::u16string(e)});
    return true;
  }
};

class RecordingPrompt final : public IAccountPrompt {
 public:
  std::vector<std::string> shown;  // text, then " (error)", " (information)" or ""
  void ShowMessage(const std::u16string& text, UINT icon) override {
    std::string line = platform::Utf16ToUtf8(text);
    if (icon == ACCOUNT_PROMPT_ERROR) line += " (error)";
    if (icon == ACCOUNT_PROMPT_INFORMATION) line += " (information)";
    shown.push_back(line);
  }
};

inline std::string Reply(const std::string& type, const std::string& code = "0", const std::string& extra = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><result><resultType>" + type + "</resultType><errorCode>" + code +
         "</errorCode>" + extra + "</result>";
}
inline std::string AccountReply(const std::string& type) {
  return Reply(type, "0",
               "<computerName>PC-1</computerName><memberName>\xE5\xBC\xA0\xE4\xB8\x89</memberName><sn>SN-7</sn>"
               "<macs>00-1A-2B-3C-4D-5E</macs>");
}

class PwAccountTest : public testing::Test {
 protected:
  PwAccountTest()
      : m_webHost("VANTYX_WEB_HOST", "127.0.0.1"),
        m_webScheme("VANTYX_WEB_SCHEME", "http"),
        m_webPort("VANTYX_WEB_PORT", std::to_string(m_server.Port())) {
    namespace fs = std::filesystem;
    fs::create_directories(platform::CommonDocumentsFolder());
    const std::string home = platform::UserHomeFolder();
    fs::create_directories(home + "/Desktop");
    fs::create_directories(home + "/Documents");
    m_state.SetReceiveFolder(u"/receive");
  }
  ~PwAccountTest() override { CallServiceStorageUninitialize(); }

  std::unique_ptr<ParcelwingLoginController> OpenDialog(bool* autoLogin = nullptr) {
    auto controller = std::make_unique<ParcelwingLoginController>(
        m_state, m_profile, m_prompt, [this](std::u16string* name, std::u16string* access) {
          ++m_addComputerShown;
          if (!m_addComputerOk) return false;
          *name = u"\u4e66\u623f";
          *access = u"local-access";
          return true;
        });
    const bool ended = controller->Open();
    if (autoLogin) *autoLogin = ended;
    return controller;
  }

  // A first online login with "记住密码", which creates the account on this PC.
  void FirstLogin(const std::u16string& account = kAccount, const std::u16string& password = u"secret1") {
    m_server.Enqueue(FakeHttpResponse::WithStatus(200, AccountReply("success")));
    auto dialog = OpenDialog();
    dialog->m_account = account;
    dialog->m_password = password;
    dialog->m_remember = TRUE;
    ASSERT_EQ(dialog->OnOK(), ParcelwingLoginController::OkResult::Close);
  }

  template <class F>
  void WithSetting(const std::u16string& account, F body) {
    ComPtr<IServiceStorageManager> manager;
    ASSERT_GE(GetStorageManager(manager.Put(), TRUE), 0);
    ComPtr<IServiceStorage> storage;
    ASSERT_EQ(manager->GetStorage(account.c_str(), 0, storage.Put()), S_OK);
    ASSERT_EQ(storage->Lock(6), S_OK);
    ComPtr<ISmartStore> setting;
    ASSERT_TRUE(storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0));
    body(setting.Get());
    setting->Save();
    storage->Unlock(6);
  }

  std::u16string Text(const std::u16string& account, DWORD id) {
    std::u16string text = u"<none>";
    WithSetting(account, [&](ISmartStore* s) {
      OutText t;
      if (SUCCEEDED(s->GetString(id, nullptr, &t.pszText, &t.cchText))) text = t.Str();
    });
    return text;
  }

  // The account's @login_default/@login_status/@login_auto; "?" for a missing value.
  std::string LoginFlags(const std::u16string& account) {
    std::string text;
    WithSetting(account, [&](ISmartStore* s) {
      for (DWORD id : {0x10015u, 0x10016u, 0x1000Fu}) {
        UINT value = 0;
        if (!text.empty()) text += '/';
        text += s->HasValue(id, nullptr) && SUCCEEDED(s->GetUInt(id, nullptr, &value)) ? std::to_string(value) : "?";
      }
    });
    return text;
  }

  void SetFlags(const std::u16string& account, UINT isDefault, UINT status, UINT autoLogin) {
    WithSetting(account, [&](ISmartStore* s) {
      s->SetUInt(0x10015, nullptr, isDefault);
      s->SetUInt(0x10016, nullptr, status);
      s->SetUInt(0x1000F, nullptr, autoLogin);
    });
  }

  size_t Requests() { return m_server.Requests().size(); }

  testing_support::TempRoot m_root;
  testing_support::FakeHttpServer m_server;
  ScopedEnv m_webHost, m_webScheme, m_webPort;
  AppState m_state;
  MemoryProfile m_profile;
  RecordingPrompt m_prompt;
  int m_addComputerShown = 0;
  bool m_addComputerOk = true;
};

}  // namespace pw_test
