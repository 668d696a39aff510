/*
 * Drives the three HTTP calls against local HTTP servers that record each request and answer from
 * a queue or a default reply: NetworkHttpRequest posts with caller headers, NetworkHttpFile gets a
 * URL, and NetworkHttpSendFile posts a whole stream. The fixture makes the server both the
 * configured servlet and the target port of NetworkHttpSendFile. Each test then checks return
 * codes, the bytes left in the reply stream and what reached the wire. Redirect, timeout and stop
 * tests cover when a transfer must be refused or ended. The stream helpers give reply streams that
 * take no bytes and body streams that overstate their length.
 */
#include "common/net/network_http.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "common/streams/file_stream.h"
#include "common/streams/stream_buffer.h"
#include "tests/fakes/full_disk.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/fakes/recording_http_listener.h"
#include "tests/support/file_contents.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"

using platform::ComPtr;
using testing_support::FakeHttpResponse;
using testing_support::FakeHttpServer;
using testing_support::ScopedEnv;

namespace {

// Returns a memory stream holding content and positioned just after it, so later writes append.
ComPtr<CStreamBuffer> MakeStream(const std::string& content = {}) {
  auto s = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
  EXPECT_EQ(s->InitData(0), S_OK);
  if (!content.empty()) {
    EXPECT_EQ(s->Write(content.data(), DWORD(content.size())), content.size());
  }
  return s;
}

// Reads the whole stream from its start whatever its current position, sized by GetLength.
std::string Content(IBasicStream* s) {
  std::string out(s->GetLength(), '\0');
  s->Seek(0, STREAM_SEEK_BEGIN);
  if (!out.empty()) {
    EXPECT_EQ(s->Read(out.data(), DWORD(out.size())), out.size());
  }
  return out;
}

// Bytes that don't repeat on a short period, so a dropped or shifted chunk shows up: byte 1 is 7,
// and byte 251 is (1757 + 1) & 0xFF = 222.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 251) & 0xFF);
  return s;
}

// A body stream that announces more bytes than it yields.
class ShortStream : public CStreamBuffer {
 public:
  // With 4097 bytes written it claims 9097, so a sender that trusts the length runs out of data.
  uint64_t GetLength() override { return CStreamBuffer::GetLength() + 5000; }
};

// A stream that takes no bytes.
class FullStream : public CStreamBuffer {
 public:
  // Reports zero bytes taken on every write.
  DWORD Write(const void*, DWORD) override { return 0; }
};

class NetworkHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps any proxy set in the environment off these loopback connections.
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    ASSERT_NE(server.Port(), 0);
    // NetworkHttpSendFile takes no port argument, so the server's port is set here, and TearDown
    // puts it back to 80.
    SetNetworkHttpSendFilePort(server.Port());
  }
  void TearDown() override {
    SetNetworkHttpSendFilePort(80);
    // Both settings are process-wide, so they return to these values before the next test.
    SetNetworkHttpReceiveTimeout(250000);
  }
  std::u16string Url(const std::string& path) const {
    std::string u = server.BaseUrl() + path;
    return std::u16string(u.begin(), u.end());
  }

  testing_support::TempRoot root;
  // The fake is the configured servlet (host and port); 127.0.0.2 is no allowed host.
  ScopedEnv servletHost{"VANTYX_SERVLET_HOST", "127.0.0.1"};
  ScopedEnv redirectHosts{"VANTYX_REDIRECT_HOSTS", std::nullopt};
  FakeHttpServer server;
  // Declared after server because members are built in declaration order and this one needs the
  // server's port.
  ScopedEnv servletPort{"VANTYX_SERVLET_PORT", std::to_string(server.Port())};
};

struct Case {
  int status;
  size_t bytes;
};
// Reply sizes of 0, just past 4096 and 100000 bytes, paired with success and error statuses.
const Case kCases[] = {{200, 0}, {200, 4097}, {200, 100000}, {404, 0}, {404, 4097}, {500, 100000}};

