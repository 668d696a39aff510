/*
 * Looks up a number in the "parcelwing" string table, the same name
 * ParcelwingAccountHost::StringTable reports.
 */
#include "transfer_program/shell/parcelwing_strings.h"

#include "platform/res/string_table.h"

std::u16string LoadParcelwingString(UINT id) { return platform::LoadResourceString("parcelwing", id); }
