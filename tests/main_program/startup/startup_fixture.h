// Shared set-up of the start-up and login tests: a temporary root with the user's desktop
// and documents, fakes of the program's seams, and the web service on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/account/account_storage.h"
#include "common/module/app_data_folder.h"
#include "common/module/storage_loader.h"
#include "common/settings/out_text.h"
#include "main_program/startup/startup_seams.h"
#include "main_program/startup/storage_access.h"
#include "platform/base/convert.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "platform/ui/launch.h"
#include "platform/ui/profile.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/support/file_contents.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"

namespace startup_test {

using testing_support::ScopedEnv;

// Profile values by (section, entry); a deleted value is gone from both kinds.
class MemoryProfile final : public platform::ui::IProfile {
 public:
  std::map<std::pair<std::u16string, std::u16string>, std::u16string> strings;
  std::map<std::pair<std::u16string, std::u16string>, UINT> ints;

  std::u16string GetString(std::u16string_view section, std::u16string_view entry,
                           std::u16string_view fallback) override {
    auto it = strings.find(Key(section, entry));
    return it == strings.end() ? std::u16string(fallback) : it->second;
  }
  bool WriteString(std::u16string_view section, std::u16string_view entry, std::u16string_view value) override {
    strings[Key(section, entry)] = std::u16string(value);
    return true;
  }
  UINT GetInt(std::u16string_view section, std::u16string_view entry, UINT fallback) override {
    auto it = ints.find(Key(section, entry));
    return it == ints.end() ? fallback : it->second;
  }
  bool WriteInt(std::u16string_view section, std::u16string_view entry, UINT value) override {
    ints[Key(section, entry)] = value;
    return true;
  }
  bool DeleteValue(std::u16string_view section, std::u16string_view entry) override {
    strings.erase(Key(section, entry));
    ints.erase(Key(section, entry));
    return true;
  }
  bool HasString(std::u16string_view section, std::u16string_view entry) const {
    return strings.count(Key(section, entry)) != 0;
  }

 private:
  static std::pair<std::u16string, std::u16string> Key(std::u16string_view s, std::u16string_view e) {
    return {std::u16string(s), std::u16string(e)};
  }
};

// Answers message boxes from a script (IDNO when it runs out) and records the texts.
class ScriptedPrompt final : public IMessagePrompt {
 public:
  std::deque<int> answers;
  std::vector<std::string> shown;  // text, then " (error)", " (information)" or ""
  int MessageBox(const std::u16string& text, UINT type) override {
    std::string line = platform::Utf16ToUtf8(text);
    if ((type & 0xF0) == PROMPT_ICON_ERROR) line += " (error)";
    if ((type & 0xF0) == PROMPT_ICON_INFORMATION) line += " (information)";
    shown.push_back(line);
    if (answers.empty()) return PROMPT_IDNO;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

class RecordingLaunch final : public platform::ui::ILaunch {
 public:
  std::vector<std::u16string> siblings;
  HRESULT StartSibling(const std::u16string& program, const std::vector<std::u16string>&) override {
    siblings.push_back(program);
    return S_OK;
  }
  HRESULT OpenUrl(const std::u16string&) override { return S_OK; }
  HRESULT OpenFolder(const std::u16string&) override { return S_OK; }
};

class RecordingInstaller final : public IUpdateInstaller {
 public:
  std::vector<std::pair<std::u16string, std::u16string>> started;
  bool StartInstaller(const std::u16string& script, const std::u16string& installer) override {
    started.emplace_back(script, installer);
    return true;
  }
};

class StartupTest : public testing::Test {
 protected:
  StartupTest()
      : m_webHost("VANTYX_WEB_HOST", "127.0.0.1"),
        m_webScheme("VANTYX_WEB_SCHEME", "http"),
        m_webPort("VANTYX_WEB_PORT", std::to_string(m_server.Port())) {
    namespace fs = std::filesystem;
    fs::create_directories(platform::CommonDocumentsFolder());
    const std::string home = platform::UserHomeFolder();
    fs::create_directories(home + "/Desktop");
    fs::create_directories(home + "/Documents");
  }
  ~StartupTest() override { CallServiceStorageUninitialize(); }

  std::string DataFolder() {
    WCHAR* folder = nullptr;
    EXPECT_TRUE(GetAppDataFolder(&folder));
    std::string text = folder ? platform::Utf16ToUtf8(folder) : "";
    delete[] folder;
    return text;
  }

  // An account storage as the first login leaves it (the process then holds no manager).
  void CreateAccount(const std::u16string& account, const std::u16string& password) {
    ASSERT_EQ(ServiceStorageCreateStorage(account.c_str(), password.c_str(), u"00-1A-2B-3C-4D-5E", u"\u5f20\u4e09",
                                          u"PC-1", nullptr, u"/receive", u"local"),
              S_OK);
    CallServiceStorageUninitialize();
  }

  // Runs `body` on the account's setting document under the write lock.
  template <class F>
  void WithSetting(const std::u16string& account, DWORD flags, F body) {
    platform::ComPtr<IServiceStorageManager> manager;
    ASSERT_GE(GetStorageManager(manager.Put(), TRUE), 0);
    ASSERT_TRUE(manager);
    LockedAccount locked;
    ASSERT_TRUE(locked.Open(manager.Get(), account, flags));
    body(locked.Setting());
    if (flags & SERVICE_STORAGE_LOCK_FLUSH) locked.Setting()->Save();
  }

  std::u16string Text(const std::u16string& account, DWORD id) {
    std::u16string text = u"<none>";
    WithSetting(account, kStorageReadLock, [&](ISmartStore* s) {
      OutText t;
      if (SUCCEEDED(s->GetString(id, nullptr, &t.pszText, &t.cchText))) text = t.Str();
    });
    return text;
  }

  // 99 when the value cannot be read as a number.
  UINT UInt(const std::u16string& account, DWORD id) {
    UINT value = 99;
    WithSetting(account, kStorageReadLock, [&](ISmartStore* s) {
      if (!s->HasValue(id, nullptr) || FAILED(s->GetUInt(id, nullptr, &value))) value = 99;
    });
    return value;
  }

  testing_support::TempRoot m_root;
  testing_support::FakeHttpServer m_server;
  ScopedEnv m_webHost, m_webScheme, m_webPort;
};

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

}  // namespace startup_test
