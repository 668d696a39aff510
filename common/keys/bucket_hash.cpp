/*
 * Builds the bucket table that Init allocates: an array of bucket heads plus a bitmap saying which
 * heads hold an entry. Insert puts a key's first entry into its bucket and every later one into
 * the one shared overflow array, linking it from the bucket head. Find walks that chain. Init must
 * run first: before it, Insert answers E_UNEXPECTED and Find answers FALSE.
 */
#include "common/keys/bucket_hash.h"

#include <new>

namespace {

// The overflow array starts at this many entries and doubles each time it fills.
constexpr DWORD kFirstOverflowCapacity = 128;
// Positions are 32-bit and 1-based.
constexpr DWORD kMaxOverflow = 0x40000000;

}  // namespace

HRESULT CBucketHash::Init(LONG count) {
  if (count <= 0) return E_INVALIDARG;
  m_buckets.reset();
  m_overflow.reset();
  m_used.reset();
  m_cBuckets = m_cOverflowUsed = m_cOverflowCapacity = m_cTotal = 0;
  // Init also drops any bucket callback and context, so BucketOf falls back to key modulo count
  // until they are set again.
  m_pfnBucket = nullptr;
  m_dwContext = 0;
  std::unique_ptr<Entry[]> buckets(new (std::nothrow) Entry[count]());
  std::unique_ptr<BYTE[]> used(new (std::nothrow) BYTE[(DWORD(count) + 7) / 8]());
  // The old arrays are already gone here, so a failed allocation leaves zero buckets and Insert
  // answers E_UNEXPECTED.
  if (!buckets || !used) return E_OUTOFMEMORY;
  m_buckets = std::move(buckets);
  m_used = std::move(used);
  m_cBuckets = DWORD(count);
  return S_OK;
}

DWORD CBucketHash::BucketOf(DWORD key) const {
  const DWORD bucket = m_pfnBucket ? m_pfnBucket(key, m_cBuckets, m_dwContext) : key % m_cBuckets;
  // A callback result out of range is folded back in by modulo, so the index is always valid. With
  // 12 buckets, a result of 30 gives bucket 6.
  return bucket < m_cBuckets ? bucket : bucket % m_cBuckets;
}

HRESULT CBucketHash::Insert(DWORD key, void* value) {
  if (!m_buckets) return E_UNEXPECTED;
  const DWORD bucket = BucketOf(key);
  BYTE& bits = m_used[bucket / 8];
  const BYTE bit = BYTE(1u << (bucket % 8));
  Entry& head = m_buckets[bucket];
  if (!(bits & bit)) {
    head = {key, value, 0};
    bits |= bit;
  } else {
    if (m_cOverflowUsed + 1 >= m_cOverflowCapacity) {
      if (m_cOverflowCapacity >= kMaxOverflow) return E_OUTOFMEMORY;
      const DWORD capacity = m_cOverflowCapacity ? m_cOverflowCapacity * 2 : kFirstOverflowCapacity;
      std::unique_ptr<Entry[]> grown(new (std::nothrow) Entry[capacity]());
      if (!grown) return E_OUTOFMEMORY;
      for (DWORD i = 0; i < m_cOverflowUsed; ++i) grown[i] = m_overflow[i];
      m_overflow = std::move(grown);
      m_cOverflowCapacity = capacity;
    }
    // The new entry takes over the head's link and the head then points at it. A chain thus reads:
    // the head, the newest overflow entry, then older ones.
    m_overflow[m_cOverflowUsed] = {key, value, head.next};
    head.next = ++m_cOverflowUsed;
  }
  ++m_cTotal;
  return S_OK;
}

BOOL CBucketHash::Find(DWORD key, void** value) const {
  if (value) *value = nullptr;
  if (!m_buckets) return FALSE;
  const DWORD bucket = BucketOf(key);
  if (!(m_used[bucket / 8] & (1u << (bucket % 8)))) return FALSE;
  const Entry* e = &m_buckets[bucket];
  while (e->key != key) {
    // A link past the used part of the overflow array ends the search as not found.
    if (e->next == 0 || e->next > m_cOverflowUsed) return FALSE;
    e = &m_overflow[e->next - 1];
  }
  if (value) *value = e->value;
  return TRUE;
}
