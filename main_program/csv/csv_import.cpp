#include "main_program/csv/csv_import.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/settings/out_text.h"
#include "common/streams/file_stream.h"
#include "main_program/csv/csv_text.h"
#include "main_program/csv/encoding_guess.h"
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

// Header lines with more columns are not read.
constexpr size_t kMaxColumns = 4096;

CSVLineProblem LineProblemOf(csv::RecordError error) {
  return error == csv::RecordError::kOpenQuote ? CSV_LINE_OPEN_QUOTE : CSV_LINE_STRAY_QUOTE;
}

// Whether the text of a record holds a U+FFFD once the file has shown bytes the encoding
// read does not know (in such a file, also one that valid bytes spell). A record of the
// export's form has been parsed in place by then, which moves its units only within their
// fields.
bool HoldsBadBytes(const csv::FileLineReader& lines, std::u16string_view record) {
  return lines.BadBytes() && csv::FindUnit(record, u'\uFFFD') != std::u16string_view::npos;
}

}  // namespace

using csv::SeparatorAt;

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

CSVFileProblem CCSVImport::OpenFile(const WCHAR* path, platform::ComPtr<CFileStream>* file,
                                    csv::FileTextDecoder* text) const {
  *file = platform::ComPtr<CFileStream>::Attach(new (std::nothrow) CFileStream);
  if (!*file || !(*file)->InitData(FILESTREAM_READ, path)) return CSV_FILE_UNREADABLE;
  const uint64_t length = (*file)->GetLength();
  if (length > m_cbMaxFile) return CSV_FILE_TOO_LARGE;
  CFileStream* const stream = file->Get();
  // No further than the length the limit was checked against.
  const auto source = [stream, left = length](char* bytes, size_t size) mutable {
    const DWORD got = left == 0 ? 0 : stream->Read(bytes, DWORD(std::min<uint64_t>(size, left)));
    left -= got;
    return size_t(got);
  };
  // Without a mark, the whole file is read first, to tell its encoding (encoding_guess.h).
  std::optional<UINT> noMark = platform::CP_ACP;
  {
    auto look = source;
    auto block = std::make_unique_for_overwrite<char[]>(csv::FileTextDecoder::kBlockBytes);
    size_t got = look(block.get(), csv::FileTextDecoder::kBlockBytes);
    const std::string_view first(block.get(), got);
    if (!first.starts_with("\xEF\xBB\xBF") && !first.starts_with("\xFF\xFE") && !first.starts_with("\xFE\xFF")) {
      csv::EncodingGuess guess;
      for (guess.Feed(first); got > 0;) {
        got = look(block.get(), csv::FileTextDecoder::kBlockBytes);
        guess.Feed(std::string_view(block.get(), got));
      }
      noMark = guess.CodePage();
    }
    if (!noMark) return CSV_FILE_UNKNOWN_ENCODING;
    if (stream->Seek(0, STREAM_SEEK_BEGIN) != 1) return CSV_FILE_UNREADABLE;
  }
  return text->Start(source, *noMark) ? CSV_FILE_OK : CSV_FILE_UNREADABLE;
}

CSVFileProblem CCSVImport::ReadHeaderLine(csv::FileLineReader* lines) {
  WCHAR* line = nullptr;
  size_t size = 0;
  if (!lines->ReadRecordLine(&line, &size)) return CSV_FILE_EMPTY;
  const std::u16string_view text(line, size);
  m_strHeaderLine.assign(text);
  m_nNextLine = 2 + DWORD(csv::CountLineEnds(text));
  size_t count = 0;
  if (csv::SplitRecord(text, m_strSeparator, kMaxColumns, &m_fieldSpans, &count) != csv::RecordError::kNone ||
      count > kMaxColumns)
    return CSV_FILE_NO_HEADER;
  std::vector<CSVColumn> columns;
  for (const csv::FieldSpan& span : m_fieldSpans) {
    WCHAR* const value = line + span.start;
    const size_t length = span.bQuoted ? csv::UndoDoubledQuotes(value, span.end - span.start) : span.end - span.start;
    CSVColumn column;
    column.strName.assign(value, length);
    // A zero character is no part of a name (a header line of UTF-16 read as bytes holds many).
    std::erase(column.strName, u'\0');
    column.nField = MapColumnName(column.strName);
    columns.push_back(std::move(column));
  }
  m_columns = std::move(columns);
  return CSV_FILE_OK;
}

