// The main frame: categories, navigation tabs, panes, trees and ribbon commands, over a
// fixture account with CJK data.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTabBar>
#include <QTableView>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QGuiApplication>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "account/account_storage.h"
#include "account/ui/storage_wait_cursor.h"
#include "common/interfaces/storage_lock.h"
#include "common/module/storage_loader.h"
#include "common/vocabulary/record_fields.h"
#include "main_program/frame/ui/detail_panes.h"
#include "main_program/frame/ui/main_frame.h"
#include "main_program/time_filter/ui/calendar_pane.h"
#include "main_program/views/call_log_view.h"
#include "main_program/views/sms_view.h"
#include "main_program/views/ui/data_view_widget.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "platform/ui/caption_bar.h"
#include "platform/ui/child.h"
#include "platform/ui/dock_pane.h"
#include "platform/ui/looks.h"
#include "platform/ui/nav_bar.h"
#include "platform/ui/owner_data_list.h"
#include "platform/ui/range_calendar.h"
#include "platform/ui/ribbon_bar.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/platform/ui/support/contrast.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"

namespace fs = std::filesystem;
using namespace testing_support;
using platform::ComPtr;
using platform::ui::DockPane;

namespace {

// The account the storage is created for in init and the document binds to.
constexpr char16_t kAccount[] = u"frame@example.cn";

// A data view of fixed CJK rows: answers the frame's and the trees' questions and, for
// the SMS view, handles "取消收藏" itself.
class CRowsView final : public IFrameDataView {
 public:
  // Rows and headers are chosen by type: three SMS rows, two call-log rows and two contacts. The
  // raw table pointer is never deleted by this class. The object name "view_<type>" lets lookups
  // find each table.
  CRowsView(DWORD type, QWidget* parent) : m_table(platform::ui::Child<QTableWidget>(parent)) {
    m_table->setObjectName(QStringLiteral("view_%1").arg(type));
    const std::vector<QStringList> rows =
        type == PANE_TYPE_SMS ? std::vector<QStringList>{{"13800138000", "张三", "明天下午三点开会"},
                                                         {"13912345678", "李四", "收到，谢谢！"},
                                                         {"10086", "", "您的话费余额为 12.30 元"}}
        : type == PANE_TYPE_CALL_LOG
            ? std::vector<QStringList>{{"13800138000", "张三", "00:03:15"}, {"021-62345678", "王五", "00:00:42"}}
            : std::vector<QStringList>{{"张三", "13800138000", "岚屿科技"}, {"李四", "13912345678", "东海贸易"}};
    const QStringList headers = type == PANE_TYPE_CONTACT ? QStringList{"联系人姓名", "手机", "单位"}
                                                          : QStringList{"手机号码", "联系人姓名",
                                                                        type == PANE_TYPE_SMS ? "内容" : "通话时长"};
    m_table->setColumnCount(3);
    m_table->setHorizontalHeaderLabels(headers);
    m_table->setRowCount(int(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
      for (int c = 0; c < 3; ++c) m_table->setItem(int(r), c, std::make_unique<QTableWidgetItem>(rows[r][c]).release());  // the table owns it
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Only the SMS view handles this id in its own command map, counting each call.
    // theActiveViewSeesUnfavouriteFirst relies on the frame trying the active view's commands
    // before its own.
    if (type == PANE_TYPE_SMS) m_commands.On(IDC_COMBO_FIND_CONTACT_AREA, [this](UINT) { ++unfavourites; });
  }
  QWidget* Widget() override { return m_table; }
  // Answers the packed messages that the frame and the trees send. SelectTab records the tab and
  // folder. GetTab writes through the out pointer only when one is given. IsListTab always answers
  // 1. GetTotal returns the rows plus 40 per unit of the value it is asked with, so 3 SMS rows
  // asked with 2 gives 83. GetRows returns the row count, and anything else returns 0.
  LRESULT OnMessage(const wm::PackedMessage& m) override {
    switch (m.msg) {
      case wm::SelectTab::kId: {
        const wm::SelectTab select = wm::SelectTab::Unpack(m.wParam, m.lParam);
        tab = LRESULT(select.tab), folder = select.folder;
        return 1;
      }
      case wm::GetTab::kId:
        if (int* out = wm::GetTab::Unpack(m.wParam, m.lParam).tab) *out = int(tab);
        return 1;
      case wm::IsListTab::kId:
        return 1;
      case wm::GetTotal::kId:
        return m_table->rowCount() + 40 * LRESULT(wm::GetTotal::Unpack(m.wParam, m.lParam).value);
      case wm::GetRows::kId:
        return m_table->rowCount();
      default:
        return 0;
    }
  }
  platform::ui::CommandMap* Commands() override { return &m_commands; }

  // The last SelectTab received. The right-click test reads these fields to see which sub-view and
  // folder the tree asked for.
  LRESULT tab = 0;
  LPARAM folder = 0;
  int unfavourites = 0;

 private:
  QTableWidget* m_table;
  platform::ui::CommandMap m_commands;
};

struct NullSink : IVantyxDocSink {
  // Refreshes that the document requests reach the frame through this pointer. Tests that destroy
  // a frame clear it first so that no later refresh lands on a deleted window.
  CMainFrame* frame = nullptr;
  // Where set: the wait cursor the storage waits go to, and what runs at each begin.
  CStorageWaitCursor* waitCursor = nullptr;
  std::function<void()> onWaitBegins;
  void StorageWaitBegins() override {
    if (waitCursor) waitCursor->StorageWaitBegins();
    // std::exchange empties the hook before it runs, so it fires for the first wait only and not
    // again for later waits, including any it starts itself.
    if (auto hook = std::exchange(onWaitBegins, nullptr)) hook();
  }
  void StorageWaitEnds() override {
    if (waitCursor) waitCursor->StorageWaitEnds();
  }
  void ShowServiceConnected() override {}
  void ShowServiceDisconnected() override {}
  void SetSyncStatus(UINT, const WCHAR*) override {}
  void UpdateAllViews(intptr_t) override {}
  // Returns false when no frame is set, so the document can see that nobody took the refresh.
  bool PostRefresh(intptr_t lParam) override {
    if (frame) frame->PostRefresh(lParam);
    return frame != nullptr;
  }
  void PostMessageBox(UINT, const WCHAR*) override {}
};

}  // namespace

// Qt Test calls init before every private slot and cleanup after it, so each test runs on its own
// temp root, storage, document and frame.
class FrameTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // The temp root comes first, so the common documents folder and the home folders created next
    // fall under it.
    m_root = std::make_unique<TempRoot>();
    fs::create_directories(platform::CommonDocumentsFolder());
    const std::string home = platform::UserHomeFolder();
    fs::create_directories(home + "/Desktop");
    fs::create_directories(home + "/Documents");
    QCOMPARE(ServiceStorageCreateStorage(kAccount, u"pw", u"00-1A-2B-3C-4D-5E", u"PC", u"PC-1", nullptr, u"/receive",
                                         u"code"),
             S_OK);
    CallServiceStorageUninitialize();
    // The document is made only after the created storage has been released, and its first bind
    // must succeed.
    m_doc = std::make_unique<CVantyxDoc>(&m_sink, kAccount, *m_root / "helper/");
    QCOMPARE(m_doc->BindStorage(), S_OK);
    {
      auto storage = ComPtr<IServiceStorage>::Attach(m_doc->GetStorage());
      CStorageLockGuard lock(storage.Get(), StorageLockMode::kWrite);
      // Opening each database with TRUE under a write lock is what creates the SMS and contact
      // databases in the new storage.
      for (DWORD type : {DOC_SOURCE_SMS, DOC_SOURCE_CONTACT}) {
        auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, type));
        QVERIFY(db);
      }
      }
    QCOMPARE(m_doc->BindStorage(), S_OK);
    {
      auto storage = ComPtr<IServiceStorage>::Attach(m_doc->GetStorage());
      CStorageLockGuard lock(storage.Get(), StorageLockMode::kWrite);
      // SMS folders receive ids in creation order, 1 and then 2. The right-click test expects
      // folder id 2 for the second folder, and AddSms files into folder 1.
      QCOMPARE(m_doc->CreateFavoriteFolder(u"sms", u"家人"), 1);
      QCOMPARE(m_doc->CreateFavoriteFolder(u"sms", u"工作"), 2);
      QCOMPARE(m_doc->CreateFavoriteFolder(u"call_log", u"客户"), 1);
    }
    // The factory makes one CRowsView per type and records it in m_views. The frame owns the view,
    // so the map only points at it.
    m_frame = std::make_unique<CMainFrame>(m_profile, m_launch, [this](DWORD type, QWidget* parent) {
      auto view = std::make_unique<CRowsView>(type, parent);
      m_views[type] = view.get();
      return std::unique_ptr<IFrameDataView>(std::move(view));
    });
    // Set before SetDocument and PostRefresh, so refresh requests from the document already reach
    // this frame.
    m_sink.frame = m_frame.get();
    m_frame->resize(1280, 760);
    m_frame->SetDocument(m_doc.get());
    // The frame is shown and exposed before CreateViews, and init pumps until the SMS tree has
    // entries, so each test starts with filled trees.
    m_frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
    m_frame->CreateViews();
    m_frame->PostRefresh(0);
    QVERIFY(PumpUntil([this] { return Tree(PANE_TYPE_SMS)->topLevelItemCount() > 0; }));
  }

  void cleanup() {
    // Teardown runs in reverse of setup: the sink stops pointing at the frame, the frame (and the
    // views it owns) goes before the document, and the storage is released before the temp root is
    // removed.
    m_sink.frame = nullptr;
    m_frame.reset();
    m_views.clear();
    m_doc.reset();
    CallServiceStorageUninitialize();
    m_root.reset();
  }

  void contactCategoryHidesBothDetailPanes() {
    DockPane* sms = m_frame->Pane(PANE_SMS_DETAIL);
    // The SMS detail pane is shown by message first, so the switch to contacts is seen hiding a
    // pane that was visible.
    m_frame->OnMessage(platform::desktop::WM_SHOW_DETAIL_PANE, 0, 0);
    QVERIFY(sms->IsPaneVisible());
    QVERIFY(m_frame->Ribbon()->SetActiveCategory(u"短信"));
    QVERIFY(sms->IsPaneVisible());
    QVERIFY(!m_frame->Pane(PANE_DETAIL_LIST)->IsPaneVisible());

    QVERIFY(m_frame->Ribbon()->SetActiveCategory(u"通讯录"));
    QCOMPARE(m_frame->Controller().ActiveType(), DWORD(PANE_TYPE_CONTACT));
    QVERIFY(m_views[PANE_TYPE_CONTACT]->Widget()->isVisible());
    QVERIFY(!m_views[PANE_TYPE_SMS]->Widget()->isVisible());
    // The navigation pane's active page must be the contact tree's pane: the ribbon drives
    // navigation as well as the view.
    QCOMPARE(m_frame->Navigation()->Page(m_frame->Navigation()->ActivePage()), m_frame->Tree(PANE_TYPE_CONTACT)->Pane());
    QVERIFY(!sms->IsPaneVisible());
    QVERIFY(!m_frame->Pane(PANE_DETAIL_LIST)->IsPaneVisible());
    QVERIFY(m_frame->Caption()->Text().startsWith(QStringLiteral("联系人列表 - 显示方式:电话列表")));
    // One update pass asks the controller for every ribbon element's state. Only after it does the
    // enabled state reflect the handlers.
    m_frame->Updater().RunPass();
    QVERIFY(!m_frame->Ribbon()->FindElement(u"通讯录", 32851)->isEnabled());  // contact groups have no handler
    QVERIFY(m_frame->Ribbon()->FindElement(u"通讯录", IDM_PARCELWING)->isEnabled());

    // Page 1 is the call-log tab. Changing the page changes the ribbon category and the
    // controller's active type.
    m_frame->Navigation()->SetActivePage(1);  // the call-log tab
    QCOMPARE(m_frame->Ribbon()->ActiveCategory(), std::u16string(u"电话呼叫记录"));
    QCOMPARE(m_frame->Controller().ActiveType(), DWORD(PANE_TYPE_CALL_LOG));
  }

  void deviceCheckTogglesBothPanes() {
    m_frame->Ribbon()->SetActiveCategory(u"视图");
    auto* check = qobject_cast<QCheckBox*>(m_frame->Ribbon()->FindElement(u"视图", IDC_CHECK_VIEW_BAR_MOBILE_DEVICE));
    QVERIFY(check);
    // The check starts checked, because after an update pass it reflects the visible device pane.
    m_frame->Updater().RunPass();
    QVERIFY(check->isChecked());
    m_frame->Pane(PANE_CALENDAR)->ShowPane(false);  // the user closed only the calendar
    QTest::mouseClick(check, Qt::LeftButton);
    QVERIFY(!m_frame->Pane(PANE_DEVICE)->IsPaneVisible());
    QVERIFY(!m_frame->Pane(PANE_CALENDAR)->IsPaneVisible());
    m_frame->Updater().RunPass();
    QVERIFY(!check->isChecked());
    QTest::mouseClick(check, Qt::LeftButton);
    QVERIFY(m_frame->Pane(PANE_DEVICE)->IsPaneVisible());
    QVERIFY(m_frame->Pane(PANE_CALENDAR)->IsPaneVisible());
    // The pane's title reads in the look's text colour; its picture takes no input.
    QVERIFY(m_frame->Pane(PANE_DEVICE)->isEnabled());
    // The pane itself stays enabled, so its title is not drawn greyed, while its content lets
    // mouse events pass through.
    QVERIFY(m_frame->Pane(PANE_DEVICE)->widget()->testAttribute(Qt::WA_TransparentForMouseEvents));
  }

  void rightClickSelectsAndTreeSelectsTheSubView() {
    platform::ui::TreePane* tree = Tree(PANE_TYPE_SMS);
    QTreeWidgetItem* folder = FindItem(tree, QStringLiteral("工作"));
    QVERIFY(folder);
    // A right click both makes the item current and selects it: the view receives tab 5 with
    // folder 2, and the SMS sub-view combo follows.
    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, tree->visualItemRect(folder).center());
    QCOMPARE(tree->currentItem(), folder);
    QCOMPARE(m_views[PANE_TYPE_SMS]->tab, LRESULT(5));
    QCOMPARE(m_views[PANE_TYPE_SMS]->folder, LPARAM(2));
    auto* combo = m_frame->Ribbon()->FindCombo(u"短信", IDC_COMBO_SMS_SUB_VIEW);
    QCOMPARE(combo->currentText(), QStringLiteral("次级收藏夹"));
  }

  void rejectedRenameFallsBack() {
    platform::ui::TreePane* tree = Tree(PANE_TYPE_SMS);
    QTreeWidgetItem* inbox = FindItem(tree, QStringLiteral("收件箱"));
    QVERIFY(inbox);
    const QString before = inbox->text(0);
    tree->setCurrentItem(inbox);
    tree->setFocus();
    // The inbox is put into edit mode and given a new name. After Return the rename is refused and
    // the item's old text comes back.
    tree->editItem(inbox);
    auto* editor = tree->viewport()->findChild<QLineEdit*>();
    QVERIFY(editor);
    editor->setText(QStringLiteral("改名"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The editor may be deleted or only hidden once editing ends, so either state ends the wait.
    QVERIFY(PumpUntil([&] { return !tree->viewport()->findChild<QLineEdit*>() || !editor->isVisible(); }));
    QCOMPARE(inbox->text(0), before);
  }

  void theActiveViewSeesUnfavouriteFirst() {
    QVERIFY(m_frame->Ribbon()->SetActiveCategory(u"短信"));
    // The button is enabled only after an update pass finds the SMS view's handler for its id.
    m_frame->Updater().RunPass();
    auto* button = qobject_cast<QToolButton*>(m_frame->Ribbon()->FindElement(u"短信", IDC_COMBO_FIND_CONTACT_AREA));
    QVERIFY(button && button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(m_views[PANE_TYPE_SMS]->unfavourites, 1);
  }

  void parcelwingStartsFromOurFolder() {
    m_frame->Updater().RunPass();
    auto* button = qobject_cast<QToolButton*>(m_frame->Ribbon()->FindElement(u"主页", IDM_PARCELWING));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(m_launch.calls.size(), size_t(1));
    QCOMPARE(m_launch.calls[0].kind, std::string("sibling"));
    // The launch goes to FakeLaunch as a "sibling" program with no arguments, so the test checks
    // what is asked for without starting anything.
    QVERIFY(m_launch.calls[0].target == u"Parcelwing");
    QVERIFY(m_launch.calls[0].args.empty());
  }

  void datePickerOpensUnderItsButtonOnTheScreen() {
    std::vector<std::pair<bool, QPoint>> pickers;
    // Replacing the handler records each request's start flag and global point in place of opening
    // a picker.
    m_frame->SetDatePickerHandler([&](bool start, QPoint global) { pickers.emplace_back(start, global); });
    // Moving the window off the origin makes the check below prove a conversion to screen
    // coordinates: the expected point is the button's bottom-left corner mapped to global.
    m_frame->move(40, 30);
    QVERIFY(m_frame->Ribbon()->SetActiveCategory(u"主页"));
    m_frame->Updater().RunPass();
    auto* button = qobject_cast<QToolButton*>(m_frame->Ribbon()->FindElement(u"主页", IDM_FILTER_TIME_START));
    QVERIFY(button && button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(pickers.size(), size_t(1));
    QVERIFY(pickers[0].first);
    QCOMPARE(pickers[0].second, button->mapToGlobal(QPoint(0, button->height())));
  }

  void emptyPagesStandInForTheViews() {
    // A frame with no view factory and no document. CreateViews still fills the trees (the
    // call-log tree with a count of 0), still makes SMS the active type and still writes the
    // caption.
    CMainFrame frame(m_profile, m_launch);
    frame.CreateViews();
    platform::ui::TreePane* tree = frame.Tree(PANE_TYPE_CALL_LOG)->Pane();
    QVERIFY(PumpUntil([&] { return tree->topLevelItemCount() > 0; }));
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("所有电话(0)"));
    QCOMPARE(frame.Controller().ActiveType(), DWORD(PANE_TYPE_SMS));
    QVERIFY(frame.Caption()->Text().startsWith(QStringLiteral("短信列表 - 显示方式:所有短信")));
  }

  void looksMenuMarksTheCurrentLook() {
    auto* blue = m_frame->findChild<QAction*>(QStringLiteral("cmd_215"));
    auto* silver = m_frame->findChild<QAction*>(QStringLiteral("cmd_217"));
    QVERIFY(blue && silver);
    m_frame->Updater().RunPass();
    QVERIFY(blue->isChecked());
    silver->trigger();
    m_frame->Updater().RunPass();
    QVERIFY(silver->isChecked());
    QVERIFY(!blue->isChecked());
    // The look is stored under an empty section with the key "ApplicationLook", and the
    // application palette changes to match.
    QCOMPARE(m_profile.GetInt(u"", u"ApplicationLook", 0), 217u);
    QCOMPARE(QApplication::palette().color(QPalette::Window), platform::ui::LookPalette(217).color(QPalette::Window));
    blue->trigger();  // the other tests' screenshots in the default look
  }

  void realViewsOverTheFixtureAccount() {
    // Two messages are added, the first filed into folder 1, before the frame below makes real
    // views that read them.
    AddSms(u"13800138000", u"明天下午三点在三楼会议室开会", 1);
    AddSms(u"13912345678", u"收到，谢谢！周末见。", 0);
    // The fixture frame is destroyed first and m_views cleared with it, because the views it owned
    // are gone.
    m_frame.reset();  // one frame at a time: the views share the document's lock
    m_views.clear();
    CMainFrame frame(m_profile, m_launch);
    // The sink is pointed at this local frame and cleared again at the end of the test, before the
    // frame goes out of scope.
    m_sink.frame = &frame;
    frame.resize(1280, 760);
    frame.SetDocument(m_doc.get());
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    frame.CreateViews();
    auto* sms = qobject_cast<DataViewWidget*>(frame.View(PANE_TYPE_SMS)->Widget());
    QVERIFY(sms);
    QVERIFY(qobject_cast<DataViewWidget*>(frame.View(PANE_TYPE_CALL_LOG)->Widget()));
    QVERIFY(qobject_cast<DataViewWidget*>(frame.View(PANE_TYPE_CONTACT)->Widget()));
    platform::ui::TreePane* tree = frame.Tree(PANE_TYPE_SMS)->Pane();
    // The tree's count is what the view's loaded tab holds.
    QVERIFY(PumpUntil([&] {
      // The tree's "all messages" count must equal the total that the view's loaded tab reports.
      // The loop waits until both agree, since the view loads asynchronously.
      const LRESULT total = sms->View().OnMessage(platform::desktop::WM_DATA_VIEW_GET_TOTAL, 0, 0);
      return total > 0 && FindItem(tree, QStringLiteral("所有短信(%1)").arg(total)) != nullptr;
    }));
    QVERIFY(PumpUntil([&] { return FindItem(tree, QStringLiteral("家人(1)")) != nullptr; }));
    // Each view's tree is refreshed by a message posted to it, the contacts' apart from the SMS'.
    QVERIFY(PumpUntil([&] { return frame.Tree(PANE_TYPE_CONTACT)->Pane()->topLevelItemCount() > 0; }));

    // Selecting the first message fills the SMS detail header with its number and shows the detail
    // pane.
    QCOMPARE(static_cast<CVantyxSMSView&>(sms->View()).SelectItem(0, 0), S_OK);
    frame.Controller().UpdateCaptionBar(PANE_TYPE_SMS);
    QVERIFY(frame.Caption()->Text().startsWith(QStringLiteral("短信列表 - 显示方式:所有短信 - 排序依据:时间")));
    QVERIFY(frame.SmsDetail()->HeaderLine().contains(QStringLiteral("电话: 13")));
    QVERIFY(frame.Pane(PANE_SMS_DETAIL)->IsPaneVisible());
    // With the SMS detail pane shown, the calendar pane still shows its clear button whole.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto* clear = frame.Calendar()->findChild<QPushButton*>(QStringLiteral("ctl_1109"));
    QVERIFY(clear && clear->isVisible());
    QVERIFY(frame.Calendar()->rect().contains(QRect(clear->mapTo(frame.Calendar(), QPoint(0, 0)), clear->size())));
    frame.Controller().UpdateCaptionBar(PANE_TYPE_SMS);
    frame.Updater().RunPass();
    frame.ShowServiceConnected();
    std::string why;
    QVERIFY2(SaveScreenshot(&frame, "main_frame_sms_view", &why), why.c_str());
    m_sink.frame = nullptr;
  }

  // While the document's lock waits for another holder of the account the window shows the
  // wait cursor, in both looks; the lock then answers as the storage does and the cursor is
  // gone. A wait on another thread (a view's loader) reaches the window through its events.
  void aLockThatWaitsShowsTheWaitCursorUntilTheLockComes() {
    // Each look runs the same sequence. A second thread takes the write lock and parks on the
    // gate. The document's read lock then waits, which calls StorageWaitBegins. The hook records
    // the override cursor's shape, opens the gate and saves a screenshot. Once the holder unlocks,
    // the read lock returns.
    CStorageWaitCursor cursor;
    m_sink.waitCursor = &cursor;
    auto storage = ComPtr<IServiceStorage>::Attach(m_doc->GetStorage());
    QVERIFY(storage);
    for (const auto& [look, name] : {std::pair{215u, "main_frame_lock_wait"}, std::pair{216u, "main_frame_lock_wait_dark"}}) {
      m_frame->findChild<QAction*>(QStringLiteral("cmd_%1").arg(look))->trigger();
      // Three event rounds let the repaint caused by the look change finish before the screenshot.
      for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();  // the look's repaint
      QVERIFY(!QGuiApplication::overrideCursor());
      testing_support::Gate held;
      std::thread holder([&] {
        if (FAILED(storage->Lock(StorageLockMode::kWrite))) return;
        // Arrive blocks the holder, which still has the write lock, until the gate is opened by
        // the hook or the watchdog.
        held.Arrive();
        storage->Unlock(StorageLockMode::kWrite);
      });
      QVERIFY(held.WaitArrived());
      Qt::CursorShape shown = Qt::ArrowCursor;
      std::string why = "no wait was told";
      bool saved = false;
      testing_support::Signal told;
      m_sink.onWaitBegins = [&] {
        told.Set();
        if (const QCursor* current = QGuiApplication::overrideCursor()) shown = current->shape();
        held.Open();  // the cursor stays until the lock has come
        saved = SaveScreenshot(m_frame.get(), name, &why);
      };
      // A wait that is never told must fail the test, not hang it: the holder lets go anyway.
      std::thread watchdog([&] {
        // If no wait is ever reported, the watchdog opens the gate once told.Wait gives up. The
        // lock then returns and the test fails on the cursor check instead of hanging.
        if (!told.Wait()) held.Open();
      });
      const HRESULT locked = m_doc->LockStorage(StorageLockMode::kRead);
      // Both threads are joined before any check, because QCOMPARE returns early and the threads
      // refer to locals on this stack.
      holder.join();
      watchdog.join();
      QCOMPARE(locked, S_OK);
      QCOMPARE(m_doc->UnlockStorage(StorageLockMode::kRead), S_OK);
      QCOMPARE(shown, Qt::WaitCursor);
      QVERIFY2(saved, why.c_str());
      QVERIFY(!QGuiApplication::overrideCursor());
      // Begins and ends must balance, leaving the wait count at 0 and no override cursor.
      QCOMPARE(cursor.Waits(), 0);
    }
    m_frame->findChild<QAction*>(QStringLiteral("cmd_215"))->trigger();
    // A free lock shows nothing.
    QCOMPARE(m_doc->LockStorage(StorageLockMode::kRead), S_OK);
    QVERIFY(!QGuiApplication::overrideCursor());
    QCOMPARE(m_doc->UnlockStorage(StorageLockMode::kRead), S_OK);
    // Another thread's wait: begun and ended through the window's events, in order.
    testing_support::Signal begun;
    testing_support::Gate ended;
    // The loader calls the cursor directly from another thread. The main thread must pump events
    // before the wait cursor appears, because the call reaches the window through queued events.
    // Arrive holds the loader until the main thread has seen the cursor, and only then is the end
    // sent.
    std::thread loader([&] {
      cursor.StorageWaitBegins();
      begun.Set();
      ended.Arrive();
      cursor.StorageWaitEnds();
    });
    QVERIFY(begun.Wait());
    QVERIFY(PumpUntil([] { return QGuiApplication::overrideCursor() != nullptr; }));
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QVERIFY(ended.WaitArrived());
    ended.Open();
    loader.join();
    QVERIFY(PumpUntil([] { return QGuiApplication::overrideCursor() == nullptr; }));
    m_sink.waitCursor = nullptr;
  }

  // At its smallest the main window fits a 1024 x 600 screen and shows everything whole:
  // every ribbon tab, every panel (whole, or folded into its button), the calendar's seven
  // day names, the time fields and the clear button, and the status texts. Both looks.
  void atItsMinimumSizeTheWindowShowsEverything() {
    // A sync status is set so the status bar has its widest text while the minimum size is
    // measured.
    m_frame->ShowServiceConnected();
    m_frame->SetSyncStatus(657);  // 同步完成
    // Resizing to 1 x 1 is clamped to the window's minimum. Three rounds are needed because the
    // minimum follows the layout and the panes then follow the minimum.
    m_frame->resize(1, 1);        // as small as it goes
    for (int i = 0; i < 3; ++i) {  // the minimum follows the layout, the panes the minimum
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    const QSize minimum = m_frame->size();
    QVERIFY2(minimum.width() <= 1024 && minimum.height() <= 560, qPrintable(QStringLiteral("%1 x %2")
                                                                               .arg(minimum.width())
                                                                               .arg(minimum.height())));
    // The minimum follows what the panes show: it is checked as it is when each part is.
    auto fits = [&] {
      // Panel contents change with the category, and the minimum with them, so the fit is measured
      // again for each category. The minimum is logged when the fit fails.
      m_frame->resize(1, 1);
      for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      }
      const QSize size = m_frame->size();
      if (size.width() <= 1024 && size.height() <= 560) return true;
      qWarning() << "size" << size << "minimum" << m_frame->minimumSize();
      return false;
    };
    auto whole = [&](QWidget* widget) {
      // A widget counts as whole when it is visible relative to the frame and its whole rectangle,
      // mapped into the frame, lies inside the frame.
      return widget->isVisibleTo(m_frame.get()) && m_frame->rect().contains(QRect(widget->mapTo(m_frame.get(), QPoint(0, 0)), widget->size()));
    };
    platform::ui::RibbonBar* ribbon = m_frame->Ribbon();
    QTabBar* tabs = ribbon->findChild<QTabBar*>();
    QVERIFY(tabs);
    for (int i = 0; i < tabs->count(); ++i) {
      const QRect tab = tabs->tabRect(i);
      // Every ribbon tab lies inside the window and is at least as wide as its text.
      QVERIFY(m_frame->rect().contains(QRect(tabs->mapTo(m_frame.get(), tab.topLeft()), tab.size())));
      QVERIFY(tab.width() >= tabs->fontMetrics().horizontalAdvance(tabs->tabText(i)));
    }
    for (const char16_t* category : {u"主页", u"电话呼叫记录", u"短信", u"通讯录", u"视图"}) {
      QVERIFY(ribbon->SetActiveCategory(category));
      QVERIFY(fits());
      int panels = 0;
      for (QWidget* box : ribbon->findChildren<QWidget*>(QStringLiteral("panel"))) {
        if (!box->isVisibleTo(ribbon)) continue;  // another page's, or in a closed drop-down
        ++panels;
        for (QWidget* element : box->findChildren<QWidget*>()) {
          if (!qobject_cast<QAbstractButton*>(element) && !qobject_cast<QComboBox*>(element) &&
              !qobject_cast<QLineEdit*>(element))
            continue;
          // A combo's own line edit is covered by the combo itself.
          if (element->parentWidget()->inherits("QComboBox")) continue;  // a combo's own edit
          QVERIFY2(whole(element), qPrintable(element->objectName()));
          QVERIFY(element->width() >= element->minimumSizeHint().width());
        }
      }
      // A panel folded into its button counts as one panel too. The expected totals are 2 for the
      // view category, 5 for the home category and 7 for each data category.
      for (QToolButton* fold : ribbon->findChildren<QToolButton*>(QStringLiteral("panel_fold"))) {
        if (!fold->isVisibleTo(ribbon)) continue;  // another page's, or a panel shown whole
        ++panels;
        QVERIFY2(whole(fold), qPrintable(fold->text()));
        QVERIFY(fold->width() >= fold->sizeHint().width());
      }
      QCOMPARE(panels, std::u16string(category) == u"视图" ? 2 : std::u16string(category) == u"主页" ? 5 : 7);
    }
    QVERIFY(fits());
    auto* calendar = m_frame->Calendar()->findChild<platform::ui::RangeCalendar*>();
    QVERIFY(calendar && whole(calendar));
    QTableView* days = calendar->DayView();
    QStringList names;
    // Row 0 of the day view holds the weekday names. Every cell must lie inside both the viewport
    // and the calendar, and the week must include the Sunday and Monday names.
    for (int column = 0; column < days->model()->columnCount(); ++column) {
      const QModelIndex index = days->model()->index(0, column);
      names << index.data().toString();
      const QRect cell = days->visualRect(index);
      QVERIFY(days->viewport()->rect().contains(cell));
      QVERIFY(calendar->rect().contains(QRect(days->viewport()->mapTo(calendar, cell.topLeft()), cell.size())));
    }
    QVERIFY2(names.contains(QStringLiteral("周日")) && names.contains(QStringLiteral("周一")), qPrintable(names.join(',')));
    for (int id : {1109, 1110, 1111, 1112, 1113}) {
      auto* control = m_frame->Calendar()->findChild<QWidget*>(QStringLiteral("ctl_%1").arg(id));
      QVERIFY(control);
      QVERIFY2(whole(control), qPrintable(control->objectName()));
      // The labels and the button show their text whole; a field is as wide as a date.
      if (!qobject_cast<QLineEdit*>(control)) QVERIFY(control->width() >= control->sizeHint().width());
    }
    for (const char* name : {"status_service_text", "status_sync_text"}) {
      auto* text = m_frame->findChild<QLabel*>(QLatin1String(name));
      QVERIFY(text && whole(text));
      // Each status label's content area must be at least as wide as its text.
      QVERIFY(text->contentsRect().width() >= text->fontMetrics().horizontalAdvance(text->text()));
    }
    QCOMPARE(m_frame->findChild<QLabel*>(QStringLiteral("status_sync_text"))->text(), QStringLiteral("同步完成"));
    QVERIFY(m_frame->Ribbon()->SetActiveCategory(u"短信"));
    for (const UINT look : {215u, 216u}) {
      m_frame->findChild<QAction*>(QStringLiteral("cmd_%1").arg(look))->trigger();
      QCoreApplication::processEvents();
      std::string why;
      QVERIFY2(SaveScreenshot(m_frame.get(), look == 216 ? "main_frame_smallest_dark" : "main_frame_smallest", &why),
               why.c_str());
      // A folded panel's drop-down, as the user opens it.
      QToolButton* storage = m_frame->Ribbon()->PanelButton(u"短信", u"搜索/过滤");
      // At the smallest size this panel is folded into a button. Clicking it opens a separate
      // popup window that holds the find combo.
      QVERIFY(storage && storage->isVisible());
      storage->click();
      QWidget* popup = m_frame->Ribbon()->FindElement(u"短信", IDC_COMBO_FIND)->window();
      QVERIFY(popup != m_frame.get() && popup->isVisible());
      QVERIFY2(SaveScreenshot(popup, look == 216 ? "main_frame_folded_panel_dark" : "main_frame_folded_panel", &why),
               why.c_str());
      popup->close();
    }
    m_frame->findChild<QAction*>(QStringLiteral("cmd_215"))->trigger();
  }

  // Alt+F opens the 文件 menu; F10, the arrows and Enter reach and run a ribbon command
  // from the keyboard alone, and Escape gives the focus back to the list.
  void theKeyboardOpensTheMenuAndRunsARibbonCommand() {
    // The window must be active for key events to reach the ribbon's shortcuts. The update pass
    // enables the ribbon commands first.
    m_frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_frame.get()));
    m_frame->Updater().RunPass();
    QWidget* list = m_views[PANE_TYPE_SMS]->Widget();
    list->setFocus();
    QVERIFY(list->hasFocus());
    QTest::keyClick(list, Qt::Key_F, Qt::AltModifier);
    QMenu* menu = m_frame->Ribbon()->ApplicationButton()->menu();
    QVERIFY(menu->isVisible());
    QVERIFY(menu->findChild<QAction*>(QStringLiteral("cmd_57665")));  // 退出(&X)
    QTest::keyClick(menu, Qt::Key_Escape);
    QVERIFY(!menu->isVisible());

    QVERIFY(list->hasFocus());
    // F10 moves focus to the ribbon's tab bar on the current category. Left arrow then opens the
    // call-log category, and the controller's active type follows.
    QTest::keyClick(list, Qt::Key_F10);
    QTabBar* tabs = m_frame->Ribbon()->findChild<QTabBar*>();
    QVERIFY(tabs->hasFocus());
    QCOMPARE(m_frame->Ribbon()->ActiveCategory(), std::u16string(u"短信"));
    QTest::keyClick(tabs, Qt::Key_Left);
    QCOMPARE(m_frame->Ribbon()->ActiveCategory(), std::u16string(u"电话呼叫记录"));
    QCOMPARE(m_frame->Controller().ActiveType(), DWORD(PANE_TYPE_CALL_LOG));
    // Tab moves from the tab bar to the call-log category's launch button, and Return runs it
    // exactly once.
    QTest::keyClick(tabs, Qt::Key_Tab);
    QWidget* transfer = m_frame->Ribbon()->FindElement(u"电话呼叫记录", IDM_PARCELWING);
    QVERIFY(transfer->hasFocus());
    const size_t launches = m_launch.calls.size();
    QTest::keyClick(transfer, Qt::Key_Return);
    QCOMPARE(m_launch.calls.size(), launches + 1);
    QVERIFY(m_launch.calls.back().target == u"Parcelwing");
    QTest::keyClick(transfer, Qt::Key_Escape);
    // The SMS list is hidden with its category: the focus goes to the first control after
    // the ribbon.
    QVERIFY(QApplication::focusWidget() && !m_frame->Ribbon()->isAncestorOf(QApplication::focusWidget()));
  }

  void documentIsFoundThroughTheMainWindow() {
    // The document is found through the main window, so detaching it from the frame makes the
    // lookup return null.
    QCOMPARE(GetVantyxDoc(), m_doc.get());
    m_frame->SetDocument(nullptr);
    QCOMPARE(GetVantyxDoc(), static_cast<CVantyxDoc*>(nullptr));
  }

  void findFromTheRibbonFiltersAndShowsInTheCaption() {
    auto* box = m_frame->Ribbon()->FindCombo(u"短信", IDC_COMBO_FIND);
    QVERIFY(box);
    m_frame->Updater().RunPass();
    QVERIFY(box->isEnabled());
    // Typing into the SMS find box and pressing Return runs the find: the caption ends with the
    // query, the text becomes the box's first entry and it is stored at Input0 of the "Find"
    // section.
    box->setEditText(QStringLiteral("张三"));
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    QVERIFY2(m_frame->Caption()->Text().endsWith(QStringLiteral(" - 查询:张三")), qPrintable(m_frame->Caption()->Text()));
    QCOMPARE(box->itemText(0), QStringLiteral("张三"));
    QVERIFY(m_profile.GetString(u"Find", u"Input0", u"") == u"张三");
  }

  // The main window in each category over the real data views of a CJK account: the
  // lists' columns, the SMS and call icons, the times and the contact names of numbers.
  void screenshotsOfTheThreeCategories() {
    // The contact number index is built before the frame, so the lists can show contact names for
    // numbers.
    FillCjkAccount();
    m_frame.reset();  // one frame at a time: the views share the document's lock
    m_views.clear();
    QCOMPARE(m_doc->BuildContactNumberIndex(), S_OK);
    CMainFrame frame(m_profile, m_launch);
    m_sink.frame = &frame;
    frame.resize(1280, 760);
    frame.SetDocument(m_doc.get());
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    frame.CreateViews();
    // The service runs for the account, as when the document binds it.
    frame.ShowServiceConnected();
    auto* serviceText = frame.findChild<QLabel*>(QStringLiteral("status_service_text"));
    QVERIFY(serviceText && serviceText->isVisible());
    QCOMPARE(serviceText->text(), QStringLiteral("服务已连接"));
    QVERIFY(serviceText->width() >= serviceText->fontMetrics().horizontalAdvance(serviceText->text()));
    const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    // Rows expected on tab 0 of each view: 5 SMS of the 6 written, 4 calls and 3 contacts. The
    // contacts have no header list and a time column of -1, so the header, icon, time and name
    // checks are skipped for them.
    const struct {
      const char16_t* category;
      DWORD type;
      int rows;
      QStringList headers;
      int timeColumn;  // -1: none
      const char* name;
    } shots[] = {
        {u"短信", PANE_TYPE_SMS, 5, {"", "手机号码", "联系人姓名", "时间", "内容"}, 3, "main_frame_sms"},
        {u"电话呼叫记录", PANE_TYPE_CALL_LOG, 4, {"", "手机号码", "联系人姓名", "时间", "通话时长"}, 3,
         "main_frame_call_log"},
        {u"通讯录", PANE_TYPE_CONTACT, 3, {}, -1, "main_frame_contacts"},
    };
    // Each category in the default look, then in the dark one (黑色).
    struct Look {
      // Six runs: every category in look 215 first, then every category in 216. A look action is
      // triggered only when the applied look differs, which happens twice.
      UINT id;
      const char* suffix;
    };
    std::vector<std::pair<Look, size_t>> runs;
    for (const Look look : {Look{215, ""}, Look{216, "_dark"}})
      for (size_t i = 0; i < std::size(shots); ++i) runs.emplace_back(look, i);
    for (const auto& [look, index] : runs) {
      const auto& shot = shots[index];
      if (platform::ui::AppliedLook() != look.id) {
        auto* lookAction = frame.findChild<QAction*>(QStringLiteral("cmd_%1").arg(look.id));
        QVERIFY(lookAction);
        lookAction->trigger();
      }
      const std::string name = std::string(shot.name) + look.suffix;
      QVERIFY(frame.Ribbon()->SetActiveCategory(shot.category));
      auto* view = qobject_cast<DataViewWidget*>(frame.View(shot.type)->Widget());
      QVERIFY(view && view->isVisible());
      auto* list = qobject_cast<platform::ui::OwnerDataList*>(view->TabControl(0));
      QVERIFY(list);
      // The view loads asynchronously, so the loop waits until tab 0 reports shown and holds the
      // expected number of rows.
      QVERIFY(PumpUntil([&] { return view->View().TabState(0) == TAB_SHOWN && list->Model().rowCount() == shot.rows; }));
      QAbstractItemModel& model = list->Model();
      for (int column = 0; column < shot.headers.size(); ++column)
        QCOMPARE(model.headerData(column, Qt::Horizontal).toString(), shot.headers[column]);
      if (shot.timeColumn >= 0) {
        QStringList names;
        for (int row = 0; row < shot.rows; ++row) {
          QVERIFY2(!model.index(row, 0).data(Qt::DecorationRole).isNull(), "a row without its icon");
          // Every SMS and call row has an icon and a time formatted as year-month-day
          // hours:minutes:seconds. Column 2 must contain a contact's name, which comes from the
          // number index.
          QVERIFY(time.match(model.index(row, shot.timeColumn).data().toString()).hasMatch());
          names << model.index(row, 2).data().toString();
        }
        QVERIFY2(names.contains(QStringLiteral("张三")), qPrintable(names.join(',')));
      }
      view->SelectRows(0, {0});
      if (shot.type == PANE_TYPE_SMS) QCOMPARE(static_cast<CVantyxSMSView&>(view->View()).SelectItem(0, 0), S_OK);
      // The tree is rebuilt and the caption and command states are refreshed, so the screenshot
      // shows the current selection.
      frame.Tree(shot.type)->Bar().Rebuild();
      frame.UpdateCaptionBar(shot.type);
      frame.Updater().RunPass();
      // The caption lays its picture out once the event loop ran.
      QCoreApplication::processEvents();
      // Every text of every pane reads in both looks: the ribbon's captions, the calendar's
      // weekend, the device pane's title, the lists and the trees.
      std::string low;
      // Every low-contrast text found is collected, so a single failure message lists them all.
      for (const std::string& line : testing_support::LowContrastTexts(frame)) low += line + "\n";
      QVERIFY2(low.empty(), (name + ":\n" + low).c_str());
      std::string why;
      QVERIFY2(SaveScreenshot(&frame, name, &why), why.c_str());
    }
    frame.findChild<QAction*>(QStringLiteral("cmd_215"))->trigger();
    m_sink.frame = nullptr;
  }

 private:
  platform::ui::TreePane* Tree(DWORD type) { return m_frame->Tree(type)->Pane(); }
  // QVERIFY and QCOMPARE here return from this helper only, so the calling test carries on after a
  // failure. A folder of 0 leaves the folder field unset. The write lock is held until the flush
  // is done.
  void AddSms(const std::u16string& number, const std::u16string& text, LONG folder) {
    auto storage = ComPtr<IServiceStorage>::Attach(m_doc->GetStorage());
    CStorageLockGuard lock(storage.Get(), StorageLockMode::kWrite);
    QVERIFY(lock.Locked());
    auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_SMS));
    QVERIFY(db);
    DWORD record = 0;
    QCOMPARE(db->AppendRecord(&record), S_OK);
    QCOMPARE(db->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
    QCOMPARE(db->SetFieldString(SMS_FIELD_NUMBER, number.c_str(), DWORD(number.size())), S_OK);
    QCOMPARE(db->SetFieldString(SMS_FIELD_TEXT, text.c_str(), DWORD(text.size())), S_OK);
    QCOMPARE(db->SetInt64(SMS_FIELD_TIME, 1370765103000), S_OK);  // 2013-06-09 08:05:03 UTC
    if (folder > 0) QCOMPARE(db->SetLong(SMS_FIELD_FOLDER, folder), S_OK);
    QCOMPARE(db->Flush(), S_OK);
  }

  // Messages both ways (one filed in "家人"), calls of three kinds, and the contacts whose
  // names the lists show for their numbers.
  void FillCjkAccount() {
    // Six messages at offsets from one base time (0, 2 minutes, 1 hour, 2 hours, 2 hours 1 minute
    // and 3 hours), the last filed in folder 1. Then four calls, the longest 3725 s (1:02:05).
    // Then three contacts saved through the document, all under one write lock.
    auto storage = ComPtr<IServiceStorage>::Attach(m_doc->GetStorage());
    CStorageLockGuard lock(storage.Get(), StorageLockMode::kWrite);
    QVERIFY(lock.Locked());
    auto sms = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_SMS));
    auto calls = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_CALL_LOG));
    auto contacts = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_CONTACT));
    QVERIFY(sms && calls && contacts);
    // A failed check returns from this lambda only, so the loop continues with the next field.
    auto text = [](IDataBase* db, RECORD_FIELD field, const std::u16string& value) {
      QVERIFY(SUCCEEDED(db->SetFieldString(field, value.c_str(), DWORD(value.size()))));
    };
    const INT64 kTime = 1370765103000;  // 2013-06-09 08:05:03 UTC
    const struct {
      const char16_t* number;
      const char16_t* direction;
      const char16_t* body;
      INT64 offset;
      LONG folder;
    } messages[] = {
        {u"13800138000", u"R", u"明天下午三点在岚屿坊三楼会议室开会，请准时参加。", 0, 0},
        {u"13800138000", u"S", u"收到，我会准时到。", 120000, 0},
        {u"13912345678", u"R", u"周末一起去爬山吗？早上七点在地铁站见。", 3600000, 0},
        {u"10086", u"R", u"尊敬的客户，您本月话费账单已生成，余额 12.30 元。", 7200000, 0},
        {u"13912345678", u"S", u"好的，不见不散！", 7260000, 0},
        {u"13655556666", u"R", u"妈妈：晚饭做好了，早点回家。", 10800000, 1},
    };
    for (const auto& m : messages) {
      DWORD record = 0;
      QVERIFY(SUCCEEDED(sms->AppendRecord(&record)));
      QVERIFY(SUCCEEDED(sms->MoveTo(DB_MOVE_BEGIN, LONG(record))));
      text(sms.Get(), SMS_FIELD_NUMBER, m.number);
      text(sms.Get(), SMS_FIELD_DIRECTION, m.direction);
      text(sms.Get(), SMS_FIELD_TEXT, m.body);
      QVERIFY(SUCCEEDED(sms->SetInt64(SMS_FIELD_TIME, kTime + m.offset)));
      if (m.folder > 0) QVERIFY(SUCCEEDED(sms->SetLong(SMS_FIELD_FOLDER, m.folder)));
    }
    QVERIFY(SUCCEEDED(sms->Flush()));
    const struct {
      const char16_t* number;
      const char16_t* type;
      UINT duration;
      INT64 offset;
    } log[] = {
        {u"13800138000", u"TYPE_RECEIVED_CALL", 195, 0},
        {u"021-62345678", u"TYPE_PLACED_CALL", 42, 600000},
        {u"13912345678", u"TYPE_MISSED_CALL_UNOPENED", 0, 1200000},
        {u"13655556666", u"TYPE_PLACED_CALL", 3725, 5400000},
    };
    for (const auto& c : log) {
      DWORD record = 0;
      QVERIFY(SUCCEEDED(calls->AppendRecord(&record)));
      QVERIFY(SUCCEEDED(calls->MoveTo(DB_MOVE_BEGIN, LONG(record))));
      text(calls.Get(), CALL_FIELD_NUMBER, c.number);
      text(calls.Get(), CALL_FIELD_TYPE, c.type);
      QVERIFY(SUCCEEDED(calls->SetUInt(CALL_FIELD_DURATION, c.duration)));
      QVERIFY(SUCCEEDED(calls->SetInt64(CALL_FIELD_TIME, kTime + c.offset)));
    }
    QVERIFY(SUCCEEDED(calls->Flush()));
    const std::vector<std::vector<ContactColumnEntry>> people = {
        {{CONTACT_FIELD_NAME_FAMILY, u"张"},
         {CONTACT_FIELD_NAME_GIVEN, u"三"},
         {CONTACT_FIELD_MOBILE, u"13800138000"},
         {CONTACT_FIELD_COMPANY, u"岚屿科技"},
         {CONTACT_FIELD_EMAIL, u"zhangsan@example.cn"}},
        {{CONTACT_FIELD_NAME_FAMILY, u"李"},
         {CONTACT_FIELD_NAME_GIVEN, u"四"},
         {CONTACT_FIELD_MOBILE, u"13912345678"},
         {CONTACT_FIELD_COMPANY, u"东海贸易"}},
        {{CONTACT_FIELD_NAME_FAMILY, u"王"},
         {CONTACT_FIELD_NAME_GIVEN, u"芳"},
         {CONTACT_FIELD_MOBILE, u"13655556666"},
         {CONTACT_FIELD_WORK, u"021-62345678"}},
    };
    for (const auto& pairs : people)
      QCOMPARE(m_doc->SaveContactRecord(contacts.Get(), 0, pairs.data(), DWORD(pairs.size()), 1), S_OK);
  }

  // Walks every item in the tree, nested ones included, and returns the first whose first column
  // starts with the prefix, or null if none does. Matching by prefix lets counts such as "(1)"
  // follow the name.
  static QTreeWidgetItem* FindItem(QTreeWidget* tree, const QString& prefix) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
      if ((*it)->text(0).startsWith(prefix)) return *it;
    return nullptr;
  }

  std::unique_ptr<TempRoot> m_root;
  MemoryProfile m_profile;
  FakeLaunch m_launch;
  NullSink m_sink;
  std::unique_ptr<CVantyxDoc> m_doc;
  std::unique_ptr<CMainFrame> m_frame;
  // Raw pointers to the views the frame owns. The map is cleared whenever that frame is destroyed.
  std::map<DWORD, CRowsView*> m_views;
};

int main(int argc, char** argv) {
  // The QApplication must exist before the test object runs any widget code. qExec then runs each
  // private slot between init and cleanup.
  QApplication app(argc, argv);
  FrameTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "frame_test.moc"
