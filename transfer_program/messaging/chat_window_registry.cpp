/*
 * Keeps the open chat windows' records in a vector behind one mutex. Every method holds the lock
 * for its whole run, and each search returns a copy, so no caller keeps a reference into the
 * vector. Keys come from a counter that starts at 1 and only grows.
 */
#include "transfer_program/messaging/chat_window_registry.h"

#include <algorithm>

uint64_t ChatWindowRegistry::Add(MessageWndFormat record) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Example: the first Add gets key 1 and the next gets key 2, even if record 1 was removed in
  // between.
  record.key = m_nextKey++;
  m_records.push_back(std::move(record));
  return m_records.back().key;
}

bool ChatWindowRegistry::Remove(uint64_t key) {
  std::lock_guard<std::mutex> guard(m_lock);
  // erase keeps the other records in creation order, which is the order FindFirst searches and
  // Snapshot returns.
  const auto it = std::find_if(m_records.begin(), m_records.end(), [&](const auto& r) { return r.key == key; });
  if (it == m_records.end()) return false;
  m_records.erase(it);
  return true;
}

void ChatWindowRegistry::SetRoaming(uint64_t key, bool roaming) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (MessageWndFormat& record : m_records) {
    // Keys are unique, so at most one record changes; an unknown key changes nothing.
    if (record.key == key) record.roaming = roaming;
  }
}

std::optional<MessageWndFormat> ChatWindowRegistry::FindFirst(int32_t friendId) const {
  std::lock_guard<std::mutex> guard(m_lock);
  for (const MessageWndFormat& record : m_records) {
    if (record.friendId == friendId) return record;
  }
  return std::nullopt;
}

std::optional<MessageWndFormat> ChatWindowRegistry::FindFriendWindow(int32_t friendId) const {
  std::lock_guard<std::mutex> guard(m_lock);
  for (const MessageWndFormat& record : m_records) {
    if (!record.isGroup && record.friendId == friendId) return record;
  }
  return std::nullopt;
}

std::optional<MessageWndFormat> ChatWindowRegistry::FindConversation(int32_t friendId, int32_t igroup) const {
  std::lock_guard<std::mutex> guard(m_lock);
  for (const MessageWndFormat& record : m_records) {
    if (record.igroup == igroup && record.friendId == friendId) return record;
  }
  return std::nullopt;
}

std::vector<MessageWndFormat> ChatWindowRegistry::Snapshot() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_records;
}

size_t ChatWindowRegistry::Size() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_records.size();
}
