/*
 * Each setting document keeps its own copy of the version text and passes it, or null when unset,
 * to the key-table lookup for its kind. The manager document reads its setting/version element
 * into a new array, and a kind is listed in an account's document in three writes.
 */
#include "storage/service/service_storage_setting.h"

#include <new>

#include "platform/base/wstr.h"
#include "storage/service/setting_keys.h"

namespace {

// A failed copy leaves the target empty rather than holding the previous version, so GetKeyTable
// then gets null.
HRESULT CopyVersion(const WCHAR* version, std::optional<std::u16string>* target) {
  try {
    if (version)
      target->emplace(version);
    else
      target->reset();
  } catch (const std::bad_alloc&) {
    target->reset();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace

HRESULT CServiceStorageSetting::SetVersionText(const WCHAR* version) { return CopyVersion(version, &m_version); }

DWORD CServiceStorageSetting::GetKeyTable(const SMART_STORE_KEY** rows) {
  return GetAccountSettingKeyTable(m_version ? m_version->c_str() : nullptr, rows);
}

HRESULT CServiceStorageManagerSetting::SetVersionText(const WCHAR* version) {
  return CopyVersion(version, &m_version);
}

DWORD CServiceStorageManagerSetting::GetKeyTable(const SMART_STORE_KEY** rows) {
  return GetManagerSettingKeyTable(m_version ? m_version->c_str() : nullptr, rows);
}

HRESULT CServiceStorageManagerSetting::GetVersionText(WCHAR** text) {
  if (!text) return E_INVALIDARG;
  if (m_doc.IsNull()) return E_UNEXPECTED;
  platform::XmlNode node;
  HRESULT hr = m_doc.SelectSingleNode(g_VersionKeyRow.pwszNodePath, &node);
  if (FAILED(hr)) return hr;
  // A search that succeeds without S_OK (no match) and a null node both give E_FAIL.
  if (hr != S_OK || node.IsNull()) return E_FAIL;
  const std::u16string version = node.Text();
  if (version.empty()) return E_FAIL;
  WCHAR* copy = platform::WStrDup(version);
  if (!copy) return E_OUTOFMEMORY;
  // The old array is freed only once the copy exists, so every failure leaves *text unchanged.
  delete[] *text;
  *text = copy;
  return S_OK;
}

HRESULT AddKindToSetting(ISmartStore* setting, const ACCOUNT_KIND& kind) {
  if (!setting) return E_INVALIDARG;
  HRESULT hr = setting->AddItem(SETTING_STORAGES, nullptr, kind.pszTypeName);
  if (FAILED(hr)) return hr;
  hr = setting->SetUIntAt(SETTING_STORAGE_ID, nullptr, kind.pszTypeName, static_cast<DWORD>(kind.kind));
  if (FAILED(hr)) return hr;
  return setting->SetStringAt(SETTING_STORAGE_DIR, nullptr, kind.pszTypeName, kind.pszDirectoryName);
}
