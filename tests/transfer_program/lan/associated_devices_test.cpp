// The associated-device merge: replies as JSON texts written by hand (names Base64 by hand
// too), the tree read back through the model.
#include "transfer_program/lan/associated_devices.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/transfer_program/shell/tree_dump.h"

namespace {

using Lines = std::vector<std::string>;

// Answers the merge's LAN lookups from `devices`: an id that is not in the map returns false and
// leaves *known untouched, and a present id copies its byte out and returns true.
class FakeDiscovered : public IDiscoveredDeviceList {
 public:
  bool FindKnownFlag(std::string_view deviceId, BYTE* known) override {
    auto it = devices.find(std::string(deviceId));
    if (it == devices.end()) return false;
    *known = it->second;
    return true;
  }
  std::map<std::string, BYTE> devices;  // deviceId -> known
};

// "Mate" "Pad" "Nokia" "华为" in Base64.
constexpr char kMate[] = "TWF0ZQ==";
constexpr char kPad[] = "UGFk";
constexpr char kNokia[] = "Tm9raWE=";
constexpr char kHuawei[] = "5Y2O5Li6";

// Builds one reply element. `id` is spliced in raw, so callers pass a bare number ("12") or a
// quoted text ("\"12\""). userid is always the text "7", which the first test expects to be read
// back as the integer 7, and `name` must already be Base64.
std::string Element(const std::string& id, const char* name, const char* type, const char* deviceId) {
  return "{\"id\":" + id + ",\"userid\":\"7\",\"devicename\":\"" + name + "\",\"devicetype\":\"" + type +
         "\",\"deviceid\":\"" + deviceId + "\"}";
}

class AssociatedDevicesTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so tree and discovered exist before devices is built
  // from them. RefreshTree then puts the empty root in place before each test body runs.
  AssociatedDevicesTest() : devices(tree, discovered) { devices.RefreshTree(); }

  Lines Tree() const { return tree_test::Dump(tree); }

  TreeControl tree;
  FakeDiscovered discovered;
  CAssociatedDevices devices;
};

TEST_F(AssociatedDevicesTest, FirstMergeFillsTheTreeUnderItsRoot) {
  // Before any reply the tree holds only the root, with a count of 0.
  EXPECT_EQ(Tree(), (Lines{"关联设备 [ 0 ]|0"}));
  // Both id forms are accepted: the JSON number 12 and the text "13" each become an integer record
  // id, as the Records checks below show.
  ASSERT_EQ(devices.OnDeviceListReady("[" + Element("12", kMate, "android", "A1") + "," +
                                      Element("\"13\"", kHuawei, "iPhone", "A2") + "]"),
            0);
  // Children keep the reply's order, and their names are decoded from Base64. The number after the
  // bar follows the device type: android gives 2 and iPhone gives 3.
  EXPECT_EQ(Tree(), (Lines{"关联设备 [ 2 ]|1+", "  Mate|2", "  华为|3"}));
  ASSERT_EQ(devices.Records().size(), 2u);
  EXPECT_EQ(devices.Records()[0].userid, 7);
  EXPECT_EQ(devices.Records()[1].id, 13);
}

