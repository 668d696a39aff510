// 10,000 fn 4 frames of 1 to 20 messages each (Chinese texts, Base64 as the client sends
// them) fed through a socketpair to the messaging receive loop and the dispatcher with
// handlers that do nothing, against a bare reference on the same bytes: a length-prefix
// splitter over large reads and Json::Reader. The two sides alternate over the passes
// (bench/side_by_side.h); prints each one's median and range, both rates and the median
// of the passes' rate ratios (goal: the receive path at 90% of the reference or better).
#include <benchmark/benchmark.h>
#include <json/json.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/side_by_side.h"
#include "platform/net/socket.h"
#include "transfer_program/messaging/im_dispatcher.h"
#include "transfer_program/messaging/im_frame.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/messaging/im_receive_thread.h"
#include "transfer_program/messaging/im_server_connection.h"

namespace {

// Both sides stop after exactly this many frames, and SocketSource::Running reads it to end the
// receive loop, so a pass counts as whole only when every frame is seen.
constexpr int kFrames = 10000;
// Filled once in main before any benchmark runs; each Feed's writer thread reads it, so it must
// not change while a pass is running.
std::string g_stream;  // every frame, back to back

// Standard Base64 with padding: each full group of three bytes gives four characters. Example: 4
// bytes give one group of four characters, then the single leftover byte gives two characters and
// "==", eight in all.
std::string Base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // The condition i + 2 < size admits only complete groups; one or two bytes left over fall to the
  // padded cases below.
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i + 1 == bytes.size()) {
    const uint32_t v = uint8_t(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// The fixed seed makes the stream byte-for-byte the same on every run. Each frame holds 1 to 20
// messages, and each message text joins 1 to 12 words.
std::string MakeStream() {
  const std::string words[] = {"\xE4\xBD\xA0\xE5\xA5\xBD", "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB6\x88\xE6\x81\xAF",
                               "\xE4\xBB\x8A\xE5\xA4\xA9\xE5\xA4\xA9\xE6\xB0\x94\xE5\xBE\x88\xE5\xA5\xBD",
                               "\xE6\x98\x8E\xE5\xA4\xA9\xE8\xA7\x81", "ok"};
  std::mt19937 random(40);
  std::string stream;
  // Counts on across frames, so every message in the stream has its own id.
  long long id = 1000000;
  for (int f = 0; f < kFrames; ++f) {
    Json::Value params(Json::arrayValue);
    const int messages = 1 + int(random() % 20);
    for (int m = 0; m < messages; ++m) {
      std::string text;
      const int parts = 1 + int(random() % 12);
      for (int p = 0; p < parts; ++p) text += words[random() % 5];
      Json::Value content(Json::objectValue);
      content["type"] = "1";
      content["value"] = Base64(text);
      Json::Value message(Json::objectValue);
      message["sender"] = std::to_string(100 + random() % 50);
      // m stays below 20, so f * 1000 + m never repeats between frames.
      message["smt"] = std::to_string(1700000000000LL + f * 1000 + m);
      message["cmt"] = std::to_string(1700000000 + f);
      message["id"] = std::to_string(id++);
      message["content"].append(content);
      params.append(message);
    }
    Json::Value element(Json::objectValue);
    element["fn"] = 4;
    element["params"] = params;
    Json::Value body(Json::arrayValue);
    body.append(element);
    const std::string text = WriteJson(body);
    unsigned char header[kFrameHeaderBytes];
    // Feed and RunReference read the body length back from the header's first four bytes, most
    // significant first, so the header must carry it there.
    EncodeFrameHeader(FrameHeader{uint32_t(text.size()), 0}, header);
    stream.append(reinterpret_cast<const char*>(header), sizeof(header));
    stream += text;
  }
  return stream;
}

// Writes the stream into one end of a socketpair, frame by frame, as a server would.
class Feed {
 public:
  // On a failed socketpair both ends are -1. The writer starts at once and sends one whole frame
  // per SendAll, stopping at the first failed send.
  Feed() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds) != 0) m_fds[0] = m_fds[1] = -1;
    m_writer = std::thread([this] {
      size_t at = 0;
      while (at < g_stream.size()) {
        // Example: header bytes 00 00 01 2C give a 300-byte body, so the frame sent is
        // kFrameHeaderBytes + 300 bytes.
        const size_t length = kFrameHeaderBytes + ((uint32_t(uint8_t(g_stream[at])) << 24) |
                                                   (uint32_t(uint8_t(g_stream[at + 1])) << 16) |
                                                   (uint32_t(uint8_t(g_stream[at + 2])) << 8) |
                                                   uint32_t(uint8_t(g_stream[at + 3])));
        if (!platform::SendAll(m_fds[1], g_stream.data() + at, length)) break;
        at += length;
      }
    });
  }
  // Joins the writer before closing either end, so the thread never writes to a closed descriptor.
  ~Feed() {
    m_writer.join();
    ::close(m_fds[0]);
    ::close(m_fds[1]);
  }
  int Reader() const { return m_fds[0]; }

 private:
  int m_fds[2];
  std::thread m_writer;
};

