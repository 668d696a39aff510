// Who is signed in to the messaging service: the own user id (the "id" of an accepted
// login reply) and the own nickname (decoded from the user's own friend details). One
// object per program, handed to whoever needs it; the login thread, the receive thread,
// the user-interface thread and the chat-window threads read and write it, so every
// access goes through the lock and hands out a copy.
#pragma once

#include <mutex>
#include <string>

class MessagingSession {
 public:
  MessagingSession() = default;
  MessagingSession(const MessagingSession&) = delete;
  MessagingSession& operator=(const MessagingSession&) = delete;

  // Narrow decimal text; empty until a login is accepted.
  std::string OwnUserId() const;
  void SetOwnUserId(std::string id);
  // Empty until the own details arrive.
  std::u16string OwnNickname() const;
  void SetOwnNickname(std::u16string nickname);
  // Both at once, so that a reader never sees one session's id with another's name.
  void Get(std::string* id, std::u16string* nickname) const;
  // Forgets both (the session ended).
  void Clear();

 private:
  mutable std::mutex m_lock;
  std::string m_ownUserId;
  std::u16string m_ownNickname;
};
