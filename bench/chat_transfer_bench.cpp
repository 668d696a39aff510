// A 64 MiB file uploaded and then downloaded through the chat transfer workers against an
// in-process fake file server (every pause 0 unless --paced), against raw loopback TCP
// moving the same bytes in the same 1,000,000-byte blocks with one small acknowledgement
// each: both ways (the reference of the whole round), and one way with the receiver
// taking the MD5 of what it receives as it receives it (the reference of a download that
// checks the offer's MD5, as every download does). A second workers' round leaves the
// offer's MD5 out, to show what the check costs, and the digest of the file on its own
// shows the least time any checking download can take.
//
// Every pass runs each path once, one after the other, the path that starts moving on by
// one each pass (bench/side_by_side.h, VANTYX_BENCH_PASSES), so that a change of the
// machine's load falls on all of them alike; the figures are medians over the passes with
// their range, and the download's share of its reference is also given for the worst pass. The workload has
// one size (a file of 64 MiB); there are no record counts to vary.
//
// --paced keeps the workers' shipped pause after every message (100 ms), which paces a
// real server; the workers then take about ten blocks a second.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/side_by_side.h"
#include "platform/crypto/md5.h"
#include "tests/fakes/fake_file_server.h"
#include "tests/fakes/loopback_listener.h"
#include "transfer_program/chat/download_worker.h"
#include "transfer_program/chat/upload_worker.h"

namespace {

constexpr size_t kFileBytes = 64u << 20;
constexpr size_t kBlockBytes = 1000000;
constexpr size_t kAckBytes = 64;

std::string g_folder;
std::string g_contents;
std::string g_md5;  // the offer's digest of the contents, which the download checks

bool ReceiveAll(int fd, char* into, size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, into, size, 0);
    if (n <= 0) return false;
    into += n;
    size -= size_t(n);
  }
  return true;
}

