// Shared set-up of the file transfer program's login and registration tests: the account
// layer's (a temporary root with the user's desktop and documents, the account web service
// on 127.0.0.1), the program's state, a profile in memory and a recording prompt.
#pragma once

#include <memory>
#include <string>

#include "tests/account/support/account_fixture.h"
#include "transfer_program/shell/app_state.h"
#include "transfer_program/shell/parcelwing_login_controller.h"
#include "transfer_program/shell/program_folders.h"

namespace pw_test {

using account_test::AccountReply;
using account_test::kAccount;
using account_test::kMember;
using account_test::MemoryProfile;
using account_test::RecordingPrompt;
using account_test::Reply;
using platform::ComPtr;
using testing_support::FakeHttpResponse;

constexpr char16_t kOther[] = u"other@example.cn";

class PwAccountTest : public account_test::AccountTest {
 protected:
  PwAccountTest() { m_state.SetReceiveFolder(u"/receive"); }

  std::unique_ptr<ParcelwingLoginController> OpenDialog(bool* autoLogin = nullptr) {
    auto controller =
        std::make_unique<ParcelwingLoginController>(m_state, m_profile, m_prompt, m_addComputer.Dialog());
    const bool ended = controller->Open();
    if (autoLogin) *autoLogin = ended;
    return controller;
  }

  void FirstLogin(const std::u16string& account = kAccount, const std::u16string& password = u"secret1") {
    account_test::LogInFirst(m_server, *OpenDialog(), account, password);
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

  AppState m_state;
  MemoryProfile m_profile;
  RecordingPrompt m_prompt;
  account_test::AddComputerScript m_addComputer;
};

}  // namespace pw_test
