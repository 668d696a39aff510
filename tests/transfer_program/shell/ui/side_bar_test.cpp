// The side bar's window: tray and minimise, the status pane fed through the bus, the device
// menus and the "Edit" context menu, the terminal information dialog, and pictures of each
// tree mode.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QPointer>
#include <QStatusBar>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "platform/sync/clock.h"
#include "platform/ui/looks.h"
#include "platform/ui/ribbon_bar.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/platform/ui/support/fake_tray.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/support/loopback_sync_service.h"
#include "tests/support/temp_root.h"
#include "tests/transfer_program/shell/side_bar_test_support.h"
#include "transfer_program/app/side_bar_assembly.h"
#include "transfer_program/lan/discovered_device_tree.h"
#include "transfer_program/lan/ui/lan_bus_view_sink.h"
#include "transfer_program/shell/chat_part_seam.h"
#include "transfer_program/shell/frame_messages.h"
#include "transfer_program/shell/lan_part.h"
#include "transfer_program/shell/messaging_part.h"
#include "transfer_program/shell/ui/device_info_dialog.h"
#include "transfer_program/shell/ui/msg_tip_dialog.h"
#include "transfer_program/shell/ui/side_bar_frame.h"
#include "transfer_program/shell/ui/side_bar_view.h"

namespace {

using testing_support::LoopbackSyncService;


// Stands in for the system calls the frame makes: each ResetLoginStatus call is counted and each
// flag written is kept in order, so the close test can check for exactly one reset and a single
// "Y". StartMainProgram does nothing and reports S_OK.
class NoSystem final : public ISideBarSystem {
 public:
  HRESULT ResetLoginStatus() override {
    ++resets;
    return S_OK;
  }
  // Appends on every call, duplicates included, so a second close sequence would show up as a
  // second entry.
  void WriteStartNewFlag(const std::u16string& value) override { flags.push_back(value); }
  HRESULT StartMainProgram() override { return S_OK; }
  int resets = 0;
  std::vector<std::u16string> flags;
};

// The view's tree as the discovered-device list draws into it.
class ViewTreeSink final : public IDeviceTreeSink {
 public:
  // Passes each tree call straight on to the view's tree and also keeps the last picture given to
  // each item, because the view's tree is not asked for pictures here.
  explicit ViewTreeSink(IViewTree& tree) : m_tree(tree) {}
  // The handle the view's tree returns becomes the key under which the picture is recorded.
  uintptr_t InsertItem(const std::u16string& text, int32_t image, uintptr_t parent) override {
    const uintptr_t item = m_tree.InsertItem(text, image, parent);
    images[item] = image;
    return item;
  }
  void DeleteItem(uintptr_t item) override { m_tree.DeleteItem(item); }
  void SetItemText(uintptr_t item, const std::u16string& text) override { m_tree.SetItemText(item, text); }
  // Overwrites the recorded picture, so ImageOf reports the latest one and not the one the item
  // was inserted with.
  void SetItemImage(uintptr_t item, int32_t image) override {
    m_tree.SetItemImage(item, image);
    images[item] = image;
  }
  void Expand(uintptr_t item) override { m_tree.Expand(item); }
  void DeleteAllItems() override { m_tree.DeleteAllItems(); }

  // Entries are written by InsertItem and SetItemImage only; DeleteItem and DeleteAllItems leave
  // them in place.
  std::map<uintptr_t, int32_t> images;  // the picture each item was given last

 private:
  IViewTree& m_tree;
};

// No network; the discovered devices are listed as the program lists them (items, pictures
// and the root's count), once the view's tree is bound.
class ListingLanPart final : public NullLanPart {
 public:
  // Until Bind runs, the three list overrides below do nothing. Make calls it after building each
  // frame, so the discovered-device list draws into that frame's own tree. The sink is built first
  // because the list is constructed from a reference to it.
  void Bind(IViewTree& tree) {
    m_sink = std::make_unique<ViewTreeSink>(tree);
    m_list = std::make_unique<CDiscoveredDeviceTree>(*m_sink);
  }
  // Hands the controller's device list to the real discovered-device list code, so items, pictures
  // and the root's count come out as the program makes them.
  void ResetDiscoveredDeviceItems(DiscoveredDeviceList& devices) override {
    if (m_list) m_list->ResetItems(devices);
  }
  void SyncDiscoveredDeviceTree(DiscoveredDeviceList& devices, HTREEITEM root) override {
    if (m_list) m_list->Sync(devices, root);
  }
  void UpdateDiscoveredDeviceCount(HTREEITEM root, size_t count) override {
    if (m_list) m_list->UpdateCount(root, count);
  }
  // The picture the list gave an item last; -1 for none.
  int32_t ImageOf(HTREEITEM item) const {
    if (!m_sink) return -1;
    const auto it = m_sink->images.find(item);
    return it == m_sink->images.end() ? -1 : it->second;
  }

