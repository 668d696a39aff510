// The record side of the SMS and call-log CSV import: the duplicate index of the records
// already stored, and the callbacks that write one CSV record each.
//
// The index holds the records present before the import; a row is a duplicate of a record
// of its time only when every column with a field equals that record's field too. Rows the
// CSV import stores are found again through the importer (CCSVImport::NoteStored), so a
// row equal to one stored earlier by the same import is a duplicate as well.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// The records of the database not marked deleted that have a time: the hash store finds
// the first record of a time (64-bit key, record index value), and `next` the others of
// the same time, one after another (per record, the next one's index plus one; 0 ends).
struct DuplicateIndex {
  RECORD_FIELD dwTimeField;
  platform::ComPtr<CHashKeyStore> pTimes;
  std::vector<DWORD> next;
};

// *index: null when the database is empty. A record that cannot be reached or an insert
// that fails is returned as a failure (no import then).
HRESULT BuildDuplicateIndex(IDataBase* database, RECORD_FIELD timeField, std::unique_ptr<DuplicateIndex>* index);

// 1 when the record was added (also when a later column failed), 0 when it was skipped as
// a duplicate. The SMS callback skips duplicates only when they are not allowed, and
// writes the record out; the call-log callback always skips them and leaves the flush to
// the CSV engine. Time and duration columns hold their decimal stored values.
int ImportSmsRecord(IDataBase* database, const DuplicateIndex* index, BOOL allowDuplicates, const ImportColumn* columns,
                    DWORD count);
int ImportCallLogRecord(IDataBase* database, const DuplicateIndex* index, BOOL allowDuplicates,
                        const ImportColumn* columns, DWORD count);

// A CSV time as milliseconds since 1970 UTC: the export's decimal number, from 1990 to
// 2100 (a number of seconds, or of microseconds, lies outside), or a local date
// "2026-12-01" ('/' too, month and day of one digit too) with a time "09:30:00" or "9:30"
// after a space or 'T'. False for anything else, or a date or time that does not exist.
bool ReadRecordTime(std::u16string_view text, INT64* milliseconds);
// A call's duration in seconds, a plausible call's: from 0 up to a day, as the export's
// decimal number or the call list's "hh:mm:ss" (hours of one or two digits). False for
// anything else: a sign, a fraction, words, or a longer time.
bool ReadCallDuration(std::u16string_view text, INT64* seconds);
// The stored direction of an SMS: "R" or "S" (any case) as they are, 接收 and 发送 as "R"
// and "S"; empty for anything else.
std::u16string_view StoredSmsDirection(std::u16string_view text);
// The stored type of a call: a text the call log reads as a type as it is, and the call
// log's words 已接电话, 拨出电话 and 未接电话 as the type's name; empty for anything else.
std::u16string StoredCallType(std::u16string_view text);
// Brings the time, kind and duration columns (`timeField`, `kindField`, `durationField`,
// the last none for an SMS) of a CSV record to their stored forms, held in *texts; a column
// of blanks alone is emptied. The problem of the first column that cannot be read, else
// CSV_LINE_NO_TIME when no column holds a time.
std::optional<CSVLineProblem> ReadStoredForms(std::vector<ImportColumn>* columns, RECORD_FIELD timeField,
                                              RECORD_FIELD kindField, RECORD_FIELD durationField,
                                              std::vector<std::u16string>* texts);

// A hash of a line's columns with a field (the field, the text A-Z folded): lines equal
// in every such column hash alike.
uint64_t ImportLineHash(const ImportColumn* columns, DWORD count);

// The same as CSV engine callbacks: the context is the duplicate index (may be null). A
// line whose time, kind or duration cannot be read, or that is a duplicate (of a stored
// record, or of a line stored earlier by the same import), is left out (CCSVImport::LeaveOut).
int ImportSmsCsvRecord(CSVImportRecord* record, DWORD reserved, IDataBase* database, void* context);
int ImportCallLogCsvRecord(CSVImportRecord* record, DWORD reserved, IDataBase* database, void* context);
// The record's columns with the field ids of the importer's column map.
std::vector<ImportColumn> ImportColumnsOf(const CSVImportRecord* record);
