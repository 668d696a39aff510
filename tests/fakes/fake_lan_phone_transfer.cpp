#include "tests/fakes/fake_lan_phone_transfer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

#include "tests/fakes/lan_sockets.h"
#include "tests/support/thread_sync.h"

namespace testing_support {

namespace {

using namespace lan_sockets;

constexpr const char* kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
constexpr const char* kTrailer = "</protocol>";

// True when the PC's listener (127.0.0.1, SO_REUSEADDR) could take the port now.
bool FreeOnThePc(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const int on = 1;
  sockaddr_in a = Address("127.0.0.1", port);
  // SO_REUSEADDR is set before bind so that a port with only TIME_WAIT remains counts as free, as
  // it would for a listener bound the same way.
  const bool free = ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0 &&
                    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(s);
  return free;
}

// The lowest port the system hands out for outgoing connections.
uint16_t EphemeralLow() {
  // 32768 stays when the file is missing or does not start with a number.
  unsigned low = 32768;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%u", &low) != 1) low = 32768;
    std::fclose(f);
  }
  // The floor of 12000 keeps the span Listen draws from, 10000 up to this value, at least 2000
  // ports wide, so its modulo never divides by zero.
  return static_cast<uint16_t>(std::clamp(low, 12000u, 65535u));
}

// A listener of the phone's on `address`, on a port the PC can listen on at 127.0.0.1 as well
// (the PC listens on the phone's port numbers). The port lies below the range outgoing
// connections take theirs from, so none of the run's own connections or their TIME_WAIT
// remains can hold it on 127.0.0.1 by the time the PC binds.
int Listen(const char* address, uint16_t* port) {
  const unsigned low = 10000, high = EphemeralLow();
  // A random start, then consecutive ports wrapping inside the span: with high 32768 a start of
  // 50000 gives 10000 + 50000 % 22768 = 12464 first.
  const unsigned start = std::random_device{}();
  for (unsigned attempt = 0; attempt < 4000; ++attempt) {
    const auto candidate = static_cast<uint16_t>(low + (start + attempt) % (high - low));
    if (!FreeOnThePc(candidate)) continue;
    const int s = ListenOn(address, candidate);
    if (s < 0) continue;
    *port = candidate;
    return s;
  }
  return -1;
}

// Readable (or closed) within the time, or the wake pipe fired (false).
bool WaitFor(int fd, int wake, int timeoutMs) {
  pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    const int rc = ::poll(p, wake >= 0 ? 2 : 1, timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    // A timeout, a poll error or any event on the wake pipe gives false, even when fd is readable
    // at the same moment.
    if (rc <= 0 || (wake >= 0 && p[1].revents)) return false;
    return true;
  }
}

std::string Between(const std::string& text, const std::string& open, const std::string& close, size_t from,
                    size_t limit) {
  // The open tag must start before limit, but the close tag is searched without bound; either miss
  // gives an empty string.
  const size_t a = text.find(open, from);
  if (a == std::string::npos || a >= limit) return std::string();
  const size_t b = text.find(close, a + open.size());
  if (b == std::string::npos) return std::string();
  return text.substr(a + open.size(), b - a - open.size());
}

std::string FileLines(const std::vector<OfferedFile>& files) {
  std::string text;
  for (const auto& f : files) {
    text += "<file id=\"" + f.id + "\">\n<NAME>" + f.name + "</NAME>\n<SIZE>" + f.size + "</SIZE>\n</file>\n";
  }
  return text;
}

const int kPatienceMs = static_cast<int>(kPatience.count());

}  // namespace

// Sender, ids, names and sizes are pasted in without escaping, so the text reaches the wire
// exactly as given.
std::string PhoneRequest(const std::string& sender, const std::vector<OfferedFile>& files) {
  return std::string(kHeader) + "\r\n<protocol version=\"2.0\">\n<command name=\"REQUEST\" DeveiceName=\"" + sender +
         "\">\n<Files note=\"\">\n" + FileLines(files) + "</Files>\n</command>\n" + kTrailer;
}

std::string PhoneAgree(const std::string& port, const std::vector<OfferedFile>& files) {
  return std::string(kHeader) + "\r\n<protocol version=\"2.0\">\n<command name=\"RESPONSE\" agree=\"1\" port=\"" + port +
         "\">\n<Files note=\"\">\n" + FileLines(files) + "</Files>\n</command>\n" + kTrailer;
}

std::string PhoneRefusal() {
  return std::string(kHeader) +
         "\r\n<protocol version=\"2.0\">\n<command name=\"RESPONSE\" agree=\"0\" reason=\"DownLoading Files\">\n"
         "</command>\n" +
         kTrailer;
}

// ---- The receiving phone

