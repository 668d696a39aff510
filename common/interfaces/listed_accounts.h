// The accounts a storage manager lists, walked as every caller walks them: the count, then
// each name in turn, stopping at the first name the manager refuses, so that no caller
// skips an account and goes on with the ones after it.
#pragma once

#include <new>
#include <string>
#include <vector>

#include "common/interfaces/service_storage_manager_interface.h"
#include "common/settings/out_text.h"

// S_OK with every listed name, in the list's order; else the refusal (or E_POINTER without
// a manager, E_OUTOFMEMORY), with the names before it.
inline HRESULT ListedAccountNames(IServiceStorageManager* manager, std::vector<std::u16string>* names) {
  names->clear();
  if (!manager) return E_POINTER;
  const DWORD count = manager->GetStorageCount();
  try {
    for (DWORD i = 0; i < count; ++i) {
      OutText name;
      if (const HRESULT hr = manager->GetStorageName(i, &name.pszText, &name.cchText); FAILED(hr)) return hr;
      names->push_back(name.Str());
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
