/*
 * Checks CHashKeyStore, a chained hash from IKey to value pointers. It covers the stock hash
 * functions and their bucket indexes, chain order, removal, growth and failed growth, and the
 * refusal of keys whose index falls outside the table. It also checks that every key reference and
 * release callback is given back. CountedKey lets the tests watch the store's key references fall
 * to zero, and HashToZero forces every key into one chain.
 */
#include "common/keys/hash_key_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/keys/hash_table_size.h"

using platform::ComPtr;

namespace {

// The live CountedKey objects across tests; the tests that read it expect 0 at the start and at
// the end, so each store must release every key it took.
int g_liveKeys = 0;

// A 64-bit key that counts its live instances.
class CountedKey : public CInt64Key {
 public:
  explicit CountedKey(int64_t v) : CInt64Key(v) { ++g_liveKeys; }
  ~CountedKey() override { --g_liveKeys; }
};

// Attach takes the reference from new, so the key dies once the ComPtr and any reference the store
// keeps are gone.
ComPtr<IKey> Int64(int64_t v) { return ComPtr<IKey>::Attach(new CountedKey(v)); }
ComPtr<IKey> Text(const char16_t* s) { return ComPtr<IKey>::Attach(new CStringKey(s)); }

ComPtr<CHashKeyStore> MakeStore(PFN_HASH_KEY hash, LONG buckets, BOOL grow = TRUE) {
  auto store = ComPtr<CHashKeyStore>::Attach(new CHashKeyStore);
  // EXPECT instead of ASSERT, since an ASSERT cannot be used in a function that returns a value; a
  // failed init still returns the store.
  EXPECT_EQ(store->InitData(hash, buckets, grow, 2, nullptr, nullptr), S_OK);
  return store;
}

// Every key into bucket 0: one long chain.
LONG HashToZero(void*, IKey*, DWORD) { return 0; }

// Returning 1 keeps the walk going; StopAfterTwo shows that 0 stops it.
LONG CollectValues(void* context, IKey*, void* value, DWORD) {
  static_cast<std::vector<uintptr_t>*>(context)->push_back(reinterpret_cast<uintptr_t>(value));
  return 1;
}

std::vector<uintptr_t> Walk(CHashKeyStore* store) {
  std::vector<uintptr_t> values;
  EXPECT_EQ(store->EnumKeys(CollectValues, &values), S_OK);
  return values;
}

const void* V(uintptr_t v) { return reinterpret_cast<const void*>(v); }

uintptr_t Found(CHashKeyStore* store, IKey* key, DWORD* size = nullptr) {
  // 0xDEAD stands for a miss, because LookUp answers 0 when it finds nothing.
  uintptr_t value = 0xDEAD;
  return store->LookUp(key, 0, &value, size, nullptr) ? value : 0xDEAD;
}

TEST(HashKeyStore, HashFunctions) {
  struct {
    const char16_t* text;
    DWORD buckets;
    LONG index;
  } strings[] = {
      {u"ab", 1000, (u'a' * u'b') % 1000},
      {u"abc", 1000, (u'a' * u'b') % 1000},  // the odd last unit is left out
      {u"abcd", 7, (u'a' * u'b' + u'c' * u'd') % 7},
      {u"AB", 100000, u'A' * u'B'},  // case-sensitive
      {u"x", 11, 0},
      {u"", 11, 0},
      {u"ab", 0, 0},
  };
  // HashStringKey sums the products of successive pairs of units, modulo the bucket count. An odd
  // last unit is left out, and one unit, no units or zero buckets give 0. For example, "abcd" in 7
  // buckets is (97*98 + 99*100) % 7 = 19406 % 7 = 2.
  for (const auto& c : strings) EXPECT_EQ(HashStringKey(nullptr, Text(c.text).Get(), c.buckets), c.index) << c.buckets;
  // Unsigned wrap-around of the sum.
  const char16_t big[] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0};
  // 0xFFFF*0xFFFF is 0xFFFE0001; twice that overflows 32 bits, and the hash takes the wrapped sum
  // modulo 1009.
  uint32_t sum = uint32_t(0xFFFFu * 0xFFFFu) * 2u;
  EXPECT_EQ(HashStringKey(nullptr, Text(big).Get(), 1009), LONG(sum % 1009));

