// How long a user's action or a quit waits on a connect under way, against a server whose
// accept queue is full so that the kernel drops every handshake (as one whose SYNs are
// dropped): a connect to it sits out its bound (10 s for the messaging login, 5 s a try
// for a LAN push) unless its stop ends it.
//
// Three actions, each timed from its call until it returned (the cancel: until the push is
// idle and its connect's socket closed):
// - the messaging logout (what the side tree's switch to a device list waits on) while the
//   login connects;
// - the LAN part's end at a quit (the device manager's destruction, which joins the push's
//   worker) while a push connects;
// - the user's cancel of that push.
// The reference of each is the same action against a port that refuses (nothing listens):
// the connect fails at once and the action finds the login or the push in its pause
// between tries. The sides alternate over the passes (bench/side_by_side.h); prints each
// one's median and range and their ratio.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench/side_by_side.h"
#include "platform/base/convert.h"
#include "tests/fakes/fake_lan_phone.h"
#include "tests/support/full_listener.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"
#include "tests/transfer_program/lan/lan_test_support.h"
#include "tests/transfer_program/messaging/im_session_test_support.h"
#include "tests/transfer_program/messaging/messaging_test_support.h"
#include "transfer_program/lan/lan_device_manager.h"
#include "transfer_program/messaging/im_session.h"
#include "transfer_program/messaging/messaging_session.h"

namespace {

using testing_support::Eventually;

const char kLogout[] = "logout, login connecting";
const char kQuit[] = "quit, push connecting";
const char kCancel[] = "cancel, push connecting";
const char kDropped[] = "SYNs dropped";
const char kRefused[] = "refused (reference)";

bench::PassTable g_table;
bool g_failed = false;

// A loopback port bound with nothing listening: every connect to it is refused at once.
class RefusingPort {
 public:
  RefusingPort() : m_socket(platform::CreateTcpSocket()) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (m_socket.Valid() && ::bind(m_socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(m_socket.Get(), reinterpret_cast<sockaddr*>(&address), &size) == 0)
      m_port = ntohs(address.sin_port);
  }
  unsigned short Port() const { return m_port; }

 private:
  platform::UniqueSocket m_socket;
  unsigned short m_port = 0;
};

// The connect under way (dropped), or the first refusal past (refused).
bool ConnectUnderWay(const testing_support::FullListener* dropped) {
  if (!dropped) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
  }
  return Eventually([&] { return dropped->UnansweredConnects() == 1; });
}

// One logout while the login connects to `port`; its time in ms.
double LogoutPass(unsigned short port, const testing_support::FullListener* dropped) {
  const messaging_test::ScopedMessagingEndpoint endpoint(port);  // no thread of the session runs yet
  CImServerConnection connection;
  connection.SetClosePause(0);
  MessagingSession session;
  messaging_test::FakeAccount account;
  messaging_test::FakeView view;
  messaging_test::RecordingHandlers handlers;
  CImSession im(connection, session, account, view, handlers);
  im.SetLogoutPause(0);
  im.StartLoginThread();
  if (!ConnectUnderWay(dropped)) g_failed = true;
  const double ms = bench::Milliseconds([&] { im.LogoutMessaging(); });
  if (im.LoginRunning() || (dropped && dropped->UnansweredConnects() != 0)) g_failed = true;
  return ms;
}

