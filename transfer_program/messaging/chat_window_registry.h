// The open chat windows (m_arrMessageWnd): one record per window, in the order the windows
// were created, added just before the window is created and removed before it is
// destroyed. The user-interface thread adds and removes records; the receive thread and the
// user-interface thread search them. One lock guards the list; a search hands out copies,
// and whoever posts to a window does so after the lock is released (the record's inbox is
// shared, so a window that closed meanwhile only refuses the post).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "transfer_program/messaging/chat_window_seam.h"

struct MessageWndFormat {
  uint64_t key = 0;  // the record's own name: two group-send windows share friend id -1
  std::shared_ptr<IChatInbox> window;
  int32_t friendId = -1;
  int32_t igroup = -1;
  bool isGroup = false;
  bool roaming = false;
};

class ChatWindowRegistry {
 public:
  // Appends the record; its key (never 0, never reused).
  uint64_t Add(MessageWndFormat record);
  // Removes that record only; false when it is not there.
  bool Remove(uint64_t key);
  void SetRoaming(uint64_t key, bool roaming);

  // The first record with the friend id, group windows included (the double-click's search).
  std::optional<MessageWndFormat> FindFirst(int32_t friendId) const;
  // The first friend window (not a group send) with the friend id.
  std::optional<MessageWndFormat> FindFriendWindow(int32_t friendId) const;
  // The first record with both numbers (a file offer's window).
  std::optional<MessageWndFormat> FindConversation(int32_t friendId, int32_t igroup) const;
  // Every record, in order.
  std::vector<MessageWndFormat> Snapshot() const;
  size_t Size() const;

 private:
  mutable std::mutex m_lock;
  std::vector<MessageWndFormat> m_records;
  uint64_t m_nextKey = 1;
};
