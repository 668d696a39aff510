// ParcelwingStartup: what the file transfer program does between process start and its
// message loop, and at exit, without widgets. The Qt application supplies the login
// dialog, the screen, the frame and its placement through IStartupHost.
//
// Start, in order: quit silently when another copy of this user runs; create the receive
// folder; run the login dialog (1 online, 2 offline under this PC's name, 5 quit); let the
// discovery port and the program through the firewall and end a stale copy of the
// program; create the document, frame and view; place the frame as a side bar at the
// right edge of the screen.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/base/types.h"
#include "platform/proc/instance_lock.h"
#include "platform/proc/process_table.h"
#include "transfer_program/shell/app_state.h"
#include "transfer_program/shell/firewall.h"

// The login dialog's results.
enum : int { LOGIN_RESULT_ONLINE = 1, LOGIN_RESULT_OFFLINE = 2, LOGIN_RESULT_QUIT = 5 };

inline constexpr LONG kDiscoveryPort = 9024;
inline constexpr char16_t kFirewallApplicationName[] = u"岚屿坊";

struct SideBarRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const SideBarRect&) const = default;
};

// The side bar on a screen whose full-screen client area is width × height: 320 wide,
// 20 from the right edge, 40 from the top, 50 shorter than the area.
SideBarRect SideBarGeometry(int screenWidth, int screenHeight);

class IStartupHost {
 public:
  virtual ~IStartupHost() = default;
  // The login dialog, modal; its result.
  virtual int RunLoginDialog() = 0;
  // The full-screen client area.
  virtual void GetScreenSize(int* width, int* height) = 0;
  // The document, frame and view, the frame shown; false when they cannot be made.
  virtual bool CreateMainFrame() = 0;
  virtual void PlaceMainFrame(const SideBarRect& rect) = 0;
};

class ParcelwingStartup {
 public:
  ParcelwingStartup(AppState& state, IStartupHost& host, platform::InstanceLock& instance, IFirewall& firewall,
                    platform::IProcessTable& processes);

  // True to run the message loop; false to end the process at once.
  bool InitInstance();
  // Drops the login (the password wiped); the exit code 0.
  int ExitInstance();

  bool IsFirstInstance();
  // ReceiveFolder names <common documents>/Vantyx/岚屿坊文件接收. Nothing is made: the folder
  // is root's, made by the service's install, so that no member's program owns it
  // (app_data_folder.h); until it is there a receive into it fails.
  void CreateReceiveFolder();
  // Acts on the login dialog's result: false for "quit".
  bool ApplyLoginResult(int result);
  // The firewall for the program at `modulePath`, then a stale copy of it ended.
  void PrepareNetworkAccess(const std::u16string& modulePath, pid_t ownPid);
  // The discovery port the firewall is asked to open (kDiscoveryPort unless the LAN part
  // is configured with another).
  void SetDiscoveryPort(LONG port) { m_discoveryPort = port; }
  // `name` without a folder; `port` over UDP. Every result is ignored.
  void AddFirewallException(const std::u16string& name, LONG port);
  // Ends (SIGTERM) the first other process of this user that runs this program's very
  // executable file; the walk stops there, whether or not ending it worked.
  void EndOtherInstances(const std::u16string& modulePath, pid_t ownPid);

  int SideBarWidth() const { return m_nSideBarWidth; }
  int SideBarHeight() const { return m_nSideBarHeight; }

 private:
  AppState& m_state;
  IStartupHost& m_host;
  platform::InstanceLock& m_instance;
  IFirewall& m_firewall;
  platform::IProcessTable& m_processes;
  LONG m_discoveryPort = kDiscoveryPort;
  int m_nSideBarWidth = 320;
  int m_nSideBarHeight = 0;
};

// The program name for the firewall: the module path's file name, ".exe" removed only when
// it ends with it. Empty for a path without a folder.
std::u16string FirewallProgramName(const std::u16string& modulePath);
