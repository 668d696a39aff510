/*
 * Drives MainViewController through the fakes from side_bar_test_support, which all write into one
 * shared Journal, and checks the ordered journal, the tree's roots and the shell's timer map. The
 * view switches between three modes: contacts, discovered devices and associated devices. Each
 * switch stops the others' work and swaps roots and timers. The view also keeps the
 * discovered-device list fed by the LAN handlers, maps right-clicks and commands to menus and
 * actions, blinks unread contacts on a timer, and shuts its parts down once on close. Two free
 * helpers are also checked: DeviceInfoRows with its column widths, and SideBarTracking.
 */
#include "transfer_program/shell/main_view_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/transfer_program/shell/side_bar_test_support.h"
#include "transfer_program/shell/device_info_rows.h"

using namespace side_bar_test;
using testing::ElementsAre;

namespace {

std::unique_ptr<discover_devices_tag> Device(std::u16string address, std::u16string name, BYTE known = 0) {
  auto device = std::make_unique<discover_devices_tag>();
  device->address = std::move(address);
  device->name = std::move(name);
  device->state = u"\u5728\u7ebf";
  device->port = u"9024";
  device->type = u"Android";
  device->deviceId = u"dev-" + device->address;
  device->known = known;
  return device;
}

class MainViewControllerTest : public testing::Test {
 protected:
  // The view is declared last, so the state, tree and fakes passed to it already exist when it is
  // built. Every fake is given the same journal, which is why one journal records calls across all
  // parts in order.
  MainViewControllerTest()
      : shell(journal), lan(journal), messaging(journal), chat(journal),
        view(state, tree, shell, lan, messaging, chat) {}

  // Both the login pair and the logged-in flag are set. The online tests expect messaging calls
  // that the logged-out start and contact tests do not.
  void LogIn() {
    state.SetLogin(u"alice", u"secret");
    state.SetLoggedIn(1);
  }