 private:
  std::unique_ptr<ViewTreeSink> m_sink;
  std::unique_ptr<CDiscoveredDeviceTree> m_list;
};

// Gives only the direct children's first-column texts, in tree order; grandchildren are skipped.
std::vector<std::string> Texts(const QTreeWidgetItem* item) {
  std::vector<std::string> texts;
  for (int i = 0; i < item->childCount(); ++i) texts.push_back(item->child(i)->text(0).toStdString());
  return texts;
}

discover_devices_tag Phone() {
  discover_devices_tag device;
  device.address = u"192.168.1.23";
  device.name = u"\u5c0f\u7c73 \u624b\u673a";
  device.state = u"\u5728\u7ebf";
  device.port = u"9024";
  device.type = u"Android";
  device.deviceId = u"864290031245507";
  return device;
}

}  // namespace

// Most tests build a CSideBarFrame straight from test parts through Make. Two tests build the
// program's side bar through CreateSideBar instead, and both draw on the loopback sync service
// made in init.
class SideBarTest : public QObject {
  Q_OBJECT

 private slots:
  // Every test starts logged in, with a display name and a login name. The frame's title in the
  // bus test is built from the two as "name(login)".
  void init() {
    m_root = std::make_unique<testing_support::TempRoot>();
    m_state = std::make_unique<AppState>();
    m_state->SetComputerDisplayName(u"\u529e\u516c\u5ba4-PC");
    m_state->SetLogin(u"\u674e\u96f7", u"pw");
    m_state->SetLoggedIn(1);
    m_tray = std::make_unique<testing_support::FakeTrayBackend>();
    m_sync = std::make_unique<LoopbackSyncService>();
  }
  // The frame goes first because Make passed it references to the state and the tray; dropping
  // those earlier would leave it pointing at freed objects.
  void cleanup() {
    m_frame.reset();
    m_sync.reset();
    m_tray.reset();
    m_state.reset();
    m_root.reset();
  }

  // Showing the frame shows the tray icon with its tip. Minimising hides the window a little
  // later, which is why QTRY polls for it. A left double click on the tray brings it back,
  // restored and not minimised.
  void minimisingHidesAndATrayDoubleClickShows() {
    CSideBarFrame& frame = Make();
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QVERIFY(m_tray->shown);
    QCOMPARE(m_tray->tip, QStringLiteral("\u5c9a\u5c7f\u574a"));
    frame.showMinimized();
    QTRY_VERIFY(!frame.isVisible());
    m_tray->Click(platform::ui::kTrayLeftDoubleClick);
    QTRY_VERIFY(frame.isVisible());
    QVERIFY(!frame.isMinimized());
  }

  // With no tray to return through, a minimised window must stay visible; the 50 ms wait gives a
  // queued hide time to run if one were posted.
  void withoutATrayMinimisingKeepsTheWindow() {
    m_tray->available = false;
    CSideBarFrame& frame = Make();
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    frame.showMinimized();
    QTest::qWait(50);  // a queued hide would have run by now
    QVERIFY(frame.isVisible());
  }

  // Bus posts are delivered later, so each check pumps events until the pane or the timer shows
  // the result.
  void busMessagesReachTheStatusPaneAndTheTray() {
    CSideBarFrame& frame = Make();
    QCOMPARE(frame.StatusPaneText(), QStringLiteral("\u79bb\u7ebf"));
    QCOMPARE(frame.windowTitle(), QStringLiteral("\u529e\u516c\u5ba4-PC(\u674e\u96f7)"));
    frame.Bus().Post(frame.Target(), WM_STATUS_STATE, IM_STATUS_ONLINE);
    QVERIFY(testing_support::PumpUntil([&] { return frame.StatusPaneText() == QStringLiteral("\u5728\u7ebf"); }));
    // State 8 is not one the pane shows: after it, the pane still has the online text from the
    // previous post. The check is made once the blink timer is up, by which time both posts have
    // been handled.
    frame.Bus().Post(frame.Target(), WM_STATUS_STATE, 8);
    frame.Bus().Post(frame.Target(), WM_TRAY_BLINK, TRAY_BLINK_START);
    // Blink start sets the frame's timer 4 and blink stop kills it; the timer is the only sign of
    // blinking the test checks.
    QVERIFY(testing_support::PumpUntil([&] { return frame.Timers().IsSet(&frame, 4); }));
    QCOMPARE(frame.StatusPaneText(), QStringLiteral("\u5728\u7ebf"));
    frame.Bus().Post(frame.Target(), WM_TRAY_BLINK, TRAY_BLINK_STOP);
    QVERIFY(testing_support::PumpUntil([&] { return !frame.Timers().IsSet(&frame, 4); }));
  }

