#include "transfer_program/shell/login_controller.h"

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

TEST_F(PwLoginTest, WithoutADatabaseTheFirstLoginCreatesItAndTheAccount) {
  {
    auto dialog = OpenDialog();
    EXPECT_TRUE(dialog->m_accounts.empty());
  }
  std::string data;
  {
    WCHAR* folder = nullptr;
    ASSERT_TRUE(GetDataFolder(&folder));
    data = platform::Utf16ToUtf8(folder);
    delete[] folder;
  }
  EXPECT_FALSE(testing_support::Exists(data + "/VantyxStorage.db"));

  FirstLogin();
  ASSERT_EQ(Requests(), 1u);
  EXPECT_EQ(m_server.Requests()[0].target, "/pc/authenticate");
  EXPECT_TRUE(testing_support::Exists(data + "/VantyxStorage.db"));
  EXPECT_EQ(Text(kAccount, 0x10002), u"secret1");
  EXPECT_EQ(Text(kAccount, 0x10006), kMember);
  EXPECT_EQ(Text(kAccount, 0x20003), u"/receive");
  EXPECT_EQ(LoginFlags(kAccount), "1/1/0");
  // The typed account is published, with the password.
  EXPECT_EQ(m_state.LoginUserName(), std::optional<std::u16string>(kAccount));
  EXPECT_EQ(m_state.LoginPasswordUtf8(), "secret1");
  EXPECT_EQ(m_profile.GetString(u"Login", u"LastUser", u""), kAccount);
  const std::u16string code = m_profile.GetString(u"Login\\user@example.cn", u"PasswordCached", u"");
  EXPECT_EQ(code.size(), 16u);
  EXPECT_NE(code, u"secret1");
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

TEST_F(PwLoginTest, AnUnchangedCodeSendsNothingAndARefusedOneClearsTheProfile) {
  FirstLogin();
  {
    auto dialog = OpenDialog();
    ASSERT_EQ(dialog->m_password.size(), 16u);
    EXPECT_EQ(dialog->OnOK(), ParcelwingLoginController::OkResult::Close);
    EXPECT_EQ(dialog->m_loggedIn, kAccount);
    EXPECT_EQ(Requests(), 1u);
  }
  m_profile.WriteString(u"Login\\user@example.cn", u"PasswordCached", u"0123456789abcdef");
  SetFlags(kAccount, 0, 0, 0);
  auto dialog = OpenDialog();
  dialog->m_account = kAccount;
  dialog->m_selected = 0;
  dialog->LoadCachedPassword();
  ASSERT_EQ(dialog->m_password, u"0123456789abcdef");
  EXPECT_EQ(dialog->OnOK(), ParcelwingLoginController::OkResult::Stay);
  EXPECT_EQ(Requests(), 1u);
  EXPECT_TRUE(dialog->m_password.empty());
  EXPECT_EQ(m_profile.GetInt(u"Login\\user@example.cn", u"IsPasswordCached", 9), 0u);
  EXPECT_EQ(m_profile.GetString(u"Login\\user@example.cn", u"PasswordCached", u"x"), u"");
  EXPECT_EQ(LoginFlags(kAccount), "0/0/0");  // the refused attempt wrote no flag
}

TEST_F(PwLoginTest, AddComputerThenCancelFailsWithoutAMessage) {
  m_addComputerOk = false;
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, AccountReply("addComputer")));
  auto dialog = OpenDialog();
  EXPECT_EQ(dialog->LoginOnline(kAccount, u"secret1"), 0);
  EXPECT_EQ(m_addComputerShown, 1);
  EXPECT_EQ(Requests(), 1u);
  EXPECT_TRUE(m_prompt.shown.empty());
}

