/*
 * Checks CBucketHash, which maps DWORD keys to pointers through a fixed array of buckets plus an
 * overflow array for further entries in a bucket. It covers lookups along a chain, growth of the
 * overflow array, duplicates, and the answers before and after Init.
 */
#include "common/keys/bucket_hash.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

void* V(uintptr_t v) { return reinterpret_cast<void*>(v); }

TEST(BucketHash, ThreeBucketsOneChain) {
  CBucketHash hash;
  ASSERT_EQ(hash.Init(3), S_OK);
  // With 3 buckets, keys 1, 4 and 7 all fall in bucket 1, so two of them go to overflow.
  for (DWORD key : {1u, 4u, 7u}) ASSERT_EQ(hash.Insert(key, V(key * 10)), S_OK);
  for (DWORD key : {1u, 4u, 7u}) {
    void* value = nullptr;
    EXPECT_TRUE(hash.Find(key, &value)) << key;
    EXPECT_EQ(value, V(key * 10));
  }
  void* value = V(99);
  EXPECT_FALSE(hash.Find(10, &value));  // same bucket, not there
  // A miss sets the value to null.
  EXPECT_EQ(value, nullptr);
  EXPECT_FALSE(hash.Find(2, &value));  // a bucket never used
  EXPECT_TRUE(hash.Find(4, nullptr));
  EXPECT_EQ(hash.GetCount(), 3u);
}

TEST(BucketHash, TheOverflowArrayGrowsPast128) {
  CBucketHash hash;
  ASSERT_EQ(hash.Init(1), S_OK);  // one bucket: every later key overflows
  const DWORD total = 1 + 300;
  for (DWORD key = 0; key < total; ++key) {
    ASSERT_EQ(hash.Insert(key, V(key + 1)), S_OK);
    const DWORD overflowed = key;  // entries beyond the bucket
    // One bucket holds key 0, so key k leaves k entries in overflow. Capacity is 128 for 1 to 127
    // overflowed entries, 256 for 128 to 255, and 512 from 256 on.
    const DWORD capacity = overflowed == 0 ? 0 : overflowed < 128 ? 128 : overflowed < 256 ? 256 : 512;
    EXPECT_EQ(hash.GetOverflowCapacity(), capacity) << overflowed;
  }
  EXPECT_EQ(hash.GetOverflowCapacity(), 512u);
  for (DWORD key = 0; key < total; ++key) {
    void* value = nullptr;
    ASSERT_TRUE(hash.Find(key, &value)) << key;
    EXPECT_EQ(value, V(key + 1));
  }
  EXPECT_FALSE(hash.Find(total, nullptr));
}

TEST(BucketHash, DuplicatesAndErrors) {
  CBucketHash hash;
  // Before Init, Insert answers E_UNEXPECTED and Find misses.
  EXPECT_EQ(hash.Insert(1, V(1)), E_UNEXPECTED);
  EXPECT_FALSE(hash.Find(1, nullptr));
  EXPECT_EQ(hash.Init(0), E_INVALIDARG);
  EXPECT_EQ(hash.Init(-5), E_INVALIDARG);
  ASSERT_EQ(hash.Init(5), S_OK);
  ASSERT_EQ(hash.Insert(0xFFFFFFFFu, V(1)), S_OK);  // unsigned modulo
  ASSERT_EQ(hash.Insert(0xFFFFFFFFu, V(2)), S_OK);  // duplicates are kept
  void* value = nullptr;
  EXPECT_TRUE(hash.Find(0xFFFFFFFFu, &value));
  EXPECT_EQ(value, V(1));  // the bucket's entry comes first
  EXPECT_EQ(hash.GetCount(), 2u);
  // A second Init drops the earlier entries and the count.
  ASSERT_EQ(hash.Init(5), S_OK);  // starts over
  EXPECT_FALSE(hash.Find(0xFFFFFFFFu, nullptr));
  EXPECT_EQ(hash.GetCount(), 0u);
}

}  // namespace
