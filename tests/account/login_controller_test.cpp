// The login dialog's work over a recording host: what both programs' logins do, and where
// the host's steps run.
#include "account/login_controller.h"

#include <functional>
#include <memory>

#include "account/account_storage.h"
#include "common/vocabulary/storage_event_names.h"
#include "tests/account/support/account_fixture.h"
#include "tests/account/support/setting_reads.h"
#include "tests/support/file_contents.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/thread_sync.h"
#include "tests/support/storage_wait_log.h"

// As in the storage export tests: the leak checker of this toolchain can crash at exit
// while it walks the dynamic thread-local blocks of the storage library loaded at run
// time, depending on how the test executable happens to be laid out. Thread-local storage
// is then not taken as a root: that can only add reports, never hide a leak.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
  return "use_tls=0";
}

namespace {

using namespace account_test;

class LoginControllerTest : public AccountTest {
 protected:
  // A dialog as it opens: storage opened, list filled, remembered code loaded.
  std::unique_ptr<AccountLoginController> OpenDialog() {
    auto controller = std::make_unique<AccountLoginController>(m_host, m_profile, m_addComputer.Dialog());
    controller->Open();
    return controller;
  }

  void FirstLogin(const std::u16string& account = kAccount, const std::u16string& password = u"secret1") {
    LogInFirst(m_server, *OpenDialog(), account, password);
  }

  MemoryProfile m_profile;
  RecordingHost m_host;
  AddComputerScript m_addComputer;
};

TEST_F(LoginControllerTest, AFirstLoginCreatesTheDatabaseAndTheAccount) {
  {
    auto dialog = OpenDialog();
    EXPECT_TRUE(dialog->m_accounts.empty());
  }
  EXPECT_FALSE(testing_support::Exists(DataFolder() + "/VantyxStorage.db"));
  m_host.steps.clear();
  FirstLogin();
  ASSERT_EQ(Requests(), 1u);
  const auto request = m_server.Requests()[0];
  EXPECT_EQ(request.target, "/pc/authenticate");
  EXPECT_EQ(request.body.rfind("email=user%40example.cn&passwd=secret1&&macs=", 0), 0u) << request.body;
  EXPECT_TRUE(testing_support::Exists(DataFolder() + "/VantyxStorage.db"));
  EXPECT_EQ(Text(kAccount, 0x10002), u"secret1");
  EXPECT_EQ(Text(kAccount, 0x10006), kMember);
  EXPECT_EQ(Text(kAccount, 0x10008), u"SN-7");
  EXPECT_EQ(Text(kAccount, 0x20003), u"/receive");
  EXPECT_EQ(m_profile.GetString(u"Login", u"LastUser", u""), kAccount);
  EXPECT_EQ(m_profile.GetInt(u"Login\\user@example.cn", u"IsPasswordCached", 0), 1u);
  const std::u16string code = m_profile.GetString(u"Login\\user@example.cn", u"PasswordCached", u"");
  EXPECT_EQ(code.size(), 16u);
  EXPECT_NE(code, u"secret1");  // never the password
  EXPECT_TRUE(m_host.shown.empty());
  EXPECT_EQ(m_host.steps, (std::vector<std::string>{"list", "opened", "before server", "server login",
                                                    "create with access", "accepted", "online"}));
}

TEST_F(LoginControllerTest, TheRememberedTextLogsInWithoutARequestAndAChangedOneGoesOnline) {
  FirstLogin();
  auto dialog = OpenDialog();
  EXPECT_EQ(dialog->m_account, kAccount);
  EXPECT_TRUE(dialog->m_remember);
  const std::u16string code = dialog->m_password;
  ASSERT_EQ(code.size(), 16u);
  m_host.steps.clear();
  EXPECT_EQ(dialog->OnOK(), AccountLoginController::OkResult::Close);
  EXPECT_EQ(dialog->m_loggedIn, kAccount);
  EXPECT_EQ(Requests(), 1u);
  EXPECT_EQ(m_host.steps, (std::vector<std::string>{"checked 1", "after check 1", "accepted"}));

  auto changed = OpenDialog();
  changed->m_password[0] = changed->m_password[0] == u'0' ? u'1' : u'0';
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("error", "401")));
  EXPECT_EQ(changed->OnOK(), AccountLoginController::OkResult::Stay);
  EXPECT_EQ(Requests(), 2u);
  EXPECT_TRUE(changed->m_password.empty());
  EXPECT_EQ(m_host.shown, std::vector<std::string>{"登录失败 - 用户名不存在 ！ (error)"});
}

