#include "platform/svc/service_manager.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/base/last_error.h"
#include "platform/fs/roots.h"
#include "platform/fs/trusted_file.h"
#include "platform/fs/unique_fd.h"
#include "platform/kobj/object_directory.h"
#include "platform/debug/event_log.h"
#include "platform/svc/service_dispatcher.h"
#include "platform/svc/systemd_unit.h"
#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/group_member.h"
#include "tests/support/scoped_env.h"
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

// Starts the service once the process of its last run has let go of its lock.
DWORD StartOnceGone(const ServiceManager& scm) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  DWORD err;
  while ((err = scm.StartService(u"TestService")) == ERROR_SERVICE_ALREADY_RUNNING &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return err;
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
  ASSERT_EQ(StartOnceGone(m_scm), 0u);
  ASSERT_TRUE(WaitForState(m_scm, SERVICE_RUNNING));
  ASSERT_EQ(m_scm.ControlService(u"TestService", SERVICE_CONTROL_STOP, &s), 0u);
}

// A status query probes the run lock; a start that meets the probe still starts.
TEST_F(ServiceManagerTest, AStartMeetingAStatusProbeStillRuns) {
  ASSERT_EQ(m_scm.CreateService(TestRecord()), 0u);
  const UniqueFd probe(::open(ServiceLockPath(u"TestService").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(probe.Valid());
  ASSERT_EQ(::flock(probe.Get(), LOCK_SH), 0);  // as IsRunning holds it, only longer
  ASSERT_EQ(m_scm.StartService(u"TestService"), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the start meets the probe
  ASSERT_EQ(::flock(probe.Get(), LOCK_UN), 0);
  ASSERT_TRUE(WaitForState(m_scm, SERVICE_RUNNING));
  SERVICE_STATUS s{};
  ASSERT_EQ(m_scm.ControlService(u"TestService", SERVICE_CONTROL_STOP, &s), 0u);
  EXPECT_TRUE(WaitForState(m_scm, SERVICE_STOPPED));
}

// A root deep enough that the control socket's path is longer than a socket name may be: the
// service binds it through its folder and takes controls there.
TEST(DeepRootServiceTest, TheControlSocketIsReachedThroughItsFolder) {
  testing_support::TempRoot root;
  std::string deep = root.Path();
  while (deep.size() < 120) deep += "/a-deeper-folder";
  std::filesystem::create_directories(deep);
  const testing_support::ScopedEnv env("VANTYX_ROOT", deep);
  ASSERT_GE(ServiceControlPath(u"TestService").size(), sizeof(sockaddr_un::sun_path));
  ServiceManager scm;
  ASSERT_EQ(scm.Open(), 0u);
  ASSERT_EQ(scm.CreateService(TestRecord()), 0u);
  ASSERT_EQ(scm.StartService(u"TestService"), 0u);
  ASSERT_TRUE(WaitForState(scm, SERVICE_RUNNING));
  SERVICE_STATUS s{};
  ASSERT_EQ(scm.ControlService(u"TestService", SERVICE_CONTROL_INTERROGATE, &s), 0u);
  EXPECT_EQ(s.dwCurrentState, SERVICE_RUNNING);
  ASSERT_EQ(scm.ControlService(u"TestService", SERVICE_CONTROL_STOP, &s), 0u);
  EXPECT_TRUE(WaitForState(scm, SERVICE_STOPPED));
}

// The service runs as the unit runs it: root, in the product group, with the umask 0007.
// A member, in a process of its own, tries to stop it and to hold its lock; nothing of
// the service's is the member's to open, a control the member gets through is refused,
// and a new start runs while the member holds whatever it could open.
TEST_F(ServiceManagerTest, AMemberNeitherStopsTheServiceNorKeepsItFromStarting) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a member of the product group";
  // The product group, or where the machine has none, one that is not root's either.
  const long product = ProductGroupId();
  const gid_t group = product >= 0 ? gid_t(product) : gid_t(testing_support::kGroupMemberUid);
  const testing_support::ScopedEnv asUnit("VANTYX_TEST_SERVICE_GROUP", std::to_string(group));
  ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);  // the member reaches the records folder
  ASSERT_EQ(m_scm.CreateService(TestRecord()), 0u);
  ASSERT_EQ(m_scm.StartService(u"TestService"), 0u);
  ASSERT_TRUE(WaitForState(m_scm, SERVICE_RUNNING));

  const std::string control = ServiceControlPath(u"TestService");
  for (const std::string& path : {control, ServiceLockPath(u"TestService"), ServiceStatusPath(u"TestService")}) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, 0u) << path;
    EXPECT_EQ(st.st_gid, 0u) << path;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
  }

  auto member = testing_support::ChildProcess::Start(
      "member_process_helper", {std::to_string(testing_support::kGroupMemberUid), std::to_string(group)});
  ASSERT_TRUE(member.WaitForLine("ready"));
  const struct {
    const char* what;
    std::function<void()> before;
    std::string command;
    std::string answer;
  } attacks[] = {
      {"stop through the channel", [] {}, "stop " + control, std::to_string(ERROR_SERVICE_NOT_ACTIVE)},
      {"stop through a channel anyone may connect to", [&] { ASSERT_EQ(::chmod(control.c_str(), 0666), 0); },
       "stop " + control, std::to_string(ERROR_ACCESS_DENIED)},
      {"hold the run lock", [] {}, "open " + ServiceLockPath(u"TestService"), "denied 13"},
      {"read the status", [] {}, "open " + ServiceStatusPath(u"TestService"), "denied 13"},
  };
  for (const auto& attack : attacks) {
    SCOPED_TRACE(attack.what);
    ASSERT_NO_FATAL_FAILURE(attack.before());
    ASSERT_TRUE(member.WriteLine(attack.command));
    EXPECT_EQ(member.ReadLine(), attack.answer);
    SERVICE_STATUS s{};
    ASSERT_EQ(m_scm.QueryServiceStatus(u"TestService", &s), 0u);
    EXPECT_EQ(s.dwCurrentState, SERVICE_RUNNING);
  }

  // Root stops it; a new start runs with the member still there.
  SERVICE_STATUS s{};
  ASSERT_EQ(m_scm.ControlService(u"TestService", SERVICE_CONTROL_STOP, &s), 0u);
  ASSERT_EQ(StartOnceGone(m_scm), 0u);
  EXPECT_TRUE(WaitForState(m_scm, SERVICE_RUNNING));
  EXPECT_EQ(m_scm.ControlService(u"TestService", SERVICE_CONTROL_STOP, &s), 0u);
  EXPECT_TRUE(WaitForState(m_scm, SERVICE_STOPPED));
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
  EXPECT_NE(unit.find("TimeoutStopSec=10\n"), std::string::npos);
  EXPECT_NE(unit.find("Group=vantyx\n"), std::string::npos);
  EXPECT_NE(unit.find("Environment=VANTYX_SERVICE_NAME=TestService\n"), std::string::npos);
  // A path with blanks, quotes and specifiers stays one argument, expanded by nothing.
  record.imagePath = "/opt/my \"app\"/100%/$HOME";
  EXPECT_NE(SystemdUnitText(record).find("ExecStart=\"/opt/my \\\"app\\\"/100%%/$$HOME\"\n"), std::string::npos);
  EXPECT_NE(SystemdUnitText(record).find("ReadWritePaths=\"-/opt/my \\\"app\\\"/100%%\"\n"), std::string::npos);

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