TEST_F(NetworkHttpTest, RequestPostsAndKeepsOnlyA200Reply) {
  const std::string body = "data=" + Pattern(3000);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.bytes);
    const std::string reply = Pattern(c.bytes);
    server.Enqueue(FakeHttpResponse::WithStatus(c.status, reply));
    auto stream = MakeStream("kept");  // written from the current position
    HRESULT hr = NetworkHttpRequest(u"Content-Type: application/x-www-form-urlencoded\r\nX-Extra: 1\r\n",
                                    body.data(), u"127.0.0.1", server.Port(), u"pc/file/download", DWORD(body.size()),
                                    u"agent", stream.Get());
    // A 200 reply returns 1 and is appended after "kept". Any other status returns E_FAIL and
    // leaves the stream as it was, even when that reply has a body.
    if (c.status == 200) {
      EXPECT_EQ(hr, 1);
      EXPECT_EQ(Content(stream.Get()), "kept" + reply);
    } else {
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_EQ(Content(stream.Get()), "kept");
    }
    const auto request = server.Requests().back();
    EXPECT_EQ(request.method, "POST");
    // A path given without a leading slash is sent with one.
    EXPECT_EQ(request.target, "/pc/file/download");
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(*request.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(*request.Header("X-Extra"), "1");
    EXPECT_EQ(*request.Header("User-Agent"), "agent");
  }
}

// What the post adds to the caller's lines: the request line, Host, the agent, one no-cache
// pragma (unless the caller's lines carry one) and the body's length; no accept type.
TEST_F(NetworkHttpTest, RequestOnTheWireByteForByte) {
  testing_support::RecordingHttpListener listener;
  ASSERT_NE(listener.Port(), 0);
  listener.SetReply(200, "ok");
  const std::string host = "Host: 127.0.0.1:" + std::to_string(listener.Port()) + "\r\n";
  const struct {
    const char16_t* headers;
    const char* body;
    std::string request;
  } cases[] = {
      {nullptr, "",
       "POST /pc/x HTTP/1.1\r\n" + host +
           "User-Agent: agent/1\r\n"
           "Pragma: no-cache\r\n"
           "Content-Length: 0\r\n"
           "\r\n"},
      {u"X-One: 1\nPRAGMA: no-cache\nContent-Type: text/plain\n\r", "a=1&b=2",
       "POST /pc/x HTTP/1.1\r\n" + host +
           "User-Agent: agent/1\r\n"
           "X-One: 1\r\n"
           "PRAGMA: no-cache\r\n"
           "Content-Type: text/plain\r\n"
           "Content-Length: 7\r\n"
           "\r\n"
           "a=1&b=2"},
  };
  size_t sent = 0;
  for (const auto& c : cases) {
    auto stream = MakeStream();
    EXPECT_EQ(NetworkHttpRequest(c.headers, c.body, u"127.0.0.1", listener.Port(), u"pc/x", DWORD(strlen(c.body)),
                                 u"agent/1", stream.Get()),
              1);
    EXPECT_EQ(Content(stream.Get()), "ok");
    // The count is cumulative, so each row waits for its own request before reading the last one
    // recorded.
    ASSERT_TRUE(listener.WaitForRequests(++sent));
    EXPECT_EQ(listener.Requests().back(), c.request);
  }
  listener.Stop();
}

