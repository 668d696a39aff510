// What the main view and the main frame call of the messaging client. The view owns the
// part; every operation is called on the user-interface thread.
#pragma once

#include <functional>
#include <string>

#include "platform/base/types.h"
#include "transfer_program/shell/discovered_device.h"

class MessagingPart {
 public:
  virtual ~MessagingPart() = default;

  // Starts a login attempt in the background; nothing while one runs.
  virtual void StartLoginThread() = 0;
  // Ends the session: view timer 1 killed, disconnected, tray, status 0, timers stopped.
  virtual void StopMessaging() = 0;
  // StopMessaging, then StartLoginThread (the refresh command on the contacts page).
  virtual void ReconnectMessaging() = 0;
  // Ends the session and any login attempt, closes the friends' chat windows, status 4 and
  // clears the contacts (the view leaves the contacts page).
  virtual void LogoutMessaging() = 0;
  // Ends the connection of the session (the view's close).
  virtual void tcp_disconnect() = 0;
  // The keep-alive of frame timer 1: the socket option once per connection, then the frame
  // [{"fn":10}]. -1 when the connection is lost, else 0.
  virtual void tcp_heartbeat(bool on) = 0;
  virtual int WriteKeepAlive() = 0;
  // View timer 1: the fetch request again.
  virtual void OnFetchTimer() = 0;
  // The account logged in elsewhere, told by the messaging part's own post: the prompt,
  // status 0, timers stopped, disconnected; no new login follows.
  virtual void ForcedLogout() = 0;

  // Who is signed in: the own id (decimal text) and nickname; empty while nobody is.
  virtual std::string OwnUserId() const = 0;
  virtual std::u16string OwnNickname() const = 0;

  // The contact list. Until the contact list is built these do nothing and it is empty.
  // Rewrites the stored list from the one in memory (the view's close).
  virtual void SaveContactList() {}
  // Frees the list and reloads it from the stored one.
  virtual void FreeContactList() {}
  virtual void LoadUnreadCounts() {}
  // Group and member items under the contacts root.
  virtual void FillContactTree(HTREEITEM root) { (void)root; }
  // The tree was emptied: forget the items and the contacts root.
  virtual void ForgetContactTree() {}
  // True for a group or member item of the list.
  virtual bool IsContactItem(HTREEITEM item) const {
    (void)item;
    return false;
  }
  // Calls `visit` with the tree item (0: none) and blink phase of every member with
  // unread messages; false when there is none.
  virtual bool VisitUnreadMembers(const std::function<void(HTREEITEM item, bool& phase)>& visit) {
    (void)visit;
    return false;
  }
};

// Offline: nobody is signed in and nothing is sent; the frame's timers stay idle.
class NullMessagingPart final : public MessagingPart {
 public:
  void StartLoginThread() override {}
  void StopMessaging() override {}
  void ReconnectMessaging() override {}
  void LogoutMessaging() override {}
  void tcp_disconnect() override {}
  void tcp_heartbeat(bool) override {}
  int WriteKeepAlive() override { return 0; }
  void OnFetchTimer() override {}
  void ForcedLogout() override {}
  std::string OwnUserId() const override { return {}; }
  std::u16string OwnNickname() const override { return {}; }
};
