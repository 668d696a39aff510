// CDeviceLinks: the device links, one record per device heard on the local network,
// matched by its MAC address and its IP address, with the push and receive sides of its
// link.
//
// Room: the table holds kMaxDeviceLinks links, one address at most kMaxLinksPerAddress of
// them. A device that announces itself when there is no room takes the place of another
// link (MakeRoomLocked), judged on the links' clock (milliseconds, LinkClockMs):
//   - at its address's share, only one of the address's own stale links without a
//     transfer, so that other MACs announced from a phone's address never displace the
//     phone's own link while it announces;
//   - in a full table, a stale link without a transfer, else a stale one whose only
//     transfer is an offer nobody has answered yet; else, at most once per
//     kFreshEvictionMs, a link that still announces: without a transfer first, then one
//     with an unanswered offer, each time from the most crowded address and the youngest
//     link there. So a phone that announces keeps its place however the other places
//     churn, and a table full of unanswered offers still takes a new phone within seconds.
// A link that goes with an unanswered offer hands the offer's connection back
// (EvictedLink, EraseLocked), to be answered with the refusal.
// A link whose device announced "Remove" leaves the list but keeps its place, out of the
// list, until it is stale (or its transfer ends, when later): a "Remove" in a phone's name
// frees no place for another MAC at its address while the phone announces.
//
// The push and receive sides of an address live on its first link (the transfer parts find
// a link by address). When that link goes while another link of its address stays (a phone
// that changed its MAC), the transfer moves to the new first link of the address
// (EraseLocked).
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
#include <optional>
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
  // The links' clock (LinkClockMs) when an announcement last refreshed the link, and when
  // the link was made: what room is judged on.
  int64_t heardMs = 0;
  int64_t linkedMs = 0;
  // The device announced "Remove": the link is out of the view's list and keeps its place
  // until it is stale and its transfer has ended, the link expires or the device announces
  // itself again (which lists it again).
  bool removed = false;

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

  // A push or a receive is under way, or an offer waits for its answer.
  bool HasTransfer() const { return pushState != PUSH_IDLE || push || receiveState != RECEIVE_IDLE; }
  // The only transfer is an offer the user has not answered yet.
  bool OnlyOfferUnanswered() const {
    return pushState == PUSH_IDLE && !push && receiveState == RECEIVE_OFFERED && agree == AGREE_NONE;
  }
};

// The most links kept, and the most one address holds.
inline constexpr size_t kMaxDeviceLinks = 256;
inline constexpr size_t kMaxLinksPerAddress = 4;
// A link not heard for more than this many milliseconds is stale: the device announces
// once a second, so it missed three announcements. A stale link makes room first.
inline constexpr int64_t kStaleLinkMs = 3000;
// A full table lets a link that still announces go at most once in this many milliseconds.
inline constexpr int64_t kFreshEvictionMs = 60000;

// Whole seconds of a local time, date included, milliseconds ignored: the clock of the
// links' expiry.
int64_t LinkSeconds(const SYSTEMTIME& t);
// The links' clock for room: the platform's tick count, in milliseconds.
int64_t LinkClockMs();

// The link that went to make room for another: its MAC and address, for the view, and the
// connection of its offer when it went with one nobody had answered.
struct EvictedLink {
  std::u16string mac;
  std::u16string address;
  bool listed = true;  // false: it had left the list with its "Remove"
  LanConnectionRef unansweredOffer;
};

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
  // The first link of the address that is not `except`; null when there is none.
  device_link_tag* FindOtherAtAddressLocked(const std::u16string& address, const device_link_tag* except);
  device_link_tag* FindByAddressLocked(const std::u16string& address);
  device_link_tag* FindByMacLocked(const std::u16string& mac);
  device_link_tag* FindByMacAndAddressLocked(const std::u16string& mac, const std::u16string& address);
  size_t CountAtAddressLocked(const std::u16string& address);
  // Room for a new link of `address` at `nowMs` (LinkClockMs): true when there is, or
  // when a link made room (see Room above; it is appended to `evicted`); false when no
  // link may go.
  bool MakeRoomLocked(const std::u16string& address, int64_t nowMs, std::vector<EvictedLink>* evicted);
  // A new, empty link at the end of the table; null when the table is full.
  device_link_tag* AddLocked();
  // Erases the link; a transfer on it moves to the first other link of its address, when
  // there is one (and it has none). The connection of an unanswered offer that went with
  // the link, else null.
  LanConnectionRef EraseLocked(const device_link_tag* link);
  void ClearLocked();

 private:
  // The link that goes to make room, among those `eligible` allows: the one heard longest
  // ago; null when none is eligible.
  template <typename Eligible>
  device_link_tag* LeastRecentlyHeardLocked(Eligible eligible);
  // Among those `eligible` allows: the youngest link of the most crowded address.
  template <typename Eligible>
  device_link_tag* YoungestOfMostCrowdedLocked(Eligible eligible);
  bool EvictLocked(device_link_tag* link, std::vector<EvictedLink>* evicted);

  CLanDeviceManager* const m_owner;
  platform::CriticalSection m_lock;
  std::vector<std::unique_ptr<device_link_tag>> m_links;
  std::optional<int64_t> m_freshEvictedMs;  // when a link that announced last went for room
};
