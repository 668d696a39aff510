/*
 * Converts the program's XML documents between their two byte forms. Serialize rebuilds the
 * declaration and joins the Xml() text of the top-level nodes. FormatProtocolText parses
 * serialized text back into a DOM and walks it with WriteLines. Elements holding only text stay on
 * one line; any other element is written as its start tag, its children, then its end tag, each on
 * its own line.
 */
#include "transfer_program/lan/protocol_text.h"

#include "platform/base/convert.h"
#include "platform/xml/xml_node.h"
#include "transfer_program/lan/lan_service_protocol.h"

using platform::XmlNode;
using platform::XmlNodeType;

namespace protocol_text {

namespace {

// The start tag at the front of an element's serialized text: up to the first ">" that
// is not inside an attribute value (values are always in double quotes there).
std::u16string StartTag(std::u16string_view xml) {
  bool quoted = false;
  for (size_t i = 0; i < xml.size(); ++i) {
    // Toggling on every quote skips a '>' inside a value, so <a b="x>y"> is cut as a whole.
    if (xml[i] == u'"') quoted = !quoted;
    if (xml[i] == u'>' && !quoted) return std::u16string(xml.substr(0, i + 1));
  }
  return std::u16string(xml);
}

// An element with no children counts as holding only text, so <x/> gets one line.
bool HoldsOnlyText(const XmlNode& element) {
  const platform::XmlNodeList children = element.ChildNodes();
  for (size_t i = 0; i < children.Length(); ++i) {
    const XmlNodeType type = children.Item(i).Type();
    if (type != XmlNodeType::Text && type != XmlNodeType::CData) return false;
  }
  return true;
}

void WriteLines(const XmlNode& node, std::u16string* out) {
  const std::u16string xml = node.Xml();
  if (node.Type() != XmlNodeType::Element || HoldsOnlyText(node)) {
    *out += xml;
    *out += u'\n';
    return;
  }
  *out += StartTag(xml);
  *out += u'\n';
  const platform::XmlNodeList children = node.ChildNodes();
  // Recursion depth follows the document's nesting.
  for (size_t i = 0; i < children.Length(); ++i) WriteLines(children.Item(i), out);
  *out += u"</" + node.Name() + u">\n";
}

// The value of standalone in a declaration's text, or empty.
std::u16string StandaloneValue(std::u16string_view declaration) {
  const size_t at = declaration.find(u"standalone=");
  // "standalone=" is 11 characters, so at+11 is the opening quote and the value starts at at+12.
  // Either quote kind works: standalone='yes' gives "yes".
  if (at == std::u16string_view::npos || at + 12 > declaration.size()) return {};
  const char16_t quote = declaration[at + 11];
  const size_t end = declaration.find(quote, at + 12);
  if (end == std::u16string_view::npos) return {};
  return std::u16string(declaration.substr(at + 12, end - at - 12));
}

}  // namespace

std::string Serialize(const platform::XmlDocument& document) {
  std::u16string declaration = u"<?xml version=\"1.0\"?>";
  std::u16string body;
  const platform::XmlNodeList children = document.ChildNodes();
  for (size_t i = 0; i < children.Length(); ++i) {
    const XmlNode child = children.Item(i);
    // The document's own declaration is dropped; only standalone="yes" carries over. Other
    // top-level nodes keep their order in the body.
    if (child.Type() == XmlNodeType::ProcessingInstruction && child.Name() == u"xml") {
      if (StandaloneValue(child.Xml()) == u"yes") declaration = u"<?xml version=\"1.0\" standalone=\"yes\"?>";
      continue;
    }
    body += child.Xml();
  }
  // Checked after the loop, so a document without an element yields an empty string.
  if (document.DocumentElement().IsNull()) return {};
  return platform::Utf16ToUtf8(declaration + u"\r\n" + body + u"\r\n");
}

bool FormatProtocolText(std::string_view serialized, std::string* lines) {
  const size_t trailer = serialized.find(kProtocolTrailer);
  // Whatever follows the first trailer is cut off before parsing.
  if (trailer != std::string_view::npos) serialized = serialized.substr(0, trailer + kProtocolTrailer.size());
  const size_t close = serialized.find("?>");
  if (close == std::string_view::npos) return false;
  std::string_view rest = serialized.substr(close + 2);
  // The serializer's line end after the declaration stays as it is.
  std::string_view lineEnd;
  const size_t start = rest.find('<');
  if (start == std::string_view::npos) return false;
  // The bytes between "?>" and the first '<' are copied as they are into the line form.
  lineEnd = rest.substr(0, start);
  platform::XmlDocument document;
  if (document.LoadXml(platform::Utf8ToUtf16(rest.substr(start))) != S_OK) return false;
  const XmlNode root = document.DocumentElement();
  if (root.IsNull()) return false;
  std::u16string text;
  WriteLines(root, &text);
  // WriteLines always appends at least one '\n', so the pop_back has a character to remove.
  text.pop_back();  // the last tag has no line end
  // The header's bytes before its "?>" are written, then "?>" again, then the line end taken from
  // the input.
  std::string out(kProtocolHeader.substr(0, kProtocolHeader.size() - 2));
  out += "?>";
  out += lineEnd;
  out += platform::Utf16ToUtf8(text);
  *lines = std::move(out);
  return true;
}

}  // namespace protocol_text
