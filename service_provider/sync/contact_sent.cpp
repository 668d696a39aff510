/*
 * Records which contacts were sent and detects whether a contact record is still as it was when
 * sent. RecordDigest hashes every column of the current record, plus its mark, with 64-bit FNV-1a.
 * CSentContacts keeps a multimap from contact key to those digests. Add stores a digest, Has asks
 * whether any stored digest for the key matches the current record, and TakeUnchanged also removes
 * that match. Both lookups read the current record, so it must be positioned first.
 */
#include "service_provider/sync/contact_sent.h"

#include <memory>
#include <vector>

#include "common/db/field_text.h"
#include "common/settings/out_text.h"
#include "common/vocabulary/record_fields.h"

namespace {

class CFnv64 {
 public:
  void Add(const void* bytes, size_t size) {
    const auto* byte = static_cast<const BYTE*>(bytes);
    // Each byte is XORed in and then multiplied by the 64-bit FNV prime, starting from the offset
    // basis in m_value.
    for (size_t i = 0; i < size; ++i) m_value = (m_value ^ byte[i]) * 0x100000001B3ull;
  }
  void AddWord(DWORD value) { Add(&value, sizeof(value)); }
  UINT64 Value() const { return m_value; }

 private:
  UINT64 m_value = 0xCBF29CE484222325ull;
};

}  // namespace

UINT64 RecordDigest(IDataBaseReadOnly* database) {
  CFnv64 digest;
  const DB_COLUMN_DESC* columns = nullptr;
  DWORD count = 0;
  // If the descriptors cannot be read, no column is hashed and the digest depends only on the
  // mark.
  if (FAILED(database->GetFieldDescriptors(&columns, &count)) || !columns) count = 0;
  std::vector<BYTE> fixed;
  OutText text;
  for (DWORD i = 0; i < count; ++i) {
    const DB_COLUMN_DESC& column = columns[i];
    const RECORD_FIELD field = DBColumnField(column);
    // The column index, and below the string length, go in before the bytes, so texts "ab","c" and
    // "a","bc" give different digests.
    digest.AddWord(i);
    bool present = false;
    if (column.bType == DB_TYPE_STRING || column.bType == DB_TYPE_FIXED_STRING) {
      // One array for every text: the read replaces it when it is too small.
      present = SUCCEEDED(database->GetFieldString(field, &text.pszText, &text.cchText));
      if (present) {
        digest.AddWord(text.cchText);
        if (text.pszText) digest.Add(text.pszText, size_t(text.cchText) * sizeof(WCHAR));
      }
    } else if (column.wWidth) {
      fixed.resize(column.wWidth);
      BYTE* into = fixed.data();
      DWORD size = DWORD(fixed.size());
      present = SUCCEEDED(database->GetFieldData(field, &into, &size));
      if (present) digest.Add(into, size);
    } else {
      BYTE* copy = nullptr;  // allocated by the read
      DWORD size = 0;
      present = SUCCEEDED(database->GetFieldData(field, &copy, &size));
      // The unique_ptr frees the buffer the read allocated, whether or not the read succeeded.
      const std::unique_ptr<BYTE[]> owned(copy);
      if (present) {
        digest.AddWord(size);
        digest.Add(copy, copy ? size : 0);
      }
    }
    // The presence word tells a failed read apart from an empty value.
    digest.AddWord(present ? 1 : 0);
  }
  digest.AddWord(database->IsRecordMarked() ? 1 : 0);
  return digest.Value();
}

bool CSentContacts::Has(const std::u16string& key, IDataBaseReadOnly* database) const {
  const auto [first, last] = m_contacts.equal_range(key);
  if (first == last) return false;
  // The digest reads the whole record, so it is computed only when the key has stored entries.
  const UINT64 digest = RecordDigest(database);
  for (auto it = first; it != last; ++it)
    if (it->second == digest) return true;
  return false;
}

void CSentContacts::Add(std::u16string key, UINT64 digest) { m_contacts.emplace(std::move(key), digest); }

bool CSentContacts::TakeUnchanged(IDataBaseReadOnly* database) {
  const auto [first, last] = m_contacts.equal_range(FieldText(database, CONTACT_FIELD_ID));
  if (first == last) return false;
  const UINT64 digest = RecordDigest(database);
  for (auto it = first; it != last; ++it) {
    if (it->second != digest) continue;
    // Only the first match is erased; other entries for the same key, including duplicates of the
    // same digest, stay.
    m_contacts.erase(it);
    return true;
  }
  return false;
}
