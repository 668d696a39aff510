#include "transfer_program/lan/sender_rate.h"

void CSenderRate::Refill(Bucket& bucket, uint64_t nowMs) const {
  if (nowMs <= bucket.at) return;
  bucket.credit = std::min(Full(), bucket.credit + (nowMs - bucket.at));
  bucket.at = nowMs;
}

void CSenderRate::MakeRoom(uint64_t nowMs) {
  for (auto it = m_senders.begin(); it != m_senders.end();) {
    Refill(it->second, nowMs);
    if (it->second.credit >= Full()) {
      it = m_senders.erase(it);
    } else {
      ++it;
    }
  }
  if (m_senders.size() >= kMaxSenders) m_senders.clear();
}

bool CSenderRate::Take(uint32_t address, uint64_t nowMs) {
  if (m_interval == 0) return true;
  auto it = m_senders.find(address);
  if (it == m_senders.end()) {
    if (m_senders.size() >= kMaxSenders) MakeRoom(nowMs);
    it = m_senders.emplace(address, Bucket{Full(), nowMs}).first;
  }
  Bucket& bucket = it->second;
  Refill(bucket, nowMs);
  if (bucket.credit < m_interval) return false;
  bucket.credit -= m_interval;
  return true;
}
