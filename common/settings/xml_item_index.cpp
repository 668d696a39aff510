#include "common/settings/xml_item_index.h"

#include <algorithm>
#include <new>

#include "platform/xml/xpath_variables.h"

using platform::XmlNode;
using platform::XmlNodeList;
using platform::XmlNodeType;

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

std::vector<std::u16string> SplitSteps(std::u16string_view itemPath) {
  std::vector<std::u16string> steps;
  size_t begin = 0;
  for (;;) {
    const size_t end = itemPath.find(u'/', begin);
    steps.emplace_back(itemPath.substr(begin, end == std::u16string_view::npos ? end : end - begin));
    if (end == std::u16string_view::npos) return steps;
    begin = end + 1;
  }
}

// True when an element named `name` follows `node` among its parent's children.
bool NamedSiblingFollows(const XmlNode& node, std::u16string_view name) {
  const XmlNodeList siblings = node.ParentNode().ChildNodes();
  for (size_t i = siblings.Length(); i-- > 0;) {
    const XmlNode sibling = siblings.Item(i);
    if (sibling.IsSameNode(node)) return false;
    if (sibling.Type() == XmlNodeType::Element && sibling.Name() == name) return true;
  }
  return false;
}

// The elements below `element` that the steps from `depth` on select, in document order.
void CollectItems(const XmlNode& element, const std::vector<std::u16string>& steps, size_t depth,
                  std::vector<XmlNode>* items) {
  if (depth == steps.size()) {
    items->push_back(element);
    return;
  }
  const XmlNodeList children = element.ChildNodes();
  for (size_t i = 0; i < children.Length(); ++i) {
    const XmlNode child = children.Item(i);
    if (child.Type() == XmlNodeType::Element && child.Name() == steps[depth]) {
      CollectItems(child, steps, depth + 1, items);
    }
  }
}

}  // namespace

CXmlItemIndex::Lookup CXmlItemIndex::Find(const XmlNode& context, std::u16string_view listPath,
                                          std::u16string_view key, XmlNode* item) {
  std::u16string_view itemPath, attribute;
  if (!SplitKeyPredicate(listPath, &itemPath, &attribute) || !IsPlainKey(key)) return Lookup::NotIndexed;
  // Only elements and the document: the changes the index follows free no other node, so a
  // context it keeps is never freed under it.
  const XmlNodeType contextType = context.Type();
  if (contextType != XmlNodeType::Element && contextType != XmlNodeType::Document) return Lookup::NotIndexed;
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
    added.steps = SplitSteps(itemPath);
    added.attribute = attribute;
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

void CXmlItemIndex::NoteAppended(const XmlNode& added, uint64_t before) {
  if (m_revision != before || m_lists.empty()) return;  // tables of another state: Find drops them
  try {
    for (List& list : m_lists) {
      if (list.built && !list.unusable) TakeAppended(added, &list);
    }
    m_revision = added.DocumentRevision();
  } catch (const std::bad_alloc&) {
    Clear();
  }
}

void CXmlItemIndex::NoteTextReplaced(const XmlNode& element, uint64_t before) {
  if (m_revision == before) m_revision = element.DocumentRevision();
}

void CXmlItemIndex::TakeAppended(const XmlNode& added, List* list) {
  // The path from the context down to `added`, `added` first. An element deeper than the
  // items holds none; one not below the context is none of its items.
  std::vector<XmlNode> chain;
  for (XmlNode node = added; !node.IsSameNode(list->context); node = node.ParentNode()) {
    if (node.IsNull() || chain.size() == list->steps.size()) return;
    chain.push_back(node);
  }
  if (chain.empty()) return;
  const size_t depth = chain.size();
  for (size_t i = 0; i < depth; ++i) {
    if (chain[depth - 1 - i].Name() != list->steps[i]) return;
  }
  std::vector<XmlNode> items;
  CollectItems(added, list->steps, depth, &items);
  if (items.empty()) return;
  // The new items follow every earlier one in document order, so an earlier item keeps its
  // key, unless an ancestor of `added` has a later sibling that may hold items: then the
  // table is made again when next asked.
  for (size_t i = 1; i < depth; ++i) {
    if (NamedSiblingFollows(chain[i], list->steps[depth - 1 - i])) {
      list->built = false;
      list->items.clear();
      return;
    }
  }
  std::u16string value;
  for (const XmlNode& item : items) {
    const HRESULT hr = item.GetAttribute(list->attribute, &value);
    if (hr == S_OK) {
      list->items.try_emplace(value, item);
    } else if (hr != S_FALSE) {
      list->built = false;
      list->items.clear();
      return;
    }
  }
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