TEST_F(NetworkHttpTest, RequestArgumentsAndUnreachableServer) {
  auto stream = MakeStream();
  // A null host, path, agent or stream, or a null body with a nonzero length, gives E_INVALIDARG;
  // a host that can't form an address gives E_UNEXPECTED.
  EXPECT_EQ(NetworkHttpRequest(nullptr, "", nullptr, 80, u"/", 0, u"a", stream.Get()), E_INVALIDARG);
  EXPECT_EQ(NetworkHttpRequest(nullptr, "", u"h", 80, nullptr, 0, u"a", stream.Get()), E_INVALIDARG);
  EXPECT_EQ(NetworkHttpRequest(nullptr, "", u"h", 80, u"/", 0, nullptr, stream.Get()), E_INVALIDARG);
  EXPECT_EQ(NetworkHttpRequest(nullptr, "", u"h", 80, u"/", 0, u"a", nullptr), E_INVALIDARG);
  EXPECT_EQ(NetworkHttpRequest(nullptr, nullptr, u"h", 80, u"/", 5, u"a", stream.Get()), E_INVALIDARG);
  EXPECT_EQ(NetworkHttpRequest(nullptr, "", u"bad host/", 80, u"/", 0, u"a", stream.Get()), E_UNEXPECTED);

  // Empty body, no headers.
  server.Enqueue(FakeHttpResponse::WithStatus(200, "ok"));
  // A null body is accepted when its length is 0 and sends Content-Length: 0.
  EXPECT_EQ(NetworkHttpRequest(nullptr, nullptr, u"127.0.0.1", server.Port(), u"/e", 0, u"a", stream.Get()), 1);
  EXPECT_EQ(server.Requests().back().body, "");
  EXPECT_EQ(*server.Requests().back().Header("Content-Length"), "0");

  // The port is saved before Stop so that the last call targets the closed server, which gives
  // E_FAIL.
  const WORD port = server.Port();
  server.Stop();
  EXPECT_EQ(NetworkHttpRequest(nullptr, "x", u"127.0.0.1", port, u"/", 1, u"a", stream.Get()), E_FAIL);
}

// A reply written to a file that fills (a full disk or quota) or takes nothing fails the
// post: the caller never takes the cut reply for the whole one.
TEST_F(NetworkHttpTest, RequestFailsWhenTheReplyFileDoesNotTakeItWhole) {
  struct Row {
    const char* name;
    size_t room;  // bytes the file system takes before it fails
    int error;
    HRESULT result;
  };
  // 200000 bytes of room holds the 100000-byte reply, 5000 cuts it short, and 0 with EACCES fails
  // the very first write.
  const Row rows[] = {
      {"room for the reply", 200000, ENOSPC, 1},
      {"a disk that fills mid-reply", 5000, ENOSPC, E_FAIL},
      {"a quota that fills mid-reply", 5000, EDQUOT, E_FAIL},
      {"a file no longer writable", 0, EACCES, E_FAIL},
  };
  const std::string reply = Pattern(100000);
  for (size_t r = 0; r < std::size(rows); ++r) {
    const Row& row = rows[r];
    SCOPED_TRACE(row.name);
    const std::string path = root / ("reply" + std::to_string(r));
    auto file = ComPtr<CFileStream>::Attach(new CFileStream);
    ASSERT_EQ(file->InitData(FILESTREAM_WRITE | FILESTREAM_CREATE, std::u16string(path.begin(), path.end()).c_str()), 1);
    server.Enqueue(FakeHttpResponse::WithStatus(200, reply));
    HRESULT hr;
    {
      // The disk limit lasts only for the call; the block ends it before the file is read back.
      testing_support::FullDiskIo disk(row.room, row.error);
      hr = NetworkHttpRequest(nullptr, "a=1", u"127.0.0.1", server.Port(), u"pc/file/download", 3, u"agent",
                              file.Get());
    }
    EXPECT_EQ(hr, row.result);
    // Drops the test's reference to the file stream before its contents are read from disk.
    file = nullptr;
    if (row.result == 1) {
      EXPECT_EQ(testing_support::GetFile(path), reply);
    } else {
      // Only bytes the file system took can be present, so it is the return code, not the file,
      // that tells a whole reply from a cut one.
      EXPECT_LE(testing_support::GetFile(path).size(), row.room);
    }
  }
  // A stream that takes nothing fails the same way.
  auto full = ComPtr<FullStream>::Attach(new FullStream);
  full->InitData(0);
  server.Enqueue(FakeHttpResponse::WithStatus(200, "no room"));
  EXPECT_EQ(NetworkHttpRequest(nullptr, "a=1", u"127.0.0.1", server.Port(), u"/f", 3, u"a", full.Get()), E_FAIL);
}

