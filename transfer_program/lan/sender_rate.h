// How often the discovery scanner handles datagrams of one sender: a bucket of tokens per
// key, one token per datagram handled, refilled one every `interval` milliseconds up to
// kBurst. A phone that announces once a second, or sends a few at once when it changes
// state, is always handled; a sender that floods the port gets a few datagrams a second
// handled and the rest are dropped before they are parsed, so it costs the others nothing
// but the reads.
//
// At most kMaxSenders keys are tracked; when a new one finds the table full, the keys not
// handled for kForgetMs are forgotten (a phone that announces once a second stays), and
// when that leaves the table full, it starts afresh.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

class CSenderRate {
 public:
  static constexpr uint32_t kBurst = 8;
  static constexpr size_t kMaxSenders = 1024;
  static constexpr uint64_t kForgetMs = 4000;

  explicit CSenderRate(uint32_t intervalMs) : m_interval(intervalMs) {}

  // Whether a datagram of `key` (e.g. the IPv4 address) that arrives at `nowMs` (a
  // monotonic clock) is handled; takes its token when it is.
  bool Take(uint64_t key, uint64_t nowMs);
  // Whether the key has a bucket now.
  bool Tracks(uint64_t key) const { return m_interval == 0 || m_senders.count(key) != 0; }
  size_t Tracked() const { return m_senders.size(); }

 private:
  // The tokens as milliseconds of credit: a token is `interval` of them.
  struct Bucket {
    uint64_t credit;
    uint64_t at;    // when it was last refilled
    uint64_t used;  // when a datagram was last handled
  };
  uint64_t Full() const { return uint64_t(kBurst) * m_interval; }
  void Refill(Bucket& bucket, uint64_t nowMs) const;
  void MakeRoom(uint64_t nowMs);

  uint32_t m_interval;
  std::unordered_map<uint64_t, Bucket> m_senders;
};

// What an announcement claims to be, read from its text without parsing it: the device it
// names (its MAC, A-Z folded, and whether it says "Remove"), when its ipAddress is the
// sender's; 0 for any other datagram (junk, another address, an unusual layout). Never 0
// for a device.
uint64_t ClaimedDeviceKey(std::string_view text, std::string_view sender);

// The scanner's budget: a bucket per device an address announces (ClaimedDeviceKey), so
// that only a device's own announcements spend its tokens, whatever else comes from its
// address: junk, other ports, other MACs, a "Remove" in its name. A device not tracked yet
// also takes a token of its address's bucket for newcomers, so that an address that
// announces ever new MACs gets no more parsed than one that floods with one.
class CAnnouncementRate {
 public:
  explicit CAnnouncementRate(uint32_t intervalMs) : m_devices(intervalMs), m_newcomers(intervalMs) {}

  // Whether the datagram of `device` (ClaimedDeviceKey) from `address` is handled.
  bool Take(uint32_t address, uint64_t device, uint64_t nowMs);

 private:
  CSenderRate m_devices;
  CSenderRate m_newcomers;
};
