/*
 * A one-connection-at-a-time fake server: one background thread accepts from a LoopbackListener,
 * reads frames into a large buffer, records each one, and answers it either from a scripted queue
 * or from per-uuid file state. The test thread configures and inspects the server through methods
 * that lock m_mutex. The serving thread notifies m_changed on every connection, frame, raw write
 * and disconnect, which is what the WaitFor methods block on. Queued raw bytes and drop requests
 * wake the serving poll through the m_notify pipe. Stop ends serving through the listener's wake
 * descriptor.
 */
#include "tests/fakes/fake_file_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace testing_support {

namespace {

// 40 MiB (41,943,040 bytes). This is both the receive buffer's size and the largest frame
// accepted; a bigger declared frame ends the connection.
constexpr size_t kMaxFrameBytes = 40u << 20;

// Most significant byte first, so bytes 00 00 01 02 read as 258. Callers must guarantee four bytes
// at `at`.
uint32_t ReadBigEndian(std::string_view b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
         (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

void AppendBigEndian(std::string& b, uint32_t v) {
  b.push_back(char(v >> 24));
  b.push_back(char(v >> 16));
  b.push_back(char(v >> 8));
  b.push_back(char(v));
}

// Empty indentation gives one-line JSON, and a newline is appended after it.
std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, v) + "\n";
}

// Text that parses but is not a JSON object counts as a failure; parser messages are discarded.
bool Parse(const std::string& text, Json::Value* root) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), root, &errors) && root->isObject();
}

// A missing or non-string field reads as empty.
std::string Text(const Json::Value& o, const char* name) {
  const Json::Value& v = o[name];
  return v.isString() ? v.asString() : std::string();
}

// Only plain decimal digits count. Empty text, or any other character (as in "12a" or "-1"), gives
// 0, which callers treat as absent because their ranges are 1-based.
size_t Number(const std::string& text) {
  size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + size_t(c - '0');
  }
  return n;
}

}  // namespace

// The type bytes carry no meaning here and are filled with 't'.
std::string FakeFileFrameBytes(const std::string& command, const std::string& data, uint32_t typeLength) {
  std::string b;
  AppendBigEndian(b, uint32_t(command.size()));
  AppendBigEndian(b, uint32_t(data.size()));
  AppendBigEndian(b, typeLength);
  b += command;
  b += data;
  b.append(typeLength, 't');
  return b;
}

// If the pipe cannot be made, no thread starts; the descriptors stay -1 and Stop's joinable check
// skips the join.
FakeFileServer::FakeFileServer() {
  if (::pipe2(m_notify, O_CLOEXEC) != 0) return;
  m_thread = std::thread([this] { Run(); });
}

FakeFileServer::~FakeFileServer() {
  Stop();
  for (int fd : m_notify) {
    if (fd >= 0) ::close(fd);
  }
}

// Serve returns once the listener's wake descriptor is readable, and Run returns when Accept gives
// a negative value. The join happens only while the thread is joinable, so later calls do nothing.
void FakeFileServer::Stop() {
  m_listener.Wake();
  if (m_thread.joinable()) m_thread.join();
}

void FakeFileServer::SetLoginReply(int code, const std::string& desc) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_loginCode = code;
  m_loginDesc = desc;
}

void FakeFileServer::SetBlockSize(size_t bytes) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_blockSize = bytes;
}

void FakeFileServer::SplitReplies(size_t chunk, std::chrono::milliseconds pause) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_chunk = chunk;
  m_chunkPause = pause;
}

void FakeFileServer::AddFile(const std::string& uuid, const std::string& contents) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // operator[] creates the entry or replaces an earlier file of the same uuid.
  StoredFile& f = m_files[uuid];
  f.bytes = contents;
  f.have.clear();
  f.received = 0;
  // Marking every byte makes received equal the size, which DownloadAnswer requires; empty
  // contents count as complete at once.
  f.Mark(0, contents.size());
}

// Keeps `have` as disjoint ranges, merging any that overlap or touch, so `received` never counts a
// byte twice. For example, with {[0,10), [20,30)} and received 20, Mark(10, 20) steps back to
// [0,10) because its end reaches 10. It then absorbs both ranges and stores [0,30), leaving
// received at 20 - 10 - 10 + 30 = 30.
void FakeFileServer::StoredFile::Mark(size_t start, size_t end) {
  if (start >= end) return;
  auto it = have.upper_bound(start);
  if (it != have.begin() && std::prev(it)->second >= start) --it;
  while (it != have.end() && it->first <= end) {
    start = std::min(start, it->first);
    end = std::max(end, it->second);
    received -= it->second - it->first;
    it = have.erase(it);
  }
  have.emplace(start, end);
  received += end - start;
}

