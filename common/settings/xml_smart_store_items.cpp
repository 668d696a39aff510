// The list operations of CXMLSmartStore: items addressed by their key below a container.
#include <algorithm>

#include "common/settings/setting_text.h"
#include "common/settings/smart_store_support.h"
#include "common/settings/xml_item_member.h"
#include "common/settings/xml_smart_store.h"
#include "platform/base/wstr.h"
#include "platform/xml/xpath_variables.h"

using platform::ScopedVariant;
using platform::XmlNode;
using platform::XmlNodeList;
using platform::XPathVariables;
using smart_store::Guard;
using smart_store::GuardBool;

namespace {

// Binds the key under the name smart_store::kKeyVariable, so a path can refer to it as "$" plus
// that name, as HasItem does when it builds its key-step test. The callers check the key for null
// before calling.
HRESULT BindKeyVariable(LPCWSTR key, XPathVariables* variables) {
  return variables->Set(smart_store::kKeyVariable, std::u16string_view(key, platform::WStrLen(key)));
}

// Key texts of items are compared by length and then without regard to case (A-Z).
bool SameKey(std::u16string_view text, std::u16string_view key) {
  // The lengths are compared first, so "Red" matches "RED" but not "Red ". Only RemoveItem uses
  // this; HasItem's bare-path branch compares the key exactly instead.
  return text.size() == key.size() && platform::IEquals(text, key);
}

// True when the element has an element among its children.
bool HasChildElement(const XmlNode& element) {
  const XmlNodeList children = element.ChildNodes();
  // Text, comment and other non-element children do not count, so an element that holds only text
  // gives false.
  for (size_t i = 0; i < children.Length(); ++i) {
    if (children.Item(i).Type() == platform::XmlNodeType::Element) return true;
  }
  return false;
}

// Gives 1 only when the node has a parent and RemoveChild returns exactly S_OK. A node with no
// parent gives 0 and stays where it is.
BOOL RemoveFromParent(const XmlNode& node) {
  XmlNode parent = node.ParentNode();
  return !parent.IsNull() && parent.RemoveChild(node) == S_OK ? 1 : 0;
}

}  // namespace

// With no list path the items sit directly in the context. Otherwise the list path is selected
// below the context, and any result other than S_OK, including finding no node, becomes E_FAIL.
HRESULT CXMLSmartStore::FindContainer(const SMART_STORE_KEY& row, const XmlNode& context, XmlNode* container) {
  if (!row.pwszListPath) {
    *container = context;
    return S_OK;
  }
  return context.SelectSingleNode(row.pwszListPath, container) == S_OK ? S_OK : E_FAIL;
}

// The item index is asked first. Found and Missing are final answers, and only NotIndexed falls
// back to an XPath search. There, BindKey turns the list path into a path that uses the key
// variable, and that path is selected below the context.
HRESULT CXMLSmartStore::FindItem(DWORD id, LPCWSTR parent, LPCWSTR key, const SMART_STORE_KEY** row, XmlNode* item) {
  *row = FindRow(id);
  if (!*row || !(*row)->pwszListPath) return E_FAIL;
  XmlNode context;
  HRESULT hr = FindContext(parent, &context);
  if (FAILED(hr)) return hr;
  switch (m_itemIndex.Find(context, (*row)->pwszListPath, std::u16string_view(key, platform::WStrLen(key)), item)) {
    case CXmlItemIndex::Lookup::Found: return S_OK;
    case CXmlItemIndex::Lookup::Missing: return E_FAIL;
    case CXmlItemIndex::Lookup::NotIndexed: break;
  }
  XPathVariables variables;
  hr = BindKeyVariable(key, &variables);
  if (FAILED(hr)) return hr;
  hr = context.SelectSingleNode(smart_store::BindKey((*row)->pwszListPath), item, &variables);
  // Any result other than S_OK, including a search that matched nothing, is reported as E_FAIL, so
  // callers need to check only for failure.
  return hr == S_OK ? S_OK : E_FAIL;
}

