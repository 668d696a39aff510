#include "main_program/csv/csv_import.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/settings/out_text.h"
#include "common/streams/file_stream.h"
#include "main_program/csv/csv_text.h"
#include "platform/base/wstr.h"

namespace {

std::vector<std::u16string> SplitAliases(const std::u16string& text) {
  std::vector<std::u16string> aliases;
  size_t from = 0;
  while (from <= text.size()) {
    size_t end = text.find(u';', from);
    if (end == std::u16string::npos) end = text.size();
    if (end > from) aliases.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return aliases;
}

// Whether `separator` stands at `pos` of `text`, A-Z case folded.
bool SeparatorAt(std::u16string_view text, size_t pos, std::u16string_view separator) {
  const std::u16string_view after = text.substr(pos, separator.size());
  return after.size() == separator.size() && (after == separator || platform::IEquals(after, separator));
}

}  // namespace

HRESULT CCSVImport::LoadFormat(const WCHAR* path) {
  m_progress = CProcessProgress();
  m_columns.clear();
  m_fields.clear();
  m_pDataBase.Reset();
  const HRESULT hr = CCSVFormatSetting::Load(path, &m_pFormat);
  if (FAILED(hr)) return hr;
  try {
    LoadFieldList();
  } catch (const std::bad_alloc&) {
    m_fields.clear();
    return E_OUTOFMEMORY;
  }
  m_strSeparator.assign(1, u',');
  return hr;
}

void CCSVImport::LoadFieldList() {
  std::vector<CSVFormatField> fields;
  for (const std::u16string& key : csv::ItemKeys(m_pFormat.Get(), CSV_FIELDS, nullptr)) {
    CSVFormatField field;
    field.strKey = key;
    OutText aliases;
    // A field without either attribute ends the walk with no field list at all.
    if (FAILED(m_pFormat->GetIntAt(CSV_FIELD_INDEX, nullptr, key.c_str(), &field.nField)) ||
        FAILED(m_pFormat->GetStringAt(CSV_FIELD_ALIASES, nullptr, key.c_str(), &aliases.pszText, &aliases.cchText)))
      return;
    field.aliases = SplitAliases(aliases.Str());
    fields.push_back(std::move(field));
  }
  m_fields = std::move(fields);
}

void CCSVImport::SelectHeader(LONG formatId) {
  if (!m_pFormat) return;
  std::u16string key, separator;
  if (FAILED(m_pFormat->SelectHeader(formatId, &key))) return;
  if (FAILED(m_pFormat->GetSeparator(key, &separator))) return;
  m_strSeparator = separator;
  m_pFormat->BuildHeaderColumns(key, &m_columns);
}

INT CCSVImport::MapColumnName(std::u16string_view name) const {
  INT field = 0;
  bool found = false;
  for (const CSVColumn& column : m_columns) {
    if (column.strName == name) {
      field = column.nField;
      found = true;
    }
  }
  if (found) return field;
  for (const CSVFormatField& f : m_fields) {
    for (const std::u16string& alias : f.aliases) {
      if (platform::IEquals(alias, name)) return f.nField;
    }
  }
  return 0;
}

bool CCSVImport::OpenFile(const WCHAR* path, platform::ComPtr<CFileStream>* file, csv::FileTextDecoder* text) const {
  *file = platform::ComPtr<CFileStream>::Attach(new (std::nothrow) CFileStream);
  if (!*file || !(*file)->InitData(FILESTREAM_READ, path)) return false;
  const uint64_t length = (*file)->GetLength();
  if (length > m_cbMaxFile) return false;
  // No further than the length the limit was checked against.
  CFileStream* const stream = file->Get();
  return text->Start([stream, left = length](char* bytes, size_t size) mutable {
    const DWORD got = left == 0 ? 0 : stream->Read(bytes, DWORD(std::min<uint64_t>(size, left)));
    left -= got;
    return size_t(got);
  });
}

bool CCSVImport::ReadHeaderLine(csv::FileLineReader* lines) {
  std::u16string_view line;
  if (!lines->ReadTextLine(&line)) return false;
  std::vector<CSVColumn> columns;
  size_t from = 0;
  while (from <= line.size()) {
    size_t end = line.find_first_of(m_strSeparator, from);
    if (end == std::u16string_view::npos) end = line.size();
    if (end > from) {
      const std::u16string_view token = csv::TrimBlanks(line.substr(from, end - from));
      if (token.size() <= 2 || token.front() != u'"' || token.back() != u'"') return false;
      CSVColumn column;
      column.strName = std::u16string(token.substr(1, token.size() - 2));
      column.nField = MapColumnName(column.strName);
      columns.push_back(std::move(column));
    }
    from = end + 1;
  }
  m_columns = std::move(columns);
  return true;
}

bool CCSVImport::ParseRecord(WCHAR* line, size_t size) {
  const std::u16string_view text(line, size);
  const std::u16string_view separator = m_strSeparator;
  const size_t count = m_columns.size();
  m_record.resize(count);
  csv::QuoteFinder quotes(text);
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    if (pos >= size || line[pos] != u'"') return false;
    ++pos;
    // Undone where it lies (a value never outgrows its quoted form) and ended by a zero
    // at the latest where its closing quote or the line's end was; nothing before `pos`
    // is read again.
    WCHAR* const value = line + pos;
    size_t length = 0;
    while (pos < size) {
      const size_t quote = quotes.Next(pos);
      const size_t end = quote == std::u16string_view::npos ? size : quote;
      if (value + length != line + pos) std::memmove(value + length, line + pos, (end - pos) * sizeof(WCHAR));
      length += end - pos;
      pos = std::min(end + 1, size);
      if (end == size) break;
      if (pos < size && line[pos] == u'"') {
        value[length++] = u'"';
        ++pos;
        continue;
      }
      if (SeparatorAt(text, pos, separator)) pos += separator.size();
      break;
    }
    TakeField(i, value, length);
  }
  return true;
}

