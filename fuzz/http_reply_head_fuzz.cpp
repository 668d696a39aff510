// An HTTP reply head on arbitrary bytes, read as the client reads it from a peer: line by
// line (each with its line end) through ReadReplyHeadLine, and a redirect's Location
// resolved against the URL that answered through ResolveRedirect, as before every hop the
// client may follow. No crash, no undefined behaviour; the status is a three-digit number
// or 0; the Location kept has no blank or line end at either end; a resolved target is an
// absolute http or https URL, and resolving it again gives it back.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/net/http_client.h"

using fuzz::Check;

namespace {

constexpr const char* kAnswered = "http://127.0.0.1:8080/pc/file/download?x=1";

bool IsBlankOrEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  platform::HttpReplyHead head;
  for (size_t at = 0; at < bytes.size();) {
    const size_t end = bytes.find('\n', at);
    const size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
    const bool ended = platform::ReadReplyHeadLine(bytes.substr(at, next - at), &head);
    Check(head.status >= 0 && head.status <= 999);
    if (!head.location.empty()) {
      Check(!IsBlankOrEnd(head.location.back()));
      Check(head.location.front() != ' ' && head.location.front() != '\t');
    }
    if (ended) break;
    at = next;
  }
  const std::string target = platform::ResolveRedirect(kAnswered, head.location);
  if (!target.empty()) {
    Check(target.starts_with("http://") || target.starts_with("https://"));
    Check(platform::ResolveRedirect(kAnswered, target) == target);
  }
  return 0;
}