TEST_F(PwLoginTest, AddComputerPostsTheFirstMacAndTheNameAndCreatesTheAccount) {
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, AccountReply("addComputer")));
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, AccountReply("success")));
  auto dialog = OpenDialog();
  EXPECT_EQ(dialog->LoginOnline(kAccount, u"secret1"), 1);
  ASSERT_EQ(Requests(), 2u);
  const auto request = m_server.Requests()[1];
  EXPECT_EQ(request.target, "/pc/add_pc");
  EXPECT_NE(request.body.find("&name=%E4%B9%A6%E6%88%BF"), std::string::npos) << request.body;
  EXPECT_EQ(request.body.find("%2C"), std::string::npos) << request.body;  // one MAC only
  EXPECT_EQ(Text(kAccount, 0x10012), u"local-access");
}

TEST_F(PwLoginTest, SuccessWithAnotherStoredPasswordReplacesItAndTellsTheListeners) {
  FirstLogin();
  ComPtr<IServiceStorageManager> manager;
  ASSERT_GE(GetStorageManager(manager.Put(), TRUE), 0);
  ComPtr<IServiceStorage> storage;
  ASSERT_EQ(manager->GetStorage(kAccount, 0, storage.Put()), S_OK);
  testing_support::Recorder events;
  auto handler = [](void* context, IEvent* event) -> HRESULT {
    const WCHAR* name = event ? event->GetName() : nullptr;
    static_cast<testing_support::Recorder*>(context)->Add(name ? platform::Utf16ToUtf8(name) : "(no name)");
    return S_OK;
  };
  ASSERT_EQ(storage->AddEventHandler(u"ServiceStorageEventPasswordChange", handler, &events), S_OK);

  m_server.Enqueue(FakeHttpResponse::WithStatus(200, AccountReply("success")));
  auto dialog = OpenDialog();
  dialog->m_account = kAccount;
  dialog->m_password = u"secret2";
  dialog->m_remember = FALSE;
  EXPECT_EQ(dialog->OnOK(), ParcelwingLoginController::OkResult::Close);
  EXPECT_EQ(events.WaitFor(1), std::vector<std::string>{"ServiceStorageEventPasswordChange"});
  EXPECT_EQ(Text(kAccount, 0x10002), u"secret2");
  EXPECT_EQ(LoginFlags(kAccount), "1/1/0");
  storage->RemoveEventHandler(u"ServiceStorageEventPasswordChange", handler);
}

