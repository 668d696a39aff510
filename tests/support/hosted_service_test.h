// A fixture for the service host's commands: a fake network interface (eth0), the fake
// sync servers on loopback that the service is pointed at, and the commands; it stops the
// service a test left running.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/fs/roots.h"
#include "platform/svc/service_manager.h"
#include "service_host/service_commands.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/fakes/fake_sync_server.h"
#include "tests/fakes/fake_sysfs_net.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"

namespace testing_support {

inline constexpr char16_t kHostedService[] = u"VantyxWindowsService";

class HostedServiceTest : public ::testing::Test {
 protected:
  HostedServiceTest()
      : m_sysfs(m_root / "net"),
        m_syncHost("VANTYX_SYNC_HOST", "127.0.0.1"),
        m_formsScheme("VANTYX_SYNC_FORMS_SCHEME", "http"),
        m_formsPort("VANTYX_SYNC_FORMS_PORT", std::to_string(m_http.Port())),
        m_sessionPort("VANTYX_SYNC_SESSION_PORT", std::to_string(m_sync.Port())) {
    std::filesystem::create_directories(platform::CommonDocumentsFolder());
    m_sysfs.Add("eth0", 2, 1, "00:1a:2b:3c:4d:5e");
    m_commands = std::make_unique<CServiceHostCommands>(Options());
  }
  ~HostedServiceTest() override {
    // Never leave a service process behind.
    platform::ServiceManager scm;
    platform::SERVICE_STATUS s{};
    if (scm.Open() == 0) scm.ControlService(kHostedService, platform::SERVICE_CONTROL_STOP, &s);
    WaitUntilGone();
  }

  // The commands' options: the service program next to the tests, output kept in m_output.
  SERVICE_COMMAND_OPTIONS Options() {
    SERVICE_COMMAND_OPTIONS options;
    options.imagePath = ExecutableFolder() + "VantyxWindowsService";
    options.print = [this](const std::u16string& text) { m_output += text; };
    options.netClassRoot = m_sysfs.Root().c_str();
    options.stopInterval = std::chrono::milliseconds(10);
    return options;
  }

  // Waits until no service process holds the service's lock any more.
  // The service's run lock is free and the process that last reported its status has ended:
  // the dispatcher lets go of the lock before the service object (and what its provider
  // holds: the database's named objects) is destroyed, so the lock alone says too early.
  bool WaitUntilGone(std::chrono::seconds patience = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!RunLockHeld() && !ReporterAlive()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  static bool RunLockHeld() {
    const int fd = ::open(platform::ServiceLockPath(kHostedService).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return !free;
  }

  // A process that ended and is not yet reaped (state Z) holds no descriptor any more.
  static bool ReporterAlive() {
    std::ifstream status(platform::ServiceStatusPath(kHostedService));
    long long pid = 0;
    if (!(status >> pid) || pid <= 0 || pid == ::getpid()) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z' && line[end + 2] != 'X';
  }

  TempRoot m_root;
  FakeSysfsNet m_sysfs;
  FakeHttpServer m_http;
  FakeSyncServer m_sync;
  ScopedEnv m_syncHost, m_formsScheme, m_formsPort, m_sessionPort;
  std::u16string m_output;
  std::unique_ptr<CServiceHostCommands> m_commands;
};

}  // namespace testing_support