TEST_F(NetworkHttpTest, FileDownloadsOnlyA200Reply) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.bytes);
    const std::string reply = Pattern(c.bytes);
    server.Enqueue(FakeHttpResponse::WithStatus(c.status, reply));
    auto stream = MakeStream();
    HRESULT hr = NetworkHttpFile(Url("/update/setup.bin").c_str(), u"request", u"agent", stream.Get());
    // Unlike NetworkHttpRequest, success here is S_OK, and a non-200 reply leaves the stream
    // empty.
    EXPECT_EQ(hr, c.status == 200 ? S_OK : E_FAIL);
    EXPECT_EQ(Content(stream.Get()), c.status == 200 ? reply : "");
    EXPECT_EQ(server.Requests().back().method, "GET");
    EXPECT_EQ(server.Requests().back().target, "/update/setup.bin");
  }
}

TEST_F(NetworkHttpTest, FileRefusesOtherSchemesAndShortWrites) {
  auto stream = MakeStream();
  // Only http URLs pass: a file URL or a null URL gives E_UNEXPECTED, while a null stream gives
  // E_INVALIDARG.
  EXPECT_EQ(NetworkHttpFile(u"file:///etc/hostname", nullptr, u"a", stream.Get()), E_UNEXPECTED);
  EXPECT_EQ(NetworkHttpFile(nullptr, nullptr, u"a", stream.Get()), E_UNEXPECTED);
  EXPECT_EQ(NetworkHttpFile(Url("/").c_str(), nullptr, u"a", nullptr), E_INVALIDARG);

  server.Enqueue(FakeHttpResponse::Redirect("file:///etc/hostname"));
  // A redirect to a file URL is refused with E_UNEXPECTED, and nothing is written.
  EXPECT_EQ(NetworkHttpFile(Url("/moved").c_str(), nullptr, u"a", stream.Get()), E_UNEXPECTED);
  EXPECT_EQ(stream->GetLength(), 0u);

  server.Enqueue(FakeHttpResponse::Redirect("/there"));
  server.Enqueue(FakeHttpResponse::WithStatus(200, "moved here"));
  // A relative Location stays on the same origin and is followed.
  EXPECT_EQ(NetworkHttpFile(Url("/moved").c_str(), nullptr, u"a", stream.Get()), S_OK);
  EXPECT_EQ(Content(stream.Get()), "moved here");

  auto full = ComPtr<FullStream>::Attach(new FullStream);
  full->InitData(0);
  server.Enqueue(FakeHttpResponse::WithStatus(200, "no room"));
  // A stream that takes no bytes turns a 200 reply into E_FAIL.
  EXPECT_EQ(NetworkHttpFile(Url("/f").c_str(), nullptr, u"a", full.Get()), E_FAIL);
}

