// The command channel's readers over a socket pair: what they append, where they stop.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/streams/stream_buffer.h"
#include "transfer_program/lan/lan_device_manager.h"

using platform::ComPtr;

namespace {

class CommandReaders : public ::testing::Test {
 protected:
  // pair[0] is read by the code under test and pair[1] is the peer. The stream starts as "kept"
  // with its position at 2, so each test can check that reads append at the end and leave the
  // position where it was.
  CommandReaders() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    stream = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
    EXPECT_EQ(stream->InitData(4096), S_OK);
    stream->Write("kept", 4);
    stream->Seek(2, STREAM_SEEK_BEGIN);
  }
  ~CommandReaders() override {
    // Only ends still open are closed, and PeerCloses marks its end -1 so it is not closed twice.
    for (int fd : pair) {
      if (fd >= 0) ::close(fd);
    }
  }
  void PeerSends(const std::string& bytes) { ASSERT_EQ(::write(pair[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void PeerCloses() {
    ::close(pair[1]);
    pair[1] = -1;
  }
  std::string Content() {
    // The whole buffer is read from offset 0, whatever the current position is.
    const DWORD length = static_cast<DWORD>(stream->GetLength());
    return std::string(reinterpret_cast<const char*>(stream->GetBuffer(0, length)), length);
  }

  int pair[2] = {-1, -1};
  ComPtr<CStreamBuffer> stream;
};

}  // namespace

TEST_F(CommandReaders, CommandReaderAppendsUntilTheLineIsQuiet) {
  PeerSends(std::string(5000, 'a'));
  PeerSends("tail");
  // The reader keeps appending across both writes and past the 4096-byte initial size, and returns
  // S_OK once no more bytes arrive.
  EXPECT_EQ(CLanDeviceManager::ReadCommandBytes(stream.Get(), 1, pair[0], 50), S_OK);
  EXPECT_EQ(Content(), "kept" + std::string(5000, 'a') + "tail");
  EXPECT_EQ(stream->GetPosition(), 2u);
}

TEST_F(CommandReaders, EndOfTheConnectionEndsBothReaders) {
  PeerSends("<?xml");
  PeerCloses();
  // At end of connection, the reader still appends what arrived before the close, then returns
  // S_FALSE.
  EXPECT_EQ(CLanDeviceManager::ReadCommandBytes(stream.Get(), 1, pair[0], 50), S_FALSE);
  EXPECT_EQ(Content(), "kept<?xml");
  EXPECT_EQ(CLanDeviceManager::ReadReplyBytes(stream.Get(), 1, pair[0], 0), S_FALSE);
  EXPECT_EQ(stream->GetPosition(), 2u);
}

TEST_F(CommandReaders, ReplyReaderTakesWhatIsPending) {
  PeerSends("RESPONSE");
  EXPECT_EQ(CLanDeviceManager::ReadReplyBytes(stream.Get(), 1, pair[0], 0), S_OK);
  EXPECT_EQ(Content(), "keptRESPONSE");
  // Without the wait flag: exactly what is pending, and nothing pending fails.
  EXPECT_EQ(CLanDeviceManager::ReadReplyBytes(stream.Get(), 0, pair[0]), E_FAIL);
  PeerSends("xy");
  EXPECT_EQ(CLanDeviceManager::ReadCommandBytes(stream.Get(), 0, pair[0]), S_OK);
  EXPECT_EQ(Content(), "keptRESPONSExy");
  EXPECT_EQ(stream->GetPosition(), 2u);
}

TEST_F(CommandReaders, StreamIsBounded) {
  const std::string chunk(64 * 1024, 'z');
  std::thread peer([&] {
    // The peer offers one chunk more than kMaxProtocolDocument. Its send fails once the reading
    // end is shut down, and that ends the loop.
    for (size_t i = 0; i <= kMaxProtocolDocument / chunk.size(); ++i) {
      if (::send(pair[1], chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
    }
  });
  EXPECT_EQ(CLanDeviceManager::ReadCommandBytes(stream.Get(), 1, pair[0], 2000), E_FAIL);
  // The stream stops at exactly the limit, and the reader returns E_FAIL.
  EXPECT_EQ(stream->GetLength(), kMaxProtocolDocument);
  ::shutdown(pair[0], SHUT_RDWR);
  peer.join();
}
