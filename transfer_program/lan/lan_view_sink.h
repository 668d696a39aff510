// How the LAN threads reach the main view: posts only, never a wait for the GUI. A posted
// record belongs to the sink from the call on, also when it is not delivered.
#pragma once

#include <memory>
#include <string>

#include "platform/base/types.h"
#include "platform/desktop/messages.h"
#include "transfer_program/shell/discovered_device.h"

// Messages to the main view; wParam is the posted record.
constexpr UINT WM_LAN_DEVICE_ADD = 0x2B10;     // discover_devices_tag, lParam known
constexpr UINT WM_LAN_DEVICE_REMOVE = 0x2B11;  // discover_devices_tag, lParam known or 0
constexpr UINT WM_LAN_DEVICE_RENAME = 0x2B17;  // discover_devices_tag with the new name, lParam known
constexpr UINT WM_LAN_DEVICE_OWNER = 0x2B18;   // LanTextPayload "address%deviceId", lParam the new known flag

struct LanTextPayload : LanPayload {
  std::u16string text;
};

class ILanViewSink {
 public:
  virtual ~ILanViewSink() = default;
  // True while the main window's active view is the main view.
  virtual bool IsViewActive() = 0;
  // Queues the message for the view; false when it is not delivered (the record is freed).
  virtual bool Post(UINT msg, std::unique_ptr<LanPayload> payload, LPARAM lParam) = 0;
  // A notice box that nobody waits for, titled with the program's name.
  virtual void Notice(const std::u16string& text) = 0;
  // Queues a message for the main frame (the tray icon's callback); false when not delivered.
  virtual bool PostToFrame(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
};
