// The dispatcher run in the test's own process, as the manager's start would run it: what it
// leaves behind when it returns, whether the service stopped or its start failed.
#include "platform/svc/service_dispatcher.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/fs/roots.h"
#include "platform/fs/unique_fd.h"
#include "platform/svc/service_channel.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"

namespace {

using namespace platform;

// The descriptors open in this process.
std::set<int> OpenDescriptors() {
  std::set<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return fds;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') fds.insert(std::stoi(e->d_name));
  }
  fds.erase(::dirfd(dir));
  ::closedir(dir);
  return fds;
}

bool StopSignalBlocked() {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, SIGTERM) == 1;
}

// Whether a start could take the run lock now.
bool LockFree() {
  const UniqueFd fd(::open(ServiceLockPath(u"TestService").c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  return fd && ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0;
}

// The service's side: the handle, the thread the dispatcher runs on, what the service saw.
SERVICE_STATUS_HANDLE g_handle = nullptr;
pthread_t g_dispatcherThread;
std::atomic<bool> g_mainRan{false};
DWORD g_interrogated = 0;
DWORD g_interrogatedState = 0;
DWORD g_stopped = 0;
std::atomic<int> g_controls{0};

void Report(DWORD state) {
  SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, state, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  SetServiceStatus(g_handle, &s);
}

void Handler(DWORD control) {
  ++g_controls;
  if (control == SERVICE_CONTROL_STOP) Report(SERVICE_STOPPED);
}

bool RegisterAndRun() {
  g_mainRan = true;
  g_handle = RegisterServiceCtrlHandlerW(u"TestService", &Handler);
  if (!g_handle) return false;
  Report(SERVICE_RUNNING);
  return true;
}

class ServiceDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_scm.Open(), 0u);
    g_handle = nullptr;
    g_dispatcherThread = pthread_self();
    g_mainRan = false;
    g_interrogated = g_interrogatedState = g_stopped = 0;
  }

  // Runs the dispatcher for `main` on this thread and checks that it took back all it set up.
  void RunAndCheck(const char* what, LPSERVICE_MAIN_FUNCTIONW main, BOOL returned, DWORD error) {
    SCOPED_TRACE(what);
    const std::set<int> before = OpenDescriptors();
    ASSERT_FALSE(StopSignalBlocked());
    const SERVICE_TABLE_ENTRYW table[] = {{u"TestService", main}, {nullptr, nullptr}};
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(StartServiceCtrlDispatcherW(table), returned);
    if (!returned) {
      EXPECT_EQ(GetLastError(), error);
    }
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_FALSE(StopSignalBlocked());
    EXPECT_EQ(RegisterServiceCtrlHandlerW(u"TestService", &Handler), nullptr);
    struct stat st {};
    if (returned) {
      EXPECT_NE(::lstat(ServiceControlPath(u"TestService").c_str(), &st), 0) << "the control socket stayed";
    }
  }

  testing_support::TempRoot m_root;
  const testing_support::ScopedEnv m_started{"VANTYX_SERVICE_NAME", std::string("TestService")};
  ServiceManager m_scm;
};

TEST_F(ServiceDispatcherTest, ReturnsWithNothingOfItsOwnLeftOpen) {
  const struct {
    const char* what;
    LPSERVICE_MAIN_FUNCTIONW main;
    std::function<void()> check;
  } cases[] = {
      {"the service stops at once", [](DWORD, WCHAR**) {
         if (RegisterAndRun()) Report(SERVICE_STOPPED);
       },
       [] {}},
      {"the main function returns without a handler", [](DWORD, WCHAR**) { g_mainRan = true; },
       [] { EXPECT_TRUE(g_mainRan); }},
      {"an interrogation and a stop through the control channel",
       [](DWORD, WCHAR**) {
         if (!RegisterAndRun()) return;
         SERVICE_STATUS s{};
         const std::string channel = ServiceControlPath(u"TestService");
         g_interrogated = SendServiceControl(channel, SERVICE_CONTROL_INTERROGATE, &s, std::chrono::seconds(20));
         g_interrogatedState = s.dwCurrentState;
         g_stopped = SendServiceControl(channel, SERVICE_CONTROL_STOP, &s, std::chrono::seconds(20));
       },
       [] {
         EXPECT_EQ(g_interrogated, 0u);
         EXPECT_EQ(g_interrogatedState, SERVICE_RUNNING);
         EXPECT_EQ(g_stopped, 0u);
       }},
      // Thread-directed, so that no other thread of the test process can take it.
      {"a stop signal", [](DWORD, WCHAR**) {
         if (RegisterAndRun()) pthread_kill(g_dispatcherThread, SIGTERM);
       },
       [] {}},
  };
  for (const auto& c : cases) {
    RunAndCheck(c.what, c.main, 1, ERROR_SUCCESS);
    c.check();
    EXPECT_TRUE(LockFree()) << c.what;
  }
}

