/*
 * Decodes URL-encoded form bodies and wraps the fake HTTP server as a servlet that answers in
 * JSON. EnqueueJson turns each scripted reply into a JSON response for the underlying server,
 * which falls back to the empty-object default set in the constructor. Requests reads back the
 * server's recorded requests and reshapes each one, cutting the query from the target and decoding
 * the body as a form.
 */
#include "tests/fakes/fake_servlet.h"

namespace testing_support {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string DecodeComponent(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      // For example "%7B" gives 7*16+11 = 123, and i then skips the two digits.
      out += char(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

FakeHttpResponse Json(std::string json, int status) {
  FakeHttpResponse r = FakeHttpResponse::WithStatus(status, std::move(json));
  r.headers.emplace_back("Content-Type", "application/json;charset=UTF-8");
  return r;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> DecodeForm(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> fields;
  size_t start = 0;
  // The <= lets the text after the last '&' be taken. An empty body yields one empty field, which
  // is skipped, so the result is empty.
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string field = body.substr(start, end - start);
    if (!field.empty()) {
      const size_t eq = field.find('=');
      if (eq == std::string::npos) {
        fields.emplace_back(DecodeComponent(field), std::string());
      } else {
        fields.emplace_back(DecodeComponent(field.substr(0, eq)), DecodeComponent(field.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return fields;
}

// The scan runs in body order, so a repeated name returns its first value. The pointer points into
// form.
const std::string* FakeServletRequest::Field(const std::string& name) const {
  for (const auto& [n, v] : form) {
    if (n == name) return &v;
  }
  return nullptr;
}

FakeServlet::FakeServlet() { m_http.SetDefaultResponse(Json("{}", 200)); }

void FakeServlet::EnqueueJson(std::string json, int status, std::chrono::milliseconds delay) {
  FakeHttpResponse response = Json(std::move(json), status);
  response.delay = delay;
  m_http.Enqueue(std::move(response));
}

std::vector<FakeServletRequest> FakeServlet::Requests() const {
  std::vector<FakeServletRequest> requests;
  for (const FakeHttpRequest& r : m_http.Requests()) {
    FakeServletRequest request;
    request.method = r.method;
    // When there is no '?', find returns npos and substr keeps the whole target.
    request.path = r.target.substr(0, r.target.find('?'));
    // The body is decoded as a form whatever its Content-Type.
    request.form = DecodeForm(r.body);
    request.body = r.body;
    if (const std::string* type = r.Header("Content-Type")) request.contentType = *type;
    requests.push_back(std::move(request));
  }
  return requests;
}

}  // namespace testing_support
