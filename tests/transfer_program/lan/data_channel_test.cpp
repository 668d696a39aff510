// The data channel's cores on a socket pair: pieces, the cut by announced sizes, and a
// file that cannot be stored.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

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
  EXPECT_EQ(progress.Milestones(), (std::vector<Pair>{{10, 0}, {1, 0}, {0, 1}, {1, 2}, {5, 0}, {1, 0}, {0, 1}, {2, 2}, {1, 3}}));
  char rest[8] = {};
  EXPECT_EQ(::recv(pair[0], rest, sizeof(rest), MSG_DONTWAIT), 1);
  EXPECT_EQ(rest[0], 'X');
  struct stat st;
  EXPECT_NE(::lstat((root / "a.txt").c_str(), &st), 0);
  ::close(pair[0]);
  ::close(pair[1]);
}
