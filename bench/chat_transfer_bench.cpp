// A 64 MiB file uploaded and then downloaded through the chat transfer workers against an
// in-process fake file server (every pause 0 unless --paced), against raw loopback TCP
// moving the same bytes both ways in the same 1,000,000-byte blocks with one small
// acknowledgement each.
// Prints both times, the raw stream's rate (the ceiling) and the workers' share of it.
// The files live in a memory file system where there is one, so the disk is not measured.
// The download checks the file against the offer's MD5, as every download does; a second
// run leaves the offer's MD5 out, to show what that check costs, and the digest of the
// file on its own shows the least time any download that checks it can take. Upload and
// download times are printed apart (median of every iteration); with repetitions each
// benchmark's figure is the median repetition.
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
std::map<std::string, double> g_milliseconds;
// Per argument of BM_Workers: the upload and download times of every iteration of every repetition.
std::map<int64_t, std::vector<double>> g_uploadMs, g_downloadMs;

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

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

void BM_RawLoopback(benchmark::State& state) {
  testing_support::LoopbackListener listener;
  // Both copies are made once: every pass overwrites them whole, and neither side of the
  // comparison counts allocating or zero-filling its buffers.
  std::string serverCopy(kFileBytes, '\0'), clientCopy(kFileBytes, '\0');
  for (auto _ : state) {
    bool serverOk = false;
    std::thread server([&] {
      const int peer = listener.Accept();
      if (peer < 0) return;
      NoDelay(peer);
      serverOk = ReceiveBlocks(peer, &serverCopy) && SendBlocks(peer, serverCopy);
      ::close(peer);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(listener.Port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    NoDelay(fd);
    ok = ok && SendBlocks(fd, g_contents) && ReceiveBlocks(fd, &clientCopy);
    ::close(fd);
    server.join();
    // Checked outside the measured time, as the workers' copies are.
    state.PauseTiming();
    if (!ok || !serverOk || clientCopy != g_contents) state.SkipWithError("raw transfer");
    clientCopy.assign(kFileBytes, '\0');
    state.ResumeTiming();
  }
}

// The digest alone, taken in the blocks the download takes it in.
void BM_Md5(benchmark::State& state) {
  for (auto _ : state) {
    platform::Md5Context digest;
    for (size_t at = 0; at < g_contents.size(); at += kBlockBytes)
      digest.Update(g_contents.data() + at, std::min(kBlockBytes, g_contents.size() - at));
    BYTE out[platform::kMd5DigestSize] = {};
    if (!digest.Final(out) || platform::Md5Text(out) != g_md5) state.SkipWithError("md5");
  }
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

// Argument 1: the download checks the offer's MD5; 0: the offer carries none.
void BM_Workers(benchmark::State& state) {
  const bool checkMd5 = state.range(0) != 0;
  auto& uploadMs = g_uploadMs[state.range(0)];
  auto& downloadMs = g_downloadMs[state.range(0)];
  TRANSFER_PAUSES pauses;
  pauses.afterMessage = g_paced ? pauses.afterMessage : 0;
  pauses.beforeRetry = 0;
  pauses.client.closePause = 0;
  pauses.client.connectPause = 0;
  const auto panel = std::make_shared<NullWindow>();
  int round = 0;
  // Made and destroyed while the timing is paused, as are the copies that are compared.
  std::optional<testing_support::FakeFileServer> fake;
  for (auto _ : state) {
    state.PauseTiming();
    testing_support::FakeFileServer& server = fake.emplace();
    server.SetBlockSize(kBlockBytes);
    server.ReserveUpload("bench", kFileBytes);
    const std::string saveFolder = g_folder + "/save" + std::to_string(++round);
    std::filesystem::create_directory(saveFolder);
    state.ResumeTiming();

    FileJob send;
    send.localPath = g_folder + "/source.bin";
    send.fileName = "source.bin";
    send.length = std::to_string(kFileBytes);
    send.md5 = checkMd5 ? g_md5 : std::string();
    send.uuid = "bench";
    send.panelList = panel;
    const auto started = std::chrono::steady_clock::now();
    {
      CUploadWorker upload(Access(server.Port()), nullptr, pauses);
      upload.Start();
      upload.Queue().Post(WM_UPLOAD_START, 0, 0, platform::MakePayload(send));
      if (upload.Join() != kTransferEnded) state.SkipWithError("upload");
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
      if (download.Join() != kTransferEnded) state.SkipWithError("download");
    }

    const auto downloaded = std::chrono::steady_clock::now();
    uploadMs.push_back(std::chrono::duration<double, std::milli>(uploaded - started).count());
    downloadMs.push_back(std::chrono::duration<double, std::milli>(downloaded - uploaded).count());
    state.PauseTiming();
    {
      std::ifstream in(saveFolder + "/source.bin", std::ios::binary);
      const std::string received((std::istreambuf_iterator<char>(in)), {});
      if (received != g_contents || server.FileContents("bench") != g_contents) state.SkipWithError("contents");
    }
    fake.reset();
    std::filesystem::remove_all(saveFolder);
    state.ResumeTiming();
  }
}

class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // A single run's time, or with repetitions their median (reported after the runs).
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      g_milliseconds[run.run_name.str()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(BM_RawLoopback)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Workers)->Arg(1)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Md5)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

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
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  const double raw = g_milliseconds["BM_RawLoopback/iterations:5/real_time"];
  const double workers = g_milliseconds["BM_Workers/1/iterations:5/real_time"];
  const double unchecked = g_milliseconds["BM_Workers/0/iterations:5/real_time"];
  const double md5 = g_milliseconds["BM_Md5/iterations:5/real_time"];
  const double movedMiB = 2.0 * kFileBytes / (1u << 20);
  std::printf("\n64 MiB up and down in blocks of %zu bytes, %s\n%-40s %10s %10s %10s\n", kBlockBytes,
              g_paced ? "100 ms after every message" : "no pause after a message", "path", "ms", "up ms",
              "down ms");
  std::printf("%-40s %10.1f\n", "raw loopback, one ack per block", raw);
  std::printf("%-40s %10.1f %10.1f %10.1f\n", "workers, download checks the MD5", workers, Median(g_uploadMs[1]),
              Median(g_downloadMs[1]));
  std::printf("%-40s %10.1f %10.1f %10.1f\n", "workers, offer without an MD5", unchecked, Median(g_uploadMs[0]),
              Median(g_downloadMs[0]));
  std::printf("%-40s %10.1f\n", "MD5 of the file alone", md5);
  std::printf("%-40s %10.0f MiB/s\n", "raw stream ceiling", raw > 0 ? movedMiB / (raw / 1000) : 0.0);
  std::printf("%-40s %10.1f %%\n", "workers / raw (goal: 90 % or more)", workers > 0 ? 100.0 * raw / workers : 0.0);
  std::printf("%-40s %10.1f %%\n", "the same without the MD5 check", unchecked > 0 ? 100.0 * raw / unchecked : 0.0);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  benchmark::Shutdown();
  return 0;
}
