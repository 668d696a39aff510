// The file transfer program's side of the login: its account list and default account,
// automatic login, the login flags it keeps in the account settings, the published user,
// its rules for the check boxes and its texts. What every login does is tested with the
// account layer (tests/account).
#include "transfer_program/shell/parcelwing_login_controller.h"

#include "tests/transfer_program/shell/account_fixture.h"

// As in the storage export tests: the leak checker of this toolchain can crash at exit
// while it walks the dynamic thread-local blocks of the storage library loaded at run
// time, depending on how the test executable happens to be laid out. Thread-local storage
// is then not taken as a root: that can only add reports, never hide a leak.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
  return "use_tls=0";
}

namespace {

using namespace pw_test;
using platform::ComPtr;
using testing_support::FakeHttpResponse;

using PwLoginTest = PwAccountTest;

TEST_F(PwLoginTest, AFirstLoginMarksTheAccountAndPublishesIt) {
  FirstLogin();
  EXPECT_EQ(Text(kAccount, 0x20003), u"/receive");
  EXPECT_EQ(LoginFlags(kAccount), "1/1/0");
  // The typed account is published, with the password.
  EXPECT_EQ(m_state.LoginUserName(), std::optional<std::u16string>(kAccount));
  EXPECT_EQ(m_state.LoginPasswordUtf8(), "secret1");
  EXPECT_TRUE(m_prompt.shown.empty());
}

TEST_F(PwLoginTest, TheDefaultAccountFillsTheDialogAndPublishesItsUserName) {
  FirstLogin();
  m_state.ResetLogin();
  m_state.SetComputerDisplayName(u"");
  bool autoLogin = true;
  auto dialog = OpenDialog(&autoLogin);
  EXPECT_FALSE(autoLogin);
  EXPECT_EQ(dialog->m_accounts, std::vector<std::u16string>{kAccount});
  EXPECT_EQ(dialog->m_account, kAccount);
  EXPECT_EQ(m_state.LoginUserName(), std::optional<std::u16string>(kMember));
  EXPECT_EQ(m_state.ComputerDisplayName(), u"PC-1");
  // The remembered code, not the stored password, is in the box.
  EXPECT_TRUE(dialog->m_remember);
  EXPECT_EQ(dialog->m_password.size(), 16u);
}

TEST_F(PwLoginTest, AutoLoginEndsWithOneAndPublishesTheStoredPassword) {
  FirstLogin();
  SetFlags(kAccount, 1, 0, 1);
  m_state.ResetLogin();
  bool autoLogin = false;
  auto dialog = OpenDialog(&autoLogin);
  EXPECT_TRUE(autoLogin);
  EXPECT_EQ(m_state.LoginUserName(), std::optional<std::u16string>(kMember));
  EXPECT_EQ(m_state.LoginPassword(), std::optional<std::u16string>(u"secret1"));
  EXPECT_EQ(LoginFlags(kAccount), "1/1/1");
  EXPECT_EQ(Requests(), 1u);
}

TEST_F(PwLoginTest, ARefusedCodeWritesNoFlag) {
  FirstLogin();
  m_profile.WriteString(u"Login\\user@example.cn", u"PasswordCached", u"0123456789abcdef");
  SetFlags(kAccount, 0, 0, 0);
  auto dialog = OpenDialog();
  dialog->m_account = kAccount;
  dialog->m_selected = 0;
  dialog->LoadCachedPassword();
  ASSERT_EQ(dialog->m_password, u"0123456789abcdef");
  EXPECT_EQ(dialog->OnOK(), ParcelwingLoginController::OkResult::Stay);
  EXPECT_EQ(Requests(), 1u);
  EXPECT_EQ(LoginFlags(kAccount), "0/0/0");
}

TEST_F(PwLoginTest, AReplacedPasswordLeavesTheAccountLoggedIn) {
  FirstLogin();
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, AccountReply("success")));
  auto dialog = OpenDialog();
  dialog->m_account = kAccount;
  dialog->m_password = u"secret2";
  dialog->m_remember = FALSE;
  EXPECT_EQ(dialog->OnOK(), ParcelwingLoginController::OkResult::Close);
  EXPECT_EQ(Text(kAccount, 0x10002), u"secret2");
  EXPECT_EQ(LoginFlags(kAccount), "1/1/0");
}

