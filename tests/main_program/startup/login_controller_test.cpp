/*
 * Tests the login dialog's controller against a fake HTTP server and the fixture's account
 * storage. OpenDialog builds a LoginController on the fixture's profile, prompt, auto-login flag
 * and add-computer callback, then opens it. Tests fill the dialog's fields, call OnOK, and read
 * back the result, the requests sent, the prompts shown and what was stored. Replies must be
 * queued on m_server before OnOK runs, since each request takes the next one. FirstLogin goes
 * first wherever a test needs an account already stored on this PC with a remembered code in the
 * profile.
 */
#include "main_program/startup/login_controller.h"

#include <filesystem>

#include "main_program/startup/app_startup.h"
#include "tests/main_program/startup/startup_fixture.h"

namespace {

using namespace startup_test;
using testing_support::FakeHttpResponse;

// The account most tests log in with; its profile section is "Login\\" followed by this name, as
// the literal section names below show.
constexpr char16_t kAccount[] = u"user@example.cn";

class LoginControllerTest : public StartupTest {
 protected:
  // A dialog as it opens: storage opened, list filled, remembered code loaded.
  std::unique_ptr<LoginController> OpenDialog() {
    // The add-computer callback counts each call. When m_addComputerOk is false it returns false
    // without filling name or access, as a cancelled dialog would.
    auto controller = std::make_unique<LoginController>(
        m_profile, m_prompt, m_autoLogin, [this](std::u16string* name, std::u16string* access) {
          ++m_addComputerShown;
          if (!m_addComputerOk) return false;
          *name = u"\u4e66\u623f";
          *access = u"local-access";
          return true;
        });
    // Open runs before the controller is handed back, so tests can read the account list, the
    // selection and the remembered password straight away.
    controller->Open();
    return controller;
  }

  // A first online login with "记住密码", which creates the account on this PC.
  void FirstLogin(const std::u16string& password = u"secret1", const std::u16string& account = kAccount) {
    // Queued before the dialog opens, so the single request OnOK sends gets this reply; its
    // account values are what later checks read from storage.
    m_server.Enqueue(FakeHttpResponse::WithStatus(200, AccountReply("success")));
    auto dialog = OpenDialog();
    dialog->m_account = account;
    dialog->m_password = password;
    dialog->m_remember = TRUE;
    // A failed ASSERT here returns from this helper only, not from the calling test.
    ASSERT_EQ(dialog->OnOK(), LoginController::OkResult::Close);
  }

  // Counts every request the fake server got in this test, across all the dialogs opened.
  size_t Requests() { return m_server.Requests().size(); }

  MemoryProfile m_profile;
  ScriptedPrompt m_prompt;
  // The controller writes the auto-login choice here through its reference to this field.
  UINT m_autoLogin = 0;
  int m_addComputerShown = 0;
  bool m_addComputerOk = true;
};

TEST_F(LoginControllerTest, AFirstLoginCreatesTheDatabaseAndTheAccount) {
  FirstLogin();
  ASSERT_EQ(Requests(), 1u);
  const auto request = m_server.Requests()[0];
  EXPECT_EQ(request.target, "/pc/authenticate");
  // rfind from position 0 checks that the body starts with this prefix; the MAC list after "macs="
  // is not compared.
  EXPECT_EQ(request.body.rfind("email=user%40example.cn&passwd=secret1&&macs=", 0), 0u) << request.body;
  EXPECT_TRUE(testing_support::Exists(DataFolder() + "/VantyxStorage.db"));
  EXPECT_EQ(Text(kAccount, 0x10002), u"secret1");
  EXPECT_EQ(Text(kAccount, 0x10006), u"\u5f20\u4e09");
  EXPECT_EQ(Text(kAccount, 0x10008), u"SN-7");
  EXPECT_EQ(m_profile.GetString(u"Login", u"LastUser", u""), kAccount);
  EXPECT_EQ(m_profile.GetInt(u"Login\\user@example.cn", u"IsPasswordCached", 0), 1u);
  const std::u16string code = m_profile.GetString(u"Login\\user@example.cn", u"PasswordCached", u"");
  EXPECT_EQ(code.size(), 16u);
  EXPECT_NE(code, u"secret1");  // never the password
  EXPECT_TRUE(m_prompt.shown.empty());
}

TEST_F(LoginControllerTest, TheRememberedTextLogsInWithoutARequestAndAChangedOneGoesOnline) {
  FirstLogin();
  auto dialog = OpenDialog();
  EXPECT_EQ(dialog->m_account, kAccount);
  EXPECT_TRUE(dialog->m_remember);
  const std::u16string code = dialog->m_password;
  ASSERT_EQ(code.size(), 16u);
  EXPECT_EQ(dialog->OnOK(), LoginController::OkResult::Close);
  EXPECT_EQ(dialog->m_loggedIn, kAccount);
  // Still one request: the remembered code logged in without going online.
  EXPECT_EQ(Requests(), 1u);

  auto changed = OpenDialog();
  // The first character becomes '0', or '1' if it already was '0', so it always differs from the
  // remembered code and OnOK must ask the server.
  changed->m_password[0] = changed->m_password[0] == u'0' ? u'1' : u'0';
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("error", "401")));
  EXPECT_EQ(changed->OnOK(), LoginController::OkResult::Stay);
  EXPECT_EQ(Requests(), 2u);
  EXPECT_TRUE(changed->m_password.empty());
  EXPECT_EQ(m_prompt.shown, std::vector<std::string>{"登录失败 - 用户名不存在 ！ (error)"});
}

