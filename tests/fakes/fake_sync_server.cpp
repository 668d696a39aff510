/*
 * Implements the scriptable sync server, together with helpers that split its byte stream into
 * documents and read a document's command name. Run accepts connections and serves each one inline
 * or on its own thread. Serve loops: it sends queued pushes, polls the client, the notify pipe and
 * the wake descriptor, and answers each whole document with the next scripted reply for its name
 * or else the standing reply. Push and DropConnection queue work under m_mutex and write a byte to
 * the pipe so that a session blocked in poll picks it up. m_changed is notified on every connect,
 * document and close, and the WaitFor methods wait on it.
 */
#include "tests/fakes/fake_sync_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace testing_support {

namespace {

// Written from the wire format, not taken from the product's protocol code.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string kTrailer = "</protocol>";

// Only ASCII capitals are lowered, so script names match command names without regard to case.
std::string Fold(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
  return s;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The name attribute of the first element called `element`.
std::string NameOfFirst(const std::string& document, const std::string& element) {
  const std::string open = "<" + element;
  // Each occurrence of "<element" is tried in turn; the first one that is a whole element name
  // decides the result.
  for (size_t at = document.find(open); at != std::string::npos; at = document.find(open, at + 1)) {
    const size_t after = at + open.size();
    if (after >= document.size()) return {};
    const char next = document[after];
    // With "command" this skips "<commands". "<notification_command" never matches, because the
    // '<' must come right before the name.
    if (!IsBlank(next) && next != '>' && next != '/') continue;  // a longer element name
    const size_t end = document.find('>', after);
    if (end == std::string::npos) return {};
    const std::string tag = document.substr(after, end - after);
    // "name" counts only after a blank, so "uuid" or "filename" cannot match. For the tag text `
    // name="PING" uuid="u"/` the result is PING.
    for (size_t n = tag.find("name"); n != std::string::npos; n = tag.find("name", n + 1)) {
      if (n == 0 || !IsBlank(tag[n - 1])) continue;
      size_t q = n + 4;
      while (q < tag.size() && IsBlank(tag[q])) ++q;
      if (q >= tag.size() || tag[q] != '=') continue;
      ++q;
      while (q < tag.size() && IsBlank(tag[q])) ++q;
      if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) continue;
      // The closing quote must be the same kind as the opening one.
      const size_t close = tag.find(tag[q], q + 1);
      if (close == std::string::npos) return {};
      return tag.substr(q + 1, close - q - 1);
    }
    // A real element without a name attribute gives an empty name; later elements are not
    // examined.
    return {};
  }
  return {};
}

}  // namespace

std::vector<std::string> TakeSyncDocuments(std::string& buffer) {
  std::vector<std::string> documents;
  for (;;) {
    const size_t start = buffer.find(kDeclaration);
    if (start == std::string::npos) {
      // Keep what could be the start of a declaration split across reads.
      if (buffer.size() >= kDeclaration.size()) buffer.erase(0, buffer.size() - (kDeclaration.size() - 1));
      return documents;
    }
    // The search starts past the declaration so the trailer belongs to this document; any bytes
    // before start are thrown away with this document.
    const size_t end = buffer.find(kTrailer, start + kDeclaration.size());
    if (end == std::string::npos) {
      // An unfinished document is kept from its declaration on, for the next read.
      buffer.erase(0, start);
      return documents;
    }
    const size_t stop = end + kTrailer.size();
    documents.push_back(buffer.substr(start, stop - start));
    buffer.erase(0, stop);
  }
}

std::string SyncCommandName(const std::string& document) { return NameOfFirst(document, "command"); }
std::string SyncNotificationName(const std::string& document) { return NameOfFirst(document, "notification_command"); }

FakeSyncServer::FakeSyncServer() {
  // Without a port or the notify pipe no thread starts. The pipe is non-blocking, so writers never
  // block and the drain loop in Serve stops when the pipe is empty.
  if (m_listener.Port() == 0 || ::pipe2(m_notify, O_CLOEXEC | O_NONBLOCK) != 0) return;
  m_thread = std::thread([this] { Run(); });
}

FakeSyncServer::~FakeSyncServer() { Stop(); }

void FakeSyncServer::Stop() {
  m_listener.Wake();
  if (m_thread.joinable()) m_thread.join();
  // The pipe is closed only after the join, so no session polls a closed descriptor.
  for (int& fd : m_notify) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void FakeSyncServer::ScriptReply(const std::string& command, FakeSyncReply reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Each call appends to a FIFO for the folded name, and Serve takes one entry per matching
  // document.
  m_script[Fold(command)].push_back(std::move(reply));
}

void FakeSyncServer::AnswerEvery(const std::string& command, FakeSyncReply reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A standing reply is reused for every match while the scripted queue for that name is empty or
  // absent; setting it again replaces it.
  m_standing[Fold(command)] = std::move(reply);
}

void FakeSyncServer::Push(FakeSyncReply reply) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Pushes wait in the queue even with no client connected, and go out at the start of the next
    // session.
    m_pushes.push_back(std::move(reply));
  }
  char b = 1;
  if (m_notify[1] >= 0 && ::write(m_notify[1], &b, 1) < 0) {
    // A full pipe already wakes the thread.
  }
}

