// The login, add-computer, registration and about dialogs, and a second start of the
// program.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <optional>
#include <string>

#include "main_program/dialogs/about_dialog.h"
#include "main_program/dialogs/add_computer_dialog.h"
#include "main_program/dialogs/login_dialog.h"
#include "main_program/dialogs/register_dialog.h"
#include "main_program/startup/main_strings.h"
#include "platform/ui/registry_profile.h"
#include "platform/ui/single_instance.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"
#include "tests/support/web_scheme_rows.h"

using testing_support::FakeLaunch;
using testing_support::FakePrompt;
using testing_support::MemoryProfile;
using testing_support::ScopedEnv;

namespace {

// Controls are found by object name "ctl_" plus the id.
template <class T>
T* Control(QWidget* dialog, int id) {
  return dialog->findChild<T*>(QStringLiteral("ctl_%1").arg(id));
}

// ShowMessage discards every message, so the registration dialog can run without boxes.
class RecordingAccountPrompt : public IAccountPrompt {
 public:
  void ShowMessage(const std::u16string&, UINT) override {}
};

}  // namespace

class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { m_root = std::make_unique<testing_support::TempRoot>(); }
  void cleanup() { m_root.reset(); }

  // Forty-five characters are typed, and only 40 remain, with the characters hidden.
  void passwordTakesAtMost40Characters() {
    auto dialog = NewLogin();
    auto* password = Control<QLineEdit>(dialog.get(), 1068);
    QVERIFY(password);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    password->setFocus();
    QTest::keyClicks(password, QString(45, QLatin1Char('a')));
    QCOMPARE(password->text().size(), 40);
  }

  // Once remember is checked and a password typed, editing the account text unchecks remember and
  // empties the password.
  void editingTheAccountClearsRemember() {
    auto dialog = NewLogin();
    auto* remember = Control<QCheckBox>(dialog.get(), 1070);
    auto* password = Control<QLineEdit>(dialog.get(), 1068);
    auto* accounts = Control<QComboBox>(dialog.get(), 1071);
    QVERIFY(remember && password && accounts);
    QTest::mouseClick(remember, Qt::LeftButton);
    QVERIFY(remember->isChecked());
    QTest::keyClicks(password, QStringLiteral("secret1"));
    QTest::keyClicks(accounts->lineEdit(), QStringLiteral("x"));
    QVERIFY(!remember->isChecked());
    QVERIFY(password->text().isEmpty());
  }

  // Auto-login without remember is refused with one message and leaves the value at 0. Once
  // remember is on, it checks, sets the value to 1 and adds no message.
  void autoLoginAloneShowsTheRememberMessage() {
    auto dialog = NewLogin();
    auto* autoLogin = Control<QCheckBox>(dialog.get(), 1072);
    QVERIFY(autoLogin);
    QTest::mouseClick(autoLogin, Qt::LeftButton);
    QVERIFY(!autoLogin->isChecked());
    QCOMPARE(m_prompt.calls.size(), size_t(1));
    QCOMPARE(QString::fromStdU16String(m_prompt.calls[0].text), QStringLiteral("记住密码按钮未选中"));
    QCOMPARE(m_autoLogin, 0u);

    QTest::mouseClick(Control<QCheckBox>(dialog.get(), 1070), Qt::LeftButton);
    QTest::mouseClick(autoLogin, Qt::LeftButton);
    QVERIFY(autoLogin->isChecked());
    QCOMPARE(m_autoLogin, 1u);
    QCOMPARE(m_prompt.calls.size(), size_t(1));
  }

  // OK stays off until the number and both password fields are filled. An added ninth digit,
  // making twelve, turns it off again, so twelve digits are refused.
  void registrationOkStartsDisabled() {
    RecordingAccountPrompt prompt;
    CRegisterDialog sheet(prompt);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QPushButton* ok = sheet.OkButton();
    QVERIFY(!ok->isEnabled());
    QTest::keyClicks(Control<QLineEdit>(&sheet, 1060), QStringLiteral("13800138000"));
    QVERIFY(!ok->isEnabled());
    QTest::keyClicks(Control<QLineEdit>(&sheet, 1012), QStringLiteral("secret1"));
    QTest::keyClicks(Control<QLineEdit>(&sheet, 1002), QStringLiteral("secret1"));
    QVERIFY(ok->isEnabled());
    QTest::keyClicks(Control<QLineEdit>(&sheet, 1060), QStringLiteral("9"));  // 12 digits
    QVERIFY(!ok->isEnabled());
  }

  // For each scheme row, with the host fixed through the environment, the link's href must equal
  // the row's URL. Activating the link must launch exactly that URL once.
  void theForgotPasswordLinkUsesTheWebScheme() {
    ScopedEnv host("VANTYX_WEB_HOST", "127.0.0.1");
    for (const auto& row : testing_support::WebSchemeRows("forgot_password")) {
      ScopedEnv scheme("VANTYX_WEB_SCHEME", row.scheme);
      m_launch.calls.clear();
      auto dialog = NewLogin();
      QVERIFY(dialog);
      auto* link = Control<QLabel>(dialog.get(), 1069);
      QVERIFY(link);
      QVERIFY(link->text().contains(QStringLiteral("href=\"%1\"").arg(QString::fromStdString(row.url))));
      emit link->linkActivated(QString::fromStdString(row.url));
      QCOMPARE(m_launch.calls.size(), size_t(1));
      QCOMPARE(QString::fromStdU16String(m_launch.calls[0].target), QString::fromStdString(row.url));
    }
  }

  // Each dialog is shown, filled where a field needs text, and saved as a screenshot; the about
  // dialog's version field is checked first.
  void screenshots() {
    std::string why;
    {
      auto dialog = NewLogin();
      Control<QComboBox>(dialog.get(), 1071)->setEditText(QStringLiteral("张三@example.cn"));
      QVERIFY2(testing_support::SaveScreenshot(dialog.get(), "orbeam_login", &why), why.c_str());
    }
    {
      CAddComputerDialog dialog;
      dialog.show();
      QVERIFY(QTest::qWaitForWindowExposed(&dialog));
      QVERIFY2(testing_support::SaveScreenshot(&dialog, "orbeam_add_computer", &why), why.c_str());
    }
    {
      RecordingAccountPrompt prompt;
      CRegisterDialog sheet(prompt);
      sheet.show();
      QVERIFY(QTest::qWaitForWindowExposed(&sheet));
      Control<QLineEdit>(&sheet, 1060)->setText(QStringLiteral("张三@example.cn"));
      QVERIFY2(testing_support::SaveScreenshot(&sheet, "orbeam_register", &why), why.c_str());
    }
    {
      CAboutDlg about;
      about.show();
      QVERIFY(QTest::qWaitForWindowExposed(&about));
      QCOMPARE(Control<QLineEdit>(&about, 1141)->text(), QStringLiteral("Vantyx 版本: 2.0  Build: 130822"));
      QVERIFY2(testing_support::SaveScreenshot(&about, "orbeam_about", &why), why.c_str());
    }
  }

  // This process plays the running program: a second Orbeam makes it come forward and
  // quits without touching the hand-off value.
  void aSecondOrbeamActivatesTheFirst() {
    // "N" is stored first, so the check after the second copy shows that it left the value alone.
    platform::ui::RegistryProfile profile;
    QVERIFY(profile.WriteString(u"Login", u"IsStartNew", u"N"));
    // This process claims the single-instance name built from the application title before the
    // second copy starts, so that copy finds it taken.
    platform::ui::SingleInstance first(LoadMainString(IDS_APP_TITLE));
    QVERIFY(first.Claim());
    int activations = 0;
    connect(&first, &platform::ui::SingleInstance::activated, this, [&] { ++activations; });
    auto second = testing_support::ChildProcess::Start("Orbeam");
    // The request waits in the socket: the second copy has sent it and quit before this
    // event loop runs.
    QCOMPARE(second.Wait(), 0);
    // The queued request is read only once the event loop runs here, so activations is counted
    // after the child has already exited.
    QVERIFY(testing_support::PumpUntil([&] { return activations == 1; }));
    QCOMPARE(profile.GetString(u"Login", u"IsStartNew", u""), std::u16string(u"N"));
    // The accepted connection is deleted later: let that happen before the server goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

 private:
  // Clears the recorded prompts and the auto-login value before each dialog, so counts start at
  // zero. OnInitDialog runs before show(). Returns null when the window is never exposed.
  std::unique_ptr<CLoginDialog> NewLogin() {
    m_prompt.calls.clear();
    m_autoLogin = 0;
    auto dialog = std::make_unique<CLoginDialog>(m_profile, m_prompt, m_launch, m_autoLogin);
    dialog->OnInitDialog();
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog.get())) return nullptr;
    return dialog;
  }

  std::unique_ptr<testing_support::TempRoot> m_root;
  MemoryProfile m_profile;
  FakePrompt m_prompt;
  FakeLaunch m_launch;
  // Receives the auto-login choice from the login dialog; the tests read 0 or 1 after clicking.
  UINT m_autoLogin = 0;
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  DialogsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "dialogs_test.moc"