// One push to a phone whose command port is `port`, ended by a quit or a cancel; the time
// of the quit or the cancel in ms.
double PushPass(unsigned short port, const testing_support::FullListener* dropped, bool quit) {
  testing_support::TempRoot root;
  const std::string file = root / "a.bin";
  std::ofstream(file, std::ios::binary) << "12345";
  LanConfig config;
  config.commandPort = port;
  config.serviceDomain = u"vantyx.com";
  const LanTiming timing;
  lan_testing::RecordingView view;
  lan_testing::FixedShell shell;
  lan_testing::FakeAdapterSource adapters;
  auto manager = std::make_unique<CLanDeviceManager>(config, timing, view, shell, adapters);
  const std::string announcement = testing_support::FakeLanPhone::Announcement({{"deviceName", "Mi"},
                                                                                {"ipAddress", "127.0.0.1"},
                                                                                {"deviceState", "Add"},
                                                                                {"macsAddress", "AA-BB-CC-DD-EE-01"},
                                                                                {"port", "9025"},
                                                                                {"deviceType", "Android"}});
  auto progress = std::make_shared<lan_testing::RecordingProgress>();
  manager->SetPushFileList({platform::Utf8ToUtf16(file)});
  if (manager->OnDeviceDatagram(announcement.data(), announcement.size(), "127.0.0.1") != S_OK ||
      manager->PushFiles(u"127.0.0.1", progress) != S_OK || !ConnectUnderWay(dropped)) {
    g_failed = true;
    return 0;
  }
  if (quit) return bench::Milliseconds([&] { manager.reset(); });
  const double ms = bench::Milliseconds([&] {
    manager->StopPushToDevice(u"127.0.0.1");
    if (!Eventually([&] {
          LONG state = -1;
          return manager->GetPushState(u"127.0.0.1", &state) && state == device_link_tag::PUSH_IDLE &&
                 (!dropped || dropped->UnansweredConnects() == 0);
        }))
      g_failed = true;
  });
  manager.reset();
  return ms;
}

const testing_support::FullListener* g_dropped = nullptr;
const RefusingPort* g_refused = nullptr;

void BM_Logout_Against_Refused(benchmark::State& state) {
  int pass = 0;
  for (auto _ : state) {
    g_table.RunPass(kLogout, pass++,
                    {{kDropped, [] { return LogoutPass(g_dropped->Port(), g_dropped); }},
                     {kRefused, [] { return LogoutPass(g_refused->Port(), nullptr); }}});
    state.SetIterationTime(g_table.Times(kLogout, kDropped).back() / 1000.0);
  }
  if (g_failed) state.SkipWithError("a connect was not under way, or outlived its stop");
}

void BM_PushQuit_Against_Refused(benchmark::State& state) {
  int pass = 0;
  for (auto _ : state) {
    g_table.RunPass(kQuit, pass++,
                    {{kDropped, [] { return PushPass(g_dropped->Port(), g_dropped, true); }},
                     {kRefused, [] { return PushPass(g_refused->Port(), nullptr, true); }}});
    state.SetIterationTime(g_table.Times(kQuit, kDropped).back() / 1000.0);
  }
  if (g_failed) state.SkipWithError("a connect was not under way, or outlived its stop");
}

void BM_PushCancel_Against_Refused(benchmark::State& state) {
  int pass = 0;
  for (auto _ : state) {
    g_table.RunPass(kCancel, pass++,
                    {{kDropped, [] { return PushPass(g_dropped->Port(), g_dropped, false); }},
                     {kRefused, [] { return PushPass(g_refused->Port(), nullptr, false); }}});
    state.SetIterationTime(g_table.Times(kCancel, kDropped).back() / 1000.0);
  }
  if (g_failed) state.SkipWithError("a connect was not under way, or outlived its stop");
}

}  // namespace

BENCHMARK(BM_Logout_Against_Refused)->Iterations(bench::Passes())->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PushQuit_Against_Refused)->Iterations(bench::Passes())->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PushCancel_Against_Refused)->Iterations(bench::Passes())->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const testing_support::TempRoot root;
  const testing_support::FullListener dropped;
  const RefusingPort refused;
  if (!dropped.Valid() || refused.Port() == 0) {
    std::fprintf(stderr, "the silent server or the refusing port could not be made\n");
    return 1;
  }
  g_dropped = &dropped;
  g_refused = &refused;
  benchmark::RunSpecifiedBenchmarks();
  g_table.Print(
      "a logout, a quit and a push's cancel while a connect gets no answer (SYNs dropped), against the same "
      "action while the connect is refused");
  benchmark::Shutdown();
  return g_failed ? 1 : 0;
}
