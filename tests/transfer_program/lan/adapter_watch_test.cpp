// The adapter watch: which adapter it picks, what each new look at the list asks for,
// and its thread following a changing list.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/fakes/fake_lan_phone.h"
#include "tests/support/thread_sync.h"
#include "tests/transfer_program/lan/lan_test_support.h"
#include "transfer_program/lan/adapter_watch.h"
#include "transfer_program/lan/lan_device_manager.h"

using lan_testing::Adapter;

TEST(AdapterWatch, ChoosesTheFirstAdapterWithAnAddress) {
  struct Case {
    const char* name;
    std::vector<platform::Ipv4Adapter> adapters;
    std::string filter;
    const char* address;  // null: none chosen
    const char16_t* mac;
  };
  const Case cases[] = {
      {"none", {}, "", nullptr, nullptr},
      {"0.0.0.0 first", {Adapter("eth0", "0.0.0.0", 1), Adapter("eth1", "192.168.1.5", 0xAB)}, "", "192.168.1.5",
       u"00-1A-2B-3C-4D-AB"},
      {"loopback only", {Adapter("lo", "127.0.0.1", 0, true)}, "", nullptr, nullptr},
      {"filter names loopback", {Adapter("eth0", "10.0.0.2", 1), Adapter("lo", "127.0.0.1", 0, true)}, "lo",
       "127.0.0.1", u"00-1A-2B-3C-4D-00"},
      {"filter without address", {Adapter("eth0", "10.0.0.2", 1), Adapter("br0", "0.0.0.0", 2)}, "br0", nullptr,
       nullptr},
      {"more than ten adapters", {}, "", "10.0.0.12", u"00-1A-2B-3C-4D-0C"},
  };
  for (const Case& c0 : cases) {
    Case c = c0;
    if (std::string(c.name) == "more than ten adapters") {
      for (uint8_t i = 0; i < 12; ++i) c.adapters.push_back(Adapter("veth" + std::to_string(i), "0.0.0.0", i));
      c.adapters.push_back(Adapter("eth0", "10.0.0.12", 12));
    }
    SCOPED_TRACE(c.name);
    AdapterChoice choice;
    const bool chosen = ChooseAdapter(c.adapters, c.filter, &choice);
    EXPECT_EQ(chosen, c.address != nullptr);
    if (chosen) {
      EXPECT_EQ(choice.address, c.address);
      EXPECT_EQ(choice.mac, c.mac);
    }
  }
}

TEST(AdapterWatch, ActionsFollowTheAddress) {
  struct Step {
    const char* address;  // null: no adapter chosen
    WatchAction action;
  };
  const Step steps[] = {
      {nullptr, WatchAction::None},          // nothing yet, nothing runs
      {"10.0.0.2", WatchAction::Start},      // an address appears
      {"10.0.0.2", WatchAction::None},       // the same address
      {"10.0.0.3", WatchAction::Restart},    // it changes
      {nullptr, WatchAction::Stop},          // it is lost
      {nullptr, WatchAction::None},
      {"10.0.0.3", WatchAction::Start},      // it returns: a first start again
  };
  // The state carries the last chosen address from one call to the next. Each action comes from
  // comparing it with the new choice, and a null choice means no adapter.
  AdapterWatchState state;
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    AdapterChoice choice;
    if (s.address) choice.address = s.address;
    EXPECT_EQ(NextWatchAction(state, s.address ? &choice : nullptr), s.action);
  }
}

namespace {

class WatchedManager : public ::testing::Test {
 protected:
  // The manager takes view, shell and adapters, which are declared before it and so are
  // constructed first.
  WatchedManager() : manager(Config(), Timing(), view, shell, adapters) {}
  static LanConfig Config() {
    LanConfig c;
    c.commandPort = 0;  // the listeners take free ports
    c.dataPort = 0;
    // Command and data ports of 0 let the listeners bind any free port. Discovery needs a UDP port
    // that is known ahead of time.
    c.discoveryPort = testing_support::FakeLanPhone::FreeUdpPort();
    c.broadcast = "127.255.255.255";
    c.adapter = "lo";
    c.loopbackOnly = true;
    return c;
  }
  static LanTiming Timing() {
    // Short timings in milliseconds keep the watch cycling fast enough for Eventually.
    LanTiming t;
    t.announceInterval = 50;
    t.removeRepeatPause = 5;
    t.socketTimeout = 100;
    t.errorPause = 5;
    t.watchCycle = 20;
    t.watchRetry = 20;
    t.restartPause = 5;
    return t;
  }