// Because ranges are merged, the first gap is 0 unless a range starts at 0, and otherwise that
// range's end.
size_t FakeFileServer::StoredFile::FirstMissing() const {
  if (have.empty() || have.begin()->first > 0) return 0;
  return have.begin()->second;
}

// An announce of the same length later finds the size already matching, so UploadAnswer keeps this
// buffer.
void FakeFileServer::ReserveUpload(const std::string& uuid, size_t length) {
  std::lock_guard<std::mutex> guard(m_mutex);
  StoredFile& f = m_files[uuid];
  f.bytes.assign(length, '\0');
  f.have.clear();
  f.received = 0;
}

std::string FakeFileServer::FileContents(const std::string& uuid) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  auto it = m_files.find(uuid);
  return it == m_files.end() ? std::string() : it->second.bytes;
}

size_t FakeFileServer::BytesReceived(const std::string& uuid) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  auto it = m_files.find(uuid);
  return it == m_files.end() ? 0 : it->second.received;
}

void FakeFileServer::ScriptReply(const std::string& fn, FakeFileReply reply) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_script[fn].push_back(std::move(reply));
}

// Builds the same shape DownloadAnswer sends, but with the bytes copied into the reply. For an
// unknown file or a range outside it, the data is empty while the command still names s and e; s =
// 1, e = 4 takes bytes 0 to 3.
FakeFileReply FakeFileServer::BlockReply(const std::string& uuid, size_t s, size_t e) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  FakeFileReply reply;
  Json::Value r(Json::objectValue);
  r["fn"] = "download";
  r["code"] = 0;
  r["uuid"] = uuid;
  r["block"]["s"] = std::to_string(s);
  r["block"]["e"] = std::to_string(e);
  reply.command = Compact(r);
  auto it = m_files.find(uuid);
  if (it != m_files.end() && s >= 1 && s <= e && e <= it->second.bytes.size())
    reply.data = it->second.bytes.substr(s - 1, e - s + 1);
  return reply;
}

void FakeFileServer::DropAfterFrames(size_t frames) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_dropAfter = frames;
}

// The byte written to the pipe wakes Serve's poll. With no connection the bytes stay queued and go
// out on the next one.
void FakeFileServer::SendRaw(const std::string& bytes) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_raw.push_back(bytes);
  }
  char b = 1;
  while (::write(m_notify[1], &b, 1) < 0 && errno == EINTR) {
  }
}

// Run clears m_drop on each accept, so a drop requested between connections does not end the next
// one.
void FakeFileServer::DropConnection() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_drop = true;
  }
  char b = 1;
  while (::write(m_notify[1], &b, 1) < 0 && errno == EINTR) {
  }
}

std::vector<FakeFileFrame> FakeFileServer::Frames() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_frames;
}

size_t FakeFileServer::Connections() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_connections;
}

// Each wait gives up after 20 seconds and then returns false.
bool FakeFileServer::WaitForFrames(size_t count) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_frames.size() >= count; });
}

bool FakeFileServer::WaitForConnections(size_t count) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_connections >= count; });
}

bool FakeFileServer::WaitForRawSent(size_t count) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_rawSent >= count; });
}

bool FakeFileServer::WaitForDisconnect() const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return !m_connected; });
}

// The queue is moved out so writes happen without the lock held. The clear leaves a defined empty
// vector after the move. A pending drop is consumed and reported as false.
bool FakeFileServer::TakeQueued(std::vector<std::string>* raw) {
  std::lock_guard<std::mutex> guard(m_mutex);
  *raw = std::move(m_raw);
  m_raw.clear();
  const bool drop = m_drop;
  m_drop = false;
  return !drop;
}

// Connections are served strictly in turn: the next Accept happens only after Serve returns.
void FakeFileServer::Run() {
  for (;;) {
    const int client = m_listener.Accept();
    if (client < 0) return;
    int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      ++m_connections;
      m_connected = true;
      m_drop = false;
      m_changed.notify_all();
    }
    Serve(client);
    ::close(client);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_connected = false;
    m_changed.notify_all();
  }
}

