/*
 * Keeps the table of device links behind one recursive lock, finds links by address and MAC with
 * A-Z folded, and frees places for new links. MakeRoomLocked picks a link to remove through
 * LeastRecentlyHeardLocked or YoungestOfMostCrowdedLocked. EvictLocked records that link for the
 * caller and passes it to EraseLocked. EraseLocked hands a live transfer to another link of the
 * same address, or returns the connection of an unanswered offer. A pointer a lookup returns stays
 * valid only until that link is erased or the table is cleared.
 */
#include "transfer_program/lan/device_links.h"

#include <algorithm>
#include <cassert>
#include <unordered_map>
#include <utility>

#include "platform/base/wstr.h"

// Counts days from 1970-01-01 in years that begin on 1 March, so the leap day is the last day of a
// year, then adds the time of day. Example: 2000-03-01 gives era 5, yoe 0, doy 0 and days
// 5*146097-719468 = 11017, which is 10957 (2000-01-01) plus 31 plus 29.
int64_t LinkSeconds(const SYSTEMTIME& t) {
  // Days from 1970-01-01 of the civil date (proleptic Gregorian).
  int64_t y = t.wYear;
  const unsigned m = t.wMonth, d = t.wDay;
  // January and February count in the previous March-based year: for 1970-01-01, y becomes 1969,
  // doy is (153*10+2)/5 = 306 and the result is 0.
  y -= m <= 2;
  // Rounds the division down for negative years, so yoe stays in 0..399; an era is 400 years, or
  // 146097 days.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01, so the epoch is day 0.
  const int64_t days = era * 146097 + static_cast<int64_t>(doe) - 719468;
  return days * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
}

int64_t LinkClockMs() { return static_cast<int64_t>(platform::GetTickCount64()); }

namespace {

// An address as the links compare it (A-Z folded).
std::u16string FoldedAddress(std::u16string address) {
  // Only ASCII A-Z are lowered, so the result works as a map key that groups addresses the way the
  // links compare them.
  for (char16_t& c : address) {
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  }
  return address;
}

// The push and receive sides of a link, handed to another link of the same address.
void MoveTransfer(device_link_tag& from, device_link_tag& to) {
  // Each side is reset on `from` as it is taken, so HasTransfer is false on `from` afterwards;
  // agreedAt is only copied.
  to.pushState = std::exchange(from.pushState, device_link_tag::PUSH_IDLE);
  to.push = std::move(from.push);
  to.receiveState = std::exchange(from.receiveState, device_link_tag::RECEIVE_IDLE);
  to.agree = std::exchange(from.agree, device_link_tag::AGREE_NONE);
  to.agreedAt = from.agreedAt;
  to.receiveFiles = std::move(from.receiveFiles);
  to.senderFolder = std::move(from.senderFolder);
  to.receiveCommand = std::move(from.receiveCommand);
  to.receiveData = std::move(from.receiveData);
  to.parkedData = std::move(from.parkedData);
  to.receiveProgress = std::move(from.receiveProgress);
}

}  // namespace

size_t CDeviceLinks::Count() {
  platform::AutoLock hold(m_lock);
  return m_links.size();
}

// The lock is taken here, and the record is copy-assigned so the caller can read it after the lock
// is released; `copy` is left untouched when no link has that MAC.
bool CDeviceLinks::CopyByMac(const std::u16string& mac, device_link_tag* copy) {
  platform::AutoLock hold(m_lock);
  const device_link_tag* link = FindByMacLocked(mac);
  if (!link) return false;
  *copy = *link;
  return true;
}

// This is the table itself: read it only while the lock stays held and nothing is added or erased.
const std::vector<std::unique_ptr<device_link_tag>>& CDeviceLinks::ListLocked() {
  m_lock.AssertHeld();
  return m_links;
}

// Links keep the order in which they were added, so the first match is the earliest remaining link
// of the address, the one that carries its transfer.
device_link_tag* CDeviceLinks::FindOtherAtAddressLocked(const std::u16string& address, const device_link_tag* except) {
  m_lock.AssertHeld();
  for (const auto& link : m_links) {
    if (link.get() != except && platform::IEquals(link->address, address)) return link.get();
  }
  return nullptr;
}

size_t CDeviceLinks::CountAtAddressLocked(const std::u16string& address) {
  m_lock.AssertHeld();
  return size_t(std::count_if(m_links.begin(), m_links.end(),
                              [&](const auto& link) { return platform::IEquals(link->address, address); }));
}

device_link_tag* CDeviceLinks::FindByAddressLocked(const std::u16string& address) {
  m_lock.AssertHeld();
  for (const auto& link : m_links) {
    if (platform::IEquals(link->address, address)) return link.get();
  }
  return nullptr;
}

device_link_tag* CDeviceLinks::FindByMacLocked(const std::u16string& mac) {
  m_lock.AssertHeld();
  for (const auto& link : m_links) {
    if (platform::IEquals(link->mac, mac)) return link.get();
  }
  return nullptr;
}

device_link_tag* CDeviceLinks::FindByMacAndAddressLocked(const std::u16string& mac, const std::u16string& address) {
  m_lock.AssertHeld();
  for (const auto& link : m_links) {
    if (platform::IEquals(link->mac, mac) && platform::IEquals(link->address, address)) return link.get();
  }
  return nullptr;
}

