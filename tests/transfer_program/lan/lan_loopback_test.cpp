// Discovery on the loopback network: the PC on 127.0.0.1 (adapter lo), a fake phone on
// 127.0.0.2, broadcasts to 127.255.255.255.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "tests/fakes/fake_lan_phone.h"
#include "tests/support/thread_sync.h"
#include "tests/transfer_program/lan/lan_test_support.h"
#include "transfer_program/lan/lan_device_manager.h"

using testing_support::Eventually;
using testing_support::FakeLanPhone;

namespace {

// 13 is the length of "<deviceState>"; for "<deviceState>Add</deviceState>" it returns "Add". A
// missing tag gives "?", and with no later '<' the rest of the text is returned.
std::string StateOf(const std::string& text) {
  const size_t at = text.find("<deviceState>");
  if (at == std::string::npos) return "?";
  const size_t end = text.find('<', at + 13);
  return text.substr(at + 13, end - at - 13);
}

// The phone is built on a free UDP port that the loopback config also uses as the discovery port.
// The adapter is set in the constructor so each test's Start already has it.
class LanOnLoopback : public ::testing::Test {
 protected:
  LanOnLoopback()
      : port(FakeLanPhone::FreeUdpPort()),
        phone(port),
        manager(lan_testing::LoopbackConfig(port), Timing(), view, shell, adapters) {
    manager.SetLocalAdapter(lan_testing::LoopbackAdapter());
  }
  // Short intervals and timeouts let several announcements and a stop's repeats arrive within an
  // Eventually wait.
  static LanTiming Timing() {
    LanTiming t;
    t.announceInterval = 30;
    t.removeRepeatPause = 5;
    t.socketTimeout = 100;
    t.errorPause = 5;
    return t;
  }
  std::vector<std::string> HeardStates() {
    std::vector<std::string> states;
    for (const auto& d : phone.Heard()) {
      if (d.source == "127.0.0.1") states.push_back(StateOf(d.text));
    }
    return states;
  }
  // The port field is "x" so the text never holds the discovery port's number; the
  // dropped-datagram case depends on this.
  std::string PhoneAnnouncement(const std::string& name, const std::string& state, const std::string& mac) {
    return FakeLanPhone::Announcement({{"deviceName", name}, {"ipAddress", "127.0.0.2"}, {"deviceState", state},
                                       {"macsAddress", mac}, {"port", "x"}, {"deviceType", "Android"}});
  }
  // Looks through every post recorded by the view for one of kind msg naming the device.
  bool Posted(UINT msg, const std::u16string& name) {
    for (const auto& p : view.Peek()) {
      if (p.msg == msg && p.record.name == name) return true;
    }
    return false;
  }

  uint16_t port;
  FakeLanPhone phone;
  lan_testing::RecordingView view;
  lan_testing::FixedShell shell;
  lan_testing::FakeAdapterSource adapters;
  CLanDeviceManager manager;
};

}  // namespace

