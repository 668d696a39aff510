// The account layer's dialogs on the offscreen platform, with a layout of their own over a
// recording host: what both programs' login, registration, add-computer dialogs and
// settings sheet do with their controls.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account/ui/add_computer_dialog.h"
#include "account/ui/login_dialog.h"
#include "account/ui/register_dialog.h"
#include "account/ui/setting_dialog.h"
#include "account/new_user.h"
#include "common/module/storage_loader.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "platform/ui/folder_browse.h"
#include "platform/ui/looks.h"
#include "tests/account/support/memory_profile.h"
#include "tests/account/support/recording_document.h"
#include "tests/account/support/recording_host.h"
#include "tests/account/support/user_places.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"
#include "tests/support/web_scheme_rows.h"

namespace fs = std::filesystem;

namespace {

using testing_support::ScopedEnv;

// The account that CreateAccount stores and that every TestSettingSheet's document is bound to, so
// the sheet reads back the values CreateAccount wrote.
constexpr char16_t kAccount[] = u"ui@example.cn";

// The tests reach each control through Find with these same ids, since the dialog names its
// controls "ctl_<id>"; changing an id here needs no other edit in this file.
constexpr LoginDialogLayout kLoginLayout = {.stringTable = "orbeam", .account = 11, .password = 12, .remember = 13,
                                            .autoLogin = 14, .forgotPassword = 15, .registerUser = 16,
                                            .accountLabel = u"登录帐号", .program = platform::ui::Program::Orbeam,
                                            .icon = platform::ui::kPictureProgram, .place = LoginPlace::Centre};

// Ids of the register sheet's fields; the registration tests type into account, password and
// confirmation, and into serial only to show it does not gate OK.
constexpr RegisterSheetLayout kRegisterLayout = {.account = 21, .password = 22, .confirmation = 23, .displayName = 24,
                                                 .computerName = 25, .serial = 26, .program = platform::ui::Program::Orbeam};

// Ids of the add-computer dialog; only computerName and accessPassword are looked up by the tests.
constexpr AddComputerLayout kAddComputerLayout = {.computerName = 31, .accessPassword = 32, .picture = 33,
                                                .program = platform::ui::Program::Orbeam,
                                                .pictureResource = platform::ui::kPictureAddComputer, .pictureSize = 32};

// The rows of settingsOkFollowsTheFirstChangeOnAnyPage place these controls on pages: the security
// ones (displayName to changePassword) on page 0, the folder ones on page 1, serial and
// receiveFolder on page 2.
constexpr SettingSheetLayout kSettingLayout = {
    .stringTable = "orbeam", .program = platform::ui::Program::Orbeam, .pageTitle = 40, .securitySections = {41, 42, 43},
    .displayName = 44, .computerName = 45, .accessPassword = 46, .autoLogin = 47, .changePassword = 48,
    .browseSections = {51, 52}, .openAll = 53, .chooseFolders = 54, .folderTree = 55, .folderList = 56, .addFolder = 57,
    .removeFolder = 58, .advancedSections = {61, 62}, .serial = 63, .receiveFolder = 64};

// The other program's: its own icon, its dialog above the middle of the screen.
constexpr LoginDialogLayout kOtherLoginLayout = [] {
  // Starts from a copy so the ids and string table stay the same, which lets one test compare both
  // dialogs with the same caption and the same Find lookups.
  LoginDialogLayout layout = kLoginLayout;
  layout.program = platform::ui::Program::Parcelwing;
  layout.icon = platform::ui::kPictureMain;
  layout.place = LoginPlace::AboveCentre;
  return layout;
}();

// A login dialog whose Controller() works over a recording host and the profile given, with no
// real host behind it.
class TestLoginDialog final : public AccountLoginDialog {
 public:
  TestLoginDialog(platform::desktop::IProfile& profile, platform::desktop::ILaunch& launch,
                  const LoginDialogLayout& layout = kLoginLayout)
      : AccountLoginDialog(layout, launch, nullptr), m_controller(m_host, profile, nullptr) {}
  AccountLoginController& Controller() override { return m_controller; }

