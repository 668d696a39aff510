/*
 * Holds the signed-in user's id and nickname for several threads: every accessor takes m_lock for
 * the whole read or write and returns or stores its own string, so callers never share a buffer
 * with the object.
 */
#include "transfer_program/messaging/messaging_session.h"

#include <utility>

std::string MessagingSession::OwnUserId() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_ownUserId;
}

void MessagingSession::SetOwnUserId(std::string id) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_ownUserId = std::move(id);
}

std::u16string MessagingSession::OwnNickname() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_ownNickname;
}

void MessagingSession::SetOwnNickname(std::u16string nickname) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_ownNickname = std::move(nickname);
}

// Either pointer may be null to skip that value; both are read in one lock hold, so they come from
// the same Set or Clear state.
void MessagingSession::Get(std::string* id, std::u16string* nickname) const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (id) *id = m_ownUserId;
  if (nickname) *nickname = m_ownNickname;
}

void MessagingSession::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_ownUserId.clear();
  m_ownNickname.clear();
}
