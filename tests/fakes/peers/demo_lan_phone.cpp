#include "tests/fakes/peers/demo_lan_phone.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tests/fakes/fake_lan_phone.h"
#include "tests/fakes/fake_lan_phone_transfer.h"
#include "tests/fakes/lan_sockets.h"

namespace testing_support {

namespace {

using namespace lan_sockets;

// Every phone socket binds or connects from this address, so the PC can tell the phone's traffic
// apart from its own 127.0.0.1.
constexpr char kPhoneAddress[] = "127.0.0.2";
constexpr char kPhoneName[] = "演示 手机";
constexpr char kTrailer[] = "</protocol>";
// Used both as the announcement interval and as the pause between offer attempts.
constexpr int kAnnounceMs = 2000;
// A push whose request or data goes silent this long is given up.
constexpr int kSilenceMs = 60000;
// The largest 32-bit unsigned value; ParseSize refuses any size above it.
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFu;

struct DemoFile {
  std::string name;
  std::string contents;
};

// A file of a few MB, so that the receive dialog's progress is seen.
std::string DemoVideo() {
  // 4u << 20 is 4,194,304 bytes, which is 64 paced chunks of 64 KiB with 63 pauses of 40 ms
  // between them, about 2.5 s in all.
  std::string bytes(4u << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 131 + (i >> 12)) & 0xFF);
  return bytes;
}

// The function-local static is built once, on the first call, so Offer's repeated calls do not
// rebuild the 4 MB buffer.
const std::vector<DemoFile>& OfferedFiles() {
  static const std::vector<DemoFile> files = {
      {"手机相册说明.txt", "这是局域网上的演示手机发来的第一个文件。\n"},
      {"phone-video.mp4", DemoVideo()},
  };
  return files;
}

// The files go out at about 1.5 MB/s, as over a phone's radio, so the progress can be read.
constexpr size_t kPacedChunk = 64u << 10;
constexpr int kPaceMs = 40;

uint16_t BoundPort(int s) {
  sockaddr_in a{};
  socklen_t length = sizeof(a);
  // Returns 0 on failure, which Start treats the same as a failed data listener.
  return ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0 ? ntohs(a.sin_port) : 0;
}

// The opening tag only counts when it starts before `limit`, while the closing tag may lie
// anywhere after it. For text `port="5"` with open `port="` and close `"`, the result is "5". A
// missing tag yields an empty string, which looks the same as an empty value.
std::string Between(const std::string& text, const std::string& open, const std::string& close, size_t from,
                    size_t limit) {
  const size_t a = text.find(open, from);
  if (a == std::string::npos || a >= limit) return std::string();
  const size_t b = text.find(close, a + open.size());
  return b == std::string::npos ? std::string() : text.substr(a + open.size(), b - a - open.size());
}

// The files a REQUEST or an agreeing RESPONSE names, in order.
std::vector<OfferedFile> NamedFiles(const std::string& text) {
  std::vector<OfferedFile> files;
  for (size_t at = text.find("<file id=\""); at != std::string::npos; at = text.find("<file id=\"", at + 1)) {
    const size_t end = text.find("</file>", at);
    files.push_back({Between(text, "<file id=\"", "\"", at, at + 1), Between(text, "<NAME>", "</NAME>", at, end),
                     Between(text, "<SIZE>", "</SIZE>", at, end)});
  }
  return files;
}

bool ParseSize(const std::string& text, uint64_t* size) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, *size);
  // The whole text must be digits: "12a", " 12", "+12" and "" all fail.
  return !text.empty() && error == std::errc() && at == end && *size <= kMaxFileSize;
}

// The last component of an offered path, without control characters; empty when none is left.
std::string BaseName(const std::string& offered) {
  // Both separator kinds are cut, so "dir\\photo.jpg" gives "photo.jpg", while "dir/" leaves an
  // empty name.
  std::string name = offered.substr(offered.find_last_of("/\\") == std::string::npos
                                        ? 0
                                        : offered.find_last_of("/\\") + 1);
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  // "." and ".." are refused, so a push can never name the folder itself or its parent.
  return name == "." || name == ".." ? std::string() : name;
}

