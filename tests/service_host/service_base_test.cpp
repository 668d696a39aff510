/*
 * Tests the service host in three parts. First, how one command line is turned into one command or
 * into running the service. Second, the status reports that CServiceBase sends, with their
 * checkpoints, how a failed step restores the earlier state, and the event log entries it writes.
 * Third, how CVantyxWindowsService passes each step to the one provider that its factory makes.
 * RecordingCommands and RecordingTarget record the calls and reports. ScriptedService fails
 * whichever operation a test picks, and ReadEventLog lets a test check what was logged.
 */
#include "service_host/vantyx_windows_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/debug/event_log.h"
#include "tests/support/temp_root.h"

namespace {

using namespace platform;

// Records each command's name, so a test can check that exactly one command ran for a line.
class RecordingCommands : public IServiceHostCommands {
 public:
  void InstallService() override { calls.push_back("install"); }
  void UninstallService() override { calls.push_back("uninstall"); }
  void CommitService() override { calls.push_back("commit"); }
  void ShowUsage(const std::u16string&) override { calls.push_back("usage"); }
  void RunService(CVantyxWindowsService&) override { calls.push_back("service"); }
  std::vector<std::string> calls;
};

// The command name is matched in any letter case, after either a "-" or a "/", and only as the
// whole name. A trailing space, a double dash, or an extra or missing letter gives usage. A line
// that does not begin with "-" or "/" runs the service: the empty line, a leading space and a bare
// name all do, and so does a bare prefix. ServiceHostMain returns 0 in every case.
TEST(ServiceHostCommandLine, EachLineRunsOneCommandOrTheService) {
  const struct {
    std::u16string line;
    const char* runs;
  } cases[] = {
      {u"-install", "install"},     {u"/INSTALL", "install"},   {u"-InStAlL", "install"},
      {u"-uninstall", "uninstall"}, {u"/Uninstall", "uninstall"}, {u"-commit", "commit"},
      {u"/COMMIT", "commit"},       {u"-install ", "usage"},    {u"--install", "usage"},
      {u"-installx", "usage"},      {u"-instal", "usage"},      {u"-help", "usage"},
      {u"-start", "usage"},         {u"-", "service"},
      {u"/", "service"},            {u"install", "service"},    {u"", "service"},
      {u" -install", "service"},
  };
  for (const auto& c : cases) {
    // Each UTF-16 unit is narrowed to a char, which keeps these all-ASCII lines readable in the
    // trace.
    SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
    RecordingCommands commands;
    EXPECT_EQ(ServiceHostMain(c.line, commands), 0);
    EXPECT_EQ(commands.calls, std::vector<std::string>{c.runs});
  }
}

// Keeps every status it is handed and reports each one as delivered.
class RecordingTarget : public IServiceStatusTarget {
 public:
  bool Report(const SERVICE_STATUS& s) override {
    reports.push_back(s);
    return true;
  }
  std::vector<SERVICE_STATUS> reports;
};

// A service whose operations fail as told: an error code, or a failure without one.
class ScriptedService : public CServiceBase {
 public:
  ScriptedService() : CServiceBase(u"VantyxWindowsService") {}
  Result next;
  int calls = 0;
  std::function<void()> duringStart;  // what happens while OnStart runs (a control arriving)

