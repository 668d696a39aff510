// CBucketHash: 32-bit keys to pointers, for the column index of record tables. A fixed
// array of buckets, a bitmap of the buckets in use, and one growable overflow array that
// holds the second and later entries of every chain. A chain runs from its bucket to the
// newest overflow entry, then to older ones. Duplicate keys are kept; Find returns the
// first in chain order. Filled once, then only read: no lock of its own.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/types.h"

class CBucketHash {
 public:
  // Bucket index of a key for `count` buckets; null means key modulo count (unsigned).
  using PFN_BUCKET = DWORD (*)(DWORD key, DWORD count, DWORD context);

  CBucketHash() = default;
  virtual ~CBucketHash() = default;
  CBucketHash(const CBucketHash&) = delete;
  CBucketHash& operator=(const CBucketHash&) = delete;

  // Drops everything and makes `count` empty buckets (no callback, context 0).
  // E_INVALIDARG for a count of 0 or below; E_OUTOFMEMORY.
  HRESULT Init(LONG count);
  // E_UNEXPECTED before Init; E_OUTOFMEMORY when the overflow array cannot grow.
  virtual HRESULT Insert(DWORD key, void* value);
  // TRUE and the value of the first entry with the key; FALSE and null when none (the
  // value is written only when `value` is given).
  BOOL Find(DWORD key, void** value) const;

  DWORD GetCount() const { return m_cTotal; }
  DWORD GetOverflowCapacity() const { return m_cOverflowCapacity; }

 private:
  struct Entry {
    DWORD key;
    void* value;
    DWORD next;  // 1-based position in the overflow array, 0 ends the chain
  };

  DWORD BucketOf(DWORD key) const;

  PFN_BUCKET m_pfnBucket = nullptr;
  DWORD m_dwContext = 0;
  DWORD m_cBuckets = 0;
  std::unique_ptr<Entry[]> m_buckets;
  std::unique_ptr<Entry[]> m_overflow;
  DWORD m_cOverflowUsed = 0;
  DWORD m_cOverflowCapacity = 0;
  std::unique_ptr<BYTE[]> m_used;  // bit i of byte i / 8: bucket i holds an entry
  DWORD m_cTotal = 0;
};
