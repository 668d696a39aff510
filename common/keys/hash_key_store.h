// CHashKeyStore: the in-memory key store, a chained hash table from typed keys to a
// value word and a size word.
//
// Each bucket holds the head entry of its chain; the second and later entries of every
// chain live in one overflow array and are linked by 1-based indices (0 ends a chain).
// A chain reads: the first key inserted into the bucket, then the others newest first.
// Removed overflow slots are kept on a free list linked through their next field.
#pragma once

#include <cstdint>

#include "common/keys/key_store.h"

// Bucket index of a key for a table of `bucketCount` buckets; outside 0..count-1 refuses.
using PFN_HASH_KEY = LONG (*)(void* context, IKey* key, DWORD bucketCount);
// Told before an entry with a non-zero size is cleared; a failure keeps the entry.
using PFN_RELEASE_ENTRY = HRESULT (*)(void* context, IKey* key, void* value, DWORD size);

// String keys: the sum of the products of consecutive pairs of UTF-16 units (a last odd
// unit left out), unsigned with wrap-around, modulo the count. Case-sensitive.
LONG HashStringKey(void* context, IKey* key, DWORD bucketCount);
// String keys, every unit mixed in in order (64-bit FNV-1a), modulo the count. Case-sensitive
// as HashStringKey. For texts that differ in few units, such as phone numbers and numbered
// names: HashStringKey's pair sums of digits fall into a few thousand values, so such keys
// crowd into long chains whatever the table's size.
LONG HashStringKeyMixed(void* context, IKey* key, DWORD bucketCount);
// 64-bit keys: the value read as signed, remainder by the count with the value's sign, so
// negative values give negative (refused) indices.
LONG HashInt64Key(void* context, IKey* key, DWORD bucketCount);
// 32-bit keys (DWORD, UINT, INT, LONG): the value read as unsigned, modulo the count.
LONG HashDWORDKey(void* context, IKey* key, DWORD bucketCount);

class CHashKeyStore : public CKeyStore {
 public:
  CHashKeyStore() = default;
  ~CHashKeyStore() override;

  // Empties the store and gives it a zeroed table of `bucketCount` buckets. E_INVALIDARG
  // for a count not above 0 or no hash function; E_OUTOFMEMORY.
  HRESULT InitData(PFN_HASH_KEY hash, LONG bucketCount, BOOL grow, DWORD compareFlags, PFN_RELEASE_ENTRY release,
                   void* context);

  // `value`, when not null, points to a pointer-sized slot (void*) that receives the
  // stored value word; `size` receives the size word. Both get 0 when the key is absent.
  // Flags and `found` are not used.
  LONG LookUp(IKey* key, DWORD flags, void* value, DWORD* size, IKey** found) override;
  // A zero result of the callback stops the walk.
  HRESULT EnumKeys(PFN_ENUM_KEYS callback, void* context) override;
  DWORD GetCount() override { return m_cuItems; }
  LONG GetKeySize() override { return -1; }
  LONG GetValueSize() override { return -1; }
  LONG Remove(IKey* key) override;
  // Never looks for an equal key: inserting one again adds a second entry.
  LONG Insert(IKey* key, const void* value, DWORD size) override;
  HRESULT RemoveAll() override;
  HRESULT Reserved() override { return E_NOTIMPL; }
  HRESULT Reload() override { return 0; }
  HRESULT Flush() override { return 0; }

  DWORD GetBucketCount() const { return m_table.cBuckets; }
  // The number of entries of the longest chain (0 for an empty store): what a look-up of an
  // absent key walks at worst.
  DWORD LongestChain() const;

 private:
  struct Entry {
    DWORD used;
    IKey* key;
    uintptr_t value;
    DWORD size;
    DWORD next;  // 1-based overflow index of the next entry of the chain, 0 at the end
  };

  // One table: the bucket heads and the overflow array.
  struct Table {
    Entry* buckets = nullptr;
    DWORD cBuckets = 0;
    Entry* overflow = nullptr;
    DWORD cOverflowCapacity = 0;
    DWORD cOverflowUsed = 0;
    DWORD freeHead = 0;
  };

  // Index of the key's bucket in a table of `count` buckets, or -1 when there is none.
  LONG BucketOf(IKey* key, DWORD count) const;
  // Links a new entry (taking a reference on the key) into bucket `bucket` of `t`.
  static bool Link(Table& t, LONG bucket, IKey* key, uintptr_t value, DWORD size);
  // Moves every entry into a new table of `bucketCount` buckets; on failure the store
  // keeps its old table unchanged.
  bool Rehash(DWORD bucketCount);
  // Clears an entry after the release callback agreed; false when it keeps the entry.
  bool ClearEntry(Entry& e);
  // Clears every entry and frees both arrays of a table. With `ask`, the release callback
  // is told first; the key references are dropped either way.
  void DropTable(Table& t, bool ask);

  PFN_HASH_KEY m_pfnHash = nullptr;
  PFN_RELEASE_ENTRY m_pfnRelease = nullptr;
  void* m_pContext = nullptr;
  Table m_table;
  DWORD m_cuItems = 0;
  BOOL m_bGrow = FALSE;
  DWORD m_dwCompareFlags = 0;
};
