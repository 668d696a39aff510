// The columns of the record databases of each account kind, by document version.
#pragma once

#include <memory>

#include "common/db/database_readonly.h"

// One version's column list for a kind.
struct RECORD_SCHEMA {
  const WCHAR* pszVersion;
  const DB_SCHEMA_COLUMN* pColumns;
  DWORD cColumns;
};

// Rows for "1.0", "1.1" and "1.2", in this order.
enum : DWORD { RECORD_SCHEMA_VERSIONS = 3 };
extern const RECORD_SCHEMA g_SmsSchemas[RECORD_SCHEMA_VERSIONS];
extern const RECORD_SCHEMA g_ContactSchemas[RECORD_SCHEMA_VERSIONS];
extern const RECORD_SCHEMA g_CallLogSchemas[RECORD_SCHEMA_VERSIONS];

// The columns of a new database of `kind` under the document version `version`: the last
// row whose version equals it (A-Z case folded). E_INVALIDARG for null arguments, E_FAIL
// for an unknown kind or a version that no row names.
HRESULT SelectSchema(DWORD kind, const WCHAR* version, const DB_SCHEMA_COLUMN** columns, DWORD* count);

// The 11-byte column descriptors of a schema, in column order (E_OUTOFMEMORY).
HRESULT MakeColumnDescriptors(const DB_SCHEMA_COLUMN* columns, DWORD count,
                              std::unique_ptr<DB_COLUMN_DESC[]>* descriptors);
