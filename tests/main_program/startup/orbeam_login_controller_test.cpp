#include "main_program/startup/orbeam_login_controller.h"

#include <filesystem>

#include "main_program/startup/app_startup.h"
#include "tests/main_program/startup/startup_fixture.h"

namespace {

using namespace startup_test;
using testing_support::FakeHttpResponse;

constexpr char16_t kAccount[] = u"user@example.cn";

class OrbeamLoginControllerTest : public StartupTest {
 protected:
  // A dialog as it opens: storage opened, list filled, remembered code loaded. What every
  // login does is tested with the account layer (tests/account).
  std::unique_ptr<OrbeamLoginController> OpenDialog() {
    auto controller = std::make_unique<OrbeamLoginController>(m_profile, m_prompt, m_autoLogin, nullptr);
    controller->Open();
    return controller;
  }

  void FirstLogin(const std::u16string& password = u"secret1", const std::u16string& account = kAccount) {
    account_test::LogInFirst(m_server, *OpenDialog(), account, password);
  }

  MemoryProfile m_profile;
  ScriptedPrompt m_prompt;
  UINT m_autoLogin = 0;  // the program-wide value
};

TEST_F(OrbeamLoginControllerTest, TheListPrefersTheExactLastUser) {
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

// The account bound again after its database was replaced stands in the box, whether the
// new database lists it or not, ahead of the last user.
TEST_F(OrbeamLoginControllerTest, AnAccountBoundAgainStandsInTheBox) {
  m_profile.WriteString(u"Login", u"LastUser", u"bob@example.cn");
  {
    auto controller = std::make_unique<OrbeamLoginController>(m_profile, m_prompt, m_autoLogin, nullptr);
    controller->ProposeAccount(kAccount);
    controller->Open();
    EXPECT_TRUE(controller->m_accounts.empty());
    EXPECT_EQ(controller->m_selected, -1);
    EXPECT_EQ(controller->m_account, kAccount);
  }
  CreateAccount(u"bob@example.cn", u"secret1");
  CreateAccount(kAccount, u"secret1");
  auto controller = std::make_unique<OrbeamLoginController>(m_profile, m_prompt, m_autoLogin, nullptr);
  controller->ProposeAccount(kAccount);
  controller->Open();
  EXPECT_EQ(controller->m_accounts.size(), 2u);
  EXPECT_EQ(controller->m_selected, 1);
  EXPECT_EQ(controller->m_account, kAccount);
}

TEST_F(OrbeamLoginControllerTest, RememberAndAutoLoginBoxes) {
  FirstLogin();
  auto dialog = OpenDialog();
  dialog->OnAccountEdited();  // a different account typed
  EXPECT_FALSE(dialog->m_remember);
  EXPECT_TRUE(dialog->m_password.empty());

  dialog->m_autoLogin = TRUE;
  dialog->OnAutoLoginClicked();
  EXPECT_FALSE(dialog->m_autoLogin);
  EXPECT_EQ(m_autoLogin, 0u);
  EXPECT_EQ(m_prompt.shown, std::vector<std::string>{"记住密码按钮未选中"});

  dialog->m_remember = TRUE;
  dialog->m_autoLogin = TRUE;
  dialog->OnAutoLoginClicked();
  EXPECT_EQ(m_autoLogin, 1u);

  auto unticked = OpenDialog();
  unticked->m_remember = FALSE;
  EXPECT_TRUE(unticked->OnRememberClicked());
  EXPECT_TRUE(unticked->m_password.empty());
  EXPECT_EQ(m_profile.GetInt(u"Login\\user@example.cn", u"IsPasswordCached", 9), 0u);
}

// The main program's own steps: an accepted login makes its account the only default login
// and receives into the data folder's receive folder; the program-wide auto-login value
// fills the box.
TEST_F(OrbeamLoginControllerTest, ALoginMarksTheDefaultAccountAndReceivesInTheDataFolder) {
  FirstLogin(u"secret1", u"ann@example.cn");
  FirstLogin(u"secret1", kAccount);
  EXPECT_EQ(UInt(kAccount, 0x10015), 1u);
  EXPECT_EQ(UInt(u"ann@example.cn", 0x10015), 0u);
  const std::string receive = DataFolder() + "/岚屿坊文件接收";
  EXPECT_TRUE(std::filesystem::is_directory(receive));
  EXPECT_EQ(Text(kAccount, 0x20003), platform::Utf8ToUtf16(receive));
  m_autoLogin = 1;
  EXPECT_TRUE(OpenDialog()->m_autoLogin);
}

TEST_F(OrbeamLoginControllerTest, AnEmptyAccountIsRefusedWithoutARequest) {
  auto dialog = OpenDialog();
  dialog->m_account.clear();
  EXPECT_EQ(dialog->OnOK(), OrbeamLoginController::OkResult::Stay);
  EXPECT_EQ(m_prompt.shown, std::vector<std::string>{"登录失败 - 非法的邮箱地址或错误的密码！"});
  EXPECT_EQ(Requests(), 0u);
}

}  // namespace
