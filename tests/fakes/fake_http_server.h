// A scripted HTTP/1.1 server on a loopback address (127.0.0.1 unless given; nothing
// outside 127.0.0.0/8) with an ephemeral port, written from the wire format. Each
// connection carries one request; every request is recorded. Replies come from a queue
// of scripted responses, then from the responder when one is set, else from the default
// response.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

struct FakeHttpRequest {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header of that name (any letter case), or nothing.
  const std::string* Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const { return Header(name) != nullptr; }
};

struct FakeHttpResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added
  std::string body;
  // Silence before the status line; the server gives up when the client goes away.
  std::chrono::milliseconds delay{0};
  // Sends only this many body bytes (with the full Content-Length), then stalls until the
  // client goes away; npos sends everything.
  size_t stallAfterBodyBytes = std::string::npos;
  // > 0: the body goes one byte per step, until the client goes away.
  std::chrono::milliseconds bodyByteStep{0};

  static FakeHttpResponse WithStatus(int status, std::string body = {});
  // A redirect to `location` (302 unless another status is given).
  static FakeHttpResponse Redirect(const std::string& location, int status = 302);
};

class FakeHttpServer {
 public:
  // Listening when constructed; Port() is 0 when that failed.
  explicit FakeHttpServer(const std::string& address = "127.0.0.1");
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  unsigned short Port() const { return m_port; }
  std::string BaseUrl() const;  // "http://<address>:<port>"

  void Enqueue(FakeHttpResponse response);
  void SetDefaultResponse(FakeHttpResponse response);
  // Answers each request by its contents; called on the server's thread.
  using Responder = std::function<FakeHttpResponse(const FakeHttpRequest& request)>;
  void SetResponder(Responder responder);

  std::vector<FakeHttpRequest> Requests() const;
  // Waits until at least `count` requests were recorded.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  void Stop();  // closes the listener and joins the thread; idempotent

 private:
  void Run();
  void Serve(int client);
  bool ReadRequest(int client, FakeHttpRequest& request);
  bool WaitReadable(int fd, std::chrono::milliseconds timeout);
  bool Idle(int client, std::chrono::milliseconds timeout);
  FakeHttpResponse NextResponse(const FakeHttpRequest& request);

  int m_listener = -1;
  int m_wake[2] = {-1, -1};
  std::string m_address;
  unsigned short m_port = 0;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::deque<FakeHttpResponse> m_script;
  FakeHttpResponse m_default;
  Responder m_responder;
  std::vector<FakeHttpRequest> m_requests;
};

}  // namespace testing_support