TEST_F(NetworkHttpTest, RedirectsAreFollowedOnlyToAllowedOrigins) {
  FakeHttpServer allowed;
  FakeHttpServer otherPort;  // the allowed host, on a port nobody listed
  FakeHttpServer foreign("127.0.0.2");
  ASSERT_NE(allowed.Port(), 0);
  ASSERT_NE(otherPort.Port(), 0);
  ASSERT_NE(foreign.Port(), 0);
  const std::string allowedEntry = "http://127.0.0.1:" + std::to_string(allowed.Port());
  ScopedEnv entries("VANTYX_REDIRECT_HOSTS", allowedEntry);
  allowed.SetDefaultResponse(FakeHttpResponse::WithStatus(200, "update"));
  otherPort.SetDefaultResponse(FakeHttpResponse::WithStatus(200, "other port"));
  foreign.SetDefaultResponse(FakeHttpResponse::WithStatus(200, "foreign"));
  struct Row {
    int status;
    std::string location;
    HRESULT hr;
    const char* content;
  };
  // Refused in turn: another host, the same host named by a scheme-relative Location, the listed
  // host on an unlisted port, and the listed port under https. Only the exact listed origin is
  // followed, and both 302 and 307 count as redirects.
  const Row rows[] = {
      {307, foreign.BaseUrl() + "/setup.exe", E_UNEXPECTED, ""},
      {302, "//127.0.0.2:" + std::to_string(foreign.Port()) + "/setup.exe", E_UNEXPECTED, ""},
      {302, otherPort.BaseUrl() + "/setup.exe", E_UNEXPECTED, ""},
      {302, "https://127.0.0.1:" + std::to_string(allowed.Port()) + "/setup.exe", E_UNEXPECTED, ""},
      {307, allowed.BaseUrl() + "/setup.exe", S_OK, "update"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.location);
    FakeHttpResponse redirect = FakeHttpResponse::Redirect(row.location);
    redirect.status = row.status;
    server.Enqueue(redirect);
    auto stream = MakeStream();
    EXPECT_EQ(NetworkHttpFile(Url("/update/setup.exe").c_str(), u"update", u"agent", stream.Get()), row.hr);
    EXPECT_EQ(Content(stream.Get()), row.content);
  }

  // A post (the servlet, the pushes) is refused in the same way.
  server.Enqueue(FakeHttpResponse::Redirect(foreign.BaseUrl() + "/collect"));
  auto stream = MakeStream();
  // A refused redirect ends a post with E_FAIL, where NetworkHttpFile gives E_UNEXPECTED, and no
  // reply bytes are kept.
  EXPECT_EQ(NetworkHttpRequest(nullptr, "x", u"127.0.0.1", server.Port(), u"/", 1, u"a", stream.Get()), E_FAIL);
  EXPECT_EQ(Content(stream.Get()), "");
  // None of the refused targets was ever contacted.
  EXPECT_TRUE(foreign.Requests().empty());

  EXPECT_TRUE(otherPort.Requests().empty());

  // An origin named in VANTYX_REDIRECT_HOSTS takes transfers.
  ScopedEnv extra("VANTYX_REDIRECT_HOSTS", allowedEntry + ",127.0.0.2:" + std::to_string(foreign.Port()));
  server.Enqueue(FakeHttpResponse::Redirect(foreign.BaseUrl() + "/setup.exe"));
  EXPECT_EQ(NetworkHttpFile(Url("/update/setup.exe").c_str(), u"update", u"agent", stream.Get()), S_OK);
  EXPECT_EQ(Content(stream.Get()), "foreign");
}

TEST_F(NetworkHttpTest, SendFilePostsTheWholeStreamAndKeepsAnyReply) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.bytes);
    const std::string body = Pattern(c.bytes);
    const std::string reply = "reply " + std::to_string(c.status);
    server.Enqueue(FakeHttpResponse::WithStatus(c.status, reply));
    auto in = MakeStream(body);  // positioned at its end: the whole stream is still sent
    auto out = MakeStream();
    // Any status counts as success here, and the reply is kept whatever its status.
    EXPECT_EQ(NetworkHttpSendFile(in.Get(), u"127.0.0.1", u"servlet/SyncJson", u"agent", out.Get()), S_OK);
    EXPECT_EQ(Content(out.Get()), reply);
    const auto request = server.Requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/servlet/SyncJson");
    EXPECT_EQ(request.body, body);
    // The length sent is the stream's full size, not what remains after its position.
    EXPECT_EQ(*request.Header("Content-Length"), std::to_string(c.bytes));
    EXPECT_EQ(*request.Header("Content-Type"), "application/x-www-form-urlencoded");
  }
}

TEST_F(NetworkHttpTest, SendFileFailsOnAShortBodyStream) {
  auto in = ComPtr<ShortStream>::Attach(new ShortStream);
  in->InitData(0);
  const std::string body = Pattern(4097);
  in->Write(body.data(), DWORD(body.size()));
  auto out = MakeStream();
  // The body falls 5000 bytes short of the announced length, and the send fails.
  EXPECT_EQ(NetworkHttpSendFile(in.Get(), u"127.0.0.1", u"/up", u"agent", out.Get()), E_FAIL);

  EXPECT_EQ(NetworkHttpSendFile(nullptr, u"127.0.0.1", u"/up", u"agent", out.Get()), E_INVALIDARG);
  EXPECT_EQ(NetworkHttpSendFile(in.Get(), nullptr, u"/up", u"agent", out.Get()), E_INVALIDARG);
  EXPECT_EQ(NetworkHttpSendFile(in.Get(), u"127.0.0.1", nullptr, u"agent", out.Get()), E_INVALIDARG);
  EXPECT_EQ(NetworkHttpSendFile(in.Get(), u"127.0.0.1", u"/up", nullptr, out.Get()), E_INVALIDARG);
  EXPECT_EQ(NetworkHttpSendFile(in.Get(), u"127.0.0.1", u"/up", u"agent", nullptr), E_INVALIDARG);
}

