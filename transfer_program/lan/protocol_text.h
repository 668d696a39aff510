// The two byte forms of the program's XML documents, in one place.
//
// Serialized form (what SaveToStream writes, UTF-8):
//   the declaration  <?xml version="1.0"?>   (or <?xml version="1.0" standalone="yes"?>
//                    when the document declares standalone="yes"), CR LF,
//   the document     unindented, empty elements as <x/>, attributes in double quotes,
//   CR LF.
// Line form (what goes on the command channel):
//   the 39-byte header <?xml version="1.0" encoding="UTF-8" ?>, the two bytes that
//   followed the declaration (CR LF), then one line per start tag, end tag, empty element
//   and element holding only text (start tag, text and end tag together), each ended by
//   LF, except the last ("</protocol>"), which has none. Taking the line ends out gives
//   the serialized form back, without its declaration and final CR LF.
#pragma once

#include <string>
#include <string_view>

#include "platform/xml/xml_document.h"

namespace protocol_text {

// The serialized form of the document; empty when it has no document element.
std::string Serialize(const platform::XmlDocument& document);

// The line form of a serialized command-channel document: the text is cut after its first
// "</protocol>", everything before its first "?>" becomes the 37 bytes of the header
// before "?>", and the document is written line by line while its DOM is walked. False
// (nothing written) without "?>", without a document element, or when the text does not parse.
bool FormatProtocolText(std::string_view serialized, std::string* lines);

}  // namespace protocol_text
