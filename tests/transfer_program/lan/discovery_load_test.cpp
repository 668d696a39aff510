// Discovery under the load of a household and of a hostile sender: eight phones that
// announce once a second and offer files at once, and a flood from one address, all on the
// loopback network (the PC on 127.0.0.1, the phones on 127.0.0.x).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "tests/fakes/announcing_phones.h"
#include "tests/fakes/fake_lan_phone.h"
#include "tests/fakes/fake_lan_phone_transfer.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"
#include "tests/transfer_program/lan/lan_test_support.h"
#include "transfer_program/lan/lan_device_manager.h"

using testing_support::AnnouncingPhones;
using testing_support::DatagramFlood;
using testing_support::Eventually;
using testing_support::FakeLanPhone;
using testing_support::FakeLanPhoneSender;
using testing_support::PhoneRequest;

namespace {

// A bound against a scanner that falls behind (it took 15 to 91 s when it paused after
// every datagram), not a measure: linking takes about one announcement interval.
constexpr auto kFewSeconds = std::chrono::seconds(10);

class DiscoveryLoad : public ::testing::Test {
 protected:
  DiscoveryLoad() : port(FakeLanPhone::FreeUdpPort()) {
    shell.folder = platform::Utf8ToUtf16(root / "received");
    const LanConfig c = lan_testing::LoopbackConfig(port);
    LanTiming t;
    t.socketTimeout = 100;
    t.errorPause = 5;
    t.removeRepeatPause = 1;
    t.expiryTick = 200;
    t.expirySeconds = 3;  // a phone starved for three seconds would go
    t.piecePause = 0;
    t.documentSendPause = 0;
    t.listenWait = 50;
    t.listenIdlePause = 0;
    t.documentDeadline = DWORD(testing_support::kPatience.count());
    manager = std::make_unique<CLanDeviceManager>(c, t, view, shell, adapters);
    manager->SetLocalAdapter(lan_testing::LoopbackAdapter());
  }
  ~DiscoveryLoad() override { manager->Stop(); }

  // The addresses the view was told of (added and not removed since), and every removal.
  void Collect() {
    for (const auto& p : view.Take()) {
      const std::string address = platform::Utf16ToUtf8(p.record.address);
      if (p.msg == WM_LAN_DEVICE_ADD) linked.insert(address);
      if (p.msg == WM_LAN_DEVICE_REMOVE) {
        linked.erase(address);
        removed.push_back(address);
      }
      if (p.msg == WM_LAN_FILE_REQUEST) {
        for (const auto& o : p.offers) offered.insert(platform::Utf16ToUtf8(o.address));
      }
    }
  }
  bool Linked(const std::string& address) { return linked.count(address) > 0; }

  testing_support::TempRoot root;
  uint16_t port;
  lan_testing::RecordingView view;
  lan_testing::FixedShell shell;
  lan_testing::FakeAdapterSource adapters;
  std::unique_ptr<CLanDeviceManager> manager;
  std::set<std::string> linked, offered;
  std::vector<std::string> removed;
};

}  // namespace

// Eight phones, all with one MAC, announce once a second and offer a file as soon as they
// start: every one is linked within a few seconds, and every offer is shown and received.
TEST_F(DiscoveryLoad, EightPhonesAnnouncingOnceASecondAreAllLinkedAndServed) {
  ASSERT_NE(port, 0);
  ASSERT_EQ(manager->Start(), S_OK);
  const auto start = std::chrono::steady_clock::now();
  AnnouncingPhones phones(port, 8, 2, 1000, "AA-BB-CC-DD-EE-FF");
  ASSERT_TRUE(phones.Ready());
  std::vector<std::unique_ptr<FakeLanPhoneSender>> senders;
  for (int i = 0; i < 8; ++i) {
    senders.push_back(std::make_unique<FakeLanPhoneSender>(phones.Address(i)));
    ASSERT_TRUE(
        senders.back()->Offer(manager->GetCommandPort(), PhoneRequest(phones.Name(i), {{"1", "photo.jpg", "5"}})));
  }
  ASSERT_TRUE(Eventually([&] {
    Collect();
    return linked.size() == 8 && offered.size() == 8;
  })) << linked.size()
      << " linked, " << offered.size() << " offers shown";
  EXPECT_LT(std::chrono::steady_clock::now() - start, kFewSeconds);
  EXPECT_EQ(manager->GetLinkCount(), 8u);
  // Longer than the expiry: a scanner that falls behind lets the phones' links go.
  testing_support::GiveOtherThreadsTime(std::chrono::seconds(5));
  Collect();
  EXPECT_TRUE(removed.empty()) << removed.size() << " links expired, the first " << removed.front();
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(phones.Address(i));
    const std::u16string address = platform::Utf8ToUtf16(phones.Address(i));
    auto progress = std::make_shared<lan_testing::RecordingProgress>();
    ASSERT_EQ(manager->SendAgreeResponse(address, progress), S_OK);
    ASSERT_TRUE(senders[size_t(i)]->ConnectData(FakeLanPhoneSender::PortOf(senders[size_t(i)]->Answer())));
    ASSERT_TRUE(senders[size_t(i)]->SendData("12345"));
    ASSERT_TRUE(Eventually([&] { return progress->Count(LAN_PROGRESS_ALL_DONE) == 1; }));
  }
  Collect();
  EXPECT_TRUE(removed.empty());
}

// A flood from one address: a linked phone neither expires nor waits, a phone that starts
// during the flood is linked within a few seconds, and the flood's sender is one link.
TEST_F(DiscoveryLoad, AFloodFromOneAddressNeitherExpiresNorDelaysAnotherPhone) {
  ASSERT_NE(port, 0);
  ASSERT_EQ(manager->Start(), S_OK);
  AnnouncingPhones first(port, 1, 2, 500);
  ASSERT_TRUE(first.Ready());
  ASSERT_TRUE(Eventually([&] {
    Collect();
    return Linked("127.0.0.2");
  }));
  const std::string flooding = FakeLanPhone::Announcement({{"deviceName", "Flood"},
                                                           {"ipAddress", "127.0.0.20"},
                                                           {"deviceState", "Add"},
                                                           {"macsAddress", "EE-EE-EE-EE-EE-EE"},
                                                           {"port", std::to_string(port)},
                                                           {"deviceType", "Android"}});
  DatagramFlood flood(port, "127.0.0.20", flooding, 5);
  ASSERT_TRUE(flood.Ready());
  const auto start = std::chrono::steady_clock::now();
  AnnouncingPhones second(port, 1, 3, 500);
  ASSERT_TRUE(second.Ready());
  ASSERT_TRUE(Eventually([&] {
    Collect();
    return Linked("127.0.0.3");
  }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kFewSeconds);
  // Longer than the expiry: the first phone stays.
  testing_support::GiveOtherThreadsTime(std::chrono::seconds(5));
  Collect();
  EXPECT_GT(flood.Sent(), 5000u);
  EXPECT_TRUE(removed.empty()) << removed.front();
  EXPECT_TRUE(Linked("127.0.0.2"));
  EXPECT_TRUE(Linked("127.0.0.20"));
  EXPECT_EQ(manager->GetLinkCount(), 3u);
}
