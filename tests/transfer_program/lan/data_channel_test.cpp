// The data channel's cores on a socket pair: pieces, the cut by announced sizes, a file
// that cannot be stored, and socket buffers that a small file never shrinks.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/last_error.h"
#include "tests/fakes/full_disk.h"
#include "tests/support/temp_root.h"
#include "tests/transfer_program/lan/lan_test_support.h"
#include "transfer_program/lan/data_channel.h"

using Pair = lan_testing::RecordingProgress::Pair;

TEST(DataChannel, PieceRules) {
  const struct {
    uint64_t largest;
    DWORD piece;
  } first[] = {{0, 16384}, {16384, 16384}, {16385, 32768}, {65536, 32768}, {65537, 65536}, {1ull << 40, 65536}};
  for (const auto& c : first) EXPECT_EQ(PieceSizeFor(c.largest), c.piece) << c.largest;
  const struct {
    uint64_t remaining;
    DWORD piece;
  } next[] = {{0, 0}, {5, 5}, {32767, 32767}, {32768, 32768}, {65535, 32768}, {65536, 65536}, {1ull << 40, 65536}};
  for (const auto& c : next) EXPECT_EQ(NextPiece(c.remaining), c.piece) << c.remaining;
}

TEST(DataChannel, BytesOfAFileThatCannotBeStoredAreDroppedInStep) {
  testing_support::TempRoot root;
  const std::string folder = root / "received";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(root.Path().c_str(), (folder + "/Mi").c_str()), 0);  // the sender's folder is a link
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const std::string bytes = "0123456789abcdeX";
  ASSERT_EQ(::write(pair[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  lan_testing::RecordingProgress progress;
  DataChannelHooks hooks;
  hooks.post = [&](const LanProgress& step) { progress.PostReceiveProgress(step); };
  hooks.pause = [](DWORD) { return true; };
  hooks.piecePause = 0;
  EXPECT_EQ(RunReceive(pair[0], folder, "Mi", {{10, "a.txt"}, {5, "b.txt"}}, hooks), DataChannelEnd::Done);
  // Each file is failed with why, and its end still follows.
  const WPARAM why = platform::ERROR_ACCESS_DENIED;
  EXPECT_EQ(progress.Milestones(), (std::vector<Pair>{{10, 0}, {why, 8}, {1, 0}, {0, 1}, {1, 2},
                                                      {5, 0}, {why, 8}, {1, 0}, {0, 1}, {2, 2}, {1, 3}}));
  char rest[8] = {};
  EXPECT_EQ(::recv(pair[0], rest, sizeof(rest), MSG_DONTWAIT), 1);
  EXPECT_EQ(rest[0], 'X');
  struct stat st;
  EXPECT_NE(::lstat((root / "a.txt").c_str(), &st), 0);
  ::close(pair[0]);
  ::close(pair[1]);
}

namespace {

// Both ends of a TCP connection on 127.0.0.1, so the socket buffers are the kernel's TCP ones.
struct TcpPair {
  TcpPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      }
    }
    ::close(listener);
  }
  ~TcpPair() {
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }
  int client = -1;
  int server = -1;
};

int BufferSize(int s, int option) {
  int value = 0;
  socklen_t length = sizeof(value);
  return ::getsockopt(s, SOL_SOCKET, option, &value, &length) == 0 ? value : -1;
}

std::string Pattern(size_t size, char seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i % 251);
  return bytes;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The buffer sizes seen at every step of a transfer: never below the first, never falling.
void ExpectNeverShrinks(const std::vector<int>& seen) {
  ASSERT_FALSE(seen.empty());
  for (size_t i = 1; i < seen.size(); ++i) ASSERT_GE(seen[i], seen[i - 1]) << "step " << i;
}

const std::vector<std::vector<size_t>> kFileRows = {{5, 2000000}, {2000000, 5, 2000000}, {16384, 5, 40000}};

}  // namespace

