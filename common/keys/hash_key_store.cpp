/*
 * Builds CHashKeyStore on a table of bucket heads plus one overflow array, and supplies the hash
 * functions callers pass to InitData. InitData sets the hash, the release callback and a fresh
 * table. Insert hashes the key to a bucket and lets Link place the entry and take a key reference;
 * when growth is on, it first doubles the table through Rehash. LookUp, Remove and EnumKeys walk
 * chains by 1-based overflow indices. Entries are emptied through ClearEntry, which consults the
 * release callback, and whole tables through DropTable. No lock is taken here.
 */
#include "common/keys/hash_key_store.h"

#include <pthread.h>

#include <cstring>
#include <new>

#include "common/keys/hash_table_size.h"
#include "common/trace/trace.h"

namespace {

constexpr DWORD kTraceMask = 0x80;
constexpr DWORD kFirstOverflowCapacity = 128;
// Indices are 32-bit and 1-based; tables stay far below that.
constexpr DWORD kMaxEntries = 0x10000000;

// Used only to tag trace lines; the thread handle is cut to 32 bits.
DWORD ThreadTag() { return static_cast<DWORD>(pthread_self()); }

}  // namespace

LONG HashStringKey(void*, IKey* key, DWORD bucketCount) {
  // A null key, a key of another type or missing data gives bucket 0, not a refusal, so all such
  // keys share the first bucket.
  if (!key || bucketCount == 0 || key->GetType() != KEY_TYPE_STRING) return 0;
  const WCHAR* units = static_cast<const WCHAR*>(key->GetData());
  if (!units) return 0;
  DWORD n = key->GetSize() / 2;
  uint32_t sum = 0;
  // Example: "AB" has units 65 and 66, giving 4290, which is bucket 6 of 17. "BA" gives the same,
  // so swapped pairs collide.
  for (DWORD i = 0; i + 1 < n; i += 2) sum += uint32_t(units[i]) * uint32_t(units[i + 1]);
  return static_cast<LONG>(sum % bucketCount);
}

LONG HashStringKeyMixed(void*, IKey* key, DWORD bucketCount) {
  if (!key || bucketCount == 0 || key->GetType() != KEY_TYPE_STRING) return 0;
  const WCHAR* units = static_cast<const WCHAR*>(key->GetData());
  if (!units) return 0;
  const DWORD n = key->GetSize() / 2;
  uint64_t hash = 0xcbf29ce484222325ull;
  for (DWORD i = 0; i < n; ++i) {
    hash ^= uint64_t(units[i]);
    hash *= 0x100000001b3ull;
  }
  return static_cast<LONG>(hash % bucketCount);
}

LONG HashInt64Key(void*, IKey* key, DWORD bucketCount) {
  if (!key || bucketCount == 0) return 0;
  DWORD type = key->GetType();
  if ((type != KEY_TYPE_INT64 && type != KEY_TYPE_UINT64) || key->GetSize() != 8 || !key->GetData()) return 0;
  int64_t value;
  std::memcpy(&value, key->GetData(), sizeof(value));
  // Example: -5 with 7 buckets gives -5, which BucketOf turns into -1.
  return static_cast<LONG>(value % int64_t(bucketCount));
}

LONG HashDWORDKey(void*, IKey* key, DWORD bucketCount) {
  if (!key || bucketCount == 0) return 0;
  DWORD type = key->GetType();
  // INT and LONG values are read as unsigned, so -1 becomes 4294967295, which is bucket 0 of 17.
  // Negative 32-bit keys still get a valid bucket.
  if (type != KEY_TYPE_DWORD && type != KEY_TYPE_UINT && type != KEY_TYPE_INT && type != KEY_TYPE_LONG) return 0;
  if (key->GetSize() != 4 || !key->GetData()) return 0;
  uint32_t value;
  std::memcpy(&value, key->GetData(), sizeof(value));
  return static_cast<LONG>(value % bucketCount);
}

// Destruction asks the release callback about each entry, as RemoveAll does.
CHashKeyStore::~CHashKeyStore() { DropTable(m_table, true); }

HRESULT CHashKeyStore::InitData(PFN_HASH_KEY hash, LONG bucketCount, BOOL grow, DWORD compareFlags,
                                PFN_RELEASE_ENTRY release, void* context) {
  // RemoveAll runs before the new table is made, so the old entries go through the release
  // callback. If the allocation then fails, the store has no table, and Insert and LookUp answer
  // 0.
  if (bucketCount <= 0 || !hash || DWORD(bucketCount) > kMaxEntries) return E_INVALIDARG;
  RemoveAll();
  m_pfnHash = hash;
  m_pfnRelease = release;
  m_pContext = context;
  m_bGrow = grow;
  m_dwCompareFlags = compareFlags;
  m_table.buckets = new (std::nothrow) Entry[bucketCount]();
  if (!m_table.buckets) return E_OUTOFMEMORY;
  m_table.cBuckets = DWORD(bucketCount);
  return S_OK;
}

