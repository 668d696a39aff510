// Shared set-up of the start-up and login tests: the account layer's (a temporary root with
// the user's desktop and documents, the web service on 127.0.0.1) and fakes of the
// program's seams.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "account/account_storage.h"
#include "common/module/app_data_folder.h"
#include "common/module/storage_loader.h"
#include "common/settings/out_text.h"
#include "main_program/startup/startup_seams.h"
#include "platform/base/convert.h"
#include "platform/desktop/launch.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "tests/account/support/account_fixture.h"
#include "tests/account/support/memory_profile.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/support/file_contents.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"

namespace startup_test {

using testing_support::ScopedEnv;

using account_test::MemoryProfile;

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

class RecordingLaunch final : public platform::desktop::ILaunch {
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

class StartupTest : public account_test::AccountTest {
 protected:
  // An account storage as the first login leaves it (the process then holds no manager).
  void CreateAccount(const std::u16string& account, const std::u16string& password) {
    ASSERT_EQ(ServiceStorageCreateStorage(account.c_str(), password.c_str(), u"00-1A-2B-3C-4D-5E", u"\u5f20\u4e09",
                                          u"PC-1", nullptr, u"/receive", u"local"),
              S_OK);
    CallServiceStorageUninitialize();
  }
};

using account_test::AccountReply;
using account_test::Reply;

}  // namespace startup_test