// Selects every node that matches the row's node path inside its container. For a row without a
// list path, those nodes lie directly below the context. The row is written out before any lookup,
// so it is set even when the context or the container fails.
HRESULT CXMLSmartStore::ListItems(DWORD id, LPCWSTR parent, XmlNodeList* items, const SMART_STORE_KEY** row) {
  *row = FindRow(id);
  if (!*row) return E_FAIL;
  XmlNode context, container;
  HRESULT hr = FindContext(parent, &context);
  if (FAILED(hr)) return hr;
  hr = FindContainer(**row, context, &container);
  if (FAILED(hr)) return hr;
  return container.SelectNodes((*row)->pwszNodePath, items);
}

// Suppose the node path splits into the element part a/b and the attribute id. Then a is found or
// made below the container, b is always appended new under it, and the key goes into b's id
// attribute. Without an attribute the key becomes b's text. With only an attribute, the key is set
// on the container itself.
HRESULT CXMLSmartStore::CreateItem(const XmlNode& container, std::u16string_view nodePath, std::u16string_view key,
                                   XmlNode* added) {
  *added = XmlNode();
  std::u16string elementPath, attribute;
  smart_store::SplitNodePath(nodePath, &elementPath, &attribute);
  XmlNode target = container;
  if (!elementPath.empty()) {
    XmlNode parent = container;
    std::u16string name = elementPath;
    // Either slash, '/' or '\', separates steps. Only the last step is appended unconditionally,
    // and the steps before it may already exist.
    const size_t slash = elementPath.find_last_of(u"/\\");
    if (slash != std::u16string::npos) {
      HRESULT hr = EnsureNode(std::u16string_view(elementPath).substr(0, slash), container, nullptr, &parent, added);
      if (FAILED(hr)) return hr;
      name = elementPath.substr(slash + 1);
    }
    HRESULT hr = parent.AppendElement(name, &target);
    if (FAILED(hr)) return hr;
    // When EnsureNode appended nothing, the new last element is the top of what was made.
    // Otherwise added keeps EnsureNode's first new element, which the rest lies below.
    if (added->IsNull()) *added = target;
  }
  if (!attribute.empty()) return target.SetAttribute(attribute, key);
  // A node path with neither an element part nor an attribute has nowhere to put the key.
  if (elementPath.empty()) return E_FAIL;
  return target.SetText(key);
}

// Always appends a new item and never looks for an existing one with the same key, so two calls
// with one key give two items.
HRESULT CXMLSmartStore::AddItem(DWORD id, LPCWSTR parent, LPCWSTR key) {
  if (!key) return E_INVALIDARG;
  return Guard([&]() -> HRESULT {
    const SMART_STORE_KEY* row = FindRow(id);
    if (!row) return E_FAIL;
    XmlNode context, container, createdContainer, added;
    HRESULT hr = FindContext(parent, &context);
    if (FAILED(hr)) return hr;
    // The revision is read before anything is appended, so the index learns which revision the
    // change started from.
    const uint64_t before = context.DocumentRevision();
    if (row->pwszListPath) {
      // Finds the container or makes it. createdContainer is null unless part of the list path had
      // to be appended.
      hr = EnsureNode(row->pwszListPath, context, nullptr, &container, &createdContainer);
      if (FAILED(hr)) return hr;
    } else {
      container = context;
    }
    hr = CreateItem(container, row->pwszNodePath, key, &added);
    if (FAILED(hr)) return hr;
    MarkModified();
    // With paths of element names whatever was made lies below the first element appended.
    if ((!row->pwszListPath || xml_item_member::IsPlainPath(row->pwszListPath)) &&
        xml_item_member::IsPlainPath(row->pwszNodePath)) {
      // For example, if the list path names a container that was missing, the container and the
      // item inside it both become new. That one container is then noted, rather than the item.
      if (!createdContainer.IsNull()) added = createdContainer;
      // added is null when the key went into an attribute of the container; the index is not told
      // in that case.
      if (!added.IsNull()) m_itemIndex.NoteAppended(added, before);
    }
    return S_OK;
  });
}