// Each handler does nothing, and both queries answer false. The only work left is the dispatcher's
// own.
class NoOpHandlers : public IMessageHandlers {
 public:
  int frames = 0;
  void OnContactList(const Json::Value&) override {}
  bool RequestFriendDetails() override { return false; }
  bool TakeContactListReceived() override { return false; }
  void OnFriendDetails(const Json::Value&) override {}
  void OnMessageAck(const Json::Value&) override {}
  // Passing the element to DoNotOptimize keeps the compiler from dropping the work that builds it.
  void OnMessagesReceived(const Json::Value& e) override { benchmark::DoNotOptimize(&e); }
  void OnFriendOnline(const Json::Value&) override {}
  void OnForcedLogout() override {}
  void OnFileOffer(const Json::Value&) override {}
  void OnChatMessages(const Json::Value&) override {}
  void OnSharedFileList(const Json::Value&) override {}
};

// The receive loop's source over the reading end; it stops after the last frame.
class SocketSource : public IFrameSource {
 public:
  // Holds a pointer to the sink's counter, so Running turns false as soon as the sink has counted
  // kFrames.
  SocketSource(int fd, const int* frames) : m_fd(fd), m_frames(frames) {}
  bool Running() override { return *m_frames < kFrames; }
  int Available() override { return platform::SocketBytesAvailable(m_fd); }
  int Receive(void* buffer, size_t size) override { return platform::ReceiveSocket(m_fd, buffer, size); }
  bool ReceiveWouldBlock() override { return platform::SocketCallWouldBlock(); }
  void WaitReadable(DWORD timeoutMs) override { platform::WaitSocketReadable(m_fd, int(timeoutMs)); }
  // A poll on no descriptors is used as a sleep of timeoutMs.
  void Pause(DWORD timeoutMs) override { ::poll(nullptr, 0, int(timeoutMs)); }

 private:
  int m_fd;
  const int* m_frames;
};

// Counts frames on their way to the dispatcher.
class CountingDispatch : public IFrameSink {
 public:
  // Keeps only a reference, so the dispatcher must outlive this sink.
  explicit CountingDispatch(CServerMessageDispatcher& dispatcher) : m_dispatcher(dispatcher) {}
  int frames = 0;
  // The count rises only after DispatchServerMessage returns, so the source stops on frames
  // already dispatched.
  void OnFrame(std::string_view body) override {
    m_dispatcher.DispatchServerMessage(body);
    ++frames;
  }

 private:
  CServerMessageDispatcher& m_dispatcher;
};

// One pass of the receive path; false when frames were lost.
bool RunReceiveLoop(CImServerConnection& unconnected) {
  // Declared first, so it is destroyed last: the writer is joined only after the loop and its
  // users are gone.
  Feed feed;
  // The receive loop needs a non-blocking socket for Available, ReceiveWouldBlock and
  // WaitReadable; the reference reads the same kind of socket blocking.
  platform::SetSocketNonBlocking(feed.Reader(), true);
  NoOpHandlers handlers;
  // The dispatcher is given a connection that was never connected.
  CServerMessageDispatcher dispatcher(handlers, unconnected);
  CountingDispatch sink(dispatcher);
  SocketSource source(feed.Reader(), &sink.frames);
  ReceiveFrames(source, sink);
  return sink.frames == kFrames;
}