TEST_F(LanOnLoopback, PhoneIsFoundAndHearsThePcAnnounce) {
  ASSERT_NE(port, 0);
  ASSERT_TRUE(phone.Ready());
  ASSERT_EQ(manager.Start(), S_OK);
  // Three heard states show the announce loop is repeating; the first must be "Add".
  ASSERT_TRUE(Eventually([&] { return HeardStates().size() >= 3; }));
  EXPECT_EQ(HeardStates().front(), "Add");

  // The phone announces itself from the discovery port.
  ASSERT_TRUE(phone.Announce(PhoneAnnouncement("Mi", "Add", "AA-BB-CC-DD-EE-FF")));
  ASSERT_TRUE(Eventually([&] { return Posted(WM_LAN_DEVICE_ADD, u"Mi"); }));
  // Our own broadcasts, heard before the phone's datagram, made no link.
  EXPECT_EQ(manager.GetLinkCount(), 1u);
  device_link_tag link;
  ASSERT_TRUE(manager.FindLink(u"AA-BB-CC-DD-EE-FF", &link));
  EXPECT_EQ(link.address, u"127.0.0.2");

  // From another port, a text without the discovery port's number is dropped: the
  // "Remove" is passed over, and the marker sent after it is handled.
  const std::string remove = PhoneAnnouncement("Mi", "Remove", "AA-BB-CC-DD-EE-FF");
  // Precondition for the drop: had the number appeared anywhere in the text, it would be handled
  // from any port.
  ASSERT_EQ(remove.find(std::to_string(port)), std::string::npos);
  ASSERT_TRUE(phone.AnnounceFromOtherPort(remove));
  // The marker goes out after the Remove, so once its Add is posted, the Remove has been received
  // too, and the missing REMOVE post shows it was dropped rather than still pending.
  ASSERT_TRUE(phone.Announce(PhoneAnnouncement("Marker", "Add", "FF-EE-DD-CC-BB-AA")));
  ASSERT_TRUE(Eventually([&] { return Posted(WM_LAN_DEVICE_ADD, u"Marker"); }));
  EXPECT_EQ(manager.GetLinkCount(), 2u);
  EXPECT_FALSE(Posted(WM_LAN_DEVICE_REMOVE, u"Mi"));

  // The same text is handled from port 9999, the phones' own announcing port, and a text
  // naming the discovery port from any port.
  ASSERT_TRUE(phone.AnnounceFromPort(9999, remove));
  ASSERT_TRUE(Eventually([&] { return Posted(WM_LAN_DEVICE_REMOVE, u"Mi"); }));
  // Putting the port in an XML comment adds the number without changing any field the manager
  // reads.
  const std::string named = PhoneAnnouncement("Marker", "Remove", "FF-EE-DD-CC-BB-AA") + "<!--" + std::to_string(port) + "-->";
  ASSERT_TRUE(phone.AnnounceFromOtherPort(named));
  ASSERT_TRUE(Eventually([&] { return Posted(WM_LAN_DEVICE_REMOVE, u"Marker"); }));

  // After the settings change the PC says "Update"; a stop says "Remove" five times.
  manager.SetInfoChanged();
  ASSERT_TRUE(Eventually([&] { return HeardStates().back() == "Update"; }));
  manager.Stop();
  // A stop repeats "Remove" and exactly five must arrive, with the last state heard being
  // "Remove".
  ASSERT_TRUE(Eventually([&] {
    const auto s = HeardStates();
    return s.size() >= 5 && s.back() == "Remove" && std::count(s.begin(), s.end(), "Remove") == 5;
  }));
  // Collapsing repeats checks the order: only runs of Add, then Update, then Remove, with no
  // return to an earlier state.
  std::vector<std::string> runs;
  for (const auto& s : HeardStates()) {
    if (runs.empty() || runs.back() != s) runs.push_back(s);
  }
  EXPECT_EQ(runs, (std::vector<std::string>{"Add", "Update", "Remove"}));
  EXPECT_EQ(manager.GetLinkCount(), 0u);
  EXPECT_EQ(manager.GetLocalAddress(), u"");
  // No notices: nothing during start, traffic or stop was reported as an error.
  EXPECT_TRUE(view.Notices().empty());
}

// Start still returns S_OK when the bind fails; the failure reaches the user only as one notice.
TEST(LanSetUp, SocketSetUpFailureIsANotice) {
  // A socket on the port without address reuse keeps the discovery socket from binding.
  const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Zeroed: any address, port 0, so bind lets the system pick a free port, which getsockname then
  // reads back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t len = sizeof(a);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len), 0);
  lan_testing::RecordingView view;
  lan_testing::FixedShell shell;
  lan_testing::FakeAdapterSource adapters;
  LanConfig config;
  config.discoveryPort = ntohs(a.sin_port);
  config.commandPort = 0;
  config.dataPort = 0;
  config.broadcast = "127.255.255.255";
  config.loopbackOnly = true;
  CLanDeviceManager manager(config, LanTiming{}, view, shell, adapters);
  AdapterChoice lo;
  lo.address = "127.0.0.1";
  manager.SetLocalAdapter(lo);
  ASSERT_EQ(manager.Start(), S_OK);
  ASSERT_EQ(view.Notices().size(), 1u);
  // rfind with position 0 is a starts-with test; the error number after the prefix varies.
  EXPECT_EQ(view.Notices()[0].rfind(u"ScanNetWorkDevice: bind failed = ", 0), 0u);
  manager.Stop();
  ::close(holder);
}

