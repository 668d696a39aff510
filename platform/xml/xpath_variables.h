// Text variables for XPath queries, so that outside text (an item's key) is bound as
// $name and never pasted into the query where a quote could change what it selects.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/types.h"

namespace platform {

class XPathVariables {
 public:
  // Binds $name to a text, replacing an earlier value of the same name.
  // E_INVALIDARG for a name that is not an XML name or a text with a zero character.
  HRESULT Set(std::u16string_view name, std::u16string_view value);
  bool Empty() const { return m_values.empty(); }

  // UTF-8 names and values, in the order they were bound.
  const std::vector<std::pair<std::string, std::string>>& Values() const { return m_values; }

 private:
  std::vector<std::pair<std::string, std::string>> m_values;
};

// An XPath literal that reads back as exactly `text`: "text" when it holds no double
// quote, 'text' when it holds no single quote, else a concat() of both kinds. For paths
// that must be handed out as text; queries run here bind the text as a variable instead.
std::u16string XPathStringLiteral(std::u16string_view text);

// True for an XML name (as an element or attribute is called): a letter, "_" or ":" or
// any character above 0x7F first, then also digits, "-" and ".".
bool IsXmlName(std::u16string_view name);

}  // namespace platform