TEST_F(NetworkHttpTest, StalledServerHitsTheReceiveTimeout) {
  // This receive timeout is shorter than the 250000 restored in TearDown. The server delays each
  // reply by 120 seconds, so all three calls below fail on the timeout.
  SetNetworkHttpReceiveTimeout(1000);
  FakeHttpResponse silent = FakeHttpResponse::WithStatus(200, "late");
  silent.delay = std::chrono::seconds(120);
  server.SetDefaultResponse(silent);

  auto stream = MakeStream();
  EXPECT_EQ(NetworkHttpRequest(nullptr, "x", u"127.0.0.1", server.Port(), u"/", 1, u"a", stream.Get()), E_FAIL);
  // NetworkHttpFile reports this failure as E_UNEXPECTED, while the other two calls report E_FAIL.
  EXPECT_EQ(NetworkHttpFile(Url("/").c_str(), nullptr, u"a", stream.Get()), E_UNEXPECTED);
  auto in = MakeStream("body");
  EXPECT_EQ(NetworkHttpSendFile(in.Get(), u"127.0.0.1", u"/", u"a", stream.Get()), E_FAIL);

  // A download that stops in the middle of its body.
  FakeHttpResponse stalled = FakeHttpResponse::WithStatus(200, Pattern(50000));
  // The headers are sent and then the body stops at once; the download fails and keeps no partial
  // bytes.
  stalled.stallAfterBodyBytes = 0;
  server.Enqueue(stalled);
  EXPECT_EQ(NetworkHttpFile(Url("/").c_str(), nullptr, u"a", stream.Get()), E_FAIL);
  EXPECT_EQ(stream->GetLength(), 0u);
}

// A transfer that stalls after its headers ends once the stop of its thread's scope is
// set, long before the stall would (it lasts until the server goes away).
TEST_F(NetworkHttpTest, AStopOfTheThreadsScopeEndsAStalledTransfer) {
  FakeHttpResponse stalled = FakeHttpResponse::WithStatus(200, Pattern(50000));
  stalled.stallAfterBodyBytes = 1000;
  server.SetDefaultResponse(stalled);
  struct Row {
    const char* name;
    std::function<HRESULT(IBasicStream* reply)> call;
  };
  auto body = MakeStream("body");
  const Row rows[] = {
      {"request",
       [&](IBasicStream* reply) {
         return NetworkHttpRequest(nullptr, "x", u"127.0.0.1", server.Port(), u"/", 1, u"a", reply);
       }},
      {"file", [&](IBasicStream* reply) { return NetworkHttpFile(Url("/").c_str(), nullptr, u"a", reply); }},
      {"send file",
       [&](IBasicStream* reply) { return NetworkHttpSendFile(body.Get(), u"127.0.0.1", u"/", u"a", reply); }},
  };
  size_t requests = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own stop flag, which the scope binds to the caller thread for as long as
    // the call runs.
    std::atomic<bool> stop{false};
    testing_support::Signal ended;
    HRESULT hr = S_OK;
    std::thread caller([&] {
      const CNetworkHttpStopScope scope(&stop);
      auto reply = MakeStream();
      hr = row.call(reply.Get());
      ended.Set();
    });
    // The server's default reply persists, so its request count grows by one per row. Waiting for
    // that count means the transfer has started before stop is set.
    ASSERT_TRUE(server.WaitForRequests(++requests));
    stop = true;
    const bool endedFirst = ended.Wait();
    EXPECT_TRUE(endedFirst);
    if (!endedFirst) server.Stop();  // ends the stall, so that the caller can be joined
    caller.join();
    // A stopped transfer reports E_FAIL for each of the three calls.
    EXPECT_EQ(hr, E_FAIL);
  }
}

}  // namespace
