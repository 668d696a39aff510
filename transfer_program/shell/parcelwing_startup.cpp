/*
 * Runs the program's start-up steps in a fixed order, and the login dialog's result decides
 * whether start-up goes on. Firewall and process work go through IFirewall and IProcessTable, and
 * the widgets through IStartupHost. The frame is then placed as a side bar at the right edge of
 * the screen. ExitInstance drops the login from AppState.
 */
#include "transfer_program/shell/parcelwing_startup.h"

#include <unistd.h>

#include "account/new_user.h"
#include "common/module/app_data_folder.h"
#include "platform/base/convert.h"
#include "platform/fs/folders.h"
#include "platform/fs/module_path.h"
#include "platform/fs/same_file.h"
#include "transfer_program/shell/parcelwing_strings.h"

namespace {

constexpr int kSideBarWidth = 320;
constexpr int kSideBarRightGap = 20;
constexpr int kSideBarTop = 40;
constexpr int kSideBarHeightLess = 50;

}  // namespace

// Example: a 1920×1080 area gives x 1580, y 40, width 320 and height 1030.
SideBarRect SideBarGeometry(int screenWidth, int screenHeight) {
  return {screenWidth - kSideBarWidth - kSideBarRightGap, kSideBarTop, kSideBarWidth,
          screenHeight - kSideBarHeightLess};
}

std::u16string FirewallProgramName(const std::u16string& modulePath) {
  // A path with no '/' gives empty text, so no firewall exception is added.
  if (modulePath.find(u'/') == std::u16string::npos) return {};
  std::u16string name = platform::NameInPath(modulePath);
  constexpr std::u16string_view kExe = u".exe";
  // Only an exact lowercase ".exe" suffix is removed: "parcelwing.exe" becomes "parcelwing", while
  // "a.EXE" stays as it is.
  if (name.size() >= kExe.size() && name.compare(name.size() - kExe.size(), kExe.size(), kExe) == 0)
    name.resize(name.size() - kExe.size());
  return name;
}

ParcelwingStartup::ParcelwingStartup(AppState& state, IStartupHost& host, platform::InstanceLock& instance,
                                     IFirewall& firewall, platform::IProcessTable& processes)
    : m_state(state), m_host(host), m_instance(instance), m_firewall(firewall), m_processes(processes) {}

bool ParcelwingStartup::InitInstance() {
  if (!IsFirstInstance()) return false;
  CreateReceiveFolder();
  // A quit result ends start-up before any firewall, process or frame work.
  if (!ApplyLoginResult(m_host.RunLoginDialog())) return false;
  int width = 0, height = 0;
  m_host.GetScreenSize(&width, &height);
  // These stored sizes match the width and height that SideBarGeometry gives for the same screen.
  m_nSideBarWidth = kSideBarWidth;
  m_nSideBarHeight = height - kSideBarHeightLess;
  PrepareNetworkAccess(platform::Utf8ToUtf16(platform::GetExecutablePath()), ::getpid());
  if (!m_host.CreateMainFrame()) return false;
  m_host.PlaceMainFrame(SideBarGeometry(width, height));
  return true;
}

int ParcelwingStartup::ExitInstance() {
  m_state.ResetLogin();
  return 0;
}

bool ParcelwingStartup::IsFirstInstance() { return m_instance.Acquire(); }

void ParcelwingStartup::CreateReceiveFolder() {
  m_state.SetReceiveFolder(platform::Utf8ToUtf16(SharedReceiveFolderPath()));
}

bool ParcelwingStartup::ApplyLoginResult(int result) {
  switch (result) {
    case LOGIN_RESULT_ONLINE:
      m_state.SetLoggedIn(kLoggedIn);
      return true;
    case LOGIN_RESULT_OFFLINE:
      m_state.ResetLogin();
      m_state.SetLoggedIn(kLoggedOut);
      m_state.SetLoginUserName(kPwOfflineUser);
      m_state.SetComputerDisplayName(GetComputerNameText());
      return true;
    case LOGIN_RESULT_QUIT:
      return false;
    // Any other result carries on without changing the login state.
    default:
      return true;
  }
}

void ParcelwingStartup::PrepareNetworkAccess(const std::u16string& modulePath, pid_t ownPid) {
  const std::u16string name = FirewallProgramName(modulePath);
  if (!name.empty()) AddFirewallException(name, m_discoveryPort);
  EndOtherInstances(modulePath, ownPid);
}

void ParcelwingStartup::AddFirewallException(const std::u16string& name, LONG port) {
  BOOL enabled = FALSE;
  // The firewall is switched on when it is off or its state cannot be read.
  if (FAILED(m_firewall.GetFirewallEnabled(&enabled)) || !enabled) m_firewall.PutFirewallEnabled(TRUE);
  BOOL portEnabled = FALSE;
  // The port is added only when looking it up fails; a port that is found is not added again.
  if (FAILED(m_firewall.FindOpenPort(port, kFirewallProtocolUdp, &portEnabled)))
    m_firewall.AddOpenPort(name, port, kFirewallProtocolUdp, TRUE);
  // Linux executables carry no extension: the image is the bare file name.
  m_firewall.AddAuthorizedApplication(kFirewallApplicationName, name);
}

void ParcelwingStartup::EndOtherInstances(const std::u16string&, pid_t ownPid) {
  const platform::ProcessEntry self = m_processes.Self();
  // A zero device and inode mean the program's own executable could not be identified, so no
  // process is ended.
  if (self.exe.device == 0 && self.exe.inode == 0) return;  // nothing to compare with
  for (const platform::ProcessEntry& entry : m_processes.List()) {
    // The program's own pid and the processes of other users are skipped.
    if (entry.pid == ownPid || entry.uid != self.uid) continue;
    if (!platform::IsSameFile(entry.exe, self.exe)) continue;
    m_processes.Terminate(entry.pid);
    return;
  }
}