TEST_F(ServiceDispatcherTest, AFailedStartLeavesNothingOfItsOwnOpen) {
  const auto noMain = [](DWORD, WCHAR**) { g_mainRan = true; };
  {
    // Another instance's lock, held for the whole of the start's tries.
    const UniqueFd other(::open(ServiceLockPath(u"TestService").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(other);
    ASSERT_EQ(::flock(other.Get(), LOCK_EX), 0);
    RunAndCheck("another instance runs", noMain, 0, ERROR_SERVICE_ALREADY_RUNNING);
  }
  // A folder where the control socket goes: the socket cannot be bound, and the lock taken
  // before it goes again.
  ASSERT_TRUE(std::filesystem::create_directory(ServiceControlPath(u"TestService")));
  RunAndCheck("the control socket cannot be made", noMain, 0, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  EXPECT_TRUE(LockFree());
  EXPECT_TRUE(std::filesystem::is_directory(ServiceControlPath(u"TestService")));
  EXPECT_FALSE(g_mainRan);
}

// A raw client of the control channel, connected; invalid when the connect failed.
UniqueFd ConnectControl() {
  sockaddr_un addr{};
  UniqueFd folder;
  std::string reach;
  if (!ControlSocketAddress(ServiceControlPath(u"TestService"), &folder, &addr, &reach)) return {};
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return {};
  return fd;
}

// What the dispatcher sent a client before it closed the connection: the bytes, or -1 when
// the connection was not closed within the patience.
long AnswerThenClose(int fd) {
  long got = 0;
  const auto deadline = std::chrono::steady_clock::now() + testing_support::kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char bytes[64];
    const ssize_t n = ::recv(fd, bytes, sizeof(bytes), 0);
    if (n <= 0) return got;
    got += n;
  }
  return -1;
}

DWORD Interrogate() {
  SERVICE_STATUS s{};
  return SendServiceControl(ServiceControlPath(u"TestService"), SERVICE_CONTROL_INTERROGATE, &s,
                            std::chrono::seconds(20));
}

std::string Request(DWORD control) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[size_t(i)] = char((control >> (8 * i)) & 0xFF);
  return bytes;
}

// Clients that misbehave, many at once: each costs only its own connection, within its
// short deadline, while a well-behaved client is served beside them and after them, and
// the dispatcher's descriptors and threads come back to what they were. A stop does not
// wait behind silent clients either. Before, each silent client held the dispatcher 5 s.
TEST_F(ServiceDispatcherTest, MisbehavingControlClientsCostOnlyTheirOwnConnections) {
  static const auto peers = [](DWORD, WCHAR**) {
    if (!RegisterAndRun()) return;
    struct Row {
      const char* client;
      std::string bytes;  // what each client sends
      int trickleMs;      // > 0: one byte per step
      int clients;
      long answer;        // bytes each gets before its connection is closed
      int controls;       // controls that reach the handler from these clients
    };
    const std::string interrogate = Request(SERVICE_CONTROL_INTERROGATE);
    std::string flood;
    while (flood.size() < (1u << 20)) flood += interrogate;
    const Row rows[] = {
        {"silent before its request", "", 0, 30, 0, 0},
        {"silent within its request", interrogate.substr(0, 2), 0, 30, 0, 0},
        {"silent after its request, reading nothing", interrogate, 0, 30, long(kControlAnswerBytes), 30},
        // The whole request would be there after 4.5 s, past the deadline.
        {"trickling its request", interrogate, 1500, 3, 0, 0},
        {"flooding with connections", "", 0, 100, 0, 0},
        {"flooding with requests", flood, 0, 1, long(kControlAnswerBytes), 1},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.client);
      const std::set<int> before = OpenDescriptors();
      const size_t threads = testing_support::ThreadsOfThisProcess();
      const int controls = g_controls;
      std::vector<UniqueFd> clients;
      std::thread connector([&] {
        for (int i = 0; i < row.clients; ++i) {
          UniqueFd fd = ConnectControl();
          if (!fd) break;
          if (row.trickleMs == 0 && !row.bytes.empty()) {
            [[maybe_unused]] ssize_t n = ::send(fd.Get(), row.bytes.data(), row.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          }
          clients.push_back(std::move(fd));
        }
      });
      connector.join();
      ASSERT_EQ(clients.size(), size_t(row.clients));
      EXPECT_EQ(Interrogate(), 0u);  // beside them, which have not had their deadline yet
      for (size_t step = 0; row.trickleMs > 0 && step < row.bytes.size(); ++step) {
        for (const UniqueFd& fd : clients) {
          [[maybe_unused]] ssize_t n = ::send(fd.Get(), &row.bytes[step], 1, MSG_NOSIGNAL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(row.trickleMs));
      }
      for (const UniqueFd& fd : clients) EXPECT_EQ(AnswerThenClose(fd.Get()), row.answer);
      clients.clear();
      EXPECT_EQ(g_controls - controls, row.controls + 1);
      EXPECT_EQ(Interrogate(), 0u);  // after them
      EXPECT_TRUE(testing_support::Eventually([&] { return OpenDescriptors() == before; }));
      EXPECT_LE(testing_support::ThreadsOfThisProcess(), threads);
    }
    std::vector<UniqueFd> silent;
    for (int i = 0; i < 30; ++i) silent.push_back(ConnectControl());
    SERVICE_STATUS s{};
    g_stopped = SendServiceControl(ServiceControlPath(u"TestService"), SERVICE_CONTROL_STOP, &s,
                                   std::chrono::seconds(20));
  };
  RunAndCheck("misbehaving clients", peers, 1, ERROR_SUCCESS);
  EXPECT_EQ(g_stopped, 0u);
}

}  // namespace
