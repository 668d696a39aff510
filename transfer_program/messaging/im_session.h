// The messaging session of the main view, from the login to the logout on the one
// connection: the login thread, the login reply, what an accepted login sets going, the
// fetch request and its mark, the disconnect, the logout, the re-connect and the logout
// the service forces.
//
// Threads:
//   - One login thread per attempt, and at most one at a time: a start while an attempt
//     runs, or while a session is online, does nothing.
//       connect: tries for up to kLoginWindowMs, kConnectRetryPauseMs apart; none: status 0.
//       login frame: written: status 2, frame timers stopped; not written: status 3.
//       reply: up to kLoginWindowMs from the login frame for the whole reply; none: status 7;
//         the peer closed in the body: 5; an empty, oversized or unreadable reply: 6.
//       accepted: own id, receive thread, own-details request, status 1 with the keep-alive
//         timer, the fetch request (logsts.json), unread friends, view timer 1 (60000 ms).
//       refused: status 3. Every failure but "no fn 0 element" also asks for the retry timer.
//   - The receive thread of the session hands each frame to the dispatcher. On the forced
//     logout (fn 12) it stops dispatching and posts; the user-interface thread then prompts,
//     posts status 0 with the timers stopped, and disconnects. No thread waits on a dialog.
//
// The disconnect clears the connection's m_connected, joins the receive and login threads
// (never the calling one: it is joined by the next start, stop or the destructor), writes
// the logout frame, pauses and closes the socket. No lock is held while joining, writing a
// frame or prompting. A login thread ended by a logout or the destructor posts nothing.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/types.h"
#include "platform/sync/thread_event.h"
#include "transfer_program/messaging/im_dispatcher.h"
#include "transfer_program/messaging/im_receive_thread.h"
#include "transfer_program/shell/frame_messages.h"
#include "transfer_program/shell/messaging_part.h"

class CImServerConnection;
class MessagingSession;

// The signed-in account as the login needs it.
class IMessagingAccount {
 public:
  virtual ~IMessagingAccount() = default;
  // UTF-8, as typed at login. The password copy is the caller's to wipe.
  virtual std::string UserNameUtf8() = 0;
  virtual std::string PasswordUtf8() = 0;
  // The login's device id: the first adapter's hardware address text, empty when none.
  virtual std::string DeviceId() = 0;
  // The user's own folder (made when missing), which holds logsts.json: S_OK with its path.
  virtual HRESULT UserDataFolder(std::string* folder) = 0;
};

// What the session needs of the main view and frame. The calls marked "any thread" come
// from the login and receive threads too and must never wait for the user-interface thread.
class IMessagingView {
 public:
  virtual ~IMessagingView() = default;
  // Any thread: posts to the main frame.
  virtual void PostToFrame(FrameMessage message) = 0;
  // Any thread: view timer 1, the fetch timer.
  virtual void SetFetchTimer(DWORD periodMs) = 0;
  virtual void KillFetchTimer() = 0;
  // Any thread: friends with unread messages start the tray and tree blinking.
  virtual void NotifyUnreadMessages() = 0;
  // Receive thread: asks the user-interface thread to call MessagingPart::ForcedLogout.
  virtual void PostForcedLogout() = 0;
  // User-interface thread: a message box with one OK button; returns when it is closed.
  virtual void Prompt(std::u16string_view text) = 0;
  // User-interface thread: the friend ids of every member of every group, in order.
  virtual std::vector<std::string> ListedFriendIds() = 0;
  // User-interface thread: the first open chat window of the friend gets WM_CLOSE.
  virtual void CloseChatWindow(int32_t friendId) = 0;
  // User-interface thread: the contacts tree emptied and the contact list freed.
  virtual void ClearContacts() = 0;
};

class CImSession final : public MessagingPart {
 public:
  static constexpr DWORD kLoginWindowMs = 60000;
  static constexpr DWORD kConnectRetryPauseMs = 500;
  static constexpr DWORD kFetchPeriodMs = 60000;
  static constexpr DWORD kLogoutPauseMs = 200;
  static constexpr char16_t kForcedLogoutText[] = u"此账号在别处正在登陆，将登出。";

  // `handlers` take every server message but the forced logout, which is the session's.
  CImSession(CImServerConnection& connection, MessagingSession& session, IMessagingAccount& account,
             IMessagingView& view, IMessageHandlers& handlers);
  ~CImSession() override;  // ends the session and any attempt; joins every thread
  CImSession(const CImSession&) = delete;
  CImSession& operator=(const CImSession&) = delete;

  // MessagingPart.
  void StartLoginThread() override;
  void StopMessaging() override;
  void ReconnectMessaging() override;
  void LogoutMessaging() override;
  void tcp_disconnect() override;
  void tcp_heartbeat(bool on) override;
  int WriteKeepAlive() override;
  void OnFetchTimer() override;
  void ForcedLogout() override;
  std::string OwnUserId() const override;
  std::u16string OwnNickname() const override;

  // The contact-list handler's new mark: the request rebuilt, written to logsts.json and
  // sent at the next firing of view timer 1.
  void SaveLastMessageTime(std::string mt);

  std::string FetchRequest() const;
  std::string FetchMarkPath() const;
  // True while a login attempt runs.
  bool LoginRunning() const;
  CServerMessageDispatcher& Dispatcher() { return m_dispatcher; }
  // The pause after the logout frame (kLogoutPauseMs; tests set 0).
  void SetLogoutPause(DWORD ms) { m_logoutPauseMs = ms; }

 private:
  class Handlers;
  class Sink;
  enum class Reply { Received, Stopped, TimedOut, Closed, Failed };

  void LoginThread();
  void RunLogin();
  bool SendLogin();
  Reply ReadReply(DWORD start, std::string* body);
  bool ReadBytes(DWORD start, char* buffer, size_t size, Reply* failure);
  void OnLoginResult(std::string_view text);
  void StartReceiveThread();
  void StopMessagingThreads();
  void CloseChatWindows();
  void OnForcedLogoutMessage();
  bool StopRequested() const { return m_stopLogin.load() || m_closing.load(); }
  void PostStatus(ImStatus status, ImTimerRequest timerRequest);

  CImServerConnection& m_connection;
  MessagingSession& m_session;
  IMessagingAccount& m_account;
  IMessagingView& m_view;
  std::unique_ptr<Handlers> m_handlers;
  CServerMessageDispatcher m_dispatcher;
  std::unique_ptr<Sink> m_sink;

  mutable std::mutex m_lock;  // the members below up to the flags
  std::thread m_loginThread;
  std::unique_ptr<CImReceiveThread> m_receiveThread;
  bool m_loginRunning = false;
  std::string m_fetchRequest;
  std::string m_fetchMarkPath;

  std::atomic<bool> m_stopLogin{false};
  std::atomic<bool> m_closing{false};
  std::atomic<bool> m_dispatchStopped{false};
  std::atomic<bool> m_forcedLogoutPending{false};
  std::atomic<DWORD> m_logoutPauseMs{kLogoutPauseMs};
  platform::Event m_wake{true, false};  // set while an attempt is to stop
};
