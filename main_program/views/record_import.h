// The record side of the SMS and call-log CSV import: the duplicate index of the times
// already stored, and the callbacks that write one CSV record each.
//
// The index holds the times of the records present before the import; rows added by the
// import are not put in it, so two CSV rows with one new time are both imported.
#pragma once

#include <vector>

#include "common/db/database.h"
#include "common/keys/hash_key_store.h"
#include "main_program/csv/csv_import.h"

// One CSV column of a record: the format's field id (0 none) and the text.
struct ImportColumn {
  RECORD_FIELD dwField;
  const WCHAR* pszText;
  DWORD cchText;
};

// *index: the times (64-bit keys, record index values) of the records not marked deleted
// that have one; null when the database is empty. A record that cannot be reached or an
// insert that fails is returned as a failure (no import then).
HRESULT BuildDuplicateIndex(IDataBase* database, RECORD_FIELD timeField, CHashKeyStore** index);

// 1 when the record was added (also when a later column failed), 0 when it was skipped as
// a duplicate. The SMS callback skips duplicates only when they are not allowed, and
// writes the record out; the call-log callback always skips them and leaves the flush to
// the CSV engine.
int ImportSmsRecord(IDataBase* database, CHashKeyStore* index, BOOL allowDuplicates, const ImportColumn* columns,
                    DWORD count);
int ImportCallLogRecord(IDataBase* database, CHashKeyStore* index, BOOL allowDuplicates, const ImportColumn* columns,
                        DWORD count);

// The same as CSV engine callbacks: the context is the duplicate index (may be null).
int ImportSmsCsvRecord(CSVImportRecord* record, DWORD reserved, IDataBase* database, void* context);
int ImportCallLogCsvRecord(CSVImportRecord* record, DWORD reserved, IDataBase* database, void* context);
// The record's columns with the field ids of the importer's column map.
std::vector<ImportColumn> ImportColumnsOf(const CSVImportRecord* record);