// The confinement of the root service, line by line, as its job allows it.
TEST(SystemdUnit, ConfinesTheServiceAsFarAsItsJobAllows) {
  ServiceRecord record = TestRecord("/opt/vantyx/VantyxWindowsService");
  const std::string unit = SystemdUnitText(record);
  for (const char* line : {
           "User=root",
           "Group=vantyx",
           "NoNewPrivileges=yes",
           "ProtectSystem=full",
           "PrivateTmp=yes",
           "PrivateDevices=yes",
           "PrivateMounts=yes",
           "ProtectKernelTunables=yes",
           "ProtectKernelModules=yes",
           "ProtectKernelLogs=yes",
           "ProtectControlGroups=yes",
           "ProtectClock=yes",
           "ProtectHostname=yes",
           "ProtectProc=invisible",
           "RestrictSUIDSGID=yes",
           "RestrictRealtime=yes",
           "RestrictNamespaces=yes",
           "LockPersonality=yes",
           "MemoryDenyWriteExecute=yes",
           "SystemCallArchitectures=native",
           "SystemCallFilter=@system-service",
           "SystemCallErrorNumber=EPERM",
           "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK",
           // file access as an account's owner; files handed to their owners; users' hives
           // read; shutdown
           "CapabilityBoundingSet=CAP_SETUID CAP_SETGID CAP_CHOWN CAP_DAC_READ_SEARCH CAP_SYS_BOOT",
           // the modules' log files beside the program
           "ReadWritePaths=\"-/opt/vantyx\"",
       }) {
    EXPECT_NE(unit.find(std::string("\n") + line + "\n"), std::string::npos) << line;
  }
  // It serves users' homes and the network.
  for (const char* absent : {"ProtectHome=", "PrivateNetwork=", "PrivateUsers=", "ProtectSystem=strict"})
    EXPECT_EQ(unit.find(absent), std::string::npos) << absent;
}

// A record root would start, with an image that leaves a marker when it runs; each row
// then changes one thing so that someone other than root could have planted or changed
// what root runs.
class PlantedRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as another user";
  }

  std::string Bin() const { return m_root / "bin"; }
  std::string Image() const { return Bin() + "/mark"; }
  std::string Marker() const { return m_root / "ran"; }
  std::string Record() const { return ServiceManagerFolder() + "/TestService.service"; }

  // A fresh root with the records folder, its record and the image, all root's; B may
  // pass through it.
  void Install() {
    testing_support::RemoveTree(m_root.Path());
    ASSERT_EQ(::mkdir(m_root.Path().c_str(), 0755), 0);
    ServiceManager scm;
    ASSERT_EQ(scm.Open(), 0u);
    std::filesystem::create_directories(Bin());
    testing_support::PutFile(Image(), "#!/bin/sh\necho ran > '" + Marker() + "'\n");
    ASSERT_EQ(::chmod(Image().c_str(), 0755), 0);
    ASSERT_EQ(scm.CreateService(TestRecord(Image())), 0u);
  }

  // Polls for the marker until the deadline.
  bool WaitForMarker() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (testing_support::Exists(Marker())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  testing_support::TempRoot m_root;
};