TEST(DataChannel, ASmallFileNeverShrinksTheReceiveBuffer) {
  for (const auto& sizes : kFileRows) {
    SCOPED_TRACE(::testing::PrintToString(sizes));
    testing_support::TempRoot root;
    const std::string folder = root / "received";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    std::vector<ReceiveItem> items;
    std::string stream;
    for (size_t i = 0; i < sizes.size(); ++i) {
      items.push_back({sizes[i], std::string("f").append(std::to_string(i))});
      stream += Pattern(sizes[i], static_cast<char>('a' + i));
    }
    // The phone's side: the files' bytes back to back.
    std::thread phone([&] { ::send(pair.client, stream.data(), stream.size(), MSG_NOSIGNAL); });
    std::vector<int> seen{BufferSize(pair.server, SO_RCVBUF)};
    DataChannelHooks hooks;
    hooks.post = [&](const LanProgress&) { seen.push_back(BufferSize(pair.server, SO_RCVBUF)); };
    hooks.pause = [](DWORD) { return true; };
    hooks.piecePause = 0;
    EXPECT_EQ(RunReceive(pair.server, folder, "Mi", items, hooks), DataChannelEnd::Done);
    ::shutdown(pair.server, SHUT_RDWR);  // a receive that ended early frees the phone's send
    phone.join();
    ExpectNeverShrinks(seen);
    size_t at = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::string received = folder;
      received.append("/Mi/f").append(std::to_string(i));
      EXPECT_EQ(ReadWhole(received), stream.substr(at, sizes[i])) << i;
      at += sizes[i];
    }
  }
}

TEST(DataChannel, ASmallFileNeverShrinksTheSendBuffer) {
  for (const auto& sizes : kFileRows) {
    SCOPED_TRACE(::testing::PrintToString(sizes));
    testing_support::TempRoot root;
    std::vector<SendItem> items;
    std::string stream;
    for (size_t i = 0; i < sizes.size(); ++i) {
      const std::string bytes = Pattern(sizes[i], static_cast<char>('a' + i));
      const std::string path = root / std::string("f").append(std::to_string(i));
      std::ofstream(path, std::ios::binary) << bytes;
      items.push_back({path, sizes[i], true});
      stream += bytes;
    }
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    // The phone's side reads until the sender closes.
    std::string got;
    std::thread phone([&] {
      char buffer[65536];
      for (ssize_t n; (n = ::recv(pair.server, buffer, sizeof(buffer), 0)) > 0;) got.append(buffer, size_t(n));
    });
    std::vector<int> seen{BufferSize(pair.client, SO_SNDBUF)};
    DataChannelHooks hooks;
    hooks.post = [&](const LanProgress&) { seen.push_back(BufferSize(pair.client, SO_SNDBUF)); };
    hooks.pause = [](DWORD) { return true; };
    hooks.piecePause = 0;
    EXPECT_EQ(RunSend(pair.client, items, hooks), DataChannelEnd::Done);
    ::shutdown(pair.client, SHUT_RDWR);
    phone.join();
    ExpectNeverShrinks(seen);
    EXPECT_EQ(got, stream);
  }
}

// A peer that stops moving bytes, either way, ends the transfer at the silence limit; the
// file under way is not kept.
TEST(DataChannel, APeerThatGoesSilentEndsTheTransfer) {
  testing_support::TempRoot root;
  const std::string folder = root / "received";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string path = root / "big";
  const size_t size = size_t(32) << 20;  // more than both ends' buffers hold
  std::ofstream(path, std::ios::binary) << std::string(size, 'z');
  const struct {
    const char* peer;
    bool receiving;   // else the PC sends
    size_t sentFirst;  // bytes the phone sends before it stops (receiving only)
  } rows[] = {{"sends nothing", true, 0}, {"sends part and stops", true, 100000}, {"never reads", false, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.peer);
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    if (row.sentFirst) {
      const std::string part(row.sentFirst, 'p');
      ASSERT_EQ(::send(pair.client, part.data(), part.size(), MSG_NOSIGNAL), ssize_t(part.size()));
    }
    lan_testing::RecordingProgress progress;
    DataChannelHooks hooks;
    hooks.post = [&](const LanProgress& step) { progress.PostReceiveProgress(step); };
    hooks.pause = [](DWORD) { return true; };
    hooks.piecePause = 0;
    hooks.silenceLimit = 200;
    const DataChannelEnd end = row.receiving ? RunReceive(pair.server, folder, "Mi", {{2000000, "a.bin"}}, hooks)
                                             : RunSend(pair.client, {{path, size, true}}, hooks);
    EXPECT_EQ(end, DataChannelEnd::Silent);
    ASSERT_FALSE(progress.Posts().empty());
    EXPECT_EQ(progress.Posts().back(), Pair(kLanFailedSilent, LAN_PROGRESS_FAILED));
    if (row.receiving) {
      const auto bytes = progress.Values(LAN_PROGRESS_BYTES);
      EXPECT_EQ(bytes.empty() ? 0 : bytes.back(), row.sentFirst);
    }
  }
  DIR* d = ::opendir((folder + "/Mi").c_str());
  size_t entries = 0;
  while (d && ::readdir(d)) ++entries;
  if (d) ::closedir(d);
  EXPECT_LE(entries, 2u) << "no file, no partial";
}