  // HashInt64Key uses the signed remainder: 25 % 11 = 3 and -25 % 11 = -3, an index the store
  // refuses.
  EXPECT_EQ(HashInt64Key(nullptr, Int64(25).Get(), 11), 3);
  EXPECT_EQ(HashInt64Key(nullptr, Int64(-25).Get(), 11), -3);
  auto u = ComPtr<IKey>::Attach(new CUint64Key(0x8000000000000001ull));
  // The unsigned key 0x8000000000000001 read as signed is negative, so its index is negative too.
  EXPECT_LT(HashInt64Key(nullptr, u.Get(), 11), 0);
  EXPECT_EQ(HashInt64Key(nullptr, Text(u"ab").Get(), 11), 0);  // another type
  EXPECT_EQ(HashStringKey(nullptr, Int64(5).Get(), 11), 0);
  EXPECT_EQ(HashInt64Key(nullptr, nullptr, 11), 0);

  struct {
    IKey* key;
    DWORD buckets;
    LONG index;
  } words[] = {
      {new CDWORDKey(25), 11, 3},
      {new CUINTKey(0xFFFFFFFFu), 7, LONG(0xFFFFFFFFu % 7)},
      {new CINTKey(-1), 7, LONG(0xFFFFFFFFu % 7)},  // read as unsigned, never negative
      {new CLONGKey(40), 10, 0},
      {new CInt64Key(25), 11, 0},  // another type
      {new CDWORDKey(25), 0, 0},
  };
  // HashDWORDKey reads DWORD, UINT, INT and LONG keys as 32-bit unsigned, so -1 hashes like
  // 0xFFFFFFFF; an Int64 key or zero buckets gives 0.
  for (const auto& c : words) {
    EXPECT_EQ(HashDWORDKey(nullptr, c.key, c.buckets), c.index) << c.buckets;
    // These keys were made with new and not attached, so each is released here.
    c.key->Release();
  }
  EXPECT_EQ(HashDWORDKey(nullptr, nullptr, 11), 0);
}

// Texts that differ in a few units, as phone numbers and numbered names do: the pair sums of
// HashStringKey put whole families of them into one bucket; the mixed hash sets them apart.
TEST(HashKeyStore, TheMixedHashSpreadsTextsThatDifferInFewUnits) {
  // Within a family every text has the same pair-product sum, for example '1'*'2'+'3'*'4' for both
  // "1234" and "2143". HashStringKey gives each member one index, while the mixed hash must give
  // each a distinct one in 1009 buckets.
  const std::vector<std::vector<const char16_t*>> families = {
      {u"1234", u"2143", u"3412", u"4321"},  // pairs swapped, units swapped within a pair
      {u"123", u"124", u"120"},              // the last odd unit
      {u"13912345678", u"31912345678", u"13239145678"},
  };
  for (const auto& family : families) {
    std::vector<LONG> mixed;
    for (const char16_t* text : family) {
      EXPECT_EQ(HashStringKey(nullptr, Text(text).Get(), 1009), HashStringKey(nullptr, Text(family[0]).Get(), 1009));
      const LONG index = HashStringKeyMixed(nullptr, Text(text).Get(), 1009);
      EXPECT_EQ(std::count(mixed.begin(), mixed.end(), index), 0) << std::u16string(text).size();
      mixed.push_back(index);
    }
  }
  EXPECT_NE(HashStringKeyMixed(nullptr, Text(u"Smith").Get(), 1009),
            HashStringKeyMixed(nullptr, Text(u"smith").Get(), 1009));  // case-sensitive
  // An empty text hashes to the starting constant itself, modulo the bucket count.
  EXPECT_EQ(HashStringKeyMixed(nullptr, Text(u"").Get(), 1009), LONG(0xcbf29ce484222325ull % 1009));
  EXPECT_EQ(HashStringKeyMixed(nullptr, Int64(5).Get(), 11), 0);  // another type
  EXPECT_EQ(HashStringKeyMixed(nullptr, nullptr, 11), 0);
  EXPECT_EQ(HashStringKeyMixed(nullptr, Text(u"ab").Get(), 0), 0);

  // 100,000 mobile numbers in a table sized as callers size it (two buckets a key): short
  // chains with the mixed hash, hundreds of keys a chain with the pair sums.
  const DWORD count = 100000;
  std::vector<ComPtr<IKey>> numbers;
  for (DWORD i = 0; i < count; ++i) {
    char16_t text[12] = u"139";
    // Writes the eight digits of i*7919 mod 100000000 into units 10 down to 3 after the prefix
    // 139; the twelfth unit stays the terminating zero.
    for (int d = 10, n = int(i * 7919u % 100000000u); d >= 3; --d, n /= 10) text[d] = char16_t(u'0' + n % 10);
    numbers.push_back(Text(text));
  }
  for (PFN_HASH_KEY hash : {HashStringKeyMixed, HashStringKey}) {
    auto store = MakeStore(hash, LONG(NextPrime(2 * count + 256)));
    // Each insert must answer 1, and every 997th key is looked up to see its index come back as
    // its value.
    for (DWORD i = 0; i < count; ++i) ASSERT_EQ(store->Insert(numbers[i].Get(), V(i), 4), 1);
    for (DWORD i = 0; i < count; i += 997) ASSERT_EQ(Found(store.Get(), numbers[i].Get()), uintptr_t(i));
    if (hash == HashStringKeyMixed) EXPECT_LE(store->LongestChain(), 10u);
    else EXPECT_GT(store->LongestChain(), 100u);
  }
}

