// The link table's room, on the table itself: which link makes room for a new device, that
// a link with a transfer under way never does, and where a transfer goes when its link goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "transfer_program/lan/device_links.h"
#include "transfer_program/lan/lan_transfer.h"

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
  // A link of that address and MAC made and heard at `second`; false when there was no room.
  bool Add(const std::string& address, const std::string& mac, int second) {
    if (!links.MakeRoomLocked(platform::Utf8ToUtf16(address), Ms(second), &evicted)) return false;
    device_link_tag* link = links.AddLocked();
    if (!link) return false;
    link->address = platform::Utf8ToUtf16(address);
    link->mac = platform::Utf8ToUtf16(mac);
    link->lastHeard = At(second);
    link->heardMs = link->linkedMs = Ms(second);
    return true;
  }
  static std::string Mac(int i) { return std::string("M").append(std::to_string(i)); }
  static int64_t Ms(int second) { return 1000000 + int64_t(second) * 1000; }
  // Fills the table with one link per address, each made at `second`.
  void Fill(int second) {
    for (int i = 0; i < int(kMaxDeviceLinks); ++i) ASSERT_TRUE(Add(Address(i), Mac(i), second));
  }
  // Every link heard again at `second`.
  void HearAll(int second) {
    for (const auto& link : links.ListLocked()) link->heardMs = Ms(second);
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

TEST_F(LinksRoom, ALinkWithATransferMakesRoomOnlyWhenItsOnlyTransferIsAnUnansweredOffer) {
  Fill(0);
  // Every link but the last waits for the answer to an offer, or pushes.
  for (int i = 0; i + 1 < int(kMaxDeviceLinks); ++i) {
    device_link_tag* link = Find(Address(i), Mac(i));
    if (i % 2) link->receiveState = device_link_tag::RECEIVE_OFFERED;
    else link->pushState = device_link_tag::PUSH_WAITING;
  }
  // Stale, the link without a transfer goes first.
  ASSERT_TRUE(Add("127.0.0.2", "NEW-1", 10));
  EXPECT_EQ(Evicted(), std::vector<std::string>{Mac(int(kMaxDeviceLinks) - 1)});
  Find("127.0.0.2", "NEW-1")->receiveState = device_link_tag::RECEIVE_RECEIVING;
  // Then a stale one whose offer nobody answered; its connection comes back for the refusal.
  device_link_tag* offered = Find(Address(1), "M1");
  offered->receiveCommand = std::make_shared<LanConnection>(platform::INVALID_SOCKET);
  const LanConnectionRef connection = offered->receiveCommand;
  ASSERT_TRUE(Add("127.0.0.3", "NEW-2", 10));
  ASSERT_EQ(evicted.size(), 1u);
  EXPECT_EQ(evicted[0].unansweredOffer, connection);
  EXPECT_EQ(Evicted(), std::vector<std::string>{"M1"});
  // An agreed offer, a receive and a push never go.
  Find("127.0.0.3", "NEW-2")->pushState = device_link_tag::PUSH_WAITING;
  for (const auto& link : links.ListLocked()) {
    if (link->receiveState == device_link_tag::RECEIVE_OFFERED) link->agree = device_link_tag::AGREE_SENT;
  }
  EXPECT_FALSE(Add("127.0.0.4", "NEW-3", 10));
  EXPECT_EQ(Evicted(), std::vector<std::string>{});
  EXPECT_EQ(links.ListLocked().size(), kMaxDeviceLinks);
}

// A full table of addresses that all announce: a newcomer takes the youngest link's place,
// and no more than one such place goes a minute; a stale link makes room at any time.
TEST_F(LinksRoom, AFullTableOfLinksThatAnnounceLetsOneGoAMinuteTheYoungest) {
  Fill(0);
  HearAll(1);
  ASSERT_TRUE(Add("127.0.9.9", "LATE", 1));  // of equals in age, the first
  EXPECT_EQ(Evicted(), std::vector<std::string>{"M0"});
  HearAll(30);
  EXPECT_FALSE(Add("127.0.0.2", "NEW", 30));  // within the minute
  EXPECT_EQ(Evicted(), std::vector<std::string>{});
  // A stale link goes whenever room is needed.
  Find(Address(7), "M7")->heardMs = Ms(20);
  EXPECT_TRUE(Add("127.0.0.2", "NEW", 30));
  EXPECT_EQ(Evicted(), std::vector<std::string>{"M7"});
  HearAll(62);
  EXPECT_TRUE(Add("127.0.9.8", "LATER", 62));  // a minute after the last: the youngest goes
  EXPECT_EQ(Evicted(), std::vector<std::string>{"NEW"});
}

TEST_F(LinksRoom, TheMostCrowdedAddressGivesItsYoungestLinkFirst) {
  for (int i = 0; i + 2 < int(kMaxDeviceLinks); ++i) ASSERT_TRUE(Add(Address(i), Mac(i), 0));
  ASSERT_TRUE(Add(Address(0), "M0-B", 5));
  ASSERT_TRUE(Add("127.0.9.9", "YOUNG", 6));
  HearAll(6);
  EXPECT_TRUE(Add("127.0.9.8", "NEW", 6));
  EXPECT_EQ(Evicted(), std::vector<std::string>{"M0-B"});
}

// Links whose offers nobody answered, all announcing: a newcomer still takes a place.
TEST_F(LinksRoom, AFullTableOfUnansweredOffersStillTakesANewDevice) {
  Fill(0);
  for (const auto& link : links.ListLocked()) link->receiveState = device_link_tag::RECEIVE_OFFERED;
  HearAll(5);
  EXPECT_TRUE(Add("127.0.0.2", "NEW", 5));
  EXPECT_EQ(Evicted().size(), 1u);
}

TEST_F(LinksRoom, AnAddressAtItsShareMakesRoomOnlyWithItsOwnStaleLinkWithoutATransfer) {
  for (int i = 0; i < int(kMaxLinksPerAddress); ++i) ASSERT_TRUE(Add("127.0.0.2", Mac(i), i));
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