 private:
  // Declared before m_controller so it is built first, as the controller's constructor receives
  // it.
  account_test::RecordingHost m_host;
  AccountLoginController m_controller;
};

// A settings sheet over a recording document and host, with every page added at construction.
class TestSettingSheet final : public AccountSettingSheet {
 public:
  TestSettingSheet(platform::ui::IPrompt& prompt, platform::desktop::ILaunch& launch, const std::u16string& treeRoot)
      : AccountSettingSheet(kSettingLayout, nullptr) {
    // Set before AddPages so the pages are built against the document that names kAccount; m_model
    // is already initialised here because members are built before the constructor body.
    m_document.account = kAccount;
    AddPages(m_model, prompt, launch, treeRoot);
  }
  // Public so the tests read the steps it recorded and the messages it was asked to show.
  account_test::RecordingHost m_host;
  account_test::RecordingDocument m_document;

 private:
  // Declared after m_host and m_document, so both exist when the model is initialised with them.
  SettingSheetModel m_model{&m_document, m_host};
};

// Returns nullptr when no child has that type and the name "ctl_<id>"; the tests dereference the
// result without a check except where they verify it first.
template <class T>
T* Find(QWidget* parent, int id) {
  return parent->findChild<T*>(QStringLiteral("ctl_%1").arg(id));
}

// Runs `action` once the event loop of the next modal run has started.
void Later(std::function<void()> action) { QTimer::singleShot(0, std::move(action)); }

// Goes through QString from UTF-8 so that non-ASCII folder names, such as the receive folder, keep
// their characters; a std::filesystem::path argument is converted to std::string first.
std::u16string U16(const std::string& text) { return QString::fromStdString(text).toStdU16String(); }

// The smallest answer the account service's forms are given: the result type given and error code
// 0.
std::string Reply(const std::string& type) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><result><resultType>" + type +
         "</resultType><errorCode>0</errorCode></result>";
}

// An "error" answer carrying the given code; the refusal test maps each code to the field whose
// reason should appear.
std::string ErrorReply(const std::string& code) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><result><resultType>error</resultType><errorCode>" + code +
         "</errorCode></result>";
}

}  // namespace

