// CXmlItemIndex: the items of a list found by key without running the list path over every
// item for each key. A list path of the form "steps/item[@name=\"%s\"]" selects the first item
// below the context whose attribute equals the key; the index answers that question from a
// table of the list's items by attribute value. The table is made for a list the second time
// the list is asked about (one pass over the items) and is dropped at the document's next
// change unless the store that made the change tells the index what it was (Note...): an
// element appended with its subtree, or the text of an element without child elements, so
// that a caller that reads n items costs O(n) in all, and so does one that appends n items
// and sets their members by key. Any other change costs what the path costs.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/xml/xml_node.h"

class CXmlItemIndex {
 public:
  enum class Lookup {
    Found,      // *item is the item the list path selects first
    Missing,    // the list path selects nothing
    NotIndexed  // no answer: run the list path (a shape the index does not take, a key it
                // cannot compare as the path does, a context that is no element or
                // document, or a list not asked about before)
  };

  // The item of `key` in the list of `listPath` (with its "%s") below the context.
  Lookup Find(const platform::XmlNode& context, std::u16string_view listPath, std::u16string_view key,
              platform::XmlNode* item);
  // Drops every table (and so the documents they hold).
  void Clear();

  // The change that took the document from revision `before` to its present one was this
  // and nothing else: `added`, a new element, was appended as its parent's last child, with
  // whatever attributes and descendants it has now. Tables of `before` take its items.
  void NoteAppended(const platform::XmlNode& added, uint64_t before);
  // The change from `before` was this and nothing else: the text of `element`, which had no
  // child elements, was replaced. No table changes.
  void NoteTextReplaced(const platform::XmlNode& element, uint64_t before);

 private:
  struct List {
    platform::XmlNode context;
    std::u16string listPath;
    std::vector<std::u16string> steps;  // of the item path
    std::u16string attribute;           // the key's
    bool built = false;
    bool unusable = false;  // the item steps did not give a node set
    std::unordered_map<std::u16string, platform::XmlNode> items;  // first item of each key
  };
  static void Build(std::u16string_view itemPath, std::u16string_view attribute, List* list);
  // Adds the items in `added`'s subtree to a built table (see NoteAppended).
  static void TakeAppended(const platform::XmlNode& added, List* list);

  uint64_t m_revision = 0;  // of the document every list was seen in
  std::vector<List> m_lists;  // most recently added last
};