TEST_F(LoginControllerTest, ARefusedCodeClearsTheProfile) {
  FirstLogin();
  m_profile.WriteString(u"Login\\user@example.cn", u"PasswordCached", u"0123456789abcdef");
  auto dialog = OpenDialog();
  EXPECT_EQ(dialog->m_password, u"0123456789abcdef");
  m_host.steps.clear();
  EXPECT_EQ(dialog->OnOK(), AccountLoginController::OkResult::Stay);
  EXPECT_EQ(Requests(), 1u);
  EXPECT_TRUE(dialog->m_password.empty());
  EXPECT_EQ(m_profile.GetInt(u"Login\\user@example.cn", u"IsPasswordCached", 9), 0u);
  EXPECT_EQ(m_profile.GetString(u"Login\\user@example.cn", u"PasswordCached", u"?"), u"");
  EXPECT_EQ(m_host.steps, (std::vector<std::string>{"checked 0", "after check 0"}));
}

TEST_F(LoginControllerTest, WithoutAReplyTheStoredPasswordDecides) {
  FirstLogin();
  m_server.Stop();
  const struct {
    const char16_t* password;
    bool in;
  } cases[] = {{u"secret1", true}, {u"Secret1", false}, {u"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.password));
    m_host.shown.clear();
    auto dialog = OpenDialog();
    dialog->m_remember = FALSE;
    dialog->m_password = c.password;
    m_host.steps.clear();
    EXPECT_EQ(dialog->OnOK(), c.in ? AccountLoginController::OkResult::Close : AccountLoginController::OkResult::Stay);
    EXPECT_EQ(m_host.shown, c.in ? std::vector<std::string>{} : std::vector<std::string>{"登录失败，请检查网络 (error)"});
    EXPECT_EQ(m_host.steps, c.in ? (std::vector<std::string>{"checked 1", "after check 1", "accepted", "online"})
                                 : (std::vector<std::string>{"checked 0", "after check 0"}));
  }
}

TEST_F(LoginControllerTest, AddComputerCancelFailsQuietly) {
  m_addComputer.ok = false;
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, AccountReply("addComputer")));
  auto dialog = OpenDialog();
  dialog->m_account = kAccount;
  dialog->m_password = u"secret1";
  m_host.steps.clear();
  EXPECT_EQ(dialog->OnOK(), AccountLoginController::OkResult::Stay);
  EXPECT_EQ(m_addComputer.shown, 1);
  EXPECT_TRUE(dialog->m_password.empty());
  EXPECT_TRUE(m_host.shown.empty());
  EXPECT_EQ(Requests(), 1u);
  EXPECT_EQ(m_host.steps, std::vector<std::string>{"before server"});
}

TEST_F(LoginControllerTest, AddComputerOkMarksTheStoredAccount) {
  FirstLogin();
  WithSetting(kAccount, [](ISmartStore* s) { s->SetUInt(0x10011, nullptr, 0); });
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("addComputer")));
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("success")));
  auto dialog = OpenDialog();
  dialog->m_remember = FALSE;
  dialog->m_password = u"secret2";  // changed at the service
  EXPECT_EQ(dialog->OnOK(), AccountLoginController::OkResult::Close);
  ASSERT_EQ(Requests(), 3u);
  const auto add = m_server.Requests()[2];
  EXPECT_EQ(add.target, "/pc/add_pc");
  EXPECT_NE(add.body.find("&name=%E4%B9%A6%E6%88%BF"), std::string::npos) << add.body;
  EXPECT_EQ(UInt(kAccount, 0x10011), 1u);
  EXPECT_EQ(Text(kAccount, 0x10012), u"local-access");
  EXPECT_EQ(Text(kAccount, 0x10002), u"secret2");  // the typed password is stored
}

