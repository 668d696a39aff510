// The progress messages of direct transfer, posted by the transfer threads to the push
// and receive dialogs. Both carry the kind in lParam and its value in wParam.
#pragma once

#include "platform/base/types.h"
#include "platform/desktop/messages.h"
#include "transfer_program/shell/window_message.h"

// Progress of a push (see CLanDeviceManager::PushFiles).
constexpr UINT WM_LAN_SEND_PROGRESS = platform::desktop::WM_USER + 0x321;
// Progress of a receive (see CLanDeviceManager::SendAgreeResponse).
constexpr UINT WM_LAN_RECEIVE_PROGRESS = platform::desktop::WM_USER + 0x320;

enum LanProgressKind : LPARAM {
  LAN_PROGRESS_FILE_SIZE = 0,   // the file's size (low 32 bits) when it starts; 1 after it ends
  LAN_PROGRESS_BYTES = 1,       // bytes of the current file so far; 0 after it ends
  LAN_PROGRESS_FILE_DONE = 2,   // the file's position in the offer plus 1, sent, skipped or not accepted
  LAN_PROGRESS_ALL_DONE = 3,    // 1: every file handled
  LAN_PROGRESS_FAILED = 4,      // 0: the connection failed; kLanFailedSilent: it carried nothing too long
  LAN_PROGRESS_REFUSED = 5,     // 0: the device refused (push only)
  LAN_PROGRESS_NO_ANSWER = 6,   // 0: no answer in time (push only)
  LAN_PROGRESS_ACCEPTED = 7,    // 0: the device accepted files, before the data connection (push only)
  // The current file cannot be stored (receive only); the value is why (an error code,
  // ERROR_DISK_FULL, ERROR_ACCESS_DENIED, ...). Its bytes are dropped, nothing of it is
  // left, and its (position + 1, 2) follows as for any file.
  LAN_PROGRESS_FILE_FAILED = 8,
};

// The value of LAN_PROGRESS_FAILED when the data connection moved no byte within its limit.
constexpr WPARAM kLanFailedSilent = 1;

struct LanProgress {
  static constexpr UINT kSendId = WM_LAN_SEND_PROGRESS;
  static constexpr UINT kReceiveId = WM_LAN_RECEIVE_PROGRESS;
  LanProgressKind kind = LAN_PROGRESS_FILE_SIZE;
  WPARAM value = 0;
  // `id`: kSendId or kReceiveId.
  PackedMessage Pack(UINT id) const { return {id, value, kind}; }
  static LanProgress Unpack(WPARAM wParam, LPARAM lParam) { return {LanProgressKind(lParam), wParam}; }
};

// Where a transfer dialog receives its progress: posts only, from the transfer threads.
// The manager keeps the target until the transfer ends, so it may outlive its window.
class ILanProgressSink {
 public:
  virtual ~ILanProgressSink() = default;
  virtual void PostSendProgress(const LanProgress& progress) = 0;
  virtual void PostReceiveProgress(const LanProgress& progress) = 0;
};
