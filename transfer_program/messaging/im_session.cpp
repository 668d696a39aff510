/*
 * Runs the login and the life of a messaging session around one CImServerConnection.
 * StartLoginThread joins any earlier threads and starts LoginThread, which connects, sends the
 * login, reads the one reply frame itself and, on acceptance, starts the receive thread and the
 * fetch requests. Frames from the receive thread go through Sink to the dispatcher, and Handlers
 * forwards them to the view's handlers, except the forced logout, which is kept here. m_lock
 * guards the thread objects, m_loginRunning and the fetch state, and tcp_disconnect is the single
 * teardown path: the first caller to clear m_connected stops the threads, sends the logout frame
 * and closes the socket.
 */
#include "transfer_program/messaging/im_session.h"

#include <string.h>

#include <chrono>
#include <exception>

#include "common/net/endpoints.h"
#include "platform/debug/debug_output.h"
#include "platform/net/socket.h"
#include "platform/sync/clock.h"
#include "transfer_program/messaging/im_fetch_mark.h"
#include "transfer_program/messaging/im_frame.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/messaging/im_login.h"
#include "transfer_program/messaging/im_server_connection.h"
#include "transfer_program/messaging/messaging_session.h"
#include "transfer_program/shell/frame_messages.h"

namespace {

// While the reply's header is not there the thread looks again this often; while a body
// is incomplete it waits up to this long for bytes.
constexpr DWORD kReplyPollMs = 10;
constexpr DWORD kReplyWaitMs = 50;

// Zeros the bytes before clearing, so the secret is not left in the string's buffer.
void Wipe(std::string& text) {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

// Unsigned subtraction gives the right elapsed time across a tick wrap.
DWORD Since(DWORD start) { return platform::GetTickCount() - start; }

}  // namespace

// Every server message but the forced logout goes to the view's handlers.
class CImSession::Handlers final : public IMessageHandlers {
 public:
  Handlers(CImSession& owner, IMessageHandlers& inner) : m_owner(owner), m_inner(inner) {}
  void OnContactList(const Json::Value& e) override { m_inner.OnContactList(e); }
  bool RequestFriendDetails() override { return m_inner.RequestFriendDetails(); }
  bool TakeContactListReceived() override { return m_inner.TakeContactListReceived(); }
  void OnFriendDetails(const Json::Value& e) override { m_inner.OnFriendDetails(e); }
  void OnMessageAck(const Json::Value& e) override { m_inner.OnMessageAck(e); }
  void OnMessagesReceived(const Json::Value& e) override { m_inner.OnMessagesReceived(e); }
  void OnFriendOnline(const Json::Value& e) override { m_inner.OnFriendOnline(e); }
  // Handled by the session itself; the view's handlers never see it.
  void OnForcedLogout() override { m_owner.OnForcedLogoutMessage(); }
  void OnFileOffer(const Json::Value& e) override { m_inner.OnFileOffer(e); }
  void OnChatMessages(const Json::Value& e) override { m_inner.OnChatMessages(e); }
  void OnSharedFileList(const Json::Value& e) override { m_inner.OnSharedFileList(e); }

 private:
  CImSession& m_owner;
  IMessageHandlers& m_inner;
};

// The receive thread's frames: dropped once the service has logged the session out.
class CImSession::Sink final : public IFrameSink {
 public:
  explicit Sink(CImSession& owner) : m_owner(owner) {}
  // Once a forced logout arrives, every later frame is dropped without dispatch.
  void OnFrame(std::string_view body) override {
    if (!m_owner.m_dispatchStopped.load()) m_owner.m_dispatcher.DispatchServerMessage(body);
  }