TEST_F(LoginControllerTest, AddComputerPostsTheFirstMacAndTheNameAndCreatesAMissingAccount) {
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, AccountReply("addComputer")));
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, AccountReply("success")));
  auto dialog = OpenDialog();
  m_host.steps.clear();
  EXPECT_EQ(dialog->LoginOnline(kAccount, u"secret1"), 1);
  ASSERT_EQ(Requests(), 2u);
  const auto request = m_server.Requests()[1];
  EXPECT_EQ(request.target, "/pc/add_pc");
  EXPECT_NE(request.body.find("&name=%E4%B9%A6%E6%88%BF"), std::string::npos) << request.body;
  EXPECT_EQ(request.body.find("%2C"), std::string::npos) << request.body;  // one MAC only
  EXPECT_EQ(Text(kAccount, 0x10012), u"local-access");
  EXPECT_EQ(Text(kAccount, 0x10007), u"PC-1");
  // The added PC counts as a server login; the account made for it, as one for the login.
  EXPECT_EQ(m_host.steps, (std::vector<std::string>{"before server", "server login", "create with access",
                                                    "server login", "checked 1", "after check 1", "accepted"}));
}

TEST_F(LoginControllerTest, SuccessWithAnotherStoredPasswordReplacesItAndTellsTheListeners) {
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
  ASSERT_EQ(storage->AddEventHandler(kServiceStorageEventPasswordChange, handler, &events), S_OK);

  m_server.Enqueue(FakeHttpResponse::WithStatus(200, AccountReply("success")));
  auto dialog = OpenDialog();
  dialog->m_account = kAccount;
  dialog->m_password = u"secret2";
  dialog->m_remember = FALSE;
  m_host.steps.clear();
  EXPECT_EQ(dialog->OnOK(), AccountLoginController::OkResult::Close);
  EXPECT_EQ(events.WaitFor(1), std::vector<std::string>{"ServiceStorageEventPasswordChange"});
  EXPECT_EQ(Text(kAccount, 0x10002), u"secret2");
  // Checked again once replaced, so the host's check steps see the accepted password.
  EXPECT_EQ(m_host.steps, (std::vector<std::string>{"before server", "server login", "checked 0", "after check 0",
                                                    "checked 1", "after check 1", "accepted", "online"}));
  storage->RemoveEventHandler(kServiceStorageEventPasswordChange, handler);
}

TEST_F(LoginControllerTest, ServerRepliesThatRefuse) {
  const struct {
    std::string reply;
    std::u16string bound;
    std::vector<std::string> shown;
  } cases[] = {
      {Reply("error", "403"), u"", {"登录失败 - 错误的密码 ！ (error)"}},
      {Reply("BOUND"), u"此设备已经绑定账号，请重新输入", {"此设备已经绑定账号，请重新输入"}},
      {Reply("bound"), u"此设备已经绑定账号，请重新输入", {"此设备已经绑定账号，请重新输入"}},
      {Reply("BOUND"), u"", {}},
      {Reply("error", "404"), u"", {}},
      {Reply("later"), u"", {}},
      {"not xml", u"", {}},
  };
  for (const auto& c : cases) {
    m_host.shown.clear();
    m_host.bound = c.bound;
    m_server.Enqueue(FakeHttpResponse::WithStatus(200, c.reply));
    auto dialog = OpenDialog();
    dialog->m_account = kAccount;
    dialog->m_password = u"secret1";
    EXPECT_EQ(dialog->OnOK(), AccountLoginController::OkResult::Stay) << c.reply;
    EXPECT_TRUE(dialog->m_password.empty());
    EXPECT_EQ(m_host.shown, c.shown) << c.reply;
  }
}

