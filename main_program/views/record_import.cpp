#include "main_program/views/record_import.h"

#include <climits>

#include "common/keys/hash_table_size.h"
#include "common/vocabulary/record_fields.h"
#include "main_program/doc/text_helpers.h"

using platform::ComPtr;

namespace {

bool HasText(const ImportColumn& column) { return column.dwField && column.pszText && column.cchText; }

// True when a column of the time field holds a time the index knows.
bool IsDuplicate(CHashKeyStore* index, RECORD_FIELD timeField, const ImportColumn* columns, DWORD count) {
  for (DWORD i = 0; i < count; ++i) {
    if (columns[i].dwField != timeField || !columns[i].pszText) continue;
    auto key = ComPtr<CInt64Key>::Attach(new (std::nothrow) CInt64Key(TextToInt64(columns[i].pszText, columns[i].cchText)));
    if (key && index->LookUp(key.Get(), 0, nullptr, nullptr, nullptr)) return true;
  }
  return false;
}

// Appends a record and writes the columns through `write`; FLAGS 1 after each column.
template <class Write>
int AppendRecord(IDataBase* database, RECORD_FIELD flagsField, const ImportColumn* columns, DWORD count, Write write) {
  DWORD record = 0;
  if (FAILED(database->AppendRecord(&record)) || FAILED(database->MoveTo(DB_MOVE_BEGIN, LONG(record)))) return 1;
  for (DWORD i = 0; i < count; ++i) {
    if (HasText(columns[i]) && FAILED(write(columns[i]))) break;
    if (FAILED(database->SetInt(flagsField, 1))) break;
  }
  return 1;
}

}  // namespace

HRESULT BuildDuplicateIndex(IDataBase* database, RECORD_FIELD timeField, CHashKeyStore** index) {
  if (!database || !index) return E_INVALIDARG;
  *index = nullptr;
  const DWORD count = database->GetRecordCount();
  if (count == 0) return S_OK;
  auto store = ComPtr<CHashKeyStore>::Attach(new (std::nothrow) CHashKeyStore);
  if (!store) return E_OUTOFMEMORY;
  HRESULT hr = store->InitData(HashInt64Key, LONG(NextPrime(count)), TRUE, 0, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  for (DWORD record = 0; record < count; ++record) {
    hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record));
    if (FAILED(hr)) return hr;
    INT64 time = 0;
    if (database->IsRecordMarked() || FAILED(database->GetInt64(timeField, &time))) continue;
    auto key = ComPtr<CInt64Key>::Attach(new (std::nothrow) CInt64Key(time));
    if (!key) return E_OUTOFMEMORY;
    if (!store->Insert(key.Get(), reinterpret_cast<const void*>(uintptr_t(record)), 0)) return E_FAIL;
  }
  *index = store.Detach();
  return S_OK;
}

int ImportSmsRecord(IDataBase* database, CHashKeyStore* index, BOOL allowDuplicates, const ImportColumn* columns,
                    DWORD count) {
  if (!database || (!columns && count)) return 0;
  if (database->GetRecordCount() && index && !allowDuplicates && IsDuplicate(index, SMS_FIELD_TIME, columns, count))
    return 0;
  const int added = AppendRecord(database, SMS_FIELD_FLAGS, columns, count, [&](const ImportColumn& c) {
    if (c.dwField == SMS_FIELD_TIME) return database->SetInt64(c.dwField, TextToInt64(c.pszText, c.cchText));
    return database->SetFieldString(c.dwField, c.pszText, c.cchText);
  });
  database->Flush();
  return added;
}

int ImportCallLogRecord(IDataBase* database, CHashKeyStore* index, BOOL, const ImportColumn* columns, DWORD count) {
  if (!database || (!columns && count)) return 0;
  // Duplicates of the call log are skipped whatever the user allowed.
  if (database->GetRecordCount() && index && IsDuplicate(index, CALL_FIELD_TIME, columns, count)) return 0;
  return AppendRecord(database, CALL_FIELD_FLAGS, columns, count, [&](const ImportColumn& c) {
    if (c.dwField == CALL_FIELD_TIME) return database->SetInt64(c.dwField, TextToInt64(c.pszText, c.cchText));
    if (c.dwField == CALL_FIELD_DURATION) {
      const INT64 value = TextToInt64(c.pszText, c.cchText);
      return database->SetUInt(c.dwField, UINT(value < 0 ? 0 : (value > INT64(UINT_MAX) ? UINT_MAX : value)));
    }
    return database->SetFieldString(c.dwField, c.pszText, c.cchText);
  });
}

std::vector<ImportColumn> ImportColumnsOf(const CSVImportRecord* record) {
  std::vector<ImportColumn> columns;
  if (!record || !record->pFields) return columns;
  const std::vector<CSVColumn>* map = record->pImporter ? &record->pImporter->Columns() : nullptr;
  columns.reserve(record->cFields);
  for (DWORD i = 0; i < record->cFields; ++i) {
    // The format names its columns' fields by their ids.
    const RECORD_FIELD field =
        map && i < map->size() && (*map)[i].nField > 0 ? RECORD_FIELD::Column(DWORD((*map)[i].nField)) : RECORD_FIELD();
    columns.push_back({field, record->pFields[i].pszText, record->pFields[i].cchText});
  }
  return columns;
}

int ImportSmsCsvRecord(CSVImportRecord* record, DWORD, IDataBase* database, void* context) {
  const std::vector<ImportColumn> columns = ImportColumnsOf(record);
  return record ? ImportSmsRecord(database, static_cast<CHashKeyStore*>(context), record->bAllowDuplicates,
                                  columns.data(), DWORD(columns.size()))
                : 0;
}

int ImportCallLogCsvRecord(CSVImportRecord* record, DWORD, IDataBase* database, void* context) {
  const std::vector<ImportColumn> columns = ImportColumnsOf(record);
  return record ? ImportCallLogRecord(database, static_cast<CHashKeyStore*>(context), record->bAllowDuplicates,
                                      columns.data(), DWORD(columns.size()))
                : 0;
}
