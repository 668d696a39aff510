// The discovered-device list and its tree on a recording tree: what each pass changes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "transfer_program/lan/discovered_device_tree.h"

namespace {

// A tree that keeps its items and logs every call.
class RecordingTree : public IDeviceTreeSink {
 public:
  // One entry per handle. `InsertItem` starts it unexpanded, and only `Expand` sets `expanded`.
  struct Item {
    std::u16string text;
    int32_t image = -1;
    uintptr_t parent = 0;
    bool expanded = false;
  };
  // Each call takes the next handle and logs the text with the image number, so tests can check
  // both the order of inserts and the picture of each one.
  uintptr_t InsertItem(const std::u16string& text, int32_t image, uintptr_t parent) override {
    // The fixture's root takes handle 1, so the first device item is 2, which is why a later
    // removal logs "delete 2".
    const uintptr_t h = next++;
    items[h] = {text, image, parent, false};
    log.push_back("insert " + platform::Utf16ToUtf8(text) + " " + std::to_string(image));
    return h;
  }
  void DeleteItem(uintptr_t item) override {
    items.erase(item);
    log.push_back("delete " + std::to_string(item));
  }
  void SetItemText(uintptr_t item, const std::u16string& text) override {
    items[item].text = text;
    log.push_back("text " + platform::Utf16ToUtf8(text));
  }
  void SetItemImage(uintptr_t item, int32_t image) override {
    items[item].image = image;
    log.push_back("image " + std::to_string(image));
  }
  void Expand(uintptr_t item) override {
    items[item].expanded = true;
    log.push_back("expand");
  }
  void DeleteAllItems() override {
    items.clear();
    log.push_back("delete all");
  }
  // Empties the log as it returns it, so each check sees only the calls made since the previous
  // `Take`.
  std::vector<std::string> Take() { return std::exchange(log, {}); }

  std::map<uintptr_t, Item> items;
  std::vector<std::string> log;
  // Handles start at 1, so 0 is never handed out, and `treeItem` can be 0 after `ResetItems`
  // without naming any item.
  uintptr_t next = 1;
};

// Every record gets the same port. The type defaults to Android and the device id is empty unless
// given.
discover_devices_tag Device(const std::u16string& address, const std::u16string& name,
                            const std::u16string& type = u"Android", const std::u16string& id = u"") {
  discover_devices_tag d;
  d.address = address;
  d.name = name;
  d.type = type;
  d.deviceId = id;
  d.port = u"9025";
  return d;
}

using Log = std::vector<std::string>;

class DiscoveredTree : public ::testing::Test {
 protected:
  // `tree` is declared before `model`, so it is built first and can be handed to it. The root's
  // insert is then taken from the log so each test starts with an empty one.
  DiscoveredTree() : model(tree) {
    root = model.InsertRoot();
    tree.Take();
  }
  // `Sync` runs before `UpdateCount`, so a log lists the device item's insert or delete first and
  // then the root's image, text and expand.
  void Pass() {
    model.Sync(devices, root);
    model.UpdateCount(root, devices.size());
  }
  RecordingTree tree;
  CDiscoveredDeviceTree model;
  DiscoveredDeviceList devices;
  uintptr_t root = 0;
};

TEST_F(DiscoveredTree, RootStartsEmptyAndFollowsTheCountOnly) {
  EXPECT_EQ(tree.items[root].text, u"发现设备 [ 0 ]");
  EXPECT_EQ(tree.items[root].image, DEVICE_IMAGE_EMPTY_ROOT);
  Pass();
  // With the count still at 0, `UpdateCount` makes no calls at all. The root is written only when
  // the count differs from the one shown.
  EXPECT_EQ(tree.Take(), Log{});  // count unchanged: the root is untouched

  OnDiscoveredDeviceAdd(devices, Device(u"127.0.0.2", u"小米手机"));
  Pass();
  EXPECT_EQ(tree.Take(), (Log{"insert 小米手机 2", "image 1", "text 发现设备 [ 1 ]", "expand"}));
  Pass();
  EXPECT_EQ(tree.Take(), Log{});
  EXPECT_EQ(model.ShownCount(), 1);
}

// A removal that arrives before the record's first pass does not drop it at once. The record is
// inserted on this pass and deleted on the next, when the root goes back to image 0 and count 0.
TEST_F(DiscoveredTree, AddedAndRemovedBetweenPassesLivesOnePass) {
  OnDiscoveredDeviceAdd(devices, Device(u"127.0.0.2", u"小米手机"));
  OnDiscoveredDeviceRemove(devices, Device(u"127.0.0.2", u""));
  Pass();
  EXPECT_EQ(tree.Take(), (Log{"insert 小米手机 2", "image 1", "text 发现设备 [ 1 ]", "expand"}));
  Pass();
  EXPECT_EQ(tree.Take(), (Log{"delete 2", "image 0", "text 发现设备 [ 0 ]", "expand"}));
  EXPECT_TRUE(devices.empty());
}

// The second add cancels the pending removal, so the pass makes no tree calls and the record keeps
// the handle it already had.
TEST_F(DiscoveredTree, AnnouncedAgainBeforeThePassKeepsRecordAndItem) {
  OnDiscoveredDeviceAdd(devices, Device(u"127.0.0.2", u"小米手机"));
  Pass();
  const uintptr_t item = devices[0]->treeItem;
  OnDiscoveredDeviceRemove(devices, Device(u"127.0.0.2", u""));
  OnDiscoveredDeviceAdd(devices, Device(u"127.0.0.2", u"小米手机"));
  tree.Take();
  Pass();
  EXPECT_EQ(tree.Take(), Log{});
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]->treeItem, item);
}

