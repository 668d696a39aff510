/*
 * Keeps a token bucket per key as milliseconds of credit. Take creates a full bucket for a new
 * key, refills it by the time elapsed up to Full, and spends one interval per datagram.
 * ClaimedDeviceKey gives the key of the device an announcement names, and CAnnouncementRate spends
 * a device's bucket, after the address's newcomer bucket when the device is new.
 */
#include "transfer_program/lan/sender_rate.h"

void CSenderRate::Refill(Bucket& bucket, uint64_t nowMs) const {
  // A clock that has not moved on, or has gone back, adds no credit.
  if (nowMs <= bucket.at) return;
  // With an interval of 250, credit 100 at 1000 ms becomes 300 at 1200 ms: one datagram is
  // handled, leaving 50.
  bucket.credit = std::min(Full(), bucket.credit + (nowMs - bucket.at));
  bucket.at = nowMs;
}

void CSenderRate::MakeRoom(uint64_t nowMs) {
  std::erase_if(m_senders, [nowMs](const auto& sender) { return nowMs >= sender.second.used + kForgetMs; });
  // If nothing was old enough to forget, every bucket starts afresh.
  if (m_senders.size() >= kMaxSenders) m_senders.clear();
}

bool CSenderRate::Take(uint64_t key, uint64_t nowMs) {
  // An interval of 0 turns the limit off.
  if (m_interval == 0) return true;
  auto it = m_senders.find(key);
  if (it == m_senders.end()) {
    if (m_senders.size() >= kMaxSenders) MakeRoom(nowMs);
    // A new key starts full, so its first kBurst datagrams are handled at once.
    it = m_senders.emplace(key, Bucket{Full(), nowMs, nowMs}).first;
  }
  Bucket& bucket = it->second;
  Refill(bucket, nowMs);
  if (bucket.credit < m_interval) return false;
  bucket.credit -= m_interval;
  bucket.used = nowMs;
  return true;
}

namespace {

// The text between the first `open` tag and the `close` tag after it; nothing when absent.
std::string_view Element(std::string_view text, std::string_view open, std::string_view close) {
  const size_t start = text.find(open);
  if (start == std::string_view::npos) return {};
  const size_t from = start + open.size();
  const size_t end = text.find(close, from);
  if (end == std::string_view::npos) return {};
  return text.substr(from, end - from);
}

char Fold(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool FoldedEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

}  // namespace

uint64_t ClaimedDeviceKey(std::string_view text, std::string_view sender) {
  if (sender.empty() || Element(text, "<ipAddress>", "</ipAddress>") != sender) return 0;
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : Element(text, "<macsAddress>", "</macsAddress>")) {
    hash ^= uint8_t(Fold(c));
    hash *= 1099511628211ull;
  }
  const uint64_t removing = FoldedEquals(Element(text, "<deviceState>", "</deviceState>"), "Remove") ? 1 : 0;
  // The low bit holds "Remove", so a device's removal announcements have their own bucket.
  const uint64_t key = (hash & ~uint64_t(1)) | removing;
  // 0 stays for datagrams that name no device.
  return key != 0 ? key : 2;
}

bool CAnnouncementRate::Take(uint32_t address, uint64_t device, uint64_t nowMs) {
  // One table for every address's devices: the address and the device mixed into one key.
  uint64_t key = device ^ (uint64_t(address) * 0x9E3779B97F4A7C15ull);
  // An untracked device must first win a token from its address's newcomer bucket.
  if (!m_devices.Tracks(key) && !m_newcomers.Take(address, nowMs)) return false;
  return m_devices.Take(key, nowMs);
}
