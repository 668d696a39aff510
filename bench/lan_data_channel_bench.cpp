// Files of 1 MiB and 64 MiB moved from a file to a file over 127.0.0.1: the direct-transfer
// data channel (RunSend and RunReceive, no pauses, their piece and buffer rules, received
// files named and made durable as the program does) against a bare reference on the same
// files (read, send, receive, write, one fsync per file). The two sides alternate over the
// passes (bench/side_by_side.h); prints each one's median time and range, both rates from
// the medians and the median of the passes' rate ratios (goal: the data channel at 90% of
// the reference or better), and for information the rate of the paced default (50 ms
// after each piece) on the 1 MiB file.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/side_by_side.h"
#include "platform/net/socket.h"
#include "transfer_program/lan/data_channel.h"

namespace {

std::string g_folder;
bench::PassTable g_table;

std::string SourcePath(size_t mib) { return g_folder + "/source-" + std::to_string(mib) + ".bin"; }

void MakeSource(size_t mib) {
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
  const int fd = ::open(SourcePath(mib).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  for (size_t i = 0; i < mib; ++i) {
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
  }
  ::fsync(fd);
  ::close(fd);
}

// A connected pair over 127.0.0.1: [0] the sender's end, [1] the receiver's.
bool Connect(int pair[2]) {
  platform::UniqueSocket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(listener.Get(), 1) != 0 ||
      ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return false;
  }
  pair[0] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(pair[0], reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return false;
  pair[1] = ::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC);
  return pair[1] >= 0;
}

template <class Send, class Receive>
double Seconds(Send send, Receive receive, bool* ok) {
  int pair[2] = {-1, -1};
  if (!Connect(pair)) {
    *ok = false;
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  bool received = false;
  std::thread receiver([&] { received = receive(pair[1]); });
  const bool sent = send(pair[0]);
  ::shutdown(pair[0], SHUT_WR);
  receiver.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(pair[0]);
  ::close(pair[1]);
  *ok = *ok && sent && received;
  return seconds;
}

bool ReferenceSend(int s, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buffer(kMaxPiece);
  bool ok = fd >= 0;
  for (ssize_t n; ok && (n = ::read(fd, buffer.data(), buffer.size())) > 0;) ok = platform::SendAll(s, buffer.data(), size_t(n));
  ::close(fd);
  return ok;
}

bool ReferenceReceive(int s, const std::string& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<char> buffer(kMaxPiece);
  uint64_t got = 0;
  while (fd >= 0 && got < size) {
    const ssize_t n = ::recv(s, buffer.data(), std::min<uint64_t>(buffer.size(), size - got), 0);
    if (n <= 0 || ::write(fd, buffer.data(), size_t(n)) != n) break;
    got += uint64_t(n);
  }
  const bool ok = fd >= 0 && got == size && ::fsync(fd) == 0;
  ::close(fd);
  ::unlink(path.c_str());
  return ok;
}

// One pass of the data channel with the given pause; the received file is removed after it.
double ChannelPass(size_t mib, DWORD piecePause, bool* ok) {
  const uint64_t size = uint64_t(mib) << 20;
  DataChannelHooks hooks;
  hooks.post = [](const LanProgress&) {};
  hooks.pause = [](DWORD ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  };
  hooks.piecePause = piecePause;
  const std::vector<SendItem> send = {{SourcePath(mib), size, true}};
  const std::vector<ReceiveItem> receive = {{size, "received.bin"}};
  const double seconds = Seconds([&](int s) { return RunSend(s, send, hooks) == DataChannelEnd::Done; },
                                 [&](int s) {
                                   return RunReceive(s, g_folder, "bench", receive, hooks) == DataChannelEnd::Done;
                                 },
                                 ok);
  *ok = ::unlink((g_folder + "/bench/received.bin").c_str()) == 0 && *ok;
  return seconds;
}

std::string CaseName(size_t mib) { return std::to_string(mib) + " MiB, no pauses"; }

void BM_DataChannel_Against_Reference(benchmark::State& state) {
  const size_t mib = size_t(state.range(0));
  const uint64_t size = uint64_t(mib) << 20;
  bool ok = true;
  int pass = 0;
  for (auto _ : state) {
    g_table.RunPass(CaseName(mib), pass++,
                    {{"channel", [&] { return 1000 * ChannelPass(mib, 0, &ok); }},
                     {"reference", [&] {
                        return 1000 * Seconds([&](int s) { return ReferenceSend(s, SourcePath(mib)); },
                                              [&](int s) {
                                                return ReferenceReceive(s, g_folder + "/reference.bin", size);
                                              },
                                              &ok);
                      }}});
    state.SetIterationTime(g_table.Times(CaseName(mib), "channel").back() / 1000.0);
  }
  if (!ok) state.SkipWithError("bytes lost");
}

}  // namespace

BENCHMARK(BM_DataChannel_Against_Reference)
    ->Arg(1)
    ->Arg(64)
    ->Iterations(bench::Passes())
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char folder[] = "/tmp/lan_data_channel_bench.XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  g_folder = folder;
  MakeSource(1);
  MakeSource(64);
  benchmark::RunSpecifiedBenchmarks();
  bool ok = true;
  const double paced = 1.0 / ChannelPass(1, 50, &ok);
  g_table.Print("a file over the data channel against the bare reference");
  std::printf("\n%-40s %12s %12s %8s %11s\n", "file", "channel MiB/s", "raw MiB/s", "ratio", "range");
  bool met = true;
  for (size_t mib : {size_t(1), size_t(64)}) {
    const double channel = g_table.MedianMs(CaseName(mib), "channel");
    const double reference = g_table.MedianMs(CaseName(mib), "reference");
    const std::vector<double> ratios = g_table.RateRatios(CaseName(mib), "channel");
    const double ratio = bench::Median(ratios);
    met = met && ratio >= 0.9;
    std::printf("%-40s %12.1f %12.1f %8.2f %11s\n", CaseName(mib).c_str(), channel > 0 ? 1000.0 * double(mib) / channel : 0,
                reference > 0 ? 1000.0 * double(mib) / reference : 0, ratio, bench::Range(ratios).c_str());
  }
  std::printf("%-40s %12.2f %12s %8s\n", "1 MiB, paced default (50 ms a piece)", ok ? paced : 0.0, "-", "-");
  std::printf("goal: ratio 0.90 or more: %s\n", met ? "met" : "NOT met");
  for (const char* name : {"/source-1.bin", "/source-64.bin"}) ::unlink((g_folder + name).c_str());
  ::rmdir((g_folder + "/bench").c_str());
  ::rmdir(g_folder.c_str());
  benchmark::Shutdown();
  return 0;
}