// The insert already uses the new name, but the rename mark is still set. The next pass therefore
// sets the same text once more, and only the pass after that is silent.
TEST_F(DiscoveredTree, RenamedBeforeItsItemExists) {
  OnDiscoveredDeviceAdd(devices, Device(u"127.0.0.2", u"旧名"));
  OnDiscoveredDeviceRename(devices, Device(u"127.0.0.2", u"新名字"));
  Pass();
  EXPECT_EQ(tree.Take(), (Log{"insert 新名字 2", "image 1", "text 发现设备 [ 1 ]", "expand"}));
  Pass();  // the mark is used up by setting the same text again
  EXPECT_EQ(tree.Take(), Log{"text 新名字"});
  Pass();
  EXPECT_EQ(tree.Take(), Log{});
}

// A rename or removal for an address that is not listed leaves the listed record's name and its
// `update` and `remove` marks as they were.
TEST_F(DiscoveredTree, MessagesForUnknownAddressesChangeNothing) {
  OnDiscoveredDeviceAdd(devices, Device(u"127.0.0.2", u"A"));
  OnDiscoveredDeviceRename(devices, Device(u"127.0.0.9", u"B"));
  OnDiscoveredDeviceRemove(devices, Device(u"127.0.0.9", u""));
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]->name, u"A");
  EXPECT_EQ(devices[0]->update, 0);
  EXPECT_EQ(devices[0]->remove, 0);
}