// An attribute-only node path sets the attribute on the context itself. No element is added then,
// so the index hears nothing.
HRESULT CXMLSmartStore::AppendValue(DWORD id, LPCWSTR parent, LPCWSTR text) {
  if (!text) return E_INVALIDARG;
  return Guard([&]() -> HRESULT {
    const SMART_STORE_KEY* row = FindRow(id);
    if (!row) return E_FAIL;
    XmlNode context, added;
    HRESULT hr = FindContext(parent, &context);
    if (FAILED(hr)) return hr;
    const uint64_t before = context.DocumentRevision();
    std::u16string elementPath, attribute;
    smart_store::SplitNodePath(row->pwszNodePath, &elementPath, &attribute);
    if (elementPath.empty()) {
      if (attribute.empty()) return E_FAIL;
      hr = context.SetAttribute(attribute, text);
    } else {
      XmlNode container = context, appended;
      std::u16string name = elementPath;
      const size_t slash = elementPath.find_last_of(u"/\\");
      if (slash != std::u16string::npos) {
        hr = EnsureNode(std::u16string_view(elementPath).substr(0, slash), context, nullptr, &container, &added);
        if (FAILED(hr)) return hr;
        name = elementPath.substr(slash + 1);
      }
      hr = container.AppendElement(name, &appended);
      if (FAILED(hr)) return hr;
      if (added.IsNull()) added = appended;
      hr = attribute.empty() ? appended.SetText(text) : appended.SetAttribute(attribute, text);
    }
    if (FAILED(hr)) return hr;
    MarkModified();
    // The index is told only when the node path is plain, and only about the topmost element
    // appended.
    if (!added.IsNull() && xml_item_member::IsPlainPath(row->pwszNodePath)) m_itemIndex.NoteAppended(added, before);
    return S_OK;
  });
}

// Without a parent, this only builds the path text and does not look at the document. With a
// parent, the path is prefixed with the parent and "/", and the path must then select a node in
// the loaded document.
HRESULT CXMLSmartStore::GetItemPath(DWORD id, LPCWSTR parent, LPCWSTR key, LPWSTR* buffer, DWORD* capacity) {
  // At least one of buffer and capacity is needed, matching the other string getters.
  if (!buffer && !capacity) return E_INVALIDARG;
  return Guard([&]() -> HRESULT {
    const SMART_STORE_KEY* row = FindRow(id);
    if (!row || !row->pwszListPath) return E_FAIL;
    // With a null key, the list path is handed out unfilled.
    std::u16string path = key ? smart_store::FillKey(row->pwszListPath, key) : std::u16string(row->pwszListPath);
    if (parent) {
      path = std::u16string(parent) + u"/" + path;
      if (m_doc.IsNull()) return E_UNEXPECTED;
      XmlNode node;
      if (m_doc.SelectSingleNode(path, &node) != S_OK) return E_FAIL;
    }
    return smart_store::HandOutString(path, buffer, capacity);
  });
}

BOOL CXMLSmartStore::HasItem(DWORD id, LPCWSTR parent, LPCWSTR key) {
  if (!key) return 0;
  return GuardBool([&]() -> BOOL {
    const SMART_STORE_KEY* row = FindRow(id);
    if (!row) return 0;
    XmlNode context, container, found;
    if (FAILED(FindContext(parent, &context))) return 0;
    XPathVariables variables;
    if (FAILED(BindKeyVariable(key, &variables))) return 0;
    // When the list path holds a key placeholder, the item selected with the bound key must also
    // contain the row's node path. An item that lacks that member counts as absent.
    if (row->pwszListPath && smart_store::HasKeyPlaceholder(row->pwszListPath)) {
      const std::u16string path = smart_store::BindKey(row->pwszListPath) + u"/" + row->pwszNodePath;
      return context.SelectSingleNode(path, &found, &variables) == S_OK ? 1 : 0;
    }
    if (FAILED(FindContainer(*row, context, &container))) return 0;
    std::u16string item, keyStep;
    // If the node path splits into favorite and @id, the test becomes favorite[@id=$ followed by
    // the variable name], evaluated inside the container.
    if (smart_store::SplitKeyStep(row->pwszNodePath, &item, &keyStep)) {
      const std::u16string path = item + u"[" + keyStep + u"=$" + smart_store::kKeyVariable + u"]";
      return container.SelectSingleNode(path, &found, &variables) == S_OK ? 1 : 0;
    }
    // A bare node path holds the key itself.
    XmlNodeList nodes;
    if (FAILED(container.SelectNodes(row->pwszNodePath, &nodes))) return 0;
    for (size_t i = 0; i < nodes.Length(); ++i) {
      // Exact comparison: unlike RemoveItem, a key that differs only in case is not found here.
      if (nodes.Item(i).Text() == key) return 1;
    }
    return 0;
  });
}

