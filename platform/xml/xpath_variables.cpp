/*
 * Checks XML names, stores bound XPath variables and builds XPath string literals. Set validates
 * the name and value, converts both to UTF-8 and looks for the name by linear search. A repeated
 * name replaces its value in place, so Values keeps the order of first binding. XPathStringLiteral
 * uses a quote kind the text lacks, or else splits the text at double quotes into a concat() call.
 */
#include "platform/xml/xpath_variables.h"

#include "platform/base/convert.h"

namespace platform {

namespace {

bool IsNameStart(char16_t c) {
  // Every UTF-16 unit above 0x7F is accepted, surrogate halves included.
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u':' || c > 0x7F;
}

bool IsNameChar(char16_t c) {
  return IsNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
}

}  // namespace

bool IsXmlName(std::u16string_view name) {
  if (name.empty() || !IsNameStart(name[0])) return false;
  for (char16_t c : name) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

HRESULT XPathVariables::Set(std::u16string_view name, std::u16string_view value) {
  // A variable name is an XML name without a colon (no namespaces here).
  if (!IsXmlName(name) || name.find(u':') != std::u16string_view::npos) return E_INVALIDARG;
  // A zero character would end the C string that the value becomes for pugixml.
  if (value.find(u'\0') != std::u16string_view::npos) return E_INVALIDARG;
  std::string n = Utf16ToUtf8(name);
  std::string v = Utf16ToUtf8(value);
  for (auto& entry : m_values) {
    if (entry.first == n) {
      entry.second = std::move(v);
      return S_OK;
    }
  }
  m_values.emplace_back(std::move(n), std::move(v));
  return S_OK;
}

namespace {

void AppendQuoted(std::u16string& out, char16_t quote, std::u16string_view text) {
  out += quote;
  out.append(text);
  out += quote;
}

}  // namespace

std::u16string XPathStringLiteral(std::u16string_view text) {
  std::u16string out;
  if (text.find(u'"') == std::u16string_view::npos) {
    AppendQuoted(out, u'"', text);
    return out;
  }
  if (text.find(u'\'') == std::u16string_view::npos) {
    AppendQuoted(out, u'\'', text);
    return out;
  }
  // Both kinds: runs without double quotes in "...", each double quote as '"'.
  out = u"concat(";
  size_t start = 0;
  bool first = true;
  for (;;) {
    const size_t q = text.find(u'"', start);
    const size_t end = q == std::u16string_view::npos ? text.size() : q;
    // Empty runs, from a leading, trailing or repeated double quote, add no part. For example,
    // a"b'c gives concat("a",'"',"b'c"): the run "a" ends at q = 1, then the quote part is added,
    // then the tail "b'c" runs to the end.
    if (end > start) {
      if (!first) out += u',';
      AppendQuoted(out, u'"', text.substr(start, end - start));
      first = false;
    }
    if (q == std::u16string_view::npos) break;
    if (!first) out += u',';
    AppendQuoted(out, u'\'', u"\"");
    first = false;
    start = q + 1;
  }
  out += u')';
  return out;
}

}  // namespace platform