 protected:
  // Counts the call, then hands out the scripted result and resets it to the default. Only the
  // next operation fails, and the operations after it succeed, as the third Start in
  // FailuresRestoreTheStateAndAreLogged shows.
  Result Take() {
    ++calls;
    Result r = next;
    next = {};
    return r;
  }
  Result OnStart(DWORD, WCHAR**) override {
    // std::exchange clears the hook before calling it, so it runs once only, even if the hook
    // itself starts the service again.
    if (duringStart) std::exchange(duringStart, nullptr)();
    return Take();
  }
  Result OnStop() override { return Take(); }
  Result OnPause() override { return Take(); }
  Result OnContinue() override { return Take(); }
  Result OnShutdown() override { return Take(); }
};

// (state, exit code, checkpoint relative to the first pending report; -1 for 0)
struct Report {
  DWORD state;
  DWORD exitCode;
  int checkPoint;
};

// A checkpoint of -1 must be 0, and any other value is an offset from first. For example, with
// first 7 and offset 1 the report must carry 8. Every report must also accept only stop and
// shutdown and carry no wait hint.
void ExpectReports(const std::vector<SERVICE_STATUS>& got, const std::vector<Report>& want, DWORD first) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t n = 0; n < want.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(got[n].dwServiceType, SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(got[n].dwControlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
    EXPECT_EQ(got[n].dwCurrentState, want[n].state);
    EXPECT_EQ(got[n].dwWin32ExitCode, want[n].exitCode);
    EXPECT_EQ(got[n].dwServiceSpecificExitCode, 0u);
    EXPECT_EQ(got[n].dwWaitHint, 0u);
    EXPECT_EQ(got[n].dwCheckPoint, want[n].checkPoint < 0 ? 0u : first + DWORD(want[n].checkPoint));
  }
}

class StatusSequenceTest : public ::testing::Test {
 protected:
  // Points the service's reports at the recorder, so each test sees every status it sends.
  void SetUp() override { m_service.SetStatusHandle(&m_target); }
  // The checkpoint counter is process-wide: the sequences are checked from the first
  // pending report's value on.
  DWORD First() const { return m_target.reports.empty() ? 0 : m_target.reports[0].dwCheckPoint; }