TEST_F(LoginControllerTest, AnEmptyFieldIsRefusedWithoutARequest) {
  const struct {
    bool passwordRequired;
    const char16_t* account;
    const char16_t* password;
    bool refused;
  } cases[] = {
      {false, u"", u"secret1", true},
      {false, kAccount, u"", false},  // goes online with an empty password
      {true, kAccount, u"", true},
      {true, u"", u"secret1", true},
  };
  m_server.SetDefaultResponse(FakeHttpResponse::WithStatus(200, Reply("error", "500")));
  for (const auto& c : cases) {
    m_host.shown.clear();
    m_host.rules.bPasswordRequired = c.passwordRequired;
    const size_t before = Requests();
    auto dialog = OpenDialog();
    dialog->m_account = c.account;
    dialog->m_password = c.password;
    EXPECT_EQ(dialog->OnOK(), AccountLoginController::OkResult::Stay);
    EXPECT_EQ(Requests() - before, c.refused ? 0u : 1u);
    ASSERT_EQ(m_host.shown.size(), 1u);
    EXPECT_EQ(m_host.shown[0], c.refused ? "登录失败 - 非法的邮箱地址或错误的密码！"
                                         : "登录失败 - 非法的邮箱地址或错误的密码 ！ (error)");
  }
}

// The check boxes under either rule: "自动登录" needs "记住密码" ticked, or it needs a typed
// password and then ticks "记住密码" itself.
TEST_F(LoginControllerTest, TheCheckBoxesFollowTheRules) {
  FirstLogin();
  for (const bool followPassword : {false, true}) {
    SCOPED_TRACE(followPassword);
    m_host.rules.bBoxesFollowPassword = followPassword;
    m_host.shown.clear();
    auto dialog = OpenDialog();
    dialog->OnAccountEdited();  // a different account typed
    EXPECT_FALSE(dialog->m_remember);
    EXPECT_TRUE(dialog->m_password.empty());

    m_host.steps.clear();
    dialog->m_autoLogin = TRUE;
    dialog->OnAutoLoginClicked();
    EXPECT_FALSE(dialog->m_autoLogin);
    EXPECT_EQ(m_host.shown, std::vector<std::string>{"记住密码按钮未选中"});
    EXPECT_TRUE(m_host.steps.empty());

    dialog->m_remember = !followPassword;
    dialog->m_password = followPassword ? u"secret1" : u"";
    dialog->m_autoLogin = TRUE;
    dialog->OnAutoLoginClicked();
    EXPECT_TRUE(dialog->m_remember);
    EXPECT_EQ(m_host.steps, std::vector<std::string>{"auto 1"});

    // Unticking "记住密码" with the remembered code in the box empties it and forgets the code.
    auto unticked = OpenDialog();
    ASSERT_TRUE(unticked->m_remember);
    unticked->m_autoLogin = TRUE;
    unticked->m_remember = FALSE;
    EXPECT_TRUE(unticked->OnRememberClicked());
    EXPECT_TRUE(unticked->m_password.empty());
    EXPECT_EQ(unticked->m_autoLogin, followPassword ? FALSE : TRUE);
    EXPECT_EQ(m_profile.GetInt(u"Login\\user@example.cn", u"IsPasswordCached", 9), 0u);
    EXPECT_EQ(m_profile.GetString(u"Login\\user@example.cn", u"PasswordCached", u"x"), u"");
    // Ticking it again with no password: only the rule that follows the password unticks it.
    unticked->m_remember = TRUE;
    EXPECT_EQ(unticked->OnRememberClicked(), followPassword);
    EXPECT_EQ(unticked->m_remember, followPassword ? FALSE : TRUE);
    // The code is remembered again for the next round.
    unticked->UpdateCachedPassword(kAccount, u"secret1");
  }
}

