#include "main_program/csv/csv_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <new>
#include <vector>

#include "main_program/column_format.h"
#include "main_program/csv/csv_text.h"
#include "platform/base/convert.h"
#include "platform/fs/received_file.h"

HRESULT CCSVExport::LoadFormat(const WCHAR* path) {
  m_progress = CProcessProgress();
  m_columns.clear();
  m_strSeparator.clear();
  m_pDataBase.Reset();
  return CCSVFormatSetting::Load(path, &m_pFormat);
}

HRESULT CCSVExport::SelectHeader(LONG formatId) {
  if (!m_pFormat) return E_FAIL;
  std::u16string key;
  HRESULT hr = m_pFormat->SelectHeader(formatId, &key);
  if (FAILED(hr)) return hr;
  hr = m_pFormat->GetSeparator(key, &m_strSeparator);
  if (FAILED(hr)) return hr;
  // A field without @index leaves the columns as they were.
  m_pFormat->BuildHeaderColumns(key, &m_columns);
  return S_OK;
}

void CCSVExport::WriteHeaderLine(std::u16string* line, csv::FileTextEncoder* encoder) const {
  line->clear();
  for (size_t i = 0; i < m_columns.size(); ++i) {
    if (i > 0) line->append(m_strSeparator);
    csv::AppendQuotedField(line, m_columns[i].strName);
  }
  line->append(u"\r\n");
  encoder->Append(*line);
}

namespace {

// "%I64d" of a number, in `digits`.
std::u16string_view DecimalText(INT64 number, WCHAR (&digits)[24]) {
  char narrow[24];
  const auto end = std::to_chars(narrow, narrow + sizeof(narrow), number).ptr;
  const size_t length = size_t(end - narrow);
  for (size_t i = 0; i < length; ++i) digits[i] = WCHAR(narrow[i]);
  return std::u16string_view(digits, length);
}

}  // namespace

// The type of each column's field (DB_TYPE_COUNT: none), read once per run.
std::vector<BYTE> CCSVExport::ColumnTypes() {
  std::vector<BYTE> types(m_columns.size(), BYTE(DB_TYPE_COUNT));
  const DB_COLUMN_DESC* descriptors = nullptr;
  DWORD count = 0;
  if (FAILED(m_pDataBase->GetFieldDescriptors(&descriptors, &count)) || !descriptors) return types;
  for (size_t i = 0; i < m_columns.size(); ++i) {
    for (DWORD d = 0; d < count; ++d) {
      if (DBFieldMatches(descriptors[d], DWORD(m_columns[i].nField))) {
        types[i] = descriptors[d].bType;
        break;
      }
    }
  }
  return types;
}

HRESULT CCSVExport::WriteRows(std::u16string* line, csv::FileTextEncoder* encoder) {
  if (!m_pDataBase) return S_OK;
  const std::vector<BYTE> types = ColumnTypes();
  WCHAR digits[24];
  WCHAR* value = nullptr;
  DWORD length = 0;
  HRESULT hr = S_OK;
  const DWORD count = m_pDataBase->GetRecordCount();
  for (DWORD record = 0; record < count; ++record) {
    hr = m_pDataBase->MoveTo(DB_MOVE_BEGIN, LONG(record));
    if (FAILED(hr)) break;
    line->clear();
    for (size_t i = 0; i < m_columns.size(); ++i) {
      if (i > 0) line->append(m_strSeparator);
      const DWORD field = DWORD(m_columns[i].nField);
      if (field == 0) continue;
      // Texts are read in place where the database can hand them out so (the storage's
      // proxies copy them); every other value as FormatColumnValue words it. A value
      // without a text form is written as an empty quoted field.
      std::u16string_view view;
      const WCHAR* inPlace = nullptr;
      INT64 number = 0;
      if (types[i] == DB_TYPE_STRING && SUCCEEDED(m_pDataBase->GetFieldText(field, &inPlace, &length)) && inPlace) {
        view = std::u16string_view(inPlace, length);
      } else if (types[i] == DB_TYPE_INT64) {
        if (SUCCEEDED(m_pDataBase->GetInt64(field, &number))) view = DecimalText(number, digits);
      } else if (SUCCEEDED(FormatColumnValue(m_pDataBase.Get(), field, &value, &length))) {
        view = std::u16string_view(value, length);
      }
      csv::AppendQuotedField(line, view);
    }
    line->append(u"\r\n");
    encoder->Append(*line);
  }
  delete[] value;
  return hr;
}

bool CCSVExport::CreateOutputFile(const WCHAR* path, platform::ReceivedFile* file) {
  std::string target = platform::Utf16ToUtf8(path);
  std::replace(target.begin(), target.end(), '\\', '/');
  struct stat old;
  const bool replacing = ::lstat(target.c_str(), &old) == 0;
  if (replacing && (!S_ISREG(old.st_mode) || ::access(target.c_str(), W_OK) != 0)) return false;
  if (platform::ReceivedFile::CreateOwn(target, 0666, file) != platform::ERROR_SUCCESS) return false;
  return !replacing || ::fchmod(file->Descriptor(), old.st_mode & 0777) == 0;
}

HRESULT CCSVExport::Export(IDataBase* database, const WCHAR* path, LONG formatId, DWORD encoding) {
  if (!path || encoding > CSV_ENCODING_UTF16) return E_INVALIDARG;
  m_pDataBase = platform::ComPtr<IDataBase>(database);
  try {
    HRESULT hr = SelectHeader(formatId);
    if (FAILED(hr)) return hr;
    platform::ReceivedFile file;  // removed unless committed
    csv::FileTextEncoder encoder;
    const bool encodable =
        encoder.Start(encoding, [&file](std::string_view bytes) { return file.Write(bytes.data(), bytes.size()); });
    const bool created = encodable && CreateOutputFile(path, &file);
    std::u16string line;
    WriteHeaderLine(&line, &encoder);
    hr = WriteRows(&line, &encoder);
    // A failing database is reported before an unknown code page or a file that could
    // not be made or written.
    if (FAILED(hr)) return hr;
    if (!created || !encoder.Flush() || file.CommitReplacing() != platform::ERROR_SUCCESS) return E_FAIL;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
