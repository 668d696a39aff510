// Every command of the main program, where it must stand (a ribbon category, the looks
// menu, a data view's context menu, a navigation tree's menu, the application menu) and
// what must answer it: a handler that enables it in a state the view can be put in, or
// no handler at all, so that it stays greyed. The frame runs over the real data views of
// a fixture account whose service is online.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QTreeWidgetItemIterator>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "account/account_storage.h"
#include "common/interfaces/storage_lock.h"
#include "common/module/storage_loader.h"
#include "common/vocabulary/record_fields.h"
#include "main_program/app/app_commands.h"
#include "main_program/frame/ui/main_frame.h"
#include "main_program/views/call_log_view.h"
#include "main_program/views/sms_view.h"
#include "main_program/views/ui/data_view_widget.h"
#include "main_program/views/ui/view_resources.h"
#include "main_program/views/vantyx_contact_view.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "platform/kobj/named_mutex.h"
#include "platform/ui/ribbon_bar.h"
#include "platform/ui/tree_pane.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;
using platform::ComPtr;
using testing_support::PumpUntil;

namespace {

constexpr char16_t kAccount[] = u"commands@example.cn";

enum class Place { Ribbon, LooksMenu, ViewMenu, TreeMenu, ApplicationMenu };
// Handled: enabled in the row's state. NoHandler: no command map of the route has it, so
// it stays greyed. Shown: an element the frame writes into (the time-filter edits).
enum class Expect { Handled, NoHandler, Shown };
// The state a data view is put in before the command is queried.
enum class Setup {
  None,        // the frame's own command: no view state
  List,        // the first list tab, nothing selected
  Row,         // the first list tab, its newest row selected, the number (contacts: mobile) cell remembered
  EmptyCell,   // contacts: the first list tab, its row selected, an empty cell remembered
  Favourites,  // the first favourites tab on folder 1, its row selected and its number cell remembered
  Bin,         // the recycle bin, its row selected
};

struct CommandRow {
  UINT id;
  Place place;
  // Ribbon: the categories, '|'-separated. View menus: the menu id. Tree menus: the
  // item's text. Otherwise empty.
  const char16_t* where;
  DWORD type;  // the data view made active (view menus and tree menus: whose); 0 none
  Setup setup;
  Expect expect;
};

constexpr DWORD S = PANE_TYPE_SMS, C = PANE_TYPE_CALL_LOG, K = PANE_TYPE_CONTACT;
constexpr const char16_t* kFourCategories = u"主页|电话呼叫记录|短信|通讯录";
constexpr const char16_t* kRecordCategories = u"主页|电话呼叫记录|短信";

// clang-format off
const CommandRow kRows[] = {
    // The frame's commands.
    {32946, Place::Ribbon, kFourCategories, 0, Setup::None, Expect::Handled},     // 文件传输
    {32929, Place::Ribbon, kFourCategories, 0, Setup::None, Expect::Handled},     // 立即同步
    {32921, Place::Ribbon, kFourCategories, 0, Setup::None, Expect::Handled},     // the find box
    {32886, Place::Ribbon, kRecordCategories, 0, Setup::None, Expect::Handled},   // 搜索
    {32925, Place::Ribbon, u"通讯录", 0, Setup::None, Expect::Handled},             // 搜索 of the contacts
    {32919, Place::Ribbon, kFourCategories, 0, Setup::None, Expect::Handled},     // 清除
    {32908, Place::Ribbon, kRecordCategories, 0, Setup::None, Expect::Shown},     // 开始: edit
    {32909, Place::Ribbon, kRecordCategories, 0, Setup::None, Expect::Shown},     // 结束: edit
    {32910, Place::Ribbon, kRecordCategories, 0, Setup::None, Expect::Handled},   // start date picker
    {32887, Place::Ribbon, kRecordCategories, 0, Setup::None, Expect::Handled},   // end date picker
    {32912, Place::Ribbon, kRecordCategories, 0, Setup::None, Expect::Handled},   // 清除时间
    {32920, Place::Ribbon, u"主页", 0, Setup::None, Expect::Handled},               // 系统设置
    {32833, Place::Ribbon, u"电话呼叫记录", C, Setup::List, Expect::Handled},        // 显示方式
    {32834, Place::Ribbon, u"电话呼叫记录", C, Setup::List, Expect::Handled},        // 排序依据
    {32842, Place::Ribbon, u"短信", S, Setup::List, Expect::Handled},
    {32843, Place::Ribbon, u"短信", S, Setup::List, Expect::Handled},
    {32821, Place::Ribbon, u"通讯录", K, Setup::List, Expect::Handled},
    {32822, Place::Ribbon, u"通讯录", K, Setup::List, Expect::Handled},
    {32927, Place::Ribbon, u"通讯录", K, Setup::List, Expect::Handled},             // 范围: the find fields
    {32778, Place::Ribbon, u"视图", 0, Setup::None, Expect::Handled},               // 导航窗格
    {32808, Place::Ribbon, u"视图", 0, Setup::None, Expect::Handled},               // 关联手机窗格
    {32805, Place::Ribbon, u"视图", 0, Setup::None, Expect::Handled},               // 状态栏
    {32807, Place::Ribbon, u"视图", 0, Setup::None, Expect::Handled},               // 标题栏
    {215, Place::LooksMenu, u"", 0, Setup::None, Expect::Handled},                  // 样式: 蓝色
    {216, Place::LooksMenu, u"", 0, Setup::None, Expect::Handled},
    {217, Place::LooksMenu, u"", 0, Setup::None, Expect::Handled},
    {218, Place::LooksMenu, u"", 0, Setup::None, Expect::Handled},
    {219, Place::LooksMenu, u"", 0, Setup::None, Expect::Handled},

    // The active data view's commands on the ribbon.
    {32877, Place::Ribbon, u"主页", S, Setup::List, Expect::Handled},               // 导入
    {32878, Place::Ribbon, u"主页", S, Setup::List, Expect::Handled},               // 导出
    {32877, Place::Ribbon, u"电话呼叫记录|短信|通讯录", 0, Setup::List, Expect::Handled},
    {32878, Place::Ribbon, u"电话呼叫记录|短信|通讯录", 0, Setup::List, Expect::Handled},
    {32866, Place::Ribbon, u"电话呼叫记录|短信", 0, Setup::Row, Expect::NoHandler},  // 删除: no handler in these views
    {32932, Place::Ribbon, u"电话呼叫记录|短信", 0, Setup::Row, Expect::Handled},    // 设为联系人
    {32876, Place::Ribbon, u"电话呼叫记录|短信", 0, Setup::Row, Expect::Handled},    // 收藏
    {32927, Place::Ribbon, u"电话呼叫记录|短信", 0, Setup::Favourites, Expect::Handled},  // 取消收藏
    {32889, Place::Ribbon, u"电话呼叫记录|短信", 0, Setup::List, Expect::Handled},   // 收藏夹管理
    {32848, Place::Ribbon, u"通讯录", 0, Setup::List, Expect::Handled},              // 新建
    {32849, Place::Ribbon, u"通讯录", 0, Setup::Row, Expect::Handled},               // 删除
    {32851, Place::Ribbon, u"通讯录", 0, Setup::Row, Expect::NoHandler},             // 加入群组
    {32823, Place::Ribbon, u"通讯录", 0, Setup::Row, Expect::NoHandler},             // 删除群组
    {32824, Place::Ribbon, u"通讯录", 0, Setup::Row, Expect::NoHandler},             // 添加群组

    // The SMS view's menus: 481 on its record tabs, 487 on the favourites tabs, 482 in
    // the bin, 119 on the conversations. Cut and paste have no handler there.
    {57635, Place::ViewMenu, u"481", S, Setup::Row, Expect::NoHandler},
    {57634, Place::ViewMenu, u"481", S, Setup::Row, Expect::Handled},
    {57637, Place::ViewMenu, u"481", S, Setup::Row, Expect::NoHandler},
    {32866, Place::ViewMenu, u"481", S, Setup::Row, Expect::NoHandler},
    {32876, Place::ViewMenu, u"481", S, Setup::Row, Expect::Handled},
    {32931, Place::ViewMenu, u"481", S, Setup::Row, Expect::Handled},
    {57634, Place::ViewMenu, u"487", S, Setup::Favourites, Expect::Handled},
    {32866, Place::ViewMenu, u"487", S, Setup::Favourites, Expect::NoHandler},
    {32927, Place::ViewMenu, u"487", S, Setup::Favourites, Expect::Handled},
    {57635, Place::ViewMenu, u"482", S, Setup::Bin, Expect::NoHandler},
    {57637, Place::ViewMenu, u"482", S, Setup::Bin, Expect::NoHandler},
    {32875, Place::ViewMenu, u"482", S, Setup::Bin, Expect::Handled},
    {32869, Place::ViewMenu, u"482", S, Setup::Bin, Expect::Handled},
    {32873, Place::ViewMenu, u"482", S, Setup::Bin, Expect::Handled},
    {32874, Place::ViewMenu, u"482", S, Setup::Bin, Expect::Handled},
    {57634, Place::ViewMenu, u"119", S, Setup::Row, Expect::Handled},
    {57635, Place::ViewMenu, u"119", S, Setup::Row, Expect::NoHandler},

    // The call-log view's: 483 on its record tabs, 487 on the favourites tabs, 484 in the
    // bin, 119 on the conversations.
    {57635, Place::ViewMenu, u"483", C, Setup::Row, Expect::NoHandler},
    {57634, Place::ViewMenu, u"483", C, Setup::Row, Expect::Handled},
    {57637, Place::ViewMenu, u"483", C, Setup::Row, Expect::NoHandler},
    {32866, Place::ViewMenu, u"483", C, Setup::Row, Expect::NoHandler},
    {32876, Place::ViewMenu, u"483", C, Setup::Row, Expect::Handled},
    {32931, Place::ViewMenu, u"483", C, Setup::Row, Expect::Handled},
    {57634, Place::ViewMenu, u"487", C, Setup::Favourites, Expect::Handled},
    {32927, Place::ViewMenu, u"487", C, Setup::Favourites, Expect::Handled},
    {57634, Place::ViewMenu, u"484", C, Setup::Bin, Expect::Handled},
    {32875, Place::ViewMenu, u"484", C, Setup::Bin, Expect::Handled},
    {32869, Place::ViewMenu, u"484", C, Setup::Bin, Expect::Handled},
    {32873, Place::ViewMenu, u"484", C, Setup::Bin, Expect::Handled},
    {32874, Place::ViewMenu, u"484", C, Setup::Bin, Expect::Handled},
    {57637, Place::ViewMenu, u"119", C, Setup::Row, Expect::NoHandler},

    // The contact view's: 485 on its lists, 647 in the bin; it has no handler for cut,
    // restore and restore all.
    {57635, Place::ViewMenu, u"485", K, Setup::Row, Expect::NoHandler},
    {57634, Place::ViewMenu, u"485", K, Setup::Row, Expect::Handled},
    {57637, Place::ViewMenu, u"485", K, Setup::EmptyCell, Expect::Handled},
    {32866, Place::ViewMenu, u"485", K, Setup::Row, Expect::Handled},
    {32928, Place::ViewMenu, u"485", K, Setup::Row, Expect::Handled},
    {32945, Place::ViewMenu, u"485", K, Setup::Row, Expect::Handled},
    {57635, Place::ViewMenu, u"647", K, Setup::Bin, Expect::NoHandler},
    {32875, Place::ViewMenu, u"647", K, Setup::Bin, Expect::NoHandler},
    {32869, Place::ViewMenu, u"647", K, Setup::Bin, Expect::NoHandler},
    {32873, Place::ViewMenu, u"647", K, Setup::Bin, Expect::Handled},
    {32874, Place::ViewMenu, u"647", K, Setup::Bin, Expect::Handled},

    // The SMS and call-log trees' menus: a favourites folder, the favourites, the bin.
    {310, Place::TreeMenu, u"家人", S, Setup::None, Expect::Handled},
    {32889, Place::TreeMenu, u"家人", S, Setup::None, Expect::Handled},
    {32889, Place::TreeMenu, u"收藏夹", S, Setup::None, Expect::Handled},
    {32869, Place::TreeMenu, u"垃圾箱", S, Setup::None, Expect::Handled},
    {310, Place::TreeMenu, u"客户", C, Setup::None, Expect::Handled},
    {32889, Place::TreeMenu, u"收藏夹", C, Setup::None, Expect::Handled},
    {32869, Place::TreeMenu, u"垃圾箱", C, Setup::None, Expect::Handled},

    // The ribbon's application menu: new, open, close, save, save as, print, about, exit.
    // Print is the main view's, and that view is never the active one: greyed.
    {57600, Place::ApplicationMenu, u"", 0, Setup::None, Expect::Handled},
    {57601, Place::ApplicationMenu, u"", 0, Setup::None, Expect::Handled},
    {57602, Place::ApplicationMenu, u"", 0, Setup::None, Expect::Handled},
    {57603, Place::ApplicationMenu, u"", 0, Setup::None, Expect::Handled},
    {57604, Place::ApplicationMenu, u"", 0, Setup::None, Expect::Handled},
    {57607, Place::ApplicationMenu, u"", 0, Setup::None, Expect::NoHandler},
    {57664, Place::ApplicationMenu, u"", 0, Setup::None, Expect::Handled},
    {57665, Place::ApplicationMenu, u"", 0, Setup::None, Expect::Handled},
};
// clang-format on

// The category of a data view's own ribbon page.
const char16_t* CategoryOf(DWORD type) {
  return type == S ? u"短信" : type == C ? u"电话呼叫记录" : u"通讯录";
}

// The data view a category shows; 0 for "主页" and "视图".
DWORD TypeOf(const std::u16string& category) {
  if (category == u"短信") return S;
  if (category == u"电话呼叫记录") return C;
  if (category == u"通讯录") return K;
  return 0;
}

// The tab on which a view shows a menu.
DWORD MenuTab(DWORD type, UINT menu) {
  switch (menu) {
    case 481: case 483: case 485: return 0;
    case 487: return type == S ? 4 : 5;
    case 482: return 6;
    case 484: return 7;
    case 647: return 4;
    case 119: return type == S ? 3 : 4;  // the conversations
    default: return DWORD(-1);
  }
}

struct NullSink : IVantyxDocSink {
  CMainFrame* frame = nullptr;
  void ShowServiceConnected() override {}
  void ShowServiceDisconnected() override {}
  void SetSyncStatus(UINT, const WCHAR*) override {}
  void UpdateAllViews(intptr_t) override {}
  bool PostRefresh(intptr_t lParam) override {
    if (frame) frame->PostRefresh(lParam);
    return frame != nullptr;
  }
  void PostMessageBox(UINT, const WCHAR*) override {}
};

}  // namespace