 private:
  CImSession& m_owner;
};

CImSession::CImSession(CImServerConnection& connection, MessagingSession& session, IMessagingAccount& account,
                       IMessagingView& view, IMessageHandlers& handlers)
    : m_connection(connection),
      m_session(session),
      m_account(account),
      m_view(view),
      m_handlers(std::make_unique<Handlers>(*this, handlers)),
      m_dispatcher(*m_handlers, connection),
      m_sink(std::make_unique<Sink>(*this)) {}

CImSession::~CImSession() {
  // m_closing blocks any new start, and setting m_wake cuts short a login's retry pause.
  m_closing = true;
  m_wake.Set();
  tcp_disconnect();
  StopMessagingThreads();  // an attempt that had no connection yet
}

void CImSession::StartLoginThread() {
  std::thread previousLogin;
  std::unique_ptr<CImReceiveThread> previousReceive;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Nothing to do while closing or while an attempt is already running.
    if (m_closing || m_loginRunning) return;
    if (m_receiveThread && m_connection.Connected()) return;  // online
    m_loginRunning = true;
    // The old threads are moved out under the lock and joined outside it; LoginThread takes m_lock
    // as it ends, so joining while holding the lock would deadlock.
    previousLogin = std::move(m_loginThread);
    previousReceive = std::move(m_receiveThread);
  }
  // Both have ended or are ending: a new connection must not find the old receive thread.
  if (previousReceive) previousReceive->Join();
  if (previousLogin.joinable()) previousLogin.join();
  std::lock_guard<std::mutex> guard(m_lock);
  // Tested again after the joins, since the destructor may have started in the meantime.
  if (m_closing) {
    m_loginRunning = false;
    return;
  }
  // Reset so the new session dispatches again and starts with no forced logout pending.
  m_dispatchStopped = false;
  m_forcedLogoutPending = false;
  m_loginThread = std::thread([this] { LoginThread(); });
}

void CImSession::LoginThread() {
  try {
    RunLogin();
  } catch (const std::exception&) {
    platform::OutputDebugString(u"tcp_login_status exception\n");
  }
  // Cleared even after an exception, so a later StartLoginThread can run again.
  std::lock_guard<std::mutex> guard(m_lock);
  m_loginRunning = false;
}

void CImSession::RunLogin() {
  const DWORD start = platform::GetTickCount();
  for (;;) {
    if (StopRequested()) return;
    // A logout or the side tree's switch joins this thread: the connect ends with them.
    m_connection.tcp_connect([this] { return StopRequested(); });
    if (m_connection.Connected()) break;
    // The window is counted from the first attempt, across all retries.
    if (Since(start) > kLoginWindowMs) {
      PostStatus(IM_STATUS_OFFLINE, IM_TIMER_RETRY);
      return;
    }
    // The pause ends early when m_wake is set.
    m_wake.Wait(kConnectRetryPauseMs);
  }
  if (!SendLogin()) {
    tcp_disconnect();
    PostStatus(IM_STATUS_LOGIN_FAILED, IM_TIMER_RETRY);
    return;
  }
  // The reply window starts after the login frame has gone out, not at the first connect.
  const DWORD replyStart = platform::GetTickCount();
  PostStatus(IM_STATUS_LOGGING_IN, IM_TIMER_STOP);
  std::string body;
  const Reply reply = ReadReply(replyStart, &body);
  if (reply == Reply::Received) {
    OnLoginResult(body);
    return;
  }
  tcp_disconnect();
  switch (reply) {
    case Reply::Stopped:
      // A stop the caller asked for posts nothing; a connection that dropped on its own posts
      // offline.
      if (!StopRequested()) PostStatus(IM_STATUS_OFFLINE, IM_TIMER_RETRY);
      break;
    case Reply::TimedOut: PostStatus(IM_STATUS_TIMED_OUT, IM_TIMER_RETRY); break;
    case Reply::Closed: PostStatus(IM_STATUS_BROKEN, IM_TIMER_RETRY); break;
    // Reply::Failed, meaning a read error or a bad reply header.
    default: PostStatus(IM_STATUS_POOR, IM_TIMER_RETRY); break;
  }
}

bool CImSession::SendLogin() {
  // The password goes to a configured host only.
  if (!IsConfiguredHost(m_connection.ServerHost())) return false;
  std::string password = m_account.PasswordUtf8();
  std::string body = BuildLoginBody(m_account.UserNameUtf8(), password, m_account.DeviceId());
  const int rc = m_connection.tcp_send_json(body);
  // Both copies of the password are wiped whether or not the send succeeded.
  Wipe(body);
  Wipe(password);
  return rc == 0;
}

