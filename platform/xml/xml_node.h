// XmlNode and XmlNodeList: handles on the nodes of an XmlDocument, with the DOM calls the
// system uses (selectSingleNode, selectNodes, text, nodeValue, setAttribute, appendChild of
// a new element, removeChild, xml). A handle keeps its document alive; a node removed from
// the tree is freed, so handles on a removed subtree must not be used again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/base/variant.h"
#include "platform/xml/xpath_variables.h"

namespace pugi {
struct xml_node_struct;
struct xml_attribute_struct;
}  // namespace pugi

namespace platform {

namespace xml_detail {
struct DocumentState;
}

// DOM node type numbers.
enum class XmlNodeType : int {
  Null = 0,
  Element = 1,
  Attribute = 2,
  Text = 3,
  CData = 4,
  ProcessingInstruction = 7,
  Comment = 8,
  Document = 9,
};

class XmlNodeList;

class XmlNode {
 public:
  XmlNode() = default;

  bool IsNull() const { return m_node == nullptr; }
  explicit operator bool() const { return !IsNull(); }
  bool IsSameNode(const XmlNode& other) const { return m_node == other.m_node && m_attr == other.m_attr; }

  XmlNodeType Type() const;
  // Element and attribute names; "#text", "#cdata-section", "#comment", "#document" otherwise.
  std::u16string Name() const;
  // An element's or the document's text is all the text below it, joined in document
  // order; other nodes give their value.
  std::u16string Text() const;
  // An element's children are replaced by one text node (none for an empty text);
  // other nodes take the text as their value. E_FAIL for the document.
  HRESULT SetText(std::u16string_view text);
  // VT_BSTR for attributes, text, comments and instructions; VT_NULL for elements and the
  // document. E_INVALIDARG for a null out.
  HRESULT GetNodeValue(VARIANT* value) const;
  // Sets the value of a node that has one, from the text form of the VARIANT
  // (VariantToText). E_FAIL for elements, the document and types without a text form.
  HRESULT SetNodeValue(const VARIANT& value);

  // S_OK with the value, S_FALSE when the element has no such attribute.
  HRESULT GetAttribute(std::u16string_view name, std::u16string* value) const;
  // Sets or adds an attribute of an element. E_FAIL for other nodes or a name that is
  // not an XML name.
  HRESULT SetAttribute(std::u16string_view name, std::u16string_view value);

  // Creates an element and appends it as the last child of this element or document.
  // E_FAIL for a name that is not an XML name, for other nodes, and for a second
  // document element.
  HRESULT AppendElement(std::u16string_view name, XmlNode* created);
  // Removes a child of this node with its subtree. E_INVALIDARG when it is not a child.
  HRESULT RemoveChild(const XmlNode& child);

  // The parent element or document; null for attributes and the document.
  XmlNode ParentNode() const;
  XmlNodeList ChildNodes() const;

  // The first node in document order that the XPath selects from this node: S_OK, or
  // S_FALSE and a null node when it selects nothing. E_FAIL for a malformed XPath, one
  // that gives no node set or an unbound variable.
  HRESULT SelectSingleNode(std::u16string_view xpath, XmlNode* found,
                           const XPathVariables* variables = nullptr) const;
  // Every node the XPath selects, in document order (an empty list is S_OK).
  HRESULT SelectNodes(std::u16string_view xpath, XmlNodeList* found,
                      const XPathVariables* variables = nullptr) const;

  // The node written as XML (the document: everything in it), without indentation.
  std::u16string Xml() const;

  // A number for the state of the node's document: every change through any handle
  // (SetText, SetNodeValue, SetAttribute, AppendElement, RemoveChild) gives a new one, and
  // no two documents share one, so an equal number means the same document, unchanged,
  // and what was selected from it then is still what a selection would give. 0 for a null
  // node.
  uint64_t DocumentRevision() const;

 protected:
  friend class XmlNodeList;
  friend class XmlDocument;
  XmlNode(std::shared_ptr<xml_detail::DocumentState> state, pugi::xml_node_struct* node,
          pugi::xml_attribute_struct* attr)
      : m_state(std::move(state)), m_node(node), m_attr(attr) {}

  std::shared_ptr<xml_detail::DocumentState> m_state;
  // For an attribute: its element and the attribute itself.
  pugi::xml_node_struct* m_node = nullptr;
  pugi::xml_attribute_struct* m_attr = nullptr;
};

class XmlNodeList {
 public:
  XmlNodeList() = default;

  size_t Length() const { return m_items.size(); }
  // A null node past the end.
  XmlNode Item(size_t index) const;

 private:
  friend class XmlNode;
  struct Entry {
    pugi::xml_node_struct* node;
    pugi::xml_attribute_struct* attr;
  };
  std::shared_ptr<xml_detail::DocumentState> m_state;
  std::vector<Entry> m_items;
};

}  // namespace platform
