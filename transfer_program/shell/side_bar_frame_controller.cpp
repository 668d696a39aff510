/*
 * Drives the side bar's frame through interfaces: the shell window, the view with its messaging
 * and LAN parts, the system and the profile. Posted messaging states become status text and timer
 * starts or stops, and OnTimer turns those timers into keep-alive writes, login retries and
 * tray-icon blinking. Commands go through QueryCommand before Execute dispatches them, and every
 * tree-mode change or refresh must pass the two-second gate in AcceptTreeCommand. CloseApplication
 * kills the timers before tearing down the view, the login state and the tray, then destroys the
 * frame.
 */
#include "transfer_program/shell/side_bar_frame_controller.h"

#include "platform/base/format.h"
#include "platform/sync/clock.h"
#include "transfer_program/shell/frame_messages.h"
#include "transfer_program/shell/write_result.h"

namespace {

constexpr char16_t kStartNewNo[] = u"N";
constexpr char16_t kStartNewYes[] = u"Y";

}  // namespace

const char16_t* StatusStateText(ImStatus state) {
  static constexpr const char16_t* kTexts[] = {
      u"\u79bb\u7ebf",                  // 离线
      u"\u5728\u7ebf",                  // 在线
      u"\u6b63\u5728\u767b\u5f55...",   // 正在登录...
      u"\u767b\u5f55\u5931\u8d25",      // 登录失败
      u"",                              //
      u"\u7f51\u7edc\u4e2d\u65ad",      // 网络中断
      u"\u7f51\u7edc\u4fe1\u53f7\u5dee",  // 网络信号差
      u"\u767b\u9646\u8d85\u65f6",      // 登陆超时
  };
  // Indexed by the status value; anything past the eight entries gives null, which OnStatusState
  // ignores.
  return state < std::size(kTexts) ? kTexts[state] : nullptr;
}

SideBarFrameController::SideBarFrameController(AppState& state, ISideBarFrameShell& shell, ISideBarView& view,
                                               ISideBarSystem& system, platform::desktop::IProfile& profile)
    : m_state(state),
      m_shell(shell),
      m_view(view),
      m_system(system),
      m_profile(profile),
      m_uLook(profile.GetInt(u"", kLookEntry, kDefaultLookId)) {}

void SideBarFrameController::OnCreate() {
  OnApplicationLook(m_uLook);
  OnStatusState(IM_STATUS_OFFLINE);
  m_bTrayAdded = m_shell.AddTrayIcon();
  m_nAssociatedButtonEnabled = m_state.IsLoggedIn();
  m_uTreeMode = TREE_MODE_ASSOCIATED;
  // Starting the gate here means tree commands are refused for the first two seconds.
  m_dwLastTreeCommandTick = platform::GetTickCount();
  m_shell.SetCaption(UpdateCaption());
}

LRESULT SideBarFrameController::OnStatusState(ImStatus state) {
  const char16_t* text = StatusStateText(state);
  // An unknown state leaves the previous status text on screen.
  if (!text) return 0;
  m_strStatus = text;
  m_shell.SetStatusText(m_strStatus);
  return 0;
}

LRESULT SideBarFrameController::OnTrayBlink(TrayBlink blink) {
  if (blink == TRAY_BLINK_START) {
    m_shell.SetTimer(FRAME_TIMER_BLINK, kTrayBlinkPeriodMs);
  } else if (blink == TRAY_BLINK_STOP || blink == TRAY_BLINK_RESUME) {
    // Stopping also restores the normal icon, so the blink never stays on its alternate icon.
    m_shell.KillTimer(FRAME_TIMER_BLINK);
    if (m_bTrayAdded) m_shell.SetTrayIcon(kTrayIconNormal);
  }
  return 0;
}

LRESULT SideBarFrameController::OnKeepAliveTimer(ImTimerRequest request) {
  switch (request) {
    case IM_TIMER_KEEP_ALIVE:
      m_shell.SetTimer(FRAME_TIMER_KEEP_ALIVE, kKeepAlivePeriodMs);
      break;
    case IM_TIMER_STOP:
      // Stop ends the retry timer too, so no login retry fires once messaging has stopped.
      m_shell.KillTimer(FRAME_TIMER_KEEP_ALIVE);
      m_shell.KillTimer(FRAME_TIMER_RETRY);
      break;
    case IM_TIMER_RETRY:
      m_shell.SetTimer(FRAME_TIMER_RETRY, kLoginRetryPeriodMs);
      break;
    default:
      break;
  }
  return 0;
}