Q_DECLARE_METATYPE(const CommandRow*)

class CommandCoverageTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    m_root = std::make_unique<testing_support::TempRoot>();
    fs::create_directories(platform::CommonDocumentsFolder());
    const std::string home = platform::UserHomeFolder();
    fs::create_directories(home + "/Desktop");
    fs::create_directories(home + "/Documents");
    QCOMPARE(ServiceStorageCreateStorage(kAccount, u"pw", u"00-1A-2B-3C-4D-5E", u"PC", u"PC-1", nullptr, u"/receive",
                                         u"code"),
             S_OK);
    CallServiceStorageUninitialize();
    // The service holds this while the account is logged in: the document binds online.
    m_running = platform::NamedMutex::OpenOrCreate(std::u16string(u"Global\\ServiceStorageAccount-Running-") + kAccount);
    QVERIFY(m_running);
    m_doc = std::make_unique<CVantyxDoc>(&m_sink, kAccount, *m_root / "helper/");
    QCOMPARE(m_doc->BindStorage(), S_OK);
    FillAccount();
    QCOMPARE(m_doc->BindStorage(), S_OK);
    m_doc->IsServiceRunning();
    QVERIFY(m_doc->IsOnline());
    QCOMPARE(m_doc->BuildContactNumberIndex(), S_OK);
    m_frame = std::make_unique<CMainFrame>(m_profile, m_launch);
    m_sink.frame = m_frame.get();
    m_frame->SetPrompt(&m_prompt);
    m_frame->resize(1280, 760);
    m_frame->SetDocument(m_doc.get());
    m_appCommands = std::make_unique<CAppCommands>(
        *m_frame, *m_doc, m_prompt,
        [](std::u16string* account) {
          *account = kAccount;
          return 1;
        },
        [] {});
    m_frame->SetApplicationCommands(&m_appCommands->Map());
    m_frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
    m_frame->CreateViews();
    for (DWORD type : {S, C, K}) QVERIFY(Widget(type));
  }

  void cleanupTestCase() {
    m_sink.frame = nullptr;
    m_frame.reset();
    m_appCommands.reset();
    m_doc.reset();
    m_running.reset();
    CallServiceStorageUninitialize();
    m_root.reset();
  }

  void everyCommandStandsWhereItBelongs_data() {
    QTest::addColumn<const CommandRow*>("row");
    QTest::addColumn<QString>("category");
    for (const CommandRow& row : kRows) {
      const QString where = QString::fromStdU16String(row.where);
      if (row.place != Place::Ribbon) {
        const char* place = row.place == Place::LooksMenu ? "looks menu"
                            : row.place == Place::ViewMenu ? "view menu"
                            : row.place == Place::TreeMenu ? "tree menu"
                                                           : "application menu";
        const QString tag = QStringLiteral("%1 %2 %3 %4").arg(place).arg(where).arg(row.type).arg(row.id);
        QTest::newRow(tag.toUtf8().constData()) << &row << QString();
        continue;
      }
      for (const QString& category : where.split(QLatin1Char('|'))) {
        const QString tag = QStringLiteral("ribbon %1 %2").arg(category).arg(row.id);
        QTest::newRow(tag.toUtf8().constData()) << &row << category;
      }
    }
  }

  void everyCommandStandsWhereItBelongs() {
    QFETCH(const CommandRow*, row);
    QFETCH(QString, category);
    switch (row->place) {
      case Place::Ribbon:
        CheckRibbon(*row, category.toStdU16String());
        break;
      case Place::LooksMenu:
        CheckLooks(*row);
        break;
      case Place::ViewMenu:
        CheckViewMenu(*row);
        break;
      case Place::TreeMenu:
        CheckTreeMenu(*row);
        break;
      case Place::ApplicationMenu:
        CheckApplicationMenu(*row);
        break;
    }
  }

 private:
  void CheckRibbon(const CommandRow& row, const std::u16string& category) {
    platform::ui::RibbonBar& ribbon = *m_frame->Ribbon();
    // A view of its own category, else the row's view stays the active one ("主页").
    const DWORD type = TypeOf(category) ? TypeOf(category) : row.type;
    if (type) QVERIFY(ribbon.SetActiveCategory(CategoryOf(type)));
    QVERIFY(ribbon.SetActiveCategory(category));
    if (type) QCOMPARE(m_frame->Controller().ActiveType(), type);
    if (type && row.setup != Setup::None) Apply(type, row.setup);
    QWidget* element = ribbon.FindElement(category, row.id);
    QVERIFY2(element, "not on the ribbon");
    m_frame->Updater().RunPass();
    if (row.expect == Expect::Shown) return;
    CheckAnswer(row, type, element->isEnabled());
  }

  void CheckLooks(const CommandRow& row) {
    auto* looks = m_frame->Ribbon()->findChild<QWidget*>(QStringLiteral("menu_1"));
    QVERIFY2(looks, "no 样式 menu");
    auto* action = looks->findChild<QAction*>(QStringLiteral("cmd_%1").arg(row.id));
    QVERIFY2(action, "not in the 样式 menu");
    m_frame->Updater().RunPass();
    CheckAnswer(row, 0, action->isEnabled());
  }

  void CheckApplicationMenu(const CommandRow& row) {
    QToolButton* button = m_frame->Ribbon()->ApplicationButton();
    QVERIFY2(button && button->menu(), "no application button");
    auto* action = button->menu()->findChild<QAction*>(QStringLiteral("cmd_%1").arg(row.id));
    QVERIFY2(action, "not in the application menu");
    m_frame->Updater().RunPass();
    CheckAnswer(row, 0, action->isEnabled());
  }

  void CheckViewMenu(const CommandRow& row) {
    const UINT menu = QString::fromStdU16String(row.where).toUInt();
    QVERIFY(m_frame->Ribbon()->SetActiveCategory(CategoryOf(row.type)));
    // The view picks the menu on its tab; the menu holds the command.
    QCOMPARE(Widget(row.type)->View().ContextMenuOf(MenuTab(row.type, menu)), menu);
    bool listed = false;
    for (const platform::ui::MenuItem& item : ViewContextMenu(menu)) listed = listed || item.id == row.id;
    QVERIFY2(listed, "not in the menu");
    Apply(row.type, row.setup);
    CheckAnswer(row, row.type, m_frame->Commands().Query(row.id).enabled);
  }

  void CheckTreeMenu(const CommandRow& row) {
    QVERIFY(m_frame->Ribbon()->SetActiveCategory(CategoryOf(row.type)));
    platform::ui::TreePane* tree = m_frame->Tree(row.type)->Pane();
    QTreeWidgetItem* item = nullptr;
    QVERIFY(PumpUntil([&] {
      for (QTreeWidgetItemIterator it(tree); *it && !item; ++it)
        if ((*it)->text(0).startsWith(QString::fromStdU16String(row.where) + QLatin1Char('('))) item = *it;
      return item && tree->isVisible() && !tree->visualItemRect(item).isEmpty();
    }));
    std::vector<platform::ui::MenuItem> items;
    m_frame->Tree(row.type)->AddMenuItems(tree->viewport()->mapToGlobal(tree->visualItemRect(item).center()), &items);
    bool listed = false;
    for (const platform::ui::MenuItem& entry : items) listed = listed || entry.id == row.id;
    QVERIFY2(listed, "not in the tree's menu");
  }

  // Handled: enabled. No handler: greyed, and no command map of the route has the id.
  void CheckAnswer(const CommandRow& row, DWORD type, bool enabled) {
    if (row.expect == Expect::Handled) {
      QVERIFY2(enabled, "greyed");
      return;
    }
    QVERIFY2(!enabled, "enabled");
    QVERIFY2(!m_frame->Controller().HandlesCommand(row.id), "the frame handles it");
    if (type) QVERIFY2(!m_frame->View(type)->Commands()->FindHandler(row.id), "the view handles it");
  }

  DataViewWidget* Widget(DWORD type) { return qobject_cast<DataViewWidget*>(m_frame->View(type)->Widget()); }

  // Puts the active view on the setup's tab with its row and remembered cell.
  void Apply(DWORD type, Setup setup) {
    DataViewWidget* widget = Widget(type);
    CRecordView& view = widget->View();
    DWORD tab = 0;
    LPARAM folder = -1;
    if (setup == Setup::Favourites) {
      tab = type == S ? 4 : 5;
      folder = 1;
    } else if (setup == Setup::Bin) {
      tab = view.Traits().nBinTab;
    }
    LRESULT result = 0;
    QCOMPARE(m_frame->Bus().Send(widget->Target(), platform::desktop::WM_DATA_VIEW_SELECT_TAB, tab, folder, {}, &result),
             S_OK);
    QVERIFY(PumpUntil([&] { return view.TabState(tab) == TAB_SHOWN; }));
    QCOMPARE(view.CurrentTab(), LONG(tab));
    if (setup == Setup::List) {
      widget->SelectRows(tab, {});
      view.RememberCell(tab, -1, -1);
      return;
    }
    QVERIFY(view.ShownRows(tab) > 0);
    widget->SelectRows(tab, {0});
    if (setup == Setup::Bin) return;
    const DataViewColumn* columns = nullptr;
    const DWORD count = view.GetColumns(tab, &columns, nullptr);
    const RECORD_FIELD field = type == K ? (setup == Setup::EmptyCell ? CONTACT_FIELD_EMAIL : CONTACT_FIELD_MOBILE)
                                         : view.Traits().dwNumberField;
    LONG column = -1;
    for (DWORD i = 0; i < count; ++i)
      if (columns[i].dwField == field) column = LONG(i);
    QVERIFY(column >= 0);
    view.RememberCell(tab, 0, column);
  }

  void FillAccount() {
    auto storage = ComPtr<IServiceStorage>::Attach(m_doc->GetStorage());
    CStorageLockGuard lock(storage.Get(), StorageLockMode::kWrite);
    QVERIFY(lock.Locked());
    QCOMPARE(m_doc->CreateFavoriteFolder(u"sms", u"家人"), 1);
    QCOMPARE(m_doc->CreateFavoriteFolder(u"call_log", u"客户"), 1);
    auto sms = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_SMS));
    auto calls = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_CALL_LOG));
    auto contacts = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_CONTACT));
    QVERIFY(sms && calls && contacts);
    auto text = [](IDataBase* db, RECORD_FIELD field, const std::u16string& value) {
      QVERIFY(SUCCEEDED(db->SetFieldString(field, value.c_str(), DWORD(value.size()))));
    };
    // Newest first on the lists: a number no contact has, a contact's number, one filed
    // in folder 1, one in the bin.
    const struct {
      const char16_t* number;
      INT64 time;
      LONG folder;
      bool deleted;
    } records[] = {
        {u"13912345678", 1370769000000, 0, false},
        {u"13800138000", 1370765103000, 0, false},
        {u"10086", 1370761000000, 1, false},
        {u"10010", 1370760000000, 0, true},
    };
    for (const auto& r : records) {
      DWORD record = 0;
      QVERIFY(SUCCEEDED(sms->AppendRecord(&record)));
      QVERIFY(SUCCEEDED(sms->MoveTo(DB_MOVE_BEGIN, LONG(record))));
      text(sms.Get(), SMS_FIELD_NUMBER, r.number);
      text(sms.Get(), SMS_FIELD_DIRECTION, u"R");
      text(sms.Get(), SMS_FIELD_TEXT, u"明天见");
      QVERIFY(SUCCEEDED(sms->SetInt64(SMS_FIELD_TIME, r.time)));
      if (r.folder) QVERIFY(SUCCEEDED(sms->SetLong(SMS_FIELD_FOLDER, r.folder)));
      if (r.deleted) QVERIFY(SUCCEEDED(sms->MarkRecord(record)));

      QVERIFY(SUCCEEDED(calls->AppendRecord(&record)));
      QVERIFY(SUCCEEDED(calls->MoveTo(DB_MOVE_BEGIN, LONG(record))));
      text(calls.Get(), CALL_FIELD_NUMBER, r.number);
      text(calls.Get(), CALL_FIELD_TYPE, u"TYPE_RECEIVED_CALL");
      QVERIFY(SUCCEEDED(calls->SetUInt(CALL_FIELD_DURATION, 42)));
      QVERIFY(SUCCEEDED(calls->SetInt64(CALL_FIELD_TIME, r.time)));
      if (r.folder) QVERIFY(SUCCEEDED(calls->SetLong(CALL_FIELD_FOLDER, r.folder)));
      if (r.deleted) QVERIFY(SUCCEEDED(calls->MarkRecord(record)));
    }
    QVERIFY(SUCCEEDED(sms->Flush()));
    QVERIFY(SUCCEEDED(calls->Flush()));
    // One contact on the lists (no e-mail), one in the bin.
    const ContactColumnEntry kept[] = {
        {CONTACT_FIELD_NAME_FAMILY, u"张"}, {CONTACT_FIELD_NAME_GIVEN, u"三"}, {CONTACT_FIELD_MOBILE, u"13800138000"}};
    QCOMPARE(m_doc->SaveContactRecord(contacts.Get(), 0, kept, 3, 1), S_OK);
    const ContactColumnEntry gone[] = {
        {CONTACT_FIELD_NAME_FAMILY, u"李"}, {CONTACT_FIELD_NAME_GIVEN, u"四"}, {CONTACT_FIELD_MOBILE, u"13700000000"}};
    QCOMPARE(m_doc->SaveContactRecord(contacts.Get(), 0, gone, 3, 1), S_OK);
    QVERIFY(SUCCEEDED(contacts->MarkRecord(contacts->GetRecordCount() - 1)));
    QVERIFY(SUCCEEDED(contacts->Flush()));
  }

  std::unique_ptr<testing_support::TempRoot> m_root;
  testing_support::MemoryProfile m_profile;
  testing_support::FakeLaunch m_launch;
  testing_support::FakePrompt m_prompt;
  NullSink m_sink;
  std::unique_ptr<platform::NamedMutex> m_running;
  std::unique_ptr<CVantyxDoc> m_doc;
  std::unique_ptr<CAppCommands> m_appCommands;
  std::unique_ptr<CMainFrame> m_frame;
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  CommandCoverageTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "command_coverage_test.moc"
