// The contact import's duplicate rule: the key store of the contacts stored before an
// import, and the record callback the CSV engine calls for each line.
#pragma once

#include "common/keys/hash_key_store.h"
#include "common/vocabulary/record_fields.h"
#include "main_program/csv/csv_import.h"

// The duplicate-key columns of the contact import.
extern const RECORD_FIELD kContactKeyFields[10];

// The duplicate-key store of a contact database: each non-empty key-column value of the
// records not marked deleted, to the first record that has it. Null for an empty database.
HRESULT BuildContactKeyStore(IDataBase* database, CHashKeyStore** store);
// The contact import's record callback (context: the key store or null); a line that
// equals a stored contact, or one stored earlier by the same import, is left out as a
// duplicate (CCSVImport::LeaveOut).
int ImportContactCsvRecord(CSVImportRecord* record, DWORD reserved, IDataBase* database, void* context);