// Each pass sends queued raw bytes, answers every whole frame already buffered, compacts the
// buffer, then polls the client, the notify pipe and the listener's wake descriptor. It returns to
// end the connection on a drop, a send failure, a wake, a closed peer or an oversized frame.
void FakeFileServer::Serve(int client) {
  // Received bytes land in place: [at, end) is unread, and a frame is taken without copying
  // its data (the buffer's pages are touched only as far as frames reach).
  const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kMaxFrameBytes);
  size_t at = 0, end = 0;
  for (;;) {
    std::vector<std::string> raw;
    // False means DropConnection was called.
    if (!TakeQueued(&raw)) return;
    for (const std::string& bytes : raw) {
      if (!SendAllTo(client, bytes.data(), bytes.size())) return;
      std::lock_guard<std::mutex> guard(m_mutex);
      ++m_rawSent;
      m_changed.notify_all();
    }
    // Whole frames first: a frame may already be buffered.
    while (end - at >= 12) {
      const std::string_view unread(buffer.get() + at, end - at);
      // The three header lengths: command, data and type.
      const size_t command = ReadBigEndian(unread, 0), data = ReadBigEndian(unread, 4), type = ReadBigEndian(unread, 8);
      const size_t total = 12 + command + data + type;
      // Such a frame could never fit in the buffer, so waiting for it would never end.
      if (total > kMaxFrameBytes) return;
      // A partial frame waits for more bytes.
      if (unread.size() < total) break;
      FakeFileFrame frame;
      frame.command = std::string(unread.substr(12, command));
      frame.dataLength = data;
      frame.dataHead = std::string(unread.substr(12 + command, std::min<size_t>(data, 64)));
      // A view into the buffer, used by Answer before `at` moves past it.
      const std::string_view payload = unread.substr(12 + command, data);
      bool dropNow = false;
      {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_frames.push_back(frame);
        // A countdown: after DropAfterFrames(2), the first frame is answered and the second is
        // recorded but closes the connection without an answer.
        if (m_dropAfter > 0 && --m_dropAfter == 0) dropNow = true;
        m_changed.notify_all();
      }
      if (dropNow || !Answer(client, frame.command, payload)) return;
      at += total;
    }
    // Once everything has been consumed, receiving starts again at the front.
    if (at == end) at = end = 0;
    // A full buffer holding a partial frame: the unread tail moves to the front. A frame passed
    // the size check fits once compacted.
    if (end == kMaxFrameBytes) {
      std::memmove(buffer.get(), buffer.get() + at, end - at);
      end -= at;
      at = 0;
    }
    pollfd p[3] = {{client, POLLIN, 0}, {m_notify[0], POLLIN, 0}, {m_listener.WakeDescriptor(), POLLIN, 0}};
    int rc = ::poll(p, 3, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || (p[2].revents & POLLIN)) return;
    // Several wakes may have collapsed into one; TakeQueued picks up everything queued at the top
    // of the loop.
    if (p[1].revents & POLLIN) {
      char b[64];
      (void)!::read(m_notify[0], b, sizeof(b));
    }
    // Hang-ups and errors are read too, so recv reports them and the connection ends.
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(client, buffer.get() + end, kMaxFrameBytes - end, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      end += size_t(n);
      // Then whatever else is there already, without another poll.
      while (end < kMaxFrameBytes) {
        const ssize_t more = ::recv(client, buffer.get() + end, kMaxFrameBytes - end, MSG_DONTWAIT);
        if (more <= 0) break;
        end += size_t(more);
      }
    }
  }
}

// An unparsable command or an unknown "fn" gets no answer but keeps the connection. A queued
// scripted reply for the fn always takes precedence over the built-in answer.
bool FakeFileServer::Answer(int client, const std::string& command, std::string_view data) {
  Json::Value request;
  if (!Parse(command, &request)) return true;
  const std::string fn = Text(request, "fn");
  FakeFileReply reply;
  std::string_view held;  // data sent from the server's own copy of a file
  bool scripted = false;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_script.find(fn);
    if (it != m_script.end() && !it->second.empty()) {
      reply = std::move(it->second.front());
      it->second.pop_front();
      scripted = true;
    }
  }
  if (!scripted) {
    if (fn == "login") {
      Json::Value r(Json::objectValue);
      std::lock_guard<std::mutex> guard(m_mutex);
      r["fn"] = "login";
      r["code"] = m_loginCode;
      r["desc"] = m_loginDesc;
      reply.command = Compact(r);
    } else if (fn == "upload") {
      reply = UploadAnswer(command, data);
    } else if (fn == "download") {
      // A successful download sets `held` to a view of the stored file instead of copying into the
      // reply.
      reply = DownloadAnswer(command, &held);
    } else {
      return true;
    }
  }
  if (reply.drop) return false;
  // Scripted replies can be empty to leave a command unanswered.
  if (reply.command.empty() && reply.data.empty()) return true;  // scripted silence
  return Send(client, reply.command, held.empty() ? std::string_view(reply.data) : held);
}

