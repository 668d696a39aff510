// The application object as the program runs it: the document it makes, which logs in and
// binds the account; the frame over that document as its sink; the views, the find box
// and the settings command over it; and a start that ends before the window.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "account/account_storage.h"
#include "common/interfaces/storage_lock.h"
#include "common/events/event.h"
#include "common/module/storage_loader.h"
#include "common/vocabulary/record_fields.h"
#include "common/vocabulary/storage_event_names.h"
#include "main_program/app/app_commands.h"
#include "main_program/app/orbeam_about_dialog.h"
#include "main_program/app/vantyx_app.h"
#include "main_program/doc/vantyx_doc.h"
#include "main_program/frame/ui/main_frame.h"
#include "main_program/settings/ui/orbeam_setting_dialog.h"
#include "main_program/startup/main_strings.h"
#include "main_program/startup/ui/orbeam_login_dialog.h"
#include "main_program/status/ui/status_display.h"
#include "main_program/views/ui/data_view_widget.h"
#include "main_program/views/vantyx_contact_view.h"
#include "platform/base/convert.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "platform/ui/caption_bar.h"
#include "platform/ui/child.h"
#include "platform/ui/looks.h"
#include "platform/ui/owner_data_list.h"
#include "platform/ui/prompt.h"
#include "platform/ui/ribbon_bar.h"
#include "platform/ui/status_elements.h"
#include "platform/ui/tree_pane.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/support/database_aside.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;
using namespace testing_support;
using platform::ComPtr;

namespace {

constexpr char16_t kAccount[] = u"app@example.cn";

class NoInstaller final : public IUpdateInstaller {
 public:
  bool StartInstaller(const std::u16string&, const std::u16string&) override { return false; }
};

QString Qs(UINT id) { return QString::fromStdU16String(LoadMainString(id)); }

// Runs `body` on the first modal dialog of type T that comes up, from the event loop.
template <class T>
void OnModal(QObject* context, std::function<void(T*)> body) {
  auto* timer = platform::ui::Child<QTimer>(context);
  QObject::connect(timer, &QTimer::timeout, context, [timer, body] {
    if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      body(dialog);
    }
  });
  timer->start(20);
}

}  // namespace

class AppTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    m_root = std::make_unique<TempRoot>();
    fs::create_directories(platform::CommonDocumentsFolder());
    const std::string home = platform::UserHomeFolder();
    fs::create_directories(home + "/Desktop");
    fs::create_directories(home + "/Documents");
    m_profile = MemoryProfile();
    m_prompt.calls.clear();
    m_launch.calls.clear();
    // As after the file transfer program's data-window command.
    m_profile.WriteString(u"Login", u"IsStartNew", u"N");
  }

  void cleanup() {
    if (m_app) m_app->ExitInstance();
    m_app.reset();
    CallServiceStorageUninitialize();
    m_root.reset();
  }

  // The file transfer program logged the account in: no dialog, and the window opens over
  // the account's records.
  void directLoginOpensTheWindowOverTheAccount() {
    CreateAccount(1);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(Start());
    CMainFrame* frame = m_app->MainFrame();
    QVERIFY(frame->isVisible());
    QCOMPARE(GetVantyxDoc(), m_app->Document());
    QVERIFY(m_app->Document()->Account() == kAccount);
    QCOMPARE(frame->windowTitle(), QStringLiteral("岚屿坊 - app@example.cn"));
    // No service holds the account's running mutex.
    QCOMPARE(frame->Status().ServiceText()->text(), Qs(IDS_SERVICE_DISCONNECTED));

    auto* sms = qobject_cast<DataViewWidget*>(frame->View(PANE_TYPE_SMS)->Widget());
    QVERIFY(sms);
    QVERIFY(qobject_cast<DataViewWidget*>(frame->View(PANE_TYPE_CALL_LOG)->Widget()));
    QVERIFY(qobject_cast<DataViewWidget*>(frame->View(PANE_TYPE_CONTACT)->Widget()));
    platform::ui::TreePane* tree = frame->Tree(PANE_TYPE_SMS)->Pane();
    QVERIFY(PumpUntil([&] { return Total(sms) == 3 && FindItem(tree, QStringLiteral("所有短信(3)")); }));
    // The caption names the tab the view took when the shown window gave it the focus.
    QVERIFY(PumpUntil([&] {
      return frame->Caption()->Text().startsWith(QStringLiteral("短信列表 - 显示方式:所有短信 - 排序依据:时间"));
    }));
    // The favourites notice of the document's start reached the trees.
    QVERIFY(PumpUntil([&] { return FindItem(tree, QStringLiteral("家人")) != nullptr; }));
    QVERIFY(m_prompt.calls.empty());
    std::string why;
    QVERIFY2(SaveScreenshot(frame, "orbeam_app_frame", &why), why.c_str());
  }

  // What the document's listener records reaches the status bar on the frame's timer; the
  // message boxes of the listener thread are shown on the GUI thread, over the frame.
  void documentReportsReachTheWindow() {
    CreateAccount(1);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(Start());
    CStatusDisplay& status = m_app->MainFrame()->Status();
    Raise(kServiceStorageEventLogin);
    QVERIFY(PumpUntil([&] { return status.ServiceText()->text() == Qs(IDS_SERVICE_CONNECTED); }));
    QVERIFY(m_app->Document()->IsOnline());
    Raise(kServiceStorageEventSynchronzeRunning);
    QVERIFY(PumpUntil([&] { return status.SyncText()->text() == Qs(IDS_SYNC_RUNNING); }));
    QVERIFY(!status.Controller().CanSynchronize());
    for (const char16_t* name : {kServiceStorageEventSynchronzeSMSFinish, kServiceStorageEventSynchronzeCallLogFinish,
                                 kServiceStorageEventSynchronzeContactFinish})
      Raise(name);
    QVERIFY(PumpUntil([&] { return status.SyncText()->text() == Qs(IDS_SYNC_FINISHED); }));
    QVERIFY(status.Controller().CanSynchronize());
    // The finished synchronisation bound the storage again; the views still read it.
    auto* sms = qobject_cast<DataViewWidget*>(m_app->MainFrame()->View(PANE_TYPE_SMS)->Widget());
    QVERIFY(PumpUntil([&] { return Total(sms) == 3; }));

    Raise(kServiceStorageEventPasswordChangeNotification);
    QVERIFY(PumpUntil([&] { return !m_prompt.calls.empty(); }));
    QCOMPARE(m_prompt.calls.size(), size_t(1));
    QVERIFY(m_prompt.calls[0].text == LoadMainString(IDS_PASSWORD_CHANGED_ELSEWHERE));
    QVERIFY(m_prompt.calls[0].caption == LoadMainString(IDS_APP_TITLE));
    QCOMPARE(m_prompt.calls[0].type, platform::ui::MB_ICONINFORMATION);
  }

  // The ribbon's find box filters through the document, which tells the views to reload.
  void findFromTheRibbonReloadsTheViews() {
    CreateAccount(1);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(Start());
    CMainFrame* frame = m_app->MainFrame();
    auto* sms = qobject_cast<DataViewWidget*>(frame->View(PANE_TYPE_SMS)->Widget());
    QVERIFY(PumpUntil([&] { return Rows(sms) == 3; }));
    QVERIFY(frame->Ribbon()->SetActiveCategory(u"短信"));
    auto* box = frame->Ribbon()->FindCombo(u"短信", IDC_COMBO_FIND);
    QVERIFY(box);
    frame->Updater().RunPass();
    box->setEditText(QStringLiteral("张三"));
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    QVERIFY(PumpUntil([&] { return Rows(sms) == 2; }));  // 张三's two messages
    QCOMPARE(Total(sms), LRESULT(3));
    box->setEditText(QString());
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    QVERIFY(PumpUntil([&] { return Rows(sms) == 3; }));
  }

  // The contact view over the document; its delete command asks through the program's
  // prompt and then marks the contact.
  void contactViewDeletesThroughTheProgramsPrompt() {
    CreateAccount(1);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(Start());
    CMainFrame* frame = m_app->MainFrame();
    QVERIFY(frame->Ribbon()->SetActiveCategory(u"通讯录"));
    auto* contacts = qobject_cast<DataViewWidget*>(frame->View(PANE_TYPE_CONTACT)->Widget());
    QVERIFY(contacts && contacts->isVisible());
    QVERIFY(PumpUntil([&] { return Rows(contacts) == 1; }));
    // The tree's counts follow the views' loads.
    QVERIFY(PumpUntil(
        [&] { return FindItem(frame->Tree(PANE_TYPE_CONTACT)->Pane(), QStringLiteral("电话列表(1)")) != nullptr; }));
    auto* list = qobject_cast<platform::ui::OwnerDataList*>(contacts->TabControl(0));
    QVERIFY(list);
    list->selectRow(0);
    m_prompt.buttons.push_back(platform::ui::IDOK);
    QVERIFY(frame->Commands().Execute(IDM_CONTACT_DELETE));
    QCOMPARE(m_prompt.calls.size(), size_t(1));
    QVERIFY(m_prompt.calls[0].text == LoadMainString(IDS_CONTACT_DELETE));
    QVERIFY(PumpUntil([&] { return Rows(contacts) == 0; }));
  }

  void settingsCommandRunsTheSheetOverTheDocument() {
    CreateAccount(1);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(Start());
    bool shown = false;
    OnModal<CSettingDialog>(this, [&](CSettingDialog* sheet) {
      shown = sheet->isVisible();
      sheet->reject();
    });
    QVERIFY(m_app->MainFrame()->Commands().Execute(IDM_SETTING));
    QVERIFY(shown);
  }

  // The ribbon's application button opens the menu of the standard file commands and the
  // about box; print, which only the never active main view answers, is greyed.
  void applicationMenuOffersTheFileCommandsAndTheAboutBox() {
    CreateAccount(1);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(Start());
    CMainFrame* frame = m_app->MainFrame();
    QToolButton* button = frame->Ribbon()->ApplicationButton();
    QVERIFY(button && button->isVisible());
    QMenu* menu = button->menu();
    QVERIFY(menu);
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    QVERIFY(PumpUntil([&] { return menu->isVisible(); }));
    frame->Updater().RunPass();
    const struct {
      UINT id;
      const char* text;
      bool enabled;
    } entries[] = {{ID_FILE_NEW, "新建(&N)", true},       {ID_FILE_OPEN, "打开(&O)...", true},
                   {ID_FILE_SAVE, "保存(&S)", true},      {ID_FILE_SAVE_AS, "另存为(&A)...", true},
                   {57607, "打印(&P)...", false},         {ID_FILE_CLOSE, "关闭(&C)", true},
                   {ID_APP_ABOUT, "关于 岚屿坊(&B)...", true}, {ID_APP_EXIT, "退出(&X)", true}};
    for (const auto& entry : entries) {
      auto* action = menu->findChild<QAction*>(QStringLiteral("cmd_%1").arg(entry.id));
      QVERIFY2(action, entry.text);
      QCOMPARE(action->text(), QString::fromUtf8(entry.text));
      QCOMPARE(action->isEnabled(), entry.enabled);
    }
    // The window as the user sees it, the menu open below the button.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QPixmap window = frame->grab();
    QPainter(&window).drawPixmap(frame->mapFromGlobal(menu->pos()), menu->grab());
    QLabel shot;
    shot.setPixmap(window);
    shot.resize(window.size());
    std::string why;
    QVERIFY2(SaveScreenshot(&shot, "orbeam_application_menu", &why), why.c_str());
    menu->hide();

    QString version;
    OnModal<CAboutDlg>(this, [&](CAboutDlg* about) {
      version = about->findChild<QLineEdit*>()->text();
      about->accept();
    });
    menu->findChild<QAction*>(QStringLiteral("cmd_%1").arg(ID_APP_ABOUT))->trigger();
    QCOMPARE(version, QStringLiteral("Vantyx 版本: 2.0  Build: 130822"));
  }

  // Save and open name the document after its file, which holds nothing; new starts the
  // document again under the program's name. Failures say so and change nothing.
  void fileCommandsNameTheDocumentAfterItsFile() {
    CreateAccount(1);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(Start());
    CMainFrame* frame = m_app->MainFrame();
    const fs::path folder = fs::path(m_root->Path()) / "文档";
    fs::create_directories(folder);
    auto path16 = [](const fs::path& p) { return platform::Utf8ToUtf16(p.string()); };

    // The first save asks for a name; a name without an extension gets the document's.
    m_prompt.paths.push_back(path16(folder / "备份"));
    QVERIFY(frame->Commands().Execute(ID_FILE_SAVE));
    QCOMPARE(m_prompt.calls.size(), size_t(2));
    QCOMPARE(m_prompt.calls[0].kind, std::string("save"));
    QVERIFY(m_prompt.calls[0].text == u"另存为");
    // The next picker starts where the file was written, once it is.
    QCOMPARE(m_prompt.calls[1].kind, std::string("remember"));
    QVERIFY(m_prompt.calls[1].text == path16(folder));
    QVERIFY(fs::exists(folder / "备份.VNQ"));
    QCOMPARE(fs::file_size(folder / "备份.VNQ"), std::uintmax_t(0));
    QCOMPARE(frame->windowTitle(), QStringLiteral("备份.VNQ - app@example.cn"));
    // Saving again writes the same file without asking.
    std::ofstream(folder / "备份.VNQ") << "old";
    QVERIFY(frame->Commands().Execute(ID_FILE_SAVE));
    QCOMPARE(m_prompt.calls.size(), size_t(3));
    QCOMPARE(m_prompt.calls[2].kind, std::string("remember"));
    QCOMPARE(fs::file_size(folder / "备份.VNQ"), std::uintmax_t(0));

    // A folder that is not there: the message, and the name stays.
    m_prompt.paths.push_back(path16(folder / "无此目录" / "x.VNQ"));
    QVERIFY(frame->Commands().Execute(ID_FILE_SAVE_AS));
    QVERIFY(m_prompt.calls.back().text == u"保存文档失败。");
    QCOMPARE(frame->windowTitle(), QStringLiteral("备份.VNQ - app@example.cn"));

    // Open: cancelled, a missing file, a file.
    m_prompt.paths.push_back(std::nullopt);
    QVERIFY(frame->Commands().Execute(ID_FILE_OPEN));
    QCOMPARE(m_prompt.calls.back().kind, std::string("open"));
    m_prompt.paths.push_back(path16(folder / "没有.VNQ"));
    QVERIFY(frame->Commands().Execute(ID_FILE_OPEN));
    QVERIFY(m_prompt.calls.back().text == u"打开文档失败。");
    QCOMPARE(frame->windowTitle(), QStringLiteral("备份.VNQ - app@example.cn"));
    std::ofstream(folder / "旧.VNQ") << "whatever it holds";
    m_prompt.paths.push_back(path16(folder / "旧.VNQ"));
    QVERIFY(frame->Commands().Execute(ID_FILE_OPEN));
    QCOMPARE(frame->windowTitle(), QStringLiteral("旧.VNQ - app@example.cn"));
    QCOMPARE(fs::file_size(folder / "旧.VNQ"), std::uintmax_t(17));

    // New: the login (direct here) and the binding again; the program's name is back.
    const size_t asked = m_prompt.calls.size();
    QVERIFY(frame->Commands().Execute(ID_FILE_NEW));
    QCOMPARE(m_prompt.calls.size(), asked);
    QCOMPARE(frame->windowTitle(), QStringLiteral("岚屿坊 - app@example.cn"));
    QVERIFY(ComPtr<IServiceStorage>::Attach(m_app->Document()->GetStorage()));
    auto* sms = qobject_cast<DataViewWidget*>(frame->View(PANE_TYPE_SMS)->Widget());
    QVERIFY(PumpUntil([&] { return Total(sms) == 3; }));
  }

  // An install replaced the database and the new one lacks the account: the SMS tree keeps
  // its fixed rows (the recycle bin too), and the login that binds the account again names
  // it in its box, in both looks.
  void aReplacedDatabaseKeepsTheTreeAndTheLoginNamesTheAccount() {
    CreateAccount(1);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(Start());
    CMainFrame* frame = m_app->MainFrame();
    platform::ui::TreePane* tree = frame->Tree(PANE_TYPE_SMS)->Pane();
    QVERIFY(PumpUntil([&] { return FindItem(tree, QStringLiteral("家人")) && FindItem(tree, QStringLiteral("垃圾箱")); }));

    const fs::path aside = fs::path(m_root->Path()) / "aside";
    fs::create_directories(aside);
    QCOMPARE(SetDatabaseAside(platform::Utf8ToUtf16(aside.string())), S_OK);
    QCOMPARE(ServiceStorageCreateStorage(u"other@example.cn", u"pw", u"00-1A-2B-3C-4D-5E", u"PC", u"PC-1", nullptr,
                                         u"/receive", u"code"),
             S_OK);
    QVERIFY(PumpUntil([&] { return m_app->Document()->AccountGone(); }));
    QVERIFY(PumpUntil([&] { return !FindItem(tree, QStringLiteral("家人")); }));
    for (const char* row : {"所有短信", "发件箱", "收件箱", "会话方式", "收藏夹", "垃圾箱"})
      QVERIFY2(FindItem(tree, QString::fromUtf8(row)), row);

    QString shown;
    bool passwordFocused = false;
    std::string why;
    OnModal<CLoginDialog>(this, [&](CLoginDialog* dialog) {
      shown = dialog->findChild<QComboBox*>(QStringLiteral("ctl_1071"))->currentText();
      passwordFocused = dialog->focusWidget() == dialog->findChild<QLineEdit*>(QStringLiteral("ctl_1068"));
      SaveScreenshot(dialog, "orbeam_login_again", &why);
      platform::ui::ApplyLook(216);  // "黑色"
      QCoreApplication::processEvents();
      SaveScreenshot(dialog, "orbeam_login_again_dark", &why);
      platform::ui::ApplyLook(platform::ui::kDefaultLook);
      QCoreApplication::processEvents();
      dialog->reject();
    });
    QVERIFY(frame->Commands().Execute(ID_FILE_NEW));
    QCOMPARE(shown, QString::fromStdU16String(kAccount));
    QVERIFY(passwordFocused);
    QVERIFY2(why.empty(), why.c_str());
    // Cancelled: the account stays gone, and the tree as it was.
    QVERIFY(m_app->Document()->AccountGone());
    QVERIFY(FindItem(tree, QStringLiteral("垃圾箱")));
  }

  // Close and exit both close the one window, which ends the program.
  void closeAndExitCloseTheWindow_data() {
    QTest::addColumn<UINT>("command");
    QTest::newRow("关闭") << UINT(ID_FILE_CLOSE);
    QTest::newRow("退出") << UINT(ID_APP_EXIT);
  }

  void closeAndExitCloseTheWindow() {
    QFETCH(UINT, command);
    CreateAccount(1);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(Start());
    QVERIFY(m_app->MainFrame()->Commands().Execute(command));
    QVERIFY(!m_app->MainFrame()->isVisible());
  }

  // A disconnected service greys 立即同步 on the status timer's run, with no input.
  void aDisconnectGreysSynchronizeWithoutInput() {
    CreateAccount(1);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(Start());
    CMainFrame* frame = m_app->MainFrame();
    QWidget* synchronize = frame->Ribbon()->FindElement(frame->Ribbon()->ActiveCategory(), IDM_SYNCHRONIZE_NOW);
    QVERIFY(synchronize);
    Raise(kServiceStorageEventLogin);
    QVERIFY(PumpUntil([&] { return synchronize->isEnabled(); }));
    Raise(kServiceStorageEventLogout);
    QVERIFY(PumpUntil([&] { return !synchronize->isEnabled(); }));
    QCOMPARE(frame->Status().ServiceText()->text(), Qs(IDS_SERVICE_DISCONNECTED));
    std::string why;
    QVERIFY2(SaveScreenshot(frame, "orbeam_ribbon_disconnected", &why), why.c_str());
  }

  // The login dialog comes while the frame is still hidden; cancelling it ends the start
  // with no window.
  void cancelledLoginEndsTheStartWithoutAWindow() {
    CreateAccount(0);
    QVERIFY(!QTest::currentTestFailed());
    m_app = std::make_unique<CVantyxApp>(Seams());
    bool frameHidden = false;
    OnModal<CLoginDialog>(this, [&](CLoginDialog* dialog) {
      frameHidden = m_app->MainFrame() && !m_app->MainFrame()->isVisible();
      dialog->reject();
    });
    QVERIFY(!m_app->InitInstance());
    QVERIFY(frameHidden);
    QVERIFY(!m_app->MainFrame()->isVisible());
    auto storage = ComPtr<IServiceStorage>::Attach(m_app->Document()->GetStorage());
    QVERIFY(!storage);
    m_app->ExitInstance();
    QVERIFY(m_profile.GetString(u"Login", u"IsStartNew", u"") == u"Y");
    m_app.reset();
  }

  // A direct start hands over to the file transfer program before any document exists.
  void handOffMakesNoDocument() {
    m_profile.DeleteValue(u"Login", u"IsStartNew");
    m_app = std::make_unique<CVantyxApp>(Seams());
    QVERIFY(!m_app->InitInstance());
    QCOMPARE(m_launch.calls.size(), size_t(1));
    QVERIFY(m_launch.calls[0].target == u"Parcelwing");
    QVERIFY(!m_app->Document());
    QVERIFY(!m_app->MainFrame());
  }

 private:
  OrbeamSeams Seams() { return {m_profile, m_prompt, m_launch, m_installer}; }

  bool Start() {
    m_app = std::make_unique<CVantyxApp>(Seams());
    if (!m_app->InitInstance()) return false;
    return QTest::qWaitForWindowExposed(m_app->MainFrame());
  }

  // The account with an SMS and a contact database: 张三 (a contact) sent two messages,
  // a stranger one; an SMS favourites folder "家人". `loginStatus` 1 is what the file
  // transfer program leaves after logging the account in.
  void CreateAccount(UINT loginStatus) {
    QCOMPARE(ServiceStorageCreateStorage(kAccount, u"pw", u"00-1A-2B-3C-4D-5E", u"PC", u"PC-1", nullptr, u"/receive",
                                         u"code"),
             S_OK);
    CallServiceStorageUninitialize();
    CVantyxDoc doc(nullptr, kAccount);
    QCOMPARE(doc.BindStorage(), S_OK);
    {
      auto storage = ComPtr<IServiceStorage>::Attach(doc.GetStorage());
      CStorageLockGuard lock(storage.Get(), StorageLockMode::kWrite);
      for (DWORD type : {DOC_SOURCE_SMS, DOC_SOURCE_CONTACT})
        QVERIFY(ComPtr<CLocalDataBase>::Attach(doc.OpenLocalDataBase(TRUE, type)));
    }
    QCOMPARE(doc.BindStorage(), S_OK);
    auto storage = ComPtr<IServiceStorage>::Attach(doc.GetStorage());
    CStorageLockGuard lock(storage.Get(), StorageLockMode::kWrite);
    QVERIFY(lock.Locked());
    auto sms = ComPtr<CLocalDataBase>::Attach(doc.OpenLocalDataBase(FALSE, DOC_SOURCE_SMS));
    QVERIFY(sms);
    const struct {
      const char16_t* number;
      const char16_t* text;
      LONGLONG time;
    } messages[] = {{u"13800138000", u"明天下午三点在三楼会议室开会", 1370765103000},
                    {u"13800138000", u"会议改到四点，地点不变。", 1370768703000},
                    {u"13912345678", u"收到，谢谢！周末见。", 1370772303000}};
    for (const auto& m : messages) {
      DWORD record = 0;
      QCOMPARE(sms->AppendRecord(&record), S_OK);
      QCOMPARE(sms->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
      QCOMPARE(sms->SetFieldString(SMS_FIELD_NUMBER, m.number, DWORD(std::u16string(m.number).size())), S_OK);
      QCOMPARE(sms->SetFieldString(SMS_FIELD_TEXT, m.text, DWORD(std::u16string(m.text).size())), S_OK);
      QCOMPARE(sms->SetInt64(SMS_FIELD_TIME, m.time), S_OK);
    }
    QCOMPARE(sms->Flush(), S_OK);
    auto contacts = ComPtr<CLocalDataBase>::Attach(doc.OpenLocalDataBase(FALSE, DOC_SOURCE_CONTACT));
    QVERIFY(contacts);
    const ContactColumnEntry contact[] = {
        {CONTACT_FIELD_NAME_FAMILY, u"张"}, {CONTACT_FIELD_NAME_GIVEN, u"三"}, {CONTACT_FIELD_MOBILE, u"13800138000"}};
    QCOMPARE(doc.SaveContactRecord(contacts.Get(), 0, contact, 3, 1), S_OK);
    QCOMPARE(doc.CreateFavoriteFolder(u"sms", u"家人"), 1);
    const auto setting = lock.Setting<CLocalSmartStore>();
    QVERIFY(setting);
    QCOMPARE(setting->SetUInt(SETTING_ACCOUNT_LOGIN_STATUS, nullptr, loginStatus), S_OK);
    QCOMPARE(setting->Save(), S_OK);
  }

  // Raises an account event as the service would.
  void Raise(const char16_t* name) {
    auto storage = ComPtr<IServiceStorage>::Attach(m_app->Document()->GetStorage());
    QVERIFY(storage);
    auto event = ComPtr<Utility::CEvent>::Attach(new Utility::CEvent);
    QCOMPARE(event->Initialize(nullptr, name), S_OK);
    QCOMPARE(storage->Dispatch(event.Get()), S_OK);
  }

  static LRESULT Total(DataViewWidget* view) {
    return view->View().OnMessage(platform::desktop::WM_DATA_VIEW_GET_TOTAL, 0, 0);
  }

  static LRESULT Rows(DataViewWidget* view) {
    return view->View().OnMessage(platform::desktop::WM_DATA_VIEW_GET_ROWS, 0, 0);
  }

  static QTreeWidgetItem* FindItem(QTreeWidget* tree, const QString& prefix) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
      if ((*it)->text(0).startsWith(prefix)) return *it;
    return nullptr;
  }

  std::unique_ptr<TempRoot> m_root;
  MemoryProfile m_profile;
  FakePrompt m_prompt;
  FakeLaunch m_launch;
  NoInstaller m_installer;
  std::unique_ptr<CVantyxApp> m_app;
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "app_test.moc"