void FakeSyncServer::DropConnection() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Run clears m_drop on each accept, so a drop requested while nothing is connected is
    // forgotten.
    m_drop = true;
  }
  char b = 1;
  if (m_notify[1] >= 0 && ::write(m_notify[1], &b, 1) < 0) {
  }
}

std::vector<std::string> FakeSyncServer::Documents() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_documents;
}

size_t FakeSyncServer::Connections() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_connections;
}

bool FakeSyncServer::WaitForDocuments(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_documents.size() >= count; });
}

bool FakeSyncServer::WaitForConnections(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_connections >= count; });
}

bool FakeSyncServer::WaitForDisconnect(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return !m_connected; });
}

bool FakeSyncServer::TakeQueued(std::vector<FakeSyncReply>* pushes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The swap hands over every queued push at once, and the exchange resets the flag so that each
  // drop ends only one session.
  pushes->swap(m_pushes);
  m_pushes.clear();
  return std::exchange(m_drop, false);
}

bool FakeSyncServer::SendReply(int client, const FakeSyncReply& reply) {
  // A chunkSize of 0 sends the reply in one piece. For 10 bytes with chunkSize 4, the loop pauses
  // and sends 4, pauses and sends 4, then pauses and sends 2.
  const size_t chunk = reply.chunkSize ? reply.chunkSize : reply.bytes.size();
  size_t sent = 0;
  // The do-while runs once even for empty bytes, so an empty reply still waits out its delay and
  // can still drop the connection.
  do {
    if (!m_listener.Pause(reply.delay)) return false;
    const size_t n = std::min(chunk, reply.bytes.size() - sent);
    if (n && !SendAllTo(client, reply.bytes.data() + sent, n)) return false;
    sent += n;
  } while (sent < reply.bytes.size());
  // A false return makes Serve return, which closes the connection after the reply.
  return !reply.dropAfter;
}

void FakeSyncServer::Run() {
  for (;;) {
    const int client = m_listener.Accept();
    if (client < 0) break;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_connected = true;
      // A drop left over from an earlier session does not carry over to this one.
      m_drop = false;
      ++m_connections;
      ++m_open;
    }
    m_changed.notify_all();
    // With m_atOnce set, sessions run side by side on their own threads; otherwise the next Accept
    // waits until this session closes.
    if (m_atOnce) {
      m_sessions.emplace_back([this, client] { ServeAndClose(client); });
      continue;
    }
    ServeAndClose(client);
    if (m_listener.Woken()) break;
  }
  // Every session polls the listener's wake as well, so each ends now.
  for (std::thread& session : m_sessions) session.join();
  m_sessions.clear();
}

void FakeSyncServer::ServeAndClose(int client) {
  Serve(client);
  ::close(client);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_connected stays true while any session is open, so WaitForDisconnect waits until all of
    // them have closed.
    m_connected = --m_open > 0;
  }
  m_changed.notify_all();
}

void FakeSyncServer::Serve(int client) {
  std::string buffer;
  for (;;) {
    std::vector<FakeSyncReply> pushes;
    // Pushes and drops are taken before each wait, so one signalled while a reply was being sent
    // is not lost.
    const bool drop = TakeQueued(&pushes);
    for (const FakeSyncReply& push : pushes) {
      if (!SendReply(client, push)) return;
    }
    if (drop) return;

    pollfd p[3] = {{client, POLLIN, 0}, {m_notify[0], POLLIN, 0}, {m_listener.WakeDescriptor(), POLLIN, 0}};
    const int rc = ::poll(p, 3, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || (p[2].revents & POLLIN)) return;
    if (p[1].revents & POLLIN) {
      char drain[64];
      // The pipe carries only a wake-up; draining it keeps the next poll from returning at once.
      while (::read(m_notify[0], drain, sizeof(drain)) > 0) {
      }
    }
    // HUP and ERR also lead to recv, whose 0 or -1 ends the session.
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char bytes[8192];
    const ssize_t n = ::recv(client, bytes, sizeof(bytes), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    buffer.append(bytes, size_t(n));
    // A buffer that grows past kMaxBufferedBytes without completing its documents ends the
    // session.
    if (buffer.size() > kMaxBufferedBytes) return;
    for (std::string& document : TakeSyncDocuments(buffer)) {
      std::string name = SyncCommandName(document);
      // A document without a command element is matched by its notification name instead.
      if (name.empty()) name = SyncNotificationName(document);
      FakeSyncReply reply;
      bool scripted = false;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_documents.push_back(std::move(document));
        // The document is recorded first, even when no reply matches. A scripted reply is used up
        // before the standing one applies.
        auto it = m_script.find(Fold(name));
        if (it != m_script.end() && !it->second.empty()) {
          reply = std::move(it->second.front());
          it->second.pop_front();
          scripted = true;
        } else if (auto standing = m_standing.find(Fold(name)); standing != m_standing.end()) {
          reply = standing->second;
          scripted = true;
        }
      }
      m_changed.notify_all();
      // The reply is sent outside the lock, so the test thread can go on reading Documents and
      // scripting replies.
      if (scripted && !SendReply(client, reply)) return;
    }
  }
}

}  // namespace testing_support