// "Android PC" gives 2 while "iPhone PC" gives 4, so Android is found before PC and PC before
// iPhone. Lowercase and empty types fall through to 5.
TEST(DiscoveredDeviceImageTest, FirstTypeTextFoundCaseSensitively) {
  const struct {
    const char16_t* type;
    int32_t image;
  } cases[] = {
      {u"Android", 2},     {u"Android PC", 2}, {u"PC", 4},   {u"Windows PC", 4}, {u"iPhone", 3},
      {u"iPad", 6},        {u"ipad", 5},       {u"", 5},     {u"android", 5},    {u"iPhone PC", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(DiscoveredDeviceImage(c.type), c.image) << platform::Utf16ToUtf8(c.type);
}

// A phone looks the same in both lists: the picture of its type in the discovered list is
// the one the associated list gives it.
TEST(DiscoveredDeviceImageTest, APhoneHasThePictureOfTheAssociatedList) {
  // The LAN announcement and the sync service spell each type differently, yet both spellings must
  // give the same image.
  const struct {
    const char16_t* announced;  // as a phone announces its type on the LAN
    const char* listed;         // as the sync service lists it
  } cases[] = {{u"Android", "android"}, {u"iPhone", "iphone"}, {u"iPad", "ipad"}, {u"PC", "pc"}, {u"Watch", "watch"}};
  for (const auto& c : cases)
    EXPECT_EQ(DiscoveredDeviceImage(c.announced), CAssociatedDevices::ImageOfType(c.listed)) << c.listed;
}

// The owner text has the form address%deviceId. Only an exact match of both parts sets that one
// record's flag, and a known value of 5 is stored as 1.
TEST(DiscoveredOwner, SetsTheKnownFlagOfTheExactPair) {
  DiscoveredDeviceList devices;
  OnDiscoveredDeviceAdd(devices, Device(u"127.0.0.2", u"A", u"Android", u"d-1"));
  OnDiscoveredDeviceAdd(devices, Device(u"127.0.0.3", u"B", u"Android", u"d-2"));
  const struct {
    const char16_t* text;
    LPARAM known;
    BYTE first, second;
  } steps[] = {
      {u"127.0.0.3%d-2", 1, 0, 1},
      {u"127.0.0.2%d-1", 5, 1, 1},
      {u"127.0.0.2", 0, 1, 1},      // no '%': nothing
      {u"127.0.0.2%D-1", 0, 1, 1},  // exact comparison
      {u"127.0.0.9%d-1", 0, 1, 1},  // not listed
      {u"127.0.0.2%d-1", 0, 0, 1},
  };
  // The steps build on each other: each row gives both flags as they stand after its own call.
  for (const auto& s : steps) {
    OnDiscoveredDeviceOwner(devices, s.text, s.known);
    EXPECT_EQ(devices[0]->known, s.first) << platform::Utf16ToUtf8(s.text);
    EXPECT_EQ(devices[1]->known, s.second) << platform::Utf16ToUtf8(s.text);
  }
}

// `ResetItems` is meant for use after the tree has been cleared. It drops each stored handle and
// the shown count, so a new root and one pass insert the device again, here with the iPad image 6.
TEST_F(DiscoveredTree, ResetForgetsItemsAndTheShownCount) {
  OnDiscoveredDeviceAdd(devices, Device(u"127.0.0.2", u"A", u"iPad"));
  Pass();
  tree.DeleteAllItems();
  model.ResetItems(devices);
  EXPECT_EQ(devices[0]->treeItem, 0u);
  EXPECT_EQ(model.ShownCount(), 0);
  root = model.InsertRoot();
  tree.Take();
  Pass();
  EXPECT_EQ(tree.Take(), (Log{"insert A 6", "image 1", "text 发现设备 [ 1 ]", "expand"}));
}

}  // namespace

namespace {

// The same passes run through `TreeControlSink` onto a real `TreeControl`. `DiscoveredKnownFlags`
// then finds a record's flag by its device id, given in UTF-8.
TEST(DiscoveredOnTheSharedModel, ThePassesReachTheTreeModelAndTheKnownFlagsTheAssociatedList) {
  TreeControl model;
  TreeControlSink sink(model);
  CDiscoveredDeviceTree tree(sink);
  DiscoveredDeviceList devices;
  const uintptr_t root = tree.InsertRoot();
  OnDiscoveredDeviceAdd(devices, Device(u"127.0.0.2", u"小米手机", u"Android", u"设备-1"));
  devices[0]->known = 1;
  tree.Sync(devices, root);
  tree.UpdateCount(root, devices.size());
  TreeControl::Item item;
  ASSERT_TRUE(model.GetItem(root, &item));
  EXPECT_EQ(item.text, u"发现设备 [ 1 ]");
  EXPECT_EQ(item.image, DEVICE_IMAGE_ROOT);
  EXPECT_TRUE(item.expanded);
  ASSERT_EQ(model.Children(root).size(), 1u);
  ASSERT_TRUE(model.GetItem(model.Children(root)[0], &item));
  EXPECT_EQ(item.text, u"小米手机");
  EXPECT_EQ(item.image, DEVICE_IMAGE_ANDROID);

  DiscoveredKnownFlags flags(devices);
  BYTE known = 0;
  EXPECT_TRUE(flags.FindKnownFlag(platform::Utf16ToUtf8(u"设备-1"), &known));
  EXPECT_EQ(known, 1);
  EXPECT_FALSE(flags.FindKnownFlag("设备-2", &known));

  // The item already exists, so this single `Sync` removes it from under the root.
  OnDiscoveredDeviceRemove(devices, Device(u"127.0.0.2", u""));
  tree.Sync(devices, root);
  EXPECT_TRUE(model.Children(root).empty());
}

}  // namespace