TEST(HashKeyStore, TheLongestChainCountsItsEntries) {
  auto store = MakeStore(HashToZero, 101, FALSE);
  EXPECT_EQ(store->LongestChain(), 0u);
  for (uintptr_t v = 1; v <= 4; ++v) store->Insert(Int64(int64_t(v)).Get(), V(v), 4);
  EXPECT_EQ(store->LongestChain(), 4u);
  // Removing an entry shortens the count at once, and RemoveAll brings it to 0.
  EXPECT_EQ(store->Remove(Int64(1).Get()), 1);
  EXPECT_EQ(store->LongestChain(), 3u);
  EXPECT_EQ(store->RemoveAll(), S_OK);
  EXPECT_EQ(store->LongestChain(), 0u);
}

TEST(HashKeyStore, ChainsReadFirstThenNewestFirst) {
  auto store = MakeStore(HashToZero, 101, FALSE);
  for (uintptr_t v = 1; v <= 4; ++v) EXPECT_EQ(store->Insert(Int64(int64_t(v)).Get(), V(v), DWORD(v * 10)), 1);
  EXPECT_EQ(store->GetCount(), 4u);
  // The first insert stays at the head and each later one goes right after it, so the walk reads
  // 1, then newest to oldest 4, 3, 2.
  EXPECT_EQ(Walk(store.Get()), (std::vector<uintptr_t>{1, 4, 3, 2}));
  for (uintptr_t v = 1; v <= 4; ++v) {
    DWORD size = 0;
    EXPECT_EQ(Found(store.Get(), Int64(int64_t(v)).Get(), &size), v);
    EXPECT_EQ(size, v * 10);
  }
  // A miss sets value and size to 0; a refused key, as below, leaves them untouched.
  DWORD size = 7;
  uintptr_t value = 7;
  EXPECT_EQ(store->LookUp(Int64(9).Get(), 0, &value, &size, nullptr), 0);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(size, 0u);
}

