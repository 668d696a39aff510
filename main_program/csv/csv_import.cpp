#include "main_program/csv/csv_import.h"

#include <memory>
#include <new>

#include "common/settings/out_text.h"
#include "common/streams/file_stream.h"
#include "main_program/csv/csv_text.h"
#include "platform/base/wstr.h"

namespace {

constexpr DWORD kReadBlock = 1u << 20;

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

}  // namespace

HRESULT CCSVImport::LoadFormat(const WCHAR* path) {
  m_pFormat.Reset();
  m_progress = CProcessProgress();
  m_columns.clear();
  m_fields.clear();
  m_pDataBase.Reset();
  auto format = platform::ComPtr<CCSVFormatSetting>::Attach(new (std::nothrow) CCSVFormatSetting);
  if (!format) return E_OUTOFMEMORY;
  HRESULT hr = format->LoadFile(path);
  if (FAILED(hr)) return hr;
  m_pFormat = format;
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

bool CCSVImport::ReadFile(const WCHAR* path, std::u16string* text) const {
  auto file = platform::ComPtr<CFileStream>::Attach(new (std::nothrow) CFileStream);
  if (!file || !file->InitData(FILESTREAM_READ, path)) return false;
  const uint64_t length = file->GetLength();
  if (length > m_cbMaxFile) return false;
  // Not zero-filled: only the bytes read are looked at.
  const auto bytes = std::make_unique_for_overwrite<char[]>(size_t(length));
  size_t done = 0;
  while (done < size_t(length)) {
    const DWORD want = DWORD(std::min<size_t>(kReadBlock, size_t(length) - done));
    const DWORD got = file->Read(bytes.get() + done, want);
    if (got == 0) break;
    done += got;
  }
  return csv::DecodeFileBytes(std::string_view(bytes.get(), done), text);
}

bool CCSVImport::ReadHeaderLine(std::u16string_view text, size_t* pos) {
  std::u16string_view line;
  if (!csv::ReadTextLine(text, pos, &line)) return false;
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

bool CCSVImport::ParseRecord(std::u16string_view line) {
  const size_t count = m_columns.size();
  m_values.resize(count);
  m_record.resize(count);
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    if (pos >= line.size() || line[pos] != u'"') return false;
    ++pos;
    std::u16string& value = m_values[i];
    value.clear();
    while (pos < line.size()) {
      const size_t quote = csv::FindUnit(line, u'"', pos);
      if (quote == std::u16string_view::npos) {
        value.append(line.substr(pos));
        pos = line.size();
        break;
      }
      value.append(line.substr(pos, quote - pos));
      pos = quote + 1;
      if (pos < line.size() && line[pos] == u'"') {
        value.push_back(u'"');
        ++pos;
        continue;
      }
      const std::u16string_view after = line.substr(pos, m_strSeparator.size());
      if (after.size() == m_strSeparator.size() && platform::IEquals(after, m_strSeparator))
        pos += m_strSeparator.size();
      break;
    }
    const std::u16string_view field = csv::DropFormulaGuard(value);
    m_record[i] = CSVField{DWORD(field.size()), field.data()};
  }
  return true;
}

DWORD CCSVImport::ReadRecords(std::u16string_view text, size_t pos, void* context, CSVImportRecordCallback callback) {
  DWORD count = 0;
  try {
    std::u16string_view line;
    while (csv::ReadRecordLine(text, &pos, &line)) {
      line = csv::TrimBlanks(line);
      if (line.empty()) continue;
      if (!ParseRecord(line)) break;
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
    std::u16string text;
    if (!ReadFile(path, &text)) return 0;
    m_columns.clear();
    if (formatId >= 0) SelectHeader(formatId);
    size_t pos = 0;
    if (!ReadHeaderLine(text, &pos)) return 0;
    bool mapped = false;
    for (const CSVColumn& column : m_columns) mapped = mapped || column.nField != 0;
    if (!mapped) return 0;
    return ReadRecords(text, pos, context, callback);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}
