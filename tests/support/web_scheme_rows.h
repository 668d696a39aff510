// The rows of the tests that a web page's link follows the account forms' scheme: the
// VANTYX_WEB_SCHEME value (none: unset) and the address the link must open, for a page of
// the web host 127.0.0.1.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct WebSchemeRow {
  std::optional<std::string> scheme;
  std::string url;
};

inline std::vector<WebSchemeRow> WebSchemeRows(const std::string& page) {
  return {{std::nullopt, "https://127.0.0.1/" + page}, {"http", "http://127.0.0.1/" + page}};
}

}  // namespace testing_support
