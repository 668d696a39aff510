// Every command of the file transfer program, where it must stand (the ribbon's tab row or
// a category, the tray menu, a device menu, the "Edit" menu) and what must answer it: a
// handler that enables it while the user is logged in, a rule that keeps it disabled, or
// no handler at all. The side bar is the program's own assembly over its real parts.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>
#include <memory>

#include "platform/ui/ribbon_bar.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/support/loopback_sync_service.h"
#include "tests/support/temp_root.h"
#include "transfer_program/app/side_bar_assembly.h"
#include "transfer_program/shell/ui/side_bar_frame.h"
#include "transfer_program/shell/ui/side_bar_view.h"

namespace {

// Each value selects one branch of the lookup in everyCommandStandsWhereItBelongs.
enum class Place { TabRow, Ribbon, TrayMenu, DeviceMenu, EditMenu };
// Handled: enabled while logged in. Disabled: handled, but its update rule keeps it off.
// NoHandler: nothing in the program handles it, so it stays greyed.
enum class Expect { Handled, Disabled, NoHandler };

// One expected command. The id is matched through the object name "cmd_<id>". The where text stays
// empty for the tab row, the tray menu and the Edit menu.
struct CommandRow {
  UINT id;
  Place place;
  const char16_t* where;  // the ribbon category, or the device menu's id
  Expect expect;
};

// clang-format off
const CommandRow kRows[] = {
    {32773, Place::TabRow, u"", Expect::Handled},                 // 关于
    {32828, Place::Ribbon, u"开始", Expect::Disabled},             // 联系人
    {32827, Place::Ribbon, u"开始", Expect::Disabled},             // 群发
    {32814, Place::Ribbon, u"开始", Expect::Handled},              // 关联设备
    {32815, Place::Ribbon, u"开始", Expect::Handled},              // 局域网设备
    {32810, Place::Ribbon, u"开始", Expect::Handled},              // 刷新列表
    {32775, Place::Ribbon, u"工具", Expect::Handled},              // 资料管理
    {32771, Place::Ribbon, u"工具", Expect::Handled},              // 系统设置
    {32816, Place::Ribbon, u"工具", Expect::Handled},              // 系统登陆
    {32821, Place::TrayMenu, u"", Expect::Handled},               // 岚屿坊文件
    {32822, Place::TrayMenu, u"", Expect::Handled},               // 岚屿坊资料
    {32826, Place::TrayMenu, u"", Expect::Handled},               // 登陆账号
    {32823, Place::TrayMenu, u"", Expect::Handled},               // 系统设置
    {32824, Place::TrayMenu, u"", Expect::Handled},               // 退出
    {32785, Place::DeviceMenu, u"331", Expect::Handled},          // 直接推送文件
    {32853, Place::DeviceMenu, u"331", Expect::Handled},          // 接收文件夹
    {32786, Place::DeviceMenu, u"331", Expect::Handled},          // 终端信息
    {32797, Place::DeviceMenu, u"350", Expect::Handled},          // 离线推送文件
    {32851, Place::DeviceMenu, u"350", Expect::Handled},          // 接收文件夹
    {32804, Place::DeviceMenu, u"359", Expect::Handled},          // 离线推送文件
    {32805, Place::DeviceMenu, u"359", Expect::Handled},          // 直接推送文件
    {32807, Place::DeviceMenu, u"359", Expect::Handled},          // 终端信息
    {57635, Place::EditMenu, u"", Expect::NoHandler},             // 剪切
    {57634, Place::EditMenu, u"", Expect::NoHandler},             // 复制
    {57637, Place::EditMenu, u"", Expect::NoHandler},             // 粘贴
};
// clang-format on

}  // namespace

// Lets QFETCH carry a pointer into the static kRows, so each data row refers to an entry that
// outlives the test.
Q_DECLARE_METATYPE(const CommandRow*)

class CommandCoverageTest : public QObject {
  Q_OBJECT