TEST_F(LoginControllerTest, ARefusedCodeClearsTheProfile) {
  FirstLogin();
  // A code of the right length that was never issued: OnOK refuses it with no request, so the
  // count stays at FirstLogin's one, and it empties both profile values.
  m_profile.WriteString(u"Login\\user@example.cn", u"PasswordCached", u"0123456789abcdef");
  auto dialog = OpenDialog();
  EXPECT_EQ(dialog->m_password, u"0123456789abcdef");
  EXPECT_EQ(dialog->OnOK(), LoginController::OkResult::Stay);
  EXPECT_EQ(Requests(), 1u);
  EXPECT_TRUE(dialog->m_password.empty());
  EXPECT_EQ(m_profile.GetInt(u"Login\\user@example.cn", u"IsPasswordCached", 9), 0u);
  EXPECT_EQ(m_profile.GetString(u"Login\\user@example.cn", u"PasswordCached", u"?"), u"");
}

TEST_F(LoginControllerTest, WithoutAReplyTheStoredPasswordDecides) {
  FirstLogin();
  // With the server stopped no reply comes, so the stored password alone decides: only an exact
  // match passes, and a change of case or an empty text fails.
  m_server.Stop();
  const struct {
    const char16_t* password;
    bool in;
  } cases[] = {{u"secret1", true}, {u"Secret1", false}, {u"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.password));
    m_prompt.shown.clear();
    auto dialog = OpenDialog();
    // Remember is off, so the typed text is checked as a password and not as a remembered code.
    dialog->m_remember = FALSE;
    dialog->m_password = c.password;
    EXPECT_EQ(dialog->OnOK(), c.in ? LoginController::OkResult::Close : LoginController::OkResult::Stay);
    EXPECT_EQ(m_prompt.shown, c.in ? std::vector<std::string>{} : std::vector<std::string>{"登录失败，请检查网络 (error)"});
  }
}

TEST_F(LoginControllerTest, AddComputerCancelFailsQuietly) {
  m_addComputerOk = false;
  // No account is stored here; the one request gets addComputer, the callback refuses, and no add
  // request follows.
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("addComputer")));
  auto dialog = OpenDialog();
  dialog->m_account = kAccount;
  dialog->m_password = u"secret1";
  EXPECT_EQ(dialog->OnOK(), LoginController::OkResult::Stay);
  EXPECT_EQ(m_addComputerShown, 1);
  EXPECT_TRUE(dialog->m_password.empty());
  EXPECT_TRUE(m_prompt.shown.empty());
  EXPECT_EQ(Requests(), 1u);
}

TEST_F(LoginControllerTest, AddComputerOkMarksTheStoredAccount) {
  FirstLogin();
  // The value is set to 0 first, so the 1 checked afterwards can only come from the add-computer
  // step.
  WithSetting(kAccount, kStorageWriteLock, [](ISmartStore* s) { s->SetUInt(0x10011, nullptr, 0); });
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("addComputer")));
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("success")));
  auto dialog = OpenDialog();
  dialog->m_remember = FALSE;
  dialog->m_password = u"secret2";  // changed at the service
  EXPECT_EQ(dialog->OnOK(), LoginController::OkResult::Close);
  // FirstLogin's request, the login answered with addComputer, then the add request at index 2.
  ASSERT_EQ(Requests(), 3u);
  const auto add = m_server.Requests()[2];
  EXPECT_EQ(add.target, "/pc/add_pc");
  // The callback's computer name, percent-encoded as UTF-8.
  EXPECT_NE(add.body.find("&name=%E4%B9%A6%E6%88%BF"), std::string::npos) << add.body;
  EXPECT_EQ(UInt(kAccount, 0x10011), 1u);
  EXPECT_EQ(Text(kAccount, 0x10012), u"local-access");
  EXPECT_EQ(Text(kAccount, 0x10002), u"secret2");  // the typed password is stored
}

