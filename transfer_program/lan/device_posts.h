// CDevicePosts: the device posts for the main view (WM_LAN_DEVICE_ADD, _REMOVE, _RENAME and
// _OWNER), coalesced per device between two passes of the view, so that what waits for the
// view is bounded by the devices it lists and the links there are, whatever the flood of
// announcements: a device added and removed between two passes is never told, a device
// renamed many times is told its last name once.
//
// It keeps what the view was told of each listed device (its record and known flag) and,
// per device touched since the last pass, its state now. A pass (Take) gives the posts that
// bring the view from the one to the other: REMOVE for a listed device that is gone, ADD for
// a device not listed, and RENAME and OWNER for a listed one whose name or known flag
// changed. A device is its MAC at its address, A-Z folded, as the links are keyed.
//
// Thread-safe: the LAN threads add, the GUI thread takes.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "transfer_program/lan/lan_view_sink.h"

class CDevicePosts {
 public:
  // True for the four device messages, which Add takes.
  static bool IsDevicePost(const LanViewPost& post);
  // Takes one device post. True when a pass must be asked for: the first post since the
  // last pass (the caller asks for one; when it cannot, it calls PassLost).
  bool Add(LanViewPost post);
  // The asked pass was not delivered: the next Add asks again.
  void PassLost();
  // The pass: the posts that bring the view to the devices' state, in the order the
  // devices were touched.
  std::vector<LanViewPost> Take();
  // Devices touched since the last pass, and devices the view lists.
  size_t Pending();
  size_t Listed();

 private:
  using Key = std::pair<std::u16string, std::u16string>;  // folded address and MAC
  struct Told {
    discover_devices_tag record;
    BYTE known = 0;
  };
  struct Now {
    bool present = false;
    discover_devices_tag record;  // the latest one posted
    BYTE known = 0;
    std::u16string ownerText;     // the latest OWNER text, else address%deviceId
  };
  static Key KeyOf(const std::u16string& address, const std::u16string& mac);
  Now& Touch(const Key& key);
  void Forget(const Key& key);

  std::mutex m_lock;
  std::map<Key, Told> m_told;
  std::map<Key, Now> m_now;
  std::vector<Key> m_order;  // the keys of m_now, first touched first
  bool m_passAsked = false;
};