void NoDelay(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// One side of the reference: sends the file in blocks, each answered by an acknowledgement.
bool SendBlocks(int fd, const std::string& bytes) {
  char ack[kAckBytes];
  for (size_t at = 0; at < bytes.size(); at += kBlockBytes) {
    const size_t n = std::min(kBlockBytes, bytes.size() - at);
    if (!testing_support::SendAllTo(fd, bytes.data() + at, n) || !ReceiveAll(fd, ack, sizeof(ack))) return false;
  }
  return true;
}

bool ReceiveBlocks(int fd, std::string* into) {
  const std::string ack(kAckBytes, 'k');
  for (size_t at = 0; at < into->size(); at += kBlockBytes) {
    const size_t n = std::min(kBlockBytes, into->size() - at);
    if (!ReceiveAll(fd, into->data() + at, n) || !testing_support::SendAllTo(fd, ack.data(), ack.size())) return false;
  }
  return true;
}

// A connected client socket to the listener, without delay on small writes; -1 when it fails.
int Connect(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  NoDelay(fd);
  return fd;
}

// Receives the file in blocks, each acknowledged, taking every piece into the digest as
// soon as it arrives.
bool ReceiveBlocksDigesting(int fd, std::string* into, platform::Md5Context* digest) {
  const std::string ack(kAckBytes, 'k');
  for (size_t at = 0; at < into->size(); at += kBlockBytes) {
    size_t left = std::min(kBlockBytes, into->size() - at);
    char* to = into->data() + at;
    while (left > 0) {
      const ssize_t n = ::recv(fd, to, left, 0);
      if (n <= 0 || !digest->Update(to, size_t(n))) return false;
      to += n;
      left -= size_t(n);
    }
    if (!testing_support::SendAllTo(fd, ack.data(), ack.size())) return false;
  }
  return true;
}

// The raw references' copies are made once: every pass overwrites them whole, and no
// side counts allocating or zero-filling its buffers.
std::string g_serverCopy, g_clientCopy;

// Both ways: the client sends the file, the server sends it back. Milliseconds, or a
// negative value when the transfer failed.
double RawRoundTrip() {
  testing_support::LoopbackListener listener;
  const auto started = std::chrono::steady_clock::now();
  bool serverOk = false;
  std::thread server([&] {
    const int peer = listener.Accept();
    if (peer < 0) return;
    NoDelay(peer);
    serverOk = ReceiveBlocks(peer, &g_serverCopy) && SendBlocks(peer, g_serverCopy);
    ::close(peer);
  });
  const int fd = Connect(listener.Port());
  const bool ok = fd >= 0 && SendBlocks(fd, g_contents) && ReceiveBlocks(fd, &g_clientCopy);
  if (fd >= 0) ::close(fd);
  server.join();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // Checked outside the measured time, as the workers' copies are.
  const bool same = g_clientCopy == g_contents;
  g_clientCopy.assign(kFileBytes, '\0');
  return ok && serverOk && same ? ms : -1;
}

// One way, the server sending, the receiver digesting as it receives: the least a
// download that checks an MD5 can cost over this loopback.
double RawDownloadDigesting() {
  testing_support::LoopbackListener listener;
  const auto started = std::chrono::steady_clock::now();
  bool serverOk = false;
  std::thread server([&] {
    const int peer = listener.Accept();
    if (peer < 0) return;
    NoDelay(peer);
    serverOk = SendBlocks(peer, g_contents);
    ::close(peer);
  });
  platform::Md5Context digest;
  BYTE out[platform::kMd5DigestSize] = {};
  const int fd = Connect(listener.Port());
  const bool ok = fd >= 0 && ReceiveBlocksDigesting(fd, &g_clientCopy, &digest) && digest.Final(out);
  if (fd >= 0) ::close(fd);
  server.join();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  const bool same = ok && platform::Md5Text(out) == g_md5 && g_clientCopy == g_contents;
  g_clientCopy.assign(kFileBytes, '\0');
  return serverOk && same ? ms : -1;
}

// The digest alone, taken in the blocks the download takes it in; negative when it is wrong.
double Md5Alone() {
  const auto started = std::chrono::steady_clock::now();
  platform::Md5Context digest;
  for (size_t at = 0; at < g_contents.size(); at += kBlockBytes)
    digest.Update(g_contents.data() + at, std::min(kBlockBytes, g_contents.size() - at));
  BYTE out[platform::kMd5DigestSize] = {};
  const bool ok = digest.Final(out) && platform::Md5Text(out) == g_md5;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  return ok ? ms : -1;
}

class NullWindow : public ITransferWindow {
 public:
  void Post(TRANSFER_REPORT) override {}
  void MessageBox(const std::string&) override {}
};

FILE_SERVER_ACCESS Access(unsigned short port) {
  FILE_SERVER_ACCESS access;
  access.host = "127.0.0.1";
  access.port = std::to_string(port);
  access.userName = "bench";
  access.password = "bench";
  return access;
}

bool g_paced = false;

struct WorkerTimes {
  double uploadMs = -1;
  double downloadMs = -1;
};

// One upload and one download of the file through the workers; `checkMd5` gives the offer
// the file's MD5, which the download then checks. Negative times when a step failed.
WorkerTimes RunWorkers(bool checkMd5, int round) {
  TRANSFER_PAUSES pauses;
  pauses.afterMessage = g_paced ? pauses.afterMessage : 0;
  pauses.beforeRetry = 0;
  pauses.client.closePause = 0;
  pauses.client.connectPause = 0;
  const auto panel = std::make_shared<NullWindow>();
  // Made and destroyed outside the measured times, as are the copies that are compared.
  std::optional<testing_support::FakeFileServer> fake;
  testing_support::FakeFileServer& server = fake.emplace();
  server.SetBlockSize(kBlockBytes);
  server.ReserveUpload("bench", kFileBytes);
  const std::string saveFolder = g_folder + "/save" + std::to_string(round);
  std::filesystem::create_directory(saveFolder);

  FileJob send;
  send.localPath = g_folder + "/source.bin";
  send.fileName = "source.bin";
  send.length = std::to_string(kFileBytes);
  send.md5 = checkMd5 ? g_md5 : std::string();
  send.uuid = "bench";
  send.panelList = panel;
  WorkerTimes times;
  bool ok = true;
  const auto started = std::chrono::steady_clock::now();
  {
    CUploadWorker upload(Access(server.Port()), nullptr, pauses);
    upload.Start();
    upload.Queue().Post(WM_UPLOAD_START, 0, 0, platform::MakePayload(send));
    ok = upload.Join() == kTransferEnded;
  }
  const auto uploaded = std::chrono::steady_clock::now();
  FileJob receive = send;
  receive.localPath = saveFolder;
  receive.blockStart = "1";
  receive.blockEnd = std::to_string(kBlockBytes);
  {
    CDownloadWorker download(Access(server.Port()), nullptr, pauses);
    download.Start();
    download.Queue().Post(WM_DOWNLOAD_START, 0, 0, platform::MakePayload(receive));
    ok = download.Join() == kTransferEnded && ok;
  }
  const auto downloaded = std::chrono::steady_clock::now();
  {
    std::ifstream in(saveFolder + "/source.bin", std::ios::binary);
    const std::string received((std::istreambuf_iterator<char>(in)), {});
    ok = ok && received == g_contents && server.FileContents("bench") == g_contents;
  }
  fake.reset();
  std::filesystem::remove_all(saveFolder);
  if (ok) {
    times.uploadMs = std::chrono::duration<double, std::milli>(uploaded - started).count();
    times.downloadMs = std::chrono::duration<double, std::milli>(downloaded - uploaded).count();
  }
  return times;
}

// Per path, the time of every pass.
std::map<std::string, std::vector<double>> g_passes;

// Every path once per iteration, the first of them moving on by one each pass; the
// figures are kept per path.
void BM_AlternatingPasses(benchmark::State& state) {
  g_serverCopy.assign(kFileBytes, '\0');
  g_clientCopy.assign(kFileBytes, '\0');
  int round = 0;
  int pass = 0;
  for (auto _ : state) {
    double roundTrip = -1, reference = -1, md5 = -1;
    WorkerTimes checked, unchecked;
    bench::RunSides(pass++, {[&] { roundTrip = RawRoundTrip(); }, [&] { checked = RunWorkers(true, ++round); },
                             [&] { reference = RawDownloadDigesting(); },
                             [&] { unchecked = RunWorkers(false, ++round); }, [&] { md5 = Md5Alone(); }});
    if (roundTrip < 0 || reference < 0 || md5 < 0) state.SkipWithError("raw transfer");
    if (checked.downloadMs < 0 || unchecked.downloadMs < 0) state.SkipWithError("workers");
    g_passes["raw"].push_back(roundTrip);
    g_passes["raw down + md5"].push_back(reference);
    g_passes["md5"].push_back(md5);
    g_passes["up"].push_back(checked.uploadMs);
    g_passes["down"].push_back(checked.downloadMs);
    g_passes["workers"].push_back(checked.uploadMs + checked.downloadMs);
    g_passes["up unchecked"].push_back(unchecked.uploadMs);
    g_passes["down unchecked"].push_back(unchecked.downloadMs);
    g_passes["workers unchecked"].push_back(unchecked.uploadMs + unchecked.downloadMs);
    g_passes["down share"].push_back(reference / checked.downloadMs);
    g_passes["round share"].push_back(roundTrip / (checked.uploadMs + checked.downloadMs));
  }
}

}  // namespace