TEST_F(PwLoginTest, NetworkDownChecksTheLocalPassword) {
  FirstLogin();
  m_server.Stop();
  auto dialog = OpenDialog();
  EXPECT_EQ(dialog->LoginOnline(kAccount, u"secret1"), 1);
  EXPECT_TRUE(m_prompt.shown.empty());
  EXPECT_EQ(dialog->LoginOnline(kAccount, u"Secret1"), 0);
  EXPECT_EQ(m_prompt.shown, std::vector<std::string>{"\xE7\x99\xBB\xE5\xBD\x95\xE5\xA4\xB1\xE8\xB4\xA5\xEF\xBC\x8C"
                                                     "\xE8\xAF\xB7\xE6\xA3\x80\xE6\x9F\xA5\xE7\xBD\x91\xE7\xBB\x9C (error)"});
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

TEST_F(PwLoginTest, ServerRepliesThatRefuse) {
  const struct {
    std::string reply;
    std::vector<std::string> shown;
  } cases[] = {
      {Reply("error", "403"),
       {"\xE7\x99\xBB\xE5\xBD\x95\xE5\xA4\xB1\xE8\xB4\xA5 - \xE9\x94\x99\xE8\xAF\xAF\xE7\x9A\x84\xE5\xAF\x86\xE7\xA0\x81 "
        "\xEF\xBC\x81 (error)"}},
      {Reply("BOUND"),
       {"\xE6\xAD\xA4\xE8\xAE\xBE\xE5\xA4\x87\xE5\xB7\xB2\xE7\xBB\x8F\xE7\xBB\x91\xE5\xAE\x9A\xE8\xB4\xA6\xE5\x8F\xB7"
        "\xEF\xBC\x8C\xE8\xAF\xB7\xE9\x87\x8D\xE6\x96\xB0\xE8\xBE\x93\xE5\x85\xA5"}},
      {Reply("error", "404"), {}},
      {Reply("later"), {}},
  };
  for (const auto& c : cases) {
    m_prompt.shown.clear();
    m_server.Enqueue(FakeHttpResponse::WithStatus(200, c.reply));
    auto dialog = OpenDialog();
    dialog->m_account = kAccount;
    dialog->m_password = u"secret1";
    EXPECT_EQ(dialog->OnOK(), ParcelwingLoginController::OkResult::Stay) << c.reply;
    EXPECT_TRUE(dialog->m_password.empty());
    EXPECT_EQ(m_prompt.shown, c.shown) << c.reply;
  }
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

TEST_F(PwLoginTest, UncheckingRememberWithTheCodeInTheBoxForgetsIt) {
  FirstLogin();
  auto dialog = OpenDialog();
  ASSERT_TRUE(dialog->m_remember);
  dialog->m_remember = FALSE;
  EXPECT_TRUE(dialog->OnRememberClicked());
  EXPECT_TRUE(dialog->m_password.empty());
  EXPECT_EQ(m_profile.GetInt(u"Login\\user@example.cn", u"IsPasswordCached", 9), 0u);
  EXPECT_EQ(m_profile.GetString(u"Login\\user@example.cn", u"PasswordCached", u"x"), u"");
}

// Account names as long as the account forms take them, in ASCII and in CJK: the account's
// storage, its mutexes and events and its profile section all work as for a short one.
TEST_F(PwLoginTest, LongAndCjkAccountsLogInAsAnyOther) {
  const std::u16string accounts[] = {
      std::u16string(189, u'a') + u"@example.cn",  // 200 characters
      std::u16string(40, u'\u5c9a'),
  };
  for (const std::u16string& account : accounts) {
    SCOPED_TRACE(platform::Utf16ToUtf8(account));
    FirstLogin(account);
    EXPECT_EQ(Text(account, 0x10002), u"secret1");
    EXPECT_EQ(Text(account, 0x10006), kMember);
    EXPECT_EQ(LoginFlags(account), "1/1/0");
    EXPECT_EQ(m_profile.GetString(u"Login", u"LastUser", u""), account);
    // The signed-in user's own folder (data.db, pictures, transfer log).
    ASSERT_EQ(m_state.LoginUserName(), std::optional<std::u16string>(account));
    std::string folder;
    EXPECT_EQ(GetUserDataFolder(m_state.LoginUserNameUtf8(), &folder), S_OK);
    // The remembered code logs in again without a request.
    auto dialog = OpenDialog();
    EXPECT_EQ(dialog->m_account, account);
    ASSERT_EQ(dialog->m_password.size(), 16u);
    EXPECT_EQ(dialog->OnOK(), ParcelwingLoginController::OkResult::Close);
    EXPECT_EQ(dialog->m_loggedIn, account);
    EXPECT_TRUE(m_prompt.shown.empty());
  }
  EXPECT_EQ(Requests(), 2u);
  EXPECT_EQ(OpenDialog()->m_accounts, std::vector<std::u16string>(std::begin(accounts), std::end(accounts)));
}

TEST_F(PwLoginTest, AnAccountWithAKeySeparatorKeepsNoCode) {
  for (const char16_t* account : {u"a\\b@example.cn", u"a/b@example.cn"}) {
    ParcelwingLoginController dialog(m_state, m_profile, m_prompt, nullptr);
    dialog.WriteCachedPassword(account, u"0123456789abcdef");
    EXPECT_FALSE(dialog.IsPasswordCachedFor(account));
  }
  EXPECT_TRUE(m_profile.strings.empty());
  EXPECT_TRUE(m_profile.ints.empty());
}

}  // namespace
