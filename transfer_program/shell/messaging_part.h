// What the main view and the main frame call of the messaging client. The view owns the
// part; every operation is called on the user-interface thread.
#pragma once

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
};
