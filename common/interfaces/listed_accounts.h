// The accounts a storage manager lists, walked as every caller walks them: the count, then
// each name in turn. A name the manager refuses (the list shrank under the walk, or the
// name could not be handed out) is passed over and the walk goes on, so that one refused
// name hides no account after it; the first refusal is reported with the names, and a
// caller that cannot act on a partial list (the main program's login) gives up on it.
#pragma once

#include <new>
#include <string>
#include <vector>

#include "common/interfaces/service_storage_manager_interface.h"
#include "common/settings/out_text.h"

// S_OK with every listed name, in the list's order; else the first refusal, with every
// name the manager gave, in order (E_POINTER without a manager; E_OUTOFMEMORY with the
// names before it). *walked, when asked for, is the count the walk was made from.
inline HRESULT ListedAccountNames(IServiceStorageManager* manager, std::vector<std::u16string>* names,
                                  DWORD* walked = nullptr) {
  names->clear();
  if (walked) *walked = 0;
  if (!manager) return E_POINTER;
  const DWORD count = manager->GetStorageCount();
  if (walked) *walked = count;
  HRESULT first = S_OK;
  try {
    for (DWORD i = 0; i < count; ++i) {
      OutText name;
      if (const HRESULT hr = manager->GetStorageName(i, &name.pszText, &name.cchText); FAILED(hr)) {
        if (SUCCEEDED(first)) first = hr;
        continue;
      }
      names->push_back(name.Str());
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return first;
}
