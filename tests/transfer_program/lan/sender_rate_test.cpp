// The scanner's rate per sender, on a clock the test gives.
#include "transfer_program/lan/sender_rate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

TEST(SenderRate, APhoneIsAlwaysHandledAndAFloodGetsAFewADatagramsASecond) {
  CSenderRate rate(250);
  const uint32_t phone = 2, flood = 20;
  uint64_t handledFlood = 0;
  int handledPhone = 0;
  // Ten seconds: the phone once a second, the flood every millisecond.
  for (uint64_t ms = 0; ms < 10000; ++ms) {
    if (ms % 1000 == 0) handledPhone += rate.Take(phone, ms) ? 1 : 0;
    handledFlood += rate.Take(flood, ms) ? 1 : 0;
  }
  EXPECT_EQ(handledPhone, 10);
  // The burst, then one each 250 ms.
  EXPECT_EQ(handledFlood, CSenderRate::kBurst + 9999 / 250);
}

TEST(SenderRate, ABurstOfAStateChangeIsHandledWhole) {
  CSenderRate rate(250);
  for (uint32_t i = 0; i < CSenderRate::kBurst; ++i) EXPECT_TRUE(rate.Take(7, 1000)) << i;
  EXPECT_FALSE(rate.Take(7, 1000));
  EXPECT_FALSE(rate.Take(7, 1249));
  EXPECT_TRUE(rate.Take(7, 1250));
  // Idle long enough, the whole burst again.
  for (uint32_t i = 0; i < CSenderRate::kBurst; ++i) EXPECT_TRUE(rate.Take(7, 100000)) << i;
}

// A full table forgets the keys not handled for a while; a phone that announces once a
// second is not among them.
TEST(SenderRate, AFullTableKeepsTheKeysInUse) {
  CSenderRate rate(250);
  const uint64_t phone = 1u << 20;
  uint64_t next = 0;
  for (uint64_t ms = 0; ms < 20000; ms += 10) {
    if (ms % 1000 == 0) {
      EXPECT_TRUE(rate.Take(phone, ms)) << ms;
      EXPECT_TRUE(rate.Tracks(phone)) << ms;
    }
    rate.Take(next++, ms);  // a new key every 10 ms: the table fills after about 10 s
    EXPECT_LE(rate.Tracked(), CSenderRate::kMaxSenders);
  }
  EXPECT_TRUE(rate.Tracks(phone));
  EXPECT_FALSE(rate.Tracks(0));
}

TEST(SenderRate, TheTableIsBounded) {
  CSenderRate rate(250);
  for (uint32_t a = 0; a < 3 * CSenderRate::kMaxSenders; ++a) {
    EXPECT_TRUE(rate.Take(a, a / 100));
    EXPECT_LE(rate.Tracked(), CSenderRate::kMaxSenders);
  }
  CSenderRate unlimited(0);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(unlimited.Take(1, 0));
}

namespace {

std::string Announcement(const std::string& ip, const std::string& mac, const std::string& state = "Update") {
  return "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><device><deviceName>P</deviceName><ipAddress>" + ip +
         "</ipAddress><deviceState>" + state + "</deviceState><macsAddress>" + mac +
         "</macsAddress><port>9024</port><deviceType>Android</deviceType></device>";
}

}  // namespace

TEST(ClaimedDeviceKey, NamesTheDeviceOnlyWhenTheAnnouncedAddressIsTheSenders) {
  const uint64_t phone = ClaimedDeviceKey(Announcement("127.0.0.2", "AA-00-00-00-00-01"), "127.0.0.2");
  EXPECT_NE(phone, 0u);
  // The MAC as the links compare it; the state matters only as "Remove" or not.
  EXPECT_EQ(ClaimedDeviceKey(Announcement("127.0.0.2", "aa-00-00-00-00-01", "Add"), "127.0.0.2"), phone);
  const uint64_t removing = ClaimedDeviceKey(Announcement("127.0.0.2", "AA-00-00-00-00-01", "remove"), "127.0.0.2");
  EXPECT_NE(removing, 0u);
  EXPECT_NE(removing, phone);
  EXPECT_NE(ClaimedDeviceKey(Announcement("127.0.0.2", "AA-00-00-00-00-02"), "127.0.0.2"), phone);
  EXPECT_NE(ClaimedDeviceKey(Announcement("127.0.0.2", ""), "127.0.0.2"), 0u);
  // Anything else is 0: another address, junk, a cut text, nothing.
  EXPECT_EQ(ClaimedDeviceKey(Announcement("127.0.0.3", "AA-00-00-00-00-01"), "127.0.0.2"), 0u);
  EXPECT_EQ(ClaimedDeviceKey(Announcement("127.0.0.22", "AA-00-00-00-00-01"), "127.0.0.2"), 0u);
  EXPECT_EQ(ClaimedDeviceKey(std::string(1400, 'x') + "9024", "127.0.0.2"), 0u);
  EXPECT_EQ(ClaimedDeviceKey("<ipAddress>127.0.0.2", "127.0.0.2"), 0u);
  EXPECT_EQ(ClaimedDeviceKey("", "127.0.0.2"), 0u);
}

// A phone that announces once a second from 127.0.0.2 is handled every time, whatever else
// comes from its address each millisecond once it was heard: junk, announcements of ever
// new MACs, a "Remove" in its name. Each of those gets a few a second handled.
TEST(AnnouncementRate, OnlyAPhonesOwnAnnouncementsSpendItsBudget) {
  const uint32_t address = 2;
  const uint64_t phone = ClaimedDeviceKey(Announcement("127.0.0.2", "AA-00-00-00-00-01"), "127.0.0.2");
  const uint64_t remove = ClaimedDeviceKey(Announcement("127.0.0.2", "AA-00-00-00-00-01", "Remove"), "127.0.0.2");
  const struct {
    const char* what;
    std::function<uint64_t(uint64_t ms)> other;  // the other datagram of that millisecond
  } rows[] = {
      {"junk", [](uint64_t) { return uint64_t(0); }},
      {"ever new MACs",
       [](uint64_t ms) {
         return ClaimedDeviceKey(Announcement("127.0.0.2", "MAC-" + std::to_string(ms)), "127.0.0.2");
       }},
      {"a Remove in its name", [&](uint64_t) { return remove; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    CAnnouncementRate rate(250);
    int handledPhone = 0;
    uint64_t handledOther = 0;
    for (uint64_t ms = 0; ms < 10000; ++ms) {
      if (ms % 1000 == 0) handledPhone += rate.Take(address, phone, ms) ? 1 : 0;
      handledOther += rate.Take(address, row.other(ms), ms) ? 1 : 0;
    }
    EXPECT_EQ(handledPhone, 10);
    EXPECT_LE(handledOther, CSenderRate::kBurst + 10000 / 250);
  }
  // The phone's own flood is its own: a few a second.
  CAnnouncementRate rate(250);
  uint64_t handled = 0;
  for (uint64_t ms = 0; ms < 10000; ++ms) handled += rate.Take(address, phone, ms) ? 1 : 0;
  EXPECT_EQ(handled, CSenderRate::kBurst + 9999 / 250);
}
