// The file transfer program's login, registration, add-computer and about dialogs on the
// offscreen platform: results, the controls' bindings and screenshots.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/module/storage_loader.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "platform/ui/icons.h"
#include "platform/ui/looks.h"
#include "tests/account/support/memory_profile.h"
#include "tests/account/support/user_places.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"
#include "transfer_program/shell/ui/parcelwing_about_dialog.h"
#include "transfer_program/shell/ui/parcelwing_add_computer_dialog.h"
#include "transfer_program/shell/ui/parcelwing_login_dialog.h"
#include "transfer_program/shell/ui/parcelwing_register_dialog.h"

namespace {

using testing_support::ScopedEnv;

using account_test::MemoryProfile;

// Collects the text of each message it is asked to show, ignoring the type, for the register
// sheet.
class RecordingAccountPrompt final : public IAccountPrompt {
 public:
  std::vector<std::u16string> shown;
  void ShowMessage(const std::u16string& text, UINT) override { shown.push_back(text); }
};

// Finds a child of type T named "ctl_<id>", so Find<QLineEdit>(&sheet, 1079) looks for "ctl_1079".
// It yields null when there is no match.
template <class T>
T* Find(QWidget* parent, int id) {
  return parent->findChild<T*>(QStringLiteral("ctl_%1").arg(id));
}

// Runs `action` once the event loop of the next modal run has started.
void Later(std::function<void()> action) { QTimer::singleShot(0, std::move(action)); }

}  // namespace

class LoginDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  // Each test gets a fresh root, user folders, web service and state, with the receive folder set
  // to "/receive". The prompt and the launcher are fixture members, so their recorded calls are
  // cleared here instead.
  void init() {
    m_root = std::make_unique<testing_support::TempRoot>();
    account_test::MakeUserFolders();
    m_web = std::make_unique<account_test::LoopbackWebService>();
    m_state = std::make_unique<AppState>();
    m_state->SetReceiveFolder(u"/receive");
    m_prompt.calls.clear();
    m_launch.calls.clear();
  }
  // Storage is uninitialised before the web service, the state and the root are released.
  void cleanup() {
    CallServiceStorageUninitialize();
    m_web.reset();
    m_state.reset();
    m_root.reset();
  }

  // The dialogs' work is tested with the account layer (tests/account/ui); here, that each
  // control carries the program's id, and the program's own rules and texts.
  void theControlsCarryTheProgramsIds() {
    CKMRXLoginDlg dialog(*m_state, m_profile, m_prompt, m_launch);
    QVERIFY(Find<QComboBox>(&dialog, 1087));
    QCOMPARE(Find<QCheckBox>(&dialog, 1091)->text(), QStringLiteral("记住密码"));
    QCOMPARE(Find<QCheckBox>(&dialog, 1092)->text(), QStringLiteral("自动登录"));
    QVERIFY(Find<QLabel>(&dialog, 1090)->text().contains(QStringLiteral("/forgot_password")));
    QCOMPARE(Find<QPushButton>(&dialog, 1027)->text(), QStringLiteral("注册用户"));
    RecordingAccountPrompt prompt;
    CRegisterDialog sheet(*m_state, prompt);
    // The six line edits must exist on the register sheet; the id goes into the failure message.
    for (int id : {1088, 1089, 1090, 1070, 1072, 1079}) QVERIFY2(Find<QLineEdit>(&sheet, id), qPrintable(QString::number(id)));
    // Every field's label ends in a colon, the box serial's too.
    for (int id : {1088, 1089, 1090, 1070, 1072, 1079}) {
      // The label is looked up through the QFormLayout of the field's parent widget, so a field
      // outside a form layout yields no label and the check fails.
      auto* form = qobject_cast<QFormLayout*>(Find<QLineEdit>(&sheet, id)->parentWidget()->layout());
      auto* label = form ? qobject_cast<QLabel*>(form->labelForField(Find<QLineEdit>(&sheet, id))) : nullptr;
      QVERIFY2(label && label->text().endsWith(QLatin1Char(':')), qPrintable(QString::number(id)));
    }
    // The box serial's label is checked in full, not only its colon.
    QCOMPARE(qobject_cast<QLabel*>(qobject_cast<QFormLayout*>(Find<QLineEdit>(&sheet, 1079)->parentWidget()->layout())
                                       ->labelForField(Find<QLineEdit>(&sheet, 1079)))
                 ->text(),
             QStringLiteral("岚屿坊开机盒子SN:"));
    QCOMPARE(sheet.windowTitle(), QStringLiteral("岚屿坊 - 注册新用户"));
    CDlgComputerAdd add;
    QVERIFY(Find<QLineEdit>(&add, 1072));
    QCOMPARE(Find<QLineEdit>(&add, 1073)->echoMode(), QLineEdit::Password);
    QVERIFY(Find<QLabel>(&add, 112));
  }

  // In the middle of the screen (the main program's login, with the same caption, opens
  // above it), with the program's own icon.
  void theLoginIsCentredWithTheProgramsIcon() {
    // OnInitDialog runs before showing. The position must be the available area's centre minus
    // half the dialog's size; an area at (0, 0) of 1024 by 768 with a 300 by 200 dialog gives
    // (362, 284).
    CKMRXLoginDlg dialog(*m_state, m_profile, m_prompt, m_launch);
    dialog.OnInitDialog();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("岚屿坊用户登录"));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(dialog.pos(), QPoint(area.x() + area.width() / 2 - dialog.width() / 2,
                                  area.y() + area.height() / 2 - dialog.height() / 2));
    const QIcon program = platform::ui::PictureIcon(platform::ui::Program::Parcelwing, platform::ui::kPictureMain);
    // When the theme lacks the picture the icon is null, and the comparison is skipped rather than
    // failed.
    if (program.isNull()) QSKIP("the icon theme lacks the program's picture");
    QCOMPARE(dialog.windowIcon().name(), program.name());
  }

  // The queued success reply is used by the second OK; the first OK, with no password yet, only
  // raises the empty-field message.
  void okFollowsTheEdits() {
    CKMRXLoginDlg dialog(*m_state, m_profile, m_prompt, m_launch);
    auto* password = Find<QLineEdit>(&dialog, 1088);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(password->maxLength(), 40);
    m_web->server.Enqueue(testing_support::FakeHttpResponse::WithStatus(
        200, "<result><resultType>success</resultType><errorCode>0</errorCode><computerName>PC-1</computerName>"
             "<memberName>M</memberName><sn>S</sn><macs>00-1A-2B-3C-4D-5E</macs></result>"));
    int result = -1;
    // DoModal blocks in its own event loop, so the typing and clicks are posted through Later to
    // run inside it. The second click ends the loop with result 1.
    Later([&] {
      auto* account = Find<QComboBox>(&dialog, 1087);
      QTest::keyClicks(account->lineEdit(), QStringLiteral("user@example.cn"));
      Find<QPushButton>(&dialog, 1)->click();  // no password yet: a message, the dialog stays
      QTest::keyClicks(password, QStringLiteral("secret1"));
      Find<QPushButton>(&dialog, 1)->click();
    });
    result = dialog.DoModal();
    QCOMPARE(result, 1);
    QCOMPARE(m_prompt.calls.size(), size_t(1));
    QCOMPARE(QString::fromStdU16String(m_prompt.calls[0].text), QStringLiteral("账号，或密码不能为空！"));
    QCOMPARE(QString::fromStdU16String(m_prompt.calls[0].caption), QStringLiteral("岚屿坊 8"));
    QCOMPARE(m_web->server.Requests().size(), size_t(1));
    // rfind(..., 0) == 0 tests for a prefix: the body must start with the URL-encoded account and
    // password, with '@' sent as %40.
    QVERIFY(m_web->server.Requests()[0].body.rfind("email=user%40example.cn&passwd=secret1&&macs=", 0) == 0);
    // A successful login leaves the typed account name in the state.
    QCOMPARE(m_state->LoginUserName().value_or(u""), std::u16string(u"user@example.cn"));
  }

  void autoLoginWithoutAPasswordShowsItsMessage() {
    CKMRXLoginDlg dialog(*m_state, m_profile, m_prompt, m_launch);
    // OnInitDialog returns false here. With no password remembered, checking auto-login is
    // refused: the box is left unchecked and one message is shown.
    QVERIFY(!dialog.OnInitDialog());
    auto* autoLogin = Find<QCheckBox>(&dialog, 1092);
    autoLogin->click();
    QVERIFY(!autoLogin->isChecked());
    QCOMPARE(m_prompt.calls.size(), size_t(1));
    QCOMPARE(QString::fromStdU16String(m_prompt.calls[0].text), QStringLiteral("记住密码按钮未选中"));
  }

  void aboutLinkGoesThroughTheLauncher() {
    CAboutDlg dialog(m_launch);
    auto* link = Find<QLabel>(&dialog, 1027);
    // The web service's own port, as its requests have it.
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(m_web->server.Port());
    QVERIFY(link->text().contains(url));
    // Activating the link with the dialog's LinkUrl must reach the launcher exactly once, with the
    // same URL the label shows.
    emit link->linkActivated(dialog.LinkUrl());
    QCOMPARE(m_launch.calls.size(), size_t(1));
    QCOMPARE(QString::fromStdU16String(m_launch.calls[0].target), url);
  }

  // Takes a screenshot of each dialog, the login in both the default and the dark look. The
  // default look is restored before the other dialogs are shown.
  void screenshots() {
    CKMRXLoginDlg login(*m_state, m_profile, m_prompt, m_launch);
    login.OnInitDialog();
    Find<QComboBox>(&login, 1087)->setEditText(QStringLiteral("张三@example.cn"));
    Find<QLineEdit>(&login, 1088)->setText(QStringLiteral("secret1"));
    login.show();
    QVERIFY(QTest::qWaitForWindowExposed(&login));
    QVERIFY(testing_support::SaveScreenshot(&login, "parcelwing_login"));
    platform::ui::ApplyLook(216);  // "黑色"
    QCoreApplication::processEvents();  // the palette reaches the open windows
    QVERIFY(testing_support::SaveScreenshot(&login, "parcelwing_login_dark"));
    platform::ui::ApplyLook(platform::ui::kDefaultLook);
    QCoreApplication::processEvents();

    CDlgComputerAdd add;
    Find<QLineEdit>(&add, 1072)->setText(QStringLiteral("书房电脑"));
    add.show();
    QVERIFY(QTest::qWaitForWindowExposed(&add));
    QVERIFY(testing_support::SaveScreenshot(&add, "parcelwing_add_computer"));

    RecordingAccountPrompt prompt;
    CRegisterDialog sheet(*m_state, prompt);
    Find<QLineEdit>(&sheet, 1070)->setText(QStringLiteral("张三"));
    Find<QLineEdit>(&sheet, 1072)->setText(QStringLiteral("书房电脑"));
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QVERIFY(testing_support::SaveScreenshot(&sheet, "parcelwing_register"));

    CAboutDlg about(m_launch);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QVERIFY(testing_support::SaveScreenshot(&about, "parcelwing_about"));
  }

 private:
  std::unique_ptr<testing_support::TempRoot> m_root;
  std::unique_ptr<account_test::LoopbackWebService> m_web;
  std::unique_ptr<AppState> m_state;
  MemoryProfile m_profile;
  testing_support::FakePrompt m_prompt;
  testing_support::FakeLaunch m_launch;
};

// The QApplication must exist before any dialog, so main builds it and then runs the private slots
// through qExec.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  LoginDialogsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "login_dialogs_test.moc"
