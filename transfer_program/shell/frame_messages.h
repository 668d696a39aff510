// The messages the main frame takes from the other parts of the program: the messaging
// client's state in the status bar, its keep-alive and login-retry timers, and the tray
// icon's blinking. All carry their value in wParam and 0 in lParam; the tray icon's own
// callback comes too.
#pragma once

#include "platform/base/types.h"
#include "platform/desktop/messages.h"
#include "transfer_program/shell/window_message.h"

constexpr UINT WM_STATUS_STATE = 0x460;
constexpr UINT WM_TRAY_BLINK = 0x461;
constexpr UINT WM_KEEPALIVE_TIMER = 0x462;
// The tray icon's clicks: wParam the icon id, lParam the mouse message (or 0x414 when the
// LAN part asks the side bar to show itself for offered files).
constexpr UINT WM_TRAY_NOTIFY = 0x414;
constexpr WPARAM kTrayIconId = 128;
constexpr UINT kTrayFilesOffered = WM_TRAY_NOTIFY;  // the LAN part: a phone offers files

// WM_STATUS_STATE: the text of the status bar's first element.
enum ImStatus : UINT {
  IM_STATUS_OFFLINE = 0,       // "离线"
  IM_STATUS_ONLINE = 1,        // "在线"
  IM_STATUS_LOGGING_IN = 2,    // "正在登录..."
  IM_STATUS_LOGIN_FAILED = 3,  // "登录失败"
  IM_STATUS_NONE = 4,          // empty
  IM_STATUS_BROKEN = 5,        // "网络中断"
  IM_STATUS_POOR = 6,          // "网络信号差"
  IM_STATUS_TIMED_OUT = 7,     // "登陆超时"
};

// WM_KEEPALIVE_TIMER: the frame's messaging timers.
enum ImTimerRequest : UINT {
  IM_TIMER_KEEP_ALIVE = 0,  // start frame timer 1, the keep-alive, every 30000 ms
  IM_TIMER_STOP = 1,        // kill frame timers 1 and 2
  IM_TIMER_RETRY = 2,       // start frame timer 2, the login retry, every 5000 ms
};

// WM_TRAY_BLINK.
enum TrayBlink : UINT {
  TRAY_BLINK_START = 0,
  TRAY_BLINK_STOP = 1,     // normal icon; the frame's no-blink flag set
  TRAY_BLINK_RESUME = 2,   // normal icon; the no-blink flag cleared
};

// The frame's messages, one helper each. The first three carry their value in wParam.
using StatusStateMessage = platform::desktop::WParamMessage<WM_STATUS_STATE, ImStatus>;
using TrayBlinkMessage = platform::desktop::WParamMessage<WM_TRAY_BLINK, TrayBlink>;
using KeepAliveTimerMessage = platform::desktop::WParamMessage<WM_KEEPALIVE_TIMER, ImTimerRequest>;

struct TrayNotifyMessage {
  static constexpr UINT kId = WM_TRAY_NOTIFY;
  WPARAM iconId = kTrayIconId;
  UINT event = 0;  // the mouse message, or kTrayFilesOffered
  PackedMessage Pack() const { return {kId, iconId, LPARAM(event)}; }
  static TrayNotifyMessage Unpack(WPARAM wParam, LPARAM lParam) { return {wParam, UINT(lParam)}; }
};

// What the other parts may post to the frame: one of the helpers above, packed.
class FrameMessage {
 public:
  FrameMessage(StatusStateMessage message) : m_packed(message.Pack()) {}
  FrameMessage(TrayBlinkMessage message) : m_packed(message.Pack()) {}
  FrameMessage(KeepAliveTimerMessage message) : m_packed(message.Pack()) {}
  FrameMessage(TrayNotifyMessage message) : m_packed(message.Pack()) {}
  const PackedMessage& Packed() const { return m_packed; }

 private:
  PackedMessage m_packed;
};