TEST_F(PlantedRecordTest, OnlyWhatRootOwnsIsStarted) {
  const uid_t b = testing_support::kGroupMemberUid;
  const struct {
    const char* what;
    std::function<void()> plant;
  } rows[] = {
      {"record owned by B", [&] { ASSERT_EQ(::lchown(Record().c_str(), b, gid_t(-1)), 0); }},
      {"record writable by the group", [&] { ASSERT_EQ(::chmod(Record().c_str(), 0664), 0); }},
      {"record writable by others", [&] { ASSERT_EQ(::chmod(Record().c_str(), 0646), 0); }},
      {"records folder owned by B", [&] { ASSERT_EQ(::lchown(ServiceManagerFolder().c_str(), b, gid_t(-1)), 0); }},
      {"records folder writable by the group", [&] { ASSERT_EQ(::chmod(ServiceManagerFolder().c_str(), 02775), 0); }},
      {"folder above the records writable by the group",
       [&] { ASSERT_EQ(::chmod((m_root / "var/lib/vantyx").c_str(), 02770), 0); }},
      {"record is a link to a root-owned record",
       [&] {
         ASSERT_EQ(::rename(Record().c_str(), (m_root / "elsewhere").c_str()), 0);
         ASSERT_EQ(::symlink((m_root / "elsewhere").c_str(), Record().c_str()), 0);
       }},
      {"image owned by B", [&] { ASSERT_EQ(::lchown(Image().c_str(), b, gid_t(-1)), 0); }},
      {"image writable by the group", [&] { ASSERT_EQ(::chmod(Image().c_str(), 0775), 0); }},
      {"image writable by others", [&] { ASSERT_EQ(::chmod(Image().c_str(), 0757), 0); }},
      {"image folder owned by B", [&] { ASSERT_EQ(::lchown(Bin().c_str(), b, gid_t(-1)), 0); }},
      {"image is a link to a root-owned program",
       [&] {
         ASSERT_EQ(::rename(Image().c_str(), (Bin() + "/real").c_str()), 0);
         ASSERT_EQ(::symlink((Bin() + "/real").c_str(), Image().c_str()), 0);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(Install());
    ASSERT_NO_FATAL_FAILURE(row.plant());
    ServiceManager scm;
    ASSERT_EQ(scm.Open(), 0u);
    EXPECT_EQ(scm.StartService(u"TestService"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(testing_support::Exists(Marker()));
    const auto entries = ReadEventLog();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source, u"ServiceControlManager");
    ASSERT_EQ(entries[0].strings.size(), 1u);
    EXPECT_EQ(entries[0].strings[0].rfind(u"StartService TestService refused: /", 0), 0u);
  }
  // The same record untouched is started: the marker shows that the image ran.
  ASSERT_NO_FATAL_FAILURE(Install());
  ServiceManager scm;
  ASSERT_EQ(scm.Open(), 0u);
  EXPECT_EQ(scm.StartService(u"TestService"), 0u);
  EXPECT_TRUE(WaitForMarker());
  EXPECT_TRUE(ReadEventLog().empty());
}

// The attack as it was done: B, in the group of a group-writable data folder, renames the
// records folder and makes its own with a record naming B's script. Root's start refuses it.
TEST_F(PlantedRecordTest, ARecordsFolderSwappedByAGroupMemberIsRefused) {
  ASSERT_NO_FATAL_FAILURE(Install());
  const gid_t group = gid_t(testing_support::GroupMember().groups.at(0));
  const std::string data = m_root / "var/lib/vantyx";
  ASSERT_EQ(::chown(data.c_str(), 0, group), 0);
  ASSERT_EQ(::chmod(data.c_str(), 02770), 0);
  const std::string home = m_root / "home/b";
  std::filesystem::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), testing_support::kGroupMemberUid, group), 0);

  ASSERT_TRUE(testing_support::AsGroupMember([&] {
    const std::string services = ServiceManagerFolder();
    ASSERT_EQ(::rename(services.c_str(), (data + "/services.old").c_str()), 0);
    ASSERT_EQ(::mkdir(services.c_str(), 0755), 0);
    testing_support::PutFile(home + "/evil", "#!/bin/sh\necho ran > '" + Marker() + "'\n");
    ASSERT_EQ(::chmod((home + "/evil").c_str(), 0755), 0);
    testing_support::PutFile(Record(), "name=TestService\nimage=" + home + "/evil\nstart=2\naccount=LocalSystem\n");
    ASSERT_EQ(::chmod(Record().c_str(), 0644), 0);
  }));
  ServiceManager scm;
  ASSERT_EQ(scm.Open(), 0u);
  EXPECT_EQ(scm.StartService(u"TestService"), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(testing_support::Exists(Marker()));
}

}  // namespace
