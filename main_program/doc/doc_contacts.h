// CDocContacts: the contact number index of the document, which maps every phone number
// of the account's contacts, in the "+86" form, to the first contact that has it; the
// contact names looked up through it, and contacts saved and indexed at once.
//
// Threads and locks: the views' lock, then the storage's lock. The document rebuilds the
// index on the GUI thread under the views' lock and the storage's read lock (Rebuild
// asserts the views' lock), or builds a new one apart on a worker (IndexInto) and swaps it
// in under the views' lock (SetIndex); the views look names up under the views' lock (their
// loader thread too) and the storage's read lock, and save contacts under its write lock.
// The index pointer itself is read and replaced under a lock of its own, a leaf, since a
// save takes no views' lock.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "common/db/database.h"
#include "common/keys/hash_key_store.h"
#include "common/keys/key.h"
#include "common/vocabulary/record_fields.h"
#include "main_program/doc/doc_account_storage.h"
#include "main_program/doc/vantyx_doc_sink.h"

// How a contact dialog and its save treat the record: a new one (appended), or the edit
// of an existing one.
enum : DWORD {
  CONTACT_MODE_NEW = 1,
  CONTACT_MODE_EDIT = 4,
};

// A contact's name as every list and pane shows it: the family name, then the given name,
// apart by a space unless the two meet between characters written without spaces (Chinese,
// Japanese, Korean): "赵敏", "Smith John", "王 Peter". Either part alone as it is.
std::u16string ContactDisplayName(std::u16string_view family, std::u16string_view given);
// How many of the first characters of that name may hold a surname, so that the lists read it
// as one (曾 zēng, 单 shàn): the family name's, since the field says it is one; without a family
// name, the whole given name when the contact holds a title, a post being a person's, or when
// it has the form of a person's whole name (two or three Chinese characters, not beginning
// with an ordinary word such as 单位, 解放 or 长城, the last not one that ends a service's, an
// office's or a place's name: 台, 机, 服, 府, 碑, 费 ...), as phones store people's names;
// else none, and the name is read as written (查号台, 乐视客服, 单位, 区政府, 查话费). This is
// the one place that tells a person's name from another.
size_t ContactSurnamePart(std::u16string_view family, std::u16string_view given, bool titled);

// One (field id, text) pair of a contact.
struct ContactColumnEntry {
  RECORD_FIELD dwField;
  const WCHAR* pszText;
};

class CDocContacts {
 public:
  // The capacity a number is brought into the "+86" form in.
  static constexpr DWORD kNumberCapacity = 260;

  // A string key of `length` characters of `text`, or null when it cannot be made.
  static platform::ComPtr<CStringKey> MakeKey(const WCHAR* text, DWORD length);
  // Reads a text field into a growing buffer; its length, or -1 when it does not read.
  static LONG ReadInto(IDataBaseReadOnly* database, RECORD_FIELD field, WCHAR** buffer, DWORD* capacity);

  // `sink` and `storage` outlive the contacts.
  CDocContacts(IVantyxDocSink* sink, CDocAccountStorage& storage) : m_pSink(sink), m_storage(storage) {}
  CDocContacts(const CDocContacts&) = delete;
  CDocContacts& operator=(const CDocContacts&) = delete;

  // The document's rebuild after a bind, under `viewsLock` (held by the caller) and the
  // storage's read lock.
  HRESULT Rebuild(platform::CriticalSection& viewsLock);
  HRESULT BuildIndex();
  HRESULT IndexRecord(IDataBaseReadOnly* contacts, DWORD record);
  // An empty index sized for `count` contacts, or null when it cannot be made.
  static platform::ComPtr<CHashKeyStore> NewIndex(DWORD count);
  // Indexes one record's numbers into `index`, as IndexRecord does into the one in use.
  static HRESULT IndexInto(CHashKeyStore* index, IDataBaseReadOnly* contacts, DWORD record);
  // Puts `index` in use; returns the one it replaces, for the caller to let go of outside
  // the views' lock.
  platform::ComPtr<CHashKeyStore> SetIndex(platform::ComPtr<CHashKeyStore> index);
  BOOL LookupName(const WCHAR* number, DWORD length, IDataBaseReadOnly* contacts, WCHAR** family, DWORD* familyCapacity,
                  WCHAR** given, DWORD* givenCapacity);
  HRESULT GetDisplayName(IDataBaseReadOnly* contacts, const WCHAR* number, DWORD length, WCHAR** text,
                         DWORD* textLength);
  HRESULT SaveRecord(IDataBase* contacts, DWORD record, const ContactColumnEntry* pairs, DWORD count, DWORD mode);
  void Reset() { SetIndex(nullptr); }

 private:
  platform::ComPtr<CHashKeyStore> Index();

  IVantyxDocSink* m_pSink;
  CDocAccountStorage& m_storage;
  std::mutex m_indexLock;
  platform::ComPtr<CHashKeyStore> m_pContactIndex;
};