// Only the manager is set; heardMs and linkedMs start at 0. Without MakeRoomLocked first, a full
// table gives null.
device_link_tag* CDeviceLinks::AddLocked() {
  m_lock.AssertHeld();
  if (m_links.size() >= kMaxDeviceLinks) return nullptr;
  auto link = std::make_unique<device_link_tag>();
  link->manager = m_owner;
  m_links.push_back(std::move(link));
  assert(m_links.size() <= kMaxDeviceLinks);
  return m_links.back().get();
}

template <typename Eligible>
device_link_tag* CDeviceLinks::LeastRecentlyHeardLocked(Eligible eligible) {
  device_link_tag* oldest = nullptr;
  for (const auto& link : m_links) {
    // The strict < keeps the earlier link in table order when two were heard in the same
    // millisecond.
    if (eligible(*link) && (!oldest || link->heardMs < oldest->heardMs)) oldest = link.get();
  }
  return oldest;
}

template <typename Eligible>
device_link_tag* CDeviceLinks::YoungestOfMostCrowdedLocked(Eligible eligible) {
  std::unordered_map<std::u16string, size_t> counts;
  // Counts every link, eligible or not. Example: address A has 3 links and B has 1, and each has
  // an idle link: the idle link of A with the largest linkedMs goes, however old B's link is.
  for (const auto& link : m_links) ++counts[FoldedAddress(link->address)];
  device_link_tag* chosen = nullptr;
  size_t chosenCount = 0;
  for (const auto& link : m_links) {
    if (!eligible(*link)) continue;
    const size_t count = counts[FoldedAddress(link->address)];
    if (!chosen || count > chosenCount || (count == chosenCount && link->linkedMs > chosen->linkedMs)) {
      chosen = link.get();
      chosenCount = count;
    }
  }
  return chosen;
}

bool CDeviceLinks::EvictLocked(device_link_tag* link, std::vector<EvictedLink>* evicted) {
  // A null candidate gives false, which lets MakeRoomLocked chain the next rule with ||.
  if (!link) return false;
  // The MAC and address are taken before EraseLocked frees the record.
  EvictedLink gone{link->mac, link->address, !link->removed, nullptr};
  gone.unansweredOffer = EraseLocked(link);
  evicted->push_back(std::move(gone));
  return true;
}

bool CDeviceLinks::MakeRoomLocked(const std::u16string& address, int64_t nowMs, std::vector<EvictedLink>* evicted) {
  m_lock.AssertHeld();
  // Stale means strictly more than kStaleLinkMs: at nowMs 10000, a link heard at 6999 is stale and
  // one heard at 7000 is not.
  const auto stale = [nowMs](const device_link_tag& link) { return nowMs - link.heardMs > kStaleLinkMs; };
  const auto idle = [](const device_link_tag& link) { return !link.HasTransfer(); };
  const auto unanswered = [](const device_link_tag& link) { return link.OnlyOfferUnanswered(); };
  // The address's share: only one of its own stale links without a transfer makes room.
  if (CountAtAddressLocked(address) >= kMaxLinksPerAddress &&
      !EvictLocked(LeastRecentlyHeardLocked([&](const device_link_tag& l) {
                     return platform::IEquals(l.address, address) && stale(l) && idle(l);
                   }),
                   evicted)) {
    // At its share with no stale idle link of its own, the address gets no place even when the
    // table has free slots. After one of its links is evicted, the table is below kMaxDeviceLinks,
    // so the next check returns true.
    return false;
  }
  if (m_links.size() < kMaxDeviceLinks) return true;
  // These stale evictions leave m_freshEvictedMs alone; only evicting a link that is still heard
  // starts the wait.
  if (EvictLocked(LeastRecentlyHeardLocked([&](const device_link_tag& l) { return stale(l) && idle(l); }), evicted) ||
      EvictLocked(LeastRecentlyHeardLocked([&](const device_link_tag& l) { return stale(l) && unanswered(l); }),
                  evicted)) {
    return true;
  }
  // Every link announces: one of them goes, but not more often than kFreshEvictionMs.
  if (m_freshEvictedMs && nowMs - *m_freshEvictedMs < kFreshEvictionMs) return false;
  if (EvictLocked(YoungestOfMostCrowdedLocked(idle), evicted) ||
      EvictLocked(YoungestOfMostCrowdedLocked(unanswered), evicted)) {
    m_freshEvictedMs = nowMs;
    return true;
  }
  return false;
}

LanConnectionRef CDeviceLinks::EraseLocked(const device_link_tag* link) {
  m_lock.AssertHeld();
  const auto it = std::find_if(m_links.begin(), m_links.end(), [link](const auto& l) { return l.get() == link; });
  if (it == m_links.end()) return nullptr;
  device_link_tag& going = **it;
  LanConnectionRef unanswered;
  if (going.HasTransfer()) {
    // The heir is searched before the erase, so `going` is excluded and can still be read.
    device_link_tag* heir = FindOtherAtAddressLocked(going.address, &going);
    // When the heir already has a transfer, or there is no heir and the transfer is more than an
    // unanswered offer, the push and receive sides are destroyed with the record.
    if (heir && !heir->HasTransfer()) MoveTransfer(going, *heir);
    else if (going.OnlyOfferUnanswered()) unanswered = std::move(going.receiveCommand);
  }
  m_links.erase(it);
  return unanswered;
}

void CDeviceLinks::ClearLocked() {
  m_lock.AssertHeld();
  // Destroys every record without reporting it and without returning any offer connection.
  m_links.clear();
}
