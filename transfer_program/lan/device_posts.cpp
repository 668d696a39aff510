/*
 * Coalesces device posts per folded address and MAC between two passes of the view. Add folds each
 * post into m_now, seeded by Touch from m_told, and returns true only for the first post since the
 * last pass. Take compares each touched device with what the view was told and emits the posts
 * that close the gap, in first-touched order. It then updates m_told and clears the pending state.
 * PassLost lets the next Add ask for a pass again.
 */
#include "transfer_program/lan/device_posts.h"

#include <algorithm>
#include <memory>

namespace {

std::u16string Folded(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  }
  return text;
}

// Each post carries a fresh record: the texts are copied, and known is set on the record and also
// passed beside it.
LanViewPost DevicePost(UINT msg, const discover_devices_tag& record, BYTE known) {
  auto copy = std::make_unique<discover_devices_tag>();
  record.CopyTextsTo(copy.get());
  copy->known = known;
  return LanDeviceMessage{msg, std::move(copy), known}.Pack();
}

}  // namespace

bool CDevicePosts::IsDevicePost(const LanViewPost& post) {
  return post.msg == WM_LAN_DEVICE_ADD || post.msg == WM_LAN_DEVICE_REMOVE || post.msg == WM_LAN_DEVICE_RENAME ||
         post.msg == WM_LAN_DEVICE_OWNER;
}

CDevicePosts::Key CDevicePosts::KeyOf(const std::u16string& address, const std::u16string& mac) {
  return {Folded(address), Folded(mac)};
}

CDevicePosts::Now& CDevicePosts::Touch(const Key& key) {
  // try_emplace leaves an entry already touched in this pass unchanged, so m_order gets each key
  // once.
  auto [it, made] = m_now.try_emplace(key);
  if (made) {
    m_order.push_back(key);
    // Until told otherwise, the device is as the view has it.
    if (auto told = m_told.find(key); told != m_told.end()) {
      it->second.present = true;
      it->second.record = told->second.record;
      it->second.known = told->second.known;
    }
  }
  return it->second;
}

void CDevicePosts::Forget(const Key& key) {
  m_now.erase(key);
  // Linear in the pending devices; it also removes the key from the pass order.
  m_order.erase(std::remove(m_order.begin(), m_order.end(), key), m_order.end());
}

bool CDevicePosts::Add(LanViewPost post) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (post.msg == WM_LAN_DEVICE_OWNER) {
    const auto owner = LanDeviceOwnerMessage::Unpack(post.record.get(), post.lParam);
    if (!owner) return false;
    // The address is the text up to the first '%'; a text without '%' is taken whole as the
    // address.
    const Key key = KeyOf(owner->text.substr(0, owner->text.find(u'%')), owner->mac);
    // The known flag of a device the view does not list reaches it with the device's ADD.
    if (!m_told.count(key) && !m_now.count(key)) return false;
    Now& now = Touch(key);
    now.known = owner->known ? 1 : 0;
    now.ownerText = owner->text;
  } else {
    const LanDeviceMessage message = LanDeviceMessage::Unpack(post.msg, std::move(post.record), post.lParam);
    if (!message.device) return false;
    const Key key = KeyOf(message.device->address, message.device->mac);
    if (message.msg == WM_LAN_DEVICE_REMOVE) {
      if (!m_told.count(key)) {
        Forget(key);  // added and removed between two passes: never told
        return false;
      }
      Now& now = Touch(key);
      // The removed record is kept so that Take's REMOVE names the device.
      now.present = false;
      now.record = *message.device;
    } else {
      Now& now = Touch(key);
      // A RENAME for a device removed earlier in this pass is dropped, and its pending REMOVE
      // stays.
      if (message.msg != WM_LAN_DEVICE_ADD && !now.present) {
        if (!m_told.count(key)) Forget(key);  // a rename of a device the view does not list
        return false;
      }
      now.present = true;
      now.record = *message.device;
      now.known = message.known;
    }
  }
  // m_passAsked stays true until Take or PassLost, so a flood of posts asks once; a post dropped
  // above never asks.
  const bool ask = !m_passAsked;
  m_passAsked = true;
  return ask;
}

void CDevicePosts::PassLost() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_passAsked = false;
}

std::vector<LanViewPost> CDevicePosts::Take() {
  std::lock_guard<std::mutex> hold(m_lock);
  std::vector<LanViewPost> posts;
  for (const Key& key : m_order) {
    const Now& now = m_now[key];
    auto told = m_told.find(key);
    if (!now.present) {
      // Touched, but neither present nor listed: there is nothing to tell.
      if (told == m_told.end()) continue;
      posts.push_back(DevicePost(WM_LAN_DEVICE_REMOVE, now.record, now.known));
      m_told.erase(told);
    } else if (told == m_told.end()) {
      posts.push_back(DevicePost(WM_LAN_DEVICE_ADD, now.record, now.known));
      m_told.emplace(key, Told{now.record, now.known});
    } else {
      // RENAME comes before OWNER when both changed.
      if (now.record.name != told->second.record.name)
        posts.push_back(DevicePost(WM_LAN_DEVICE_RENAME, now.record, now.known));
      if (now.known != told->second.known) {
        // Example: an ADD that flips known from 0 to 1 on a listed device, with no OWNER post
        // pending, gives the text address%deviceId of the latest record.
        const std::u16string text =
            !now.ownerText.empty() ? now.ownerText : now.record.address + u"%" + now.record.deviceId;
        posts.push_back(LanDeviceOwnerMessage{text, now.known != 0, now.record.mac}.Pack());
      }
      told->second = Told{now.record, now.known};
    }
  }
  m_now.clear();
  m_order.clear();
  m_passAsked = false;
  return posts;
}

size_t CDevicePosts::Pending() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_now.size();
}

size_t CDevicePosts::Listed() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_told.size();
}
