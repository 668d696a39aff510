// CXMLSmartStore: ISmartStore over an XML document. A document class supplies the key
// table that maps each setting identifier to its paths and value type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/settings/smart_store.h"
#include "common/settings/xml_item_index.h"
#include "platform/xml/xml_document.h"

// One row of a key table.
struct SMART_STORE_KEY {
  DWORD dwId;
  // Null: a plain setting. Without "%s": the path of a list's container (a container
  // row). With one "%s": the path of one item, "%s" standing for the item's key (a
  // member row).
  LPCWSTR pwszListPath;
  // Plain row: the value's node. Container row: the item's key below the container, as
  // "favorite/@id". Member row: the member's node below the item.
  LPCWSTR pwszNodePath;
  // 1 when the value is kept once per language, in a child element named by the
  // lower-case language code.
  DWORD dwLanguage;
  // VT_BSTR, VT_INT, VT_UINT, VT_R8 or VT_R4.
  DWORD dwType;
};

class CXMLSmartStore : public CSmartStore {
 public:
  HRESULT SetLanguage(LCID lcid) override;
  BOOL HasValue(DWORD id, LPCWSTR parent) override;
  HRESULT GetValue(DWORD id, LPCWSTR parent, VARIANT* value) override;
  HRESULT GetString(DWORD id, LPCWSTR parent, LPWSTR* buffer, DWORD* capacity) override;
  HRESULT GetDouble(DWORD id, LPCWSTR parent, double* value) override;
  HRESULT GetInt(DWORD id, LPCWSTR parent, INT* value) override;
  HRESULT GetUInt(DWORD id, LPCWSTR parent, UINT* value) override;
  HRESULT GetTime(DWORD id, LPCWSTR parent, SYSTEMTIME* value) override;
  HRESULT SetValue(DWORD id, LPCWSTR parent, const VARIANT* value) override;
  HRESULT SetString(DWORD id, LPCWSTR parent, LPCWSTR value) override;
  HRESULT SetDouble(DWORD id, LPCWSTR parent, double value) override;
  HRESULT SetInt(DWORD id, LPCWSTR parent, INT value) override;
  HRESULT SetUInt(DWORD id, LPCWSTR parent, UINT value) override;
  HRESULT SetTime(DWORD id, LPCWSTR parent, const SYSTEMTIME* value) override;
  HRESULT AddItem(DWORD id, LPCWSTR parent, LPCWSTR key) override;
  HRESULT GetItemPath(DWORD id, LPCWSTR parent, LPCWSTR key, LPWSTR* buffer, DWORD* capacity) override;
  BOOL HasItem(DWORD id, LPCWSTR parent, LPCWSTR key) override;
  HRESULT GetValueAt(DWORD id, LPCWSTR parent, LPCWSTR key, VARIANT* value) override;
  HRESULT GetStringAt(DWORD id, LPCWSTR parent, LPCWSTR key, LPWSTR* buffer, DWORD* capacity) override;
  HRESULT GetDoubleAt(DWORD id, LPCWSTR parent, LPCWSTR key, double* value) override;
  HRESULT GetIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, INT* value) override;
  HRESULT GetUIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, UINT* value) override;
  BOOL GetTimeAt(DWORD id, LPCWSTR parent, LPCWSTR key, SYSTEMTIME* value) override;
  HRESULT SetValueAt(DWORD id, LPCWSTR parent, LPCWSTR key, const VARIANT* value) override;
  HRESULT SetStringAt(DWORD id, LPCWSTR parent, LPCWSTR key, LPCWSTR value) override;
  HRESULT SetDoubleAt(DWORD id, LPCWSTR parent, LPCWSTR key, double value) override;
  HRESULT SetIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, INT value) override;
  HRESULT SetUIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, UINT value) override;
  HRESULT SetTimeAt(DWORD id, LPCWSTR parent, LPCWSTR key, const SYSTEMTIME* value) override;
  BOOL GetFirstItem(DWORD id, LPCWSTR parent, LPWSTR* buffer, DWORD* capacity) override;
  BOOL GetNextItem(LPWSTR* buffer, DWORD* capacity) override;
  BOOL RemoveItem(DWORD id, LPCWSTR parent, LPCWSTR key) override;
  HRESULT Save() override;
  ~CXMLSmartStore() override;

  // Outside the slot table. Finds or creates the elements of the id's node path below the
  // parent (null: the document) except its last step, then always appends that step as a
  // new last element holding the text; a final "@name" step appends the element before it
  // and sets the attribute instead. E_INVALIDARG for a null text, E_FAIL for an unknown id.
  HRESULT AppendValue(DWORD id, LPCWSTR parent, LPCWSTR text);
  // Outside the slot table: GetItemPath under the name the program's documents use.
  HRESULT GetStringAtPath(DWORD id, LPCWSTR parent, LPCWSTR key, LPWSTR* buffer, DWORD* capacity) {
    return CXMLSmartStore::GetItemPath(id, parent, key, buffer, capacity);
  }

  // The key table: a pointer to the first row, and the number of rows.
  virtual DWORD GetKeyTable(const SMART_STORE_KEY** rows) = 0;

  // Closes the current document and parses the text into a new one; a text that does not
  // parse leaves an empty document and S_FALSE. E_INVALIDARG for null.
  HRESULT LoadXml(LPCWSTR text);
  // Closes the current document and loads the file, its encoding told by its byte-order
  // mark as for a stream; the path is kept, so Save and Close write the file back.
  // E_INVALIDARG for null; E_FAIL when the file cannot be read whole or does not parse
  // (the store then has no path); E_OUTOFMEMORY.
  HRESULT LoadFile(LPCWSTR path);
  // Saves a changed document that has a file path, then drops the document and the path.
  HRESULT Close();
  // The whole document written as XML text. E_UNEXPECTED without a document.
  HRESULT GetXml(std::u16string* xml);
  // True when a setter, AddItem or RemoveItem changed the document since it was loaded or
  // last saved in any form.
  bool IsChanged() const { return m_bChanged; }

 protected:
  CXMLSmartStore() = default;

  HRESULT LoadXmlText(std::u16string_view text);
  // Sets both change flags after a successful change.
  void MarkModified() {
    m_bModified = 1;
    m_bChanged = true;
  }

  platform::XmlDocument m_doc;  // null until a text is loaded
  // State of GetFirstItem/GetNextItem.
  std::optional<std::u16string> m_iterParent;
  DWORD m_iterId = 0;
  LONG m_iterNext = -1;
  // The walk's list as last selected, and the document revision it was selected in: while
  // the document is unchanged a new selection would give the same list.
  platform::XmlNodeList m_iterItems;
  uint64_t m_iterRevision = 0;
  // Changed since loaded or saved to the file path; the stream form of Save keeps it.
  DWORD m_bModified = 0;
  // Changed since loaded or saved in any form (IsChanged).
  bool m_bChanged = false;
  std::optional<std::u16string> m_filePath;  // for the file form of Save and Close
  LCID m_lcid = 2052;

 private:
  const SMART_STORE_KEY* FindRow(DWORD id);
  HRESULT FindContext(LPCWSTR parent, platform::XmlNode* context);
  // The container of a list row: its list path below the context, or the context itself.
  HRESULT FindContainer(const SMART_STORE_KEY& row, const platform::XmlNode& context, platform::XmlNode* container);
  // The list row of `id` and its item of `key` below the context: E_FAIL for a plain row
  // or without the item, FindContext's failure otherwise.
  HRESULT FindItem(DWORD id, LPCWSTR parent, LPCWSTR key, const SMART_STORE_KEY** row, platform::XmlNode* item);
  HRESULT ListItems(DWORD id, LPCWSTR parent, platform::XmlNodeList* items, const SMART_STORE_KEY** row);
  HRESULT ReadNode(const platform::XmlNode& node, DWORD language, VARIANT* value);
  HRESULT ReadText(const platform::XmlNode& node, DWORD language, std::u16string* text);
  HRESULT WriteNode(platform::XmlNode& node, DWORD language, const VARIANT& value);
  // The node of the path below the context, made when missing. `created`, when given, gets
  // the first element it appended (null when none); with a path of element names every
  // other element it appended is below that one.
  HRESULT EnsureNode(std::u16string_view path, const platform::XmlNode& context, const VARIANT* value,
                     platform::XmlNode* node, platform::XmlNode* created = nullptr);
  // Appends an item holding the key; `added` gets the first element appended (null when the
  // key went into an attribute of the container).
  HRESULT CreateItem(const platform::XmlNode& container, std::u16string_view nodePath, std::u16string_view key,
                     platform::XmlNode* added);
  HRESULT GetTextAt(DWORD id, LPCWSTR parent, LPCWSTR key, std::u16string* text);
  // GetTextAt, then parse(text, value): E_FAIL when it reads nothing.
  template <class T, class Parse>
  HRESULT ParseTextAt(DWORD id, LPCWSTR parent, LPCWSTR key, T* value, Parse parse);
  bool LanguageChild(std::u16string* name) const;

  CXmlItemIndex m_itemIndex;  // FindItem's tables of list items by key, told of the store's appends
};