TEST_F(LoginControllerTest, AddComputerOkCreatesAMissingAccount) {
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("addComputer")));
  // The add request's reply carries account values, so an account missing on this PC is created
  // from it.
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, AccountReply("success")));
  auto dialog = OpenDialog();
  dialog->m_account = kAccount;
  dialog->m_password = u"secret1";
  EXPECT_EQ(dialog->OnOK(), LoginController::OkResult::Close);
  EXPECT_EQ(Text(kAccount, 0x10012), u"local-access");
  EXPECT_EQ(Text(kAccount, 0x10007), u"PC-1");
}

TEST_F(LoginControllerTest, TheListPrefersTheExactLastUser) {
  CreateAccount(u"ann@example.cn.old", u"secret1");
  CreateAccount(u"ann@example.cn", u"secret1");
  CreateAccount(u"bob@example.cn", u"secret1");
  const struct {
    const char16_t* last;
    int selected;
  } cases[] = {{u"ann@example.cn", 1}, {u"ann", 0}, {u"bob@example.cn", 2}, {u"carl", 0}, {u"", 0}};
  for (const auto& c : cases) {
    m_profile.WriteString(u"Login", u"LastUser", c.last);
    auto dialog = OpenDialog();
    EXPECT_EQ(dialog->m_accounts.size(), 3u);
    EXPECT_EQ(dialog->m_selected, c.selected) << platform::Utf16ToUtf8(c.last);
  }
}

TEST_F(LoginControllerTest, RememberAndAutoLoginBoxes) {
  FirstLogin();
  auto dialog = OpenDialog();
  // m_account is left as it was; the handler alone clears the remember box and the password.
  dialog->OnAccountEdited();  // a different account typed
  EXPECT_FALSE(dialog->m_remember);
  EXPECT_TRUE(dialog->m_password.empty());

  dialog->m_autoLoginCheck = TRUE;
  // With remember unticked, the click is undone, the flag stays 0 and a prompt is shown. Once
  // remember is ticked, the same click sets the flag to 1.
  dialog->OnAutoLoginClicked();
  EXPECT_FALSE(dialog->m_autoLoginCheck);
  EXPECT_EQ(m_autoLogin, 0u);
  EXPECT_EQ(m_prompt.shown, std::vector<std::string>{"记住密码按钮未选中"});

  dialog->m_remember = TRUE;
  dialog->m_autoLoginCheck = TRUE;
  dialog->OnAutoLoginClicked();
  EXPECT_EQ(m_autoLogin, 1u);

  auto unticked = OpenDialog();
  unticked->m_remember = FALSE;
  // Unticking remember clears the typed code and writes 0 to IsPasswordCached in the profile.
  EXPECT_TRUE(unticked->OnRememberClicked());
  EXPECT_TRUE(unticked->m_password.empty());
  EXPECT_EQ(m_profile.GetInt(u"Login\\user@example.cn", u"IsPasswordCached", 9), 0u);
}

// Account names as long as the account forms take them, in ASCII and in CJK: the account's
// storage, its mutexes and events and its profile section all work as for a short one.
TEST_F(LoginControllerTest, LongAndCjkAccountsLogInAsAnyOther) {
  const std::u16string accounts[] = {
      std::u16string(189, u'a') + u"@example.cn",  // 200 characters
      std::u16string(40, u'\u5c9a'),
  };
  for (const std::u16string& account : accounts) {
    SCOPED_TRACE(platform::Utf16ToUtf8(account));
    FirstLogin(u"secret1", account);
    EXPECT_EQ(Text(account, 0x10002), u"secret1");
    EXPECT_EQ(Text(account, 0x10006), u"\u5f20\u4e09");
    EXPECT_EQ(m_profile.GetString(u"Login", u"LastUser", u""), account);
    EXPECT_EQ(m_profile.GetInt(u"Login\\" + account, u"IsPasswordCached", 0), 1u);
    // The remembered code logs in again without a request.
    auto dialog = OpenDialog();
    EXPECT_EQ(dialog->m_account, account);
    ASSERT_EQ(dialog->m_password.size(), 16u);
    EXPECT_EQ(dialog->OnOK(), LoginController::OkResult::Close);
    EXPECT_EQ(dialog->m_loggedIn, account);
    EXPECT_TRUE(m_prompt.shown.empty());
  }
  // One request per account, both from FirstLogin; the remembered logins added none.
  EXPECT_EQ(Requests(), 2u);
  // The list holds both accounts in the order they were created.
  EXPECT_EQ(OpenDialog()->m_accounts, std::vector<std::u16string>(std::begin(accounts), std::end(accounts)));
}

TEST_F(LoginControllerTest, AnEmptyAccountIsRefusedWithoutARequest) {
  auto dialog = OpenDialog();
  dialog->m_account.clear();
  // An empty account is refused before any request is sent.
  EXPECT_EQ(dialog->OnOK(), LoginController::OkResult::Stay);
  EXPECT_EQ(m_prompt.shown, std::vector<std::string>{"登录失败 - 非法的邮箱地址或错误的密码！"});
  EXPECT_EQ(Requests(), 0u);
}

}  // namespace
