// CFileInfoTableKeyStore: a storage's hash table from entry names to file information,
// with linear probing. The names themselves live in the data store under the entry's
// stream number; a slot holds no text.
//
// File-table stream, from the header offset (0):
//   0   u32  entry count
//   4   u32  slot count (19 in a new table)
//   8        slot count slots of 8 bytes: {flags u32 (1), stream number u32};
//            stream number 0 marks an empty slot
//
// Every operation reads the header again first. Slots are placed by the hash of the
// normalised name, so lookups, inserts and growth agree whatever the case of a stored
// name; removal re-places the rest of the probe run so that it stays findable. An entry
// whose name is not in the data store is passed over by lookups and dropped by growth.
#pragma once

#include <vector>

#include "common/keys/key_store.h"
#include "common/streams/basic_stream.h"
#include "storage/engine/base/string_hashing.h"

// The value of a table entry.
struct FILEINFO {
  DWORD dwFlags;
  DWORD dwStreamNumber;
};

enum : DWORD { FILEINFO_SIZE = 8, FILEINFO_FLAG_ENTRY = 1, FILE_TABLE_INITIAL_ENTRIES = 16 };

class CFileInfoTableKeyStore : public CKeyStore {
 public:
  CFileInfoTableKeyStore() = default;
  ~CFileInfoTableKeyStore() override;

  HRESULT InitData(IKeyStore* dataStore, IBasicStream* tableStream, DWORD headerOffset);

  // `value` is a buffer of *size bytes that receives the 8-byte file information.
  LONG LookUp(IKey* key, DWORD flags, void* value, DWORD* size, IKey** found) override;
  HRESULT EnumKeys(PFN_ENUM_KEYS callback, void* context) override;
  DWORD GetCount() override;
  LONG GetKeySize() override { return -1; }
  LONG GetValueSize() override { return FILEINFO_SIZE; }
  // Removes the entry and its name in the data store.
  LONG Remove(IKey* key) override;
  // Adds an entry; its name must already be in the data store under its stream number.
  LONG Insert(IKey* key, const void* value, DWORD size) override;
  HRESULT RemoveAll() override;
  HRESULT Reserved() override { return S_OK; }
  HRESULT Reload() override;
  HRESULT Flush() override;

 private:
  struct Slot {
    DWORD flags = 0;
    DWORD stream = 0;
  };

  HRESULT ReadHeader();
  bool WriteHeader();
  bool ReadSlot(DWORD index, Slot* slot);
  bool WriteSlot(DWORD index, const Slot& slot);
  // The stored name of an entry, or false.
  bool ReadName(DWORD streamNumber, std::u16string* name);
  bool HomeSlot(std::u16string_view name, DWORD* slot);
  // Walks the probe run from the key's home slot: the slot that holds the key (found) or
  // the empty slot where it would go. False on a read failure or a full table.
  bool Probe(IKey* key, DWORD* slot, bool* found);
  bool Grow();

  DWORD m_cEntries = 0;
  DWORD m_cSlots = 0;
  platform::ComPtr<IBasicStream> m_pTableStream;
  DWORD m_dwHeaderOffset = 0;
  platform::ComPtr<IKeyStore> m_pDataStore;
  platform::ComPtr<CStringHashing> m_pHashing;
  std::vector<BYTE> m_nameBuffer;
  DWORD m_cbNameBuffer = 0;
};

// Writes an empty table ({0, 19} and 19 empty slots) at the end of `stream`.
HRESULT CreateFileTable(IBasicStream* stream, DWORD* headerOffset);