TEST_F(PwLoginTest, AFailedAttemptLeavesTheFlagsAsTheyWere) {
  FirstLogin(kAccount);
  FirstLogin(kOther);
  ASSERT_EQ(LoginFlags(kAccount), "0/0/0");
  ASSERT_EQ(LoginFlags(kOther), "1/1/0");
  m_server.Stop();
  auto dialog = OpenDialog();
  EXPECT_EQ(dialog->LoginOnline(kAccount, u"wrong"), 0);
  EXPECT_EQ(LoginFlags(kAccount), "0/0/0");
  EXPECT_EQ(LoginFlags(kOther), "1/1/0");
  // The right one makes it the only default.
  EXPECT_EQ(dialog->LoginOnline(kAccount, u"secret1"), 1);
  EXPECT_EQ(LoginFlags(kAccount), "1/1/0");
  EXPECT_EQ(LoginFlags(kOther).substr(0, 1), "0");
}

TEST_F(PwLoginTest, TheProgramsOwnTexts) {
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("BOUND")));
  auto dialog = OpenDialog();
  dialog->m_account = kAccount;
  dialog->m_password = u"secret1";
  EXPECT_EQ(dialog->OnOK(), ParcelwingLoginController::OkResult::Stay);
  m_server.Stop();
  dialog->m_password = u"secret1";
  EXPECT_EQ(dialog->OnOK(), ParcelwingLoginController::OkResult::Stay);  // nothing stored to check against
  dialog->m_password.clear();
  EXPECT_EQ(dialog->OnOK(), ParcelwingLoginController::OkResult::Stay);
  EXPECT_EQ(m_prompt.shown, (std::vector<std::string>{"此设备已经绑定账号，请重新输入", "登录失败，请检查网络 (error)",
                                                      "账号，或密码不能为空！"}));
}

TEST_F(PwLoginTest, EmptyFieldsAndTheCheckBoxes) {
  auto dialog = OpenDialog();
  dialog->m_account = kAccount;
  EXPECT_EQ(dialog->OnOK(), ParcelwingLoginController::OkResult::Stay);
  ASSERT_EQ(m_prompt.shown.size(), 1u);
  EXPECT_EQ(Requests(), 0u);
  // Auto-login without a password is refused with a message.
  dialog->m_autoLogin = TRUE;
  dialog->OnAutoLoginClicked();
  EXPECT_FALSE(dialog->m_autoLogin);
  EXPECT_EQ(m_prompt.shown.size(), 2u);
  // With one, it ticks "记住密码" and becomes the new account's choice.
  dialog->m_password = u"secret1";
  dialog->m_autoLogin = TRUE;
  dialog->OnAutoLoginClicked();
  EXPECT_TRUE(dialog->m_remember);
  EXPECT_EQ(m_state.AutoLoginChoice(), 1u);
}

// Account names as long as the account forms take them, in ASCII and in CJK: the signed-in
// user's own folder is made for them as for a short one.
TEST_F(PwLoginTest, LongAndCjkAccountsLogInAsAnyOther) {
  for (const std::u16string& account : account_test::LongAndCjkAccounts()) {
    SCOPED_TRACE(platform::Utf16ToUtf8(account));
    FirstLogin(account);
    EXPECT_EQ(LoginFlags(account), "1/1/0");
    // The signed-in user's own folder (data.db, pictures, transfer log).
    ASSERT_EQ(m_state.LoginUserName(), std::optional<std::u16string>(account));
    std::string folder;
    EXPECT_EQ(GetUserDataFolder(m_state.LoginUserNameUtf8(), &folder), S_OK);
    // The account is the default one: the dialog opens on it with its remembered code.
    auto dialog = OpenDialog();
    EXPECT_EQ(dialog->m_account, account);
    EXPECT_EQ(dialog->m_password.size(), 16u);
  }
}

}  // namespace