void CCSVImport::TakeField(size_t i, WCHAR* value, size_t length) {
  value[length] = u'\0';
  std::u16string_view field(value, length);
  if (length > 0 && value[0] == u'\'') field = csv::DropFormulaGuard(field);
  m_record[i] = CSVField{DWORD(field.size()), field.data()};
}

size_t CCSVImport::ParseWholeRecord(WCHAR* text, size_t size, bool more) {
  const std::u16string_view rest(text, size), separator = m_strSeparator;
  const size_t count = m_columns.size();
  m_spans.resize(count);
  m_doubled.clear();
  csv::QuoteFinder quotes(rest);
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    if (pos >= size || text[pos] != u'"') return 0;
    QuotedSpan& span = m_spans[i];
    span.start = ++pos;
    span.firstDoubled = m_doubled.size();
    for (;;) {
      span.close = quotes.Next(pos);
      if (span.close == std::u16string_view::npos) return 0;
      if (span.close + 1 >= size || text[span.close + 1] != u'"') break;
      m_doubled.push_back(span.close);
      pos = span.close + 2;
    }
    span.endDoubled = m_doubled.size();
    pos = span.close + 1;
    if (i + 1 == count) break;
    if (!SeparatorAt(rest, pos, separator)) return 0;
    pos += separator.size();
  }
  // The line end as the record scan takes it: a CR at the end of the text so far may yet
  // take an LF with it.
  if (pos >= size || (text[pos] != u'\n' && text[pos] != u'\r') || (text[pos] == u'\r' && pos + 1 == size && more))
    return 0;
  const size_t taken = pos + (text[pos] == u'\r' && pos + 1 < size && text[pos + 1] == u'\n' ? 2 : 1);
  m_record.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const QuotedSpan& span = m_spans[i];
    WCHAR* const value = text + span.start;
    size_t length = span.close - span.start;
    if (span.firstDoubled != span.endDoubled) {
      // Each pair loses its second quote: the text up to the next pair moves down.
      size_t from = span.start;
      WCHAR* out = value;
      for (size_t k = span.firstDoubled; k <= span.endDoubled; ++k) {
        const size_t through = k < span.endDoubled ? m_doubled[k] + 1 : span.close;
        if (out != text + from) std::memmove(out, text + from, (through - from) * sizeof(WCHAR));
        out += through - from;
        from = through + 1;
      }
      length = size_t(out - value);
    }
    TakeField(i, value, length);
  }
  return taken;
}

DWORD CCSVImport::ReadRecords(csv::FileLineReader* lines, void* context, CSVImportRecordCallback callback) {
  DWORD count = 0;
  // Records of the export's form are parsed straight from the text; any other goes
  // through the record scan first.
  const bool whole = !m_columns.empty() && !m_strSeparator.empty() &&
                     m_strSeparator.find_first_of(u"\"\r\n") == std::u16string::npos;
  try {
    for (;;) {
      size_t size = 0;
      bool more = false;
      WCHAR* text = lines->Unread(&size, &more);
      if (const size_t taken = whole ? ParseWholeRecord(text, size, more) : 0) {
        lines->Skip(taken);
      } else {
        if (!lines->ReadRecordLine(&text, &size)) break;
        const std::u16string_view line = csv::TrimBlanks(std::u16string_view(text, size));
        if (line.empty()) continue;
        if (!ParseRecord(text + (line.data() - text), line.size())) break;
      }
      CSVImportRecord record{this, m_record.data(), DWORD(m_record.size()), m_bAllowDuplicates};
      if (callback(&record, 0, m_pDataBase.Get(), context)) ++count;
    }
  } catch (const std::bad_alloc&) {
  }
  // Also after a stop at a bad field, so the records already accepted are kept.
  if (count > 0) m_pDataBase->Flush();
  return count;
}

DWORD CCSVImport::Import(IDataBase* database, const WCHAR* path, LONG formatId, BOOL allowDuplicates, void* context,
                         CSVImportRecordCallback callback) {
  if (!path || !database || !callback) return 0;
  m_pDataBase = platform::ComPtr<IDataBase>(database);
  m_bAllowDuplicates = allowDuplicates;
  try {
    platform::ComPtr<CFileStream> file;
    csv::FileTextDecoder text;
    if (!OpenFile(path, &file, &text)) return 0;
    m_columns.clear();
    if (formatId >= 0) SelectHeader(formatId);
    csv::FileLineReader lines(&text);
    if (!ReadHeaderLine(&lines)) return 0;
    bool mapped = false;
    for (const CSVColumn& column : m_columns) mapped = mapped || column.nField != 0;
    if (!mapped) return 0;
    return ReadRecords(&lines, context, callback);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}
