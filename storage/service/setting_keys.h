// Setting identifiers of the account setting document and of the manager setting
// document: their XML paths and value types, by document version.
#pragma once

#include "common/settings/xml_smart_store.h"
#include "common/vocabulary/account_setting_ids.h"

// The version of a manager document is read through this row, which no table holds.
extern const SMART_STORE_KEY g_VersionKeyRow;

// The key table of an account setting document opened with `version`: without a version
// the "1.0" table (50 rows), else the first of "1.0" (50), "1.1" (52) and "1.2" (55 rows)
// that equals it (A-Z case folded); any other version gives 0 rows and a null table.
DWORD GetAccountSettingKeyTable(const WCHAR* version, const SMART_STORE_KEY** rows);

// The key table of the manager setting document: the same four rows without a version
// and for "1.0", "1.1", "1.2" and the empty version; 0 rows for any other version.
DWORD GetManagerSettingKeyTable(const WCHAR* version, const SMART_STORE_KEY** rows);

// Manager setting identifiers.
enum : DWORD {
  SETTING_MANAGER_STORAGES = 0x10000,
  SETTING_MANAGER_ID_MAX = 0x10001,
  SETTING_MANAGER_STORAGE_DIR = 0x10010,
  SETTING_MANAGER_STORAGE_ID = 0x10011,
};
