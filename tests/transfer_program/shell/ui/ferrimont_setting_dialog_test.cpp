// The file transfer program's settings sheet on the offscreen platform, over a real
// account in a temporary root and the fake web service.
#include "transfer_program/shell/ui/ferrimont_setting_dialog.h"

#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/interfaces/storage_lock.h"
#include "common/module/storage_loader.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "tests/account/support/user_places.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"
#include "transfer_program/shell/app_state.h"
#include "transfer_program/shell/ferrimont_doc.h"
#include "transfer_program/shell/local_account.h"
#include "platform/ui/folder_browse.h"
#include "platform/ui/looks.h"

namespace fs = std::filesystem;

namespace {

constexpr char16_t kAccount[] = u"pw@example.cn";

using testing_support::ScopedEnv;

// Builds the XML body the web service returns, with the given resultType and error code 0; for
// example, Reply("success") is queued before OK.
std::string Reply(const std::string& type) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><result><resultType>" + type +
         "</resultType><errorCode>0</errorCode></result>";
}

// Converts UTF-8 text, such as the folder names below, to UTF-16 through QString.
std::u16string U16(const std::string& text) { return QString::fromStdString(text).toStdU16String(); }

}  // namespace

class FerrimontSettingDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // Each test starts from a new temporary root with user folders, the four folders the browse page
  // can show, and a local account whose receive folder is the root's 接收文件. Two account settings
  // are then written and saved, and storage is uninitialised before the document is made.
  void init() {
    m_root = std::make_unique<testing_support::TempRoot>();
    m_web = std::make_unique<account_test::LoopbackWebService>();
    account_test::MakeUserFolders();
    for (const char* folder : {"接收文件", "共享/照片", "共享/音乐", "文档"}) fs::create_directories(*m_root / folder);
    m_state = std::make_unique<AppState>();
    QCOMPARE(CreateLocalAccount(*m_state, kAccount, u"pw", u"00-1A-2B-3C-4D-5E", u"张三的手机", u"书房电脑",
                                u"AB12CD", U16(*m_root / "接收文件").c_str(), u"code"),
             S_OK);
    {
      platform::ComPtr<IServiceStorageManager> manager;
      QCOMPARE(CallServiciceStorageGetManager(manager.Put()), 0);
      platform::ComPtr<IServiceStorage> storage;
      QCOMPARE(manager->GetStorage(kAccount, 0, storage.Put()), S_OK);
      // The guard holds the write lock until the block ends, covering both SetUInt calls and Save.
      CStorageLockGuard lock(storage.Get(), StorageLockMode::kWrite);
      platform::ComPtr<ISmartStore> setting;
      QVERIFY(storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0));
      QCOMPARE(setting->SetUInt(0x10015, nullptr, 1), S_OK);  // @login_default
      QCOMPARE(setting->SetUInt(0x20002, nullptr, 0), S_OK);  // choose the folders
      QCOMPARE(setting->Save(), S_OK);
    }
    // The block has closed by here, so the lock and every ComPtr are released before storage shuts
    // down.
    CallServiceStorageUninitialize();
    m_doc = std::make_unique<CFerrimontDoc>();
  }
  // Teardown runs in reverse: the document goes before storage is uninitialised, then the state,
  // the web service and the root.
  void cleanup() {
    m_doc.reset();
    CallServiceStorageUninitialize();
    m_state.reset();
    m_web.reset();
    m_root.reset();
  }

  // The sheet's work is tested with the account layer (tests/account/ui); here, the
  // program's controls, its own state and message caption, and the screenshots.
  void okStaysDisabledWhileVisitingAndTheFirstChangeEnablesIt() {
    testing_support::FakePrompt prompt;
    testing_support::FakeLaunch launch;
    CSettingDialog sheet(*m_state, m_doc.get(), prompt, launch, nullptr, U16(m_root->Path()));
    sheet.resize(640, 460);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    // OK starts disabled, and each later page switch is checked to leave it disabled; only a user
    // change enables it.
    QVERIFY(!sheet.OkButton()->isEnabled());
    QCOMPARE(sheet.findChild<QLineEdit*>(QStringLiteral("ctl_1070"))->text(), QStringLiteral("张三的手机"));
    QCOMPARE(sheet.findChild<QLineEdit*>(QStringLiteral("ctl_1072"))->text(), QStringLiteral("书房电脑"));
    QCOMPARE(sheet.findChild<QLineEdit*>(QStringLiteral("ctl_1078"))->echoMode(), QLineEdit::Password);
    QVERIFY(testing_support::SaveScreenshot(&sheet, "parcelwing_settings_security"));

    sheet.SetActivePage(2);
    QVERIFY(!sheet.OkButton()->isEnabled());  // loading the advanced page changes nothing
    QCOMPARE(sheet.findChild<QLineEdit*>(QStringLiteral("ctl_1079"))->text(), QStringLiteral("AB12CD"));
    // The page is headed like its siblings.
    bool headed = false;
    // Each page may carry its own label with id 1065, so the header counts only if a visible one
    // shows the advanced page's title.
    for (auto* label : sheet.findChildren<QLabel*>(QStringLiteral("ctl_1065")))
      headed |= label->isVisible() && label->text() == QStringLiteral("高级设置");
    QVERIFY(headed);
    QVERIFY(testing_support::SaveScreenshot(&sheet, "parcelwing_settings_advanced"));

    sheet.SetActivePage(1);
    QVERIFY(!sheet.OkButton()->isEnabled());  // nor does showing the browse page
    sheet.SetActivePage(0);
    QVERIFY(!sheet.OkButton()->isEnabled());
    sheet.SetActivePage(1);
    // Ids repeat across pages, so each lookup depends on the widget type: ctl_1072 is a QLineEdit
    // on the security page and a QCheckBox here.
    auto* openAll = sheet.findChild<QCheckBox*>(QStringLiteral("ctl_1072"));
    QVERIFY(openAll && !openAll->isChecked());
    auto* list = sheet.findChild<QListWidget*>(QStringLiteral("ctl_1075"));
    QVERIFY(list && list->isEnabled());
    const int before = list->count();
    auto* tree = sheet.findChild<platform::ui::FolderTree*>(QStringLiteral("ctl_1074"));
    // canonical resolves the temporary root to its real path, so the text matches what the folder
    // tree selects and what the list then shows.
    const std::u16string photos = U16(fs::canonical(*m_root / "共享/照片").string());
    // QTRY_VERIFY retries until the folder tree can select the path or the wait times out.
    QTRY_VERIFY(tree->SelectPath(photos));
    auto* add = sheet.findChild<QPushButton*>(QStringLiteral("ctl_1027"));
    QVERIFY(!sheet.OkButton()->isEnabled());
    // Adding the selected folder is the first real change, so OK becomes enabled and the list
    // grows by one, holding the canonical path.
    add->click();
    QVERIFY(sheet.OkButton()->isEnabled());
    QCOMPARE(list->count(), before + 1);
    QCOMPARE(list->item(before)->text(), QString::fromStdU16String(photos));
    // A path wider than the list keeps its start and its last folder in view, whole on hover.
    QCOMPARE(list->textElideMode(), Qt::ElideMiddle);
    QCOMPARE(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(list->item(before)->toolTip(), QString::fromStdU16String(photos));
    add->click();  // the same folder again
    // A duplicate path is not added a second time, and no prompt is raised for it.
    QCOMPARE(list->count(), before + 1);
    QVERIFY(prompt.calls.empty());
    QVERIFY(testing_support::SaveScreenshot(&sheet, "parcelwing_settings_browse"));
    platform::ui::ApplyLook(216);  // "黑色"
    QCoreApplication::processEvents();  // the palette reaches the open windows
    QVERIFY(testing_support::SaveScreenshot(&sheet, "parcelwing_settings_browse_dark"));
    // The other pages in the dark look as well.
    sheet.SetActivePage(0);
    QVERIFY(testing_support::SaveScreenshot(&sheet, "parcelwing_settings_security_dark"));
    sheet.SetActivePage(2);
    QVERIFY(testing_support::SaveScreenshot(&sheet, "parcelwing_settings_advanced_dark"));
    sheet.SetActivePage(1);
    // The default look is restored so that later checks and tests do not run in the dark look.
    platform::ui::ApplyLook(platform::ui::kDefaultLook);
    QCoreApplication::processEvents();

    // Checking the open-all box disables the list, the folder tree and check box 1071.
    openAll->click();
    QVERIFY(!list->isEnabled());
    QVERIFY(!tree->isEnabled());
    QVERIFY(!sheet.findChild<QCheckBox*>(QStringLiteral("ctl_1071"))->isEnabled());
  }

  // Only three pages are built, one of each page class, and page 0 can be made active.
  void theSheetHoldsOnlyTheThreePages() {
    testing_support::FakePrompt prompt;
    testing_support::FakeLaunch launch;
    CSettingDialog sheet(*m_state, m_doc.get(), prompt, launch, nullptr, U16(m_root->Path()));
    QCOMPARE(sheet.PageCount(), 3);
    // The status and synchronisation pages are not built at all.
    QCOMPARE(sheet.findChildren<platform::ui::PropertyPage*>().size(), qsizetype(3));
    QCOMPARE(sheet.findChildren<CDlgSettingSecurity*>().size(), qsizetype(1));
    QCOMPARE(sheet.findChildren<CSettingPublicPathDialog*>().size(), qsizetype(1));
    QCOMPARE(sheet.findChildren<CDlgSettingMobile*>().size(), qsizetype(1));
    sheet.SetActivePage(0);
    QCOMPARE(sheet.ActivePage(), 0);
  }

  // One success reply is queued before the sheet opens. Typing a new computer name over the
  // selected text enables OK. OK must then accept the sheet, send exactly one request, and store
  // "Study-PC" in the state without any prompt.
  void typingEnablesOkAndOkStoresTheComputerName() {
    testing_support::FakePrompt prompt;
    testing_support::FakeLaunch launch;
    m_web->server.Enqueue(testing_support::FakeHttpResponse::WithStatus(200, Reply("success")));
    CSettingDialog sheet(*m_state, m_doc.get(), prompt, launch, nullptr, U16(m_root->Path()));
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    auto* name = sheet.findChild<QLineEdit*>(QStringLiteral("ctl_1072"));
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Study-PC"));
    QVERIFY(sheet.OkButton()->isEnabled());
    sheet.OkButton()->click();
    QCOMPARE(sheet.result(), int(QDialog::Accepted));
    QCOMPARE(m_web->server.Requests().size(), size_t(1));
    QCOMPARE(m_state->ComputerDisplayName(), u"Study-PC");
    QVERIFY(prompt.calls.empty());
  }

  // A receive folder that does not exist keeps the sheet visible and raises one error prompt with
  // the program's caption.
  void aWrongReceiveFolderKeepsTheSheetOpen() {
    testing_support::FakePrompt prompt;
    testing_support::FakeLaunch launch;
    CSettingDialog sheet(*m_state, m_doc.get(), prompt, launch, nullptr, U16(m_root->Path()));
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    sheet.SetActivePage(2);
    auto* folder = sheet.findChild<platform::ui::BrowseEdit*>(QStringLiteral("ctl_1080"));
    folder->Edit()->selectAll();
    QTest::keyClicks(folder->Edit(), QStringLiteral("/no/such/folder"));
    QVERIFY(sheet.OkButton()->isEnabled());
    sheet.OkButton()->click();
    QVERIFY(sheet.isVisible());
    QCOMPARE(prompt.calls.size(), size_t(1));
    QCOMPARE(prompt.calls[0].text, u"请输入正确目录");
    QCOMPARE(prompt.calls[0].caption, u"岚屿坊");
    QCOMPARE(prompt.calls[0].type, platform::ui::MB_ICONERROR);
    // reject closes the sheet that OK left open.
    sheet.reject();
  }

 private:
  std::unique_ptr<testing_support::TempRoot> m_root;
  std::unique_ptr<account_test::LoopbackWebService> m_web;
  std::unique_ptr<AppState> m_state;
  std::unique_ptr<CFerrimontDoc> m_doc;
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  FerrimontSettingDialogTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ferrimont_setting_dialog_test.moc"