std::u16string CCSVImport::OtherSeparator() const {
  if (m_strHeaderLine.find(m_strSeparator) != std::u16string::npos) return {};
  const auto count = [&](WCHAR c) -> size_t {
    if (m_strSeparator.find(c) != std::u16string::npos) return 0;
    return size_t(std::count(m_strHeaderLine.begin(), m_strHeaderLine.end(), c));
  };
  const auto tabs = count(u'\t'), semicolons = count(u';');
  if (tabs == 0 && semicolons == 0) return {};
  return tabs >= semicolons ? u"\t" : u";";
}

std::optional<CSVLineProblem> CCSVImport::ParseRecord(WCHAR* line, size_t size) {
  const size_t count = m_columns.size();
  size_t found = 0;
  const csv::RecordError error =
      csv::SplitRecord(std::u16string_view(line, size), m_strSeparator, count, &m_fieldSpans, &found);
  if (error != csv::RecordError::kNone) return LineProblemOf(error);
  if (found < count) return CSV_LINE_SHORT;
  // Fields after the last column are not taken.
  m_record.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const csv::FieldSpan& span = m_fieldSpans[i];
    WCHAR* const value = line + span.start;
    size_t length = span.end - span.start;
    if (span.bQuoted) length = csv::UndoDoubledQuotes(value, length);
    TakeField(i, value, length);
  }
  return std::nullopt;
}

bool CCSVImport::AnyLineReads(std::u16string_view text) {
  size_t pos = 0, found = 0;
  for (std::u16string_view line; csv::ReadTextLine(text, &pos, &line);) {
    line = csv::TrimBlanks(line);
    if (!line.empty() && csv::SplitRecord(line, m_strSeparator, 0, &m_fieldSpans, &found) == csv::RecordError::kNone &&
        found >= m_columns.size())
      return true;
  }
  return false;
}

void CCSVImport::LeaveOutLine(DWORD line, CSVLineProblem problem) {
  if (m_report.firstLeftOut.size() < CSVImportReport::kNamedLines) m_report.firstLeftOut.push_back({line, problem});
  ++m_report.cLeftOut;
}

void CCSVImport::TakeField(size_t i, WCHAR* value, size_t length) {
  value[length] = u'\0';
  std::u16string_view field(value, length);
  if (length > 0 && value[0] == u'\'') field = csv::DropFormulaGuard(field);
  m_record[i] = CSVField{DWORD(field.size()), field.data()};
}

