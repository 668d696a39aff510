// The login mark the two desktop programs share: Parcelwing marks an account logged in
// (@login_status 1) only once a login there succeeded, and Orbeam's start goes straight in
// on that mark and asks for the password without it.
#include "main_program/startup/app_startup.h"
#include "tests/main_program/startup/startup_fixture.h"
#include "tests/transfer_program/shell/account_fixture.h"

namespace {

using namespace pw_test;

class LoginMarkTest : public PwAccountTest {
 protected:
  // A first login in Parcelwing, then Parcelwing closed (every account logged out).
  void SetUp() override {
    PwAccountTest::SetUp();
    FirstLogin();
    SetFlags(kAccount, 1, 0, 0);
    CallServiceStorageUninitialize();
  }

  // Orbeam's start: whether it asked for the password, and the account it went in with.
  bool OrbeamAsks(std::u16string* account) {
    startup_test::ScriptedPrompt prompt;
    startup_test::RecordingLaunch launch;
    startup_test::RecordingInstaller installer;
    MemoryProfile profile;
    AppStartup startup(profile, prompt, launch, installer);
    bool asked = false;
    startup.AppLogin([&](std::u16string*) {
      asked = true;
      return false;  // the user cancels
    });
    *account = startup.Account();
    CallServiceStorageUninitialize();
    return asked;
  }
};

TEST_F(LoginMarkTest, ADialogOpenedAndCancelledLeavesTheAccountLoggedOut) {
  {
    auto dialog = OpenDialog();
    ASSERT_EQ(dialog->m_account, kAccount);
  }  // cancelled
  EXPECT_EQ(LoginFlags(kAccount), "1/0/0");
  CallServiceStorageUninitialize();
  std::u16string account;
  EXPECT_TRUE(OrbeamAsks(&account));
  EXPECT_EQ(account, u"");
}

TEST_F(LoginMarkTest, ALoginInParcelwingLetsOrbeamStraightIn) {
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, AccountReply("success")));
  {
    auto dialog = OpenDialog();
    dialog->m_password = u"secret1";
    dialog->m_remember = FALSE;
    ASSERT_EQ(dialog->OnOK(), ParcelwingLoginController::OkResult::Close);
  }
  EXPECT_EQ(LoginFlags(kAccount), "1/1/0");
  CallServiceStorageUninitialize();
  std::u16string account;
  EXPECT_FALSE(OrbeamAsks(&account));
  EXPECT_EQ(account, kAccount);
}

}  // namespace