FakeLanPhoneReceiver::FakeLanPhoneReceiver(Script script) : m_script(std::move(script)) {
  // If the pipe or either listener fails, Ready() stays false and no thread starts.
  if (::pipe2(m_wake, O_CLOEXEC) != 0) return;
  m_command = Listen("127.0.0.2", &m_commandPort);
  m_data = Listen("127.0.0.2", &m_dataPort);
  if (Ready()) m_thread = std::thread([this] { Run(); });
}

FakeLanPhoneReceiver::~FakeLanPhoneReceiver() {
  if (m_wake[1] >= 0) {
    char b = 1;
    // The byte is never read, so the pipe stays readable and every later WaitFor in Run returns
    // false, not just the one running now.
    while (::write(m_wake[1], &b, 1) < 0 && errno == EINTR) {
    }
  }
  // The thread is joined before its descriptors are closed, since Run still uses them until it
  // returns.
  if (m_thread.joinable()) m_thread.join();
  for (int fd : {m_command, m_data, m_wake[0], m_wake[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

std::vector<OfferedFile> FakeLanPhoneReceiver::ParseRequest(const std::string& text) {
  std::vector<OfferedFile> files;
  // Every occurrence of the id tag yields an entry, with empty fields where a tag is missing.
  for (size_t at = text.find("<file id=\""); at != std::string::npos; at = text.find("<file id=\"", at + 1)) {
    const size_t end = text.find("</file>", at);
    OfferedFile f;
    // A limit of at + 1 requires the id tag to start exactly at at.
    f.id = Between(text, "<file id=\"", "\"", at, at + 1);
    f.name = Between(text, "<NAME>", "</NAME>", at, end);
    f.size = Between(text, "<SIZE>", "</SIZE>", at, end);
    files.push_back(f);
  }
  return files;
}

void FakeLanPhoneReceiver::Run() {
  if (!WaitFor(m_command, m_wake[0], -1)) return;
  const int c = ::accept4(m_command, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return;
  std::string request;
  char buffer[65536];
  // Reading stops at the trailer, at end of stream or on wake; the request is stored even if
  // incomplete.
  while (request.find(kTrailer) == std::string::npos && WaitFor(c, m_wake[0], -1)) {
    const ssize_t n = ::recv(c, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_request = request;
  }
  std::vector<OfferedFile> files = ParseRequest(request);
  // Kept files follow the request's order; an id listed twice in only adds that file twice.
  if (m_script.answer == Answer::AgreeOnly) {
    std::vector<OfferedFile> only;
    for (const auto& f : files) {
      for (const auto& id : m_script.only) {
        if (f.id == id) only.push_back(f);
      }
    }
    files = only;
  }
  if (m_script.beforeAnswer) m_script.beforeAnswer();
  // For example, an empty script port with data port 23456 writes port="23456".
  const std::string port = m_script.port.empty() ? std::to_string(m_dataPort) : m_script.port;
  bool agreed = true;
  switch (m_script.answer) {
    case Answer::Refuse:
      SendAll(c, PhoneRefusal());
      agreed = false;
      break;
    // Neither Silent nor the other non-agreeing answers accept a data connection; Run goes
    // straight to waiting for the PC to close.
    case Answer::Silent: agreed = false; break;
    case Answer::Raw:
      SendAll(c, m_script.raw);
      agreed = false;
      break;
    case Answer::Flood:
      // A header and 5 MiB of spaces with no trailer, so any reader waiting for a whole document
      // overflows its limit first.
      SendAll(c, std::string(kHeader) + std::string(5 * 1024 * 1024, ' '));  // past any reader's bound
      agreed = false;
      break;
    case Answer::SplitReply: {
      const std::string agree = PhoneAgree(port, files);
      // The first 60 bytes never contain the trailer.
      SendAll(c, agree.substr(0, 60));
      // The second part follows a pause, so that the PC reads the first on its own.
      WaitFor(m_wake[0], -1, 300);
      SendAll(c, agree.substr(60));
      break;
    }
    // Agree, AgreeOnly and CloseMidData all send the plain agreement.
    default: SendAll(c, PhoneAgree(port, files)); break;
  }
  // If the PC does not connect within kPatienceMs, no data is recorded and DataEnded stays false.
  if (agreed && WaitFor(m_data, m_wake[0], kPatienceMs)) {
    const int d = ::accept4(m_data, nullptr, nullptr, SOCK_CLOEXEC);
    if (d >= 0) {
      // Run accepts at most one data connection, so this count is 0 or 1.
      ++m_dataConnections;
      for (;;) {
        size_t want = sizeof(buffer);
        if (m_script.answer == Answer::CloseMidData) {
          std::lock_guard<std::mutex> hold(m_lock);
          if (m_received.size() >= m_script.closeAfter) break;
          // Reads are capped at the remainder: with closeAfter 100 and 70 bytes held, at most 30
          // more are read. A closeAfter of 0 closes without reading anything.
          want = std::min(want, m_script.closeAfter - m_received.size());
        }
        if (!WaitFor(d, m_wake[0], -1)) break;
        const ssize_t n = ::recv(d, buffer, want, 0);
        if (n <= 0) break;
        std::lock_guard<std::mutex> hold(m_lock);
        m_received.append(buffer, static_cast<size_t>(n));
      }
      ::close(d);
      std::lock_guard<std::mutex> hold(m_lock);
      // Set whether the PC closed, the phone stopped at closeAfter, or a wake ended the loop.
      m_dataEnded = true;
    }
  }
  // Until the PC closes the command connection.
  while (WaitFor(c, m_wake[0], -1)) {
    // Bytes still arriving are discarded; only a zero read or an error marks the connection
    // closed, while a wake leaves the flag false.
    if (::recv(c, buffer, sizeof(buffer), 0) <= 0) {
      std::lock_guard<std::mutex> hold(m_lock);
      m_commandClosed = true;
      break;
    }
  }
  ::close(c);
}

std::string FakeLanPhoneReceiver::Request() {
  // If Eventually gives up, the request is returned as it stands, without its trailer.
  Eventually([&] {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_request.find(kTrailer) != std::string::npos;
  });
  std::lock_guard<std::mutex> hold(m_lock);
  return m_request;
}

std::string FakeLanPhoneReceiver::Data() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_received;
}

bool FakeLanPhoneReceiver::DataEnded() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_dataEnded;
}

bool FakeLanPhoneReceiver::CommandClosed() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_commandClosed;
}

// ---- The offering phone

FakeLanPhoneSender::~FakeLanPhoneSender() {
  for (int fd : {m_command, m_data}) {
    if (fd >= 0) ::close(fd);
  }
}

bool FakeLanPhoneSender::Offer(uint16_t port, const std::string& request) {
  // Closing the old connection and clearing the old answer lets one sender make several offers in
  // turn.
  if (m_command >= 0) ::close(m_command);
  m_answer.clear();
  m_command = ConnectFrom(m_from, port);
  return m_command >= 0 && SendAll(m_command, request);
}

std::string FakeLanPhoneSender::Answer() {
  char buffer[4096];
  // Each wait lasts up to kPatienceMs. The answer builds up across calls and stops at the trailer.
  while (m_command >= 0 && m_answer.find(kTrailer) == std::string::npos && WaitFor(m_command, -1, kPatienceMs)) {
    const ssize_t n = ::recv(m_command, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    m_answer.append(buffer, static_cast<size_t>(n));
  }
  return m_answer;
}

uint16_t FakeLanPhoneSender::PortOf(const std::string& answer) {
  // A refusal or any answer without agree="1" gives 0 before the port is looked at; port="40123"
  // gives 40123.
  if (answer.find("agree=\"1\"") == std::string::npos) return 0;
  const std::string port = Between(answer, "port=\"", "\"", 0, answer.size());
  return port.empty() ? 0 : static_cast<uint16_t>(std::stoul(port));
}

bool FakeLanPhoneSender::ConnectData(uint16_t port, const std::string& from) {
  if (m_data >= 0) ::close(m_data);
  m_data = ConnectFrom(from.empty() ? m_from : from, port);
  return m_data >= 0;
}

bool FakeLanPhoneSender::SendData(const std::string& bytes) { return m_data >= 0 && SendAll(m_data, bytes); }

void FakeLanPhoneSender::CloseData() {
  if (m_data >= 0) ::close(m_data);
  m_data = -1;
}

namespace {

// True once the peer closed: a read gives 0 or fails (bytes that arrive are dropped).
bool PeerClosed(int fd) {
  // A descriptor that was never opened, or was already closed, counts as closed.
  if (fd < 0) return true;
  return Eventually([fd] {
    if (!WaitFor(fd, -1, 50)) return false;
    char b[4096];
    // MSG_DONTWAIT keeps a poll wakeup without data from blocking; any payload read here is
    // dropped.
    const ssize_t n = ::recv(fd, b, sizeof(b), MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
  });
}

}  // namespace

bool FakeLanPhoneSender::DataClosed() { return PeerClosed(m_data); }

bool FakeLanPhoneSender::CommandClosed() {
  // Answer runs first so that answer bytes still in flight end up in m_answer and are not eaten by
  // PeerClosed's reads.
  Answer();
  return PeerClosed(m_command);
}

}  // namespace testing_support
