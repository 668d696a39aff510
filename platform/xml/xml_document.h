// XmlDocument: an XML document in memory, the document node of its own tree.
// No DTD is accepted and no entity but the five predefined ones is known.
#pragma once

#include <string>
#include <string_view>

#include "platform/xml/xml_node.h"

namespace platform {

class XmlDocument : public XmlNode {
 public:
  XmlDocument() = default;

  // Starts a new empty document (old handles keep the old one). E_OUTOFMEMORY.
  HRESULT Create();
  // Parses the text into a new document: S_OK; S_FALSE and an empty document when the
  // text is not one well-formed document (also for a DTD); E_OUTOFMEMORY.
  HRESULT LoadXml(std::u16string_view text);
  // The document element, or a null node.
  XmlNode DocumentElement() const;
  // Writes the document to a file, in UTF-16 with a byte-order mark when its declaration
  // names UTF-16, else in UTF-8. E_UNEXPECTED without a document, E_FAIL when the file
  // cannot be written.
  HRESULT Save(std::u16string_view path) const;
};

}  // namespace platform
