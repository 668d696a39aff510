/*
 * Parses the two halves of a form post. A request target's query becomes decoded name/value pairs,
 * and a multipart/form-data body becomes parts with their headers, the disposition's name and
 * filename, and raw data. Decode and QuotedParameter are the helpers. Each parser clears its
 * output first and reports malformed input by returning false, keeping whatever it had collected
 * up to that point.
 */
#include "tests/fakes/fake_form_parts.h"

namespace testing_support {

namespace {

// Value of one hexadecimal digit in either letter case, or -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Decode(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      *out += ' ';
    } else if (text[i] == '%') {
      // Both digits must exist: for "%4" at the end, i + 2 reaches the size and decoding fails.
      if (i + 2 >= text.size()) return false;
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      *out += char(hi * 16 + lo);
      i += 2;
    } else {
      *out += text[i];
    }
  }
  return true;
}

// The value of `key="..."` inside a header value, or nothing.
bool QuotedParameter(const std::string& value, const std::string& key, std::string* out) {
  const std::string want = key + "=\"";
  size_t at = 0;
  while ((at = value.find(want, at)) != std::string::npos) {
    // A match counts only at the start or after a blank or ';', so a search for name does not stop
    // inside filename="...", where it follows 'e'.
    if (at == 0 || value[at - 1] == ' ' || value[at - 1] == ';') {
      const size_t begin = at + want.size();
      const size_t end = value.find('"', begin);
      if (end == std::string::npos) return false;
      *out = value.substr(begin, end - begin);
      return true;
    }
    at += want.size();
  }
  return false;
}

}  // namespace

// With no '?', find gives npos and the whole target is the path.
std::string TargetPath(const std::string& target) { return target.substr(0, target.find('?')); }

bool ParseTargetQuery(const std::string& target, std::vector<std::pair<std::string, std::string>>* pairs) {
  pairs->clear();
  const size_t mark = target.find('?');
  if (mark == std::string::npos) return true;
  const std::string query = target.substr(mark + 1);
  size_t at = 0;
  // Running up to at == size visits the empty piece after a trailing '&'; empty pieces, such as
  // the one between "&&", are skipped.
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(at, end - at);
    if (!item.empty()) {
      const size_t eq = item.find('=');
      std::string name, value;
      if (!Decode(item.substr(0, eq), &name)) return false;
      // A piece without '=' becomes a name with an empty value, as "c" gives ("c", "").
      if (eq != std::string::npos && !Decode(item.substr(eq + 1), &value)) return false;
      pairs->emplace_back(name, value);
    }
    at = end + 1;
  }
  return true;
}

std::string MultipartBoundary(const std::string& contentType) {
  const std::string key = "boundary=";
  const size_t at = contentType.find(key);
  if (at == std::string::npos) return {};
  std::string b = contentType.substr(at + key.size());
  // The boundary runs to the next ';' or the end, and one pair of surrounding quotes is removed.
  b = b.substr(0, b.find(';'));
  if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
  return b;
}

bool ParseMultipartBody(const std::string& boundary, const std::string& body, std::vector<FakeFormPart>* parts) {
  parts->clear();
  if (boundary.empty()) return false;
  const std::string first = "--" + boundary + "\r\n";
  const std::string next = "\r\n--" + boundary;
  if (body.compare(0, first.size(), first) != 0) return false;
  size_t at = first.size();
  for (;;) {
    FakeFormPart part;
    const size_t headersEnd = body.find("\r\n\r\n", at);
    if (headersEnd == std::string::npos) return false;
    size_t line = at;
    while (line < headersEnd) {
      size_t e = body.find("\r\n", line);
      if (e > headersEnd) e = headersEnd;
      const std::string field = body.substr(line, e - line);
      const size_t colon = field.find(':');
      if (colon == std::string::npos) return false;
      std::string value = field.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      part.headers.emplace_back(field.substr(0, colon), value);
      // The header name must equal Content-Disposition exactly, letter case included, for name and
      // filename to be read.
      if (field.compare(0, colon, "Content-Disposition") == 0) {
        QuotedParameter(value, "name", &part.name);
        part.hasFileName = QuotedParameter(value, "filename", &part.fileName);
      }
      line = e + 2;
    }
    const size_t dataBegin = headersEnd + 4;
    // Data ends at the first CR LF followed by "--" and the boundary, so a line "--X" inside the
    // data stays data when the boundary is XY.
    const size_t dataEnd = body.find(next, dataBegin);
    if (dataEnd == std::string::npos) return false;
    part.data = body.substr(dataBegin, dataEnd - dataBegin);
    parts->push_back(std::move(part));
    at = dataEnd + next.size();
    // After a delimiter, "--" CR LF must be the very end of the body; otherwise CR LF must follow
    // and another part begins.
    if (body.compare(at, 4, "--\r\n") == 0) return at + 4 == body.size();
    if (body.compare(at, 2, "\r\n") != 0) return false;
    at += 2;
  }
}

}  // namespace testing_support