// After the registration sheet the new account stands in the box, ready for its password:
// picked from the list filled again when this PC holds it, typed over the account shown
// (its remembered code out of the box) when not; after a sheet that registered none the
// box is as the host's fill of the list leaves it.
TEST_F(LoginControllerTest, ARegisteredAccountStandsInTheBox) {
  const std::u16string registered = u"new@example.cn";
  FirstLogin();
  auto dialog = OpenDialog();
  ASSERT_EQ(dialog->m_accounts, std::vector<std::u16string>{kAccount});
  // The sheet's account, made on this PC as the sheet makes it, and its code remembered.
  ASSERT_EQ(CreateAccountStorage(registered.c_str(), u"pw", u"00-1A-2B-3C-4D-5E", u"新手机", u"书房电脑", u"",
                                 MadeFolder(m_root.Path(), "receive").c_str(), u"code", NewAccountOptions{}),
            S_OK);
  dialog->WriteCachedPassword(registered, u"0123456789abcdef");
  dialog->m_password = u"typed";
  EXPECT_TRUE(dialog->OnRegistered(registered));
  ASSERT_EQ(dialog->m_accounts.size(), 2u);
  ASSERT_GE(dialog->m_selected, 0);
  EXPECT_EQ(dialog->m_accounts[dialog->m_selected], registered);
  EXPECT_EQ(dialog->m_account, registered);
  EXPECT_TRUE(dialog->m_remember);
  EXPECT_EQ(dialog->m_password, u"0123456789abcdef");

  EXPECT_TRUE(dialog->OnRegistered(u"elsewhere@example.cn"));
  EXPECT_EQ(dialog->m_selected, -1);
  EXPECT_EQ(dialog->m_account, u"elsewhere@example.cn");
  EXPECT_TRUE(dialog->m_password.empty());
  EXPECT_TRUE(dialog->m_cachedCode.empty());
  EXPECT_FALSE(dialog->m_remember);
  EXPECT_EQ(m_profile.GetInt(u"Login\\new@example.cn", u"IsPasswordCached", 0), 1u);  // only the box changed

  dialog->m_password = u"typed";
  m_host.steps.clear();
  EXPECT_FALSE(dialog->OnRegistered(u""));
  EXPECT_EQ(m_host.steps, std::vector<std::string>{"list"});
  EXPECT_EQ(dialog->m_accounts.size(), 2u);
  EXPECT_EQ(dialog->m_account, dialog->m_accounts[0]);  // as the host fills the list
  EXPECT_EQ(dialog->m_password, u"typed");
}

TEST_F(LoginControllerTest, TheDialogEndsAtOnceWhenTheHostLogsIn) {
  FirstLogin();
  m_host.autoLoginAtOpen = true;
  AccountLoginController dialog(m_host, m_profile, nullptr);
  EXPECT_TRUE(dialog.Open());
  EXPECT_TRUE(dialog.m_password.empty());  // no remembered code loaded
  EXPECT_EQ(Requests(), 1u);
}

// Account names as long as the account forms take them, in ASCII and in CJK: the account's
// storage, its mutexes and events and its profile section all work as for a short one.
TEST_F(LoginControllerTest, LongAndCjkAccountsLogInAsAnyOther) {
  const std::vector<std::u16string> accounts = LongAndCjkAccounts();
  for (const std::u16string& account : accounts) {
    SCOPED_TRACE(platform::Utf16ToUtf8(account));
    FirstLogin(account);
    EXPECT_EQ(Text(account, 0x10002), u"secret1");
    EXPECT_EQ(Text(account, 0x10006), kMember);
    EXPECT_EQ(m_profile.GetString(u"Login", u"LastUser", u""), account);
    EXPECT_EQ(m_profile.GetInt(u"Login\\" + account, u"IsPasswordCached", 0), 1u);
    // The remembered code logs in again without a request.
    auto dialog = OpenDialog();
    dialog->OnAccountSelected(static_cast<int>(dialog->m_accounts.size()) - 1);
    EXPECT_EQ(dialog->m_account, account);
    ASSERT_EQ(dialog->m_password.size(), 16u);
    EXPECT_EQ(dialog->OnOK(), AccountLoginController::OkResult::Close);
    EXPECT_EQ(dialog->m_loggedIn, account);
    EXPECT_TRUE(m_host.shown.empty());
  }
  EXPECT_EQ(Requests(), 2u);
  EXPECT_EQ(OpenDialog()->m_accounts, accounts);
}