HRESULT CXMLSmartStore::GetValueAt(DWORD id, LPCWSTR parent, LPCWSTR key, VARIANT* value) {
  if (!key || !value) return E_INVALIDARG;
  // The variant is initialized before any lookup, so it is defined, and empty, on every failure
  // path.
  VariantInit(value);
  return Guard([&]() -> HRESULT {
    const SMART_STORE_KEY* row = nullptr;
    XmlNode item, node;
    HRESULT hr = FindItem(id, parent, key, &row, &item);
    if (FAILED(hr)) return hr;
    // Rows without a language first try the direct member reader. Found always yields a VT_BSTR
    // whatever the row's dwType is, and Missing is final. NotPlain and language rows go through an
    // XPath select and ReadNode.
    if (row->dwLanguage != 1) {
      std::u16string text;
      switch (xml_item_member::ReadText(item, row->pwszNodePath, &text)) {
        case xml_item_member::Lookup::Found: {
          BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
          if (!b) return E_OUTOFMEMORY;
          value->vt = VT_BSTR;
          value->bstrVal = b;
          return S_OK;
        }
        case xml_item_member::Lookup::Missing: return E_FAIL;
        case xml_item_member::Lookup::NotPlain: break;
      }
    }
    if (item.SelectSingleNode(row->pwszNodePath, &node) != S_OK) return E_FAIL;
    return ReadNode(node, row->dwLanguage, value);
  });
}

HRESULT CXMLSmartStore::GetTextAt(DWORD id, LPCWSTR parent, LPCWSTR key, std::u16string* text) {
  ScopedVariant value;
  HRESULT hr = GetValueAt(id, parent, key, value.Get());
  if (FAILED(hr)) return hr;
  // Only a non-null BSTR counts as text. Any other variant type that ReadNode produced gives
  // E_FAIL.
  if (value->vt != VT_BSTR || !value->bstrVal) return E_FAIL;
  return Guard([&]() -> HRESULT {
    text->assign(value->bstrVal, SysStringLen(value->bstrVal));
    return S_OK;
  });
}

HRESULT CXMLSmartStore::GetStringAt(DWORD id, LPCWSTR parent, LPCWSTR key, LPWSTR* buffer, DWORD* capacity) {
  if (!buffer && !capacity) return E_INVALIDARG;
  std::u16string text;
  HRESULT hr = GetTextAt(id, parent, key, &text);
  if (FAILED(hr)) return hr;
  return smart_store::HandOutString(text, buffer, capacity);
}

// The value is checked before anything is read. A read that succeeds but fails to parse gives
// E_FAIL, and the read's own failure code is passed on as is.
template <class T, class Parse>
HRESULT CXMLSmartStore::ParseTextAt(DWORD id, LPCWSTR parent, LPCWSTR key, T* value, Parse parse) {
  if (!value) return E_INVALIDARG;
  std::u16string text;
  HRESULT hr = GetTextAt(id, parent, key, &text);
  if (FAILED(hr)) return hr;
  return Guard([&] { return parse(text, value) ? S_OK : E_FAIL; });
}

HRESULT CXMLSmartStore::GetDoubleAt(DWORD id, LPCWSTR parent, LPCWSTR key, double* value) {
  return ParseTextAt(id, parent, key, value, setting_text::ParseLeadingDouble);
}

HRESULT CXMLSmartStore::GetIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, INT* value) {
  return ParseTextAt(id, parent, key, value, setting_text::ParseLeadingInt32);
}

HRESULT CXMLSmartStore::GetUIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, UINT* value) {
  return ParseTextAt(id, parent, key, value, setting_text::ParseLeadingUInt32);
}

BOOL CXMLSmartStore::GetTimeAt(DWORD id, LPCWSTR parent, LPCWSTR key, SYSTEMTIME* value) {
  // GetTimeAt reports a BOOL, so every failure code collapses to 0.
  return ParseTextAt(id, parent, key, value, setting_text::ParseDateTime) == S_OK ? 1 : 0;
}