size_t CCSVImport::ParseWholeRecord(WCHAR* text, size_t size, bool more, size_t* lineEnds) {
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
  // Counted before the values are undone in place.
  *lineEnds = csv::CountLineEnds(std::u16string_view(text, taken));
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
      m_nRecordLine = m_nNextLine;
      size_t lineEnds = 0;
      // The record scan looks for zero characters before parsing puts its own behind fields.
      if (const size_t taken = whole && !lines->Zeros() ? ParseWholeRecord(text, size, more, &lineEnds) : 0) {
        m_nNextLine += DWORD(lineEnds);
        lines->Skip(taken);
        if (HoldsBadBytes(*lines, std::u16string_view(text, taken))) {
          LeaveOutLine(m_nRecordLine, CSV_LINE_BAD_BYTES);
          continue;
        }
      } else {
        if (!lines->ReadRecordLine(&text, &size)) break;
        const std::u16string_view record(text, size);
        m_nNextLine += 1 + DWORD(csv::CountLineEnds(record));
        const std::u16string_view line = csv::TrimBlanks(record);
        if (line.empty()) continue;
        const bool bad = HoldsBadBytes(*lines, record);
        const bool zero = lines->Zeros() && csv::FindUnit(record, u'\0') != std::u16string_view::npos;
        if (const auto problem = ParseRecord(text + (line.data() - text), line.size()); problem || bad || zero) {
          // A quote left open takes the rest of the file: one record cut off at the end,
          // unless a line after its first one reads as a record of its own.
          const size_t end = record.find_first_of(u"\r\n");
          const bool cut = problem == CSV_LINE_OPEN_QUOTE &&
                           (end == std::u16string_view::npos || !AnyLineReads(record.substr(end)));
          // Bad bytes and zeros are named first: they may be why the record cannot be read.
          LeaveOutLine(m_nRecordLine, bad ? CSV_LINE_BAD_BYTES : zero ? CSV_LINE_ZERO : cut ? CSV_LINE_CUT : *problem);
          if (cut) break;
          if (!problem) continue;
          // After a quote out of place, which may have taken the lines after it into this
          // record, the reading goes on at the file's next line.
          if (*problem != CSV_LINE_SHORT && end != std::u16string_view::npos) {
            lines->Resume(text + end + (record.substr(end, 2) == u"\r\n" ? 2 : 1));
            m_nNextLine = m_nRecordLine + 1;
          }
          continue;
        }
      }
      CSVImportRecord record{this, m_record.data(), DWORD(m_record.size()), m_bAllowDuplicates};
      if (callback(&record, 0, m_pDataBase.Get(), context)) ++count;
    }
  } catch (const std::bad_alloc&) {
  }
  // Also after running out of memory, so the records already accepted are kept.
  if (count > 0) m_pDataBase->Flush();
  return count;
}

DWORD CCSVImport::Import(IDataBase* database, const WCHAR* path, LONG formatId, BOOL allowDuplicates, void* context,
                         CSVImportRecordCallback callback) {
  m_report = CSVImportReport();
  m_stored.clear();
  if (!path || !database || !callback) return 0;
  m_pDataBase = platform::ComPtr<IDataBase>(database);
  m_bAllowDuplicates = allowDuplicates;
  try {
    platform::ComPtr<CFileStream> file;
    csv::FileTextDecoder text;
    m_report.fileProblem = OpenFile(path, &file, &text);
    if (m_report.fileProblem != CSV_FILE_OK) return 0;
    m_report.dwEncoding = text.Encoding();
    m_columns.clear();
    m_strHeaderLine.clear();
    if (formatId >= 0) SelectHeader(formatId);
    csv::FileLineReader lines(&text);
    m_report.fileProblem = ReadHeaderLine(&lines);
    bool mapped = false;
    if (m_report.fileProblem == CSV_FILE_OK) {
      for (const CSVColumn& column : m_columns) {
        mapped = mapped || column.nField != 0;
        if (column.nField == 0 && !column.strName.empty()) m_report.unknownColumns.push_back(column.strName);
      }
      if (!mapped) m_report.fileProblem = CSV_FILE_NO_KNOWN_COLUMN;
    }
    // Not columns of another format: one field that the format's separator did not split.
    if (m_report.fileProblem == CSV_FILE_NO_HEADER ||
        (m_report.fileProblem == CSV_FILE_NO_KNOWN_COLUMN && m_columns.size() == 1)) {
      if (std::u16string other = OtherSeparator(); !other.empty()) {
        m_report.fileProblem = CSV_FILE_OTHER_SEPARATOR;
        m_report.unknownColumns.clear();
        m_report.strFileSeparator = std::move(other);
        m_report.strFormatSeparator = m_strSeparator;
      }
    }
    if (!mapped) return 0;
    return ReadRecords(&lines, context, callback);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}