  testing_support::TempRoot m_root;
  RecordingTarget m_target;
  ScriptedService m_service;
};

// Each pending state takes the next counter value (offsets 0 and 1), while running and stopped
// carry 0.
TEST_F(StatusSequenceTest, StartThenStop) {
  m_service.Start(0, nullptr);
  m_service.Stop();
  ExpectReports(m_target.reports,
                {{SERVICE_START_PENDING, 0, 0}, {SERVICE_RUNNING, 0, -1}, {SERVICE_STOP_PENDING, 0, 1},
                 {SERVICE_STOPPED, 0, -1}},
                First());
  EXPECT_TRUE(ReadEventLog().empty());
}

// Shutdown goes from running straight to stopped, with no stop-pending report.
TEST_F(StatusSequenceTest, ShutdownReportsStoppedWithoutPending) {
  m_service.Start(0, nullptr);
  m_service.Shutdown();
  ExpectReports(m_target.reports, {{SERVICE_START_PENDING, 0, 0}, {SERVICE_RUNNING, 0, -1}, {SERVICE_STOPPED, 0, -1}},
                First());
}

// Trace: a Start that fails with code 5 reports stopped with exit code 5. A Start that fails with
// no code reports stopped with 0, and the third Start runs. The failed Stop and the failed Pause
// each fall back to running. The second Pause succeeds, and the failed Continue falls back to
// paused at offset 8. The failed Shutdown adds no report and only logs.
TEST_F(StatusSequenceTest, FailuresRestoreTheStateAndAreLogged) {
  m_service.next = {5, true};
  m_service.Start(0, nullptr);  // an error code: stopped with that code
  m_service.next = {0, false};
  m_service.Start(0, nullptr);  // another failure: stopped with 0
  m_service.Start(0, nullptr);
  m_service.next = {0, false};
  m_service.Stop();  // restores running, which takes no checkpoint
  m_service.next = {0x20, true};
  m_service.Pause();
  m_service.Pause();
  m_service.next = {0, false};
  m_service.Continue();
  m_service.next = {0, false};
  m_service.Shutdown();
  ExpectReports(m_target.reports,
                {{SERVICE_START_PENDING, 0, 0}, {SERVICE_STOPPED, 5, -1}, {SERVICE_START_PENDING, 0, 1},
                 {SERVICE_STOPPED, 0, -1}, {SERVICE_START_PENDING, 0, 2}, {SERVICE_RUNNING, 0, -1},
                 {SERVICE_STOP_PENDING, 0, 3}, {SERVICE_RUNNING, 0, -1}, {SERVICE_PAUSE_PENDING, 0, 4},
                 {SERVICE_RUNNING, 0, -1}, {SERVICE_PAUSE_PENDING, 0, 5},
                 // Only running and stopped carry checkpoint 0; paused takes the counter too.
                 {SERVICE_PAUSED, 0, 6}, {SERVICE_CONTINUE_PENDING, 0, 7}, {SERVICE_PAUSED, 0, 8}},
                First());
  // Expects one error entry for each of the six failures, each naming the service as its source
  // and as its first string.
  std::vector<std::u16string> messages;
  for (const EventLogEntry& e : ReadEventLog()) {
    EXPECT_EQ(e.source, u"VantyxWindowsService");
    EXPECT_EQ(e.type, EVENTLOG_ERROR_TYPE);
    ASSERT_EQ(e.strings.size(), 2u);
    EXPECT_EQ(e.strings[0], u"VantyxWindowsService");
    messages.push_back(e.strings[1]);
  }
  EXPECT_EQ(messages, (std::vector<std::u16string>{u"Service Start failed w/err 0x00000005", u"Service failed to start.",
                                                   u"Service failed to stop.", u"Service Pause failed w/err 0x00000020",
                                                   u"Service failed to resume.", u"Service failed to shut down."}));
}

// A stop that arrives while the start runs (the dispatcher's thread hands it over at
// once) has the last word: the start that ends after it reports nothing, and the
// service stays stopped.
TEST_F(StatusSequenceTest, AStopDuringTheStartHasTheLastWord) {
  // The Stop runs inside OnStart, so the reports run start-pending, stop-pending and then stopped.
  // The start that finishes afterwards adds no running report.
  m_service.duringStart = [this] { m_service.Stop(); };
  m_service.Start(0, nullptr);
  ExpectReports(m_target.reports,
                {{SERVICE_START_PENDING, 0, 0}, {SERVICE_STOP_PENDING, 0, 1}, {SERVICE_STOPPED, 0, -1}}, First());
  EXPECT_EQ(m_service.Status().dwCurrentState, SERVICE_STOPPED);
}

TEST_F(StatusSequenceTest, FailedStopRestoresAPendingStateWithTheNextCheckpoint) {
  // Sets the pending state directly. The failed Stop then restores that state, and the restored
  // report takes offset 2 rather than 0.
  m_service.ReportStatus(SERVICE_PAUSE_PENDING, 0);
  m_service.next = {0, false};
  m_service.Stop();
  ExpectReports(m_target.reports,
                {{SERVICE_PAUSE_PENDING, 0, 0}, {SERVICE_STOP_PENDING, 0, 1}, {SERVICE_PAUSE_PENDING, 0, 2}}, First());
}

// 300 characters are logged and 259 are kept. LogServiceMessage writes an information entry whose
// strings are the service name and the text as given.
TEST(ServiceLog, ErrorTextIsCutAt259Characters) {
  testing_support::TempRoot root;
  ScriptedService service;
  service.LogError(std::u16string(300, u'x').c_str(), 1);
  LogServiceMessage(u"InstallService ");
  const auto entries = ReadEventLog();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].strings[1], std::u16string(259, u'x'));
  EXPECT_EQ(entries[1].type, EVENTLOG_INFORMATION_TYPE);
  EXPECT_EQ(entries[1].strings, (std::vector<std::u16string>{u"VantyxWindowsService", u"InstallService "}));
}

