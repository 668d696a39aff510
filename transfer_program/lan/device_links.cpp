#include "transfer_program/lan/device_links.h"

#include <algorithm>
#include <cassert>
#include <unordered_map>
#include <utility>

#include "platform/base/wstr.h"

int64_t LinkSeconds(const SYSTEMTIME& t) {
  // Days from 1970-01-01 of the civil date (proleptic Gregorian).
  int64_t y = t.wYear;
  const unsigned m = t.wMonth, d = t.wDay;
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + static_cast<int64_t>(doe) - 719468;
  return days * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
}

namespace {

// An address as the links compare it (A-Z folded).
std::u16string FoldedAddress(std::u16string address) {
  for (char16_t& c : address) {
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  }
  return address;
}

// The push and receive sides of a link, handed to another link of the same address.
void MoveTransfer(device_link_tag& from, device_link_tag& to) {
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

bool CDeviceLinks::CopyByMac(const std::u16string& mac, device_link_tag* copy) {
  platform::AutoLock hold(m_lock);
  const device_link_tag* link = FindByMacLocked(mac);
  if (!link) return false;
  *copy = *link;
  return true;
}

const std::vector<std::unique_ptr<device_link_tag>>& CDeviceLinks::ListLocked() {
  m_lock.AssertHeld();
  return m_links;
}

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
  int64_t oldestSeconds = 0;
  for (const auto& link : m_links) {
    if (link->HasTransfer() || !eligible(*link)) continue;
    const int64_t heard = LinkSeconds(link->lastHeard);
    if (!oldest || heard < oldestSeconds) {
      oldest = link.get();
      oldestSeconds = heard;
    }
  }
  return oldest;
}

bool CDeviceLinks::MakeRoomLocked(const std::u16string& address, int64_t nowSeconds,
                                  std::vector<EvictedLink>* evicted) {
  m_lock.AssertHeld();
  const auto stale = [nowSeconds](const device_link_tag& link) {
    return nowSeconds - LinkSeconds(link.lastHeard) > kStaleLinkSeconds;
  };
  const auto sameAddress = [&address](const device_link_tag& link) {
    return platform::IEquals(link.address, address);
  };
  auto evict = [&](device_link_tag* link) {
    if (!link) return false;
    evicted->push_back({link->mac, link->address});
    EraseLocked(link);
    return true;
  };
  // The address's share: only one of its own stale links makes room.
  if (CountAtAddressLocked(address) >= kMaxLinksPerAddress &&
      !evict(LeastRecentlyHeardLocked([&](const device_link_tag& l) { return sameAddress(l) && stale(l); }))) {
    return false;
  }
  if (m_links.size() < kMaxDeviceLinks) return true;
  // A full table: a stale link, else one of the most crowded address, else any.
  if (evict(LeastRecentlyHeardLocked(stale))) return true;
  std::unordered_map<std::u16string, size_t> counts;
  for (const auto& link : m_links) ++counts[FoldedAddress(link->address)];
  size_t most = 1;
  std::u16string crowded;
  for (const auto& link : m_links) {
    if (link->HasTransfer()) continue;
    const size_t count = counts[FoldedAddress(link->address)];
    if (count > most) {
      most = count;
      crowded = link->address;
    }
  }
  if (!crowded.empty() && evict(LeastRecentlyHeardLocked(
                              [&](const device_link_tag& l) { return platform::IEquals(l.address, crowded); }))) {
    return true;
  }
  return evict(LeastRecentlyHeardLocked([](const device_link_tag&) { return true; }));
}

void CDeviceLinks::EraseLocked(const device_link_tag* link) {
  m_lock.AssertHeld();
  const auto it = std::find_if(m_links.begin(), m_links.end(), [link](const auto& l) { return l.get() == link; });
  if (it == m_links.end()) return;
  device_link_tag& going = **it;
  if (going.HasTransfer()) {
    device_link_tag* heir = FindOtherAtAddressLocked(going.address, &going);
    if (heir && !heir->HasTransfer()) MoveTransfer(going, *heir);
  }
  m_links.erase(it);
}

void CDeviceLinks::ClearLocked() {
  m_lock.AssertHeld();
  m_links.clear();
}