  lan_testing::RecordingView view;
  lan_testing::FixedShell shell;
  lan_testing::FakeAdapterSource adapters;
  CLanDeviceManager manager;
};

}  // namespace

TEST_F(WatchedManager, FollowsTheAdapterList) {
  adapters.Set({Adapter("lo", "0.0.0.0", 0, true)});
  manager.StartAdapterWatch();
  ASSERT_TRUE(manager.IsWatchRunning());
  ASSERT_TRUE(testing_support::Eventually([&] { return adapters.Calls() >= 2; }));
  EXPECT_EQ(manager.GetLocalAddress(), u"");

  adapters.Set({Adapter("lo", "127.0.0.1", 0x11, true)});
  ASSERT_TRUE(testing_support::Eventually([&] { return manager.GetLocalAddress() == u"127.0.0.1"; }));
  EXPECT_EQ(manager.GetMacText(), u"00-1A-2B-3C-4D-11");

  // The address is the same, so after three more looks the MAC still shows 11 rather than 22,
  // because nothing restarted.
  adapters.Set({Adapter("lo", "127.0.0.1", 0x22, true)});  // same address: no restart
  const int calls = adapters.Calls();
  ASSERT_TRUE(testing_support::Eventually([&] { return adapters.Calls() >= calls + 3; }));
  EXPECT_EQ(manager.GetMacText(), u"00-1A-2B-3C-4D-11");

  adapters.Set({Adapter("lo", "127.0.0.3", 0x44, true)});  // another address: a restart on it
  ASSERT_TRUE(testing_support::Eventually([&] { return manager.GetLocalAddress() == u"127.0.0.3"; }));
  EXPECT_EQ(manager.GetMacText(), u"00-1A-2B-3C-4D-44");

  // A false flag makes reading the list fail. Three looks later the address is unchanged.
  adapters.Set({}, false);  // the list cannot be read: nothing changes
  const int failed = adapters.Calls();
  ASSERT_TRUE(testing_support::Eventually([&] { return adapters.Calls() >= failed + 3; }));
  EXPECT_EQ(manager.GetLocalAddress(), u"127.0.0.3");

  adapters.Set({});  // the address is lost
  ASSERT_TRUE(testing_support::Eventually([&] { return manager.GetLocalAddress().empty(); }));

  adapters.Set({Adapter("lo", "127.0.0.1", 0x33, true)});  // and returns
  ASSERT_TRUE(testing_support::Eventually([&] { return manager.GetMacText() == u"00-1A-2B-3C-4D-33"; }));

  // Stopping the watch also clears the local address.
  manager.StopAdapterWatch();
  EXPECT_FALSE(manager.IsWatchRunning());
  EXPECT_EQ(manager.GetLocalAddress(), u"");
}

// With ten-minute pauses, finishing within 60 s shows that the stop wakes the watch instead of
// waiting out its cycle.
TEST(AdapterWatchStop, WakesTheWatchFromItsPause) {
  lan_testing::RecordingView view;
  lan_testing::FixedShell shell;
  lan_testing::FakeAdapterSource adapters;
  LanTiming timing;
  timing.watchCycle = 600000;  // a stop that waited for the cycle would take ten minutes
  timing.watchRetry = 600000;
  CLanDeviceManager manager(LanConfig{}, timing, view, shell, adapters);
  manager.StartAdapterWatch();
  ASSERT_TRUE(testing_support::Eventually([&] { return adapters.Calls() >= 1; }));
  const auto started = std::chrono::steady_clock::now();
  manager.StopAdapterWatch();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_FALSE(manager.IsWatchRunning());
}
