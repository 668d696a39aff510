#include "common/settings/xml_item_member.h"

#include <new>
#include <vector>

#include "platform/xml/xpath_variables.h"

using platform::XmlNode;
using platform::XmlNodeType;

namespace xml_item_member {

namespace {

// A name XPath compares as it is written: no prefix to resolve.
bool IsPlainName(std::u16string_view name) {
  return platform::IsXmlName(name) && name.find(u':') == std::u16string_view::npos;
}

// "a/b/@c" gives the steps a, b and the attribute c. False for any other shape, and for an
// attribute that declares a namespace, which XPath does not list among the attributes.
bool SplitPath(std::u16string_view path, std::vector<std::u16string_view>* steps, std::u16string_view* attribute) {
  if (path.empty()) return false;
  size_t begin = 0;
  for (;;) {
    const size_t end = path.find(u'/', begin);
    const std::u16string_view step = path.substr(begin, end == std::u16string_view::npos ? end : end - begin);
    if (end == std::u16string_view::npos && !step.empty() && step[0] == u'@') {
      *attribute = step.substr(1);
      return IsPlainName(*attribute) && attribute->substr(0, 5) != u"xmlns";
    }
    if (!IsPlainName(step)) return false;
    steps->push_back(step);
    if (end == std::u16string_view::npos) return true;
    begin = end + 1;
  }
}

// Depth first over the children in their order, so the first match is the first in
// document order.
bool FindFirst(const XmlNode& element, const std::vector<std::u16string_view>& steps, size_t depth,
               std::u16string_view attribute, std::u16string* text) {
  if (depth == steps.size()) {
    if (attribute.empty()) {
      *text = element.Text();
      return true;
    }
    const HRESULT hr = element.GetAttribute(attribute, text);
    if (FAILED(hr)) throw std::bad_alloc();  // the store's guard makes it E_OUTOFMEMORY
    return hr == S_OK;
  }
  const platform::XmlNodeList children = element.ChildNodes();
  for (size_t i = 0; i < children.Length(); ++i) {
    const XmlNode child = children.Item(i);
    if (child.Type() == XmlNodeType::Element && child.Name() == steps[depth] &&
        FindFirst(child, steps, depth + 1, attribute, text)) {
      return true;
    }
  }
  return false;
}

}  // namespace

Lookup ReadText(const XmlNode& item, std::u16string_view nodePath, std::u16string* text) {
  std::vector<std::u16string_view> steps;
  std::u16string_view attribute;
  if (item.Type() != XmlNodeType::Element || !SplitPath(nodePath, &steps, &attribute)) return Lookup::NotPlain;
  return FindFirst(item, steps, 0, attribute, text) ? Lookup::Found : Lookup::Missing;
}

bool IsPlainPath(std::u16string_view nodePath) {
  std::vector<std::u16string_view> steps;
  std::u16string_view attribute;
  return SplitPath(nodePath, &steps, &attribute);
}

}  // namespace xml_item_member