// All steps share one fixture, so each reply merges into what the steps before it left. The order
// matters: "left the LAN" only shows a change because the step before it marked A1 known.
TEST_F(AssociatedDevicesTest, MergeTable) {
  struct Step {
    const char* what;
    std::string reply;
    std::map<std::string, BYTE> discovered;
    Lines tree;
  };
  // In the types step, "ANDROID" and "Pc" get android's 2 and pc's 4 because case is ignored.
  // "android2" is not a whole match and gets 5, and "IPad" gets 6. The next step drops the
  // adjacent records 20, 21 and 22 at once.
  const std::vector<Step> steps = {
      {"first", "[" + Element("12", kMate, "android", "A1") + "]", {}, {"关联设备 [ 1 ]|1+", "  Mate|2"}},
      {"the id as digits names the same record", "[" + Element("\"12\"", kMate, "android", "A1") + "]", {},
       {"关联设备 [ 1 ]|1+", "  Mate|2"}},
      {"a new name changes the text only", "[" + Element("12", kNokia, "android", "A1") + "]", {},
       {"关联设备 [ 1 ]|1+", "  Nokia|2"}},
      {"a new type changes nothing", "[" + Element("12", kNokia, "pc", "A1") + "]", {},
       {"关联设备 [ 1 ]|1+", "  Nokia|2"}},
      {"known on the LAN: (on)", "[" + Element("12", kNokia, "pc", "A1") + "]", {{"A1", 1}},
       {"关联设备 [ 1 ]|1+", "  Nokia(on)|2"}},
      {"heard but not known", "[" + Element("12", kNokia, "pc", "A1") + "]", {{"A1", 0}},
       {"关联设备 [ 1 ]|1+", "  Nokia|2"}},
      {"known again, then gone from the LAN", "[" + Element("12", kNokia, "pc", "A1") + "]", {{"A1", 1}},
       {"关联设备 [ 1 ]|1+", "  Nokia(on)|2"}},
      {"left the LAN", "[" + Element("12", kNokia, "pc", "A1") + "]", {}, {"关联设备 [ 1 ]|1+", "  Nokia|2"}},
      {"types by whole text without case",
       "[" + Element("12", kNokia, "pc", "A1") + "," + Element("20", kPad, "ANDROID", "B") + "," +
           Element("21", kPad, "android2", "C") + "," + Element("22", kPad, "IPad", "D") + "," +
           Element("23", kPad, "Pc", "E") + "]",
       {},
       {"关联设备 [ 5 ]|1+", "  Nokia|2", "  Pad|2", "  Pad|5", "  Pad|6", "  Pad|4"}},
      {"two adjacent stale records both go",
       "[" + Element("12", kNokia, "pc", "A1") + "," + Element("23", kPad, "Pc", "E") + "]", {},
       {"关联设备 [ 2 ]|1+", "  Nokia|2", "  Pad|4"}},
      {"an object instead of an array changes nothing", Element("99", kPad, "pc", "Z"), {},
       {"关联设备 [ 2 ]|1+", "  Nokia|2", "  Pad|4"}},
      {"not JSON changes nothing", "[{", {}, {"关联设备 [ 2 ]|1+", "  Nokia|2", "  Pad|4"}},
      {"an empty array empties the list", "[]", {}, {"关联设备 [ 0 ]|0+"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The known flags are set before the merge because the online state is looked up during
    // OnDeviceListReady. An empty map means no device is found on the LAN.
    discovered.devices = step.discovered;
    devices.OnDeviceListReady(step.reply);
    EXPECT_EQ(Tree(), step.tree);
  }
}

// The second reply for id 12 changes name, type and deviceid. The kept record takes only the new
// name, and keeps the type and deviceid of the first reply.
TEST_F(AssociatedDevicesTest, RecordsKeepWhatTheFirstReplySaid) {
  devices.OnDeviceListReady("[" + Element("12", kMate, "android", "A1") + "]");
  devices.OnDeviceListReady("[" + Element("12", kNokia, "pc", "B9") + "]");
  ASSERT_EQ(devices.Records().size(), 1u);
  EXPECT_EQ(devices.Records()[0].devicename, "Nokia");
  EXPECT_EQ(devices.Records()[0].devicetype, "android");
  EXPECT_EQ(devices.Records()[0].deviceid, "A1");
}

// An empty text, text that is not JSON, and JSON that is not an array all return 1. An empty array
// is a valid reply and returns 0.
TEST_F(AssociatedDevicesTest, EmptyAndNonListRepliesReturnOne) {
  EXPECT_EQ(devices.OnDeviceListReady(""), 1);
  EXPECT_EQ(devices.OnDeviceListReady("not json"), 1);
  EXPECT_EQ(devices.OnDeviceListReady("{\"id\":1}"), 1);
  EXPECT_EQ(devices.OnDeviceListReady("[]"), 0);
}

// Nine elements are passed over: the non-objects, the ids 1.5 and {}, and the fields with a
// number, an array or a boolean where text is expected. Only the last element becomes a record,
// shown with pc's 4.
TEST_F(AssociatedDevicesTest, ElementsOfTheWrongTypeArePassedOver) {
  const std::string reply = "[1, \"x\", null, [], " +
                            std::string("{\"id\":1.5,\"devicename\":\"") + kPad + "\"}, " +
                            "{\"id\":{},\"devicename\":\"" + kPad + "\"}, " +
                            "{\"id\":3,\"devicename\":5}, " + "{\"id\":4,\"devicetype\":[\"pc\"]}, " +
                            "{\"id\":5,\"deviceid\":true}, " + Element("6", kMate, "pc", "A") + "]";
  ASSERT_EQ(devices.OnDeviceListReady(reply), 0);
  EXPECT_EQ(Tree(), (Lines{"关联设备 [ 1 ]|1+", "  Mate|4"}));
}

// Ids beyond 32 bits clamp to INT32_MAX or INT32_MIN, whether given as a number or as a text. A
// text id skips leading spaces and stops at the first non-digit, so " 42abc" gives 42 and "abc"
// gives 0. Each reply lists one element, so it replaces the record before it.
TEST_F(AssociatedDevicesTest, IdsSaturateAtThirtyTwoBits) {
  const struct {
    const char* id;
    INT expected;
  } rows[] = {
      {"4294967308", INT32_MAX}, {"-4294967308", INT32_MIN}, {"\"99999999999\"", INT32_MAX},
      {"\"-99999999999\"", INT32_MIN}, {"\" 42abc\"", 42}, {"\"abc\"", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    std::string list = "[";
    list += Element(row.id, kMate, "pc", "A");
    list += "]";
    devices.OnDeviceListReady(list);
    ASSERT_EQ(devices.Records().size(), 1u);
    EXPECT_EQ(devices.Records()[0].id, row.expected);
  }
}

TEST_F(AssociatedDevicesTest, LongTextsAreCutOnACharacterBoundary) {
  // 100 times "中" (3 bytes): 300 bytes; 255 bytes hold 85 characters.
  std::string name;
  for (int i = 0; i < 100; ++i) name += "\xE4\xB8\xAD";
  // Base64 of 300 bytes: every 3 bytes "5Lit".
  std::string encoded;
  for (int i = 0; i < 100; ++i) encoded += "5Lit";
  const std::string longId(300, 'x');
  devices.OnDeviceListReady("[" + Element("1", encoded.c_str(), "pc", longId.c_str()) + "]");
  ASSERT_EQ(devices.Records().size(), 1u);
  EXPECT_EQ(devices.Records()[0].devicename, name.substr(0, 255));
  EXPECT_EQ(devices.Records()[0].deviceid, longId.substr(0, 255));

  // Online: the name leaves room for "(on)" and stays whole characters (83 of them).
  discovered.devices[longId.substr(0, 255)] = 1;
  devices.OnDeviceListReady("[" + Element("1", encoded.c_str(), "pc", longId.c_str()) + "]");
  // 249 bytes hold 83 characters, and adding the 4 bytes of "(on)" makes 253, which stays within
  // 255. Keeping 84 characters would need 252 + 4 = 256 bytes.
  EXPECT_EQ(devices.Records()[0].devicename, name.substr(0, 249) + "(on)");
  EXPECT_LE(devices.Records()[0].devicename.size(), CAssociatedDevices::kTextBytes);
}

TEST_F(AssociatedDevicesTest, KeptRecordsComeBackWithTheList) {
  devices.OnDeviceListReady("[" + Element("12", kMate, "android", "A1") + "," + Element("13", kPad, "ipad", "A2") +
                            "]");
  tree.DeleteAllItems();  // the frame switched to another list
  discovered.devices["A2"] = 1;
  // The tree is rebuilt from the kept records without a new reply, and the LAN is still consulted:
  // A2 is now known, so Pad shows "(on)", and its type "ipad" gives 6.
  devices.ShowKeptDevices();
  EXPECT_EQ(Tree(), (Lines{"关联设备 [ 2 ]|1+", "  Mate|2", "  Pad(on)|6"}));

  // The match is on the whole item text, "(on)" included, with case ignored. A bare "Pad"
  // therefore finds nothing.
  const associate_devices_tag* target = devices.FindByItemText(u"PAD(ON)");
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->id, 13);
  EXPECT_EQ(target->online, 1);
  EXPECT_EQ(devices.FindByItemText(u"Pad"), nullptr);

  // RefreshTree empties both the tree and the kept records, back to a root with a count of 0.
  devices.RefreshTree();
  EXPECT_EQ(Tree(), (Lines{"关联设备 [ 0 ]|0"}));
  EXPECT_TRUE(devices.Records().empty());
}

}  // namespace
