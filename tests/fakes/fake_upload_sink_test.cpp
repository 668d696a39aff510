/*
 * Checks the upload sink end to end over a raw loopback socket, and its header parser with a
 * table. The sink is sent a full upload whose content holds bars and a newline, and a short upload
 * ended by shutting down the write side. The table has headers that parse, that split a path
 * holding a bar, and that fail.
 */
#include "tests/fakes/fake_upload_sink.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

// Sends the bytes (optionally shutting down the sending side) and reads the reply block.
std::string Upload(unsigned short port, const std::string& bytes, bool shutWrite) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  std::string reply;
  // If connect fails, nothing is sent and the reply is empty.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Without this the sink would wait for bytes that never come, until its read timeout.
    if (shutWrite) ::shutdown(fd, SHUT_WR);
    pollfd p{fd, POLLIN, 0};
    // Reads until the sink closes or 20 s pass with nothing to read.
    while (::poll(&p, 1, 20000) > 0) {
      char b[4096];
      const ssize_t n = ::recv(fd, b, sizeof(b), 0);
      if (n <= 0) break;
      reply.append(b, size_t(n));
    }
  }
  ::close(fd);
  return reply;
}

TEST(FakeUploadSink, TakesAnnouncedBytesAndReplies) {
  testing_support::FakeUploadSink sink;
  ASSERT_NE(sink.Port(), 0);
  // The content's "|1|" follows the header, so the parser never scans it.
  const std::string content = "line|1|\nline 2";
  EXPECT_EQ(Upload(sink.Port(), "1234|/home/u/a b.txt|" + std::to_string(content.size()) + "|" + content, false), "OK");
  sink.SetReply("done");
  // The peer ends early: the upload is short.
  EXPECT_EQ(Upload(sink.Port(), "99|/x|10|abc", true), "done");
  ASSERT_TRUE(sink.WaitForUploads(2));
  const auto uploads = sink.Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].uuid, "1234");
  EXPECT_EQ(uploads[0].path, "/home/u/a b.txt");
  EXPECT_EQ(uploads[0].announced, (long long)content.size());
  EXPECT_EQ(uploads[0].content, content);
  EXPECT_TRUE(uploads[0].complete);
  EXPECT_EQ(uploads[1].announced, 10);
  EXPECT_EQ(uploads[1].content, "abc");
  EXPECT_FALSE(uploads[1].complete);
}

TEST(FakeUploadSink, HeaderTable) {
  struct Case {
    std::string bytes;
    size_t size;
    std::string uuid, path;
    long long length;
  };
  // A length of -1 gives the same announced value as a failed parse; only the size 8 tells them
  // apart. "u|/p|5" lacks the closing bar and gives 0.
  const Case cases[] = {
      {"u|/p|5|hello", 7, "u", "/p", 5}, {"u|/a|b|0|", 9, "u", "/a|b", 0},  {"u|/p|-1|", 8, "u", "/p", -1},
      {"u|/p|5", 0, "", "", -1},         {"no bars at all", 0, "", "", -1},
  };
  for (const Case& c : cases) {
    testing_support::FakeUpload upload;
    EXPECT_EQ(testing_support::ParseUploadHeader(c.bytes, &upload), c.size) << c.bytes;
    EXPECT_EQ(upload.uuid, c.uuid) << c.bytes;
    EXPECT_EQ(upload.path, c.path) << c.bytes;
    EXPECT_EQ(upload.announced, c.length) << c.bytes;
  }
}

}  // namespace
