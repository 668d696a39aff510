/*
 * Runs the scripted sync peer on one thread that takes one connection at a time. Run accepts and
 * counts a connection. Serve reads until a LOGIN command arrives and answers it or not; SendScript
 * then sends the script on a second thread while the first thread either reads on or just waits
 * for the close. m_current exposes the live socket so that Stop can shut it and Unread can query
 * it, and m_scriptSent is reset for each connection. Documents and the counters sit under m_mutex
 * for the test thread.
 */
#include "tests/fakes/fake_sync_peer.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tests/fakes/fake_sync_server.h"

namespace testing_support {

namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

std::string LoginAnswer() {
  return kDeclaration +
         "<protocol version=\"2.0\" uuid=\"login\"><notifications><notification_command name=\"LOGIN\" "
         "uuid=\"login\" version=\"1\"><return>0</return></notification_command></notifications></protocol>";
}

}  // namespace

FakeSyncPeer::FakeSyncPeer(FakeSyncPeerScript script) : m_script(std::move(script)) {
  if (m_listener.Port() != 0) m_thread = std::thread([this] { Run(); });
}

FakeSyncPeer::~FakeSyncPeer() { Stop(); }

void FakeSyncPeer::Stop() {
  m_listener.Wake();
  // A sender blocked on a session that does not read returns once its socket is shut.
  const int current = m_current.load();
  // This comes before the join because the serving thread joins its sender, which may be stuck in
  // send.
  if (current >= 0) ::shutdown(current, SHUT_RDWR);
  if (m_thread.joinable()) m_thread.join();
}

size_t FakeSyncPeer::Connections() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_connections;
}

size_t FakeSyncPeer::Open() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_open;
}

bool FakeSyncPeer::ScriptSent() const { return m_scriptSent.load(); }

size_t FakeSyncPeer::Unread() const {
  const int current = m_current.load();
  int pending = 0;
  // No current connection and a failed ioctl both read as zero.
  if (current < 0 || ::ioctl(current, FIONREAD, &pending) != 0) return 0;
  return size_t(pending);
}

std::vector<std::string> FakeSyncPeer::Documents() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_documents;
}

void FakeSyncPeer::Run() {
  for (;;) {
    const int client = m_listener.Accept();
    if (client < 0) break;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_connections;
      ++m_open;
    }
    // Reset before m_current is set, so ScriptSent only ever speaks of this connection.
    m_scriptSent = false;
    m_current = client;
    Serve(client);
    m_current = -1;
    ::close(client);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      --m_open;
    }
    // Checked after each session, so a Stop that came during Serve ends the loop once the
    // connection is closed.
    if (m_listener.Woken()) break;
  }
}

void FakeSyncPeer::Record(std::string* buffer) {
  // TakeSyncDocuments leaves any partial document in the buffer for the next read.
  std::vector<std::string> whole = TakeSyncDocuments(*buffer);
  std::lock_guard<std::mutex> lock(m_mutex);
  for (std::string& document : whole) m_documents.push_back(std::move(document));
}

bool FakeSyncPeer::ReadLogin(int client, std::string* buffer) {
  for (;;) {
    // The buffer is checked before the first recv and after each one. Every whole document in it
    // is recorded, including those before the login.
    std::vector<std::string> whole = TakeSyncDocuments(*buffer);
    bool login = false;
    for (const std::string& document : whole) login = login || SyncCommandName(document) == "LOGIN";
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (std::string& document : whole) m_documents.push_back(std::move(document));
    }
    if (login) return true;
    // A false wait means the connection or the fake ended before the login was whole.
    if (!m_listener.WaitReadable(client, std::chrono::milliseconds(-1))) return false;
    char bytes[4096];
    const ssize_t n = ::recv(client, bytes, sizeof(bytes), 0);
    if (n <= 0) return false;
    buffer->append(bytes, size_t(n));
  }
}

void FakeSyncPeer::SendScript(int client) {
  const std::string& bytes = m_script.afterLogin;
  // A zero trickle sends the script in one go. Otherwise each byte follows a Pause, and a failed
  // Pause or send stops the script with m_scriptSent left false.
  if (m_script.trickle.count() == 0) {
    if (!SendAllTo(client, bytes.data(), bytes.size())) return;
  } else {
    for (const char byte : bytes) {
      if (!m_listener.Pause(m_script.trickle) || !SendAllTo(client, &byte, 1)) return;
    }
  }
  m_scriptSent = true;
}

void FakeSyncPeer::Serve(int client) {
  std::string buffer;
  if (!ReadLogin(client, &buffer)) return;
  // With no answer, control falls to the reading loop at the end, which discards what arrives, so
  // nothing after the login is recorded.
  if (!m_script.answerLogin) {
    // Reads on and answers nothing.
  } else {
    const std::string answer = LoginAnswer();
    if (!SendAllTo(client, answer.data(), answer.size())) return;
    // The script goes out beside the reads, so that a session that answers every document
    // is read while the script is still being sent.
    std::thread sender([this, client] { SendScript(client); });
    if (m_script.keepReading) {
      char bytes[65536];
      while (m_listener.WaitReadable(client, std::chrono::milliseconds(-1))) {
        const ssize_t n = ::recv(client, bytes, sizeof(bytes), 0);
        if (n <= 0) break;
        buffer.append(bytes, size_t(n));
        // Each read records whatever documents it completes.
        Record(&buffer);
      }
    } else {
      // Reads nothing more: only the session's close (or the fake's stop) ends the wait.
      pollfd p[2] = {{client, POLLRDHUP, 0}, {m_listener.WakeDescriptor(), POLLIN, 0}};
      // Retries only on EINTR. The close or the wake ends the wait, and the unread bytes stay in
      // the socket for Unread to count.
      while (::poll(p, 2, -1) < 0 && errno == EINTR) {
      }
    }
    ::shutdown(client, SHUT_RDWR);  // a sender still blocked returns
    sender.join();
    return;
  }
  char bytes[4096];
  while (m_listener.WaitReadable(client, std::chrono::milliseconds(-1))) {
    if (::recv(client, bytes, sizeof(bytes), 0) <= 0) break;
  }
}

}  // namespace testing_support
