// How the LAN threads reach the main view: posts only, never a wait for the GUI. A posted
// record belongs to the sink from the call on, also when it is not delivered.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/types.h"
#include "platform/desktop/messages.h"
#include "transfer_program/shell/discovered_device.h"
#include "transfer_program/shell/frame_messages.h"

constexpr UINT WM_LAN_DEVICE_ADD = 0x2B10;
constexpr UINT WM_LAN_DEVICE_REMOVE = 0x2B11;
constexpr UINT WM_LAN_DEVICE_RENAME = 0x2B17;
constexpr UINT WM_LAN_DEVICE_OWNER = 0x2B18;

// A message for the main view as it travels: its number and lParam, with its record
// beside them (a record is never packed into a parameter; wParam is 0).
struct LanViewPost {
  UINT msg = 0;
  LPARAM lParam = 0;
  std::unique_ptr<LanPayload> record;
};

// WM_LAN_DEVICE_ADD, WM_LAN_DEVICE_REMOVE and WM_LAN_DEVICE_RENAME: the device's record (with
// the new name for a rename; only the address for an expiry), lParam its known flag (0 for
// an expiry).
struct LanDeviceMessage {
  UINT msg = WM_LAN_DEVICE_ADD;
  std::unique_ptr<discover_devices_tag> device;
  BYTE known = 0;
  LanViewPost Pack() && { return {msg, known, std::move(device)}; }
  // The device is null when the record is not a device's.
  static LanDeviceMessage Unpack(UINT msg, std::unique_ptr<LanPayload> record, LPARAM lParam) {
    std::unique_ptr<discover_devices_tag> device(dynamic_cast<discover_devices_tag*>(record.get()));
    if (device) record.release();  // now owned by `device`
    return {msg, std::move(device), BYTE(lParam)};
  }
};

struct LanTextPayload : LanPayload {
  std::u16string text;
};

// The text of WM_LAN_DEVICE_OWNER, with the MAC of the device it is about.
struct LanOwnerPayload : LanTextPayload {
  std::u16string mac;
};

// WM_LAN_DEVICE_OWNER: the text "address%deviceId", lParam the device's new known flag; the
// device's MAC travels beside them.
struct LanDeviceOwnerMessage {
  static constexpr UINT kId = WM_LAN_DEVICE_OWNER;
  std::u16string text;
  bool known = false;
  std::u16string mac;
  LanViewPost Pack() && {
    auto record = std::make_unique<LanOwnerPayload>();
    record->text = std::move(text);
    record->mac = std::move(mac);
    return {kId, known ? 1 : 0, std::move(record)};
  }
  // Nothing when the record is not a text.
  static std::optional<LanDeviceOwnerMessage> Unpack(const LanPayload* record, LPARAM lParam) {
    const auto* owner = dynamic_cast<const LanTextPayload*>(record);
    if (!owner) return std::nullopt;
    const auto* withMac = dynamic_cast<const LanOwnerPayload*>(record);
    return LanDeviceOwnerMessage{owner->text, lParam != 0, withMac ? withMac->mac : std::u16string()};
  }
};

class ILanViewSink {
 public:
  virtual ~ILanViewSink() = default;
  // True while the main window's active view is the main view.
  virtual bool IsViewActive() = 0;
  // Queues the message for the view; false when it is not delivered (the record is freed).
  virtual bool Post(LanViewPost post) = 0;
  // A notice box that nobody waits for, titled with the program's name.
  virtual void Notice(const std::u16string& text) = 0;
  // Queues a message for the main frame (the tray icon's callback); false when not delivered.
  virtual bool PostToFrame(FrameMessage message) = 0;
};
