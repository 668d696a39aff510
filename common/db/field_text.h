// A record field's text as a string, through the out-convention of GetFieldString.
#pragma once

#include <string>

#include "common/db/database_readonly.h"
#include "common/settings/out_text.h"

// Empty when the field holds no text or cannot be read.
inline std::u16string FieldText(IDataBaseReadOnly* database, RECORD_FIELD field) {
  OutText text;
  return SUCCEEDED(database->GetFieldString(field, &text.pszText, &text.cchText)) ? text.Str() : std::u16string();
}
