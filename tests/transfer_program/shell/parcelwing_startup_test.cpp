/*
 * Drives ParcelwingStartup with a recording host, a recording firewall, a scripted process table
 * and a real InstanceLock, all built in a temporary root. A start runs in this order: instance
 * lock, then login dialog, applying its result to AppState, then main frame, then side-bar
 * placement. The start also names the receive folder and sets up the firewall. Exit clears the
 * password. Free helpers are also checked: the side-bar geometry, the firewall program name, the
 * firewall sequence for each answer it gives, and the choice of which other copy of the program to
 * end.
 */
#include "transfer_program/shell/parcelwing_startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "account/new_user.h"
#include "platform/base/convert.h"
#include "platform/fs/roots.h"
#include "tests/support/temp_root.h"

namespace {

using platform::ProcessEntry;

// The instance-lock title. A lock under another title does not conflict with it.
constexpr char16_t kTitle[] = u"\u5c9a\u5c7f\u574a 8";

// Records the login, frame and place calls in order. The fixed 1280 by 984 screen makes the placed
// rectangle predictable.
class RecordingHost final : public IStartupHost {
 public:
  int loginResult = LOGIN_RESULT_ONLINE;
  bool frameMade = true;
  std::vector<std::string> calls;
  SideBarRect placed;

  int RunLoginDialog() override {
    calls.push_back("login");
    return loginResult;
  }
  void GetScreenSize(int* width, int* height) override {
    *width = 1280;
    *height = 984;
  }
  bool CreateMainFrame() override {
    calls.push_back("frame");
    return frameMade;
  }
  void PlaceMainFrame(const SideBarRect& rect) override {
    calls.push_back("place");
    placed = rect;
  }
};

// Records the calls in order; answers from its fields.
class RecordingFirewall final : public IFirewall {
 public:
  // A failed read here is expected to count as a firewall that is off.
  HRESULT enabledRead = S_OK;
  BOOL enabled = TRUE;
  HRESULT portFound = S_OK;
  BOOL portEnabled = TRUE;
  std::vector<std::string> calls;

  HRESULT GetFirewallEnabled(BOOL* value) override {
    calls.push_back("get enabled");
    *value = enabled;
    return enabledRead;
  }
  HRESULT PutFirewallEnabled(BOOL value) override {
    calls.push_back("put enabled " + std::to_string(value));
    return S_OK;
  }
  HRESULT FindOpenPort(LONG port, LONG protocol, BOOL* value) override {
    calls.push_back("find " + std::to_string(port) + "/" + std::to_string(protocol));
    *value = portEnabled;
    return portFound;
  }
  HRESULT AddOpenPort(const std::u16string& name, LONG port, LONG protocol, BOOL value) override {
    calls.push_back("add port " + platform::Utf16ToUtf8(name) + " " + std::to_string(port) + "/" +
                    std::to_string(protocol) + " " + std::to_string(value));
    return S_OK;
  }
  HRESULT AddAuthorizedApplication(const std::u16string& name, const std::u16string& image) override {
    calls.push_back("authorise " + platform::Utf16ToUtf8(name) + " " + platform::Utf16ToUtf8(image));
    return S_OK;
  }
};

// Entries are pid, uid, executable device and inode, and name; the system table test below reads
// the same fields back.
class FakeProcessTable final : public platform::IProcessTable {
 public:
  ProcessEntry self{100, 1000, {8, 4242}, "Parcelwing"};
  std::vector<ProcessEntry> processes;
  std::vector<pid_t> terminated;
  bool terminateWorks = true;

  std::vector<ProcessEntry> List() override { return processes; }
  ProcessEntry Self() override { return self; }
  // Records the pid even when terminateWorks is false, so a failed attempt still shows in
  // terminated.
  bool Terminate(pid_t pid) override {
    terminated.push_back(pid);
    return terminateWorks;
  }
};

class ParcelwingStartupTest : public testing::Test {
 protected:
  // m_startup is declared last and built from the members above it. The common documents folder is
  // created first so the receive-folder checks start with it present.
  ParcelwingStartupTest() : m_lock(kTitle), m_startup(m_state, m_host, m_lock, m_firewall, m_processes) {
    std::filesystem::create_directories(platform::CommonDocumentsFolder());
  }

