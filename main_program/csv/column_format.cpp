/*
 * Turns the raw bytes of one record field into display text. FormatColumnValue finds the field's
 * descriptor and fetches its bytes. By the descriptor's width and type it hands them to
 * FormatFixed or FormatVariable, then copies the result into a fresh array for the caller.
 * FormatFixed reads one value of a fixed size after checking the byte count. FormatVariable walks
 * texts and repeated pairs.
 */
#include "main_program/csv/column_format.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/base/format.h"

namespace {

// Reads a T from any offset through memcpy, since field bytes need not be aligned for T and a
// pointer cast would break aliasing rules.
template <class T>
T Take(const BYTE* bytes, size_t at = 0) {
  T value;
  std::memcpy(&value, bytes + at, sizeof(T));
  return value;
}

HRESULT FormatFixed(BYTE type, const BYTE* bytes, DWORD size, std::u16string* text) {
  // Each case checks the byte count before reading, so a short buffer gives E_FAIL rather than a
  // read past its end; longer buffers are read from their start.
  auto need = [&](DWORD bytesNeeded) { return size >= bytesNeeded; };
  switch (type) {
    case 0:
      if (!need(1)) return E_FAIL;
      *text = platform::Format(u"%u", UINT(bytes[0]));
      return S_OK;
    case 1:
      if (!need(2)) return E_FAIL;
      *text = platform::Format(u"%d", INT(Take<int16_t>(bytes)));
      return S_OK;
    case 2:
      if (!need(2)) return E_FAIL;
      *text = platform::Format(u"%u", UINT(Take<uint16_t>(bytes)));
      return S_OK;
    case 3:
    case 4:
    case 12:
      if (!need(4)) return E_FAIL;
      *text = platform::Format(u"%d", Take<int32_t>(bytes));
      return S_OK;
    case 5:
      if (!need(4)) return E_FAIL;
      *text = platform::Format(u"%u", Take<uint32_t>(bytes));
      return S_OK;
    case 7:
      if (!need(4)) return E_FAIL;
      *text = platform::Format(u"%s", Take<uint32_t>(bytes) ? u"T" : u"F");
      return S_OK;
    case 8:
      if (!need(8)) return E_FAIL;
      *text = platform::Format(u"(%d,%d)", Take<int32_t>(bytes), Take<int32_t>(bytes, 4));
      return S_OK;
    case 10:
      if (!need(8)) return E_FAIL;
      *text = platform::Format(u"%f", Take<double>(bytes));
      return S_OK;
    case 11:
      if (!need(16)) return E_FAIL;
      *text = platform::Format(u"(%d,%d,%d,%d)", Take<int32_t>(bytes), Take<int32_t>(bytes, 4),
                               Take<int32_t>(bytes, 8), Take<int32_t>(bytes, 12));
      return S_OK;
    case 16:
      // Exactly 16 bytes, copied raw as eight UTF-16 units, zeros included.
      if (size != 16) return E_FAIL;
      text->assign(8, u'\0');
      std::memcpy(text->data(), bytes, 16);
      return S_OK;
    case 18:
      if (!need(8)) return E_FAIL;
      *text = platform::Format(u"%I64d", Take<int64_t>(bytes));
      return S_OK;
    case 19:
      if (!need(16)) return E_FAIL;
      *text = platform::Format(u"(%f,%f)", Take<double>(bytes), Take<double>(bytes, 8));
      return S_OK;
    case 21:
      if (!need(8)) return E_FAIL;
      *text = platform::Format(u"%I64u", Take<uint64_t>(bytes));
      return S_OK;
    default:
      return E_FAIL;
  }
}

HRESULT FormatVariable(BYTE type, const BYTE* bytes, DWORD size, std::u16string* text) {
  switch (type) {
    case 6:
    case 15:
      // An odd last byte is dropped: size 5 gives two units from four bytes; size 0 or 1 gives an
      // empty text.
      text->assign(size / 2, u'\0');
      if (size >= 2) std::memcpy(text->data(), bytes, (size / 2) * 2);
      return S_OK;
    case 9:
      // Only whole pairs are appended; a trailing partial pair is ignored, and an empty field
      // gives an empty text with S_OK.
      for (DWORD at = 0; at + 8 <= size; at += 8)
        *text += platform::Format(u"(%d,%d)", Take<int32_t>(bytes, at), Take<int32_t>(bytes, at + 4));
      return S_OK;
    case 17:
      for (DWORD at = 0; at + 16 <= size; at += 16)
        *text += platform::Format(u"(%f,%f)", Take<double>(bytes, at), Take<double>(bytes, at + 8));
      return S_OK;
    default:
      return E_FAIL;
  }
}

}  // namespace

HRESULT FormatColumnValue(IDataBaseReadOnly* database, RECORD_FIELD identifier, WCHAR** text, DWORD* length) {
  if (!database || !text || !length) return E_INVALIDARG;
  *length = 0;
  const DB_COLUMN_DESC* columns = nullptr;
  DWORD count = 0;
  HRESULT hr = database->GetFieldDescriptors(&columns, &count);
  if (FAILED(hr)) return hr;
  const DB_COLUMN_DESC* column = nullptr;
  for (DWORD i = 0; columns && i < count; ++i) {
    if (DBFieldMatches(columns[i], identifier)) {
      column = &columns[i];
      break;
    }
  }
  // Without a matching descriptor: E_FAIL if the descriptor read returned S_OK, else that read's
  // own result.
  if (!column) return hr == S_OK ? E_FAIL : hr;
  std::u16string value;
  BYTE* bytes = nullptr;
  DWORD size = 0;
  hr = database->GetFieldData(identifier, &bytes, &size);
  // Takes the fetched bytes so they are freed with delete[] on every way out, failures included.
  std::unique_ptr<BYTE[]> owned(bytes);
  if (FAILED(hr)) return hr;
  // A fixed-size type-15 text is zero padded.
  if (column->wWidth != 0 && column->bType != DB_TYPE_FIXED_STRING) {
    hr = FormatFixed(column->bType, bytes, size, &value);
  } else {
    hr = FormatVariable(column->bType, bytes, size, &value);
    // Cuts the text at its first zero unit, dropping the padding: 16 bytes spelling "AB" then
    // zeros give 8 units, trimmed to 2.
    if (column->bType == DB_TYPE_FIXED_STRING) value.resize(std::u16string(value.c_str()).size());
  }
  if (FAILED(hr)) return hr;
  WCHAR* copy = new (std::nothrow) WCHAR[value.size() + 1];
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, value.data(), value.size() * sizeof(WCHAR));
  copy[value.size()] = 0;
  // The old array is freed only once the copy exists, so a failed allocation leaves *text as it
  // was.
  delete[] *text;
  *text = copy;
  *length = DWORD(value.size());
  return S_OK;
}