TEST(HashKeyStore, RemovingKeepsTheRestOfTheChain) {
  auto store = MakeStore(HashToZero, 101, FALSE);
  for (uintptr_t v = 1; v <= 3; ++v) store->Insert(Int64(int64_t(v)).Get(), V(v), 4);
  // The head of a chain of three.
  EXPECT_EQ(store->Remove(Int64(1).Get()), 1);
  EXPECT_EQ(store->GetCount(), 2u);
  EXPECT_EQ(Found(store.Get(), Int64(2).Get()), 2u);
  EXPECT_EQ(Found(store.Get(), Int64(3).Get()), 3u);
  EXPECT_EQ(Found(store.Get(), Int64(1).Get()), 0xDEADu);
  // With the head gone, 3 leads and 2 still follows.
  EXPECT_EQ(Walk(store.Get()), (std::vector<uintptr_t>{3, 2}));
  // A middle entry, then the new head.
  store->Insert(Int64(4).Get(), V(4), 4);
  // The new key 4 goes right after the head 3.
  EXPECT_EQ(Walk(store.Get()), (std::vector<uintptr_t>{3, 4, 2}));
  EXPECT_EQ(store->Remove(Int64(4).Get()), 1);
  // Looked up before walking: a chain left pointing at the freed slot fails here at once.
  ASSERT_EQ(Found(store.Get(), Int64(3).Get()), 3u);
  ASSERT_EQ(Found(store.Get(), Int64(2).Get()), 2u);
  ASSERT_EQ(Found(store.Get(), Int64(4).Get()), 0xDEADu);
  EXPECT_EQ(Walk(store.Get()), (std::vector<uintptr_t>{3, 2}));
  EXPECT_EQ(store->Remove(Int64(3).Get()), 1);
  // A second Remove of the same key answers 0 and changes nothing.
  EXPECT_EQ(store->Remove(Int64(3).Get()), 0);
  EXPECT_EQ(store->Remove(Int64(2).Get()), 1);
  EXPECT_EQ(store->Remove(Int64(2).Get()), 0);
  EXPECT_EQ(store->GetCount(), 0u);
  // Freed slots serve later inserts.
  for (uintptr_t v = 10; v < 20; ++v) EXPECT_EQ(store->Insert(Int64(int64_t(v)).Get(), V(v), 4), 1);
  for (uintptr_t v = 10; v < 20; ++v) EXPECT_EQ(Found(store.Get(), Int64(int64_t(v)).Get()), v);
}

TEST(HashKeyStore, DuplicatesAreKeptSideBySide) {
  auto store = MakeStore(HashStringKey, 101);
  EXPECT_EQ(store->Insert(Text(u"name").Get(), V(1), 4), 1);
  // An equal key adds a second entry instead of replacing the first.
  EXPECT_EQ(store->Insert(Text(u"name").Get(), V(2), 4), 1);
  EXPECT_EQ(store->GetCount(), 2u);
  EXPECT_EQ(Found(store.Get(), Text(u"name").Get()), 1u);  // the chain's head
  EXPECT_EQ(store->Remove(Text(u"name").Get()), 1);
  // Remove took the head, so the later entry now answers.
  EXPECT_EQ(Found(store.Get(), Text(u"name").Get()), 2u);

  // Keys differing in case hash apart, although they compare equal.
  EXPECT_EQ(store->Insert(Text(u"Smith").Get(), V(3), 4), 1);
  EXPECT_EQ(store->Insert(Text(u"smith").Get(), V(4), 4), 1);
  EXPECT_EQ(Found(store.Get(), Text(u"Smith").Get()), 3u);
  // Each is found with its own value, because a lookup walks only the bucket its own hash picks.
  EXPECT_EQ(Found(store.Get(), Text(u"smith").Get()), 4u);
}

TEST(HashKeyStore, GrowsBeforeTheTableFills) {
  auto store = MakeStore(HashInt64Key, 3);
  EXPECT_EQ(store->Insert(Int64(1).Get(), V(1), 4), 1);
  EXPECT_EQ(store->Insert(Int64(2).Get(), V(2), 4), 1);
  EXPECT_EQ(store->GetBucketCount(), 3u);
  // The third key into 3 buckets makes the table grow before it goes in, so two keys fit at the
  // old size.
  EXPECT_EQ(store->Insert(Int64(3).Get(), V(3), 4), 1);
  EXPECT_EQ(store->GetBucketCount(), 11u);  // NextPrime(6)
  for (int64_t v = 4; v <= 500; ++v) ASSERT_EQ(store->Insert(Int64(v).Get(), V(uintptr_t(v)), 4), 1);
  EXPECT_EQ(store->GetCount(), 500u);
  // The bucket count stays above the key count, and all 500 keys survive the rehashes.
  EXPECT_GT(store->GetBucketCount(), 500u);
  for (int64_t v = 1; v <= 500; ++v) ASSERT_EQ(Found(store.Get(), Int64(v).Get()), uintptr_t(v));
}