TEST_F(LoginControllerTest, AnAccountWithAKeySeparatorKeepsNoCode) {
  for (const char16_t* account : {u"a\\b@example.cn", u"a/b@example.cn"}) {
    AccountLoginController dialog(m_host, m_profile, nullptr);
    dialog.WriteCachedPassword(account, u"0123456789abcdef");
    EXPECT_FALSE(dialog.IsPasswordCachedFor(account));
  }
  EXPECT_TRUE(m_profile.strings.empty());
  EXPECT_TRUE(m_profile.ints.empty());
}

// The login's steps on an account another program holds show the wait until the lock
// comes, then do their work; with nothing held they show nothing.
TEST_F(LoginControllerTest, AStepOnAnAccountAnotherProgramHoldsShowsTheWait) {
  FirstLogin();
  testing_support::StorageWaitLog log;
  const struct {
    const char* name;
    std::function<bool(AccountLoginController&)> run;  // true when the step did its work
  } rows[] = {
      {"password check", [](AccountLoginController& c) { return c.CheckStoragePassword(kAccount, u"secret1") != 0; }},
      {"password store",
       [this](AccountLoginController& c) {
         c.UpdateStoragePassword(kAccount, u"secret1");
         return Text(kAccount, 0x10002) == u"secret1";
       }},
      {"remembered code",
       [this](AccountLoginController& c) {
         m_profile.WriteString(u"Login\\user@example.cn", u"PasswordCached", u"");
         c.UpdateCachedPassword(kAccount, u"secret1");
         return m_profile.GetString(u"Login\\user@example.cn", u"PasswordCached", u"").size() == 16;
       }},
  };
  auto controller = std::make_unique<AccountLoginController>(m_host, m_profile, m_addComputer.Dialog());
  controller->SetStorageWaitSink(&log);
  controller->Open();
  auto other = testing_support::StartReadyHelper("account_storage_helper");
  ASSERT_EQ(testing_support::Ask(other, "init " + DataFolder()), "init 0");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    log.calls.clear();
    ASSERT_EQ(testing_support::Ask(other, "lock " + platform::Utf16ToUtf8(kAccount)), "locked 0");
    bool released = false;
    log.onBegin = [&] { EXPECT_TRUE(released || (released = other.WriteLine("unlock"))); };
    EXPECT_TRUE(row.run(*controller));
    // Getting the storage and locking it each tell a wait while the other holds the
    // account: the first, or both when the storage was loaded before and the other
    // program's release had not come by the lock.
    ASSERT_TRUE(released);
    ASSERT_GE(log.calls.size(), 2u);
    ASSERT_LE(log.calls.size(), 4u);
    for (size_t i = 0; i < log.calls.size(); ++i) EXPECT_EQ(log.calls[i], i % 2 ? "wait ends" : "wait begins") << i;
    EXPECT_EQ(other.ReadLine().value_or("(no answer)"), "unlocked 0");
    log.onBegin = nullptr;
    log.calls.clear();
    EXPECT_TRUE(row.run(*controller));
    EXPECT_TRUE(log.calls.empty());
  }
  EXPECT_TRUE(other.WriteLine("quit"));
  EXPECT_EQ(other.Wait(), 0);
}

}  // namespace