// A provider that records the operations it receives.
class CRecordingProvider : public IWindowsServiceProvider {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  // Records each Release, so the test can check that the service releases the provider exactly
  // once, after every other call.
  ULONG Release() override {
    calls.push_back("Release");
    return --refs;
  }
  HRESULT Start(DWORD, WCHAR**) override { return Record("Start"); }
  HRESULT Pause() override { return Record("Pause"); }
  HRESULT Continue() override { return Record("Continue"); }
  HRESULT ExcuteCustomCommand(DWORD) override { return Record("Custom"); }
  HRESULT Stop() override { return Record("Stop"); }
  HRESULT Shutdown() override { return Record("Shutdown"); }
  HRESULT Record(const char* what) {
    calls.push_back(what);
    return E_FAIL;  // never examined
  }
  // Starts at 1, which stands for the reference the factory hands over.
  ULONG refs = 1;
  std::vector<std::string> calls;
};

// The service takes a plain factory function, so its state lives in these globals, which each test
// resets. g_created counts how often the service asks for a provider.
CRecordingProvider* g_provider = nullptr;
int g_created = 0;
IWindowsServiceProvider* MakeProvider() {
  ++g_created;
  return g_provider;
}
IWindowsServiceProvider* NoProvider() {
  ++g_created;
  return nullptr;
}

class VantyxServiceTest : public ::testing::Test {
 protected:
  // Collects each entry's second string and checks that every entry is informational.
  std::vector<std::u16string> Messages() {
    std::vector<std::u16string> m;
    for (const EventLogEntry& e : ReadEventLog()) {
      EXPECT_EQ(e.type, EVENTLOG_INFORMATION_TYPE);
      m.push_back(e.strings.at(1));
    }
    return m;
  }
  testing_support::TempRoot m_root;
  RecordingTarget m_target;
};

// Two Starts still call the factory only once, and the one provider is released when the service
// goes out of scope. Each step logs a start line and an end line, while the failing results that
// the provider returns leave the steps' logging unchanged.
TEST_F(VantyxServiceTest, ForwardsEachStepToOneProviderAndReleasesItAtTheEnd) {
  CRecordingProvider provider;
  g_provider = &provider;
  g_created = 0;
  {
    CVantyxWindowsService service(&MakeProvider);
    service.SetStatusHandle(&m_target);
    service.Start(0, nullptr);
    service.Pause();
    service.Continue();
    service.Stop();
    service.Start(0, nullptr);  // the same provider is started again
    service.Shutdown();
    EXPECT_EQ(service.Provider(), &provider);
  }
  EXPECT_EQ(g_created, 1);
  EXPECT_EQ(provider.calls, (std::vector<std::string>{"Start", "Pause", "Continue", "Stop", "Start", "Shutdown",
                                                      "Release"}));
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{
                            u"VantyxWindowsService Start start", u"VantyxWindowsService Start end",
                            u"VantyxWindowsService Pause start", u"VantyxWindowsService Pause end",
                            u"VantyxWindowsService Continue start", u"VantyxWindowsService Continue end",
                            u"VantyxWindowsService Stop start", u"VantyxWindowsService Stop end",
                            u"VantyxWindowsService Start start", u"VantyxWindowsService Start end",
                            u"VantyxWindowsService Shutdown start", u"VantyxWindowsService Shutdown end"}));
}

// With a null provider the service still reaches running and stopped, and asks the factory again
// on each Start. The six messages are the start and end lines of two Starts and one Stop.
TEST_F(VantyxServiceTest, WithoutProviderTheServiceRunsAndOnlyLogs) {
  g_created = 0;
  CVantyxWindowsService service(&NoProvider);
  service.SetStatusHandle(&m_target);
  service.Start(0, nullptr);
  EXPECT_EQ(service.Status().dwCurrentState, SERVICE_RUNNING);
  service.Start(0, nullptr);
  EXPECT_EQ(g_created, 2);  // no provider held: asked again
  service.Stop();
  EXPECT_EQ(service.Status().dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(Messages().size(), 6u);
}

}  // namespace