// A new file in the folder: the name, else "name(n)"; never through a link or over a file.
int CreateIn(const std::string& folder, const std::string& name, std::string* path) {
  // Tries "a.txt", then "a.txt(1)" up to "a.txt(99)", with the suffix placed after the extension;
  // it returns -1 once all 100 names exist.
  for (int n = 0; n < 100; ++n) {
    *path = folder + "/" + (n == 0 ? name : name + "(" + std::to_string(n) + ")");
    const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // EEXIST moves on to the next name, and any other open failure is returned at once as -1.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

// "0", "70000", "90x" and "" all give the fallback.
uint16_t DemoLanPhone::PortFromEnvironment(const char* variable, uint16_t fallback) {
  const char* text = std::getenv(variable);
  if (!text) return fallback;
  const std::string_view value(text);
  unsigned port = 0;
  const auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), port);
  return error == std::errc() && at == value.data() + value.size() && port >= 1 && port <= 65535
             ? static_cast<uint16_t>(port)
             : fallback;
}

DemoLanPhone::DemoLanPhone(std::string folder, std::function<void(const std::string&)> say)
    : m_folder(std::move(folder)), m_say(std::move(say)) {}

DemoLanPhone::~DemoLanPhone() { Stop(); }

bool DemoLanPhone::Start() {
  m_discoveryPort = PortFromEnvironment("VANTYX_LAN_DISCOVERY_PORT", 9024);
  m_commandPort = PortFromEnvironment("VANTYX_LAN_COMMAND_PORT", 9090);
  // The wake pipe is made before any listener or thread exists, so Stop can always signal.
  if (::pipe2(m_wake, O_CLOEXEC) != 0) return false;
  // An existing folder is accepted as it is; mode 0700 applies only to a newly made one.
  if (::mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  m_commandListener = ListenOn(kPhoneAddress, m_commandPort, true);
  // Port 0 makes the kernel choose a port; the phone names it to the PC in its agreement.
  m_dataListener = ListenOn(kPhoneAddress, 0, true);
  m_dataPort = m_dataListener >= 0 ? BoundPort(m_dataListener) : 0;
  // Descriptors opened so far stay open here; Stop, which the destructor also calls, closes them.
  if (m_commandListener < 0 || m_dataPort == 0) {
    m_say("fake LAN phone: port " + std::to_string(m_commandPort) + " of " + kPhoneAddress +
          " is taken; set VANTYX_LAN_COMMAND_PORT to another port");
    return false;
  }
  // The threads start only after every descriptor and port is set, because they read these fields
  // without a lock.
  m_announcer = std::thread([this] { Announce(); });
  m_offerer = std::thread([this] { OfferOnce(); });
  m_receiver = std::thread([this] { TakePushes(); });
  return true;
}

void DemoLanPhone::Stop() {
  // exchange makes every call after the first a no-op, including the destructor's call after an
  // explicit Stop.
  if (m_stopped.exchange(true)) return;
  if (m_wake[1] >= 0) {
    const char b = 1;
    // The byte is never read back, so every later Wait sees the pipe readable and returns false.
    while (::write(m_wake[1], &b, 1) < 0 && errno == EINTR) {
    }
  }
  for (std::thread* thread : {&m_announcer, &m_offerer, &m_receiver}) {
    if (thread->joinable()) thread->join();
  }
  // The descriptors are closed only after the joins, so no thread can be using one while it
  // closes.
  for (int fd : {m_commandListener, m_dataListener, m_wake[0], m_wake[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

bool DemoLanPhone::Wait(int fd, int ms) const {
  pollfd p[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
  for (;;) {
    const int rc = ::poll(p, 2, ms);
    if (rc < 0 && errno == EINTR) continue;
    // Returns false on a time-out, on a poll failure, on a readable wake pipe or on a stop. A
    // peer's hang-up makes rc positive, so the caller's recv then returns 0.
    return rc > 0 && !p[1].revents && !m_stopped.load();
  }
}

void DemoLanPhone::Announce() {
  FakeLanPhone radio(m_discoveryPort);
  if (!radio.Ready()) {
    m_say("fake LAN phone: the discovery port " + std::to_string(m_discoveryPort) +
          " cannot be used; set VANTYX_LAN_DISCOVERY_PORT to another port");
    return;
  }
  auto announcement = [&](const char* state) {
    return FakeLanPhone::Announcement({{"deviceName", kPhoneName},
                                       {"ipAddress", kPhoneAddress},
                                       {"deviceState", state},
                                       {"macsAddress", "02-00-7F-00-00-02"},
                                       {"port", std::to_string(m_discoveryPort)},
                                       {"deviceType", "Android"}});
  };
  m_say(std::string("fake LAN phone: \"") + kPhoneName + "\" announces itself on 127.0.0.1:" +
        std::to_string(m_discoveryPort) + " and takes pushes on " + kPhoneAddress + ":" +
        std::to_string(m_commandPort));
  // The PC forgets a phone that has been silent for 20 s, so the announcements go on while
  // an offer waits for its answer.
  do {
    radio.Announce(announcement("Add"));
  } while (!Wait(m_wake[0], kAnnounceMs) && !m_stopped.load());
  radio.Announce(announcement("Remove"));
}

bool DemoLanPhone::SendPaced(int s, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size(); at += kPacedChunk) {
    // The last chunk may be shorter; the 60-odd-byte text file goes out as a single chunk.
    if (!SendAll(s, std::string_view(bytes).substr(at, kPacedChunk))) return false;
    // There is no pause after the final chunk.
    if (at + kPacedChunk >= bytes.size()) break;
    // The return value is ignored; the stop check below decides whether to go on.
    Wait(m_wake[0], kPaceMs);  // the wake pipe ends the pause at once when the phone stops
    if (m_stopped.load()) return false;
  }
  return true;
}

void DemoLanPhone::OfferOnce() {
  while (!Offer() && !m_stopped.load()) Wait(m_wake[0], kAnnounceMs);
}

bool DemoLanPhone::Offer() {
  // Until the PC's local-network part runs there is nobody to connect to; until it has heard
  // the phone, it closes the connection at once.
  const int c = ConnectFrom(kPhoneAddress, m_commandPort);
  if (c < 0) return false;
  std::vector<OfferedFile> files;
  for (size_t i = 0; i < OfferedFiles().size(); ++i)
    files.push_back({std::to_string(i + 1), OfferedFiles()[i].name, std::to_string(OfferedFiles()[i].contents.size())});
  std::string answer;
  bool shown = false;
  if (SendAll(c, PhoneRequest(kPhoneName, files))) {
    char buffer[4096];
    while (answer.find(kTrailer) == std::string::npos && !m_stopped.load()) {
      // A one-second silence does not end the wait; the first one prints a line once and sets
      // `shown`.
      if (!Wait(c, 1000)) {
        if (!shown && !m_stopped.load()) {
          shown = true;
          m_say("fake LAN phone: offers two files; Parcelwing's receive dialog shows them");
        }
        continue;
      }
      const ssize_t n = ::recv(c, buffer, sizeof(buffer), 0);
      // A close by the PC or a recv error stops the reading before the trailer arrives.
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
  }
  if (answer.find(kTrailer) == std::string::npos) {
    ::close(c);
    // With no full answer, the result is `shown`. A connection closed within the first second
    // counts as not taken, so OfferOnce retries; an offer pending for a second or longer counts as
    // taken.
    return shown;
  }
  // The port is read only when the answer contains agree="1", and it comes from the first port="…"
  // in the answer.
  const std::string port = answer.find("agree=\"1\"") != std::string::npos ? Between(answer, "port=\"", "\"", 0, answer.size()) : "";
  uint64_t number = 0;
  // ParseSize is reused to read the port's digits. A port of "0", "70000" or empty gives d = -1,
  // which is reported as a refusal.
  const int d = ParseSize(port, &number) && number >= 1 && number <= 65535 ? ConnectFrom(kPhoneAddress, uint16_t(number)) : -1;
  if (d < 0) {
    m_say("fake LAN phone: the PC did not take the files");
    ::close(c);
    return true;
  }
  // The accepted files' bytes back to back, in the order of the answer.
  std::string names;
  // Files are sent in the answer's order; ids that are not a number, or that fall outside 1..2,
  // are skipped.
  for (const OfferedFile& accepted : NamedFiles(answer)) {
    size_t index = 0;
    if (std::from_chars(accepted.id.data(), accepted.id.data() + accepted.id.size(), index).ec != std::errc() ||
        index < 1 || index > OfferedFiles().size())
      continue;
    // A failed send or a stop ends the stream, so `names` lists only the files sent in full.
    if (!SendPaced(d, OfferedFiles()[index - 1].contents)) break;
    names += (names.empty() ? "" : ", ") + OfferedFiles()[index - 1].name;
  }
  m_say("fake LAN phone: sent " + names + " to the PC");
  // The PC closes both connections once it has stored the files.
  char drain[256];
  for (int fd : {d, c}) {
    // Each connection is drained for up to 60 s of silence, the data connection first, until the
    // PC closes it (recv 0), a stop arrives or the silence runs out.
    while (Wait(fd, kSilenceMs) && ::recv(fd, drain, sizeof(drain), 0) > 0) {
    }
    ::close(fd);
  }
  // An answered offer is never retried, even when sending failed.
  return true;
}

void DemoLanPhone::TakePushes() {
  // The time-out of -1 waits without limit; the loop ends on a wake, a stop or a poll failure.
  while (Wait(m_commandListener, -1)) {
    const int c = ::accept4(m_commandListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // Pushes are handled one at a time on this thread; further connections wait in the listen
    // backlog.
    TakeOnePush(c);
    ::close(c);
  }
}

void DemoLanPhone::TakeOnePush(int c) {
  std::string request;
  char buffer[65536];
  // Reading stops at the trailer, at 1 MiB (1,048,576 bytes) or after 60 s of silence, and the
  // text so far is then judged by the REQUEST check below.
  while (request.find(kTrailer) == std::string::npos && request.size() < (1u << 20) && Wait(c, kSilenceMs)) {
    const ssize_t n = ::recv(c, buffer, sizeof(buffer), 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<size_t>(n));
  }
  if (request.find("name=\"REQUEST\"") == std::string::npos) return;
  std::vector<OfferedFile> files = NamedFiles(request);
  std::vector<uint64_t> sizes;
  for (const OfferedFile& file : files) {
    uint64_t size = 0;
    // A single unreadable size drops the whole push before any agreement is sent.
    if (!ParseSize(file.size, &size)) return;
    sizes.push_back(size);
  }
  if (!SendAll(c, PhoneAgree(std::to_string(m_dataPort), files)) || !Wait(m_dataListener, kSilenceMs)) return;
  // Takes the first connection to reach the shared data listener as this push's data stream.
  const int d = ::accept4(m_dataListener, nullptr, nullptr, SOCK_CLOEXEC);
  if (d < 0) return;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string path;
    const std::string name = BaseName(files[i].name);
    // When the name is unusable or no file can be made, out is -1, yet the bytes are still read
    // and discarded so the next file's bytes stay in step.
    const int out = name.empty() ? -1 : CreateIn(m_folder, name, &path);
    uint64_t left = sizes[i];
    bool whole = true;
    while (left > 0) {
      if (!Wait(d, kSilenceMs)) break;
      // Each recv is capped at the bytes still owed to this file: for a size of 100,000, the first
      // read takes at most 65,536 and the next at most 34,464.
      const ssize_t n = ::recv(d, buffer, static_cast<size_t>(std::min<uint64_t>(left, sizeof(buffer))), 0);
      if (n <= 0) break;
      left -= static_cast<uint64_t>(n);
      // A short write marks the file incomplete, but reading continues so the stream stays in
      // step.
      if (out >= 0 && ::write(out, buffer, static_cast<size_t>(n)) != n) whole = false;
    }
    if (out >= 0) ::close(out);
    // Bytes still owed mean silence, a close or a stop; the remaining files are not read.
    if (left > 0) {
      m_say("fake LAN phone: the push of " + name + " ended early");
      break;
    }
    // A zero-byte file skips the read loop, is created empty and is reported as received with 0
    // bytes.
    if (out >= 0 && whole)
      m_say("fake LAN phone: received " + name + " (" + std::to_string(sizes[i]) + " bytes) in " + path);
  }
  ::close(d);
}

}  // namespace testing_support
