/*
 * Looks up an account text by its number in the program's string table.
 */
#include "common/account/account_strings.h"

#include "platform/res/string_table.h"

const WCHAR* LoadAccountString(UINT id) { return platform::FindString("orbeam", id); }
