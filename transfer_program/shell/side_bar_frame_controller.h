// SideBarFrameController: the side bar's frame without widgets. It shows the messaging
// state in the status bar, runs the keep-alive, login-retry and tray-blink timers, gates
// the tree-mode commands, opens the login and settings dialogs, hands over to the main
// program and runs the program's close sequence (once).
//
// Everything runs on the user-interface thread; the messaging threads reach the frame only
// through the three posted messages of frame_messages.h.
#pragma once

#include <string>

#include "platform/base/types.h"
#include "platform/desktop/profile.h"
#include "transfer_program/shell/app_state.h"
#include "transfer_program/shell/frame_messages.h"
#include "transfer_program/shell/main_view_controller.h"

// Commands of the ribbon and the tray menu.
enum SideBarCommand : UINT {
  ID_SIDEBAR_SETTINGS = 32771,        // 系统设置
  ID_SIDEBAR_ABOUT = 32773,           // 关于
  ID_SIDEBAR_DATA = 32775,            // 资料管理
  ID_SIDEBAR_REFRESH = 32810,         // 刷新列表
  ID_SIDEBAR_ASSOCIATED = 32814,      // 关联设备
  ID_SIDEBAR_DISCOVERED = 32815,      // 局域网设备
  ID_SIDEBAR_LOGIN = 32816,           // 系统登陆
  ID_SIDEBAR_TRAY_SHOW = 32821,       // 岚屿坊文件
  ID_SIDEBAR_TRAY_DATA = 32822,       // 岚屿坊资料
  ID_SIDEBAR_TRAY_SETTINGS = 32823,   // 系统设置
  ID_SIDEBAR_TRAY_EXIT = 32824,       // 退出
  ID_SIDEBAR_TRAY_LOGIN = 32826,      // 登陆账号
  ID_SIDEBAR_GROUP_SEND = 32827,      // 群发, always disabled
  ID_SIDEBAR_CONTACTS = 32828,        // 联系人, always disabled
};

// Frame timers.
enum SideBarTimer : UINT {
  FRAME_TIMER_KEEP_ALIVE = 1,  // 30000 ms
  FRAME_TIMER_RETRY = 2,       // 5000 ms
  FRAME_TIMER_BLINK = 4,       // 300 ms
};
inline constexpr DWORD kKeepAlivePeriodMs = 30000;
inline constexpr DWORD kLoginRetryPeriodMs = 5000;
inline constexpr DWORD kTrayBlinkPeriodMs = 300;
inline constexpr DWORD kTreeCommandGateMs = 2000;

// Tray.
inline constexpr UINT kTrayIconNormal = 128;
inline constexpr UINT kTrayIconBlink = 385;
inline constexpr UINT kTrayMenu = 373;
inline constexpr UINT kTrayDoubleClick = 0x203;  // WM_LBUTTONDBLCLK
inline constexpr UINT kTrayRightUp = 0x205;      // WM_RBUTTONUP

// Looks (visual styles) 205-219; 215 by default.
inline constexpr UINT kFirstLookId = 205;
inline constexpr UINT kLastLookId = 219;
inline constexpr UINT kDefaultLookId = 215;
inline constexpr char16_t kLookEntry[] = u"ApplicationLook";

// What the login dialog and the settings sheet answer when they were accepted (else 0).
inline constexpr INT kDialogOk = 1;

// The frame's window, as the controller asks things of it.
class ISideBarFrameShell {
 public:
  virtual ~ISideBarFrameShell() = default;
  virtual void SetTimer(UINT id, DWORD periodMs) = 0;
  virtual void KillTimer(UINT id) = 0;
  // Status-bar element 0, redrawn at once.
  virtual void SetStatusText(const std::u16string& text) = 0;
  virtual void SetCaption(const std::u16string& text) = 0;
  virtual void ApplyLook(UINT look) = 0;
  // Icon 128 with the tip "岚屿坊"; false when the desktop has no tray.
  virtual bool AddTrayIcon() = 0;
  virtual void RemoveTrayIcon() = 0;
  virtual void SetTrayIcon(UINT icon) = 0;
  // Shown normally (restored when minimised) and brought to the foreground.
  virtual void ShowFromTray() = 0;
  virtual void TrackTrayMenu() = 0;
  // The login dialog, modal: kDialogOk logged in.
  virtual INT RunLoginDialog() = 0;
  // The settings sheet, modal: kDialogOk when it stored changes.
  virtual INT RunSettings() = 0;
  virtual void ShowAbout() = 0;
  // Destroys the window; the program ends.
  virtual void DestroyFrame() = 0;
};

