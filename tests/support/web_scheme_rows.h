// The rows of the tests that a web page's link follows the account forms' scheme and port:
// the VANTYX_WEB_SCHEME value (none: unset) and the address the link must open, for a page
// of the web host 127.0.0.1 whose forms go to `port` (VANTYX_WEB_PORT).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct WebSchemeRow {
  std::optional<std::string> scheme;
  std::string url;
};

inline std::vector<WebSchemeRow> WebSchemeRows(const std::string& page, unsigned short port) {
  const std::string at = "127.0.0.1:" + std::to_string(port) + "/" + page;
  return {{std::nullopt, "https://" + at}, {"http", "http://" + at}};
}

}  // namespace testing_support
