#include "common/settings/xml_item_index.h"

#include <algorithm>

#include "platform/xml/xpath_variables.h"

using platform::XmlNode;
using platform::XmlNodeList;

namespace {

// Lists seen in one revision of a document; a caller walks one or two at a time.
constexpr size_t kMaxLists = 8;

// Every step an element name, so that the predicate after them belongs to the last one.
bool IsItemPath(std::u16string_view path) {
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find(u'/', begin);
    if (end == std::u16string_view::npos) end = path.size();
    if (!platform::IsXmlName(path.substr(begin, end - begin))) return false;
    begin = end + 1;
  }
  return true;
}

// "steps/item[@name=\"%s\"]" (or with ' quotes) gives "steps/item" and "name".
bool SplitKeyPredicate(std::u16string_view listPath, std::u16string_view* itemPath, std::u16string_view* attribute) {
  const size_t open = listPath.rfind(u"[@");
  if (open == std::u16string_view::npos) return false;
  const std::u16string_view predicate = listPath.substr(open + 2);
  const size_t equals = predicate.find(u'=');
  if (equals == std::u16string_view::npos) return false;
  const std::u16string_view value = predicate.substr(equals + 1);
  if (value != u"\"%s\"]" && value != u"'%s']") return false;
  *itemPath = listPath.substr(0, open);
  *attribute = predicate.substr(0, equals);
  return IsItemPath(*itemPath) && platform::IsXmlName(*attribute) && attribute->find(u':') == std::u16string_view::npos;
}

// The path compares the key's UTF-8 form with the attribute's bytes; the table holds the
// attributes' UTF-16 form. The two agree for every key without U+FFFD or a lone surrogate:
// a lone surrogate goes to UTF-8 as U+FFFD, and a U+FFFD in the table may stand for bytes
// that are no UTF-8, which the path never matches.
bool IsPlainKey(std::u16string_view key) {
  for (size_t i = 0; i < key.size(); ++i) {
    const char16_t c = key[i];
    if (c == 0xFFFD || (c >= 0xDC00 && c <= 0xDFFF)) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == key.size() || key[i + 1] < 0xDC00 || key[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

}  // namespace

CXmlItemIndex::Lookup CXmlItemIndex::Find(const XmlNode& context, std::u16string_view listPath,
                                          std::u16string_view key, XmlNode* item) {
  std::u16string_view itemPath, attribute;
  if (!SplitKeyPredicate(listPath, &itemPath, &attribute) || !IsPlainKey(key)) return Lookup::NotIndexed;
  const uint64_t revision = context.DocumentRevision();
  if (revision != m_revision) {
    m_lists.clear();
    m_revision = revision;
  }
  const auto list = std::find_if(m_lists.begin(), m_lists.end(), [&](const List& l) {
    return l.context.IsSameNode(context) && l.listPath == listPath;
  });
  if (list == m_lists.end()) {
    // Asked once: the path answers, which costs no more than a table would.
    if (m_lists.size() == kMaxLists) m_lists.erase(m_lists.begin());
    List& added = m_lists.emplace_back();
    added.context = context;
    added.listPath = listPath;
    return Lookup::NotIndexed;
  }
  if (!list->built) Build(itemPath, attribute, &*list);
  if (list->unusable) return Lookup::NotIndexed;
  const auto found = list->items.find(std::u16string(key));
  if (found == list->items.end()) return Lookup::Missing;
  *item = found->second;
  return Lookup::Found;
}

void CXmlItemIndex::Clear() {
  m_lists.clear();
  m_revision = 0;
}

void CXmlItemIndex::Build(std::u16string_view itemPath, std::u16string_view attribute, List* list) {
  // Marked built only when done: a table cut short by a failed allocation is made again.
  list->items.clear();
  XmlNodeList nodes;
  if (list->context.SelectNodes(itemPath, &nodes) == S_OK) {
    list->items.reserve(nodes.Length());
    std::u16string value;
    for (size_t i = 0; i < nodes.Length() && !list->unusable; ++i) {
      const XmlNode node = nodes.Item(i);
      const HRESULT hr = node.GetAttribute(attribute, &value);
      if (hr == S_OK) {
        list->items.try_emplace(value, node);  // the first in document order wins, as with the path
      } else if (hr != S_FALSE && hr != E_FAIL) {  // E_FAIL: not an element, so no attribute
        list->unusable = true;
      }
    }
  } else {
    list->unusable = true;
  }
  if (list->unusable) list->items.clear();
  list->built = true;
}