LONG CHashKeyStore::BucketOf(IKey* key, DWORD count) const {
  if (!key || !m_pfnHash || count == 0) return -1;
  // A hash result outside 0..count-1 becomes -1. Insert and Remove then answer 0, and LookUp
  // reports the key as absent.
  LONG index = m_pfnHash(m_pContext, key, count);
  if (index < 0 || DWORD(index) >= count) return -1;
  return index;
}

bool CHashKeyStore::Link(Table& t, LONG bucket, IKey* key, uintptr_t value, DWORD size) {
  Entry& head = t.buckets[bucket];
  Entry* target = &head;
  DWORD slot = 0;
  // An unused head takes the entry itself, with next 0. Otherwise a slot comes from the free list
  // first, and only then from the end of the overflow array.
  if (head.used) {
    if (t.freeHead) {
      slot = t.freeHead;
      t.freeHead = t.overflow[slot - 1].next;
    } else {
      if (t.cOverflowUsed + 1 >= t.cOverflowCapacity) {
        if (t.cOverflowCapacity >= kMaxEntries) return false;
        DWORD capacity = t.cOverflowCapacity ? t.cOverflowCapacity * 2 : kFirstOverflowCapacity;
        Entry* grown = new (std::nothrow) Entry[capacity]();
        if (!grown) return false;
        // A byte copy is enough because an Entry holds only plain words and a key pointer, and the
        // key reference moves along with that pointer.
        if (t.cOverflowUsed) std::memcpy(grown, t.overflow, sizeof(Entry) * t.cOverflowUsed);
        delete[] t.overflow;
        t.overflow = grown;
        t.cOverflowCapacity = capacity;
      }
      slot = ++t.cOverflowUsed;
    }
    target = &t.overflow[slot - 1];
  }
  // The reference is taken only after every failure point, so a false return leaves the key's
  // count unchanged.
  key->AddRef();
  *target = Entry{1, key, value, size, slot ? head.next : 0};
  if (slot) head.next = slot;
  return true;
}

LONG CHashKeyStore::Insert(IKey* key, const void* value, DWORD size) {
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CHashKeyStore::Insert enter this=%p m_cuItems=%d thread=%x\r\n", this,
              m_cuItems, ThreadTag());
  if (!key || !m_table.buckets) return 0;
  // Example: with 7 buckets and growth on, the insert made while 6 items are stored first rehashes
  // to NextPrime(14) = 17 buckets. A failed rehash fails the insert instead of using the old
  // table. Without growth, chains just lengthen.
  if (m_cuItems + 1 >= m_table.cBuckets && m_bGrow) {
    if (m_table.cBuckets > kMaxEntries / 2 || !Rehash(NextPrime(2 * m_table.cBuckets))) return 0;
  }
  LONG bucket = BucketOf(key, m_table.cBuckets);
  if (bucket < 0) return 0;
  if (!Link(m_table, bucket, key, reinterpret_cast<uintptr_t>(value), size)) return 0;
  ++m_cuItems;
  return 1;
}

bool CHashKeyStore::Rehash(DWORD bucketCount) {
  Table fresh;
  fresh.buckets = new (std::nothrow) Entry[bucketCount]();
  if (!fresh.buckets) return false;
  fresh.cBuckets = bucketCount;
  // Each chain is walked in order and every entry is relinked into the bucket its key gets in the
  // new table. Link takes a new key reference and the final DropTable without asking drops the old
  // one, so counts are unchanged and the release callback is never told.
  for (DWORD b = 0; b < m_table.cBuckets; ++b) {
    const Entry* e = &m_table.buckets[b];
    if (!e->used) continue;
    for (;;) {
      LONG target = BucketOf(e->key, bucketCount);
      if (target < 0 || !Link(fresh, target, e->key, e->value, e->size)) {
        DropTable(fresh, false);  // the old table is still whole
        return false;
      }
      if (!e->next) break;
      e = &m_table.overflow[e->next - 1];
    }
  }
  DropTable(m_table, false);  // the entries live on in the new table
  m_table = fresh;
  return true;
}

LONG CHashKeyStore::LookUp(IKey* key, DWORD, void* value, DWORD* size, IKey**) {
  if (!m_table.buckets) return 0;
  LONG bucket = BucketOf(key, m_table.cBuckets);
  if (bucket < 0) return 0;
  const Entry* e = &m_table.buckets[bucket];
  const Entry* match = nullptr;
  while (e->used) {
    // The stored key's Compare decides, using the flags given to InitData. The first match in
    // chain order wins, so for duplicate keys the entry reached first is answered.
    if (e->key->Compare(key, m_dwCompareFlags) == 0) {
      match = e;
      break;
    }
    if (!e->next) break;
    e = &m_table.overflow[e->next - 1];
  }
  // The value slot and the size are written even on a miss, with 0.
  if (value) *static_cast<uintptr_t*>(value) = match ? match->value : 0;
  if (size) *size = match ? match->size : 0;
  return match ? 1 : 0;
}

