/*
 * Drives the fake file server over a real loopback TCP connection using a small hand-written
 * client. It checks a login, a two-block upload and a ranged download by their exact JSON replies
 * and by the server's own record of frames. The client sends frames built by FakeFileFrameBytes
 * and parses each reply by its 12-byte header, so the test covers the wire framing as well as the
 * answers.
 */
#include "tests/fakes/fake_file_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

using testing_support::FakeFileServer;

// A plain client that writes frames by hand and reads replies by their header.
class Client {
 public:
  explicit Client(unsigned short port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~Client() { ::close(m_fd); }
  bool Connected() const { return m_connected; }

  void Send(const std::string& command, const std::string& data = "") {
    const std::string bytes = testing_support::FakeFileFrameBytes(command, data);
    // MSG_NOSIGNAL makes a closed peer give a failed send instead of a SIGPIPE, and ASSERT_EQ
    // fails the test when less than the whole frame went out.
    ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  // The next reply's command and data.
  std::pair<std::string, std::string> Receive() {
    // The header holds three big-endian 32-bit words: the command's length at offset 0, the data's
    // length at 4, and a third word at 8 that every reply here is expected to carry as zero.
    const std::string header = Read(12);
    auto length = [&](size_t at) {
      return (uint32_t(uint8_t(header[at])) << 24) | (uint32_t(uint8_t(header[at + 1])) << 16) |
             (uint32_t(uint8_t(header[at + 2])) << 8) | uint32_t(uint8_t(header[at + 3]));
    };
    EXPECT_EQ(length(8), 0u);
    const std::string command = Read(length(0));
    return {command, Read(length(4))};
  }

 private:
  std::string Read(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(m_fd, out.data() + got, n - got, 0);
      // On end of stream or an error, the bytes read so far come back, so a closed connection
      // yields a short string that fails the comparisons.
      if (r <= 0) return out.substr(0, got);
      got += size_t(r);
    }
    return out;
  }

  int m_fd = -1;
  bool m_connected = false;
};

}  // namespace

TEST(FakeFileServer, TakesAnUploadBlockByBlockAndServesItBack) {
  FakeFileServer server;
  // With 4-byte blocks, the 6-byte upload below is asked for as bytes 1 to 4 and then 5 to 6,
  // ranges counted from 1 and inclusive.
  server.SetBlockSize(4);
  Client client(server.Port());
  ASSERT_TRUE(client.Connected());
  client.Send("{\"appcode\":\"a\",\"fn\":\"login\",\"password\":\"p\",\"username\":\"u\"}\n");
  EXPECT_EQ(client.Receive().first, "{\"code\":0,\"desc\":\"\",\"fn\":\"login\"}\n");
  client.Send("{\"fn\":\"upload\",\"length\":\"6\",\"md5\":\"m\",\"uuid\":\"f\"}\n");
  EXPECT_EQ(client.Receive().first,
            "{\"block\":{\"e\":\"4\",\"s\":\"1\"},\"code\":0,\"fn\":\"upload\",\"percent\":\"0\",\"uuid\":\"f\"}\n");
  client.Send("{\"block\":{\"e\":\"4\",\"s\":\"1\"},\"fn\":\"upload\",\"length\":\"6\",\"md5\":\"m\",\"uuid\":\"f\"}\n",
              "abcd");
  // The percent is 4 * 10000 / 6 = 6666 after the first block, and 10000 once all 6 bytes are in.
  EXPECT_EQ(client.Receive().first,
            "{\"block\":{\"e\":\"6\",\"s\":\"5\"},\"code\":0,\"fn\":\"upload\",\"percent\":\"6666\",\"uuid\":\"f\"}\n");
  client.Send("{\"fn\":\"download\",\"list\":[{\"e\":\"2\",\"s\":\"1\"}],\"uuid\":\"f\"}\n");
  EXPECT_EQ(client.Receive().first, "{\"code\":2,\"fn\":\"download\",\"uuid\":\"f\"}\n");  // not complete yet
  client.Send("{\"block\":{\"e\":\"6\",\"s\":\"5\"},\"fn\":\"upload\",\"length\":\"6\",\"md5\":\"m\",\"uuid\":\"f\"}\n",
              "ef");
  EXPECT_EQ(client.Receive().first, "{\"code\":0,\"fn\":\"upload\",\"percent\":\"10000\",\"uuid\":\"f\"}\n");
  EXPECT_EQ(server.FileContents("f"), "abcdef");
  client.Send("{\"fn\":\"download\",\"list\":[{\"e\":\"5\",\"s\":\"2\"}],\"uuid\":\"f\"}\n");
  const auto block = client.Receive();
  EXPECT_EQ(block.first, "{\"block\":{\"e\":\"5\",\"s\":\"2\"},\"code\":0,\"fn\":\"download\",\"uuid\":\"f\"}\n");
  // Bytes 2 to 5 of "abcdef", counted from 1 and inclusive, are "bcde".
  EXPECT_EQ(block.second, "bcde");
  // The six frames are login, upload request, first block, early download, second block and
  // download; index 2 is the block carrying "abcd".
  EXPECT_EQ(server.Frames().size(), 6u);
  EXPECT_EQ(server.Frames()[2].dataLength, 4u);
}
