// Every offer that reaches the PC is answered: the link of its phone taken away at each
// step between the REQUEST and the offer's place on the link, on the loopback network
// (the PC on 127.0.0.1, the phone on 127.0.0.2).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "platform/sync/clock.h"
#include "tests/fakes/fake_lan_phone.h"
#include "tests/fakes/fake_lan_phone_transfer.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"
#include "tests/transfer_program/lan/lan_test_support.h"
#include "transfer_program/lan/lan_device_manager.h"

using testing_support::FakeLanPhone;
using testing_support::FakeLanPhoneSender;
using testing_support::PhoneRequest;
using OfferStep = CLanReceive::OfferStep;

namespace {

const std::string kRefusal =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
    "<protocol version=\"2.0\">\n"
    "<command name=\"RESPONSE\" agree=\"0\" reason=\"DownLoading Files\"/>\n"
    "</protocol>";

// What happens to the phone's link when the offer reaches the step: it expires, and may be
// linked again at once; or the phone (or someone in its name) announces "Remove", which
// takes it out of the list but keeps its place, and its offers, until it is stale.
enum class Change { Expired, ExpiredAndLinkedAgain, RemoveAnnounced };

// The local time and the tick count the links are judged on, moved by the test.
class SteppedClock : public platform::IClock {
 public:
  SteppedClock() { platform::SetClock(this); }
  ~SteppedClock() override { platform::SetClock(nullptr); }
  void Advance(int seconds) { m_seconds += seconds; }
  uint64_t TickCount64() override { return 1000000 + uint64_t(m_seconds.load()) * 1000; }
  SYSTEMTIME LocalTime() override {
    SYSTEMTIME t{2026, 12, 4, 17, 10, 0, 0, 0};
    t.wMinute = WORD(m_seconds.load() / 60);
    t.wSecond = WORD(m_seconds.load() % 60);
    return t;
  }
  SYSTEMTIME SystemTime() override { return LocalTime(); }

 private:
  std::atomic<int> m_seconds{0};
};

struct Row {
  std::optional<OfferStep> step;  // none: the link stays
  Change change;
  bool shown;  // the offer is shown (else refused)
};

class OfferAnswer : public ::testing::TestWithParam<Row> {
 protected:
  OfferAnswer() {
    shell.folder = platform::Utf8ToUtf16(root / "received");
    LanTiming t;
    t.documentSendPause = 0;
    t.listenWait = 50;
    t.listenIdlePause = 0;
    t.socketTimeout = 100;
    t.removeRepeatPause = 1;
    t.documentDeadline = 2000;
    t.expirySeconds = 20;
    manager = std::make_unique<CLanDeviceManager>(lan_testing::LoopbackConfig(FakeLanPhone::FreeUdpPort()), t, view,
                                                  shell, adapters);
    manager->SetLocalAdapter(lan_testing::LoopbackAdapter());
  }
  ~OfferAnswer() override { manager->Stop(); }

  HRESULT Announce(const std::string& state) {
    const std::string text = FakeLanPhone::Announcement({{"deviceName", "Mi"}, {"ipAddress", "127.0.0.2"},
                                                         {"deviceState", state}, {"macsAddress", "AA-BB-CC-DD-EE-02"},
                                                         {"port", "9025"}, {"deviceType", "Android"}});
    return manager->OnDeviceDatagram(text.data(), text.size(), "127.0.0.2");
  }
  std::vector<lan_offer_tag> Shown() {
    std::vector<lan_offer_tag> offers;
    for (const auto& p : view.Take()) {
      if (p.msg == WM_LAN_FILE_REQUEST) offers = p.offers;
    }
    return offers;
  }

  SteppedClock clock;
  testing_support::TempRoot root;
  lan_testing::RecordingView view;
  lan_testing::FixedShell shell;
  lan_testing::FakeAdapterSource adapters;
  std::unique_ptr<CLanDeviceManager> manager;
};

}  // namespace

TEST_P(OfferAnswer, TheOfferIsShownOrRefusedNeverLeftUnanswered) {
  const Row row = GetParam();
  manager->SetOfferStepHook([&](OfferStep step) {
    if (!row.step || step != *row.step) return;
    if (row.change == Change::RemoveAnnounced) {
      EXPECT_EQ(Announce("Remove"), S_OK);
      return;
    }
    clock.Advance(60);
    manager->ExpireDeviceLinks();
    EXPECT_EQ(manager->GetLinkCount(), 0u);
    if (row.change == Change::ExpiredAndLinkedAgain) {
      EXPECT_EQ(Announce("Add"), S_OK);
    }
  });
  ASSERT_EQ(manager->Start(), S_OK);
  ASSERT_EQ(Announce("Add"), S_OK);
  FakeLanPhoneSender phone;
  ASSERT_TRUE(phone.Offer(manager->GetCommandPort(), PhoneRequest("Mi", {{"1", "a.txt", "4"}})));
  if (!row.shown) {
    EXPECT_EQ(phone.Answer(), kRefusal);
    EXPECT_TRUE(phone.CommandClosed());
    EXPECT_TRUE(Shown().empty());
    return;
  }
  std::vector<lan_offer_tag> offers;
  ASSERT_TRUE(testing_support::Eventually([&] {
    offers = Shown();
    return !offers.empty();
  }));
  EXPECT_EQ(offers[0].fileName, u"a.txt");
  // The offer is on the link, with the connection its answer goes out on.
  LONG state = -1;
  size_t files = 0;
  ASSERT_TRUE(manager->GetReceiveState(u"127.0.0.2", &state, &files));
  EXPECT_EQ(state, device_link_tag::RECEIVE_OFFERED);
  EXPECT_EQ(files, 1u);
  ASSERT_EQ(manager->SendRefuseResponse(u"127.0.0.2"), S_OK);
  EXPECT_EQ(phone.Answer(), kRefusal);
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, OfferAnswer,
    ::testing::Values(Row{std::nullopt, Change::Expired, true}, Row{OfferStep::Arrived, Change::Expired, false},
                      Row{OfferStep::Noticed, Change::Expired, false}, Row{OfferStep::Read, Change::Expired, false},
                      Row{OfferStep::FolderChosen, Change::Expired, false},
                      Row{OfferStep::Arrived, Change::ExpiredAndLinkedAgain, true},
                      Row{OfferStep::FolderChosen, Change::ExpiredAndLinkedAgain, true},
                      Row{OfferStep::Arrived, Change::RemoveAnnounced, true},
                      Row{OfferStep::FolderChosen, Change::RemoveAnnounced, true}));