  // Declared first because every fake member below is constructed from it.
  Journal journal;
  AppState state;
  FakeTree tree;
  FakeViewShell shell;
  FakeLan lan;
  FakeMessaging messaging;
  FakeChat chat;
  MainViewController view;
};

TEST_F(MainViewControllerTest, OfflineContactsShowTheRootOnly) {
  view.ShowContactTree();
  // Logged out, the contact mode still makes its root with a zero count, but it adds no child
  // items and makes no messaging call.
  EXPECT_THAT(tree.Roots(), ElementsAre("\u8054\u7cfb\u4eba [ 0 ]"));
  EXPECT_EQ(tree.items.size(), 1u);
  EXPECT_THAT(Lines(journal, "post"), ElementsAre("post 0x462/1", "post 0x460/0", "post 0x461/1"));
  EXPECT_TRUE(Lines(journal, "im").empty());
}

TEST_F(MainViewControllerTest, OnlineContactsReloadTheListAndLogIn) {
  LogIn();
  view.ShowContactTree();
  EXPECT_THAT(tree.Roots(), ElementsAre("\u8054\u7cfb\u4eba [ 0 ]"));
  // The whole journal is compared, so order matters: the LAN side is reset before the posts, and
  // messaging is disconnected before contacts are reloaded and the login is made. No timer is left
  // running.
  EXPECT_THAT(journal, ElementsAre("lan leave associated", "lan start", "lan reset items", "post 0x462/1",
                                   "post 0x460/0", "post 0x461/1",
                                   "im disconnect",
                                   "im reload contacts", "im unread counts", "im fill", "im login"));
  EXPECT_TRUE(shell.timers.empty());
}

// Each mode stops what the other lists run and leaves only its own root and its own timer;
// discovery is never stopped by a mode, only told that the tree was emptied.
TEST_F(MainViewControllerTest, EachModeStopsWhatTheOthersRun) {
  LogIn();
  view.ShowDiscoveredDevices();
  EXPECT_THAT(tree.Roots(), ElementsAre("\u53d1\u73b0\u8bbe\u5907 [ 0 ]"));
  // Only the discovered timer remains, at 5000 ms. The journal shows it as timer id 3.
  EXPECT_EQ(shell.timers, (std::map<UINT, DWORD>{{VIEW_TIMER_DISCOVERED, 5000}}));
  // Entering this mode logs messaging out first, then syncs the LAN list; "0" is the device count
  // at that moment.
  EXPECT_THAT(journal, ElementsAre("im logout", "lan leave associated", "lan start", "lan reset items", "lan sync 0",
                                   "lan count 0", "view timer 3 5000"));

  // Cleared so the next expectation sees only the associated mode's calls.
  journal.clear();
  view.ShowAssociatedDevices();
  EXPECT_THAT(tree.Roots(), ElementsAre("\u5173\u8054\u8bbe\u5907 [ 0 ]"));
  // The discovered timer is gone, replaced by the associated one at 10000 ms, which the journal
  // shows as id 2.
  EXPECT_EQ(shell.timers, (std::map<UINT, DWORD>{{VIEW_TIMER_ASSOCIATED, 10000}}));
  EXPECT_THAT(journal, ElementsAre("im logout", "lan start", "lan reset items", "lan reset associated",
                                   "lan associated root",
                                   "lan insert associated",
                                   "lan associated count", "lan download", "view timer 2 10000"));

  // Set by hand to stand where the messaging login would put it. The contact mode keeps this timer
  // but drops the associated one.
  shell.timers[VIEW_TIMER_FETCH] = 60000;  // as the messaging login sets it
  view.ShowContactTree();
  EXPECT_THAT(tree.Roots(), ElementsAre("\u8054\u7cfb\u4eba [ 0 ]"));
  EXPECT_EQ(shell.timers, (std::map<UINT, DWORD>{{VIEW_TIMER_FETCH, 60000}}));
  // Leaving a device mode zeroes that mode's root handle; only the current mode's root is
  // non-zero.
  EXPECT_EQ(view.AssociatedRoot(), 0u);
  EXPECT_EQ(view.DiscoveredRoot(), 0u);
  EXPECT_NE(view.ContactRoot(), 0u);

  view.ShowAssociatedDevices();
  // Leaving the contact mode removes the fetch timer as well.
  EXPECT_EQ(shell.timers.count(VIEW_TIMER_FETCH), 0u);
}

// A LAN part that keeps the associated list inserts its own root, also on a refresh.
TEST_F(MainViewControllerTest, TheAssociatedListMayBringItsOwnRoot) {
  // With ownRoot set and a tree given, the LAN fake inserts its own root ("kept root", later "new
  // root"), and the view must adopt that handle instead of making one.
  lan.ownRoot = true;
  lan.tree = &tree;
  LogIn();
  view.ShowAssociatedDevices();
  EXPECT_THAT(tree.Roots(), ElementsAre("kept root"));
  EXPECT_EQ(tree.GetItemText(view.AssociatedRoot()), u"kept root");
  // A refresh takes up the LAN's new root and leaves the associated timer running.
  EXPECT_TRUE(view.OnCommand(ID_REFRESH_ASSOCIATED));
  EXPECT_EQ(tree.GetItemText(view.AssociatedRoot()), u"new root");
  EXPECT_EQ(shell.timers.count(VIEW_TIMER_ASSOCIATED), 1u);
  // The menu's refresh command is the same.
  journal.clear();
  EXPECT_TRUE(view.OnCommand(ID_ASSOCIATED_REFRESH));
  EXPECT_THAT(journal, testing::Contains("lan refresh associated"));
}

TEST_F(MainViewControllerTest, StartShowsTheAssociatedDevicesOnlyWhenLoggedIn) {
  // Logged out, the first update touches neither the tree nor any part.
  view.OnInitialUpdate();
  EXPECT_TRUE(tree.items.empty());
  EXPECT_TRUE(journal.empty());
  LogIn();
  view.OnInitialUpdate();
  // Logged in, the first update opens the associated mode.
  EXPECT_THAT(tree.Roots(), ElementsAre("\u5173\u8054\u8bbe\u5907 [ 0 ]"));
}

TEST_F(MainViewControllerTest, TimersTickIntoTheirParts) {
  view.ShowDiscoveredDevices();
  view.OnLanDeviceAdd(Device(u"10.0.0.5", u"P1"));
  journal.clear();
  view.OnTimer(VIEW_TIMER_FETCH);
  view.OnTimer(VIEW_TIMER_ASSOCIATED);
  view.OnTimer(VIEW_TIMER_DISCOVERED);
  view.OnTimer(4);
  // Each known timer id goes to its own part. "lan sync 1" reflects the one device added above. Id
  // 4 matches no timer and produces nothing.
  EXPECT_THAT(journal, ElementsAre("im fetch", "lan download", "lan sync 1", "lan count 1"));
}

// The device list fed by the LAN threads: one table, step by step on one list.
TEST_F(MainViewControllerTest, DeviceListFollowsTheLanMessages) {
  // msg picks the handler the loop calls: 0x2B10 add, 0x2B11 remove, 0x2B17 rename.
  struct Step {
    const char* what;
    UINT msg;
    const char16_t* address;
    const char16_t* name;
    // The list afterwards: "address name known update remove", one per record.
    std::vector<std::string> list;
  };
  // A removal sets the remove flag instead of erasing the record. A re-add clears that flag but
  // keeps the first name (P1, not "other"). A rename sets the name and the update flag. An unknown
  // address changes nothing for either rename or remove.
  const Step steps[] = {
      {"new", 0x2B10, u"10.0.0.5", u"P1", {"10.0.0.5 P1 1 0 0"}},
      {"a second", 0x2B10, u"10.0.0.6", u"\u5c0f\u7c73", {"10.0.0.5 P1 1 0 0", "10.0.0.6 \u5c0f\u7c73 1 0 0"}},
      {"removed", 0x2B11, u"10.0.0.5", u"", {"10.0.0.5 P1 1 0 1", "10.0.0.6 \u5c0f\u7c73 1 0 0"}},
      {"re-added after removal", 0x2B10, u"10.0.0.5", u"other", {"10.0.0.5 P1 1 0 0", "10.0.0.6 \u5c0f\u7c73 1 0 0"}},
      {"unknown rename", 0x2B17, u"10.0.0.9", u"X", {"10.0.0.5 P1 1 0 0", "10.0.0.6 \u5c0f\u7c73 1 0 0"}},
      {"rename", 0x2B17, u"10.0.0.6", u"Mi", {"10.0.0.5 P1 1 0 0", "10.0.0.6 Mi 1 1 0"}},
      {"unknown remove", 0x2B11, u"10.0.0.9", u"", {"10.0.0.5 P1 1 0 0", "10.0.0.6 Mi 1 1 0"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    auto device = Device(step.address, step.name, 1);
    // Starts at -1 so that a step whose msg matched no handler fails the check for 0.
    LRESULT result = -1;
    if (step.msg == 0x2B10) result = view.OnLanDeviceAdd(std::move(device));
    if (step.msg == 0x2B11) result = view.OnLanDeviceRemove(std::move(device));
    if (step.msg == 0x2B17) result = view.OnLanDeviceRename(std::move(device));
    EXPECT_EQ(result, 0);
    std::vector<std::string> list;
    for (const auto& record : view.DiscoveredDevices())
      list.push_back(U8(record->address) + " " + U8(record->name) + " " + std::to_string(record->known) + " " +
                     std::to_string(record->update) + " " + std::to_string(record->remove));
    EXPECT_EQ(list, step.list);
  }
  // After all steps the first record still carries the fields Device filled in. treeItem stays 0
  // because no mode showing the list was opened in this test.
  const discover_devices_tag& first = *view.DiscoveredDevices()[0];
  EXPECT_EQ(first.port, u"9024");
  EXPECT_EQ(first.type, u"Android");
  EXPECT_EQ(first.deviceId, u"dev-10.0.0.5");
  EXPECT_EQ(first.treeItem, 0u);
  // A null device is accepted and answered with 0.
  EXPECT_EQ(view.OnLanDeviceAdd(nullptr), 0);
}

TEST_F(MainViewControllerTest, RightClickPicksTheDeviceMenu) {
  LogIn();
  // A discovered device; then the associated tree, where the device list survives.
  view.OnLanDeviceAdd(Device(u"10.0.0.5", u"Phone A"));
  view.OnLanDeviceAdd(Device(u"10.0.0.6", u"Phone B"));
  // Each entry holds an id, a name, a device id and an online flag. The checks below read them
  // back as SelectedAssociatedId and the choice between menus 359 and 350.
  lan.associated = {{7, "Phone A", "dev-10.0.0.5", true},
                    {8, "\xe5\xb0\x8f\xe7\xb1\xb3 Phone", "dev-none", true},
                    {9, "Offline One", "dev-x", false}};
  view.ShowAssociatedDevices();
  const HTREEITEM root = view.AssociatedRoot();
  // Items are inserted by hand with a case different from the associated names, to show that the
  // match on this root ignores case.
  const HTREEITEM a = tree.InsertItem(u"PHONE a", 1, root);
  const HTREEITEM mi = tree.InsertItem(u"\u5c0f\u7c73 phone", 1, root);
  const HTREEITEM off = tree.InsertItem(u"offline one", 1, root);
  const HTREEITEM stranger = tree.InsertItem(u"Nobody", 1, root);

  journal.clear();
  view.OnTreeRightClick(a);  // by name without case; online: the LAN record with its device id
  EXPECT_THAT(journal, ElementsAre("menu 359"));
  EXPECT_EQ(view.SelectedAssociatedId(), u"7");
  EXPECT_EQ(view.SelectedAssociatedName(), u"Phone A");
  EXPECT_EQ(view.SelectedDevice().address, u"10.0.0.5");

  journal.clear();
  view.OnTreeRightClick(mi);  // online, but no LAN record matches: SelectedDevice stays
  EXPECT_THAT(journal, ElementsAre("menu 359"));
  EXPECT_EQ(view.SelectedAssociatedId(), u"8");
  EXPECT_EQ(view.SelectedDevice().address, u"10.0.0.5");

  journal.clear();
  view.OnTreeRightClick(off);
  EXPECT_THAT(journal, ElementsAre("menu 350"));
  EXPECT_EQ(view.SelectedAssociatedId(), u"9");

  journal.clear();
  view.OnTreeRightClick(stranger);
  view.OnTreeRightClick(root);
  view.OnTreeRightClick(0);
  // An unmatched name, the root itself and a null item all open no menu.
  EXPECT_TRUE(journal.empty());

  // Discovered devices match by exact name.
  view.ShowDiscoveredDevices();
  const HTREEITEM droot = view.DiscoveredRoot();
  const HTREEITEM b = tree.InsertItem(u"Phone B", 1, droot);
  // Differs from "Phone B" only in case. Under the discovered root that is not a match, unlike
  // under the associated root.
  const HTREEITEM bCase = tree.InsertItem(u"phone b", 1, droot);
  journal.clear();
  view.OnTreeRightClick(bCase);
  EXPECT_TRUE(journal.empty());
  view.OnTreeRightClick(b);
  EXPECT_THAT(journal, ElementsAre("menu 331"));
  EXPECT_EQ(view.SelectedDevice().address, u"10.0.0.6");
  EXPECT_EQ(view.SelectedDevice().name, u"Phone B");

  // A contact or a group shows nothing, even under a device root.
  const HTREEITEM contact = tree.InsertItem(u"Phone B", 1, droot);
  // Marked as a messaging contact, so it gets no menu even though its name matches a discovered
  // device.
  messaging.contactItems[contact] = true;
  journal.clear();
  view.OnTreeRightClick(contact);
  EXPECT_TRUE(journal.empty());
}

TEST_F(MainViewControllerTest, CommandsShowTheSelectedDeviceAndOpenTheReceiveFolder) {
  state.SetReceiveFolder(u"/home/alice/\u5c9a\u5c7f\u574a");
  view.OnLanDeviceAdd(Device(u"10.0.0.5", u"Phone A"));
  view.ShowDiscoveredDevices();
  view.OnTreeRightClick(tree.InsertItem(u"Phone A", 1, view.DiscoveredRoot()));
  journal.clear();
  // 32786 and 32807 show the selected device's info, and 32853 and 32851 open the receive folder.
  // The journal order matches the loop order.
  for (UINT id : {32786u, 32807u, 32853u, 32851u}) EXPECT_TRUE(view.OnCommand(id));
  for (UINT id : {32785u, 32797u, 32804u, 32805u}) EXPECT_FALSE(view.OnCommand(id));  // the transfers' commands
  EXPECT_THAT(journal, ElementsAre("device info Phone A 10.0.0.5", "device info Phone A 10.0.0.5",
                                   "open /home/alice/\u5c9a\u5c7f\u574a", "open /home/alice/\u5c9a\u5c7f\u574a"));
}

// Timer 5: unread members swap between the user picture and the blank one; the tray
// blinks while any is unread and stops with the timer when none is.
TEST_F(MainViewControllerTest, UnreadContactsBlink) {
  // Each member is an item, an unread flag and a phase. Only unread members change, and a member
  // with no item (0) only has its phase turned.
  const HTREEITEM root = tree.InsertItem(u"group", 0, 0);
  const HTREEITEM m1 = tree.InsertItem(u"m1", kDefaultUserImage, root);
  const HTREEITEM m2 = tree.InsertItem(u"m2", kDefaultUserImage, root);
  messaging.members = {{m1, true, false}, {m2, false, false}, {0, true, false}};
  shell.timers[VIEW_TIMER_BLINK] = 350;

  view.OnTimer(VIEW_TIMER_BLINK);
  EXPECT_EQ(tree.items[m1].image, kBlankUserImage);
  EXPECT_EQ(tree.items[m2].image, kDefaultUserImage);
  EXPECT_TRUE(messaging.members[0].phase);
  EXPECT_TRUE(messaging.members[2].phase);  // no item: only the phase turns
  EXPECT_FALSE(messaging.members[1].phase);
  view.OnTimer(VIEW_TIMER_BLINK);
  EXPECT_EQ(tree.items[m1].image, kDefaultUserImage);
  EXPECT_FALSE(messaging.members[0].phase);
  // Each tick with any member unread posts the same tray message with 0.
  EXPECT_THAT(Lines(journal, "post"), ElementsAre("post 0x461/0", "post 0x461/0"));
  EXPECT_EQ(shell.timers.count(VIEW_TIMER_BLINK), 1u);

  messaging.members[0].unread = false;
  messaging.members[2].unread = false;
  view.OnTimer(VIEW_TIMER_BLINK);
  EXPECT_EQ(Lines(journal, "post").back(), "post 0x461/1");
  // Once nothing is unread, the tick posts with 1 and the blink timer is removed.
  EXPECT_EQ(shell.timers.count(VIEW_TIMER_BLINK), 0u);
}

TEST_F(MainViewControllerTest, CloseStopsThePartsInOrderOnce) {
  LogIn();
  view.ShowDiscoveredDevices();
  view.OnLanDeviceAdd(Device(u"10.0.0.5", u"P1"));
  journal.clear();
  view.OnClose();
  EXPECT_TRUE(view.IsClosing());
  // Shutdown order is messaging first, then LAN, then chat. The discovered list and all timers are
  // cleared as well.
  EXPECT_THAT(journal, ElementsAre("im disconnect", "im save contacts", "lan stop manager 1", "lan clear associated",
                                   "chat close"));
  EXPECT_TRUE(view.DiscoveredDevices().empty());
  EXPECT_TRUE(shell.timers.empty());
  journal.clear();
  view.OnClose();
  // IsClosing is now set, so a second close makes no call.
  EXPECT_TRUE(journal.empty());
}

}  // namespace

namespace {

TEST(DeviceInfoRows, SixRowsInOrderAlsoWhenEmpty) {
  discover_devices_tag device;
  device.address = u"192.168.1.20";
  device.name = u"\u5c0f\u7c73\u624b\u673a";
  device.state = u"\u5728\u7ebf";
  device.port = u"9024";
  device.type = u"Android";
  device.deviceId = u"864290031";
  // The expected texts fix the row order by their values: name, address, port, type, state, then
  // device id.
  const std::pair<const char16_t*, const char16_t*> expected[] = {
      {u"\u5bf9\u65b9\u540d", u"\u5c0f\u7c73\u624b\u673a"}, {u"IP\u5730\u5740", u"192.168.1.20"},
      {u"\u7aef\u53e3", u"9024"},  {u"\u7c7b\u578b", u"Android"},
      {u"\u72b6\u6001", u"\u5728\u7ebf"}, {u"ID", u"864290031"}};
  const auto rows = DeviceInfoRows(device);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].label, expected[i].first) << i;
    EXPECT_EQ(rows[i].text, expected[i].second) << i;
  }
  // A blank device still gives every row a label, with empty texts.
  for (const DeviceInfoRow& row : DeviceInfoRows(discover_devices_tag{})) {
    EXPECT_FALSE(row.label.empty());
    EXPECT_TRUE(row.text.empty());
  }
  // The expected values fit a first column of width/3 rounded down and a second of twice that: 300
  // and 301 both give 100 and 200, and 2 gives 0 and 0.
  EXPECT_EQ(DeviceInfoColumnWidths(300), (std::array<int, 2>{100, 200}));
  EXPECT_EQ(DeviceInfoColumnWidths(301), (std::array<int, 2>{100, 200}));
  EXPECT_EQ(DeviceInfoColumnWidths(2), (std::array<int, 2>{0, 0}));
}

TEST(SideBarTracking, FromTheSideBarSize) {
  // From a 320 by 1040 side bar, the expected limits are a minimum of 320 by 940 (100 less in
  // height) and a maximum of 420 by 1040 (100 more in width).
  const SideBarTrackSizes sizes = SideBarTracking(320, 1040);
  EXPECT_EQ(sizes.minWidth, 320);
  EXPECT_EQ(sizes.minHeight, 940);
  EXPECT_EQ(sizes.maxWidth, 420);
  EXPECT_EQ(sizes.maxHeight, 1040);
}

}  // namespace