DWORD CHashKeyStore::LongestChain() const {
  DWORD longest = 0;
  for (DWORD b = 0; b < m_table.cBuckets; ++b) {
    const Entry* e = &m_table.buckets[b];
    DWORD length = 0;
    while (e->used) {
      ++length;
      if (!e->next) break;
      e = &m_table.overflow[e->next - 1];
    }
    if (length > longest) longest = length;
  }
  return longest;
}

HRESULT CHashKeyStore::EnumKeys(PFN_ENUM_KEYS callback, void* context) {
  if (!callback) return E_INVALIDARG;
  // An empty store answers E_UNEXPECTED, not S_OK.
  if (!m_table.buckets || m_cuItems == 0) return E_UNEXPECTED;
  for (DWORD b = 0; b < m_table.cBuckets; ++b) {
    const Entry* e = &m_table.buckets[b];
    while (e->used) {
      // The stored key pointer is handed over as is; no reference is taken for the call.
      if (callback(context, e->key, reinterpret_cast<void*>(e->value), e->size) == 0) return S_OK;
      if (!e->next) break;
      e = &m_table.overflow[e->next - 1];
    }
  }
  return S_OK;
}

bool CHashKeyStore::ClearEntry(Entry& e) {
  // The callback is asked only when it is set and the size is non-zero. A null value with a
  // non-zero size counts as a refusal without calling it. Zeroing the entry leaves used and next
  // at 0.
  if (m_pfnRelease && e.size) {
    if (!e.value || FAILED(m_pfnRelease(m_pContext, e.key, reinterpret_cast<void*>(e.value), e.size))) return false;
  }
  if (e.key) e.key->Release();
  e = Entry{};
  return true;
}

LONG CHashKeyStore::Remove(IKey* key) {
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CHashKeyStore::Remove enter this=%p, m_cuItems=%d thread=%x\r\n", this,
              m_cuItems, ThreadTag());
  if (!m_table.buckets || m_cuItems == 0) return 0;
  LONG bucket = BucketOf(key, m_table.cBuckets);
  if (bucket < 0) return 0;
  Entry& head = m_table.buckets[bucket];
  Entry* previous = nullptr;
  Entry* e = &head;
  // The walk keeps the previous entry and the 1-based index of the current one, so that a match
  // can be unlinked.
  DWORD index = 0;  // 1-based overflow index of e, 0 for the head
  while (e->used) {
    if (e->key->Compare(key, m_dwCompareFlags) == 0) break;
    if (!e->next) return 0;
    previous = e;
    index = e->next;
    e = &m_table.overflow[index - 1];
  }
  // Reached when the bucket's head is unused, meaning the bucket is empty.
  if (!e->used) return 0;

  if (index) {
    // The link is saved first because ClearEntry zeroes the entry. The freed slot then becomes the
    // new head of the free list.
    DWORD next = e->next;
    if (!ClearEntry(*e)) return 0;
    previous->next = next;
    e->next = m_table.freeHead;
    m_table.freeHead = index;
  } else {
    // When the head is removed, the first overflow entry is copied into the bucket, so the bucket
    // still holds its chain's first entry, and that entry's old slot is freed. If the release
    // callback refuses, nothing changes and 0 is answered.
    DWORD follower = head.next;
    if (!ClearEntry(head)) return 0;
    if (follower) {
      Entry& f = m_table.overflow[follower - 1];
      head = f;  // takes over the follower's key reference
      f = Entry{};
      f.next = m_table.freeHead;
      m_table.freeHead = follower;
    }
  }
  --m_cuItems;
  return 1;
}

void CHashKeyStore::DropTable(Table& t, bool ask) {
  auto drop = [&](Entry& e) {
    if (!e.used) return;
    if (!ask || !ClearEntry(e)) {
      // The table goes away: its key references go with it, whatever the callback said.
      if (e.key) e.key->Release();
      e = Entry{};
    }
  };
  for (DWORD i = 0; i < t.cBuckets; ++i) drop(t.buckets[i]);
  // Slots on the free list are unused, so this loop skips them.
  for (DWORD i = 0; i < t.cOverflowUsed; ++i) drop(t.overflow[i]);
  delete[] t.buckets;
  delete[] t.overflow;
  t = Table{};
}

HRESULT CHashKeyStore::RemoveAll() {
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CHashKeyStore::RemoveAll enter this=%x %x\r\n",
              reinterpret_cast<uintptr_t>(this), ThreadTag());
  // The table itself is freed too, so Insert and LookUp answer 0 until InitData runs again.
  DropTable(m_table, true);
  m_cuItems = 0;
  return S_OK;
}
