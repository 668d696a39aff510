#include "main_program/csv/csv_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "common/db/database_read_run.h"
#include "common/settings/out_text.h"
#include "main_program/csv/column_format.h"
#include "main_program/csv/csv_text.h"
#include "main_program/csv/write_behind.h"
#include "platform/base/convert.h"
#include "platform/fs/file_io.h"
#include "platform/fs/received_file.h"

namespace {

constexpr DWORD kRunRecords = 256;

// The two digits of every number below 100, as the units they are written in.
constexpr auto kDigitPairs = [] {
  std::array<std::array<WCHAR, 2>, 100> pairs{};
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = {WCHAR(u'0' + i / 10), WCHAR(u'0' + i % 10)};
  return pairs;
}();

// Writes `value` (below 10000) as four digits that end at `end`.
void FourDigits(uint32_t value, WCHAR* end) {
  std::memcpy(end - 4, kDigitPairs[value / 100].data(), 2 * sizeof(WCHAR));
  std::memcpy(end - 2, kDigitPairs[value % 100].data(), 2 * sizeof(WCHAR));
}

// A number in decimal, in `digits`: eight digits at a time while more are left, as two
// halves that do not wait on each other, then four, then one at a time.
template <class T>
std::u16string_view DecimalText(T number, WCHAR (&digits)[24]) {
  using Unsigned = std::make_unsigned_t<T>;
  const bool negative = number < 0;
  Unsigned value = negative ? Unsigned(Unsigned(0) - Unsigned(number)) : Unsigned(number);
  WCHAR* const end = std::end(digits);
  WCHAR* out = end;
  for (; value >= 100000000; value /= 100000000, out -= 8) {
    const uint32_t eight = uint32_t(value % 100000000);
    FourDigits(eight % 10000, out);
    FourDigits(eight / 10000, out - 4);
  }
  uint32_t rest = uint32_t(value);
  for (; rest >= 10000; rest /= 10000, out -= 4) FourDigits(rest % 10000, out);
  do {
    *--out = WCHAR(u'0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (negative) *--out = u'-';
  return std::u16string_view(out, size_t(end - out));
}

// Reads a field with `get` and writes it in decimal as a `Shown`.
template <class Shown, class T>
HRESULT Decimal(IDataBaseReadOnly* database, HRESULT (IDataBaseReadOnly::*get)(RECORD_FIELD, T*), RECORD_FIELD field,
                WCHAR (&digits)[24], std::u16string_view* text) {
  T value{};
  const HRESULT hr = (database->*get)(field, &value);
  if (SUCCEEDED(hr)) *text = DecimalText(Shown(value), digits);
  return hr;
}

// The text of a fixed-width integer or flag field as FormatColumnValue words it, read with
// the getter of its type and without allocating. S_FALSE for any other type.
HRESULT IntegerText(IDataBaseReadOnly* database, RECORD_FIELD field, BYTE type, WCHAR (&digits)[24],
                    std::u16string_view* text) {
  using D = IDataBaseReadOnly;
  switch (type) {
    case DB_TYPE_BYTE: return Decimal<UINT>(database, &D::GetByte, field, digits, text);
    case DB_TYPE_SHORT: return Decimal<INT>(database, &D::GetShort, field, digits, text);
    case DB_TYPE_USHORT: return Decimal<UINT>(database, &D::GetUShort, field, digits, text);
    case DB_TYPE_INT: return Decimal<INT>(database, &D::GetInt, field, digits, text);
    // Both read as signed, and type 5 as unsigned, as the column format has them.
    case DB_TYPE_UINT: return Decimal<INT>(database, &D::GetUInt, field, digits, text);
    case DB_TYPE_VALUE32: return Decimal<INT>(database, &D::GetValue32, field, digits, text);
    case DB_TYPE_LONG: return Decimal<UINT>(database, &D::GetLong, field, digits, text);
    case DB_TYPE_INT64: return Decimal<INT64>(database, &D::GetInt64, field, digits, text);
    case DB_TYPE_UINT64: return Decimal<UINT64>(database, &D::GetUInt64, field, digits, text);
    case DB_TYPE_DWORD: {
      DWORD flag = 0;
      const HRESULT hr = database->GetDWord(field, &flag);
      if (SUCCEEDED(hr)) *text = flag ? u"T" : u"F";
      return hr;
    }
    default:
      return S_FALSE;
  }
}

}  // namespace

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

void CCSVExport::WriteHeaderLine(csv::FileTextEncoder* encoder) const {
  for (size_t i = 0; i < m_columns.size(); ++i) {
    if (i > 0) encoder->Append(m_strSeparator);
    encoder->AppendQuotedField(m_columns[i].strName);
  }
  encoder->Append(u"\r\n");
}

// Each column's field and how its value is read, found once per run.
std::vector<CCSVExport::ColumnRead> CCSVExport::ColumnReads(std::u16string* end) {
  std::vector<ColumnRead> reads;
  const DB_COLUMN_DESC* descriptors = nullptr;
  DWORD count = 0;
  const bool described = SUCCEEDED(m_pDataBase->GetFieldDescriptors(&descriptors, &count)) && descriptors;
  std::u16string before;
  for (size_t i = 0; i < m_columns.size(); ++i) {
    if (i > 0) before += m_strSeparator;
    // The format names its columns' fields by their ids.
    const RECORD_FIELD field = RECORD_FIELD::Column(DWORD(m_columns[i].nField));
    if (field == 0) continue;
    ColumnRead& read = reads.emplace_back();
    read.field = field;
    read.before = std::move(before);
    before.clear();
    // The field's first descriptor, as FormatColumnValue takes it; without one it gives
    // nothing.
    const DB_COLUMN_DESC* column = nullptr;
    for (DWORD d = 0; described && d < count && !column; ++d) {
      if (DBFieldMatches(descriptors[d], read.field)) column = &descriptors[d];
    }
    if (!column) continue;
    read.type = column->bType;
    if (column->bType == DB_TYPE_STRING) {
      read.how = ColumnRead::kText;
    } else if (column->wWidth != 0 && column->bType != DB_TYPE_FIXED_STRING) {
      read.how = ColumnRead::kFixed;
    } else {
      read.how = ColumnRead::kFormatted;
    }
  }
  *end = before + u"\r\n";
  return reads;
}

HRESULT CCSVExport::WriteRows(csv::FileTextEncoder* encoder) {
  if (!m_pDataBase) return S_OK;
  std::u16string end;
  std::vector<ColumnRead> reads = ColumnReads(&end);
  IDataBase* const database = m_pDataBase.Get();
  WCHAR digits[24];
  OutText formatted;
  OutText copied;        // one buffer for every copied text, replaced only when too small
  DWORD copiedRoom = 0;  // the characters it holds, its terminator's included
  DWORD length = 0;
  HRESULT hr = S_OK;
  const DWORD count = database->GetRecordCount();
  // The reads go in runs of kRunRecords records, the table's other users let in between.
  DataBaseReadRun run(database);
  for (DWORD record = 0; record < count; ++record) {
    if (record % kRunRecords == 0 && record > 0) run.Renew();
    hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record));
    if (FAILED(hr)) break;
    for (ColumnRead& read : reads) {
      // Texts are read in place where the database can hand them out so, else copied once
      // into one buffer (the storage's proxies); integers with the getters of their
      // types; every other value as FormatColumnValue words it. A value without a text
      // form is written as an empty quoted field.
      std::u16string_view view;
      bool done = false;
      if (read.how == ColumnRead::kText) {
        const WCHAR* inPlace = nullptr;
        const HRESULT got = database->GetFieldText(read.field, &inPlace, &length);
        done = SUCCEEDED(got) && inPlace;
        if (done) view = std::u16string_view(inPlace, length);
        if (got == E_NOTIMPL) read.how = ColumnRead::kTextCopy;
      }
      if (read.how == ColumnRead::kTextCopy) {
        WCHAR* const before = copied.pszText;
        length = copiedRoom;
        done = SUCCEEDED(database->GetFieldString(read.field, &copied.pszText, &length));
        if (copied.pszText != before) copiedRoom = length + 1;
        if (done) view = std::u16string_view(copied.pszText, length);
      } else if (read.how == ColumnRead::kFixed) {
        done = IntegerText(database, read.field, read.type, digits, &view) != S_FALSE;
      }
      if (!done && read.how != ColumnRead::kEmpty &&
          SUCCEEDED(FormatColumnValue(database, read.field, &formatted.pszText, &formatted.cchText)))
        view = std::u16string_view(formatted.pszText, formatted.cchText);
      if (!read.before.empty()) encoder->Append(read.before);
      encoder->AppendQuotedField(view);
    }
    encoder->Append(end);
  }
  return hr;
}