HRESULT CXMLSmartStore::SetValueAt(DWORD id, LPCWSTR parent, LPCWSTR key, const VARIANT* value) {
  if (!key || !value) return E_INVALIDARG;
  return Guard([&]() -> HRESULT {
    const SMART_STORE_KEY* row = nullptr;
    XmlNode item, node, created;
    HRESULT hr = FindItem(id, parent, key, &row, &item);
    if (FAILED(hr)) return hr;
    // The revision is taken before EnsureNode, which may append the member.
    const uint64_t before = item.DocumentRevision();
    // The item must already exist, since FindItem fails otherwise. Only the member below it is
    // made when missing.
    hr = EnsureNode(row->pwszNodePath, item, value, &node, &created);
    if (FAILED(hr)) return hr;
    // Told to the item index: a member of element names made new, or the text of one
    // already there that holds no elements which the write would remove.
    const bool plain = xml_item_member::IsPlainPath(row->pwszNodePath);
    // This is worked out before WriteNode, because after the write the node's old children are
    // gone and can no longer be checked.
    const bool textOnly =
        plain && created.IsNull() && node.Type() == platform::XmlNodeType::Element && !HasChildElement(node);
    hr = WriteNode(node, 0, *value);
    if (FAILED(hr)) return hr;
    MarkModified();
    // At most one note is made: a new subtree or replaced text. Any other write, such as one to an
    // attribute or an element that held elements, is not reported to the index.
    if (plain && !created.IsNull()) {
      m_itemIndex.NoteAppended(created, before);
    } else if (textOnly) {
      m_itemIndex.NoteTextReplaced(node, before);
    }
    return S_OK;
  });
}

HRESULT CXMLSmartStore::SetStringAt(DWORD id, LPCWSTR parent, LPCWSTR key, LPCWSTR value) {
  ScopedVariant v;
  // A null value is stored as an empty string.
  HRESULT hr = v.SetText(value ? value : u"");
  if (FAILED(hr)) return hr;
  return SetValueAt(id, parent, key, v.Get());
}

HRESULT CXMLSmartStore::SetDoubleAt(DWORD id, LPCWSTR parent, LPCWSTR key, double value) {
  ScopedVariant v;
  v.SetDouble(value);
  return SetValueAt(id, parent, key, v.Get());
}

HRESULT CXMLSmartStore::SetIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, INT value) {
  ScopedVariant v;
  v.SetInt(value);
  return SetValueAt(id, parent, key, v.Get());
}

HRESULT CXMLSmartStore::SetUIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, UINT value) {
  ScopedVariant v;
  v.SetUInt(value);
  return SetValueAt(id, parent, key, v.Get());
}

HRESULT CXMLSmartStore::SetTimeAt(DWORD id, LPCWSTR parent, LPCWSTR key, const SYSTEMTIME* value) {
  if (!value) return E_INVALIDARG;
  return Guard([&]() -> HRESULT {
    ScopedVariant v;
    // The time is stored as text, so GetTimeAt parses it back with ParseDateTime.
    HRESULT hr = v.SetText(setting_text::FormatDateTime(*value));
    if (FAILED(hr)) return hr;
    return SetValueAt(id, parent, key, v.Get());
  });
}

BOOL CXMLSmartStore::GetFirstItem(DWORD id, LPCWSTR parent, LPWSTR* buffer, DWORD* capacity) {
  // The walk is reset before any check, so a failed call leaves no walk and GetNextItem returns 0
  // until a call here succeeds.
  m_iterNext = -1;
  m_iterItems = XmlNodeList();
  if ((!buffer && !capacity) || m_doc.IsNull()) return 0;
  return GuardBool([&]() -> BOOL {
    XmlNodeList items;
    const SMART_STORE_KEY* row = nullptr;
    if (FAILED(ListItems(id, parent, &items, &row)) || items.Length() == 0) return 0;
    std::u16string text;
    if (FAILED(ReadText(items.Item(0), row->dwLanguage, &text))) return 0;
    if (FAILED(smart_store::HandOutString(text, buffer, capacity))) return 0;
    // The parent string is copied, so the caller's string need not outlive this call.
    m_iterParent = parent ? std::optional<std::u16string>(parent) : std::nullopt;
    m_iterId = id;
    // With three items, this call returns item 0 and sets 1. GetNextItem then returns item 1 and
    // moves to 2, returns item 2 and ends the walk with -1, and the call after that returns 0.
    // With one item, no list is kept.
    m_iterNext = items.Length() == 1 ? -1 : 1;
    if (m_iterNext > 0) {
      m_iterItems = std::move(items);
      m_iterRevision = m_doc.DocumentRevision();
    }
    return 1;
  });
}

