// How often the discovery scanner handles datagrams of one sender: a bucket of tokens per
// sender address, one token per datagram handled, refilled one every `interval`
// milliseconds up to kBurst. A phone that announces once a second, or sends a few at
// once when it changes state, is always handled; a sender that floods the port gets a few
// datagrams a second handled and the rest are dropped before they are parsed, so it
// costs the others nothing but the reads.
//
// At most kMaxSenders addresses are tracked; when a new one finds the table full, the
// senders whose buckets are full again (idle long enough) are forgotten, and when none
// is, the table starts afresh.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_map>

class CSenderRate {
 public:
  static constexpr uint32_t kBurst = 8;
  static constexpr size_t kMaxSenders = 1024;

  explicit CSenderRate(uint32_t intervalMs) : m_interval(intervalMs) {}

  // Whether a datagram of `address` (any key, e.g. the IPv4 address) that arrives at
  // `nowMs` (a monotonic clock) is handled; takes its token when it is.
  bool Take(uint32_t address, uint64_t nowMs);
  size_t Tracked() const { return m_senders.size(); }

 private:
  // The tokens as milliseconds of credit: a token is `interval` of them.
  struct Bucket {
    uint64_t credit;
    uint64_t at;  // when it was last refilled
  };
  uint64_t Full() const { return uint64_t(kBurst) * m_interval; }
  void Refill(Bucket& bucket, uint64_t nowMs) const;
  void MakeRoom(uint64_t nowMs);

  uint32_t m_interval;
  std::unordered_map<uint32_t, Bucket> m_senders;
};