TEST(DataChannel, ABufferThatCannotBeSetEndsTheTransferWithItsError) {
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);  // not a socket: its buffer cannot be read or set
  DataChannelHooks hooks;
  hooks.post = [](const LanProgress&) {};
  hooks.pause = [](DWORD) { return true; };
  hooks.piecePause = 0;
  DWORD error = 0;
  EXPECT_EQ(RunReceive(pipe[0], "/nonexistent", "Mi", {{5, "a"}}, hooks, &error), DataChannelEnd::BufferFailed);
  EXPECT_NE(error, 0u);
  testing_support::TempRoot root;
  const std::string path = root / "a";
  std::ofstream(path, std::ios::binary) << "12345";
  error = 0;
  EXPECT_EQ(RunSend(pipe[1], {{path, 5, true}}, hooks, &error), DataChannelEnd::BufferFailed);
  EXPECT_NE(error, 0u);
  ::close(pipe[0]);
  ::close(pipe[1]);
}

namespace {

// Every name below the folder, relative and sorted, partials included.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// A file that does not fit, or may no longer be written, is failed with why, nothing of it
// is left, the files after it still come in step, and no file counts as received that is
// not there whole.
TEST(DataChannel, AFileThatCannotBeStoredIsFailedAndRemoved) {
  const std::vector<size_t> sizes = {300000, 800000, 50000};
  const struct {
    const char* disk;
    int error;                   // of the file layer's writes after `budget` bytes; 0: a small tmpfs
    std::vector<size_t> failed;  // positions
    DWORD why;
  } rows[] = {
      {"a disk that fills mid-file", ENOSPC, {1, 2}, platform::ERROR_DISK_FULL},
      {"a quota that fills mid-file", EDQUOT, {1, 2}, platform::ERROR_DISK_FULL},
      {"a file that may no longer be written", EACCES, {1, 2}, platform::ERROR_ACCESS_DENIED},
      // The second file's partial goes, so the third fits again.
      {"a 1 MiB file system that fills mid-file", 0, {1}, platform::ERROR_DISK_FULL},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.disk);
    testing_support::TempRoot root;
    std::string folder = root / "received";
    std::unique_ptr<testing_support::SmallTmpfs> small;
    std::unique_ptr<testing_support::FullDiskIo> layer;
    if (row.error == 0) {
      small = std::make_unique<testing_support::SmallTmpfs>(root / "small", "1m");
      if (!small->Mounted()) {
        std::cout << "[  SKIPPED ] " << row.disk << ": " << small->Why() << " (needs root)\n";
        continue;
      }
      folder = root / "small/received";
    }
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    std::vector<ReceiveItem> items;
    std::string stream;
    for (size_t i = 0; i < sizes.size(); ++i) {
      items.push_back({sizes[i], std::string("f").append(std::to_string(i))});
      stream += Pattern(sizes[i], static_cast<char>('a' + i));
    }
    if (row.error != 0) layer = std::make_unique<testing_support::FullDiskIo>(400000, row.error);
    std::thread phone([&] { ::send(pair.client, stream.data(), stream.size(), MSG_NOSIGNAL); });
    lan_testing::RecordingProgress progress;
    std::vector<std::pair<size_t, DWORD>> told;
    DataChannelHooks hooks;
    hooks.post = [&](const LanProgress& step) { progress.PostReceiveProgress(step); };
    hooks.pause = [](DWORD) { return true; };
    hooks.piecePause = 0;
    hooks.fileFailed = [&](size_t index, DWORD why) { told.emplace_back(index, why); };
    EXPECT_EQ(RunReceive(pair.server, folder, "Mi", items, hooks), DataChannelEnd::Done);
    ::shutdown(pair.server, SHUT_RDWR);
    phone.join();
    layer.reset();

    std::vector<std::pair<size_t, DWORD>> expected;
    for (size_t i : row.failed) expected.emplace_back(i, row.why);
    EXPECT_EQ(told, expected);
    EXPECT_EQ(progress.Values(LAN_PROGRESS_FILE_FAILED), std::vector<WPARAM>(row.failed.size(), row.why));
    EXPECT_EQ(progress.Values(LAN_PROGRESS_FILE_DONE), (std::vector<WPARAM>{1, 2, 3}));
    EXPECT_EQ(progress.Values(LAN_PROGRESS_ALL_DONE), std::vector<WPARAM>{1});
    // Each failure is told while its file is under way: before that file's end.
    size_t done = 0;
    std::vector<size_t> failedAt;
    for (const auto& post : progress.Posts()) {
      if (post.second == LAN_PROGRESS_FILE_DONE) ++done;
      if (post.second == LAN_PROGRESS_FILE_FAILED) failedAt.push_back(done);
    }
    EXPECT_EQ(failedAt, row.failed);
    std::vector<std::string> stored;
    size_t at = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      const bool failed = std::find(row.failed.begin(), row.failed.end(), i) != row.failed.end();
      if (!failed) {
        stored.push_back("f" + std::to_string(i));
        EXPECT_EQ(ReadWhole(folder + "/Mi/f" + std::to_string(i)), stream.substr(at, sizes[i])) << i;
      }
      at += sizes[i];
    }
    EXPECT_EQ(Names(folder + "/Mi"), stored) << "no failed file, no partial";
  }
}

