// The synchronisation servlet on 127.0.0.1: form posts (application/x-www-form-urlencoded)
// answered with scripted JSON. Built on the fake HTTP server; the form bodies are decoded
// by the servlet's own small parser.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/fake_http_server.h"

namespace testing_support {

struct FakeServletRequest {
  std::string method;
  std::string path;                                       // the request target without its query
  std::vector<std::pair<std::string, std::string>> form;  // in body order, decoded
  std::string body;                                       // as sent
  std::string contentType;                                // the Content-Type header, or empty

  // The first value of a form field, or nothing.
  const std::string* Field(const std::string& name) const;
};

class FakeServlet {
 public:
  FakeServlet();  // listening when constructed
  unsigned short Port() const { return m_http.Port(); }
  std::string Host() const { return "127.0.0.1"; }

  // Replies in the order scripted; then the default, an empty JSON object. A reply with a
  // delay is held that long (Stop ends the wait).
  void EnqueueJson(std::string json, int status = 200, std::chrono::milliseconds delay = {});
  std::vector<FakeServletRequest> Requests() const;
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return m_http.WaitForRequests(count, timeout);
  }
  void Stop() { m_http.Stop(); }

 private:
  FakeHttpServer m_http;
};

// Decodes a form body: fields split at '&', name and value at the first '=', '+' read as
// a blank and "%XX" as that byte; a '%' not followed by two hex digits stays as it is.
std::vector<std::pair<std::string, std::string>> DecodeForm(const std::string& body);

}  // namespace testing_support
