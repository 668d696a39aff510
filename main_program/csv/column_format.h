// The text of one field of a record database's current record, for display and CSV.
#pragma once

#include "common/db/database_readonly.h"

// Formats the first field with `identifier` by its type: numbers in decimal (32-bit types
// 3, 4 and 12 signed, 5 unsigned), booleans of type 7 as "T"/"F", points and rectangles
// as "(x,y)" lists, doubles with "%f", texts as they are. *text (array-allocated, the old
// one freed) receives it and *length its length. *length is 0 after any failure.
// E_INVALIDARG for null arguments; E_FAIL for a type without a text form.
HRESULT FormatColumnValue(IDataBaseReadOnly* database, RECORD_FIELD identifier, WCHAR** text, DWORD* length);