// Refuses tables of more than 3 buckets, so every growth fails.
LONG HashSmallTablesOnly(void* context, IKey* key, DWORD count) {
  // -1 for any table past 3 buckets makes every rehash fail.
  return count > 3 ? -1 : HashInt64Key(context, key, count);
}

TEST(HashKeyStore, FailedGrowthLosesNothing) {
  auto store = MakeStore(HashSmallTablesOnly, 3);
  EXPECT_EQ(store->Insert(Int64(1).Get(), V(1), 4), 1);
  EXPECT_EQ(store->Insert(Int64(2).Get(), V(2), 4), 1);
  // With growth failed, the insert is refused with 0 and the 3-bucket table stays, still holding
  // keys 1 and 2.
  EXPECT_EQ(store->Insert(Int64(3).Get(), V(3), 4), 0);
  EXPECT_EQ(store->GetCount(), 2u);
  EXPECT_EQ(store->GetBucketCount(), 3u);
  EXPECT_EQ(Found(store.Get(), Int64(1).Get()), 1u);
  EXPECT_EQ(Found(store.Get(), Int64(2).Get()), 2u);
}

TEST(HashKeyStore, KeysOutsideTheTableAreRefused) {
  auto store = MakeStore(HashInt64Key, 11);
  // -5 hashes to a negative index and a null key has none, so both are refused.
  EXPECT_EQ(store->Insert(Int64(-5).Get(), V(1), 4), 0);
  EXPECT_EQ(store->Insert(nullptr, V(1), 4), 0);
  store->Insert(Int64(5).Get(), V(1), 4);
  uintptr_t value = 77;
  DWORD size = 77;
  EXPECT_EQ(store->LookUp(Int64(-5).Get(), 0, &value, &size, nullptr), 0);
  // A refused lookup leaves value and size as they were.
  EXPECT_EQ(value, 77u);
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(store->Remove(Int64(-5).Get()), 0);
  EXPECT_EQ(store->GetCount(), 1u);
}