CImSession::Reply CImSession::ReadReply(DWORD start, std::string* body) {
  // Non-blocking, so that a stop and the time limit are seen while the reply is awaited.
  m_connection.tcp_set_nonblocking(true);
  for (;;) {
    if (!m_connection.Connected() || StopRequested()) return Reply::Stopped;
    // More than 8 bytes, so a body byte follows, which is the same rule the receive thread uses.
    if (m_connection.tcp_available() > int(kFrameHeaderBytes)) break;
    if (Since(start) > kLoginWindowMs) return Reply::TimedOut;
    m_connection.Pause(kReplyPollMs);
  }
  unsigned char header[kFrameHeaderBytes];
  Reply failure = Reply::Failed;
  if (!ReadBytes(start, reinterpret_cast<char*>(header), sizeof(header), &failure)) return failure;
  const FrameHeader frame = DecodeFrameHeader(header);
  // A zero or oversized length fails the login here, where the receive thread would skip it.
  if (frame.length == 0 || frame.length > kFrameMaxBodyBytes) return Reply::Failed;
  body->resize(frame.length);
  if (!ReadBytes(start, body->data(), body->size(), &failure)) return failure;
  return Reply::Received;
}

// Fills the buffer within the login window that began at `start`, and reports through `failure`
// whether it stopped, timed out, found the peer closed, or failed.
bool CImSession::ReadBytes(DWORD start, char* buffer, size_t size, Reply* failure) {
  size_t got = 0;
  while (got < size) {
    if (!m_connection.Connected() || StopRequested()) {
      *failure = Reply::Stopped;
      return false;
    }
    if (Since(start) > kLoginWindowMs) {
      *failure = Reply::TimedOut;
      return false;
    }
    const int n = m_connection.tcp_recv(buffer + got, size - got);
    if (n == 0) {
      *failure = Reply::Closed;
      return false;
    }
    if (n < 0) {
      if (!platform::SocketCallWouldBlock()) {
        *failure = Reply::Failed;
        return false;
      }
      m_connection.WaitReadable(kReplyWaitMs);
      continue;
    }
    got += size_t(n);
  }
  return true;
}

void CImSession::OnLoginResult(std::string_view text) {
  LoginReply reply;
  const LoginVerdict verdict = ReadLoginReply(text, &reply);
  if (verdict == LoginVerdict::None) return;  // the status stays "logging in"
  if (verdict == LoginVerdict::Refused) {
    tcp_disconnect();
    PostStatus(IM_STATUS_LOGIN_FAILED, IM_TIMER_RETRY);
    return;
  }
  // The connection may have dropped, or a stop been asked, between the reply and now.
  if (!m_connection.Connected() || StopRequested()) {  // ended while the reply came in
    tcp_disconnect();
    if (!StopRequested()) PostStatus(IM_STATUS_OFFLINE, IM_TIMER_RETRY);
    return;
  }
  m_session.SetOwnUserId(reply.id);
  // Started before the own-details request, so the reply to it is read and dispatched.
  StartReceiveThread();
  m_connection.tcp_send_json(BuildOwnDetailsRequest(reply.id));
  PostStatus(IM_STATUS_ONLINE, IM_TIMER_KEEP_ALIVE);

  std::string folder;
  std::string path;
  // When the user data folder is not available, the path stays empty and the default fetch request
  // is used.
  if (SUCCEEDED(m_account.UserDataFolder(&folder))) path = folder + "/" + kFetchMarkFileName;
  const std::string request = path.empty() ? std::string(kDefaultFetchRequest) : LoadFetchRequest(path);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_fetchMarkPath = path;
    m_fetchRequest = request;
  }
  m_connection.tcp_send_json(request);
  m_view.NotifyUnreadMessages();
  m_view.SetFetchTimer(kFetchPeriodMs);
}

void CImSession::StartReceiveThread() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_closing || m_receiveThread) return;  // one left over from a stopped session is joined later
  m_receiveThread = std::make_unique<CImReceiveThread>();
  m_receiveThread->StartReceiveThread(m_connection, *m_sink);
}

void CImSession::StopMessagingThreads() {
  std::unique_ptr<CImReceiveThread> receive;
  std::thread login;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // A thread object is never moved out to be joined from its own thread, for example a handler
    // on the receive thread, or the login thread.
    if (m_receiveThread && !m_receiveThread->IsCurrentThread()) receive = std::move(m_receiveThread);
    if (m_loginThread.joinable() && m_loginThread.get_id() != std::this_thread::get_id())
      login = std::move(m_loginThread);
  }
  if (receive) receive->Join();
  if (login.joinable()) login.join();
}

