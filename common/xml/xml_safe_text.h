// Texts that XML 1.0 can carry. Its characters are tab, LF, CR, U+0020 to U+D7FF, U+E000 to
// U+FFFD and U+10000 to U+10FFFF; a document holding any other, raw or as a character
// reference ("&#1;"), is refused by a conforming parser. The DOM takes them and its writer
// spells the controls as references, so what goes out is made safe here.
#pragma once

#include <string>
#include <string_view>

// `text` with every character XML 1.0 cannot carry (controls other than tab, LF and CR;
// U+FFFE, U+FFFF; a surrogate without its pair) replaced by U+FFFD.
std::u16string XmlSafeText(std::u16string_view text);

// A serialized document (UTF-8) with every character XML 1.0 cannot carry replaced by
// U+FFFD wherever it stands: written raw, as a character reference in text or in an
// attribute value, or as bytes that are no UTF-8. References to characters XML can carry
// (as "&#10;" in an attribute) stay as they are; CDATA sections, comments and processing
// instructions read no references, so only their raw characters are replaced.
std::string XmlSafeDocument(std::string_view utf8);