LRESULT SideBarFrameController::OnTrayNotify(const TrayNotifyMessage& notify) {
  // Returning 1 leaves a notification for another icon unhandled.
  if (notify.iconId != kTrayIconId) return 1;
  switch (notify.event) {
    case kTrayDoubleClick:
    case kTrayFilesOffered:
      m_shell.ShowFromTray();
      break;
    case kTrayRightUp:
      m_shell.TrackTrayMenu();
      break;
    default:
      break;
  }
  return 0;
}

void SideBarFrameController::OnTimer(UINT id) {
  switch (id) {
    case FRAME_TIMER_KEEP_ALIVE:
      // A lost connection tears down messaging and starts a fresh login thread; a timed-out write
      // does not.
      if (!SendKeepAlive()) {
        m_view.Messaging().StopMessaging();
        m_view.Messaging().StartLoginThread();
      }
      break;
    case FRAME_TIMER_RETRY:
      m_view.Messaging().StartLoginThread();
      break;
    case FRAME_TIMER_BLINK:
      m_bBlinkPhase = !m_bBlinkPhase;
      if (m_bTrayAdded) m_shell.SetTrayIcon(m_bBlinkPhase ? kTrayIconBlink : kTrayIconNormal);
      break;
    default:
      break;
  }
}

bool SideBarFrameController::SendKeepAlive() {
  MessagingPart& messaging = m_view.Messaging();
  messaging.tcp_heartbeat(true);
  // A write that ran out of time counts as sent; only a lost connection fails.
  return messaging.WriteKeepAlive() != kWriteFailed;
}

bool SideBarFrameController::AcceptTreeCommand() {
  const DWORD now = platform::GetTickCount();
  // Unsigned 32-bit difference: right across the tick count's wrap.
  if ((now - m_dwLastTreeCommandTick) / 1000 < kTreeCommandGateMs / 1000) return false;
  m_dwLastTreeCommandTick = now;
  return true;
}

SideBarCommandState SideBarFrameController::QueryCommand(UINT id) const {
  SideBarCommandState state;
  switch (id) {
    case ID_SIDEBAR_SETTINGS:
      // Settings need a full login; the associated button instead follows the value saved at
      // creation or relogin.
      state.enabled = m_state.IsLoggedIn() == kLoggedIn;
      break;
    case ID_SIDEBAR_ASSOCIATED:
      state.enabled = m_nAssociatedButtonEnabled != 0;
      break;
    case ID_SIDEBAR_GROUP_SEND:
    case ID_SIDEBAR_CONTACTS:
      state.enabled = false;
      break;
    default:
      // Look commands stay enabled and report as checked only for the current look.
      if (id >= kFirstLookId && id <= kLastLookId) state.radio = id == m_uLook;
      break;
  }
  return state;
}

bool SideBarFrameController::Execute(UINT id) {
  // Disabled commands are refused before dispatch, so group send and contacts never run.
  if (!QueryCommand(id).enabled) return false;
  if (id >= kFirstLookId && id <= kLastLookId) {
    OnApplicationLook(id);
    return true;
  }
  switch (id) {
    case ID_SIDEBAR_SETTINGS:
    case ID_SIDEBAR_TRAY_SETTINGS:
      OnSettings();
      return true;
    case ID_SIDEBAR_ABOUT:
      m_shell.ShowAbout();
      return true;
    case ID_SIDEBAR_DATA:
    case ID_SIDEBAR_TRAY_DATA:
      OnDataManagement();
      return true;
    case ID_SIDEBAR_REFRESH:
      OnRefreshList();
      return true;
    case ID_SIDEBAR_ASSOCIATED:
      OnShowAssociatedDevices();
      return true;
    case ID_SIDEBAR_DISCOVERED:
      OnShowDiscoveredDevices();
      return true;
    case ID_SIDEBAR_LOGIN:
    case ID_SIDEBAR_TRAY_LOGIN:
      OnRelogin();
      return true;
    case ID_SIDEBAR_TRAY_SHOW:
      OnShowWindowFromTray();
      return true;
    case ID_SIDEBAR_TRAY_EXIT:
      CloseApplication();
      return true;
    default:
      return false;
  }
}

