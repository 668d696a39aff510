// An index of an account's records by a key each holds (a contact's name, an SMS's time),
// for a pass that reads it in slices and then writes in slices (record_slices.h): between
// slices others may delete, append or sort records, so positions move under it.
//
// A read restarts when the record it read last no longer holds its key (records moved
// down or up under it, so it would pass some over or meet some twice). A key found at
// another record than the index gives has the index read again; after a few sliced reads
// that others outran, the index is read whole under the lock of the slice in hand, where
// it cannot be stale: a key not there then is not stored.
#pragma once

#include <functional>
#include <unordered_map>
#include <utility>

#include "service_provider/commands/record_slices.h"

template <typename Key>
class CRecordIndex {
 public:
  // The key of the record the database stands at: false for a record without one.
  using READ_KEY = std::function<bool(IDataBase* database, Key* key)>;
  enum class Found { kAt, kNotStored, kReadAgain };

  explicit CRecordIndex(READ_KEY readKey) : m_readKey(std::move(readKey)) {}

  // Reads the index in slices (whole, once the sliced reads ran out).
  HRESULT Read(IServiceStorage* storage, RECORD_KIND kind, const RECORD_SLICES& slices) {
    for (;;) {
      const bool sliced = ++m_reads <= kSlicedReads;
      m_records.clear();
      bool started = false, moved = false;
      DWORD last = 0;
      Key lastKey{};
      bool lastHasKey = false;
      const HRESULT hr = WalkRecordsInSlices(
          storage, kind, StorageLockMode::kReload, sliced ? slices : kWholeWalk,
          [&](IDataBase* database) -> DWORD {
            if (started && !HoldsKey(database, last, lastHasKey, lastKey)) {
              moved = true;
              return 0;
            }
            const DWORD records = database->GetRecordCount();
            if (m_records.empty()) m_records.reserve(size_t(records) * 2 + 256);
            return records;
          },
          [&](IDataBase* database, DWORD record) {
            const HRESULT read = IndexRecord(database, record, &lastHasKey, &lastKey);
            last = record;
            started = true;
            return read;
          });
      if (hr == S_FALSE) return E_FAIL;  // the database made before is gone
      if (FAILED(hr) || !moved) return hr;
    }
  }

  // Where `key` is stored, under a slice's lock: at *record, not stored, or not where the
  // index says (read the index again after the slice); a failure to read the records.
  HRESULT Find(IDataBase* database, const Key& key, Found* found, DWORD* record) {
    *found = Found::kAt;
    if (At(database, key, record)) return S_OK;
    *found = Found::kNotStored;
    if (m_held || !m_records.count(key)) return S_OK;
    *found = Found::kReadAgain;
    if (m_reads < kSlicedReads) return S_OK;
    // Others outran every sliced read: read it whole under this slice's lock.
    m_records.clear();
    const DWORD records = database->GetRecordCount();
    Key read{};
    bool hasKey = false;
    for (DWORD position = 0; position < records; ++position) {
      if (const HRESULT hr = IndexRecord(database, position, &hasKey, &read); FAILED(hr)) return hr;
    }
    m_held = true;
    *found = At(database, key, record) ? Found::kAt : Found::kNotStored;
    return S_OK;
  }

  // A slice's lock was let go: what was read under it may be stale from now on.
  void SliceEnded() { m_held = false; }

 private:
  static constexpr int kSlicedReads = 8;

  HRESULT IndexRecord(IDataBase* database, DWORD record, bool* hasKey, Key* key) {
    const HRESULT moved = database->MoveTo(DB_MOVE_BEGIN, LONG(record));
    if (FAILED(moved)) return moved;
    *hasKey = m_readKey(database, key);
    if (*hasKey) m_records.try_emplace(*key, record);
    return S_OK;
  }

  bool HoldsKey(IDataBase* database, DWORD record, bool hasKey, const Key& key) {
    Key read{};
    return SUCCEEDED(database->MoveTo(DB_MOVE_BEGIN, LONG(record))) && m_readKey(database, &read) == hasKey &&
           (!hasKey || read == key);
  }

  bool At(IDataBase* database, const Key& key, DWORD* record) {
    const auto known = m_records.find(key);
    if (known == m_records.end()) return false;
    *record = known->second;
    Key read{};
    return SUCCEEDED(database->MoveTo(DB_MOVE_BEGIN, LONG(*record))) && m_readKey(database, &read) && read == key;
  }

  READ_KEY m_readKey;
  std::unordered_map<Key, DWORD> m_records;  // the first record of each key
  int m_reads = 0;
  bool m_held = false;  // read under the lock of the slice in hand
};
