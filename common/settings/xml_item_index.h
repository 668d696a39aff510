// CXmlItemIndex: the items of a list found by key without running the list path over every
// item for each key. A list path of the form "steps/item[@name=\"%s\"]" selects the first item
// below the context whose attribute equals the key; the index answers that question from a
// table of the list's items by attribute value. The table is made for a list the second time
// the list is asked about while its document is unchanged (one pass over the items) and is
// dropped at the document's next change, so a caller that reads n items costs O(n) in all,
// and a caller that changes the document between lookups costs what the path costs.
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
                // cannot compare as the path does, or a list not asked about before)
  };

  // The item of `key` in the list of `listPath` (with its "%s") below the context.
  Lookup Find(const platform::XmlNode& context, std::u16string_view listPath, std::u16string_view key,
              platform::XmlNode* item);
  // Drops every table (and so the documents they hold).
  void Clear();

 private:
  struct List {
    platform::XmlNode context;
    std::u16string listPath;
    bool built = false;
    bool unusable = false;  // the item steps did not give a node set
    std::unordered_map<std::u16string, platform::XmlNode> items;  // first item of each key
  };
  static void Build(std::u16string_view itemPath, std::u16string_view attribute, List* list);

  uint64_t m_revision = 0;  // of the document every list was seen in
  std::vector<List> m_lists;  // most recently added last
};
