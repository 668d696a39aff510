#include "platform/svc/service_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/base/last_error.h"
#include "platform/svc/event_log.h"
#include "platform/svc/service_dispatcher.h"
#include "platform/svc/systemd_unit.h"
#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

namespace {

using namespace platform;

constexpr char kSystemdAnalyze[] = "/usr/bin/systemd-analyze";

ServiceRecord TestRecord(std::string image = testing_support::ExecutableFolder() + "service_program_helper") {
  ServiceRecord r;
  r.name = u"TestService";
  r.displayName = u"Test Service";
  r.imagePath = std::move(image);
  r.startType = SERVICE_AUTO_START;
  return r;
}

// Polls the service's state until it is `state` or the deadline passes.
bool WaitForState(const ServiceManager& scm, DWORD state) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  SERVICE_STATUS s{};
  while (std::chrono::steady_clock::now() < deadline) {
    if (scm.QueryServiceStatus(u"TestService", &s) == 0 && s.dwCurrentState == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(m_scm.Open(), 0u); }
  testing_support::TempRoot m_root;
  ServiceManager m_scm;
};

TEST_F(ServiceManagerTest, RecordsAndTheirErrors) {
  SERVICE_STATUS s{};
  ServiceRecord read;
  EXPECT_EQ(m_scm.OpenService(u"TestService", &read), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(m_scm.StartService(u"TestService"), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(m_scm.DeleteService(u"TestService"), ERROR_SERVICE_DOES_NOT_EXIST);
  ASSERT_EQ(m_scm.CreateService(TestRecord()), 0u);
  EXPECT_EQ(m_scm.CreateService(TestRecord()), ERROR_SERVICE_EXISTS);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
  ASSERT_EQ(m_scm.OpenService(u"TestService", &read), 0u);
  EXPECT_EQ(read.displayName, u"Test Service");
  EXPECT_EQ(read.imagePath, TestRecord().imagePath);
  EXPECT_EQ(read.startType, SERVICE_AUTO_START);
  EXPECT_EQ(read.account, u"LocalSystem");
  ASSERT_EQ(m_scm.QueryServiceStatus(u"TestService", &s), 0u);
  EXPECT_EQ(s.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(m_scm.ControlService(u"TestService", SERVICE_CONTROL_STOP, &s), ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(m_scm.DeleteService(u"TestService"), 0u);
  EXPECT_EQ(m_scm.OpenService(u"TestService", &read), ERROR_SERVICE_DOES_NOT_EXIST);

  ServiceRecord bad = TestRecord("relative/path");
  EXPECT_EQ(m_scm.CreateService(bad), ERROR_INVALID_PARAMETER);
  bad = TestRecord("/bin/true\nimage=/bin/false");
  EXPECT_EQ(m_scm.CreateService(bad), ERROR_INVALID_PARAMETER);
  bad = TestRecord();
  bad.name = u"../x";
  EXPECT_EQ(m_scm.CreateService(bad), ERROR_INVALID_PARAMETER);
  bad = TestRecord();
  bad.account = u"nobody";
  EXPECT_EQ(m_scm.CreateService(bad), ERROR_INVALID_SERVICE_ACCOUNT);
}

TEST_F(ServiceManagerTest, StartedServiceTakesControlsUntilItStops) {
  ASSERT_EQ(m_scm.CreateService(TestRecord()), 0u);
  ASSERT_EQ(m_scm.StartService(u"TestService"), 0u);
  ASSERT_TRUE(WaitForState(m_scm, SERVICE_RUNNING));
  EXPECT_EQ(m_scm.StartService(u"TestService"), ERROR_SERVICE_ALREADY_RUNNING);
  SERVICE_STATUS s{};
  ASSERT_EQ(m_scm.ControlService(u"TestService", SERVICE_CONTROL_INTERROGATE, &s), 0u);
  EXPECT_EQ(s.dwCurrentState, SERVICE_RUNNING);
  // Pause is not among the controls it accepts.
  EXPECT_EQ(m_scm.ControlService(u"TestService", SERVICE_CONTROL_PAUSE, &s), ERROR_INVALID_SERVICE_CONTROL);
  ASSERT_EQ(m_scm.ControlService(u"TestService", SERVICE_CONTROL_STOP, &s), 0u);
  EXPECT_EQ(s.dwCurrentState, SERVICE_STOPPED);
  ASSERT_TRUE(WaitForState(m_scm, SERVICE_STOPPED));
  // The process is gone once its lock is released: it can be started again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  DWORD err;
  while ((err = m_scm.StartService(u"TestService")) == ERROR_SERVICE_ALREADY_RUNNING &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(err, 0u);
  ASSERT_TRUE(WaitForState(m_scm, SERVICE_RUNNING));
  ASSERT_EQ(m_scm.ControlService(u"TestService", SERVICE_CONTROL_STOP, &s), 0u);
}

TEST_F(ServiceManagerTest, DispatcherOutsideTheManagerFails) {
  const platform::SERVICE_TABLE_ENTRYW table[] = {{u"TestService", [](DWORD, WCHAR**) {}}, {nullptr, nullptr}};
  EXPECT_EQ(StartServiceCtrlDispatcherW(table), 0);
  EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  EXPECT_EQ(RegisterServiceCtrlHandlerW(u"TestService", [](DWORD) {}), nullptr);
  auto child = testing_support::ChildProcess::Start("service_program_helper");
  EXPECT_EQ(child.ReadLine(), "1063");
}

TEST_F(ServiceManagerTest, EventLogEntriesAreReadBack) {
  HEVENTSOURCE source = RegisterEventSourceW(nullptr, u"VantyxWindowsService");
  ASSERT_NE(source, nullptr);
  const WCHAR* strings[2] = {u"VantyxWindowsService", u"line\twith\nbreaks \u5c9a"};
  EXPECT_EQ(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 2, 0, strings, nullptr), 1);
  EXPECT_EQ(DeregisterEventSource(source), 1);
  EXPECT_EQ(RegisterEventSourceW(nullptr, u""), nullptr);
  const auto entries = ReadEventLog();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source, u"VantyxWindowsService");
  EXPECT_EQ(entries[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(entries[0].strings, (std::vector<std::u16string>{u"VantyxWindowsService", u"line with breaks \u5c9a"}));
}

TEST_F(ServiceManagerTest, CreateWritesASystemdUnitThatVerifies) {
  ServiceRecord record = TestRecord();
  ASSERT_EQ(m_scm.CreateService(record), 0u);
  const std::string unit = testing_support::GetFile(SystemdUnitPath(u"TestService"));
  EXPECT_NE(unit.find("ExecStart=\"" + record.imagePath + "\"\n"), std::string::npos);
  EXPECT_NE(unit.find("Restart=on-failure\n"), std::string::npos);
  EXPECT_NE(unit.find("Group=vantyx\n"), std::string::npos);
  EXPECT_NE(unit.find("Environment=VANTYX_SERVICE_NAME=TestService\n"), std::string::npos);
  // A path with blanks, quotes and specifiers stays one argument, expanded by nothing.
  record.imagePath = "/opt/my \"app\"/100%/$HOME";
  EXPECT_NE(SystemdUnitText(record).find("ExecStart=\"/opt/my \\\"app\\\"/100%%/$$HOME\"\n"), std::string::npos);

  if (::access(kSystemdAnalyze, X_OK) == 0) {
    CSystemProcessLauncher launcher;
    int code = -1;
    ASSERT_TRUE(launcher.Run(kSystemdAnalyze, {"systemd-analyze", "verify", "--man=no", SystemdUnitPath(u"TestService")},
                             true, &code));
    EXPECT_EQ(code, 0);
  }
  EXPECT_EQ(m_scm.DeleteService(u"TestService"), 0u);
  EXPECT_FALSE(testing_support::Exists(SystemdUnitPath(u"TestService")));
  if (::access(kSystemdAnalyze, X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed: the unit was not verified";
}

}  // namespace