BENCHMARK(BM_AlternatingPasses)->Iterations(bench::Passes())->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) != "--paced") continue;
    g_paced = true;
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    break;
  }
  benchmark::Initialize(&argc, argv);
  g_contents.resize(kFileBytes);
  for (size_t i = 0; i < kFileBytes; ++i) g_contents[i] = char((i * 2654435761u) >> 13);
  BYTE digest[platform::kMd5DigestSize] = {};
  if (!platform::Md5Digest(g_contents.data(), g_contents.size(), digest)) return 1;
  g_md5 = platform::Md5Text(digest);
  // Made last, so that no way out before the end leaves it behind.
  char memoryFolder[] = "/dev/shm/vantyx-chat-bench-XXXXXX";
  char diskFolder[] = "/tmp/vantyx-chat-bench-XXXXXX";
  char* folder = mkdtemp(memoryFolder);
  if (!folder) folder = mkdtemp(diskFolder);
  if (!folder) return 1;
  g_folder = folder;
  setenv("VANTYX_ROOT", folder, 1);
  std::ofstream(g_folder + "/source.bin", std::ios::binary) << g_contents;
  benchmark::RunSpecifiedBenchmarks();
  const auto median = [](const char* path) { return bench::Median(g_passes[path]); };
  const auto worst = [](const char* path) {
    const std::vector<double>& values = g_passes[path];
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
  };
  const double movedMiB = 2.0 * kFileBytes / (1u << 20);
  const auto range = [](const char* path) { return bench::Range(g_passes[path], 1); };
  std::printf("\n64 MiB in blocks of %zu bytes, %s, %zu passes (medians, and the range of the whole)\n"
              "%-44s %10s %10s %10s %19s\n",
              kBlockBytes, g_paced ? "100 ms after every message" : "no pause after a message", g_passes["raw"].size(),
              "path", "ms", "up ms", "down ms", "range");
  std::printf("%-44s %10.1f %10s %10s %19s\n", "raw loopback both ways, one ack per block", median("raw"), "", "",
              range("raw").c_str());
  std::printf("%-44s %10.1f %10.1f %10.1f %19s\n", "workers, download checks the MD5", median("workers"),
              median("up"), median("down"), range("workers").c_str());
  std::printf("%-44s %10.1f %10.1f %10.1f %19s\n", "workers, offer without an MD5", median("workers unchecked"),
              median("up unchecked"), median("down unchecked"), range("workers unchecked").c_str());
  std::printf("%-44s %10s %10s %10.1f %19s\n", "raw download, receiver's MD5 as it receives", "", "",
              median("raw down + md5"), range("raw down + md5").c_str());
  std::printf("%-44s %10.1f %10s %10s %19s\n", "MD5 of the file alone", median("md5"), "", "", range("md5").c_str());
  std::printf("%-44s %10.0f MiB/s\n", "raw stream ceiling",
              median("raw") > 0 ? movedMiB / (median("raw") / 1000) : 0.0);
  std::printf("%-44s %10.2f (range %s)\n", "workers / raw, both ways", median("round share"),
              bench::Range(g_passes["round share"]).c_str());
  std::printf("%-44s %10.2f (worst pass %.2f; goal 0.9 or more)\n", "checked download / its raw reference",
              median("down share"), worst("down share"));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  benchmark::Shutdown();
  return 0;
}
