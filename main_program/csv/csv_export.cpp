#include "main_program/csv/csv_export.h"

#include <memory>
#include <new>

#include "common/streams/file_stream.h"
#include "main_program/column_format.h"
#include "main_program/csv/csv_text.h"

HRESULT CCSVExport::LoadFormat(const WCHAR* path) {
  m_pFormat.Reset();
  m_progress = CProcessProgress();
  m_columns.clear();
  m_strSeparator.clear();
  m_pDataBase.Reset();
  auto format = platform::ComPtr<CCSVFormatSetting>::Attach(new (std::nothrow) CCSVFormatSetting);
  if (!format) return E_OUTOFMEMORY;
  HRESULT hr = format->LoadFile(path);
  if (FAILED(hr)) return hr;
  m_pFormat = format;
  return hr;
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

void CCSVExport::WriteHeaderLine(std::u16string* text) const {
  for (size_t i = 0; i < m_columns.size(); ++i) {
    if (i > 0) text->append(m_strSeparator);
    csv::AppendQuotedField(text, m_columns[i].strName);
  }
  text->append(u"\r\n");
}

HRESULT CCSVExport::WriteRows(std::u16string* text) {
  if (!m_pDataBase) return S_OK;
  WCHAR* value = nullptr;
  DWORD length = 0;
  HRESULT hr = S_OK;
  const DWORD count = m_pDataBase->GetRecordCount();
  for (DWORD record = 0; record < count && SUCCEEDED(hr); ++record) {
    hr = m_pDataBase->MoveTo(DB_MOVE_BEGIN, LONG(record));
    if (FAILED(hr)) break;
    for (size_t i = 0; i < m_columns.size(); ++i) {
      if (i > 0) text->append(m_strSeparator);
      if (m_columns[i].nField == 0) continue;
      // A value without a text form is written as an empty quoted field.
      if (FAILED(FormatColumnValue(m_pDataBase.Get(), DWORD(m_columns[i].nField), &value, &length))) length = 0;
      csv::AppendQuotedField(text, std::u16string_view(value ? value : u"", length));
    }
    text->append(u"\r\n");
  }
  delete[] value;
  return hr;
}

HRESULT CCSVExport::SaveTextToFile(const WCHAR* path, std::u16string_view text, DWORD encoding) {
  std::string bytes;
  if (!csv::EncodeFileText(text, encoding, &bytes)) return E_FAIL;
  if (bytes.size() > 0xFFFFFFFFu) return E_OUTOFMEMORY;
  auto file = platform::ComPtr<CFileStream>::Attach(new (std::nothrow) CFileStream);
  if (!file) return E_OUTOFMEMORY;
  if (!file->InitData(FILESTREAM_WRITE | FILESTREAM_CREATE, path)) return E_FAIL;
  if (bytes.empty()) return S_OK;
  return file->Write(bytes.data(), DWORD(bytes.size())) == bytes.size() ? S_OK : E_FAIL;
}

HRESULT CCSVExport::Export(IDataBase* database, const WCHAR* path, LONG formatId, DWORD encoding) {
  if (!path || encoding > CSV_ENCODING_UTF16) return E_INVALIDARG;
  m_pDataBase = platform::ComPtr<IDataBase>(database);
  try {
    std::u16string text;
    HRESULT hr = SelectHeader(formatId);
    if (FAILED(hr)) return hr;
    WriteHeaderLine(&text);
    hr = WriteRows(&text);
    if (FAILED(hr)) return hr;
    return SaveTextToFile(path, text, encoding);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