  // A single close resets the login status once, writes the flag "Y", removes the tray icon and
  // marks the controller closed.
  void theCloseSequenceRunsOnceAndRemovesTheTrayIcon() {
    CSideBarFrame& frame = Make();
    frame.show();
    QVERIFY(frame.close());
    QCOMPARE(m_system.resets, 1);
    QCOMPARE(m_system.flags, std::vector<std::u16string>{u"Y"});
    QVERIFY(!m_tray->shown);
    QVERIFY(frame.Controller().IsClosed());
  }

  // Checks enablement twice, in the command registry and on the ribbon's buttons. The contacts and
  // group-send commands are off, while associated, settings and discovered are on. Command 215
  // must be a radio item.
  void theRibbonEnablesByTheFrameRules() {
    CSideBarFrame& frame = Make();
    platform::ui::CommandRegistry& commands = frame.Commands();
    QVERIFY(!commands.Query(ID_SIDEBAR_CONTACTS).enabled);
    QVERIFY(!commands.Query(ID_SIDEBAR_GROUP_SEND).enabled);
    QVERIFY(commands.Query(ID_SIDEBAR_ASSOCIATED).enabled);
    QVERIFY(commands.Query(ID_SIDEBAR_SETTINGS).enabled);
    QVERIFY(commands.Query(215).radio);
    QVERIFY(frame.Ribbon().FindElement(u"\u5f00\u59cb", ID_SIDEBAR_DISCOVERED)->isEnabled());
    QVERIFY(!frame.Ribbon().FindElement(u"\u5f00\u59cb", ID_SIDEBAR_CONTACTS)->isEnabled());
    QVERIFY(frame.Ribbon().FindElement(u"\u5de5\u5177", ID_SIDEBAR_DATA));
  }

