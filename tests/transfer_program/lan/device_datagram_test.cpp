// Announcements of other devices, one by one through OnDeviceDatagram, and the expiry of
// the links, on a clock the test moves.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "tests/fakes/fake_lan_phone.h"
#include "tests/support/fixed_clock.h"
#include "tests/transfer_program/lan/lan_test_support.h"
#include "transfer_program/lan/lan_device_manager.h"

using lan_testing::Posted;
using testing_support::FakeLanPhone;

namespace {

constexpr char kDomain[] = "vantyx.com";

std::string Describe(const Posted& p) {
  std::string name;
  switch (p.msg) {
    case WM_LAN_DEVICE_ADD: name = "ADD"; break;
    case WM_LAN_DEVICE_REMOVE: name = "REMOVE"; break;
    case WM_LAN_DEVICE_RENAME: name = "RENAME"; break;
    case WM_LAN_DEVICE_OWNER:
      return "OWNER " + platform::Utf16ToUtf8(p.text) + " " + std::to_string(p.lParam);
    default: name = std::to_string(p.msg);
  }
  const discover_devices_tag& r = p.record;
  std::string fields;
  for (const std::u16string* f : {&r.address, &r.name, &r.state, &r.port, &r.type, &r.deviceId, &r.mac})
    fields += (fields.empty() ? "" : "/") + platform::Utf16ToUtf8(*f);
  return name + " " + fields + " " + std::to_string(p.lParam);
}

SYSTEMTIME At(int secondsAfterBase) {
  // The base is ten seconds before midnight, so expiry runs across a change of date.
  int total = 23 * 3600 + 59 * 60 + 50 + secondsAfterBase;
  SYSTEMTIME t{2026, 12, 6, 12, 0, 0, 0, 250};
  if (total >= 86400) {
    total -= 86400;
    t.wDay = 13;
    t.wDayOfWeek = 0;
  }
  t.wHour = static_cast<WORD>(total / 3600);
  t.wMinute = static_cast<WORD>(total / 60 % 60);
  t.wSecond = static_cast<WORD>(total % 60);
  return t;
}

// An announcement from a phone; `extra` adds or (with an empty value "-") removes fields.
std::string Phone(const std::string& name, const std::string& ip, const std::string& state, const std::string& mac,
                  std::map<std::string, std::string> extra = {}) {
  std::map<std::string, std::string> fields = {{"deviceName", name}, {"ipAddress", ip},       {"deviceState", state},
                                               {"macsAddress", mac}, {"port", "9024"},         {"deviceType", "Android"}};
  for (auto& [k, v] : extra) {
    if (v == "-")
      fields.erase(k);
    else
      fields[k] = v;
  }
  return FakeLanPhone::Announcement(fields);
}

// The fixed local time, with a tick count that follows it: the links' room is judged on the
// tick count, their expiry on the local time.
class LocalClock : public testing_support::ScopedFixedClock {
 public:
  using ScopedFixedClock::ScopedFixedClock;
  uint64_t TickCount64() override {
    const SYSTEMTIME t = LocalTime();
    return uint64_t(LinkSeconds(t)) * 1000 + t.wMilliseconds;
  }
};

class DeviceDatagrams : public ::testing::Test {
 protected:
  DeviceDatagrams() : clock(At(0)), manager(Config(), LanTiming{}, view, shell, adapters) {
    manager.LoadServiceDomain();
  }
  static LanConfig Config() {
    LanConfig c;
    c.serviceDomain = platform::Utf8ToUtf16(kDomain);
    return c;
  }

  LocalClock clock;
  lan_testing::RecordingView view;
  lan_testing::FixedShell shell;
  lan_testing::FakeAdapterSource adapters;
  CLanDeviceManager manager;
};

}  // namespace

