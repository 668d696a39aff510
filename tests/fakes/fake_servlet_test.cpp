/*
 * Tests the servlet fake end to end over a raw loopback socket, then tests the form decoder alone
 * through a table of bodies and their expected fields. The first test scripts one JSON reply,
 * sends two posts, and checks both the replies and what Requests decoded from them.
 */
#include "tests/fakes/fake_servlet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

// One HTTP/1.1 exchange over a plain socket; the whole reply, read until the server closes.
std::string Post(unsigned short port, const std::string& path, const std::string& body) {
  // A failed connect is not reported: the reply stays empty and the caller's checks fail.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
    const std::string request = "POST " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // A 20 s deadline bounds the whole read, so a server that stalls ends the loop instead of
    // hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
      char b[4096];
      const ssize_t n = ::recv(fd, b, sizeof(b), 0);
      if (n <= 0) break;
      reply.append(b, size_t(n));
      // Stops once the headers are complete and the body holds Content-Length bytes; the 16 skips
      // "Content-Length: ". Without this check, a connection kept open would only end at the
      // deadline.
      const size_t end = reply.find("\r\n\r\n");
      const size_t length = reply.find("Content-Length: ");
      if (end != std::string::npos && length != std::string::npos &&
          reply.size() >= end + 4 + std::stoul(reply.substr(length + 16))) {
        break;
      }
    }
  }
  ::close(fd);
  return reply;
}

std::string Body(const std::string& reply) {
  const size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "<none>" : reply.substr(end + 4);
}

TEST(FakeServlet, DecodesFormsAndAnswersScriptedJson) {
  testing_support::FakeServlet servlet;
  ASSERT_NE(servlet.Port(), 0);
  servlet.EnqueueJson(R"({"result":0,"count":2})");
  const std::string first =
      Post(servlet.Port(), "/sync/contact?x=1", "user=a%40example.com&data=%7B%22a%22%3A+1%7D&empty=&flag");
  EXPECT_NE(first.find("200"), std::string::npos);
  EXPECT_EQ(Body(first), R"({"result":0,"count":2})");
  EXPECT_EQ(Body(Post(servlet.Port(), "/sync/sms", "")), "{}");  // the default once the script is used up

  // Requests is read only once both posts are recorded, in case the server thread lags behind the
  // replies.
  ASSERT_TRUE(servlet.WaitForRequests(2));
  const auto requests = servlet.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/sync/contact");
  ASSERT_NE(requests[0].Field("user"), nullptr);
  EXPECT_EQ(*requests[0].Field("user"), "a@example.com");
  EXPECT_EQ(*requests[0].Field("data"), "{\"a\": 1}");
  EXPECT_EQ(*requests[0].Field("empty"), "");
  EXPECT_EQ(*requests[0].Field("flag"), "");
  EXPECT_EQ(requests[0].Field("missing"), nullptr);
  // An empty body decodes to no fields at all.
  EXPECT_TRUE(requests[1].form.empty());
}

TEST(FakeServlet, FormDecoderTable) {
  struct Case {
    std::string body;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  // The rows cover '+' against an encoded '+', malformed escapes kept as written, a split at the
  // first '=' only, an empty field between "&&" dropped, and lowercase hex turned into raw bytes.
  const Case cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=x+y%2By", {{"a", "x y+y"}}},
      {"a=%zz%4", {{"a", "%zz%4"}}},
      {"a=1=2&&b", {{"a", "1=2"}, {"b", ""}}},
      {"%E4%BD%A0=%e5%a5%bd", {{"\xE4\xBD\xA0", "\xE5\xA5\xBD"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(testing_support::DecodeForm(c.body), c.fields) << c.body;
}

}  // namespace
