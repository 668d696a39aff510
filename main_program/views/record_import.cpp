#include "main_program/views/record_import.h"

#include <climits>
#include <ctime>

#include "common/keys/hash_table_size.h"
#include "common/vocabulary/record_fields.h"
#include "main_program/doc/calendar.h"
#include "main_program/doc/text_helpers.h"
#include "main_program/views/call_log_view.h"
#include "platform/base/format.h"
#include "platform/base/wstr.h"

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

// Reads from `least` to `most` digits at *pos, moving past them; false when fewer are there.
bool ReadDigits(std::u16string_view text, size_t* pos, size_t least, size_t most, int* value) {
  *value = 0;
  size_t read = 0;
  for (; read < most && *pos < text.size() && text[*pos] >= u'0' && text[*pos] <= u'9'; ++read, ++*pos)
    *value = *value * 10 + (text[*pos] - u'0');
  return read >= least;
}

bool IsDecimal(std::u16string_view text) {
  if (!text.empty() && text[0] == u'-') text.remove_prefix(1);
  if (text.empty()) return false;
  for (WCHAR c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

// "2026-12-01 09:30:00" and its kin (ReadRecordTime) as the local time's parts.
bool ReadLocalTime(std::u16string_view text, tm* parts) {
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!ReadDigits(text, &pos, 4, 4, &year) || pos >= text.size()) return false;
  const WCHAR dateMark = text[pos++];
  if ((dateMark != u'-' && dateMark != u'/') || !ReadDigits(text, &pos, 1, 2, &month) || pos >= text.size() ||
      text[pos++] != dateMark || !ReadDigits(text, &pos, 1, 2, &day))
    return false;
  if (pos < text.size()) {
    if (text[pos] != u' ' && text[pos] != u'T') return false;
    while (pos < text.size() && (text[pos] == u' ' || text[pos] == u'T')) ++pos;
    if (!ReadDigits(text, &pos, 1, 2, &hour) || pos >= text.size() || text[pos++] != u':' ||
        !ReadDigits(text, &pos, 2, 2, &minute))
      return false;
    if (pos < text.size() && (text[pos++] != u':' || !ReadDigits(text, &pos, 2, 2, &second))) return false;
    if (pos != text.size()) return false;
  }
  if (year < 1601 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(month, year) || hour > 23 || minute > 59 ||
      second > 59)
    return false;
  *parts = tm{};
  parts->tm_year = year - 1900;
  parts->tm_mon = month - 1;
  parts->tm_mday = day;
  parts->tm_hour = hour;
  parts->tm_min = minute;
  parts->tm_sec = second;
  parts->tm_isdst = -1;  // as the zone's rules have it on that date
  return true;
}

}  // namespace

bool ReadRecordTime(std::u16string_view text, INT64* milliseconds) {
  text = csv::TrimBlanks(text);
  if (IsDecimal(text)) {
    *milliseconds = TextToInt64(text.data(), DWORD(text.size()));
    return true;
  }
  tm parts;
  if (!ReadLocalTime(text, &parts)) return false;
  const time_t seconds = mktime(&parts);
  if (seconds == time_t(-1)) return false;
  *milliseconds = INT64(seconds) * 1000;
  return true;
}

std::u16string_view StoredSmsDirection(std::u16string_view text) {
  text = csv::TrimBlanks(text);
  if (platform::IEquals(text, u"R") || platform::IEquals(text, u"S")) return text;
  if (text == u"接收") return u"R";
  if (text == u"发送") return u"S";
  return {};
}

std::u16string StoredCallType(std::u16string_view text) {
  static constexpr const char16_t* kWords[] = {u"已接电话", u"拨出电话", u"未接电话"};
  static constexpr const char16_t* kNames[] = {u"TYPE_RECEIVED_CALL", u"TYPE_PLACED_CALL",
                                               u"TYPE_MISSED_CALL_UNOPENED"};
  text = csv::TrimBlanks(text);
  if (CallTypeOf(std::u16string(text)) != CALL_TYPE_NONE) return std::u16string(text);
  for (size_t i = 0; i < std::size(kWords); ++i) {
    if (text == kWords[i]) return kNames[i];
  }
  return {};
}

std::optional<CSVLineProblem> ReadTimeAndKind(std::vector<ImportColumn>* columns, RECORD_FIELD timeField,
                                              RECORD_FIELD kindField, std::vector<std::u16string>* texts) {
  texts->clear();
  texts->reserve(columns->size());  // the columns point into it
  for (ImportColumn& c : *columns) {
    if (!HasText(c) || (c.dwField != timeField && c.dwField != kindField)) continue;
    const std::u16string_view text = csv::TrimBlanks(std::u16string_view(c.pszText, c.cchText));
    if (text.empty()) {
      c.cchText = 0;  // blanks alone: no value, as an empty field
      continue;
    }
    if (c.dwField == timeField) {
      INT64 time = 0;
      if (!ReadRecordTime(text, &time)) return CSV_LINE_BAD_TIME;
      texts->push_back(platform::Format(u"%I64d", time));
    } else {
      texts->push_back(kindField == SMS_FIELD_DIRECTION ? std::u16string(StoredSmsDirection(text))
                                                        : StoredCallType(text));
      if (texts->back().empty()) return CSV_LINE_BAD_KIND;
    }
    c.pszText = texts->back().c_str();
    c.cchText = DWORD(texts->back().size());
  }
  return std::nullopt;
}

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

namespace {

// The record's columns with their time and kind in stored form; false, with the line
// left out, when either cannot be read.
bool ReadColumns(CSVImportRecord* record, RECORD_FIELD timeField, RECORD_FIELD kindField,
                 std::vector<ImportColumn>* columns, std::vector<std::u16string>* texts) {
  *columns = ImportColumnsOf(record);
  const std::optional<CSVLineProblem> problem = ReadTimeAndKind(columns, timeField, kindField, texts);
  if (!problem) return true;
  if (record->pImporter) record->pImporter->LeaveOut(*problem);
  return false;
}

}  // namespace

int ImportSmsCsvRecord(CSVImportRecord* record, DWORD, IDataBase* database, void* context) {
  std::vector<ImportColumn> columns;
  std::vector<std::u16string> texts;
  if (!record || !ReadColumns(record, SMS_FIELD_TIME, SMS_FIELD_DIRECTION, &columns, &texts)) return 0;
  return ImportSmsRecord(database, static_cast<CHashKeyStore*>(context), record->bAllowDuplicates, columns.data(),
                         DWORD(columns.size()));
}

int ImportCallLogCsvRecord(CSVImportRecord* record, DWORD, IDataBase* database, void* context) {
  std::vector<ImportColumn> columns;
  std::vector<std::u16string> texts;
  if (!record || !ReadColumns(record, CALL_FIELD_TIME, CALL_FIELD_TYPE, &columns, &texts)) return 0;
  return ImportCallLogRecord(database, static_cast<CHashKeyStore*>(context), record->bAllowDuplicates, columns.data(),
                             DWORD(columns.size()));
}
