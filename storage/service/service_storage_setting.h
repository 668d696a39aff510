// The two setting documents of the storage library: an account's document
// ("ServiceStorageSetting.xml") and the manager's document. Each picks its key table by
// the version text that the opener sets before the stream is loaded.
#pragma once

#include <optional>
#include <string>

#include "common/settings/xml_stream_smart_store.h"
#include "storage/service/account_kinds.h"

class CServiceStorageSetting : public CXMLStreamSmartStore {
 public:
  CServiceStorageSetting() = default;

  // Keeps a copy of the version (null: none). E_OUTOFMEMORY when the copy fails.
  HRESULT SetVersionText(const WCHAR* version);
  // Without a version the "1.0" table; otherwise the table of that version, or none.
  DWORD GetKeyTable(const SMART_STORE_KEY** rows) override;
  // Moves with every change of the document in memory (XmlNode::DocumentRevision).
  uint64_t Revision() const { return m_doc.DocumentRevision(); }

 private:
  std::optional<std::u16string> m_version;
};

class CServiceStorageManagerSetting : public CXMLStreamSmartStore {
 public:
  CServiceStorageManagerSetting() = default;

  HRESULT SetVersionText(const WCHAR* version);
  DWORD GetKeyTable(const SMART_STORE_KEY** rows) override;
  // The document's own setting/version text, as a new array that replaces *text.
  // E_INVALIDARG for null, E_UNEXPECTED without a document, E_FAIL when the element is
  // missing or empty.
  HRESULT GetVersionText(WCHAR** text);

 private:
  std::optional<std::u16string> m_version;
};

// Lists a kind in an account's setting document: its storage element keyed by the type
// name, with the kind identifier and the directory name. The first failure is returned.
HRESULT AddKindToSetting(ISmartStore* setting, const ACCOUNT_KIND& kind);