// A length different from the stored one starts the file over, zero-filled. This also covers the
// first announce of a uuid.
FakeFileReply FakeFileServer::UploadAnswer(const std::string& command, std::string_view data) {
  Json::Value request;
  Parse(command, &request);
  const std::string uuid = Text(request, "uuid");
  const size_t length = Number(Text(request, "length"));
  std::lock_guard<std::mutex> guard(m_mutex);
  StoredFile& f = m_files[uuid];
  if (f.bytes.size() != length) {
    f.bytes.assign(length, '\0');
    f.have.clear();
    f.received = 0;
  }
  const Json::Value& block = request["block"];
  if (block.isObject()) {
    const size_t s = Number(Text(block, "s"));
    // s is 1-based, and data past the file's end is dropped. With length 10, s = 9 and 5 bytes of
    // data, n = min(5, 2) = 2, so bytes 8 and 9 are written.
    if (s >= 1 && s - 1 < length) {
      const size_t n = std::min(data.size(), length - (s - 1));
      std::copy(data.begin(), data.begin() + n, f.bytes.begin() + (s - 1));
      f.Mark(s - 1, s - 1 + n);
    }
  }
  Json::Value r(Json::objectValue);
  r["fn"] = "upload";
  r["code"] = 0;
  r["uuid"] = uuid;
  // A zero-length file counts as complete here, which also avoids dividing by zero below.
  if (f.received == length) {
    r["percent"] = "10000";
  } else {
    const size_t first = f.FirstMissing();
    // Percent is in hundredths: 3 of 8 bytes gives 3 * 10000 / 8 = 3750. The next block runs from
    // the first missing byte up to m_blockSize bytes, so with nothing held, a block size of
    // 1000000 and a length of 2500000, it asks for s = 1, e = 1000000.
    r["percent"] = std::to_string(f.received * 10000 / length);
    r["block"]["s"] = std::to_string(first + 1);
    r["block"]["e"] = std::to_string(std::min(first + m_blockSize, length));
  }
  return FakeFileReply{Compact(r), "", false};
}

FakeFileReply FakeFileServer::DownloadAnswer(const std::string& command, std::string_view* data) {
  Json::Value request;
  Parse(command, &request);
  const std::string uuid = Text(request, "uuid");
  const Json::Value& list = request["list"];
  size_t s = 0, e = 0;
  // Only a one-entry list is read. Otherwise s = e = 0, and the answer has code 0 with no data.
  if (list.isArray() && list.size() == 1 && list[0].isObject()) {
    s = Number(Text(list[0], "s"));
    e = Number(Text(list[0], "e"));
  }
  Json::Value r(Json::objectValue);
  r["fn"] = "download";
  r["uuid"] = uuid;
  std::lock_guard<std::mutex> guard(m_mutex);
  auto it = m_files.find(uuid);
  // An unknown uuid and a partly uploaded file both get code 2.
  if (it == m_files.end() || it->second.received != it->second.bytes.size()) {
    r["code"] = 2;
    return FakeFileReply{Compact(r), "", false};
  }
  r["code"] = 0;
  r["block"]["s"] = std::to_string(s);
  r["block"]["e"] = std::to_string(e);
  // A complete file is not changed any more, so its bytes are taken from where they are.
  if (s >= 1 && s <= e && e <= it->second.bytes.size()) *data = std::string_view(it->second.bytes).substr(s - 1, e - s + 1);
  return FakeFileReply{Compact(r), "", false};
}

bool FakeFileServer::Send(int client, const std::string& command, std::string_view data) {
  size_t chunk;
  std::chrono::milliseconds pause;
  {
    // Copied under the lock, so a concurrent SplitReplies takes effect from the next reply.
    std::lock_guard<std::mutex> guard(m_mutex);
    chunk = m_chunk;
    pause = m_chunkPause;
  }
  if (chunk == 0) {
    // Whole, in one write from a buffer that every reply reuses, as a buffered server
    // writes. A block sent straight from the held file cost more than its transfer: the
    // kernel copied from pages of a new 64 MiB string that it had not read before.
    m_out.clear();
    AppendBigEndian(m_out, uint32_t(command.size()));
    AppendBigEndian(m_out, uint32_t(data.size()));
    // Replies carry no type bytes.
    AppendBigEndian(m_out, 0);
    m_out += command;
    m_out += data;
    return SendAllTo(client, m_out.data(), m_out.size());
  }
  // The frame is built whole, then written in slices with the listener's pause between them: 100
  // bytes with a chunk of 40 go out as 40, 40 and 20 bytes, with two pauses. A false from Pause
  // ends the connection.
  const std::string bytes = FakeFileFrameBytes(command, std::string(data));
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    if (at > 0 && !m_listener.Pause(pause)) return false;
    if (!SendAllTo(client, bytes.data() + at, std::min(chunk, bytes.size() - at))) return false;
  }
  return true;
}

}  // namespace testing_support