bool CCSVExport::CreateOutputFile(const WCHAR* path, platform::ReceivedFile* file) {
  std::string target = platform::Utf16ToUtf8(path);
  std::replace(target.begin(), target.end(), '\\', '/');
  struct stat old;
  const bool replacing = platform::LinkStatPath(target.c_str(), &old) == 0;
  if (replacing && (!S_ISREG(old.st_mode) || ::access(target.c_str(), W_OK) != 0)) return false;
  if (platform::ReceivedFile::CreateOwn(target, 0666, file) != platform::ERROR_SUCCESS) return false;
  return !replacing || platform::Io().Chmod(file->Descriptor(), old.st_mode & 0777) == 0;
}

HRESULT CCSVExport::Export(IDataBase* database, const WCHAR* path, LONG formatId, DWORD encoding) {
  if (!path || encoding > CSV_ENCODING_UTF16) return E_INVALIDARG;
  m_pDataBase = platform::ComPtr<IDataBase>(database);
  try {
    HRESULT hr = SelectHeader(formatId);
    if (FAILED(hr)) return hr;
    platform::ReceivedFile file;  // removed unless committed
    // A long file's writes go on while the next records are read and encoded, and its data
    // goes to the disk as it grows; the file is made durable and named only once the last
    // byte is written.
    csv::WriteBehind writes([&file](std::string_view bytes) { return file.Write(bytes.data(), bytes.size()); });
    csv::FileTextEncoder encoder;
    const bool encodable = encoder.Start(encoding, [&writes](std::string_view bytes) { return writes.Write(bytes); });
    const bool created = encodable && CreateOutputFile(path, &file);
    if (created) file.SyncWhileWriting();
    WriteHeaderLine(&encoder);
    hr = WriteRows(&encoder);
    // A failing database is reported before an unknown code page or a file that could
    // not be made or written.
    if (FAILED(hr)) return hr;
    if (!created || !encoder.Flush() || !writes.Finish() || file.CommitReplacing() != platform::ERROR_SUCCESS)
      return E_FAIL;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
