// The link table's room, on the table itself: which link makes room for a new device, that
// a link with a transfer under way never does, and where a transfer goes when its link goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "transfer_program/lan/device_links.h"

namespace {

SYSTEMTIME At(int seconds) {
  SYSTEMTIME t{2026, 12, 0, 12, 10, 0, 0, 0};
  t.wMinute = WORD(seconds / 60);
  t.wSecond = WORD(seconds % 60);
  return t;
}

class LinksRoom : public ::testing::Test {
 protected:
  LinksRoom() : links(nullptr), hold(links.Lock()) {}
  // A link of that address and MAC heard at `second`; false when there was no room.
  bool Add(const std::string& address, const std::string& mac, int second) {
    if (!links.MakeRoomLocked(platform::Utf8ToUtf16(address), LinkSeconds(At(second)), &evicted)) return false;
    device_link_tag* link = links.AddLocked();
    if (!link) return false;
    link->address = platform::Utf8ToUtf16(address);
    link->mac = platform::Utf8ToUtf16(mac);
    link->lastHeard = At(second);
    return true;
  }
  device_link_tag* Find(const std::string& address, const std::string& mac) {
    return links.FindByMacAndAddressLocked(platform::Utf8ToUtf16(mac), platform::Utf8ToUtf16(address));
  }
  std::vector<std::string> Evicted() {
    std::vector<std::string> macs;
    for (const EvictedLink& e : evicted) macs.push_back(platform::Utf16ToUtf8(e.mac));
    evicted.clear();
    return macs;
  }
  static std::string Address(int i) {
    return "127.0." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200);
  }

  CDeviceLinks links;
  platform::AutoLock hold;
  std::vector<EvictedLink> evicted;
};

}  // namespace

TEST_F(LinksRoom, ALinkWithATransferNeverMakesRoom) {
  for (int i = 0; i < int(kMaxDeviceLinks); ++i) ASSERT_TRUE(Add(Address(i), "M" + std::to_string(i), 0));
  // Every link but the last waits for the answer to an offer, or pushes.
  for (int i = 0; i + 1 < int(kMaxDeviceLinks); ++i) {
    device_link_tag* link = Find(Address(i), "M" + std::to_string(i));
    if (i % 2) link->receiveState = device_link_tag::RECEIVE_OFFERED;
    else link->pushState = device_link_tag::PUSH_WAITING;
  }
  // Stale or not, only the last one can go.
  ASSERT_TRUE(Add("127.0.0.2", "NEW-1", 10));
  EXPECT_EQ(Evicted(), std::vector<std::string>{"M" + std::to_string(kMaxDeviceLinks - 1)});
  Find("127.0.0.2", "NEW-1")->receiveState = device_link_tag::RECEIVE_RECEIVING;
  EXPECT_FALSE(Add("127.0.0.3", "NEW-2", 10));
  EXPECT_EQ(Evicted(), std::vector<std::string>{});
  EXPECT_EQ(links.ListLocked().size(), kMaxDeviceLinks);
}

TEST_F(LinksRoom, AnAddressAtItsShareMakesRoomOnlyWithItsOwnStaleLinkWithoutATransfer) {
  for (int i = 0; i < int(kMaxLinksPerAddress); ++i) ASSERT_TRUE(Add("127.0.0.2", "M" + std::to_string(i), i));
  const int last = int(kMaxLinksPerAddress) - 1;
  // At `last` nothing is stale (M0 was heard 3 s before).
  EXPECT_FALSE(Add("127.0.0.2", "NEW", last));
  // M0 is stale at 4 but offers files: M1, stale at 5, goes instead.
  Find("127.0.0.2", "M0")->receiveState = device_link_tag::RECEIVE_OFFERED;
  EXPECT_FALSE(Add("127.0.0.2", "NEW", 4));
  EXPECT_TRUE(Add("127.0.0.2", "NEW", 5));
  EXPECT_EQ(Evicted(), std::vector<std::string>{"M1"});
  // Another address is not held back.
  EXPECT_TRUE(Add("127.0.0.3", "M0", 5));
  EXPECT_EQ(links.CountAtAddressLocked(u"127.0.0.2"), kMaxLinksPerAddress);
}

// A phone that changed its MAC: its old link goes, its transfer stays with the new one.
TEST_F(LinksRoom, ATransferMovesToTheNextLinkOfItsAddress) {
  ASSERT_TRUE(Add("127.0.0.2", "OLD", 0));
  ASSERT_TRUE(Add("127.0.0.3", "OTHER", 0));
  ASSERT_TRUE(Add("127.0.0.2", "NEW", 5));
  device_link_tag* old = Find("127.0.0.2", "OLD");
  old->receiveState = device_link_tag::RECEIVE_OFFERED;
  old->receiveFiles.push_back({});
  old->senderFolder = u"Mi";
  links.EraseLocked(old);
  // The transfer parts find the new link by the address, with the offer.
  device_link_tag* heir = links.FindByAddressLocked(u"127.0.0.2");
  ASSERT_NE(heir, nullptr);
  EXPECT_EQ(heir->mac, u"NEW");
  EXPECT_EQ(heir->receiveState, device_link_tag::RECEIVE_OFFERED);
  EXPECT_EQ(heir->receiveFiles.size(), 1u);
  EXPECT_EQ(heir->senderFolder, u"Mi");
  EXPECT_EQ(Find("127.0.0.3", "OTHER")->receiveState, device_link_tag::RECEIVE_IDLE);
  // Without another link of its address the transfer goes with its link.
  links.EraseLocked(heir);
  EXPECT_EQ(links.FindByAddressLocked(u"127.0.0.2"), nullptr);
}
