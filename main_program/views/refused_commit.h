// What the record views tell the user when the storage refused a scope's commit: nothing of
// the change was stored, and why. Shown once the lock is released.
#pragma once

#include <string>

#include "common/interfaces/storage_refusal.h"
#include "main_program/views/data_view_dialogs.h"

// The text for a refused import: no record of it was stored.
inline std::u16string RefusedImportText(HRESULT hr) {
  return u"导入失败，没有保存任何记录。\r\n\r\n" + StorageRefusalReason(hr);
}

// Tells a refused commit; nothing for a commit that went through.
inline void TellRefusedCommit(IDataViewDialogs* dialogs, HRESULT committed) {
  if (FAILED(committed) && dialogs) dialogs->MessageBox(RefusedChangeText(committed), DV_MB_ICONERROR);
}
