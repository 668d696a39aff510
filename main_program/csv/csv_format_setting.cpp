/*
 * Describes the CSV format file to the XML store through a key table, then reads headers,
 * separators and columns from it by key. Load builds a fresh store and keeps it only when the file
 * loads. SelectHeader picks the header key that GetSeparator and BuildHeaderColumns then read
 * under.
 */
#include "main_program/csv/csv_format_setting.h"

#include <iterator>
#include <new>

#include "common/settings/out_text.h"
#include "main_program/csv/csv_text.h"
#include "platform/base/format.h"
#include "platform/base/wstr.h"

namespace {

// A row's %s takes an item key: CSV_FIELD_INDEX with key "family" reads @index of the field whose
// @id is "family".
constexpr SMART_STORE_KEY kFormatKeys[] = {
    {CSV_FIELDS, u"setting/fields", u"field/@id", 0, VT_BSTR},
    {CSV_FIELD_ALIASES, u"setting/fields/field[@id=\"%s\"]", u"@aliases", 0, VT_BSTR},
    {CSV_FIELD_INDEX, u"setting/fields/field[@id=\"%s\"]", u"@index", 0, VT_INT},
    {CSV_HEADERS, u"setting/headers", u"header/@id", 0, VT_BSTR},
    {CSV_HEADER, u"setting/headers/header[@id=\"%s\"]", u"@id", 0, VT_BSTR},
    {CSV_HEADER_SEPARATOR, u"setting/headers/header[@id=\"%s\"]", u"@separator", 0, VT_BSTR},
    {CSV_HEADER_NAME, u"setting/headers/header[@id=\"%s\"]", u"@name", 0, VT_BSTR},
    // Below a header's path.
    {CSV_HEADER_COLUMNS, nullptr, u"field/@id", 0, VT_BSTR},
    {CSV_HEADER_COLUMN_NAME, u"field[@id=\"%s\"]", u"@name", 0, VT_BSTR},
};

}  // namespace

// A null rows pointer asks for the row count alone.
DWORD CCSVFormatSetting::GetKeyTable(const SMART_STORE_KEY** rows) {
  if (rows) *rows = kFormatKeys;
  return DWORD(std::size(kFormatKeys));
}

HRESULT CCSVFormatSetting::Load(const WCHAR* path, platform::ComPtr<CCSVFormatSetting>* format) {
  // Cleared first, so *format is empty after any failure.
  format->Reset();
  auto loaded = platform::ComPtr<CCSVFormatSetting>::Attach(new (std::nothrow) CCSVFormatSetting);
  if (!loaded) return E_OUTOFMEMORY;
  const HRESULT hr = loaded->LoadFile(path);
  if (SUCCEEDED(hr)) *format = loaded;
  return hr;
}

HRESULT CCSVFormatSetting::SelectHeader(LONG formatId, std::u16string* key) {
  // formatId 3 is looked for as "3"; with headers "1" and "2" none matches and "1" is returned.
  const std::u16string wanted = platform::Format(u"%d", formatId);
  const std::vector<std::u16string> keys = csv::ItemKeys(this, CSV_HEADERS, nullptr);
  if (keys.empty()) return E_FAIL;
  for (const std::u16string& k : keys) {
    if (platform::IEquals(k, wanted)) {
      *key = k;
      return S_OK;
    }
  }
  *key = keys.front();
  return S_OK;
}

HRESULT CCSVFormatSetting::GetSeparator(const std::u16string& key, std::u16string* separator) {
  OutText text;
  HRESULT hr = GetStringAt(CSV_HEADER_SEPARATOR, nullptr, key.c_str(), &text.pszText, &text.cchText);
  if (FAILED(hr)) return hr;
  *separator = text.Str();
  return S_OK;
}

HRESULT CCSVFormatSetting::BuildHeaderColumns(const std::u16string& key, std::vector<CSVColumn>* columns) {
  struct Field {
    std::u16string key;
    INT index;
  };
  std::vector<Field> fields;
  for (const std::u16string& k : csv::ItemKeys(this, CSV_FIELDS, nullptr)) {
    INT index = 0;
    // All field indexes are read before the header is looked at, so one field without @index fails
    // the build even when no column names it.
    if (FAILED(GetIntAt(CSV_FIELD_INDEX, nullptr, k.c_str(), &index))) return E_FAIL;
    fields.push_back({k, index});
  }
  OutText path;
  // The header's own path, under which its column rows are looked up.
  HRESULT hr = GetItemPath(CSV_HEADER, nullptr, key.c_str(), &path.pszText, &path.cchText);
  if (FAILED(hr)) return hr;
  std::vector<CSVColumn> built;
  for (const std::u16string& k : csv::ItemKeys(this, CSV_HEADER_COLUMNS, path.pszText)) {
    CSVColumn column;
    OutText name;
    // A column without @name keeps an empty name.
    if (SUCCEEDED(GetStringAt(CSV_HEADER_COLUMN_NAME, path.pszText, k.c_str(), &name.pszText, &name.cchText)))
      column.strName = name.Str();
    for (const Field& f : fields) {
      // The first field with the key wins; later duplicates are never reached.
      if (platform::IEquals(f.key, k)) {
        column.nField = f.index;
        break;
      }
    }
    built.push_back(std::move(column));
  }
  *columns = std::move(built);
  return S_OK;
}