TEST(HashKeyStore, WithoutATable) {
  auto store = ComPtr<CHashKeyStore>::Attach(new CHashKeyStore);
  // Before InitData, Insert and LookUp answer 0 and EnumKeys answers E_UNEXPECTED.
  EXPECT_EQ(store->Insert(Int64(1).Get(), V(1), 4), 0);
  EXPECT_EQ(store->LookUp(Int64(1).Get(), 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(store->EnumKeys(CollectValues, nullptr), E_UNEXPECTED);
  // InitData needs a hash function and a positive bucket count.
  EXPECT_EQ(store->InitData(nullptr, 11, TRUE, 2, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(store->InitData(HashInt64Key, 0, TRUE, 2, nullptr, nullptr), E_INVALIDARG);

  ASSERT_EQ(store->InitData(HashInt64Key, 11, TRUE, 2, nullptr, nullptr), S_OK);
  EXPECT_EQ(store->EnumKeys(nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(store->EnumKeys(CollectValues, nullptr), E_UNEXPECTED);  // no item
  store->Insert(Int64(1).Get(), V(1), 4);
  // RemoveAll drops the table along with the entries, so Insert answers 0 until InitData runs
  // again.
  EXPECT_EQ(store->RemoveAll(), S_OK);
  EXPECT_EQ(store->GetCount(), 0u);
  EXPECT_EQ(store->Insert(Int64(1).Get(), V(1), 4), 0);
  EXPECT_EQ(store->GetKeySize(), -1);
  EXPECT_EQ(store->GetValueSize(), -1);
  EXPECT_EQ(store->Reserved(), E_NOTIMPL);
  EXPECT_EQ(store->Reload(), 0);
  EXPECT_EQ(store->Flush(), 0);
}

LONG StopAfterTwo(void* context, IKey*, void*, DWORD) {
  int& seen = *static_cast<int*>(context);
  // Nonzero for the first callback and 0 for the second, so the walk ends after two entries and
  // EnumKeys still answers S_OK.
  return ++seen < 2;
}

TEST(HashKeyStore, EnumerationStopsOnZero) {
  auto store = MakeStore(HashInt64Key, 101);
  for (int64_t v = 0; v < 10; ++v) store->Insert(Int64(v).Get(), V(1), 4);
  int seen = 0;
  EXPECT_EQ(store->EnumKeys(StopAfterTwo, &seen), S_OK);
  EXPECT_EQ(seen, 2);
}

TEST(HashKeyStore, ReleasesEveryKeyReference) {
  ASSERT_EQ(g_liveKeys, 0);
  {
    auto store = MakeStore(HashToZero, 3, FALSE);
    for (int64_t v = 0; v < 300; ++v) store->Insert(Int64(v).Get(), V(1), 4);  // overflow grows past 128
    // Each temporary ComPtr has let its key go, so the store's reference alone keeps these 300
    // alive.
    EXPECT_EQ(g_liveKeys, 300);
    for (int64_t v = 0; v < 300; v += 3) store->Remove(Int64(v).Get());
    EXPECT_EQ(g_liveKeys, 200);
    // InitData on a filled store releases every key it holds before it starts the new table.
    ASSERT_EQ(store->InitData(HashInt64Key, 3, TRUE, 2, nullptr, nullptr), S_OK);
    EXPECT_EQ(g_liveKeys, 0);
    for (int64_t v = 0; v < 50; ++v) store->Insert(Int64(v).Get(), V(1), 4);  // through several growths
    EXPECT_EQ(g_liveKeys, 50);
    store->RemoveAll();
    EXPECT_EQ(g_liveKeys, 0);
    for (int64_t v = 0; v < 20; ++v) store->Insert(Int64(v).Get(), V(1), 4);
    EXPECT_EQ(g_liveKeys, 0);  // no table after RemoveAll
    ASSERT_EQ(store->InitData(HashInt64Key, 11, TRUE, 2, nullptr, nullptr), S_OK);
    // These 20 stay in for the store's last Release to free.
    for (int64_t v = 0; v < 20; ++v) store->Insert(Int64(v).Get(), V(1), 4);
  }
  EXPECT_EQ(g_liveKeys, 0);  // the last Release dropped the rest
}

struct ReleaseLog {
  std::vector<uintptr_t> told;
  HRESULT answer = S_OK;
};

HRESULT OnRelease(void* context, IKey*, void* value, DWORD) {
  auto* log = static_cast<ReleaseLog*>(context);
  log->told.push_back(reinterpret_cast<uintptr_t>(value));
  return log->answer;
}

TEST(HashKeyStore, ReleaseCallbackIsToldAndCanKeepAnEntry) {
  ReleaseLog log;
  {
    auto store = ComPtr<CHashKeyStore>::Attach(new CHashKeyStore);
    ASSERT_EQ(store->InitData(HashInt64Key, 11, TRUE, 2, OnRelease, &log), S_OK);
    store->Insert(Int64(1).Get(), V(10), 4);
    store->Insert(Int64(2).Get(), V(20), 0);  // size 0: nothing to tell
    store->Insert(Int64(3).Get(), V(30), 4);
    log.answer = E_FAIL;
    // A failure from the callback keeps the entry: Remove answers 0 and key 1 still finds 10.
    EXPECT_EQ(store->Remove(Int64(1).Get()), 0);
    EXPECT_EQ(Found(store.Get(), Int64(1).Get()), 10u);
    log.answer = S_OK;
    EXPECT_EQ(store->Remove(Int64(1).Get()), 1);
    EXPECT_EQ(store->Remove(Int64(2).Get()), 1);
    // 10 twice, once refused and once accepted; key 2 has size 0, so the callback never heard of
    // it.
    EXPECT_EQ(log.told, (std::vector<uintptr_t>{10, 10}));
  }
  // Dropping the store told the callback about the entry still held, 30.
  EXPECT_EQ(log.told, (std::vector<uintptr_t>{10, 10, 30}));
  EXPECT_EQ(g_liveKeys, 0);
}

}  // namespace
