// The sync service's associated-device list on arbitrary bytes. The input is cut at its
// zero bytes into replies, merged in order by one CAssociatedDevices, as the view merges
// each download. No crash, no undefined behaviour; after every merge each record has its
// own id, its texts within their bounds and one tree item under the root showing its
// name, and the tree holds the root and those items only.
#include <cstdint>
#include <set>

#include "fuzz/fuzz_support.h"
#include "platform/base/convert.h"
#include "transfer_program/lan/associated_devices.h"

using fuzz::Check;

namespace {

// Device "A1" is on the network and known; "B2" is on the network, not known.
class Discovered : public IDiscoveredDeviceList {
 public:
  bool FindKnownFlag(std::string_view deviceId, BYTE* known) override {
    if (deviceId == "A1") *known = 1;
    else if (deviceId == "B2") *known = 0;
    else return false;
    return true;
  }
};

void CheckRecords(const CAssociatedDevices& devices, const TreeControl& tree) {
  const auto& records = devices.Records();
  Check(devices.Root() != 0);
  Check(tree.Count() == records.size() + 1);
  Check(tree.Children(devices.Root()).size() == records.size());
  std::set<INT> ids;
  for (const associate_devices_tag& record : records) {
    Check(ids.insert(record.id).second);
    Check(record.stale == 0);
    Check(record.devicename.size() <= CAssociatedDevices::kTextBytes);
    Check(record.devicetype.size() <= CAssociatedDevices::kTextBytes);
    Check(record.deviceid.size() <= CAssociatedDevices::kTextBytes);
    TreeControl::Item item;
    Check(tree.GetItem(record.treeItem, &item));
    Check(item.parent == devices.Root() && item.text == platform::Utf8ToUtf16(record.devicename));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TreeControl tree;
  Discovered discovered;
  CAssociatedDevices devices(tree, discovered);
  devices.RefreshTree();
  for (std::string_view reply : fuzz::SplitAtZero(data, size)) {
    const size_t before = devices.Records().size();
    const int result = devices.OnDeviceListReady(reply);
    Check(result == 0 || result == 1);
    if (result == 1) Check(devices.Records().size() == before);
    CheckRecords(devices, tree);
  }
  return 0;
}
