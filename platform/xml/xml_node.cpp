/*
 * Implements the DOM calls of XmlNode over pugixml. A handle is a shared DocumentState plus a raw
 * node pointer and, for an attribute, an attribute pointer, and most calls first derive the DOM
 * type from those two and dispatch on it. Every change through a handle renews the document
 * revision through Renew before it touches the tree. RemoveChild and SetText remove children
 * through RemoveSubtree. Queries run through Evaluate, whose sorted node set SelectNodes copies
 * into an XmlNodeList that shares the same state.
 */
#include "platform/xml/xml_node.h"

#include <new>

#include "platform/base/convert.h"
#include "platform/xml/xml_detail.h"

namespace platform {

namespace {

// These wrap raw library pointers in pugixml's value handles; a null pointer gives an empty
// handle.
pugi::xml_node AsNode(pugi::xml_node_struct* n) { return pugi::xml_node(n); }
pugi::xml_attribute AsAttr(pugi::xml_attribute_struct* a) { return pugi::xml_attribute(a); }

// Called before a change to the document.
void Renew(xml_detail::DocumentState* state) {
  // A fresh value from the shared counter never equals a revision read earlier. A null state, from
  // a null handle, changes nothing.
  if (state) state->revision = xml_detail::NextRevision();
}

// Appends the text of every text and CDATA node below `root` in document order.
void AppendDescendantText(pugi::xml_node root, std::string& out) {
  // The walk is iterative and in preorder, so a deeply nested tree costs no stack depth.
  for (pugi::xml_node n = root.first_child(); n;) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != root && !n.next_sibling()) n = n.parent();
    if (!n || n == root) break;
    n = n.next_sibling();
  }
}

// Removes a child with its subtree. The subtree is taken apart leaf by leaf first: the
// library frees a subtree recursively, so a deeply nested one would overflow the stack.
bool RemoveSubtree(pugi::xml_node parent, pugi::xml_node child) {
  pugi::xml_node n = child;
  // The walk descends to a leaf, removes it and steps back to its parent. It ends once it is back
  // at child and child has no children left, so each removal the library makes is of a childless
  // node.
  while (n != child || n.first_child()) {
    if (pugi::xml_node first = n.first_child()) {
      n = first;
      continue;
    }
    pugi::xml_node up = n.parent();
    // On a failed removal the subtree is left partly taken apart, and the caller gets false.
    if (!up.remove_child(n)) return false;
    n = up;
  }
  return parent.remove_child(child);
}

class StringWriter : public pugi::xml_writer {
 public:
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
  std::string text;
};

// This escapes the characters that matter inside a double-quoted attribute value; a single quote
// and every other character pass unchanged.
std::string EscapeAttribute(const char* value) {
  std::string out;
  for (const char* p = value; *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += *p;
    }
  }
  return out;
}

// Compiles and runs a query that must give a node set; every failure is a result code.
HRESULT Evaluate(const pugi::xpath_node& context, std::u16string_view xpath,
                 const XPathVariables* variables, pugi::xpath_node_set* result) {
  try {
    pugi::xpath_variable_set set;
    pugi::xpath_variable_set* bound = nullptr;
    // A null or empty variable set compiles the query without variables, so any $name in it fails
    // to compile and comes back as E_FAIL.
    if (variables && !variables->Empty()) {
      for (const auto& [name, value] : variables->Values()) {
        // Each binding defines a string variable in pugixml's set.
        if (!set.set(name.c_str(), value.c_str())) return E_FAIL;
      }
      bound = &set;
    }
    const std::string query = Utf16ToUtf8(xpath);
    // A zero character would cut the query short in the C string passed to the compiler.
    if (query.find('\0') != std::string::npos) return E_FAIL;
    pugi::xpath_query compiled(query.c_str(), bound);
    // A query that gives a number, string or boolean is refused, as is one that did not compile.
    if (!compiled || compiled.return_type() != pugi::xpath_type_node_set) return E_FAIL;
    *result = compiled.evaluate_node_set(context);
    // Sorting puts the nodes in document order, which SelectSingleNode relies on for its first
    // node.
    result->sort();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    // Library exceptions, such as an XPath compile or evaluation error, become E_FAIL.
    return E_FAIL;
  }
}

}  // namespace

XmlNodeType XmlNode::Type() const {
  if (!m_node) return XmlNodeType::Null;
  // An attribute handle's m_node is its element, so the attribute pointer is checked first.
  if (m_attr) return XmlNodeType::Attribute;
  switch (AsNode(m_node).type()) {
    case pugi::node_document: return XmlNodeType::Document;
    case pugi::node_element: return XmlNodeType::Element;
    case pugi::node_pcdata: return XmlNodeType::Text;
    case pugi::node_cdata: return XmlNodeType::CData;
    case pugi::node_comment: return XmlNodeType::Comment;
    case pugi::node_pi:
    // The XML declaration reports as a processing instruction, so Name gives the declaration's
    // name.
    case pugi::node_declaration: return XmlNodeType::ProcessingInstruction;
    // A doctype or any other kind maps to Null, and Name then returns an empty text.
    default: return XmlNodeType::Null;
  }
}