// Under loopbackOnly only the loopback broadcast is accepted; without it the limited broadcast is
// accepted; an unparsable text is refused either way.
TEST(LanConfig, BroadcastDestinationUnderTheTestSwitch) {
  struct Case {
    const char* destination;
    bool loopbackOnly;
    bool accepted;
  };
  const Case cases[] = {
      {"255.255.255.255", false, true}, {"255.255.255.255", true, false}, {"127.255.255.255", true, true},
      {"192.168.1.255", true, false},   {"not an address", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    LanConfig config;
    config.broadcast = c.destination;
    config.loopbackOnly = c.loopbackOnly;
    uint32_t address = 0;
    EXPECT_EQ(ResolveBroadcastDestination(config, &address), c.accepted);
  }
}

// The refused destination does not fail Start; the sending thread reports it, and that report must
// be the first notice.
TEST(LanConfig, RefusedDestinationIsANoticeAndTheScannerStillRuns) {
  lan_testing::RecordingView view;
  lan_testing::FixedShell shell;
  lan_testing::FakeAdapterSource adapters;
  LanConfig config;
  config.discoveryPort = FakeLanPhone::FreeUdpPort();
  config.commandPort = 0;
  config.dataPort = 0;
  config.loopbackOnly = true;  // the default destination 255.255.255.255 is refused
  config.adapter = "lo";
  LanTiming timing;
  timing.socketTimeout = 50;
  timing.expiryTick = 20;
  CLanDeviceManager manager(config, timing, view, shell, adapters);
  AdapterChoice lo;
  lo.address = "127.0.0.1";
  // The interface index is taken from the test helper's description of "lo".
  lo.ifindex = lan_testing::Adapter("lo", "127.0.0.1", 0, true).index;
  lo.netAddress.s_addr = htonl(INADDR_LOOPBACK);
  manager.SetLocalAdapter(lo);
  ASSERT_EQ(manager.Start(), S_OK);
  ASSERT_TRUE(Eventually([&] { return !view.Notices().empty(); }));
  EXPECT_EQ(view.Notices().front(), u"SendLocalDeviceInfoThread: broadcast destination refused");
  manager.Stop();
}

// The variables are unset before any check, so a failed EXPECT cannot leave them set for later
// tests.
TEST(LanConfig, EnvironmentReplacesTheDefaults) {
  struct Variable {
    const char* name;
    const char* value;
  };
  const Variable variables[] = {{"VANTYX_LAN_DISCOVERY_PORT", "40001"}, {"VANTYX_LAN_COMMAND_PORT", "0"},
                                {"VANTYX_LAN_DATA_PORT", "40003"},      {"VANTYX_LAN_BROADCAST", "127.255.255.255"},
                                {"VANTYX_LAN_ADAPTER", "lo"},            {"VANTYX_LAN_LOOPBACK_ONLY", "1"}};
  for (const Variable& v : variables) ::setenv(v.name, v.value, 1);
  const LanConfig config = GetLanConfig();
  for (const Variable& v : variables) ::unsetenv(v.name);
  EXPECT_EQ(config.discoveryPort, 40001);
  EXPECT_EQ(config.commandPort, 9090);  // 0 is not a port: the default stays
  EXPECT_EQ(config.dataPort, 40003);
  EXPECT_EQ(config.broadcast, "127.255.255.255");
  EXPECT_EQ(config.adapter, "lo");
  EXPECT_TRUE(config.loopbackOnly);
  // Read again with the variables gone, the broadcast is back at its default, so GetLanConfig
  // reads the environment on every call.
  EXPECT_EQ(GetLanConfig().broadcast, "255.255.255.255");
}
