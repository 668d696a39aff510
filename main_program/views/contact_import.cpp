#include "main_program/views/contact_import.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "common/keys/hash_table_size.h"
#include "common/keys/key.h"
#include "common/settings/out_text.h"
#include "main_program/views/record_import.h"
#include "main_program/views/record_view.h"
#include "platform/base/wstr.h"

using platform::ComPtr;

const RECORD_FIELD kContactKeyFields[10] = {CONTACT_FIELD_MOBILE,    CONTACT_FIELD_MOBILE2, CONTACT_FIELD_WORK,
                                            CONTACT_FIELD_WORK2,     CONTACT_FIELD_HOME,    CONTACT_FIELD_HOME2,
                                            CONTACT_FIELD_OTHER,     CONTACT_FIELD_OTHER2,  CONTACT_FIELD_NAME_FAMILY,
                                            CONTACT_FIELD_NAME_GIVEN};

namespace {

bool ReadField(IDataBaseReadOnly* database, RECORD_FIELD field, std::u16string* text) {
  return CRecordView::ReadText(database, field, text);
}

ComPtr<CStringKey> MakeKey(const WCHAR* text, DWORD length) {
  auto key = ComPtr<CStringKey>::Attach(new (std::nothrow) CStringKey);
  if (key && FAILED(key->SetData(text, length * sizeof(WCHAR)))) key.Reset();
  return key;
}

bool IsKeyField(RECORD_FIELD field) {
  return std::find(std::begin(kContactKeyFields), std::end(kContactKeyFields), field) != std::end(kContactKeyFields);
}

// Every column of the line equals the current record's field of its id (same length,
// A-Z folded); a column without a field compares with no text.
bool SameAsRecord(IDataBase* database, const std::vector<ImportColumn>& columns) {
  for (const ImportColumn& c : columns) {
    std::u16string stored;
    if (c.dwField) ReadField(database, c.dwField, &stored);
    const std::u16string_view value(c.pszText ? c.pszText : u"", c.pszText ? c.cchText : 0);
    if (stored.size() != value.size() || !platform::IEquals(stored, value)) return false;
  }
  return true;
}

// Whether a contact stored before the import, found by a key column's value, is `same` as
// the line.
template <class Same>
bool IsStoredContact(CHashKeyStore* store, IDataBase* database, const std::vector<ImportColumn>& columns, Same same) {
  if (!store || !database->GetRecordCount()) return false;
  LONG tried = -1;
  for (const ImportColumn& c : columns) {
    if (!IsKeyField(c.dwField) || !c.pszText || !c.cchText) continue;
    ComPtr<CStringKey> key = MakeKey(c.pszText, c.cchText);
    void* value = nullptr;
    if (!key || !store->LookUp(key.Get(), 0, &value, nullptr, nullptr)) continue;
    const LONG found = LONG(reinterpret_cast<uintptr_t>(value));
    if (found == tried) continue;
    tried = found;
    if (same(found)) return true;
  }
  return false;
}

}  // namespace

HRESULT BuildContactKeyStore(IDataBase* database, CHashKeyStore** store) {
  if (!database || !store) return E_INVALIDARG;
  *store = nullptr;
  const DWORD count = database->GetRecordCount();
  if (count == 0) return S_OK;
  auto keys = ComPtr<CHashKeyStore>::Attach(new (std::nothrow) CHashKeyStore);
  if (!keys) return E_OUTOFMEMORY;
  // Buckets for four keys a record (names and a number or two); the store grows before it
  // fills. A table for ten keys a record, 64 MB at 200,000 contacts, took longer to clear than
  // to fill. The keys (numbers, numbered names) differ in few units: the mixed hash keeps
  // their chains short.
  const UINT size = count > UINT(INT32_MAX) / 4 - 256 ? UINT(INT32_MAX) / 4 : count * 4 + 256;
  HRESULT hr = keys->InitData(HashStringKeyMixed, LONG(NextPrime(size)), TRUE, 0, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  OutText text;
  for (DWORD record = 0; record < count; ++record) {
    if (FAILED(hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record)))) return hr;
    if (database->IsRecordMarked()) continue;
    for (RECORD_FIELD field : kContactKeyFields) {
      if (FAILED(database->GetFieldString(field, &text.pszText, &text.cchText)) || !text.cchText) continue;
      ComPtr<CStringKey> key = MakeKey(text.pszText, text.cchText);
      if (!key) return E_OUTOFMEMORY;
      // A value already present keeps its first record.
      if (keys->LookUp(key.Get(), 0, nullptr, nullptr, nullptr)) continue;
      if (!keys->Insert(key.Get(), reinterpret_cast<const void*>(uintptr_t(record)), 0)) return E_FAIL;
    }
  }
  *store = keys.Detach();
  return S_OK;
}

int ImportContactCsvRecord(CSVImportRecord* record, DWORD, IDataBase* database, void* context) {
  if (!record || !database) return 0;
  const std::vector<ImportColumn> columns = ImportColumnsOf(record);
  const uint64_t hash = ImportLineHash(columns.data(), DWORD(columns.size()));
  const auto same = [&](LONG found) {
    return SUCCEEDED(database->MoveTo(DB_MOVE_BEGIN, found)) && SameAsRecord(database, columns);
  };
  if (IsStoredContact(static_cast<CHashKeyStore*>(context), database, columns, same) ||
      (record->pImporter && record->pImporter->AnyStored(hash, [&](DWORD earlier) { return same(LONG(earlier)); }))) {
    if (record->pImporter) record->pImporter->LeaveOut(CSV_LINE_DUPLICATE);
    return 0;
  }
  // A line counts once its record exists, also when a field then fails: the engine then
  // flushes, and the views reload.
  DWORD added = 0;
  if (FAILED(database->AppendRecord(&added))) return 0;
  if (FAILED(database->MoveTo(DB_MOVE_BEGIN, LONG(added)))) return 1;
  if (record->pImporter) record->pImporter->NoteStored(hash, added);
  bool written = true;
  for (const ImportColumn& c : columns) {
    if (!c.dwField || !c.pszText || !c.cchText) continue;
    if (FAILED(database->SetFieldString(c.dwField, c.pszText, c.cchText))) {
      written = false;
      break;
    }
  }
  if (written) database->SetInt(CONTACT_FIELD_FLAGS, 1);
  return 1;
}
