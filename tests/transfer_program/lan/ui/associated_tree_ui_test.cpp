// The associated-device list on the GUI thread: the download's reply comes back through the
// bus, the merge fills the model and the side bar's mirror shows it; a screenshot with a
// phone online.
#include <gtest/gtest.h>

#include <QTreeWidget>
#include <map>
#include <string>
#include <thread>

#include "tests/fakes/fake_http_server.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/transfer_program/lan/sync_service_support.h"
#include "transfer_program/lan/ui/associated_device_view.h"
#include "transfer_program/shell/ui/side_bar_view.h"
#include "transfer_program/shell/ui/tree_widget_mirror.h"

namespace {

using testing_support::FakeHttpResponse;

// Devices seen on the LAN, looked up by id: FindKnownFlag returns false for an unknown id and
// otherwise writes the stored flag to `known`.
class Discovered : public IDiscoveredDeviceList {
 public:
  bool FindKnownFlag(std::string_view deviceId, BYTE* known) override {
    auto it = devices.find(std::string(deviceId));
    if (it == devices.end()) return false;
    *known = it->second;
    return true;
  }
  std::map<std::string, BYTE> devices;
};

// "华为 Mate 60", "小米平板", "办公室电脑" in Base64.
constexpr char kReply[] =
    "[{\"id\":12,\"userid\":7,\"devicename\":\"5Y2O5Li6IE1hdGUgNjA=\",\"devicetype\":\"android\",\"deviceid\":\"P1\"},"
    "{\"id\":\"13\",\"userid\":7,\"devicename\":\"5bCP57Gz5bmz5p2/\",\"devicetype\":\"ipad\",\"deviceid\":\"P2\"},"
    "{\"id\":14,\"userid\":7,\"devicename\":\"5Yqe5YWs5a6k55S16ISR\",\"devicetype\":\"pc\",\"deviceid\":\"P3\"}]";

class AssociatedTreeUiTest : public lan_testing::SyncServiceFixture {
 protected:
  // Hiding the header keeps the screenshot to the rows alone.
  AssociatedTreeUiTest() { widget.setHeaderHidden(true); }

  // Flattens two levels into one list and indents each child by two spaces, so a whole tree can be
  // compared with one expected list.
  QStringList Texts() const {
    QStringList texts;
    for (int i = 0; i < widget.topLevelItemCount(); ++i) {
      QTreeWidgetItem* top = widget.topLevelItem(i);
      texts << top->text(0);
      for (int c = 0; c < top->childCount(); ++c) texts << "  " + top->child(c)->text(0);
    }
    return texts;
  }

  TreeControl tree;
  Discovered discovered;
  lan_testing::FixedAccount account;
  platform::ui::MessageBus bus;
  platform::ui::TimerService timers;
  QTreeWidget widget;
  // mirror and view take tree, widget and bus by reference. Declaring those members first builds
  // them earlier and destroys them later than the mirror and the view.
  TreeWidgetMirror mirror{tree, widget, bus, SideBarTreeImages()};
  CAssociatedDeviceView view{tree, discovered, account, bus, timers};
};

TEST_F(AssociatedTreeUiTest, TheReplyReachesTheTreeWithAPhoneOnline) {
  // Only P1 is marked known with flag 1, so only its row should gain the "(on)" suffix. The header
  // count "[ 3 ]" comes from the three records in the reply.
  discovered.devices["P1"] = 1;  // the phone announced itself on the LAN, signed in
  server.SetDefaultResponse(FakeHttpResponse::WithStatus(200, kReply));
  view.ShowAssociatedDevices();
  // Showing the list arms the download timer; LeaveAssociatedDevices is checked later to clear it.
  EXPECT_TRUE(timers.IsSet(&view, CAssociatedDeviceView::kDownloadTimer));
  const QStringList expected{"关联设备 [ 3 ]", "  华为 Mate 60(on)", "  小米平板", "  办公室电脑"};
  // PumpUntil runs the event loop, so messages that the download posts through the bus reach the
  // GUI thread. On failure the current rows are printed, joined by '|'.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return Texts() == expected; })) << Texts().join("|").toStdString();
  EXPECT_TRUE(widget.topLevelItem(0)->isExpanded());

  widget.resize(300, 260);
  widget.show();
  std::string why;
  EXPECT_TRUE(testing_support::SaveScreenshot(&widget, "lan_associated_devices", &why)) << why;

  // The phone left the LAN; a refresh starts from an empty list and the next reply.
  discovered.devices.clear();
  // With the discovered list cleared, the refreshed rows come back without "(on)".
  view.OnRefreshAssociatedDevices();
  const QStringList offline{"关联设备 [ 3 ]", "  华为 Mate 60", "  小米平板", "  办公室电脑"};
  ASSERT_TRUE(testing_support::PumpUntil([&] { return Texts() == offline; })) << Texts().join("|").toStdString();
  view.LeaveAssociatedDevices();
  EXPECT_FALSE(timers.IsSet(&view, CAssociatedDeviceView::kDownloadTimer));
}

TEST_F(AssociatedTreeUiTest, AFailedDownloadKeepsTheTree) {
  // Only the first request gets the good reply; every later request gets 503.
  server.Enqueue(FakeHttpResponse::WithStatus(200, kReply));
  view.ShowAssociatedDevices();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return Texts().size() == 4; }));
  server.SetDefaultResponse(FakeHttpResponse::WithStatus(503, "[]"));
  // This waits for the first download to finish before starting a second one by hand. Join and
  // WaitForRequests(2) make sure the failing request has completed.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !view.Download().IsRunning(); }));
  ASSERT_EQ(view.Download().Start(), 1);
  view.Download().Join();
  ASSERT_TRUE(server.WaitForRequests(2));
  // A marker posted after the worker ended arrives after anything it posted; the list stays.
  bool marker = false;
  // A probe target registered on the same bus; its message is posted after the worker has ended,
  // so by the time it arrives anything the worker posted has already been handled.
  const platform::ui::TargetId probe = bus.Register([&](platform::ui::Message&) -> LRESULT {
    marker = true;
    return 0;
  });
  bus.Post(probe, 1);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return marker; }));
  bus.Unregister(probe);
  // The failed download left both the four rows and the three records in place.
  EXPECT_EQ(Texts().size(), 4);
  EXPECT_EQ(view.Devices().Records().size(), 3u);
}

TEST_F(AssociatedTreeUiTest, TheMirrorReplaysChangesMadeOnOtherThreads) {
  // The tree is edited only from another thread. B is inserted and then deleted, and A is renamed,
  // so the widget must replay every change in order to end with just "A(on)".
  std::thread other([&] {
    const HTREEITEM root = tree.InsertItem(u"关联设备 [ 0 ]", 0, 0, TreePlace::Last);
    const HTREEITEM a = tree.InsertItem(u"A", 2, root, TreePlace::Last);
    tree.InsertItem(u"B", 5, root, TreePlace::First);
    tree.SetItemText(a, u"A(on)");
    tree.Expand(root);
    tree.DeleteItem(tree.FindChild(root, u"B"));
  });
  other.join();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return Texts() == QStringList{"关联设备 [ 0 ]", "  A(on)"}; }))
      << Texts().join("|").toStdString();
  EXPECT_TRUE(widget.topLevelItem(0)->isExpanded());
  // Clearing the tree must also empty the widget through the mirror.
  tree.DeleteAllItems();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return widget.topLevelItemCount() == 0; }));
}

}  // namespace
