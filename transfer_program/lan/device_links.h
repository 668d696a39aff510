// CDeviceLinks: the device links, one record per device heard on the local network,
// matched by its MAC address and its IP address, with the push and receive sides of its
// link.
//
// Lock rule: the link lock guards the table and every field of every link, push and
// receive sides included (and what a part keeps beside them, such as the receive's
// folder). It lives as long as the manager and is recursive. It is held only for
// bookkeeping: nothing is posted to the view or a dialog, and no socket is read or
// written, while it is held (a connection may be shut down and a transfer thread
// started). The members named *Locked need it held by the caller; they assert it in
// debug builds, and the posts, notices and socket calls of the LAN parts assert it is not.
#pragma once

#include <cassert>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/sync/clock.h"
#include "platform/sync/critical_section.h"
#include "transfer_program/lan/lan_transfer.h"

class CLanDeviceManager;

// One device heard on the local network, with the push and receive sides of its link.
struct device_link_tag {
  CLanDeviceManager* manager = nullptr;
  SYSTEMTIME lastHeard{};
  std::u16string name;
  std::u16string address;
  std::u16string mac;  // with the address, the key by which announcements find their link
  std::u16string state;
  std::u16string port;
  const char16_t* commandPort = u"9090";
  BYTE known = 0;

  // Push: idle, sending, or the request sent and waiting for the answer.
  enum : LONG { PUSH_IDLE = 0, PUSH_SENDING = 1, PUSH_WAITING = 2 };
  LONG pushState = PUSH_IDLE;
  std::shared_ptr<CPushSession> push;

  // Receive: the offer shown, receiving, or idle.
  enum : LONG { RECEIVE_OFFERED = 0, RECEIVE_RECEIVING = 1, RECEIVE_IDLE = 2 };
  LONG receiveState = RECEIVE_IDLE;
  // The answer to the offer: none yet, being sent, sent. Data is accepted only once sent.
  enum : BYTE { AGREE_NONE, AGREE_SENDING, AGREE_SENT };
  BYTE agree = AGREE_NONE;
  std::chrono::steady_clock::time_point agreedAt{};  // when the agreement went out
  std::vector<receive_file_tag> receiveFiles;
  std::u16string senderFolder;  // the folder component of the offer's sender
  LanConnectionRef receiveCommand;
  LanConnectionRef receiveData;
  LanConnectionRef parkedData;  // a data connection that came while the answer was going out
  std::shared_ptr<ILanProgressSink> receiveProgress;
};

// The most links kept; announcements of further devices are dropped.
inline constexpr size_t kMaxDeviceLinks = 256;

class CDeviceLinks {
 public:
  // Every link made names `owner` as its manager.
  explicit CDeviceLinks(CLanDeviceManager* owner) : m_owner(owner) {}
  CDeviceLinks(const CDeviceLinks&) = delete;
  CDeviceLinks& operator=(const CDeviceLinks&) = delete;

  platform::CriticalSection& Lock() { return m_lock; }
  // Before a post, a notice or a socket call: asserts that the calling thread does not
  // hold the link lock.
  void AssertNotHeld() const { assert(!m_lock.HeldByCaller()); }

  size_t Count();
  // A copy of the link of that MAC (A-Z case folded); false when there is none.
  bool CopyByMac(const std::u16string& mac, device_link_tag* copy);

  // With the link lock held. The address and the MAC compare with A-Z case folded.
  const std::vector<std::unique_ptr<device_link_tag>>& ListLocked();
  device_link_tag* FindByAddressLocked(const std::u16string& address);
  device_link_tag* FindByMacLocked(const std::u16string& mac);
  device_link_tag* FindByMacAndAddressLocked(const std::u16string& mac, const std::u16string& address);
  // A new, empty link at the end of the table; null when the table is full.
  device_link_tag* AddLocked();
  void EraseLocked(const device_link_tag* link);
  void ClearLocked();

 private:
  CLanDeviceManager* const m_owner;
  platform::CriticalSection m_lock;
  std::vector<std::unique_ptr<device_link_tag>> m_links;
};