// What the close sequence and the hand-off change outside the program.
class ISideBarSystem {
 public:
  virtual ~ISideBarSystem() = default;
  // @login_status 0 in every account storage.
  virtual HRESULT ResetLoginStatus() = 0;
  // "IsStartNew" of the user's own Login key, made when missing.
  virtual void WriteStartNewFlag(const std::u16string& value) = 0;
  // The main program, from our folder.
  virtual HRESULT StartMainProgram() = 0;
};

struct SideBarCommandState {
  bool enabled = true;
  bool radio = false;
};

class SideBarFrameController {
 public:
  // Everything handed in outlives the controller. Reads the look from the profile.
  SideBarFrameController(AppState& state, ISideBarFrameShell& shell, ISideBarView& view, ISideBarSystem& system,
                         platform::desktop::IProfile& profile);
  SideBarFrameController(const SideBarFrameController&) = delete;
  SideBarFrameController& operator=(const SideBarFrameController&) = delete;

  // Look, status text, tray, tree mode, the command gate's start and the caption.
  void OnCreate();

  // The three posted messages; their result is 0.
  LRESULT OnStatusState(ImStatus state);
  LRESULT OnTrayBlink(TrayBlink blink);
  LRESULT OnKeepAliveTimer(ImTimerRequest request);
  // WM_TRAY_NOTIFY: 1 for another icon id, else 0.
  LRESULT OnTrayNotify(const TrayNotifyMessage& notify);
  void OnTimer(UINT id);

  // True when the keep-alive went out (or counts as sent).
  bool SendKeepAlive();
  // At most one tree-mode command every 2 whole seconds, none in the first 2.
  bool AcceptTreeCommand();

  SideBarCommandState QueryCommand(UINT id) const;
  // Runs an enabled command; false for one the frame does not handle or that is disabled.
  bool Execute(UINT id);

  void OnShowAssociatedDevices();
  void OnShowDiscoveredDevices();
  void OnShowContacts();
  void OnRefreshList();
  void OnRelogin();
  void OnSettings();
  void OnApplicationLook(UINT id);
  void OnDataManagement();
  void OnShowWindowFromTray();
  // The close sequence; later calls do nothing.
  void CloseApplication();

  // "%s(%s)" of the computer's and the login's name.
  std::u16string UpdateCaption();
  // The minimised window hides only when the tray icon is there to bring it back.
  bool HidesWhenMinimised() const { return m_bTrayAdded; }

  UINT TreeMode() const { return m_uTreeMode; }
  INT AssociatedButtonEnabled() const { return m_nAssociatedButtonEnabled; }
  UINT Look() const { return m_uLook; }
  const std::u16string& StatusText() const { return m_strStatus; }
  const std::u16string& Caption() const { return m_strCaption; }
  bool IsClosed() const { return m_bClosed; }

 private:
  void SwitchMode(UINT mode);

  AppState& m_state;
  ISideBarFrameShell& m_shell;
  ISideBarView& m_view;
  ISideBarSystem& m_system;
  platform::desktop::IProfile& m_profile;

  UINT m_uLook;
  UINT m_uTreeMode = TREE_MODE_ASSOCIATED;
  INT m_nAssociatedButtonEnabled = 0;
  DWORD m_dwLastTreeCommandTick = 0;
  bool m_bBlinkPhase = false;
  bool m_bTrayAdded = false;
  bool m_bClosed = false;
  std::u16string m_strStatus;
  std::u16string m_strCaption;
};

// The status texts of WM_STATUS_STATE 0-7; null for other values.
const char16_t* StatusStateText(ImStatus state);