// Each slot runs between init and cleanup, so every test gets its own temporary root and web
// service.
class AccountDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  // The root comes first so the user folders are made below it; the web service then points the
  // forms at a new fake server. The fakes live across tests, so only their recorded calls are
  // cleared.
  void init() {
    m_root = std::make_unique<testing_support::TempRoot>();
    account_test::MakeUserFolders();
    m_web = std::make_unique<account_test::LoopbackWebService>();
    m_prompt.calls.clear();
    m_launch.calls.clear();
  }
  // Runs in the reverse order of init: storage is closed while its files still exist, then the web
  // service goes and restores the environment it changed, and the root is removed last.
  void cleanup() {
    CallServiceStorageUninitialize();
    m_web.reset();
    m_root.reset();
  }

  // Each run is queued with Later so it acts inside the modal loop: closing the window ends with
  // 5, the button with id 2 and Escape both end with 2.
  void loginEndsWithOneTwoOrFive() {
    TestLoginDialog closed(m_profile, m_launch);
    Later([&] { closed.close(); });
    QCOMPARE(closed.DoModal(), 5);
    TestLoginDialog cancelled(m_profile, m_launch);
    Later([&] { Find<QPushButton>(&cancelled, 2)->click(); });
    QCOMPARE(cancelled.DoModal(), 2);
    TestLoginDialog escaped(m_profile, m_launch);
    Later([&] { QTest::keyClick(&escaped, Qt::Key_Escape); });
    QCOMPARE(escaped.DoModal(), 2);
  }

  // Forty-five characters are typed and forty are kept, which shows the field's limit; the echo
  // mode shows the text is hidden.
  void passwordTakesAtMost40HiddenCharacters() {
    TestLoginDialog dialog(m_profile, m_launch);
    dialog.OnInitDialog();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* password = Find<QLineEdit>(&dialog, kLoginLayout.password);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    password->setFocus();
    QTest::keyClicks(password, QString(45, QLatin1Char('a')));
    QCOMPARE(password->text().size(), 40);
  }

  // Both programs ask at start-up with the same caption: each dialog shows its program's
  // icon, and one opens above the other's place, so that both are seen whole.
  void twoProgramsLoginDialogsOpenApartWithTheirOwnIcons() {
    // The same caption and controls with two layouts, one for each program, to compare where each
    // dialog opens.
    TestLoginDialog centred(m_profile, m_launch);
    TestLoginDialog above(m_profile, m_launch, kOtherLoginLayout);
    for (TestLoginDialog* dialog : {&centred, &above}) {
      dialog->OnInitDialog();
      dialog->show();
      QVERIFY(QTest::qWaitForWindowExposed(dialog));
      QCOMPARE(dialog->windowTitle(), QStringLiteral("岚屿坊用户登录"));
      QVERIFY(!dialog->windowIcon().isNull());
    }
    // The expected centre on the available area, for example a 1920×1080 area at 0,0 and a 400×300
    // dialog give the point 760,390.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(centred.pos(), QPoint(area.x() + area.width() / 2 - centred.width() / 2,
                                   area.y() + area.height() / 2 - centred.height() / 2));
    // The upper dialog keeps the size and x of the centred one and stays fully on the screen.
    QCOMPARE(above.size(), centred.size());
    QCOMPARE(above.x(), centred.x());
    QVERIFY(area.contains(above.frameGeometry()));
    // Apart by at least a title bar's height of the lower one.
    QVERIFY2(above.frameGeometry().bottom() + 30 < centred.frameGeometry().top(),
             qPrintable(QStringLiteral("%1 over %2").arg(above.frameGeometry().bottom()).arg(centred.frameGeometry().top())));
    // The icon check comes after the geometry checks, so those still run when the theme lacks the
    // pictures and the test is skipped here.
    const QIcon orbeam = platform::ui::PictureIcon(platform::ui::Program::Orbeam, platform::ui::kPictureProgram);
    const QIcon parcelwing = platform::ui::PictureIcon(platform::ui::Program::Parcelwing, platform::ui::kPictureMain);
    if (orbeam.isNull() || parcelwing.isNull()) QSKIP("the icon theme lacks the programs' pictures");
    QCOMPARE(centred.windowIcon().name(), orbeam.name());
    QCOMPARE(above.windowIcon().name(), parcelwing.name());
    QVERIFY(centred.windowIcon().name() != above.windowIcon().name());
  }

  // Remember is ticked and a password typed first, so that one key typed into the account field
  // can be seen to clear both.
  void editingTheAccountClearsRemember() {
    TestLoginDialog dialog(m_profile, m_launch);
    dialog.OnInitDialog();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* remember = Find<QCheckBox>(&dialog, kLoginLayout.remember);
    auto* password = Find<QLineEdit>(&dialog, kLoginLayout.password);
    auto* accounts = Find<QComboBox>(&dialog, kLoginLayout.account);
    QTest::mouseClick(remember, Qt::LeftButton);
    QVERIFY(remember->isChecked());
    QTest::keyClicks(password, QStringLiteral("secret1"));
    QTest::keyClicks(accounts->lineEdit(), QStringLiteral("x"));
    QVERIFY(!remember->isChecked());
    QVERIFY(password->text().isEmpty());
  }

  // Each row gives a scheme and the URL it should produce; ScopedEnv sets the scheme for one row
  // only, and the dialog is built inside the loop so its link is made with that row's scheme.
  void theForgotPasswordLinkUsesTheWebScheme() {
    for (const auto& row : testing_support::WebSchemeRows("forgot_password", m_web->server.Port())) {
      ScopedEnv scheme("VANTYX_WEB_SCHEME", row.scheme);
      m_launch.calls.clear();
      TestLoginDialog dialog(m_profile, m_launch);
      auto* link = Find<QLabel>(&dialog, kLoginLayout.forgotPassword);
      QVERIFY(link);
      QVERIFY(link->isEnabled());
      QVERIFY(link->text().contains(QStringLiteral("href=\"%1\"").arg(QString::fromStdString(row.url))));
      // Emitting the signal stands for a click on the link; the launcher must get exactly one
      // call, with the row's URL as target.
      emit link->linkActivated(QString::fromStdString(row.url));
      QCOMPARE(m_launch.calls.size(), size_t(1));
      QCOMPARE(QString::fromStdU16String(m_launch.calls[0].target), QString::fromStdString(row.url));
    }
  }

  // OK needs account, password and confirmation; the serial is optional. The last key makes the
  // account 138001380009, twelve digits, and that account disables OK again.
  void registrationOkFollowsTheFields() {
    AccountRegisterSheet sheet(std::make_unique<account_test::RecordingHost>(), kRegisterLayout, nullptr);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QVERIFY(!sheet.OkButton()->isEnabled());
    QCOMPARE(Find<QLineEdit>(&sheet, kRegisterLayout.password)->echoMode(), QLineEdit::Password);
    QCOMPARE(Find<QLineEdit>(&sheet, kRegisterLayout.confirmation)->echoMode(), QLineEdit::Password);
    QTest::keyClicks(Find<QLineEdit>(&sheet, kRegisterLayout.account), QStringLiteral("13800138000"));
    QVERIFY(!sheet.OkButton()->isEnabled());
    QTest::keyClicks(Find<QLineEdit>(&sheet, kRegisterLayout.password), QStringLiteral("secret1"));
    QVERIFY(!sheet.OkButton()->isEnabled());
    QTest::keyClicks(Find<QLineEdit>(&sheet, kRegisterLayout.confirmation), QStringLiteral("secret1"));
    QVERIFY(sheet.OkButton()->isEnabled());
    QTest::keyClicks(Find<QLineEdit>(&sheet, kRegisterLayout.serial), QStringLiteral("SN"));
    QVERIFY(sheet.OkButton()->isEnabled());
    QTest::keyClicks(Find<QLineEdit>(&sheet, kRegisterLayout.account), QStringLiteral("9"));  // 12 digits
    QVERIFY(!sheet.OkButton()->isEnabled());
  }

  // A refused or unanswered registration keeps the sheet open with what was typed and the
  // reason beside the field it names; a registered account closes it with 1 and names the
  // account. Cancel closes it with 2.
  void aRefusalKeepsTheSheetOpenWithTheReasonBesideItsField() {
    // Each case gives whether the server answers, the code it answers with, the field whose reason
    // label must show and a text that label must contain; an unknown code shows the code itself
    // beside no field.
    const struct {
      const char* name;
      bool answered;
      const char* code;  // errorCode of an "error" reply
      NewUserField field;
      const char* reason;
    } cases[] = {
        {"taken", true, "402", NewUserField::Account, "用户已经注册"},
        {"wrong password", true, "403", NewUserField::Password, "错误的密码"},
        {"too many PCs", true, "501", NewUserField::ComputerName, "您添加的电脑已超过2台"},
        {"an unknown code", true, "999", NewUserField::None, "999"},
        {"no answer", false, "", NewUserField::None, "没有得到回答"},
    };
    // An answered case queues one error reply; the unanswered case stops the server, and since it
    // is last in the table, the earlier cases still have a running server.
    for (const auto& c : cases) {
      if (c.answered) m_web->server.Enqueue(testing_support::FakeHttpResponse::WithStatus(200, ErrorReply(c.code)));
      else m_web->server.Stop();
      // The raw pointer is taken before ownership moves into the sheet, which keeps the host alive
      // as long as the sheet.
      auto owned = std::make_unique<account_test::RecordingHost>();
      account_test::RecordingHost* host = owned.get();
      AccountRegisterSheet sheet(std::move(owned), kRegisterLayout, nullptr);
      sheet.show();
      QVERIFY(QTest::qWaitForWindowExposed(&sheet));
      QTest::keyClicks(Find<QLineEdit>(&sheet, kRegisterLayout.account), QStringLiteral("new@example.com"));
      QTest::keyClicks(Find<QLineEdit>(&sheet, kRegisterLayout.password), QStringLiteral("secret1"));
      QTest::keyClicks(Find<QLineEdit>(&sheet, kRegisterLayout.confirmation), QStringLiteral("secret1"));
      // The checks follow at once, so they rely on the post and its answer being handled within
      // the click.
      sheet.OkButton()->click();
      QVERIFY2(sheet.isVisible(), c.name);
      // The reason must appear in the sheet, not as a message the host shows.
      QVERIFY2(host->shown.empty(), c.name);
      QLabel* reason = sheet.Page()->Reason(c.field);
      QVERIFY2(reason && reason->isVisibleTo(&sheet), c.name);
      QVERIFY2(reason->text().contains(QString::fromUtf8(c.reason)), qPrintable(reason->text()));
      // Only the named field's label may be visible; every other label, None included, stays
      // hidden.
      for (NewUserField other : {NewUserField::None, NewUserField::Account, NewUserField::Password,
                                 NewUserField::ComputerName})
        if (other != c.field) QVERIFY2(!sheet.Page()->Reason(other)->isVisibleTo(&sheet), c.name);
      // What was typed is kept, so the user can correct it and send again.
      QCOMPARE(Find<QLineEdit>(&sheet, kRegisterLayout.account)->text(), QStringLiteral("new@example.com"));
      QCOMPARE(Find<QLineEdit>(&sheet, kRegisterLayout.password)->text(), QStringLiteral("secret1"));
      // Only the "taken" case saves screenshots, once in the default look and once after look 216;
      // the default look is put back so later cases and tests draw as before.
      if (std::string(c.name) == "taken") {
        QVERIFY(testing_support::SaveScreenshot(&sheet, "register_refused"));
        platform::ui::ApplyLook(216);
        QCoreApplication::processEvents();  // the palette reaches the open windows
        QVERIFY(testing_support::SaveScreenshot(&sheet, "register_refused_dark"));
        platform::ui::ApplyLook(platform::ui::kDefaultLook);
        QCoreApplication::processEvents();
      }
      // Closed before the next case, which builds a sheet of its own.
      sheet.close();
    }
    // Answered "success": the sheet ends with 1 and the account; the reason shown before goes.
    m_web.reset();
    m_web = std::make_unique<account_test::LoopbackWebService>();
    m_web->server.Enqueue(testing_support::FakeHttpResponse::WithStatus(200, Reply("success")));
    AccountRegisterSheet sheet(std::make_unique<account_test::RecordingHost>(), kRegisterLayout, nullptr);
    // Queued so the typing and the click happen inside the modal loop that DoModal starts.
    Later([&] {
      QTest::keyClicks(Find<QLineEdit>(&sheet, kRegisterLayout.account), QStringLiteral("new@example.com"));
      QTest::keyClicks(Find<QLineEdit>(&sheet, kRegisterLayout.password), QStringLiteral("secret1"));
      QTest::keyClicks(Find<QLineEdit>(&sheet, kRegisterLayout.confirmation), QStringLiteral("secret1"));
      sheet.OkButton()->click();
    });
    QCOMPARE(sheet.DoModal(), 1);
    QCOMPARE(sheet.RegisteredAccount(), std::u16string(u"new@example.com"));
    // The button with id 2 cancels; no account is reported then.
    AccountRegisterSheet cancelled(std::make_unique<account_test::RecordingHost>(), kRegisterLayout, nullptr);
    Later([&] { Find<QPushButton>(&cancelled, 2)->click(); });
    QCOMPARE(cancelled.DoModal(), 2);
    QVERIFY(cancelled.RegisteredAccount().empty());
  }

  // After a registration the login box holds the new account, ready for its password.
  void aRegistrationFillsTheLoginBoxWithTheNewAccount() {
    // The storage holds an account before the login dialog opens.
    CreateAccount();
    TestLoginDialog dialog(m_profile, m_launch);
    // Stands in for the register sheet: it creates the account's storage directly, reports the
    // account and returns IDOK, or IDCANCEL when creating fails.
    dialog.SetRegisterSheet([&](QWidget*, std::u16string* account) {
      const HRESULT made = CreateAccountStorage(u"new@example.com", u"pw", u"00-1A-2B-3C-4D-5E", u"新手机", u"书房电脑",
                                                u"", U16(*m_root / "接收文件").c_str(), u"code", NewAccountOptions{});
      if (FAILED(made)) return platform::ui::IDCANCEL;
      *account = u"new@example.com";
      return platform::ui::IDOK;
    });
    dialog.OnInitDialog();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* accounts = Find<QComboBox>(&dialog, kLoginLayout.account);
    auto* password = Find<QLineEdit>(&dialog, kLoginLayout.password);
    QTest::keyClicks(password, QStringLiteral("typed"));
    // The register function runs within the click, so its account is in the dialog by the next
    // line.
    Find<QPushButton>(&dialog, kLoginLayout.registerUser)->click();
    QCOMPARE(accounts->currentText(), QStringLiteral("new@example.com"));
    QVERIFY(password->text().isEmpty());
    // Focus is only checked when the dialog is the active window, as an offscreen window may not
    // be activated.
    QVERIFY(password->hasFocus() || !dialog.isActiveWindow());
    QVERIFY(accounts->findText(QStringLiteral("new@example.com")) >= 0);
  }

  // The dialog starts with this computer's name as GetComputerNameText gives it, and OK accepts
  // even an empty name and password.
  void addComputerStartsWithThisPcAndTakesEmptyTexts() {
    AccountAddComputerDialog dialog(kAddComputerLayout, nullptr);
    QCOMPARE(Find<QLineEdit>(&dialog, kAddComputerLayout.accessPassword)->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.GetComputerNameText(), GetComputerNameText());
    Find<QLineEdit>(&dialog, kAddComputerLayout.computerName)->clear();
    // The button with id 1 is OK; queued so it clicks inside exec.
    Later([&] { Find<QPushButton>(&dialog, 1)->click(); });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(dialog.GetComputerNameText().empty());
    QVERIFY(dialog.GetAccessPasswordText().empty());
  }

  // Visiting the pages, in any order and again, loads them and changes nothing: OK stays
  // disabled, and OK's saves would find nothing to write.
  void settingsOkStaysDisabledWhileThePagesAreOnlyVisited() {
    CreateAccount();
    // The folder tree is rooted at the temporary root, so the shared photo folder that
    // CreateAccount made lies inside it.
    TestSettingSheet sheet(m_prompt, m_launch, U16(m_root->Path()));
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QVERIFY(!sheet.OkButton()->isEnabled());
    // The display name and, below, the serial show the values CreateAccount stored.
    QCOMPARE(Find<QLineEdit>(&sheet, kSettingLayout.displayName)->text(), QStringLiteral("张三的手机"));
    QCOMPARE(Find<QLineEdit>(&sheet, kSettingLayout.accessPassword)->echoMode(), QLineEdit::Password);
    // Pages are visited out of order and twice each, since loading a page must not count as a
    // change.
    for (int page : {2, 1, 0, 1, 2}) {
      sheet.SetActivePage(page);
      QVERIFY2(!sheet.OkButton()->isEnabled(), qPrintable(QStringLiteral("after visiting page %1").arg(page)));
    }
    QCOMPARE(Find<QLineEdit>(&sheet, kSettingLayout.serial)->text(), QStringLiteral("AB12CD"));
    const SettingSheetModel& model = sheet.Model();
    // None of the three page models records a change after the visits.
    QVERIFY(!model.m_security.m_changed && !model.m_paths.m_changed && !model.m_advanced.m_changed);
    sheet.SetActivePage(1);
    auto* list = Find<QListWidget>(&sheet, kSettingLayout.folderList);
    auto* tree = Find<platform::ui::FolderTree>(&sheet, kSettingLayout.folderTree);
    auto* openAll = Find<QCheckBox>(&sheet, kSettingLayout.openAll);
    // While every path is open the folder list is disabled; unticking it enables list and tree and
    // counts as a change.
    QVERIFY(openAll->isChecked());  // a new account opens every path
    QVERIFY(!list->isEnabled());
    openAll->click();
    QVERIFY(sheet.OkButton()->isEnabled());
    QVERIFY(list->isEnabled());
    QVERIFY(tree->isEnabled());
    // Canonical so the path matches the form the tree selects and the list shows.
    const std::u16string photos = U16(fs::canonical(*m_root / "共享/照片").string());
    // Retries until the tree can select the folder, as it may not hold it at once.
    QTRY_VERIFY(tree->SelectPath(photos));
    auto* add = Find<QPushButton>(&sheet, kSettingLayout.addFolder);
    add->click();
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), QString::fromStdU16String(photos));
    // Adding a folder already in the list leaves one entry and asks nothing through the prompt.
    add->click();  // the same folder again
    QCOMPARE(list->count(), 1);
    QVERIFY(m_prompt.calls.empty());
  }

  // After every page was visited, each kind of change on any page enables OK.
  void settingsOkFollowsTheFirstChangeOnAnyPage() {
    CreateAccount();
    // Each row names a change, the page it is made on and the action that makes it.
    const struct {
      const char* change;
      int page;
      std::function<void(TestSettingSheet&)> make;
    } rows[] = {
        {"display name typed", 0,
         [](TestSettingSheet& sheet) { QTest::keyClicks(Find<QLineEdit>(&sheet, kSettingLayout.displayName), "2"); }},
        {"access password typed", 0,
         [](TestSettingSheet& sheet) { QTest::keyClicks(Find<QLineEdit>(&sheet, kSettingLayout.accessPassword), "x"); }},
        {"automatic login clicked", 0,
         [](TestSettingSheet& sheet) { Find<QCheckBox>(&sheet, kSettingLayout.autoLogin)->click(); }},
        {"open every path clicked", 1,
         [](TestSettingSheet& sheet) { Find<QCheckBox>(&sheet, kSettingLayout.openAll)->click(); }},
        {"serial typed", 2,
         [](TestSettingSheet& sheet) { QTest::keyClicks(Find<QLineEdit>(&sheet, kSettingLayout.serial), "9"); }},
        {"receive folder typed", 2,
         [](TestSettingSheet& sheet) {
           // Appends "/" to the receive folder's text, which is enough to count as a change.
           QTest::keyClicks(Find<platform::ui::BrowseEdit>(&sheet, kSettingLayout.receiveFolder)->Edit(), "/");
         }},
    };
    // A new sheet for each row; every page is visited before the change so only the change itself
    // can enable OK.
    for (const auto& row : rows) {
      TestSettingSheet sheet(m_prompt, m_launch, U16(m_root->Path()));
      sheet.show();
      QVERIFY(QTest::qWaitForWindowExposed(&sheet));
      for (int page : {1, 2, 0}) sheet.SetActivePage(page);
      QVERIFY2(!sheet.OkButton()->isEnabled(), row.change);
      sheet.SetActivePage(row.page);
      row.make(sheet);
      QVERIFY2(sheet.OkButton()->isEnabled(), row.change);
    }
  }

  // The sheet is not shown; activating the link with "setting" must launch the row's URL once.
  void theChangePasswordLinkUsesTheWebScheme() {
    for (const auto& row : testing_support::WebSchemeRows("setting", m_web->server.Port())) {
      ScopedEnv scheme("VANTYX_WEB_SCHEME", row.scheme);
      m_launch.calls.clear();
      TestSettingSheet sheet(m_prompt, m_launch, U16(m_root->Path()));
      auto* link = Find<QLabel>(&sheet, kSettingLayout.changePassword);
      QVERIFY(link);
      QVERIFY(link->isEnabled());
      emit link->linkActivated(QStringLiteral("setting"));
      QCOMPARE(m_launch.calls.size(), size_t(1));
      QCOMPARE(QString::fromStdU16String(m_launch.calls[0].target), QString::fromStdString(row.url));
    }
  }

  // One success reply is queued, so saving the new computer name posts exactly one request and
  // shows nothing.
  void typingEnablesOkAndOkSaves() {
    CreateAccount();
    m_web->server.Enqueue(testing_support::FakeHttpResponse::WithStatus(200, Reply("success")));
    TestSettingSheet sheet(m_prompt, m_launch, U16(m_root->Path()));
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    auto* name = Find<QLineEdit>(&sheet, kSettingLayout.computerName);
    // Selecting first makes the typed text replace the stored name instead of adding to it.
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Study-PC"));
    QVERIFY(sheet.OkButton()->isEnabled());
    QVERIFY(sheet.Model().m_security.m_changed);
    QCOMPARE(sheet.Model().m_security.m_computerName, u"Study-PC");
    sheet.OkButton()->click();
    QCOMPARE(sheet.result(), int(QDialog::Accepted));
    QCOMPARE(m_web->server.Requests().size(), size_t(1));
    // The recording host lists the steps OK took; here only the computer name was saved.
    QCOMPARE(sheet.m_host.steps, std::vector<std::string>{"computer name Study-PC"});
    QVERIFY(sheet.m_host.shown.empty());
  }

  // A receive folder that does not exist keeps the sheet open and shows one message through the
  // host.
  void aWrongReceiveFolderKeepsTheSheetOpen() {
    CreateAccount();
    TestSettingSheet sheet(m_prompt, m_launch, U16(m_root->Path()));
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    sheet.SetActivePage(2);
    auto* folder = Find<platform::ui::BrowseEdit>(&sheet, kSettingLayout.receiveFolder);
    QVERIFY(folder->Button()->isEnabled());
    folder->Edit()->selectAll();
    QTest::keyClicks(folder->Edit(), QStringLiteral("/no/such/folder"));
    QVERIFY(sheet.OkButton()->isEnabled());
    sheet.OkButton()->click();
    QVERIFY(sheet.isVisible());
    QCOMPARE(sheet.m_host.shown, std::vector<std::string>{"请输入正确目录 (error)"});
    // The sheet is still open, so it is closed without saving.
    sheet.reject();
  }

 private:
  // The account the sheet edits, the database closed again as a program finds it.
  void CreateAccount() {
    // The folders exist before the account is stored, since its receive folder is given as a path
    // into them.
    for (const char* folder : {"接收文件", "共享/照片"}) fs::create_directories(*m_root / folder);
    QCOMPARE(CreateAccountStorage(kAccount, u"pw", u"00-1A-2B-3C-4D-5E", u"张三的手机", u"书房电脑", u"AB12CD",
                                  U16(*m_root / "接收文件").c_str(), u"code", NewAccountOptions{}),
             S_OK);
    // Closing the storage again makes the sheet open the account as a program starting would.
    CallServiceStorageUninitialize();
  }

  // Held by pointers so init and cleanup can make and remove them for each test.
  std::unique_ptr<testing_support::TempRoot> m_root;
  std::unique_ptr<account_test::LoopbackWebService> m_web;
  // The profile and fakes last for the whole run; init clears only the fakes' recorded calls.
  account_test::MemoryProfile m_profile;
  testing_support::FakePrompt m_prompt;
  testing_support::FakeLaunch m_launch;
};

// The widgets need a QApplication; qExec then runs the slots with init and cleanup around each.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AccountDialogsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "account_dialogs_test.moc"
