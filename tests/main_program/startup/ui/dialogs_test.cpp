// The login, add-computer, registration and about dialogs, and a second start of the
// program.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <memory>
#include <optional>
#include <string>

#include "main_program/app/orbeam_about_dialog.h"
#include "main_program/startup/main_strings.h"
#include "main_program/startup/ui/orbeam_login_dialog.h"
#include "main_program/startup/ui/orbeam_register_dialog.h"
#include "platform/desktop/registry_profile.h"
#include "platform/ui/icons.h"
#include "platform/ui/looks.h"
#include "platform/ui/single_instance.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

using testing_support::FakeLaunch;
using testing_support::FakePrompt;
using testing_support::MemoryProfile;

namespace {

// Finds a child widget whose object name is "ctl_" followed by the numeric id, so tests address
// controls by the program's own ids; yields null when no child of type T has that name.
template <class T>
T* Control(QWidget* dialog, int id) {
  return dialog->findChild<T*>(QStringLiteral("ctl_%1").arg(id));
}

// A prompt that discards every message; the registration sheet needs one, but these tests never
// check what it would show.
class RecordingAccountPrompt : public IAccountPrompt {
 public:
  void ShowMessage(const std::u16string&, UINT) override {}
};

}  // namespace

class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest calls init before each slot and cleanup after it, so every slot works in a fresh
  // temporary root.
  void init() { m_root = std::make_unique<testing_support::TempRoot>(); }
  void cleanup() { m_root.reset(); }

  // The dialogs' work is tested with the account layer (tests/account/ui); here, that each
  // control carries the main program's id.
  void theControlsCarryTheProgramsIds() {
    auto dialog = NewLogin();
    QVERIFY(dialog);
    QVERIFY(Control<QComboBox>(dialog.get(), 1071));
    QCOMPARE(Control<QLineEdit>(dialog.get(), 1068)->echoMode(), QLineEdit::Password);
    QCOMPARE(Control<QCheckBox>(dialog.get(), 1070)->text(), QStringLiteral("记住密码"));
    QCOMPARE(Control<QCheckBox>(dialog.get(), 1072)->text(), QStringLiteral("自动登录"));
    // The forgot-password label carries a link, and only the path inside its text is checked.
    QVERIFY(Control<QLabel>(dialog.get(), 1069)->text().contains(QStringLiteral("/forgot_password")));
    QCOMPARE(Control<QPushButton>(dialog.get(), 1067)->text(), QStringLiteral("注册用户"));
    RecordingAccountPrompt prompt;
    CRegisterDialog sheet(prompt);
    // Checks the six edit boxes of the registration sheet, passing each id as the failure text so
    // a missing box is named.
    for (int id : {1060, 1012, 1002, 1013, 1007, 1066}) QVERIFY2(Control<QLineEdit>(&sheet, id), qPrintable(QString::number(id)));
    QCOMPARE(sheet.windowTitle(), QStringLiteral("岚屿坊 - 注册新用户"));
    CAddComputerDialog add;
    QVERIFY(Control<QLineEdit>(&add, 1007));
    QCOMPARE(Control<QLineEdit>(&add, 1080)->echoMode(), QLineEdit::Password);
    QVERIFY(Control<QLabel>(&add, 646));
  }

  // The file transfer program's login, with the same caption, takes the middle of the
  // screen: this one opens above it, whole, and shows the program's own icon.
  void theLoginOpensAboveTheMiddleWithTheProgramsIcon() {
    auto dialog = NewLogin();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("岚屿坊用户登录"));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect at = dialog->frameGeometry();
    QVERIFY(area.contains(at));
    // Horizontally the dialog is centred: its left frame edge lies half the dialog width left of
    // the screen's middle.
    QCOMPARE(at.x(), area.x() + area.width() / 2 - dialog->width() / 2);
    const int centredTop = area.y() + area.height() / 2 - dialog->height() / 2;
    // Vertically the dialog's bottom must be more than 30 pixels above where a centred dialog's
    // top would be. For example, with a 1080-high area starting at 0 and a 300-high dialog, the
    // centred top is 390, so the bottom may be at most 359.
    QVERIFY2(at.bottom() + 30 < centredTop, qPrintable(QStringLiteral("%1, %2").arg(at.bottom()).arg(centredTop)));
    const QIcon program = platform::ui::PictureIcon(platform::ui::Program::Orbeam, platform::ui::kPictureProgram);
    // Skipped rather than failed, because a null icon gives nothing to compare names against.
    if (program.isNull()) QSKIP("the icon theme lacks the program's picture");
    QCOMPARE(dialog->windowIcon().name(), program.name());
  }

  void autoLoginAloneShowsTheRememberMessage() {
    auto dialog = NewLogin();
    auto* autoLogin = Control<QCheckBox>(dialog.get(), 1072);
    QVERIFY(autoLogin);
    // Ticking auto-login alone is refused: the box is cleared again, one message about the
    // unticked remember box appears, and the shared value stays 0.
    QTest::mouseClick(autoLogin, Qt::LeftButton);
    QVERIFY(!autoLogin->isChecked());
    QCOMPARE(m_prompt.calls.size(), size_t(1));
    QCOMPARE(QString::fromStdU16String(m_prompt.calls[0].text), QStringLiteral("记住密码按钮未选中"));
    QCOMPARE(m_autoLogin, 0u);

    // Once remember is ticked, auto-login stays ticked and writes 1 to m_autoLogin, and the
    // message count stays at one.
    QTest::mouseClick(Control<QCheckBox>(dialog.get(), 1070), Qt::LeftButton);
    QTest::mouseClick(autoLogin, Qt::LeftButton);
    QVERIFY(autoLogin->isChecked());
    QCOMPARE(m_autoLogin, 1u);
    QCOMPARE(m_prompt.calls.size(), size_t(1));
  }

  void screenshots() {
    std::string why;
    {
      auto dialog = NewLogin();
      Control<QComboBox>(dialog.get(), 1071)->setEditText(QStringLiteral("张三@example.cn"));
      QVERIFY2(testing_support::SaveScreenshot(dialog.get(), "orbeam_login", &why), why.c_str());
      // Switches to look 216, then back to the default so later slots start from the usual
      // palette; each processEvents lets the palette change reach the open dialog before the next
      // step.
      platform::ui::ApplyLook(216);  // "黑色"
      QCoreApplication::processEvents();  // the palette reaches the open windows
      QVERIFY2(testing_support::SaveScreenshot(dialog.get(), "orbeam_login_dark", &why), why.c_str());
      platform::ui::ApplyLook(platform::ui::kDefaultLook);
      QCoreApplication::processEvents();
    }
    {
      CAddComputerDialog dialog;
      dialog.show();
      // Waits for the window to be exposed so the screenshot captures painted content.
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
      // The about box's version field is compared as exact text.
      QCOMPARE(Control<QLineEdit>(&about, 1141)->text(), QStringLiteral("Vantyx 版本: 2.0  Build: 130822"));
      QVERIFY2(testing_support::SaveScreenshot(&about, "orbeam_about", &why), why.c_str());
    }
  }

  // This process plays the running program: a second Orbeam makes it come forward and
  // quits without touching the hand-off value.
  void aSecondOrbeamActivatesTheFirst() {
    // Writes "N" to Login\IsStartNew in the real profile and checks it again after the child
    // exits, which shows the second copy left the value untouched.
    platform::desktop::RegistryProfile profile;
    QVERIFY(profile.WriteString(u"Login", u"IsStartNew", u"N"));
    // Claiming the instance name built from the application title makes this process the running
    // copy, which receives the activated signal.
    platform::ui::SingleInstance first(LoadMainString(IDS_APP_TITLE));
    QVERIFY(first.Claim());
    int activations = 0;
    connect(&first, &platform::ui::SingleInstance::activated, this, [&] { ++activations; });
    // Starts the program as a child process, which must exit with 0 after finding the instance
    // already claimed.
    auto second = testing_support::ChildProcess::Start("Orbeam");
    // The request waits in the socket: the second copy has sent it and quit before this
    // event loop runs.
    QCOMPARE(second.Wait(), 0);
    // PumpUntil runs the event loop until the queued request is read and activated has fired
    // exactly once.
    QVERIFY(testing_support::PumpUntil([&] { return activations == 1; }));
    QCOMPARE(profile.GetString(u"Login", u"IsStartNew", u""), std::u16string(u"N"));
    // The accepted connection is deleted later: let that happen before the server goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

 private:
  // Clears the recorded prompts and the shared auto-login value, then builds the login dialog,
  // calls OnInitDialog by hand and shows it. Returns null if the window is never exposed, which
  // callers catch with QVERIFY.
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
  // Passed to the dialog by reference; ticking auto-login writes here, and NewLogin resets it to
  // 0.
  UINT m_autoLogin = 0;
};

// QTest needs a QApplication to exist before qExec runs the slots, which is why main is written by
// hand.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  DialogsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "dialogs_test.moc"