  testing_support::TempRoot m_root;
  AppState m_state;
  RecordingHost m_host;
  platform::InstanceLock m_lock;
  RecordingFirewall m_firewall;
  FakeProcessTable m_processes;
  ParcelwingStartup m_startup;
};

TEST(SideBarGeometry, SitsAtTheRightEdge) {
  // The expected rectangles fit x = width − 340, y = 40, width 320 and height = screen height −
  // 50: 1280 gives 940, and 984 gives 934.
  EXPECT_EQ(SideBarGeometry(1280, 984), (SideBarRect{940, 40, 320, 934}));
  EXPECT_EQ(SideBarGeometry(1920, 1050), (SideBarRect{1580, 40, 320, 1000}));
}

TEST(FirewallProgramName, StripsExeOnlyWhenPresent) {
  // Only the folder and a lower-case ".exe" are stripped; ".EXE" is kept. A name with no folder
  // gives an empty result, and that empty result matches PrepareNetworkAccess skipping the
  // firewall for a bare name.
  EXPECT_EQ(FirewallProgramName(u"/opt/vantyx/Parcelwing"), u"Parcelwing");
  EXPECT_EQ(FirewallProgramName(u"/opt/vantyx/Parcelwing.exe"), u"Parcelwing");
  EXPECT_EQ(FirewallProgramName(u"/opt/vantyx/Parcelwing.EXE"), u"Parcelwing.EXE");
  EXPECT_EQ(FirewallProgramName(u"Parcelwing"), u"");
}

TEST_F(ParcelwingStartupTest, LoginResults) {
  const struct {
    int result;
    bool runs;
    INT loggedIn;
    const char16_t* user;  // null: no user name
  } cases[] = {
      {LOGIN_RESULT_ONLINE, true, 1, u"user@example.cn"},
      {LOGIN_RESULT_OFFLINE, true, 0, u"\u672a\u767b\u9646"},
      {LOGIN_RESULT_QUIT, false, 0, u"user@example.cn"},
      {0, true, 0, u"user@example.cn"},
      {3, true, 0, u"user@example.cn"},
  };
  for (const auto& c : cases) {
    // A fresh state and startup for each case, so one result's changes cannot carry into the next.
    AppState state;
    state.SetLogin(u"user@example.cn", u"secret");
    state.SetComputerDisplayName(u"PC-1");
    ParcelwingStartup startup(state, m_host, m_lock, m_firewall, m_processes);
    EXPECT_EQ(startup.ApplyLoginResult(c.result), c.runs) << c.result;
    EXPECT_EQ(state.IsLoggedIn(), c.loggedIn) << c.result;
    EXPECT_EQ(state.LoginUserName(), std::optional<std::u16string>(c.user)) << c.result;
    if (c.result == LOGIN_RESULT_OFFLINE) {
      EXPECT_EQ(state.LoginPassword(), std::nullopt);
      EXPECT_EQ(state.LoginPasswordUtf8(), "");
      // Offline also drops the password and resets the display name to the computer's own name,
      // where the other results keep "PC-1".
      EXPECT_EQ(state.ComputerDisplayName(), GetComputerNameText());
    } else {
      EXPECT_EQ(state.ComputerDisplayName(), u"PC-1") << c.result;
    }
  }
}

TEST_F(ParcelwingStartupTest, AStartRunsTheStepsInOrderAndPlacesTheSideBar) {
  ASSERT_TRUE(m_startup.InitInstance());
  EXPECT_EQ(m_host.calls, (std::vector<std::string>{"login", "frame", "place"}));
  // 1280 by 984 gives the same rectangle as the SideBarGeometry case, and the startup keeps its
  // width and height.
  EXPECT_EQ(m_host.placed, (SideBarRect{940, 40, 320, 934}));
  EXPECT_EQ(m_startup.SideBarWidth(), 320);
  EXPECT_EQ(m_startup.SideBarHeight(), 934);
  EXPECT_EQ(m_state.IsLoggedIn(), 1);
  const std::string folder = platform::CommonDocumentsFolder() + "/Vantyx/\xE5\xB2\x9A\xE5\xB1\xBF\xE5\x9D\x8A\xE6\x96\x87\xE4\xBB\xB6\xE6\x8E\xA5\xE6\x94\xB6";
  EXPECT_EQ(platform::Utf16ToUtf8(m_state.ReceiveFolder()), folder);
  // The install's, root's: a member's program makes neither it nor the product folder.
  EXPECT_FALSE(std::filesystem::exists(platform::CommonDocumentsFolder() + "/Vantyx"));
  EXPECT_FALSE(m_firewall.calls.empty());
  m_state.SetLogin(u"a", u"secret");
  EXPECT_EQ(m_startup.ExitInstance(), 0);
  // Exit answers 0 and forgets the password set just before.
  EXPECT_EQ(m_state.LoginPassword(), std::nullopt);
}

TEST_F(ParcelwingStartupTest, WithoutTheCommonDocumentsTheReceiveFolderIsOnlyNamed) {
  std::filesystem::remove_all(platform::CommonDocumentsFolder());
  m_startup.CreateReceiveFolder();
  // The path is still computed under the common documents folder, but nothing is created on disk.
  EXPECT_EQ(platform::Utf16ToUtf8(m_state.ReceiveFolder()), platform::CommonDocumentsFolder() + "/Vantyx/" +
                                                              "\xE5\xB2\x9A\xE5\xB1\xBF\xE5\x9D\x8A\xE6\x96\x87\xE4\xBB\xB6\xE6\x8E\xA5\xE6\x94\xB6");
  EXPECT_FALSE(std::filesystem::exists(platform::CommonDocumentsFolder()));
}

TEST_F(ParcelwingStartupTest, QuitAtTheLoginAndAFailedFrameEndTheStart) {
  m_host.loginResult = LOGIN_RESULT_QUIT;
  EXPECT_FALSE(m_startup.InitInstance());
  EXPECT_EQ(m_host.calls, std::vector<std::string>{"login"});
  // Quitting at the login ends before any firewall call.
  EXPECT_TRUE(m_firewall.calls.empty());

  m_host.calls.clear();
  m_host.loginResult = LOGIN_RESULT_OFFLINE;
  m_host.frameMade = false;
  EXPECT_FALSE(m_startup.InitInstance());
  // A frame that fails ends the start before the side bar is placed.
  EXPECT_EQ(m_host.calls, (std::vector<std::string>{"login", "frame"}));
}

TEST_F(ParcelwingStartupTest, ASecondCopyQuitsSilentlyAndTheFirstKeepsTheTitle) {
  platform::InstanceLock first(kTitle);
  ASSERT_TRUE(first.Acquire());
  // With the title already held, the start ends before the login dialog. The holder keeps its
  // lock, so its own Acquire still answers true.
  EXPECT_FALSE(m_startup.InitInstance());
  EXPECT_TRUE(m_host.calls.empty());  // not even the login dialog
  EXPECT_TRUE(first.Acquire());
  // Another title is another program.
  platform::InstanceLock other(u"\u5c9a\u5c7f\u574a");
  EXPECT_TRUE(other.Acquire());
}

TEST_F(ParcelwingStartupTest, TheTitleIsFreeAgainOnceItsHolderEnds) {
  {
    platform::InstanceLock first(kTitle);
    ASSERT_TRUE(first.Acquire());
    // While another lock holds the title this start is not the first. Once that lock is destroyed
    // at the closing brace, it is.
    EXPECT_FALSE(m_startup.IsFirstInstance());
  }
  EXPECT_TRUE(m_startup.IsFirstInstance());
}

TEST_F(ParcelwingStartupTest, AFirewallThatIsOffIsSwitchedOnBeforeThePortIsOpened) {
  m_firewall.enabled = FALSE;
  m_firewall.portFound = E_FAIL;
  m_startup.AddFirewallException(u"Parcelwing", kDiscoveryPort);
  // The firewall is switched on before the port lookup. A failed lookup adds the port, and the
  // program is authorised last in every case here.
  EXPECT_EQ(m_firewall.calls, (std::vector<std::string>{"get enabled", "put enabled 1", "find 9024/17",
                                                        "add port Parcelwing 9024/17 1",
                                                        "authorise \xE5\xB2\x9A\xE5\xB1\xBF\xE5\x9D\x8A Parcelwing"}));
}

TEST_F(ParcelwingStartupTest, AnUnreadableFirewallStateCountsAsOff) {
  m_firewall.enabledRead = E_FAIL;
  m_startup.AddFirewallException(u"Parcelwing", kDiscoveryPort);
  // An unreadable state is treated as off, so the second call switches the firewall on.
  ASSERT_GE(m_firewall.calls.size(), 2u);
  EXPECT_EQ(m_firewall.calls[1], "put enabled 1");
}

TEST_F(ParcelwingStartupTest, ADisabledPortEntryStaysDisabled) {
  m_firewall.portEnabled = FALSE;
  m_startup.AddFirewallException(u"Parcelwing", kDiscoveryPort);
  // A port entry that is found but disabled is neither added nor enabled, and the program is still
  // authorised.
  EXPECT_EQ(m_firewall.calls, (std::vector<std::string>{"get enabled", "find 9024/17",
                                                        "authorise \xE5\xB2\x9A\xE5\xB1\xBF\xE5\x9D\x8A Parcelwing"}));
}

TEST_F(ParcelwingStartupTest, APathWithoutAFolderSkipsTheFirewall) {
  m_startup.PrepareNetworkAccess(u"Parcelwing", 100);
  EXPECT_TRUE(m_firewall.calls.empty());
  m_startup.PrepareNetworkAccess(u"/opt/vantyx/Parcelwing", 100);
  EXPECT_FALSE(m_firewall.calls.empty());
}

// The port opened is the one discovery listens on, also when it is configured.
TEST_F(ParcelwingStartupTest, TheFirewallOpensTheDiscoveryPortInEffect) {
  m_startup.PrepareNetworkAccess(u"/opt/vantyx/Parcelwing", 100);
  ASSERT_GE(m_firewall.calls.size(), 2u);
  // The second call is the port lookup, so the port it names shows the port in effect: 9024 by
  // default, 19024 once set.
  EXPECT_EQ(m_firewall.calls[1], "find 9024/17");
  m_firewall.calls.clear();
  m_startup.SetDiscoveryPort(19024);
  m_startup.PrepareNetworkAccess(u"/opt/vantyx/Parcelwing", 100);
  ASSERT_GE(m_firewall.calls.size(), 2u);
  EXPECT_EQ(m_firewall.calls[1], "find 19024/17");
}

// Only another process with the same uid and the same executable (device and inode) is eligible;
// the name does not matter. Of the eligible ones only the first in the list is ended, and a failed
// terminate ends the walk as well.
TEST_F(ParcelwingStartupTest, EndOtherInstancesTable) {
  const ProcessEntry own{100, 1000, {8, 4242}, "Parcelwing"};
  const ProcessEntry otherUser{200, 1001, {8, 4242}, "Parcelwing"};
  const ProcessEntry otherFile{300, 1000, {8, 777}, "Parcelwing"};
  const ProcessEntry otherDevice{350, 1000, {9, 4242}, "Parcelwing"};
  // A zero device and inode match no executable, so this entry is never ended.
  const ProcessEntry unreadable{360, 1000, {0, 0}, "Parcelwing"};
  const ProcessEntry stale1{400, 1000, {8, 4242}, "Parcelwing"};
  const ProcessEntry stale2{500, 1000, 8, 4242, "renamed"};
  const struct {
    const char* name;
    std::vector<ProcessEntry> list;
    bool terminateWorks;
    std::vector<pid_t> ended;
  } cases[] = {
      {"own process only", {own}, true, {}},
      {"another user's copy", {own, otherUser}, true, {}},
      {"same name, other executable", {own, otherFile, otherDevice, unreadable}, true, {}},
      {"two eligible: the first is ended", {own, otherUser, stale1, stale2}, true, {400}},
      {"a copy under another name is the same executable", {own, stale2}, true, {500}},
      {"a failed terminate stops the walk", {own, stale1, stale2}, false, {400}},
  };
  for (const auto& c : cases) {
    m_processes.processes = c.list;
    m_processes.terminateWorks = c.terminateWorks;
    // The same m_startup is reused across cases, so only the terminate record and the list are
    // reset for each one.
    m_processes.terminated.clear();
    m_startup.EndOtherInstances(u"/opt/vantyx/Parcelwing", 100);
    EXPECT_EQ(m_processes.terminated, c.ended) << c.name;
  }
}

TEST(SystemProcessTable, ListsThisProcessWithItsExecutable) {
  platform::CSystemProcessTable table;
  const ProcessEntry self = table.Self();
  EXPECT_EQ(self.pid, getpid());
  // A non-zero inode shows that the executable of this process was read.
  EXPECT_NE(self.exe.inode, 0u);
  bool found = false;
  for (const ProcessEntry& entry : table.List()) {
    if (entry.pid != getpid()) continue;
    found = true;
    EXPECT_EQ(entry.uid, getuid());
    EXPECT_EQ(entry.exe.device, self.exe.device);
    EXPECT_EQ(entry.exe.inode, self.exe.inode);
    // The test binary's own name, as the system table reports it.
    EXPECT_EQ(entry.exeName, "transfer_shell_tests");
  }
  EXPECT_TRUE(found);
}

}  // namespace