 private slots:
  // One side bar serves every data row. The sync server answers any request with 200 and an empty
  // JSON array. The state is logged in before CreateSideBar so handled commands can come up
  // enabled. The window is shown and exposed before any menu is opened.
  void initTestCase() {
    m_root = std::make_unique<testing_support::TempRoot>();
    m_sync = std::make_unique<testing_support::LoopbackSyncService>();
    m_sync->server.SetDefaultResponse(testing_support::FakeHttpResponse{200, "OK", {}, "[]"});
    m_state.SetComputerDisplayName(u"\u529e\u516c\u5ba4-PC");
    m_state.SetLogin(u"\u674e\u96f7", u"pw");
    m_state.SetLoggedIn(1);
    SideBarEnvironment environment{m_state, m_document, m_profile, m_prompt, m_launch, [] {}, [] { return 0; }};
    m_widget = CreateSideBar(environment);
    // The cast must find a CSideBarFrame, since the Ribbon, View, Updater and Commands calls below
    // go through it.
    m_frame = qobject_cast<CSideBarFrame*>(m_widget.get());
    QVERIFY(m_frame);
    m_frame->resize(320, 560);
    m_frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_frame));
  }

  // The side bar is released first, before the sync service and the temporary root it was built
  // over.
  void cleanupTestCase() {
    m_widget.reset();
    m_sync.reset();
    m_root.reset();
  }

  void everyCommandStandsWhereItBelongs_data() {
    QTest::addColumn<const CommandRow*>("row");
    for (const CommandRow& row : kRows) {
      const char* place = row.place == Place::TabRow     ? "tab row"
                          : row.place == Place::Ribbon   ? "ribbon"
                          : row.place == Place::TrayMenu ? "tray menu"
                          : row.place == Place::DeviceMenu ? "device menu"
                                                           : "edit menu";
      // The tag joins the place, the category or menu id, and the command id, for example "device
      // menu 331 32785", so a failing row can be told apart.
      const QString tag = QStringLiteral("%1 %2 %3").arg(place).arg(QString::fromStdU16String(row.where)).arg(row.id);
      QTest::newRow(tag.toUtf8().constData()) << &row;
    }
  }

  void everyCommandStandsWhereItBelongs() {
    QFETCH(const CommandRow*, row);
    QObject* element = nullptr;
    std::unique_ptr<QMenu> closeAfter;
    switch (row->place) {
      case Place::TabRow: {
        platform::ui::RibbonBar& ribbon = m_frame->Ribbon();
        auto* pages = ribbon.findChild<QStackedWidget*>();
        QVERIFY(pages);
        // The tab row and the category pages both hold widgets named for commands. Only a widget
        // outside the QStackedWidget of pages counts, and the last such match wins.
        for (QWidget* candidate : ribbon.findChildren<QWidget*>(Name(row->id)))
          if (!pages->isAncestorOf(candidate)) element = candidate;
        QVERIFY2(element, "not on the ribbon's tab row");
        break;
      }
      case Place::Ribbon:
        element = m_frame->Ribbon().FindElement(row->where, row->id);
        QVERIFY2(element, "not in the category");
        break;
      case Place::TrayMenu: {
        // The tray menu is found as a child of the frame by its fixed object name, without being
        // opened.
        auto* tray = m_frame->findChild<QMenu*>(QStringLiteral("menu_373"));
        QVERIFY2(tray, "no tray menu");
        element = tray->findChild<QAction*>(Name(row->id));
        QVERIFY2(element, "not in the tray menu");
        break;
      }
      case Place::DeviceMenu: {
        // The device menu id is parsed from the row's where text, so "331" gives 331.
        // TrackPopupMenu must leave that menu as LastMenu, named "menu_331".
        const UINT menu = QString::fromStdU16String(row->where).toUInt();
        m_frame->View().TrackPopupMenu(menu);
        QMenu* shown = m_frame->View().LastMenu();
        QVERIFY(shown);
        QCOMPARE(shown->objectName(), QStringLiteral("menu_%1").arg(menu));
        element = shown->findChild<QAction*>(Name(row->id));
        QVERIFY2(element, "not in the device menu");
        break;
      }
      case Place::EditMenu: {
        // The menu key: the window's context menu alone.
        CFerrimontView& view = m_frame->View();
        // A keyboard-reason context-menu event at view point (20, 20) must open the view's Edit
        // menu, visible and named "menu_119".
        QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(20, 20), view.mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(&view, &key);
        QVERIFY(view.EditMenu() && view.EditMenu()->isVisible());
        QCOMPARE(view.EditMenu()->objectName(), QStringLiteral("menu_119"));
        element = view.EditMenu()->findChild<QAction*>(Name(row->id));
        QVERIFY2(element, "not in the Edit menu");
        break;
      }
    }
    // One update pass runs before enabled is read, so each control shows what its update rule
    // decides rather than its initial state.
    m_frame->Updater().RunPass();
    // Menu and tray entries are QActions and ribbon controls are QWidgets; the element found above
    // is expected to be one of the two.
    const bool enabled = qobject_cast<QAction*>(element) ? qobject_cast<QAction*>(element)->isEnabled()
                                                         : qobject_cast<QWidget*>(element)->isEnabled();
    // The popup menus are closed after the read, so the next row opens a fresh one.
    if (row->place == Place::DeviceMenu) m_frame->View().LastMenu()->close();
    if (row->place == Place::EditMenu) m_frame->View().EditMenu()->close();
    if (row->expect == Expect::Handled) {
      QVERIFY2(enabled, "greyed");
    } else {
      QVERIFY2(!enabled, "enabled");
      QVERIFY(!m_frame->Commands().Query(row->id).enabled);
    }
  }

 private:
  // For example, 32773 gives "cmd_32773".
  static QString Name(UINT id) { return QStringLiteral("cmd_%1").arg(id); }

  std::unique_ptr<testing_support::TempRoot> m_root;
  std::unique_ptr<testing_support::LoopbackSyncService> m_sync;
  AppState m_state;
  CFerrimontDoc m_document;
  testing_support::MemoryProfile m_profile;
  testing_support::FakePrompt m_prompt;
  testing_support::FakeLaunch m_launch;
  // m_widget owns the side bar; m_frame points at the same object and is valid only while m_widget
  // holds it.
  std::unique_ptr<QWidget> m_widget;
  CSideBarFrame* m_frame = nullptr;
};

// The QApplication must exist before any widget, so main builds it and then runs the private slots
// through qExec.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  CommandCoverageTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "command_coverage_test.moc"
