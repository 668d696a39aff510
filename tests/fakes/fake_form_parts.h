// What a form post carries, as the sync service reads it: the query of the request target
// and the parts of a multipart/form-data body. Written from the wire formats (RFC 3986
// query with form encoding; RFC 7578 parts), independent of any encoder of ours.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// The path of a request target, without its query.
std::string TargetPath(const std::string& target);

// The query's name=value pairs in order, decoded: '+' a blank, "%XX" a byte. False when a
// '%' is not followed by two hexadecimal digits.
bool ParseTargetQuery(const std::string& target, std::vector<std::pair<std::string, std::string>>* pairs);

struct FakeFormPart {
  std::vector<std::pair<std::string, std::string>> headers;  // as sent
  std::string name;      // the disposition's name="..."
  std::string fileName;  // the disposition's filename="...", as sent (not decoded)
  bool hasFileName = false;
  std::string data;      // the bytes between the part's blank line and the CR LF before the next delimiter
};

// The boundary named by a Content-Type value ("multipart/form-data; boundary=..."), or "".
std::string MultipartBoundary(const std::string& contentType);

// Splits the body at "--" boundary lines. False when the body does not start with the first
// delimiter, a part has no blank line after its headers, or the closing delimiter
// "--boundary--" CR LF is not the body's end.
bool ParseMultipartBody(const std::string& boundary, const std::string& body, std::vector<FakeFormPart>* parts);

}  // namespace testing_support