// One pass of the reference; false when frames were lost.
bool RunReference() {
  Feed feed;
  Json::Reader reader;
  // Reads up to 64 KiB at a time; one read may hold many frames, or only part of one.
  std::vector<char> buffer(1 << 16);
  std::string pending;
  int frames = 0;
  while (frames < kFrames) {
    // A blocking read; a closed or failed socket ends the pass short, which returns false.
    const ssize_t n = ::recv(feed.Reader(), buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    pending.append(buffer.data(), size_t(n));
    size_t at = 0;
    // Splits frames while a whole header is left past at.
    while (pending.size() - at >= kFrameHeaderBytes) {
      const uint32_t length = (uint32_t(uint8_t(pending[at])) << 24) | (uint32_t(uint8_t(pending[at + 1])) << 16) |
                              (uint32_t(uint8_t(pending[at + 2])) << 8) | uint32_t(uint8_t(pending[at + 3]));
      // A partial body waits in pending for the next read.
      if (pending.size() - at - kFrameHeaderBytes < length) break;
      const char* body = pending.data() + at + kFrameHeaderBytes;
      Json::Value root;
      // A frame counts even when parsing fails; only the count is checked.
      if (reader.parse(body, body + length, root, false)) benchmark::DoNotOptimize(root);
      at += kFrameHeaderBytes + length;
      ++frames;
    }
    // Drops the consumed bytes once per read rather than once per frame.
    pending.erase(0, at);
  }
  return frames == kFrames;
}

constexpr const char* kCase = "10,000 frames";
constexpr const char* kPath = "receive loop + dispatcher";
constexpr const char* kReference = "reference (splitter + Reader)";
bench::PassTable g_table;

// Each iteration runs one pass of both sides. Only the receive path's time is reported to the
// library, while ok gathers every pass of both.
void BM_ReceivePath_Against_Reference(benchmark::State& state) {
  CImServerConnection unconnected;
  bool ok = true;
  int pass = 0;
  for (auto _ : state) {
    g_table.RunPass(kCase, pass++,
                    {{kPath, [&] { return bench::Milliseconds([&] { ok = RunReceiveLoop(unconnected) && ok; }); }},
                     {kReference, [&] { return bench::Milliseconds([&] { ok = RunReference() && ok; }); }}});
    // Times are kept in milliseconds; SetIterationTime takes seconds.
    state.SetIterationTime(g_table.Times(kCase, kPath).back() / 1000.0);
  }
  if (!ok) state.SkipWithError("frames lost");
}

}  // namespace

// With UseManualTime the library reports the times set in the loop, not the wall time of whole
// passes.
BENCHMARK(BM_ReceivePath_Against_Reference)->Iterations(bench::Passes())->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Must come before RunSpecifiedBenchmarks, since every Feed sends from g_stream.
  g_stream = MakeStream();
  benchmark::RunSpecifiedBenchmarks();
  const double mb = double(g_stream.size()) / (1 << 20);
  char title[96];
  std::snprintf(title, sizeof title, "%d frames, %.1f MiB", kFrames, mb);
  g_table.Print(title);
  std::printf("\n%-34s %12s\n", "path", "frames/s");
  for (const char* path : {kPath, kReference}) {
    const double ms = g_table.MedianMs(kCase, path);
    // Frames per second from the median time. Example: 500 ms gives 20,000 frames/s; a median of 0
    // prints 0.
    std::printf("%-34s %12.0f\n", path, ms > 0 ? kFrames * 1000.0 / ms : 0.0);
  }
  const std::vector<double> ratios = g_table.RateRatios(kCase, kPath);
  std::printf("%-34s %12.2f  range %s (goal: 0.90 or more)\n", "rate ratio (path / reference)", bench::Median(ratios),
              bench::Range(ratios).c_str());
  benchmark::Shutdown();
  return 0;
}