std::u16string XmlNode::Name() const {
  switch (Type()) {
    case XmlNodeType::Attribute: return Utf8ToUtf16(AsAttr(m_attr).name());
    case XmlNodeType::Element:
    case XmlNodeType::ProcessingInstruction: return Utf8ToUtf16(AsNode(m_node).name());
    case XmlNodeType::Text: return u"#text";
    case XmlNodeType::CData: return u"#cdata-section";
    case XmlNodeType::Comment: return u"#comment";
    case XmlNodeType::Document: return u"#document";
    default: return {};
  }
}

std::u16string XmlNode::Text() const {
  switch (Type()) {
    case XmlNodeType::Null: return {};
    case XmlNodeType::Attribute: return Utf8ToUtf16(AsAttr(m_attr).value());
    case XmlNodeType::Element:
    case XmlNodeType::Document: {
      std::string text;
      AppendDescendantText(AsNode(m_node), text);
      return Utf8ToUtf16(text);
    }
    // Text, CDATA, comment and instruction nodes return their own value.
    default: return Utf8ToUtf16(AsNode(m_node).value());
  }
}

HRESULT XmlNode::SetText(std::u16string_view text) {
  try {
    const std::string value = Utf16ToUtf8(text);
    // The text is converted before the revision moves, so running out of memory in the conversion
    // leaves both the tree and the revision unchanged.
    Renew(m_state.get());
    switch (Type()) {
      case XmlNodeType::Null: return E_POINTER;
      case XmlNodeType::Document: return E_FAIL;
      case XmlNodeType::Attribute: return AsAttr(m_attr).set_value(value.c_str()) ? S_OK : E_OUTOFMEMORY;
      case XmlNodeType::Element: {
        pugi::xml_node element = AsNode(m_node);
        // Each child goes through RemoveSubtree, so even deep content is freed leaf by leaf.
        while (pugi::xml_node child = element.first_child()) {
          if (!RemoveSubtree(element, child)) return E_FAIL;
        }
        // An empty text leaves the element with no children at all.
        if (value.empty()) return S_OK;
        pugi::xml_node pcdata = element.append_child(pugi::node_pcdata);
        if (!pcdata || !pcdata.set_value(value.c_str())) return E_OUTOFMEMORY;
        return S_OK;
      }
      default: return AsNode(m_node).set_value(value.c_str()) ? S_OK : E_FAIL;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT XmlNode::GetNodeValue(VARIANT* value) const {
  if (!value) return E_INVALIDARG;
  // The out VARIANT is initialized before any other return, so it is empty on every failure but
  // E_INVALIDARG.
  VariantInit(value);
  switch (Type()) {
    case XmlNodeType::Null: return E_POINTER;
    case XmlNodeType::Element:
    case XmlNodeType::Document: value->vt = VT_NULL; return S_OK;
    default: break;
  }
  try {
    const std::u16string text = Text();
    // The length is passed explicitly, so zero characters inside the text are kept; the BSTR
    // belongs to the VARIANT's receiver.
    BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!b) return E_OUTOFMEMORY;
    value->vt = VT_BSTR;
    value->bstrVal = b;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT XmlNode::SetNodeValue(const VARIANT& value) {
  switch (Type()) {
    case XmlNodeType::Null: return E_POINTER;
    case XmlNodeType::Element:
    case XmlNodeType::Document: return E_FAIL;
    default: break;
  }
  try {
    std::u16string text;
    // A VARIANT without a text form returns VariantToText's own failure code, and the node stays
    // unchanged.
    HRESULT hr = VariantToText(value, text);
    if (FAILED(hr)) return hr;
    return SetText(text);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT XmlNode::GetAttribute(std::u16string_view name, std::u16string* value) const {
  if (!value) return E_INVALIDARG;
  if (Type() != XmlNodeType::Element) return E_FAIL;
  try {
    // The lookup matches the UTF-8 name exactly, case included.
    pugi::xml_attribute attr = AsNode(m_node).attribute(Utf16ToUtf8(name).c_str());
    if (!attr) return S_FALSE;
    *value = Utf8ToUtf16(attr.value());
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT XmlNode::SetAttribute(std::u16string_view name, std::u16string_view value) {
  // The name is checked before the revision is renewed, so a refused call leaves the revision
  // unchanged.
  if (Type() != XmlNodeType::Element || !IsXmlName(name)) return E_FAIL;
  try {
    const std::string n = Utf16ToUtf8(name);
    Renew(m_state.get());
    pugi::xml_node element = AsNode(m_node);
    pugi::xml_attribute attr = element.attribute(n.c_str());
    // An existing attribute is updated in place and keeps its position; a new one is appended
    // after the others.
    if (!attr) attr = element.append_attribute(n.c_str());
    if (!attr || !attr.set_value(Utf16ToUtf8(value).c_str())) return E_OUTOFMEMORY;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT XmlNode::AppendElement(std::u16string_view name, XmlNode* created) {
  // created is cleared first, so every failure leaves it null.
  if (created) *created = XmlNode();
  const XmlNodeType type = Type();
  if (type != XmlNodeType::Element && type != XmlNodeType::Document) return E_FAIL;
  if (!IsXmlName(name)) return E_FAIL;
  pugi::xml_node parent = AsNode(m_node);
  // The document may hold only one element; its comments, instructions and declaration do not
  // block the append.
  if (type == XmlNodeType::Document) {
    for (pugi::xml_node child : parent.children()) {
      if (child.type() == pugi::node_element) return E_FAIL;
    }
  }
  try {
    Renew(m_state.get());
    pugi::xml_node element = parent.append_child(pugi::node_element);
    if (!element) return E_OUTOFMEMORY;
    // If the name cannot be set, the unnamed element just added is removed again, so the tree
    // keeps no nameless element.
    if (!element.set_name(Utf16ToUtf8(name).c_str())) {
      parent.remove_child(element);
      return E_OUTOFMEMORY;
    }
    if (created) *created = XmlNode(m_state, element.internal_object(), nullptr);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT XmlNode::RemoveChild(const XmlNode& child) {
  if (IsNull()) return E_POINTER;
  // The child must be a non-attribute node of the same document, that is the same state pointer,
  // and this handle must not be an attribute.
  if (m_attr || child.IsNull() || child.m_attr || child.m_state != m_state) return E_INVALIDARG;
  pugi::xml_node c = AsNode(child.m_node);
  // Only a direct child qualifies; a grandchild gives E_INVALIDARG.
  if (c.parent() != AsNode(m_node)) return E_INVALIDARG;
  Renew(m_state.get());
  return RemoveSubtree(AsNode(m_node), c) ? S_OK : E_FAIL;
}

XmlNode XmlNode::ParentNode() const {
  if (IsNull() || m_attr) return XmlNode();
  pugi::xml_node parent = AsNode(m_node).parent();
  if (!parent) return XmlNode();
  return XmlNode(m_state, parent.internal_object(), nullptr);
}

XmlNodeList XmlNode::ChildNodes() const {
  XmlNodeList list;
  if (IsNull() || m_attr) return list;
  // The list shares the state, so its items keep the document alive. The entries record the
  // children as they are at this call.
  list.m_state = m_state;
  for (pugi::xml_node child : AsNode(m_node).children()) {
    list.m_items.push_back({child.internal_object(), nullptr});
  }
  return list;
}

HRESULT XmlNode::SelectSingleNode(std::u16string_view xpath, XmlNode* found,
                                  const XPathVariables* variables) const {
  if (!found) return E_INVALIDARG;
  *found = XmlNode();
  XmlNodeList list;
  HRESULT hr = SelectNodes(xpath, &list, variables);
  if (FAILED(hr)) return hr;
  // An empty node set gives S_FALSE, and found stays the null node set above.
  if (list.Length() == 0) return S_FALSE;
  *found = list.Item(0);
  return S_OK;
}

HRESULT XmlNode::SelectNodes(std::u16string_view xpath, XmlNodeList* found,
                             const XPathVariables* variables) const {
  if (!found) return E_INVALIDARG;
  *found = XmlNodeList();
  if (IsNull()) return E_POINTER;
  // From an attribute, the context pairs the attribute with its element as parent, so relative
  // steps such as ".." start from there.
  const pugi::xpath_node context =
      m_attr ? pugi::xpath_node(AsAttr(m_attr), AsNode(m_node)) : pugi::xpath_node(AsNode(m_node));
  pugi::xpath_node_set set;
  HRESULT hr = Evaluate(context, xpath, variables, &set);
  if (FAILED(hr)) return hr;
  try {
    XmlNodeList list;
    list.m_state = m_state;
    list.m_items.reserve(set.size());
    for (const pugi::xpath_node& n : set) {
      // Attribute results are stored as element plus attribute, the same pair an XmlNode attribute
      // handle holds.
      if (n.attribute()) {
        list.m_items.push_back({n.parent().internal_object(), n.attribute().internal_object()});
      } else {
        list.m_items.push_back({n.node().internal_object(), nullptr});
      }
    }
    *found = std::move(list);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// The counter's first value is 1, so the 0 of a null node never equals a document's revision.
uint64_t XmlNode::DocumentRevision() const { return m_state ? m_state->revision : 0; }

std::u16string XmlNode::Xml() const {
  if (IsNull()) return {};
  if (m_attr) {
    pugi::xml_attribute attr = AsAttr(m_attr);
    // An attribute is written as name="value", with the value escaped for double quotes.
    return Utf8ToUtf16(std::string(attr.name()) + "=\"" + EscapeAttribute(attr.value()) + "\"");
  }
  StringWriter writer;
  // format_raw writes no indentation or line breaks; for the document node, all of its children
  // are printed.
  AsNode(m_node).print(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return Utf8ToUtf16(writer.text);
}

XmlNode XmlNodeList::Item(size_t index) const {
  if (index >= m_items.size()) return XmlNode();
  return XmlNode(m_state, m_items[index].node, m_items[index].attr);
}

}  // namespace platform
