#include "transfer_program/lan/device_links.h"

#include <algorithm>
#include <cassert>

#include "platform/base/wstr.h"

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

void CDeviceLinks::EraseLocked(const device_link_tag* link) {
  m_lock.AssertHeld();
  const auto it = std::find_if(m_links.begin(), m_links.end(), [link](const auto& l) { return l.get() == link; });
  if (it != m_links.end()) m_links.erase(it);
}

void CDeviceLinks::ClearLocked() {
  m_lock.AssertHeld();
  m_links.clear();
}