// Each call answers from the list selected now; that is the kept list unless the document
// changed since it was selected, so a change between calls is seen by the next call.
BOOL CXMLSmartStore::GetNextItem(LPWSTR* buffer, DWORD* capacity) {
  if (m_iterNext <= 0 || (!buffer && !capacity)) return 0;
  return GuardBool([&]() -> BOOL {
    const SMART_STORE_KEY* row = FindRow(m_iterId);
    // The list is selected again when none is kept or the document's revision moved. ListItems
    // then also looks up the row again.
    if (m_iterItems.Length() == 0 || m_iterRevision != m_doc.DocumentRevision()) {
      m_iterItems = XmlNodeList();
      const LPCWSTR parent = m_iterParent ? m_iterParent->c_str() : nullptr;
      XmlNodeList items;
      if (FAILED(ListItems(m_iterId, parent, &items, &row))) return 0;
      m_iterItems = std::move(items);
      m_iterRevision = m_doc.DocumentRevision();
    }
    if (!row) return 0;
    const size_t index = static_cast<size_t>(m_iterNext);
    // The list may have shrunk since the previous call; running past its end ends the walk.
    if (index >= m_iterItems.Length()) {
      m_iterNext = -1;
      m_iterItems = XmlNodeList();
      return 0;
    }
    std::u16string text;
    if (FAILED(ReadText(m_iterItems.Item(index), row->dwLanguage, &text))) return 0;
    if (FAILED(smart_store::HandOutString(text, buffer, capacity))) return 0;
    // A call with only a capacity asks for the size and does not advance, so the next call with a
    // buffer returns the same item.
    if (buffer) {
      ++m_iterNext;
      if (static_cast<size_t>(m_iterNext) >= m_iterItems.Length()) {
        m_iterNext = -1;
        m_iterItems = XmlNodeList();
      }
    }
    return 1;
  });
}

BOOL CXMLSmartStore::RemoveItem(DWORD id, LPCWSTR parent, LPCWSTR key) {
  if (!key) return 0;
  return GuardBool([&]() -> BOOL {
    const SMART_STORE_KEY* row = FindRow(id);
    if (!row) return 0;
    XmlNode context, container;
    if (FAILED(FindContext(parent, &context)) || FAILED(FindContainer(*row, context, &container))) return 0;
    const std::u16string_view wanted(key, platform::WStrLen(key));
    std::u16string item, keyStep;
    XmlNodeList nodes;
    // Items that split into an item step and a key step are matched on the key step's text.
    // Otherwise each node's own text is the key.
    if (smart_store::SplitKeyStep(row->pwszNodePath, &item, &keyStep)) {
      if (FAILED(container.SelectNodes(item, &nodes))) return 0;
      for (size_t i = 0; i < nodes.Length(); ++i) {
        XmlNode keyNode;
        // An item without the key step ends the search.
        if (nodes.Item(i).SelectSingleNode(keyStep, &keyNode) != S_OK) return 0;
        if (SameKey(keyNode.Text(), wanted)) {
          // Only the first matching item is removed, so duplicates made by AddItem need one call
          // each.
          if (!RemoveFromParent(nodes.Item(i))) return 0;
          MarkModified();
          return 1;
        }
      }
      return 0;
    }
    if (FAILED(container.SelectNodes(row->pwszNodePath, &nodes))) return 0;
    for (size_t i = 0; i < nodes.Length(); ++i) {
      if (SameKey(nodes.Item(i).Text(), wanted)) {
        if (!RemoveFromParent(nodes.Item(i))) return 0;
        MarkModified();
        return 1;
      }
    }
    return 0;
  });
}