  // At its narrowest (320 pixels) the side bar's ribbon shows every button of both
  // categories whole, none folded; F10, the arrows and Space reach and run 局域网设备.
  void atItsNarrowestTheRibbonShowsEveryButtonAndTheKeyboardRunsOne() {
    // The tree commands wait 2 s after the last one (the frame's start): a clock the test moves.
    struct SteppedClock final : platform::IClock {
      // Installs itself as the global clock for its lifetime. The destructor clears the slot so
      // later tests never call into this stack object.
      SteppedClock() { platform::SetClock(this); }
      ~SteppedClock() override { platform::SetClock(nullptr); }
      // Returns only what the test puts in tick, so the 2 s gate opens exactly when the test moves
      // the clock.
      uint64_t TickCount64() override { return tick; }
      SYSTEMTIME LocalTime() override { return SYSTEMTIME{2026, 12, 3, 16, 10, 0, 0, 0}; }
      SYSTEMTIME SystemTime() override { return LocalTime(); }
      uint64_t tick = 1000;
    } clock;
    CSideBarFrame& frame = Make();
    frame.SetSideBarHeight(560);
    // Asks for a width of 1; the check that follows proves the frame stays at its 320-pixel
    // minimum.
    frame.resize(1, 560);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    // Flushes pending layout requests so button sizes and positions are final before they are
    // measured.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCOMPARE(frame.width(), 320);
    platform::ui::RibbonBar& ribbon = frame.Ribbon();
    const struct {
      const char16_t* category;
      std::vector<UINT> ids;
    } categories[] = {{u"\u5f00\u59cb", {ID_SIDEBAR_CONTACTS, ID_SIDEBAR_GROUP_SEND, ID_SIDEBAR_ASSOCIATED,
                                          ID_SIDEBAR_DISCOVERED, ID_SIDEBAR_REFRESH}},
                      {u"\u5de5\u5177", {ID_SIDEBAR_DATA, ID_SIDEBAR_SETTINGS, ID_SIDEBAR_LOGIN}}};
    // For each category: each listed button is visible, lies wholly inside the frame and is at
    // least as wide as its size hint, and no "panel_fold" button is shown.
    for (const auto& category : categories) {
      QVERIFY(ribbon.SetActiveCategory(category.category));
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      for (UINT id : category.ids) {
        auto* button = qobject_cast<QToolButton*>(ribbon.FindElement(category.category, id));
        QVERIFY(button);
        QVERIFY2(button->isVisible(), qPrintable(button->text()));
        QVERIFY(frame.rect().contains(QRect(button->mapTo(&frame, QPoint(0, 0)), button->size())));
        QVERIFY(button->width() >= button->sizeHint().width());
      }
      for (QToolButton* fold : ribbon.findChildren<QToolButton*>(QStringLiteral("panel_fold")))
        QVERIFY2(!fold->isVisible(), qPrintable(fold->text()));
    }
    QVERIFY(ribbon.SetActiveCategory(u"\u5f00\u59cb"));
    frame.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&frame));
    // Runs the command update pass before any key is pressed, so buttons are enabled or disabled
    // by the frame's rules when focus moves among them.
    frame.Updater().RunPass();
    QTest::keyClick(&frame, Qt::Key_F10);
    QTabBar* tabs = ribbon.findChild<QTabBar*>();
    QVERIFY(tabs && tabs->hasFocus());
    // Tab moves focus from the tab bar to the first enabled button. At most three Right presses
    // then reach the discovered-devices button.
    QTest::keyClick(tabs, Qt::Key_Tab);  // the first enabled button: 联系人 and 群发 are not
    QWidget* discovered = ribbon.FindElement(u"\u5f00\u59cb", ID_SIDEBAR_DISCOVERED);
    for (int i = 0; i < 3 && !discovered->hasFocus(); ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QVERIFY(discovered->hasFocus());
    // Focusing a button runs nothing, so the tree is still in associated mode, the mode it starts
    // in when logged in.
    QCOMPARE(frame.Controller().TreeMode(), UINT(TREE_MODE_ASSOCIATED));
    // Moves the clock past the gate counted from the frame's start. Without this, the Space press
    // would fall inside the gate and the mode would stay associated.
    clock.tick += kTreeCommandGateMs + 1000;
    QTest::keyClick(discovered, Qt::Key_Space);
    QCOMPARE(frame.Controller().TreeMode(), UINT(TREE_MODE_DISCOVERED));
  }

  void aRightClickOnADiscoveredDeviceOpensItsMenu() {
    CSideBarFrame& frame = Make();
    CFerrimontView& view = frame.View();
    view.Controller().ShowDiscoveredDevices();  // stopping discovery empties the list first
    // ListPhone gives 0 if the phone is not listed and shown in time.
    const HTREEITEM item = ListPhone(view);
    view.Controller().OnTreeRightClick(item);
    QMenu* menu = view.LastMenu();
    QVERIFY(menu);
    QCOMPARE(menu->objectName(), QStringLiteral("menu_331"));
    QStringList texts;
    for (QAction* action : menu->actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    // Four entries, in order: two commands, a separator (recorded as "-") and the terminal
    // information entry.
    QCOMPARE(texts, (QStringList{QStringLiteral("\u76f4\u63a5\u63a8\u9001\u6587\u4ef6"),
                                 QStringLiteral("\u63a5\u6536\u6587\u4ef6\u5939"), QStringLiteral("-"),
                                 QStringLiteral("\u7ec8\u7aef\u4fe1\u606f")}));
    // Runs the receive-folder command, which must make exactly one launch call, of kind "folder".
    menu->findChild<QAction*>(QStringLiteral("cmd_32853"))->trigger();
    QCOMPARE(m_launch.calls.size(), size_t(1));
    QCOMPARE(m_launch.calls[0].kind, std::string("folder"));
    menu->close();
  }

  // A right click away from the devices shows the "Edit" menu at the cursor, its three
  // commands greyed as nothing handles them; on a device, the device's menu alone: once its
  // command ran, nothing more opens over the tree.
  void aRightClickOnADeviceShowsItsMenuAloneElsewhereTheEditMenu() {
    CSideBarFrame& frame = Make();
    frame.resize(320, 560);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    CFerrimontView& view = frame.View();
    view.Controller().ShowDiscoveredDevices();
    const HTREEITEM item = ListPhone(view);
    // Waits until the item has a non-empty rectangle on screen, so the later click at its centre
    // lands on it.
    QVERIFY(testing_support::PumpUntil(
        [&] { return view.ItemOf(item) && !view.visualItemRect(view.ItemOf(item)).isEmpty(); }));
    // Sends the context-menu event straight to the viewport, with the point in viewport
    // coordinates and the same point mapped to the screen.
    auto rightClick = [&](QPoint at) {
      QContextMenuEvent click(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
      QApplication::sendEvent(view.viewport(), &click);
    };

    // Below the items: no device menu, only "Edit".
    rightClick(QPoint(150, view.viewport()->height() - 20));
    // No device menu was made for a click away from the items.
    QVERIFY(!view.LastMenu());
    QMenu* edit = view.EditMenu();
    QVERIFY(edit && edit->isVisible());
    QCOMPARE(edit->objectName(), QStringLiteral("menu_119"));
    const struct {
      const char* name;
      QString text;
    } rows[] = {{"cmd_57635", QStringLiteral("\u526a\u5207(&T)")},
                {"cmd_57634", QStringLiteral("\u590d\u5236(&C)")},
                {"cmd_57637", QStringLiteral("\u7c98\u8d34(&P)")}};
    // The three entries come in this order, and each is disabled because no handler takes cut,
    // copy or paste.
    QCOMPARE(edit->actions().size(), 3);
    for (int i = 0; i < 3; ++i) {
      QAction* action = edit->actions()[i];
      QCOMPARE(action->objectName(), QString::fromLatin1(rows[i].name));
      QCOMPARE(action->text(), rows[i].text);
      QVERIFY2(!action->isEnabled(), rows[i].name);
    }
    QVERIFY(testing_support::SaveScreenshot(edit, "parcelwing_edit_menu"));
    edit->close();

    // On a device: its menu (modal, so the test picks "接收文件夹" in it and closes it).
    QPointer<QMenu> earlier(edit);
    QString first;
    // The device menu runs modally, so rightClick returns only once it closes. This zero timer
    // fires inside the menu's own loop: it records the popup's name, runs the receive-folder
    // command and closes the popup.
    QTimer::singleShot(0, &view, [&] {
      QWidget* popup = QApplication::activePopupWidget();
      if (!popup) return;
      first = popup->objectName();
      if (auto* folder = popup->findChild<QAction*>(QStringLiteral("cmd_32853"))) folder->trigger();
      popup->close();
    });
    // Cleared so the count checked after the click comes from this menu alone.
    m_launch.calls.clear();
    rightClick(view.visualItemRect(view.ItemOf(item)).center());
    QCOMPARE(first, QStringLiteral("menu_331"));
    QCOMPARE(m_launch.calls.size(), size_t(1));  // the command ran
    QCOMPARE(view.Controller().SelectedDevice().address, std::u16string(u"192.168.1.23"));
    // Lets the closed popup and any deferred work finish before checking that no popup is left.
    QCoreApplication::processEvents();
    QVERIFY(!QApplication::activePopupWidget());
    QCOMPARE(view.EditMenu(), earlier.data());  // no second "Edit" menu was made
    QVERIFY(!earlier->isVisible());
    QVERIFY(testing_support::SaveScreenshot(&frame, "parcelwing_side_bar_after_device_menu"));
    // The look is changed for the whole application, so it is set back to the default once the
    // dark screenshot is taken.
    platform::ui::ApplyLook(216);  // "黑色"
    QCoreApplication::processEvents();  // the palette reaches the open windows
    QVERIFY(testing_support::SaveScreenshot(&frame, "parcelwing_side_bar_after_device_menu_dark"));
    platform::ui::ApplyLook(platform::ui::kDefaultLook);
    QCoreApplication::processEvents();
  }

  // Six rows, with the header hidden. The columns split the table's width in thirds by integer
  // division: a width of 301 gives 100 and 200.
  void terminalInformationShowsSixRows() {
    CDeviceInfoDlg dialog(Phone());
    dialog.resize(330, 220);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTableWidget* list = dialog.List();
    QVERIFY(list->horizontalHeader()->isHidden());
    QCOMPARE(list->rowCount(), 6);
    QCOMPARE(list->item(0, 0)->text(), QStringLiteral("\u5bf9\u65b9\u540d"));
    QCOMPARE(list->item(0, 1)->text(), QStringLiteral("\u5c0f\u7c73 \u624b\u673a"));
    QCOMPARE(list->item(1, 1)->text(), QStringLiteral("192.168.1.23"));
    QCOMPARE(list->item(5, 0)->text(), QStringLiteral("ID"));
    QCOMPARE(list->columnWidth(0), list->width() / 3);
    QCOMPARE(list->columnWidth(1), 2 * (list->width() / 3));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("\u7ec8\u7aef\u4fe1\u606f"));
    QVERIFY(testing_support::SaveScreenshot(&dialog, "parcelwing_device_info"));

    // A record with every field empty still gets six rows; its values are just empty text.
    CDeviceInfoDlg empty{discover_devices_tag{}};
    QCOMPARE(empty.List()->rowCount(), 6);
    QCOMPARE(empty.List()->item(4, 1)->text(), QString());
  }

  // The program's side bar: the LAN records posted on the bus reach the view's list.
  void theAssembledSideBarTakesTheLanRecords() {
    // Builds the program's own side bar, wired by CreateSideBar, with a prompt that records calls
    // instead of showing them.
    CFerrimontDoc document;
    testing_support::FakePrompt prompt;
    SideBarEnvironment environment{*m_state, document, m_profile, prompt, m_launch, nullptr, [] { return 0; }};
    std::unique_ptr<QWidget> widget = CreateSideBar(environment);
    auto* frame = qobject_cast<CSideBarFrame*>(widget.get());
    QVERIFY(frame);
    CFerrimontView& view = frame->View();
    view.Controller().ShowDiscoveredDevices();
    view.Controller().ShowAssociatedDevices();  // the watch stops again: nothing runs
    // Each record goes to the view's target as a bus payload, with 1 as the message's last number.
    auto post = [&](UINT msg, const char16_t* address, const char16_t* name) {
      auto record = std::make_unique<discover_devices_tag>();
      record->address = address;
      record->name = name;
      frame->Bus().Post(view.Target(), msg, 0, 1, std::make_unique<LanBusPayload>(std::move(record)));
    };
    // Add, rename and remove for one address, in order. In the end there is still a single entry:
    // it carries the new name and its remove flag is 1, so removal marks the record without
    // dropping it.
    post(WM_LAN_DEVICE_ADD, u"10.0.0.5", u"\u5c0f\u7c73");
    post(WM_LAN_DEVICE_RENAME, u"10.0.0.5", u"\u5c0f\u7c73 14");
    post(WM_LAN_DEVICE_REMOVE, u"10.0.0.5", u"");
    QVERIFY(testing_support::PumpUntil([&] {
      const auto& list = view.Controller().DiscoveredDevices();
      return list.size() == 1 && list[0]->remove == 1;
    }));
    QCOMPARE(view.Controller().DiscoveredDevices()[0]->name, std::u16string(u"\u5c0f\u7c73 14"));
    frame->Controller().Execute(ID_SIDEBAR_LOGIN);  // the login dialog said no: nothing changes
    QCOMPARE(frame->Controller().TreeMode(), UINT(TREE_MODE_ASSOCIATED));
  }

  // Timing runs on a manual clock starting at 50000, so the test decides when the 30 s have
  // passed.
  void theNoticeSitsBottomRightAndFadesOutAfterThirtySeconds() {
    side_bar_test::ManualClock clock(50000);
    CSideBarFrame& frame = Make();
    CMsgWndTipDlg& notice = frame.Notice();
    QVERIFY(!notice.isVisible());
    QCOMPARE(notice.Text(), QStringLiteral("\u6b64\u8d26\u53f7\u5728\u522b\u5904\u6b63\u5728\u767b\u9646\uff0c\u5c06\u767b\u51fa\u3002"));
    notice.Start(QRect(0, 0, 1280, 984));
    // The notice sits 20 pixels in from the right edge, flush with the bottom: for 1280 x 984 and
    // a notice width w, x is 1260 - w.
    QCOMPARE(notice.pos(), QPoint(1280 - notice.width() - 20, 984 - notice.height()));
    QVERIFY(frame.Timers().IsSet(&notice, 1));
    QVERIFY(testing_support::SaveScreenshot(&notice, "parcelwing_msg_tip"));
    // At exactly 30000 ms the notice is still shown; one more millisecond kills timer 1, fades the
    // notice out and accepts it. Only a time beyond 30 s ends it.
    clock.Advance(30000);
    notice.OnTimer();
    QVERIFY(notice.isVisible());
    clock.Advance(1);
    notice.OnTimer();
    QVERIFY(!frame.Timers().IsSet(&notice, 1));
    QTRY_VERIFY(!notice.isVisible());
    QCOMPARE(notice.result(), int(QDialog::Accepted));

    notice.Start(QRect(0, 0, 800, 600));
    // close() returns false, since the notice fades before it goes; QTRY then waits for the fade
    // to hide it.
    QVERIFY(!notice.close());  // closing fades first
    QTRY_VERIFY(!notice.isVisible());
  }

  // Logged in, the program's side bar shows the account's devices from the sync service.
  void theAssembledSideBarShowsTheAssociatedDevices() {
    // "华为" and "Mate" in Base64.
    m_sync->server.SetDefaultResponse(testing_support::FakeHttpResponse{
        200, "OK", {},
        "[{\"id\":7,\"userid\":\"1\",\"devicename\":\"5Y2O5Li6\",\"devicetype\":\"android\",\"deviceid\":\"d7\"},"
        "{\"id\":8,\"userid\":\"1\",\"devicename\":\"TWF0ZQ==\",\"devicetype\":\"iphone\",\"deviceid\":\"d8\"}]"});
    CFerrimontDoc document;
    testing_support::FakePrompt prompt;
    SideBarEnvironment environment{*m_state, document, m_profile, prompt, m_launch, nullptr, [] { return 0; }};
    std::unique_ptr<QWidget> widget = CreateSideBar(environment);
    auto* frame = qobject_cast<CSideBarFrame*>(widget.get());
    QVERIFY(frame);
    CFerrimontView& view = frame->View();
    MainViewController& controller = view.Controller();
    // Waits for a single top-level item, the associated root, holding both devices from the sync
    // service's reply.
    QVERIFY(testing_support::PumpUntil([&] {
      const QTreeWidgetItem* root = view.ItemOf(controller.AssociatedRoot());
      return view.topLevelItemCount() == 1 && root && root->childCount() == 2;
    }));
    const QTreeWidgetItem* root = view.ItemOf(controller.AssociatedRoot());
    QCOMPARE(Texts(root), (std::vector<std::string>{"\u534e\u4e3a", "Mate"}));
    // The device list comes from the first request the side bar sends to the sync service.
    QVERIFY(m_sync->server.Requests().front().target.find("/pc/mobileDevice") != std::string::npos);
    view.Controller().OnTreeRightClick(view.HandleOf(root->child(1)));
    QVERIFY(view.LastMenu());
    QCOMPARE(view.LastMenu()->objectName(), QStringLiteral("menu_350"));
    // The selected id is the record's "id" field (8), not its "deviceid" (d8).
    QCOMPARE(controller.SelectedAssociatedId(), std::u16string(u"8"));
    view.LastMenu()->close();
    frame->resize(320, 400);
    frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    QVERIFY(testing_support::SaveScreenshot(frame, "parcelwing_side_bar_associated_service"));
  }

  // Pictures of the three modes, with Chinese names.
  void sideBarInEachMode() {
    CSideBarFrame& frame = Make();
    frame.resize(320, 560);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    CFerrimontView& view = frame.View();
    MainViewController& controller = view.Controller();

    // Associated devices (the start when logged in).
    QVERIFY(testing_support::PumpUntil([&] { return view.ItemOf(controller.AssociatedRoot()) != nullptr; }));
    QTreeWidgetItem* root = view.ItemOf(controller.AssociatedRoot());
    QCOMPARE(root->text(0), QStringLiteral("\u5173\u8054\u8bbe\u5907 [ 0 ]"));
    // The count text and three items are put straight into the view's tree with picture 2, for the
    // screenshot; no service reply is involved.
    view.Tree().SetItemText(controller.AssociatedRoot(), u"\u5173\u8054\u8bbe\u5907 [ 3 ]");
    for (auto name : {u"\u674e\u96f7\u7684\u5c0f\u7c73", u"\u534e\u4e3a Mate 60", u"\u8001\u7238\u7684\u624b\u673a"})
      view.Tree().InsertItem(name, 2, controller.AssociatedRoot());
    view.Tree().Expand(controller.AssociatedRoot());
    // IM_STATUS_NONE empties the status pane; the wait also makes sure the three items are in
    // place before the picture is taken.
    frame.Bus().Post(frame.Target(), WM_STATUS_STATE, IM_STATUS_NONE);
    QVERIFY(testing_support::PumpUntil([&] { return frame.StatusPaneText().isEmpty() && Texts(root).size() == 3; }));
    QCOMPARE(root->text(0), QStringLiteral("\u5173\u8054\u8bbe\u5907 [ 3 ]"));
    QVERIFY(testing_support::SaveScreenshot(&frame, "parcelwing_side_bar_associated"));

    // Discovered devices, as the view's pass lists them: the count agrees with the list, and
    // each phone has the picture of its type, as in the associated list.
    controller.ShowDiscoveredDevices();
    // A second phone copied from Phone, with its own address, name and type, so the list holds one
    // Android and one iPhone.
    discover_devices_tag iphone = Phone();
    iphone.address = u"192.168.1.24";
    iphone.name = u"\u738b\u82b3\u7684 iPhone";
    iphone.type = u"iPhone";
    controller.OnLanDeviceAdd(std::make_unique<discover_devices_tag>(Phone()));
    controller.OnLanDeviceAdd(std::make_unique<discover_devices_tag>(iphone));
    // Runs the tree pass at once instead of waiting for the view's timer.
    controller.OnTimer(VIEW_TIMER_DISCOVERED);
    QVERIFY(testing_support::PumpUntil([&] {
      const QTreeWidgetItem* top = view.ItemOf(controller.DiscoveredRoot());
      return view.topLevelItemCount() == 1 && top && top->childCount() == 2 && top->isExpanded();
    }));
    {
      const QTreeWidgetItem* top = view.ItemOf(controller.DiscoveredRoot());
      QCOMPARE(top->text(0), QStringLiteral("\u53d1\u73b0\u8bbe\u5907 [ 2 ]"));
      // Each device's picture must match the associated list's picture for its type, lowercased
      // first: "Android" becomes "android", "iPhone" becomes "iphone".
      for (const auto& device : controller.DiscoveredDevices())
        QCOMPARE(m_lan.ImageOf(device->treeItem), CAssociatedDevices::ImageOfType(Lower(device->type)));
    }
    QVERIFY(testing_support::SaveScreenshot(&frame, "parcelwing_side_bar_discovered"));
    // On the dark look the tree's texts take its link colour (no dark blue on the dark
    // pane), and the ribbon its palette: dark tabs, light text on enabled buttons.
    platform::ui::ApplyLook(216);  // "黑色"
    QCoreApplication::processEvents();
    {
      const QPalette dark = platform::ui::LookPalette(216);
      // Colours count as near when their channel differences add up to less than 30; (10, 10, 10)
      // apart adds up to 30 and is not near.
      auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 30;
      };
      // Counts the tree's pixels in the dark link colour (more than 20 needed) and in pure blue
      // (none allowed).
      const QImage tree = view.grab().toImage();
      int link = 0, blue = 0;
      for (int y = 0; y < tree.height(); ++y) {
        for (int x = 0; x < tree.width(); ++x) {
          const QColor pixel = tree.pixelColor(x, y);
          link += near(pixel, dark.color(QPalette::Link));
          blue += near(pixel, QColor(0, 0, 255));
        }
      }
      QVERIFY2(link > 20, qPrintable(QString::number(link)));
      QCOMPARE(blue, 0);
      auto* tabs = frame.findChild<QTabBar*>();
      QVERIFY(tabs);
      // The ribbon follows the dark palette too: the tab bar's window colour and an enabled
      // button's active text colour must equal the look's.
      QCOMPARE(tabs->palette().color(QPalette::Window), dark.color(QPalette::Window));
      auto* associated = frame.findChild<QToolButton*>(QStringLiteral("cmd_%1").arg(ID_SIDEBAR_ASSOCIATED));
      QVERIFY(associated);
      QCOMPARE(associated->palette().color(QPalette::Active, QPalette::ButtonText),
               dark.color(QPalette::Active, QPalette::ButtonText));
    }
    QVERIFY(testing_support::SaveScreenshot(&frame, "parcelwing_side_bar_discovered_dark"));
    platform::ui::ApplyLook(platform::ui::kDefaultLook);
    QCoreApplication::processEvents();

    // Contacts, with one member blinking.
    controller.ShowContactTree();
    // Switching to contacts brings the status pane back to the same text it showed at the frame's
    // start.
    QVERIFY(testing_support::PumpUntil([&] { return frame.StatusPaneText() == QStringLiteral("\u79bb\u7ebf"); }));
    // One group with two members: one with the default picture, one with the blank picture.
    const HTREEITEM group = view.Tree().InsertItem(u"\u540c\u4e8b [ 2 ]", kDefaultUserImage, controller.ContactRoot());
    view.Tree().InsertItem(u"\u5f20\u4f1f", kDefaultUserImage, group);
    view.Tree().InsertItem(u"\u9648\u9759", kBlankUserImage, group);
    view.Tree().Expand(controller.ContactRoot());
    view.Tree().Expand(group);
    QVERIFY(testing_support::PumpUntil([&] {
      const QTreeWidgetItem* top = view.ItemOf(controller.ContactRoot());
      const QTreeWidgetItem* members = view.ItemOf(group);
      return view.topLevelItemCount() == 1 && top && members && members->childCount() == 2 && members->isExpanded();
    }));
    QVERIFY(testing_support::SaveScreenshot(&frame, "parcelwing_side_bar_contacts"));
  }

 private:
  // Builds a new frame from the three test parts, the fake system, profile, launcher and tray.
  // Binding after construction points the LAN part at this frame's tree; the parts must outlive
  // the frame they are handed to.
  CSideBarFrame& Make() {
    m_frame = std::make_unique<CSideBarFrame>(*m_state, SideBarParts{m_lan, m_messaging, m_chat}, m_system, m_profile,
                                              m_launch, *m_tray, SideBarDialogs{});
    m_lan.Bind(m_frame->View().Tree());
    return *m_frame;
  }
  // The phone announced and listed by the view's pass; its item, shown under the root whose
  // count says 1.
  HTREEITEM ListPhone(CFerrimontView& view) {
    MainViewController& controller = view.Controller();
    controller.OnLanDeviceAdd(std::make_unique<discover_devices_tag>(Phone()));
    controller.OnTimer(VIEW_TIMER_DISCOVERED);
    // With any count other than one device, there is no single item to return.
    if (controller.DiscoveredDevices().size() != 1) return 0;
    const HTREEITEM item = controller.DiscoveredDevices()[0]->treeItem;
    const bool shown = testing_support::PumpUntil([&] {
      const QTreeWidgetItem* top = view.ItemOf(controller.DiscoveredRoot());
      return view.ItemOf(item) && top && top->isExpanded() &&
             top->text(0) == QStringLiteral("\u53d1\u73b0\u8bbe\u5907 [ 1 ]") &&
             !view.visualItemRect(view.ItemOf(item)).isEmpty();
    });
    return shown ? item : 0;
  }
  // Lowers only the ASCII capitals of the UTF-8 text ('A' + 32 is 'a'); every other byte,
  // multi-byte characters included, stays as it is.
  static std::string Lower(const std::u16string& text) {
    std::string lower = platform::Utf16ToUtf8(text);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return lower;
  }

  std::unique_ptr<testing_support::TempRoot> m_root;
  std::unique_ptr<AppState> m_state;
  std::unique_ptr<testing_support::FakeTrayBackend> m_tray;
  // Given to each frame by reference through SideBarParts. It is declared before m_frame, so it is
  // destroyed after it.
  ListingLanPart m_lan;
  NullMessagingPart m_messaging;
  NullChatPart m_chat;
  NoSystem m_system;
  testing_support::MemoryProfile m_profile;
  testing_support::FakeLaunch m_launch;
  // Replaced by each Make and reset in cleanup before the tray and state it refers to.
  std::unique_ptr<CSideBarFrame> m_frame;
  std::unique_ptr<LoopbackSyncService> m_sync;
};

// Creates the one application and runs only this class's tests; qExec's result is nonzero when any
// test fails.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  SideBarTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "side_bar_test.moc"
