// The texts from which new setting documents start. They are stored in the database file
// as UTF-16 text without a byte-order mark and without a terminator.
#pragma once

#include <string>

#include "platform/base/types.h"

// String identifiers of the library's string table.
enum : UINT {
  IDS_ACCOUNT_SETTING_TEMPLATE = 129,  // written when an account storage is created
  IDS_MANAGER_SETTING_TEMPLATE = 130,  // "%s" takes the version of a new database
};

// The version that a new database's manager document gets.
inline constexpr const WCHAR* kNewDataBaseVersion = u"1.2";

// The text of a string-table entry, or null for an unknown identifier.
const WCHAR* GetStorageString(UINT id);

// The manager document of a new database, formatted with `version`.
std::u16string FormatManagerSettingTemplate(const WCHAR* version);