TEST_F(DeviceDatagrams, AnnouncementsAndExpiry) {
  struct Step {
    int at;
    std::string datagram;  // empty: an expiry tick
    std::string source;
    std::vector<std::string> posts;
    size_t links;
  };
  const std::string kMi = "AA-00-00-00-00-01";
  const Step steps[] = {
      {0, Phone("Mi", "127.0.0.2", "Add", kMi), "127.0.0.2",
       {"ADD 127.0.0.2/Mi/Add/9024/Android/unknown/AA-00-00-00-00-01 0"}, 1},
      {1, Phone("mi", "127.0.0.2", "Update", "aa-00-00-00-00-01"), "127.0.0.2", {}, 1},
      // The same MAC from another address is another device, linked beside the first.
      {2, Phone("Mi2", "127.0.0.3", "Update", kMi), "127.0.0.3",
       {"ADD 127.0.0.3/Mi2/Update/9024/Android/unknown/AA-00-00-00-00-01 0"}, 2},
      // A user of the service: OWNER first, before any other handling; another name renames.
      {3, Phone("Mi2", "127.0.0.2", "Update", kMi, {{"username", "li"}, {"server", kDomain}, {"deviceid", "D1"}}),
       "127.0.0.2", {"OWNER 127.0.0.2%D1 1", "RENAME 127.0.0.2/Mi2/Update/9024/Android/D1/AA-00-00-00-00-01 1"}, 2},
      // A server that differs only in case is not the service.
      {4, Phone("Mi2", "127.0.0.2", "Update", kMi, {{"username", "li"}, {"server", "Vantyx.com"}, {"deviceid", "D1"}}),
       "127.0.0.2", {"OWNER 127.0.0.2%D1 0"}, 2},
      // The announced address must be the sender's.
      {5, Phone("Forged", "10.0.0.9", "Add", "BB-00-00-00-00-02"), "127.0.0.2", {}, 2},
      {5, Phone("Nobody", "127.0.0.9", "Remove", "CC-00-00-00-00-09"), "127.0.0.9", {}, 2},
      // A device cannot remove another's link by announcing its MAC.
      {5, Phone("Mi", "127.0.0.9", "Remove", kMi), "127.0.0.9", {}, 2},
      {6, Phone("B", "127.0.0.4", "Add", "BB-00-00-00-00-02"), "127.0.0.4",
       {"ADD 127.0.0.4/B/Add/9024/Android/unknown/BB-00-00-00-00-02 0"}, 3},
      {7, Phone("C", "127.0.0.5", "Add", "CC-00-00-00-00-03"), "127.0.0.5",
       {"ADD 127.0.0.5/C/Add/9024/Android/unknown/CC-00-00-00-00-03 0"}, 4},
      {7, Phone("D", "127.0.0.6", "Add", "DD-00-00-00-00-04"), "127.0.0.6",
       {"ADD 127.0.0.6/D/Add/9024/Android/unknown/DD-00-00-00-00-04 0"}, 5},
      // B leaves the list and keeps its place until it is stale.
      {8, Phone("B", "127.0.0.4", "remove", "BB-00-00-00-00-02"), "127.0.0.4",
       {"REMOVE 127.0.0.4/B/remove/9024/Android/unknown/BB-00-00-00-00-02 0"}, 5},
      // Mi2 at 127.0.0.3 was last heard at 2, Mi at 4: each stays at exactly 20 s and goes
      // at 21, across midnight.
      {22, "", "", {}, 4},  // B's place, without a post
      {23, "", "", {"REMOVE 127.0.0.3//////AA-00-00-00-00-01 0"}, 3},
      {24, "", "", {}, 3},
      {25, "", "", {"REMOVE 127.0.0.2//////AA-00-00-00-00-01 0"}, 2},
      {26, "", "", {}, 2},
      // C and D were heard together: both go at the same tick.
      {28, "", "", {"REMOVE 127.0.0.5//////CC-00-00-00-00-03 0", "REMOVE 127.0.0.6//////DD-00-00-00-00-04 0"}, 0},
      {29, "", "", {}, 0},
      // Announcements without a MAC are told apart by their address.
      {30, Phone("E", "127.0.0.7", "Add", "", {{"macsAddress", "-"}}), "127.0.0.7",
       {"ADD 127.0.0.7/E/Add/9024/Android/unknown/ 0"}, 1},
      {31, Phone("F", "127.0.0.8", "Add", "", {{"macsAddress", "-"}}), "127.0.0.8",
       {"ADD 127.0.0.8/F/Add/9024/Android/unknown/ 0"}, 2},
      {31, Phone("E2", "127.0.0.7", "Update", "", {{"macsAddress", "-"}}), "127.0.0.7",
       {"RENAME 127.0.0.7/E2/Update/9024/Android/unknown/ 0"}, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE("at " + std::to_string(s.at) + " " + s.datagram);
    clock.Set(At(s.at));
    if (s.datagram.empty()) {
      manager.ExpireDeviceLinks();
    } else {
      manager.OnDeviceDatagram(s.datagram.data(), s.datagram.size(), s.source);
    }
    std::vector<std::string> posts;
    for (const Posted& p : view.Take()) posts.push_back(Describe(p));
    EXPECT_EQ(posts, s.posts);
    EXPECT_EQ(manager.GetLinkCount(), s.links);
  }
}

TEST_F(DeviceDatagrams, RepeatMovesTheLastHeardTimeAndRenameDoesNot) {
  const std::string mac = "AA-00-00-00-00-01";
  const std::string add = Phone("Mi", "127.0.0.2", "Add", mac);
  manager.OnDeviceDatagram(add.data(), add.size(), "127.0.0.2");
  clock.Set(At(5));
  manager.OnDeviceDatagram(add.data(), add.size(), "127.0.0.2");
  device_link_tag link;
  ASSERT_TRUE(manager.FindLink(u"AA-00-00-00-00-01", &link));
  EXPECT_EQ(link.lastHeard.wSecond, At(5).wSecond);
  EXPECT_EQ(link.commandPort, std::u16string(u"9090"));
  EXPECT_EQ(link.receiveState, device_link_tag::RECEIVE_IDLE);
  EXPECT_EQ(link.push, nullptr);

  clock.Set(At(8));
  const std::string renamed = Phone("Other", "127.0.0.2", "Update", mac);
  manager.OnDeviceDatagram(renamed.data(), renamed.size(), "127.0.0.2");
  ASSERT_TRUE(manager.FindLink(u"AA-00-00-00-00-01", &link));
  EXPECT_EQ(link.name, u"Other");
  EXPECT_EQ(link.lastHeard.wSecond, At(5).wSecond);
}

TEST_F(DeviceDatagrams, NothingHappensWithoutTheView) {
  view.active = false;
  const std::string add = Phone("Mi", "127.0.0.2", "Add", "AA-00-00-00-00-01");
  EXPECT_EQ(manager.OnDeviceDatagram(add.data(), add.size(), "127.0.0.2"), S_FALSE);
  view.active = true;
  EXPECT_EQ(manager.OnDeviceDatagram(add.data(), add.size(), "127.0.0.2"), S_OK);
  view.active = false;
  clock.Set(At(60));
  manager.ExpireDeviceLinks();
  EXPECT_EQ(manager.GetLinkCount(), 1u);
  EXPECT_EQ(view.Take().size(), 1u);
}

// One address holds at most its share of the table: its next MAC waits until one of its
// own links is stale, and then takes that one's place.
TEST_F(DeviceDatagrams, OneAddressHoldsItsShare) {
  auto announce = [&](int mac) {
    const std::string add = Phone("P" + std::to_string(mac), "127.0.0.2", "Add", "MAC-" + std::to_string(mac));
    return manager.OnDeviceDatagram(add.data(), add.size(), "127.0.0.2");
  };
  auto posts = [&] {
    std::vector<std::string> described;
    for (const Posted& p : view.Take()) described.push_back(Describe(p));
    return described;
  };
  for (int mac = 0; mac < int(kMaxLinksPerAddress); ++mac) ASSERT_EQ(announce(mac), S_OK) << mac;
  posts();
  EXPECT_EQ(announce(9), S_FALSE);
  EXPECT_EQ(posts(), std::vector<std::string>{});
  // MAC-3 was last heard at 0: at 4 it is stale, the others are heard again.
  clock.Set(At(4));
  for (int mac = 0; mac < int(kMaxLinksPerAddress) - 1; ++mac) ASSERT_EQ(announce(mac), S_OK);
  EXPECT_EQ(announce(9), S_OK);
  EXPECT_EQ(posts(), (std::vector<std::string>{"REMOVE 127.0.0.2//////MAC-3 0",
                                               "ADD 127.0.0.2/P9/Add/9024/Android/unknown/MAC-9 0"}));
  EXPECT_EQ(manager.GetLinkCount(), kMaxLinksPerAddress);
}

// A full table makes room for a device that announces itself: a stale link, else, once a
// minute, the youngest link of the most crowded address.
TEST_F(DeviceDatagrams, AFullTableMakesRoomForANewDevice) {
  auto address = [](int i) { return "127.0." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200); };
  auto announce = [&](const std::string& ip, const std::string& mac) {
    const std::string add = Phone("P", ip, "Add", mac);
    return manager.OnDeviceDatagram(add.data(), add.size(), ip);
  };
  auto announceAll = [&](int except) {
    for (int i = 0; i < int(kMaxDeviceLinks) - 2; ++i) {
      if (i != except) announce(address(i), "MAC-" + address(i));
    }
  };
  // Two MACs at 127.0.0.2, the second a second later, then one link at each of 254 more
  // addresses.
  ASSERT_EQ(announce("127.0.0.2", "MAC-A"), S_OK);
  clock.Set(At(1));
  ASSERT_EQ(announce("127.0.0.2", "MAC-B"), S_OK);
  for (int i = 0; i < int(kMaxDeviceLinks) - 2; ++i) ASSERT_EQ(announce(address(i), "MAC-" + address(i)), S_OK) << i;
  ASSERT_EQ(manager.GetLinkCount(), kMaxDeviceLinks);
  view.Take();
  auto removed = [&] {
    std::vector<std::string> gone;
    for (const Posted& p : view.Take()) {
      if (p.msg == WM_LAN_DEVICE_REMOVE) gone.push_back(platform::Utf16ToUtf8(p.record.mac));
    }
    return gone;
  };
  // At 2 every link is fresh: the most crowded address makes room, its youngest link.
  clock.Set(At(2));
  ASSERT_EQ(announce("127.0.0.3", "NEW-1"), S_OK);
  EXPECT_EQ(removed(), std::vector<std::string>{"MAC-B"});
  // At 5 all but one are heard again: the stale one goes.
  clock.Set(At(5));
  announceAll(7);
  announce("127.0.0.2", "MAC-A");
  announce("127.0.0.3", "NEW-1");
  ASSERT_EQ(announce("127.0.0.4", "NEW-2"), S_OK);
  EXPECT_EQ(removed(), std::vector<std::string>{"MAC-" + address(7)});
  // None stale, within the minute: no link that announces goes.
  clock.Set(At(6));
  EXPECT_EQ(announce("127.0.0.5", "NEW-3"), S_FALSE);
  EXPECT_EQ(removed(), std::vector<std::string>{});
  // A minute on, every link heard again: the youngest goes.
  clock.Set(At(63));
  announceAll(7);
  for (const auto& [ip, mac] : {std::pair{"127.0.0.2", "MAC-A"}, {"127.0.0.3", "NEW-1"}, {"127.0.0.4", "NEW-2"}})
    announce(ip, mac);
  ASSERT_EQ(announce("127.0.0.5", "NEW-3"), S_OK);
  EXPECT_EQ(removed(), std::vector<std::string>{"NEW-2"});
  EXPECT_EQ(manager.GetLinkCount(), kMaxDeviceLinks);
  device_link_tag link;
  for (const char16_t* mac : {u"NEW-1", u"NEW-3", u"MAC-A"}) EXPECT_TRUE(manager.FindLink(mac, &link));
}

TEST_F(DeviceDatagrams, PostRemoveAllDevicesKeepsTheLinks) {
  for (const char* ip : {"127.0.0.2", "127.0.0.3"}) {
    const std::string add = Phone("P", ip, "Add", std::string("MAC-") + ip);
    manager.OnDeviceDatagram(add.data(), add.size(), ip);
  }
  view.Take();
  manager.PostRemoveAllDevices();
  std::vector<std::string> posts;
  for (const Posted& p : view.Take()) posts.push_back(Describe(p));
  EXPECT_EQ(posts, (std::vector<std::string>{"REMOVE 127.0.0.2//////MAC-127.0.0.2 0",
                                             "REMOVE 127.0.0.3//////MAC-127.0.0.3 0"}));
  EXPECT_EQ(manager.GetLinkCount(), 2u);
}

TEST(SanitizeFileName, ReplacesTheNineCharacters) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"a:b?c", u"a#b#c"},
      {u"\\/:*?'<>|", u"#########"},
      {u"say \"hi\".txt", u"say \"hi\".txt"},
      {u"文件.txt", u"文件.txt"},
  };
  for (auto [in, out] : cases) {
    CLanDeviceManager::SanitizeFileName(in);
    EXPECT_EQ(in, out);
  }
}