void CImSession::tcp_disconnect() {
  // Only the caller that actually cleared m_connected tears down; the logout frame still goes out
  // because WriteFrame does not test m_connected.
  if (m_connection.ClearConnected()) {
    StopMessagingThreads();
    m_connection.tcp_exit();
    if (const DWORD pause = m_logoutPauseMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    m_connection.tcp_close();
  }
  std::lock_guard<std::mutex> guard(m_lock);
  // Cleared so that OnFetchTimer sends nothing while disconnected.
  m_fetchRequest.clear();
}

void CImSession::StopMessaging() {
  m_view.KillFetchTimer();
  tcp_disconnect();
  m_view.PostToFrame(TrayBlinkMessage{TRAY_BLINK_STOP});
  PostStatus(IM_STATUS_OFFLINE, IM_TIMER_STOP);
}

void CImSession::ReconnectMessaging() {
  StopMessaging();
  StartLoginThread();
}

void CImSession::LogoutMessaging() {
  m_view.PostToFrame(TrayBlinkMessage{TRAY_BLINK_STOP});
  m_view.PostToFrame(KeepAliveTimerMessage{IM_TIMER_STOP});
  CloseChatWindows();
  // m_stopLogin and m_wake stay set until the threads are joined, then are reset so a later login
  // starts fresh.
  m_stopLogin = true;
  m_wake.Set();
  tcp_disconnect();
  StopMessagingThreads();  // also an attempt that has no connection yet
  m_wake.Reset();
  m_stopLogin = false;
  m_view.PostToFrame(StatusStateMessage{IM_STATUS_NONE});
  m_view.ClearContacts();
}

void CImSession::CloseChatWindows() {
  for (const std::string& id : m_view.ListedFriendIds()) {
    // The friend id is read with atoi's rules; one that reads as -1 is a group window and is left
    // open.
    const int32_t friendId = SaturatingAtoi(id);
    if (friendId != -1) m_view.CloseChatWindow(friendId);  // -1 is a group window's
  }
}

void CImSession::OnForcedLogoutMessage() {
  // Only flags are set and the view is notified; the teardown happens later, when ForcedLogout is
  // called.
  m_dispatchStopped = true;
  m_forcedLogoutPending = true;
  m_view.PostForcedLogout();
}

void CImSession::ForcedLogout() {
  // The exchange lets the prompt and teardown run once per forced logout.
  if (!m_forcedLogoutPending.exchange(false)) return;
  m_view.Prompt(kForcedLogoutText);
  PostStatus(IM_STATUS_OFFLINE, IM_TIMER_STOP);
  tcp_disconnect();
}

void CImSession::tcp_heartbeat(bool on) { m_connection.tcp_heartbeat(on); }

std::string CImSession::OwnUserId() const { return m_session.OwnUserId(); }

std::u16string CImSession::OwnNickname() const { return m_session.OwnNickname(); }

int CImSession::WriteKeepAlive() { return m_connection.WriteKeepAlive(); }

void CImSession::OnFetchTimer() {
  const std::string request = FetchRequest();
  // Empty after tcp_disconnect, so a timer that fires late sends nothing.
  if (!request.empty()) m_connection.tcp_send_json(request);
}

void CImSession::SaveLastMessageTime(std::string mt) {
  // The mark is escaped into the fetch request, and the file is written before the in-memory
  // request is replaced.
  std::string text = BuildFetchRequest(mt);
  WriteFetchMarkFile(FetchMarkPath(), text);
  std::lock_guard<std::mutex> guard(m_lock);
  m_fetchRequest = std::move(text);
}

std::string CImSession::FetchRequest() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_fetchRequest;
}

std::string CImSession::FetchMarkPath() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_fetchMarkPath;
}

bool CImSession::LoginRunning() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_loginRunning;
}

void CImSession::PostStatus(ImStatus status, ImTimerRequest timerRequest) {
  // The status and the keep-alive timer request go to the frame as two separate messages.
  m_view.PostToFrame(StatusStateMessage{status});
  m_view.PostToFrame(KeepAliveTimerMessage{timerRequest});
}