namespace {

// Moves one byte every 20 ms (`reading`: reads them, else sends them) until `stop` or the
// connection ends: far below a minimum of 1000 bytes in 300 ms.
void Trickle(int s, bool reading, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    char byte = 't';
    const ssize_t n = reading ? ::recv(s, &byte, 1, 0) : ::send(s, &byte, 1, MSG_NOSIGNAL);
    if (n <= 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

// A peer that moves a byte now and then, always inside the silence limit, ends the
// transfer as a silent one once a window of the minimum rate moved too little.
TEST(DataChannel, APeerBelowTheMinimumRateEndsAsASilentOne) {
  testing_support::TempRoot root;
  const std::string folder = root / "received";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string path = root / "big";
  const size_t size = size_t(32) << 20;  // more than both ends' buffers hold
  std::ofstream(path, std::ios::binary) << std::string(size, 'z');
  for (const bool receiving : {true, false}) {
    SCOPED_TRACE(receiving ? "a phone that sends a byte at a time" : "a phone that reads a byte at a time");
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    std::atomic<bool> stop{false};
    std::thread phone([&] { Trickle(receiving ? pair.client : pair.server, !receiving, stop); });
    lan_testing::RecordingProgress progress;
    DataChannelHooks hooks;
    hooks.post = [&](const LanProgress& step) { progress.PostReceiveProgress(step); };
    hooks.pause = [](DWORD) { return true; };
    hooks.piecePause = 0;
    hooks.silenceLimit = 5000;  // never reached: a byte moves every 20 ms
    hooks.minRateBytes = 1000;
    hooks.minRateWindow = 300;
    const auto start = std::chrono::steady_clock::now();
    const DataChannelEnd end = receiving ? RunReceive(pair.server, folder, "Mi", {{2000000, "a.bin"}}, hooks)
                                         : RunSend(pair.client, {{path, size, true}}, hooks);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    stop = true;
    ::shutdown(pair.server, SHUT_RDWR);
    ::shutdown(pair.client, SHUT_RDWR);
    phone.join();
    EXPECT_EQ(end, DataChannelEnd::Silent);
    ASSERT_FALSE(progress.Posts().empty());
    EXPECT_EQ(progress.Posts().back(), Pair(kLanFailedSilent, LAN_PROGRESS_FAILED));
  }
  EXPECT_EQ(Names(folder + "/Mi"), std::vector<std::string>{}) << "no file, no partial";
}