void SideBarFrameController::SwitchMode(UINT mode) {
  // The gate is consulted first, so clicking the mode already shown still restarts the two-second
  // wait.
  if (!AcceptTreeCommand() || m_uTreeMode == mode) return;
  switch (mode) {
    case TREE_MODE_ASSOCIATED:
      m_view.ShowAssociatedDevices();
      break;
    case TREE_MODE_DISCOVERED:
      m_view.ShowDiscoveredDevices();
      break;
    default:
      m_view.ShowContactTree();
      break;
  }
  m_uTreeMode = mode;
}

void SideBarFrameController::OnShowAssociatedDevices() { SwitchMode(TREE_MODE_ASSOCIATED); }
void SideBarFrameController::OnShowDiscoveredDevices() { SwitchMode(TREE_MODE_DISCOVERED); }
void SideBarFrameController::OnShowContacts() { SwitchMode(TREE_MODE_CONTACTS); }

void SideBarFrameController::OnRefreshList() {
  if (!AcceptTreeCommand()) return;
  const bool loggedIn = m_state.IsLoggedIn() == kLoggedIn;
  // The associated and contact trees refresh only while logged in; the discovered tree refreshes
  // in any state.
  if (m_uTreeMode == TREE_MODE_ASSOCIATED && loggedIn) {
    m_view.OnRefreshAssociatedDevices();
  } else if (m_uTreeMode == TREE_MODE_DISCOVERED) {
    m_view.OnRefreshDiscoveredDevices();
  } else if (m_uTreeMode == TREE_MODE_CONTACTS && loggedIn) {
    m_view.Messaging().ReconnectMessaging();
  }
}

std::u16string SideBarFrameController::UpdateCaption() {
  m_strCaption = platform::Format(u"%s(%s)", m_state.ComputerDisplayName(), m_state.LoginUserName().value_or(u""));
  return m_strCaption;
}

void SideBarFrameController::OnRelogin() {
  if (m_shell.RunLoginDialog() != kDialogOk) return;
  // Keeps the text before the first '(' and replaces the login part: "PC(alice)" becomes
  // "PC(bob)". Without '(' the whole caption is kept as the prefix.
  const std::u16string own = m_strCaption.substr(0, m_strCaption.find(u'('));
  m_strCaption = platform::Format(u"%s(%s)", own, m_state.LoginUserName().value_or(u""));
  m_shell.SetCaption(m_strCaption);
  // Only a logged-out state is raised to logged in; any other value is left as it is.
  if (m_state.IsLoggedIn() == kLoggedOut) m_state.SetLoggedIn(kLoggedIn);
  m_view.ShowAssociatedDevices();
  // The tree now shows the associated devices, and their button follows the login.
  m_uTreeMode = TREE_MODE_ASSOCIATED;
  m_nAssociatedButtonEnabled = m_state.IsLoggedIn();
}

void SideBarFrameController::OnSettings() {
  if (m_shell.RunSettings() != kDialogOk) return;
  m_shell.SetCaption(UpdateCaption());
  m_view.Lan().SetInfoChanged();
}

void SideBarFrameController::OnApplicationLook(UINT id) {
  m_uLook = id;
  m_shell.ApplyLook(id);
  // Written at once, so the next start reads the same look.
  m_profile.WriteInt(u"", kLookEntry, id);
}

void SideBarFrameController::OnDataManagement() {
  // The start-new flag is set to "N" before the main program starts; the close sequence sets it to
  // "Y".
  m_system.WriteStartNewFlag(kStartNewNo);
  m_system.StartMainProgram();
}

void SideBarFrameController::OnShowWindowFromTray() { m_shell.ShowFromTray(); }

void SideBarFrameController::CloseApplication() {
  // Later calls return here, so the sequence runs once.
  if (m_bClosed) return;
  m_bClosed = true;
  // The timers are killed first, so no keep-alive, retry or blink fires while the view and login
  // state are torn down.
  for (UINT id : {FRAME_TIMER_KEEP_ALIVE, FRAME_TIMER_RETRY, FRAME_TIMER_BLINK}) m_shell.KillTimer(id);
  m_view.OnClose();
  m_system.ResetLoginStatus();
  m_system.WriteStartNewFlag(kStartNewYes);
  if (m_bTrayAdded) m_shell.RemoveTrayIcon();
  m_bTrayAdded = false;
  m_shell.DestroyFrame();
}
