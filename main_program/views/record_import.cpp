#include "main_program/views/record_import.h"

#include <climits>
#include <ctime>

#include "common/keys/hash_table_size.h"
#include "common/settings/out_text.h"
#include "common/vocabulary/record_fields.h"
#include "main_program/doc/calendar.h"
#include "main_program/doc/text_helpers.h"
#include "main_program/views/call_log_view.h"
#include "platform/base/format.h"
#include "platform/base/wstr.h"

using platform::ComPtr;

namespace {

bool HasText(const ImportColumn& column) { return column.dwField && column.pszText && column.cchText; }

// The number a time or duration column holds; its absence when the column is empty.
std::optional<INT64> NumberOf(const ImportColumn& c) {
  if (!HasText(c)) return std::nullopt;
  return TextToInt64(c.pszText, c.cchText);
}

// A duration as stored: negative values 0, values past a UINT its largest.
UINT StoredDuration(INT64 seconds) { return UINT(seconds < 0 ? 0 : (seconds > INT64(UINT_MAX) ? UINT_MAX : seconds)); }

// Whether the current record's field equals the column: times and durations as numbers,
// other fields as texts of one length, A-Z folded, as the contact import compares them.
// An empty column equals a field the record does not have.
bool SameField(IDataBase* database, const ImportColumn& c, RECORD_FIELD timeField) {
  if (c.dwField == timeField) {
    INT64 stored = 0;
    const bool has = SUCCEEDED(database->GetInt64(c.dwField, &stored));
    return NumberOf(c) == (has ? std::optional<INT64>(stored) : std::nullopt);
  }
  if (c.dwField == CALL_FIELD_DURATION && timeField == CALL_FIELD_TIME) {
    UINT stored = 0;
    const bool has = SUCCEEDED(database->GetUInt(c.dwField, &stored));
    const std::optional<INT64> value = NumberOf(c);
    return value ? has && StoredDuration(*value) == stored : !has;
  }
  OutText stored;
  if (FAILED(database->GetFieldString(c.dwField, &stored.pszText, &stored.cchText))) stored.cchText = 0;
  const std::u16string_view value(c.pszText ? c.pszText : u"", c.pszText ? c.cchText : 0);
  return stored.cchText == value.size() && platform::IEquals(stored.Str(), value);
}

// Whether the current record equals the line in every column with a field. Columns
// without one are not stored, so they are not compared.
bool SameRecord(IDataBase* database, const ImportColumn* columns, DWORD count, RECORD_FIELD timeField) {
  for (DWORD k = 0; k < count; ++k) {
    if (columns[k].dwField && !SameField(database, columns[k], timeField)) return false;
  }
  return true;
}

// True when a record of the index has the time of a column of the time field and equals
// the line in every column with a field.
bool IsDuplicate(IDataBase* database, const DuplicateIndex& index, const ImportColumn* columns, DWORD count) {
  for (DWORD i = 0; i < count; ++i) {
    const std::optional<INT64> time = columns[i].dwField == index.dwTimeField ? NumberOf(columns[i]) : std::nullopt;
    if (!time) continue;
    auto key = ComPtr<CInt64Key>::Attach(new (std::nothrow) CInt64Key(*time));
    void* first = nullptr;
    if (!key || !index.pTimes->LookUp(key.Get(), 0, &first, nullptr, nullptr)) continue;
    for (DWORD record = DWORD(reinterpret_cast<uintptr_t>(first)) + 1; record != 0 && record <= index.next.size();
         record = index.next[record - 1]) {
      if (SUCCEEDED(database->MoveTo(DB_MOVE_BEGIN, LONG(record - 1))) &&
          SameRecord(database, columns, count, index.dwTimeField))
        return true;
    }
  }
  return false;
}

// Appends a record and writes the columns through `write`; FLAGS 1 after each column.
// *appended: the record's index, or kNoRecord when none was appended.
constexpr DWORD kNoRecord = DWORD(-1);
template <class Write>
int AppendRecord(IDataBase* database, RECORD_FIELD flagsField, const ImportColumn* columns, DWORD count,
                 DWORD* appended, Write write) {
  DWORD record = 0;
  *appended = kNoRecord;
  if (FAILED(database->AppendRecord(&record)) || FAILED(database->MoveTo(DB_MOVE_BEGIN, LONG(record)))) return 1;
  *appended = record;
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
  // 1990-01-01 and 2100-01-01, 00:00 UTC.
  constexpr INT64 kEarliest = 631152000000, kLatest = 4102444800000;
  text = csv::TrimBlanks(text);
  if (IsDecimal(text)) {
    const INT64 value = TextToInt64(text.data(), DWORD(text.size()));
    if (value < kEarliest || value >= kLatest) return false;
    *milliseconds = value;
    return true;
  }
  tm parts;
  if (!ReadLocalTime(text, &parts)) return false;
  const time_t seconds = mktime(&parts);
  if (seconds == time_t(-1)) return false;
  *milliseconds = INT64(seconds) * 1000;
  return true;
}

bool ReadCallDuration(std::u16string_view text, INT64* seconds) {
  // A day: no call lasts longer, and a larger value is a misread or another column.
  constexpr INT64 kLongestCall = 24 * 3600;
  text = csv::TrimBlanks(text);
  INT64 value = 0;
  size_t pos = 0;
  int minutes = 0, secs = 0;
  // Digits alone: seconds. Eight digits already lie past the longest call.
  if (!text.empty() && text.size() <= 8 && text.find_first_not_of(u"0123456789") == std::u16string_view::npos) {
    value = TextToInt64(text.data(), DWORD(text.size()));
  } else {
    const size_t colon = text.find(u':');
    int hours = 0;
    if (colon == std::u16string_view::npos || colon == 0 || colon > 2 || !ReadDigits(text, &pos, colon, colon, &hours) ||
        text[pos++] != u':' || !ReadDigits(text, &pos, 2, 2, &minutes) || pos >= text.size() ||
        text[pos++] != u':' || !ReadDigits(text, &pos, 2, 2, &secs) || pos != text.size() || minutes > 59 || secs > 59)
      return false;
    value = INT64(hours) * 3600 + minutes * 60 + secs;
  }
  if (value > kLongestCall) return false;
  *seconds = value;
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

std::optional<CSVLineProblem> ReadStoredForms(std::vector<ImportColumn>* columns, RECORD_FIELD timeField,
                                              RECORD_FIELD kindField, RECORD_FIELD durationField,
                                              std::vector<std::u16string>* texts) {
  texts->clear();
  texts->reserve(columns->size());  // the columns point into it
  bool timed = false;
  for (ImportColumn& c : *columns) {
    if (!HasText(c) ||
        (c.dwField != timeField && c.dwField != kindField && (!durationField || c.dwField != durationField)))
      continue;
    const std::u16string_view text = csv::TrimBlanks(std::u16string_view(c.pszText, c.cchText));
    if (text.empty()) {
      c.cchText = 0;  // blanks alone: no value, as an empty field
      continue;
    }
    if (c.dwField == timeField) {
      INT64 time = 0;
      if (!ReadRecordTime(text, &time)) return CSV_LINE_BAD_TIME;
      texts->push_back(platform::Format(u"%I64d", time));
      timed = true;
    } else if (c.dwField == kindField) {
      texts->push_back(kindField == SMS_FIELD_DIRECTION ? std::u16string(StoredSmsDirection(text))
                                                        : StoredCallType(text));
      if (texts->back().empty()) return CSV_LINE_BAD_KIND;
    } else {
      INT64 seconds = 0;
      if (!ReadCallDuration(text, &seconds)) return CSV_LINE_BAD_DURATION;
      texts->push_back(platform::Format(u"%I64d", seconds));
    }
    c.pszText = texts->back().c_str();
    c.cchText = DWORD(texts->back().size());
  }
  if (!timed) return CSV_LINE_NO_TIME;
  return std::nullopt;
}

HRESULT BuildDuplicateIndex(IDataBase* database, RECORD_FIELD timeField, std::unique_ptr<DuplicateIndex>* index) {
  if (!database || !index) return E_INVALIDARG;
  index->reset();
  const DWORD count = database->GetRecordCount();
  if (count == 0) return S_OK;
  auto built = std::make_unique<DuplicateIndex>();
  built->dwTimeField = timeField;
  built->pTimes = ComPtr<CHashKeyStore>::Attach(new (std::nothrow) CHashKeyStore);
  if (!built->pTimes) return E_OUTOFMEMORY;
  HRESULT hr = built->pTimes->InitData(HashInt64Key, LONG(NextPrime(count)), TRUE, 0, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  built->next.assign(count, 0);
  // From the last record back, so that each time's chain runs in record order: a record
  // of a time already found goes before that time's first record.
  for (DWORD record = count; record-- > 0;) {
    hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record));
    if (FAILED(hr)) return hr;
    INT64 time = 0;
    if (database->IsRecordMarked() || FAILED(database->GetInt64(timeField, &time))) continue;
    auto key = ComPtr<CInt64Key>::Attach(new (std::nothrow) CInt64Key(time));
    if (!key) return E_OUTOFMEMORY;
    void* first = nullptr;
    if (built->pTimes->LookUp(key.Get(), 0, &first, nullptr, nullptr)) {
      built->next[record] = DWORD(reinterpret_cast<uintptr_t>(first)) + 1;
      if (!built->pTimes->Remove(key.Get())) return E_FAIL;
    }
    if (!built->pTimes->Insert(key.Get(), reinterpret_cast<const void*>(uintptr_t(record)), 0)) return E_FAIL;
  }
  *index = std::move(built);
  return S_OK;
}

namespace {

// ImportSmsRecord and ImportCallLogRecord, with the record appended in *appended.
int AddSms(IDataBase* database, const DuplicateIndex* index, BOOL allowDuplicates, const ImportColumn* columns,
           DWORD count, DWORD* appended) {
  *appended = kNoRecord;
  if (!database || (!columns && count)) return 0;
  if (database->GetRecordCount() && index && !allowDuplicates && IsDuplicate(database, *index, columns, count))
    return 0;
  const int added = AppendRecord(database, SMS_FIELD_FLAGS, columns, count, appended, [&](const ImportColumn& c) {
    if (c.dwField == SMS_FIELD_TIME) return database->SetInt64(c.dwField, TextToInt64(c.pszText, c.cchText));
    return database->SetFieldString(c.dwField, c.pszText, c.cchText);
  });
  database->Flush();
  return added;
}

int AddCall(IDataBase* database, const DuplicateIndex* index, const ImportColumn* columns, DWORD count,
            DWORD* appended) {
  *appended = kNoRecord;
  if (!database || (!columns && count)) return 0;
  // Duplicates of the call log are skipped whatever the user allowed.
  if (database->GetRecordCount() && index && IsDuplicate(database, *index, columns, count)) return 0;
  return AppendRecord(database, CALL_FIELD_FLAGS, columns, count, appended, [&](const ImportColumn& c) {
    if (c.dwField == CALL_FIELD_TIME) return database->SetInt64(c.dwField, TextToInt64(c.pszText, c.cchText));
    if (c.dwField == CALL_FIELD_DURATION)
      return database->SetUInt(c.dwField, StoredDuration(TextToInt64(c.pszText, c.cchText)));
    return database->SetFieldString(c.dwField, c.pszText, c.cchText);
  });
}

}  // namespace

int ImportSmsRecord(IDataBase* database, const DuplicateIndex* index, BOOL allowDuplicates, const ImportColumn* columns,
                    DWORD count) {
  DWORD appended = 0;
  return AddSms(database, index, allowDuplicates, columns, count, &appended);
}

int ImportCallLogRecord(IDataBase* database, const DuplicateIndex* index, BOOL, const ImportColumn* columns,
                        DWORD count) {
  DWORD appended = 0;
  return AddCall(database, index, columns, count, &appended);
}

uint64_t ImportLineHash(const ImportColumn* columns, DWORD count) {
  // FNV-1a over each fielded column's id, length and A-Z folded text.
  uint64_t hash = 14695981039346656037u;
  const auto mix = [&hash](uint64_t value) { hash = (hash ^ value) * 1099511628211u; };
  for (DWORD i = 0; i < count; ++i) {
    const ImportColumn& c = columns[i];
    if (!c.dwField) continue;
    const DWORD length = c.pszText ? c.cchText : 0;
    mix(DWORD(c.dwField));
    mix(length);
    for (DWORD k = 0; k < length; ++k) mix(platform::FoldLower(c.pszText[k]));
  }
  return hash;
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

// The record's columns in their stored forms; false, with the line left out, when one
// cannot be read.
bool ReadColumns(CSVImportRecord* record, RECORD_FIELD timeField, RECORD_FIELD kindField, RECORD_FIELD durationField,
                 std::vector<ImportColumn>* columns, std::vector<std::u16string>* texts) {
  *columns = ImportColumnsOf(record);
  const std::optional<CSVLineProblem> problem = ReadStoredForms(columns, timeField, kindField, durationField, texts);
  if (!problem) return true;
  if (record->pImporter) record->pImporter->LeaveOut(*problem);
  return false;
}

// Whether the import stored a record earlier that equals the line in every column with a
// field; then the line is left out as a duplicate.
bool StoredEarlier(CSVImportRecord* record, IDataBase* database, const std::vector<ImportColumn>& columns,
                   RECORD_FIELD timeField, uint64_t hash) {
  if (!record->pImporter) return false;
  const bool stored = record->pImporter->AnyStored(hash, [&](DWORD earlier) {
    return SUCCEEDED(database->MoveTo(DB_MOVE_BEGIN, LONG(earlier))) &&
           SameRecord(database, columns.data(), DWORD(columns.size()), timeField);
  });
  if (stored) record->pImporter->LeaveOut(CSV_LINE_DUPLICATE);
  return stored;
}

// The callback's answer, given whether the record was added and as which: a line skipped
// as a duplicate is left out, a stored one noted for the lines after it.
int Answer(CSVImportRecord* record, int added, DWORD appended, uint64_t hash) {
  if (!added && record->pImporter) record->pImporter->LeaveOut(CSV_LINE_DUPLICATE);
  if (added && appended != kNoRecord && record->pImporter) record->pImporter->NoteStored(hash, appended);
  return added;
}

}  // namespace

int ImportSmsCsvRecord(CSVImportRecord* record, DWORD, IDataBase* database, void* context) {
  std::vector<ImportColumn> columns;
  std::vector<std::u16string> texts;
  if (!record || !database || !ReadColumns(record, SMS_FIELD_TIME, SMS_FIELD_DIRECTION, {}, &columns, &texts)) return 0;
  const uint64_t hash = ImportLineHash(columns.data(), DWORD(columns.size()));
  if (!record->bAllowDuplicates && StoredEarlier(record, database, columns, SMS_FIELD_TIME, hash)) return 0;
  DWORD appended = kNoRecord;
  const int added = AddSms(database, static_cast<const DuplicateIndex*>(context), record->bAllowDuplicates,
                           columns.data(), DWORD(columns.size()), &appended);
  return Answer(record, added, appended, hash);
}

int ImportCallLogCsvRecord(CSVImportRecord* record, DWORD, IDataBase* database, void* context) {
  std::vector<ImportColumn> columns;
  std::vector<std::u16string> texts;
  if (!record || !database ||
      !ReadColumns(record, CALL_FIELD_TIME, CALL_FIELD_TYPE, CALL_FIELD_DURATION, &columns, &texts))
    return 0;
  const uint64_t hash = ImportLineHash(columns.data(), DWORD(columns.size()));
  if (StoredEarlier(record, database, columns, CALL_FIELD_TIME, hash)) return 0;
  DWORD appended = kNoRecord;
  const int added =
      AddCall(database, static_cast<const DuplicateIndex*>(context), columns.data(), DWORD(columns.size()), &appended);
  return Answer(record, added, appended, hash);
}
