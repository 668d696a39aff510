// Discovery under the load of a household and of a hostile sender: eight phones that
// announce once a second and offer files at once, and a flood from one address, all on the
// loopback network (the PC on 127.0.0.1, the phones on 127.0.0.x).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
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
    Make([](LanTiming&) {});
  }
  ~DiscoveryLoad() override { manager->Stop(); }

  // A manager with the fixture's timing, changed by `adjust`; before Start.
  void Make(const std::function<void(LanTiming&)>& adjust) {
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
    adjust(t);
    if (manager) manager->Stop();
    manager = std::make_unique<CLanDeviceManager>(c, t, view, shell, adapters);
    manager->SetLocalAdapter(lan_testing::LoopbackAdapter());
  }

  // The phone at `address` offers one file, is agreed to and sends it; the file as stored.
  std::string ReceiveWhole(FakeLanPhoneSender& sender, const std::string& address, const std::string& folder) {
    auto progress = std::make_shared<lan_testing::RecordingProgress>();
    if (manager->SendAgreeResponse(platform::Utf8ToUtf16(address), progress) != S_OK) return "(not agreed)";
    if (!sender.ConnectData(FakeLanPhoneSender::PortOf(sender.Answer()))) return "(no data connection)";
    if (!sender.SendData("12345")) return "(not sent)";
    if (!Eventually([&] { return progress->Count(LAN_PROGRESS_ALL_DONE) == 1; })) return "(not done)";
    std::ifstream in(root / ("received/" + folder + "/photo.jpg"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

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
  // 256 addresses that announce once a second, from 127.0.0.10 on, hold every place.
  void FillTheTable(std::unique_ptr<AnnouncingPhones>* crowd) {
    ASSERT_NE(port, 0);
    Make([](LanTiming& t) { t.expirySeconds = 20; });
    ASSERT_EQ(manager->Start(), S_OK);
    *crowd = std::make_unique<AnnouncingPhones>(port, int(kMaxDeviceLinks), 10, 1000);
    ASSERT_TRUE((*crowd)->Ready());
    ASSERT_TRUE(Eventually([&] { return manager->GetLinkCount() == kMaxDeviceLinks; }));
  }
  bool EventuallyLinked(const std::string& address) {
    return Eventually([&] {
      Collect();
      return Linked(address);
    });
  }

  // A phone that offers a file and then announces itself at 127.0.0.2 links within a few
  // seconds, and its file is stored whole. With `announcing`, the phone goes on announcing
  // after, as long as the test keeps it.
  void ExpectANewPhoneLinkedAndItsOfferStored(std::unique_ptr<AnnouncingPhones>* announcing = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    FakeLanPhoneSender sender("127.0.0.2");
    ASSERT_TRUE(sender.Offer(manager->GetCommandPort(), PhoneRequest("Phone0", {{"1", "photo.jpg", "5"}})));
    auto owned = std::make_unique<AnnouncingPhones>(port, 1, 2, 1000);
    AnnouncingPhones& phone = *owned;
    if (announcing) *announcing = std::move(owned);
    ASSERT_TRUE(phone.Ready());
    ASSERT_TRUE(Eventually([&] {
      Collect();
      return Linked("127.0.0.2") && offered.count("127.0.0.2") == 1;
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kFewSeconds);
    EXPECT_EQ(ReceiveWhole(sender, "127.0.0.2", "Phone0"), "12345");
  }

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
  ASSERT_TRUE(EventuallyLinked("127.0.0.2"));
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
  ASSERT_TRUE(EventuallyLinked("127.0.0.3"));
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

namespace {

std::string Announcement(const std::string& name, const std::string& ip, const std::string& mac, uint16_t port,
                         const std::string& state = "Update") {
  return FakeLanPhone::Announcement({{"deviceName", name},
                                     {"ipAddress", ip},
                                     {"deviceState", state},
                                     {"macsAddress", mac},
                                     {"port", std::to_string(port)},
                                     {"deviceType", "Android"}});
}

}  // namespace

// Four addresses that announce 70 MACs each, in turn, as fast as their budget lets them
// (one datagram each every 55 ms, against one handled every 50): they hold their share of
// the table and no more, and a phone that comes later links within a few seconds and its
// offer is stored whole.
TEST_F(DiscoveryLoad, FourAddressesWithManyMacsLeaveRoomForANewPhone) {
  ASSERT_NE(port, 0);
  Make([](LanTiming& t) {
    t.senderInterval = 50;
    t.expirySeconds = 20;
  });
  ASSERT_EQ(manager->Start(), S_OK);
  AnnouncingPhones crowd(port, 4, 30, 55, std::string(), 70);
  ASSERT_TRUE(crowd.Ready());
  // Long enough for 4 x 18 new MACs a second to fill a table without shares.
  testing_support::GiveOtherThreadsTime(std::chrono::seconds(5));
  EXPECT_LE(manager->GetLinkCount(), 4 * kMaxLinksPerAddress);
  ASSERT_NO_FATAL_FAILURE(ExpectANewPhoneLinkedAndItsOfferStored());
  EXPECT_LE(manager->GetLinkCount(), 4 * kMaxLinksPerAddress + 1);
}

// 256 addresses that announce once a second fill the table; a phone that comes later takes
// the place of one of them within a few seconds, and its offer is stored whole. The one it
// displaced keeps announcing, and the table does not churn: in the 8 s that follow no
// other link goes, and the new phone stays listed.
TEST_F(DiscoveryLoad, AFullTableMakesRoomForANewPhoneAndThenKeepsItsLinks) {
  std::unique_ptr<AnnouncingPhones> crowd;  // announcing to the end
  ASSERT_NO_FATAL_FAILURE(FillTheTable(&crowd));
  Collect();
  removed.clear();
  std::unique_ptr<AnnouncingPhones> newPhone;
  ASSERT_NO_FATAL_FAILURE(ExpectANewPhoneLinkedAndItsOfferStored(&newPhone));
  testing_support::GiveOtherThreadsTime(std::chrono::seconds(8));
  Collect();
  EXPECT_EQ(removed.size(), 1u) << "the first " << (removed.empty() ? std::string() : removed.front());
  EXPECT_TRUE(Linked("127.0.0.2"));
  EXPECT_EQ(manager->GetLinkCount(), kMaxDeviceLinks);
}

// 256 addresses announce once a second and each offers a file that nobody answers: a phone
// that comes later still takes a place within a few seconds and its offer is stored whole;
// the offer of the link that gave its place is refused, and the dialog that would agree to
// it learns that it is gone.
TEST_F(DiscoveryLoad, AFullTableOfUnansweredOffersStillTakesANewPhone) {
  std::unique_ptr<AnnouncingPhones> owned;
  ASSERT_NO_FATAL_FAILURE(FillTheTable(&owned));
  AnnouncingPhones& crowd = *owned;
  std::map<std::string, std::unique_ptr<FakeLanPhoneSender>> senders;
  for (int i = 0; i < int(kMaxDeviceLinks); ++i) {
    auto sender = std::make_unique<FakeLanPhoneSender>(crowd.Address(i));
    ASSERT_TRUE(sender->Offer(manager->GetCommandPort(), PhoneRequest(crowd.Name(i), {{"1", "x.bin", "1"}})));
    senders[crowd.Address(i)] = std::move(sender);
  }
  ASSERT_TRUE(Eventually([&] {
    Collect();
    return offered.size() == kMaxDeviceLinks;
  })) << offered.size() << " offers shown";
  removed.clear();
  ASSERT_NO_FATAL_FAILURE(ExpectANewPhoneLinkedAndItsOfferStored());
  Collect();
  ASSERT_EQ(removed.size(), 1u);
  const std::string gone = removed.front();
  ASSERT_EQ(senders.count(gone), 1u) << gone;
  EXPECT_EQ(senders[gone]->Answer(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
            "<protocol version=\"2.0\">\n"
            "<command name=\"RESPONSE\" agree=\"0\" reason=\"DownLoading Files\"/>\n"
            "</protocol>");
  EXPECT_EQ(manager->SendAgreeResponse(platform::Utf8ToUtf16(gone), std::make_shared<lan_testing::RecordingProgress>()),
            E_ABORT);
}

// Four other MACs announced from a phone's own address, as fast as they are taken, and a
// "Remove" in the phone's name every 100 ms: the phone keeps its place in its address's
// share (the fourth forged MAC never gets one), is listed again at each of its own
// announcements, and its offer is stored whole.
TEST_F(DiscoveryLoad, OtherMacsAtAPhonesAddressDoNotTakeItsPlace) {
  ASSERT_NE(port, 0);
  ASSERT_EQ(manager->Start(), S_OK);
  AnnouncingPhones phone(port, 1, 2, 1000);
  ASSERT_TRUE(phone.Ready());
  ASSERT_TRUE(EventuallyLinked("127.0.0.2"));
  std::vector<std::string> forged;
  for (int i = 0; i < 4; ++i)
    forged.push_back(Announcement("Forged" + std::to_string(i), "127.0.0.2", "BB-00-00-00-00-0" + std::to_string(i), port));
  DatagramFlood others(port, "127.0.0.2", forged, 4, 20);
  DatagramFlood removes(port, "127.0.0.2", {Announcement("Phone0", "127.0.0.2", "AA-00-00-00-00-00", port, "Remove")},
                        1, 100);
  ASSERT_TRUE(others.Ready() && removes.Ready());
  FakeLanPhoneSender sender("127.0.0.2");
  ASSERT_TRUE(sender.Offer(manager->GetCommandPort(), PhoneRequest("Phone0", {{"1", "photo.jpg", "5"}})));
  device_link_tag link;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(manager->FindLink(u"AA-00-00-00-00-00", &link)) << "the phone lost its place";
    EXPECT_FALSE(manager->FindLink(u"BB-00-00-00-00-03", &link) && manager->FindLink(u"BB-00-00-00-00-02", &link) &&
                 manager->FindLink(u"BB-00-00-00-00-01", &link) && manager->FindLink(u"BB-00-00-00-00-00", &link));
    testing_support::GiveOtherThreadsTime(std::chrono::milliseconds(50));
  }
  EXPECT_GT(removes.Sent(), 20u);
  ASSERT_TRUE(Eventually([&] {
    Collect();
    return offered.count("127.0.0.2") == 1;
  }));
  EXPECT_EQ(ReceiveWhole(sender, "127.0.0.2", "Phone0"), "12345");
}

// A phone's budget is spent only by its own announcements: four phones announce once a
// second, and from each phone's address comes, every millisecond, one kind of datagram
// that is not its announcement. None of them expires.
TEST_F(DiscoveryLoad, OnlyAPhonesOwnAnnouncementsSpendItsBudget) {
  ASSERT_NE(port, 0);
  ASSERT_EQ(manager->Start(), S_OK);
  AnnouncingPhones phones(port, 4, 2, 1000);
  ASSERT_TRUE(phones.Ready());
  ASSERT_TRUE(Eventually([&] {
    Collect();
    return linked.size() == 4;
  }));
  std::vector<std::string> newMacs;
  for (int i = 0; i < 500; ++i)
    newMacs.push_back(Announcement("Other", "127.0.0.4", "BB-00-00-00-" + std::to_string(1000 + i), port));
  const struct {
    const char* what;
    std::string from;
    std::vector<std::string> texts;
  } rows[] = {
      // Not accepted: from another port, without the discovery port in its text.
      {"another port", "127.0.0.2", {std::string(200, 'x')}},
      // Accepted (the port is in the text), but no announcement.
      {"junk", "127.0.0.3", {std::string(1000, 'x') + std::to_string(port)}},
      // Others' announcements from the phone's address: ever new MACs.
      {"other devices", "127.0.0.4", newMacs},
      // Announcements in the phone's name that claim another address.
      {"forged", "127.0.0.5", {Announcement("Phone3", "10.0.0.5", "AA-00-00-00-00-03", port)}},
  };
  std::vector<std::unique_ptr<DatagramFlood>> floods;
  for (const auto& row : rows) {
    floods.push_back(std::make_unique<DatagramFlood>(port, row.from, row.texts, 1, 1));
    ASSERT_TRUE(floods.back()->Ready()) << row.what;
  }
  Collect();
  removed.clear();
  // Twice the expiry.
  testing_support::GiveOtherThreadsTime(std::chrono::seconds(6));
  Collect();
  for (size_t i = 0; i < floods.size(); ++i) EXPECT_GT(floods[i]->Sent(), 2000u) << rows[i].what;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Linked(phones.Address(i))) << rows[i].what;
  EXPECT_TRUE(removed.empty()) << removed.size() << " removed, the first " << removed.front();
  // The other devices at 127.0.0.4 hold its share and no more.
  EXPECT_LE(manager->GetLinkCount(), 4 + kMaxLinksPerAddress - 1);
}

// A "Remove" in a phone's name every 250 ms, forged from its address, while the phone
// announces itself once a second: the phone's offer, posted before, is answered and its
// file stored whole.
TEST_F(DiscoveryLoad, AForgedRemoveLosesNoOfferPosted) {
  ASSERT_NE(port, 0);
  ASSERT_EQ(manager->Start(), S_OK);
  AnnouncingPhones phone(port, 1, 2, 1000);
  ASSERT_TRUE(phone.Ready());
  ASSERT_TRUE(EventuallyLinked("127.0.0.2"));
  FakeLanPhoneSender sender("127.0.0.2");
  ASSERT_TRUE(sender.Offer(manager->GetCommandPort(), PhoneRequest("Phone0", {{"1", "photo.jpg", "5"}})));
  ASSERT_TRUE(Eventually([&] {
    Collect();
    return offered.count("127.0.0.2") == 1;
  }));
  removed.clear();
  {
    DatagramFlood forged(port, "127.0.0.2", {Announcement("Phone0", "127.0.0.2", "AA-00-00-00-00-00", port, "Remove")},
                         1, 250);
    ASSERT_TRUE(forged.Ready());
    ASSERT_TRUE(Eventually([&] {
      Collect();
      return removed.size() >= 3;
    }));
  }
  // The phone's next announcement lists it again; its offer was kept.
  ASSERT_TRUE(EventuallyLinked("127.0.0.2"));
  EXPECT_EQ(manager->CanAnswerRequest(u"127.0.0.2"), 1);
  EXPECT_EQ(ReceiveWhole(sender, "127.0.0.2", "Phone0"), "12345");
}

// A thousand addresses that never announce themselves offer files, 50 a second, each offer
// left open: a phone that offers 3 s before its first announcement is not pushed out by
// them; once it is linked its offer is shown and stored whole.
TEST_F(DiscoveryLoad, OffersOfUnlinkedPeersDoNotPushOutAPhonesOffer) {
  ASSERT_NE(port, 0);
  ASSERT_EQ(manager->Start(), S_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> strangers{0};
  std::thread flood([&] {
    std::deque<std::unique_ptr<FakeLanPhoneSender>> open;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; !stop.load(); ++i) {
      const int host = i % 1000;
      open.push_back(std::make_unique<FakeLanPhoneSender>("127.0." + std::to_string(10 + host / 250) + "." +
                                                          std::to_string(1 + host % 250)));
      if (open.back()->Offer(manager->GetCommandPort(), PhoneRequest("Stranger", {{"1", "x.bin", "1"}}))) ++strangers;
      if (open.size() > 1000) open.pop_front();
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  });
  testing_support::GiveOtherThreadsTime(std::chrono::seconds(1));
  FakeLanPhoneSender sender("127.0.0.2");
  ASSERT_TRUE(sender.Offer(manager->GetCommandPort(), PhoneRequest("Phone0", {{"1", "photo.jpg", "5"}})));
  testing_support::GiveOtherThreadsTime(std::chrono::seconds(3));
  const auto announced = std::chrono::steady_clock::now();
  AnnouncingPhones phone(port, 1, 2, 1000);
  ASSERT_TRUE(phone.Ready());
  const bool shown = Eventually([&] {
    Collect();
    return offered.count("127.0.0.2") == 1;
  });
  EXPECT_LT(std::chrono::steady_clock::now() - announced, kFewSeconds);
  const std::string stored = shown ? ReceiveWhole(sender, "127.0.0.2", "Phone0") : std::string("(not shown)");
  stop = true;
  flood.join();
  EXPECT_EQ(stored, "12345");
  EXPECT_GT(strangers.load(), 150);
  EXPECT_EQ(offered.size(), 1u) << "no stranger's offer is shown";
}
