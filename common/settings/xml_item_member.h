// The member of a list item that a key-table row's node path names ("NAME", "@length",
// "info/file/@name"), found by walking the item's children rather than running the path:
// a path of element names and at most a final attribute selects, as XPath does, the first
// match in document order. Any other path is left to XPath.
#pragma once

#include <string>
#include <string_view>

#include "platform/xml/xml_node.h"

namespace xml_item_member {

enum class Lookup {
  Found,    // *text holds the match's text: an element's text (all text below it) or an attribute's value
  Missing,  // the path selects nothing below the item
  NotPlain  // no answer: run the path (another shape of path, or an item that is no element)
};

Lookup ReadText(const platform::XmlNode& item, std::u16string_view nodePath, std::u16string* text);

// True for a path of that shape: element names, then at most one attribute.
bool IsPlainPath(std::u16string_view nodePath);

}  // namespace xml_item_member
