// The setting store's fast paths for list items against XPath's answer: the item index
// (an item found by key from a table) and the member walk (a member found by walking the
// item's children), also after the store's own appends, which the index takes in without
// building its table again.
//
// Input, in lines: the container path C, the item element I, the key attribute K and the
// member path M; then the document's lines up to a line ".", then one change or read per
// line:
//   a<key>          AddItem: a new item I with K = key below C
//   v<key>          AppendValue below C: the same, by the container row's own path
//   s<key>=<text>   SetStringAt: the member M of the item of that key
//   r<key>          RemoveItem (a change the index is not told of)
//   g<key>          GetStringAt of the member M of the item of that key
// Two stores run the same lines: one whose member row C/I[@K="%s"] the index takes, and a
// reference whose row C/I[@K = "%s"] it does not, so there every item is found by the path,
// and whose reads of a plain M go through "self::node()/M", which the member walk leaves
// to XPath (any other M is XPath's in both).
// Every read answers alike (failed, or the same text), and so does a read of every key
// the document holds at the end; both documents end the same, so no write went to another
// item than the path selects.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings/out_text.h"
#include "common/settings/xml_item_member.h"
#include "common/settings/xml_smart_store.h"
#include "fuzz/fuzz_support.h"
#include "platform/base/convert.h"

using fuzz::Check;

namespace {

enum : DWORD { ID_LIST = 1, ID_MEMBER = 2, ID_READ = 3 };

constexpr size_t kMaxLines = 256;
constexpr size_t kMaxSweep = 512;

class CFuzzSetting : public CXMLSmartStore {
 public:
  CFuzzSetting(const std::u16string& container, const std::u16string& item, const std::u16string& key,
               const std::u16string& member, bool reference)
      : m_container(container),
        m_memberList(container + u"/" + item + (reference ? u"[@" + key + u" = \"%s\"]" : u"[@" + key + u"=\"%s\"]")),
        m_itemKey(item + u"/@" + key),
        m_member(member),
        m_read(reference && xml_item_member::IsPlainPath(member) ? u"self::node()/" + member : member) {
    m_rows[0] = {ID_LIST, m_container.c_str(), m_itemKey.c_str(), 0, VT_BSTR};
    m_rows[1] = {ID_MEMBER, m_memberList.c_str(), m_member.c_str(), 0, VT_BSTR};
    m_rows[2] = {ID_READ, m_memberList.c_str(), m_read.c_str(), 0, VT_BSTR};
  }
  DWORD GetKeyTable(const SMART_STORE_KEY** rows) override {
    *rows = m_rows;
    return 3;
  }
  platform::XmlDocument& Document() { return m_doc; }

 private:
  const std::u16string m_container, m_memberList, m_itemKey, m_member, m_read;
  SMART_STORE_KEY m_rows[3];
};

// Both stores answer a read of `key` alike.
void ReadAlike(CFuzzSetting& indexed, CFuzzSetting& reference, const std::u16string& key) {
  OutText fast, path;
  const HRESULT fastHr = indexed.GetStringAt(ID_MEMBER, nullptr, key.c_str(), &fast.pszText, &fast.cchText);
  const HRESULT pathHr = reference.GetStringAt(ID_READ, nullptr, key.c_str(), &path.pszText, &path.cchText);
  Check(SUCCEEDED(fastHr) == SUCCEEDED(pathHr));
  if (SUCCEEDED(fastHr)) Check(fast.Str() == path.Str());
}

// The same change on both stores, with the same outcome.
template <class Change>
void ChangeAlike(CFuzzSetting& indexed, CFuzzSetting& reference, Change change) {
  Check(SUCCEEDED(change(indexed)) == SUCCEEDED(change(reference)));
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < kMaxLines) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (64u << 10)) return 0;
  const std::vector<std::string_view> lines = Lines(std::string_view(reinterpret_cast<const char*>(data), size));
  if (lines.size() < 4) return 0;
  const auto wide = [](std::string_view text) { return platform::Utf8ToUtf16(text); };
  const std::u16string container = wide(lines[0]), item = wide(lines[1]), key = wide(lines[2]), member = wide(lines[3]);
  size_t at = 4;
  std::string document;
  for (; at < lines.size() && lines[at] != "."; ++at) document.append(lines[at]).push_back('\n');
  ++at;

  CFuzzSetting indexed(container, item, key, member, false);
  CFuzzSetting reference(container, item, key, member, true);
  const std::u16string xml = wide(document);
  if (indexed.LoadXml(xml.c_str()) != S_OK || reference.LoadXml(xml.c_str()) != S_OK) return 0;

  for (; at < lines.size(); ++at) {
    if (lines[at].empty()) continue;
    const std::u16string argument = wide(lines[at].substr(1));
    switch (lines[at][0]) {
      case 'a':
        ChangeAlike(indexed, reference, [&](CFuzzSetting& s) { return s.AddItem(ID_LIST, nullptr, argument.c_str()); });
        break;
      case 'v':
        ChangeAlike(indexed, reference,
                    [&](CFuzzSetting& s) { return s.AppendValue(ID_LIST, container.c_str(), argument.c_str()); });
        break;
      case 's': {
        const size_t equals = argument.find(u'=');
        const std::u16string itemKey = argument.substr(0, equals);
        const std::u16string text = equals == std::u16string::npos ? u"" : argument.substr(equals + 1);
        ChangeAlike(indexed, reference,
                    [&](CFuzzSetting& s) { return s.SetStringAt(ID_MEMBER, nullptr, itemKey.c_str(), text.c_str()); });
        break;
      }
      case 'r':
        ChangeAlike(indexed, reference,
                    [&](CFuzzSetting& s) { return s.RemoveItem(ID_LIST, nullptr, argument.c_str()) ? S_OK : E_FAIL; });
        break;
      case 'g': ReadAlike(indexed, reference, argument); break;
      default: break;
    }
  }

  // Every key the items hold now, each read twice so the index answers from its table.
  platform::XmlNodeList items;
  if (reference.Document().SelectNodes(container + u"/" + item, &items) == S_OK) {
    std::u16string value;
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < items.Length() && i < kMaxSweep; ++i) {
        if (items.Item(i).GetAttribute(key, &value) == S_OK) ReadAlike(indexed, reference, value);
      }
    }
  }
  std::u16string indexedXml, referenceXml;
  Check(SUCCEEDED(indexed.GetXml(&indexedXml)) && SUCCEEDED(reference.GetXml(&referenceXml)));
  Check(indexedXml == referenceXml);
  return 0;
}
