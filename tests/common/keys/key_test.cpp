/*
 * Tests the key classes through CreateKey and directly: Compare results within and across types,
 * the fixed size each type reports, how SetData checks pointer and size, Clone, and COM-style
 * QueryInterface with reference counting. The helpers below build keys from raw bytes and wrap
 * each one in a ComPtr that owns its single reference.
 */
#include "common/keys/key.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/base/unknown.h"

using platform::ComPtr;

namespace {

// Attach takes over the reference CreateKey returns, so no extra AddRef is made; a null result
// stays a null ComPtr.
ComPtr<IKey> Make(DWORD type, const void* data, DWORD size) { return ComPtr<IKey>::Attach(CreateKey(type, data, size)); }

template <class T>
ComPtr<IKey> Num(DWORD type, T v) {
  // The key receives the value's raw bytes, so sizeof(T) has to match the type's fixed size, for
  // example 4 for KEY_TYPE_UINT.
  return Make(type, &v, sizeof(v));
}

// Size is in bytes without the terminator: u"abc" gives 2 * 3 = 6.
ComPtr<IKey> Str(const char16_t* s) { return Make(KEY_TYPE_STRING, s, DWORD(2 * std::char_traits<char16_t>::length(s))); }

ComPtr<IKey> Bin(std::initializer_list<uint8_t> bytes) {
  // Copies the list into contiguous storage so that its address and byte count can be passed.
  std::basic_string<uint8_t> b(bytes);
  return Make(KEY_TYPE_BINARY, b.data(), DWORD(b.size()));
}

// Built directly instead of through CreateKey, giving a binary key on which SetData was never
// called.
ComPtr<IKey> EmptyBin() { return ComPtr<IKey>::Attach(new CBinaryKey()); }

struct CompareCase {
  const char* what;
  ComPtr<IKey> a;
  ComPtr<IKey> b;
  LONG expected;
};

TEST(Key, CompareTable) {
  int anchor = 0;
  // Pointer keys store addresses, not copies: low holds 0x1000, high the address of a local, and
  // the table expects low to compare below high.
  CPTRKey* low = new CPTRKey();
  CPTRKey* high = new CPTRKey();
  ASSERT_EQ(low->SetData(reinterpret_cast<void*>(0x1000), 4), S_OK);
  ASSERT_EQ(high->SetData(&anchor, 4), S_OK);
  // Attach takes ownership of the raw keys, so they are released when the test ends.
  ComPtr<IKey> lowKey = ComPtr<IKey>::Attach(low), highKey = ComPtr<IKey>::Attach(high);

  // Expected values record Compare's results. LONG, WCHAR and binary keys give a difference of
  // values or of the first differing bytes (10 - 3 = 7, 5 - 2 = 3). UINT and 64-bit keys give only
  // -1, 0 or 1. INT gives -1 - 1 = -2, but only the sign at INT_MIN and INT_MAX. A shorter string
  // gives the byte-length difference ("ab" against "abc" is 4 - 6 = -2). An empty binary key on
  // either side, or keys of different types, give -1.
  const CompareCase cases[] = {
      {"string case-insensitive", Str(u"Abc"), Str(u"aBC"), 0},
      {"string prefix is size difference", Str(u"ab"), Str(u"abc"), -2},
      {"string longer", Str(u"abc"), Str(u"ab"), 2},
      {"string without text", ComPtr<IKey>::Attach(new CStringKey()), Str(u"xy"), -4},
      {"string differs", Str(u"b"), Str(u"a"), 1},
      {"uint above", Num<uint32_t>(KEY_TYPE_UINT, 0xFFFFFFFFu), Num<uint32_t>(KEY_TYPE_UINT, 1), 1},
      {"uint below", Num<uint32_t>(KEY_TYPE_UINT, 0), Num<uint32_t>(KEY_TYPE_UINT, 1), -1},
      {"dword equal", Num<uint32_t>(KEY_TYPE_DWORD, 7), Num<uint32_t>(KEY_TYPE_DWORD, 7), 0},
      {"uint vs dword are different types", Num<uint32_t>(KEY_TYPE_UINT, 7), Num<uint32_t>(KEY_TYPE_DWORD, 7), -1},
      {"int difference", Num<int32_t>(KEY_TYPE_INT, -1), Num<int32_t>(KEY_TYPE_INT, 1), -2},
      {"int extreme low", Num<int32_t>(KEY_TYPE_INT, INT_MIN), Num<int32_t>(KEY_TYPE_INT, 1), -1},
      {"int extreme high", Num<int32_t>(KEY_TYPE_INT, INT_MAX), Num<int32_t>(KEY_TYPE_INT, -1), 1},
      {"long extremes", Num<int32_t>(KEY_TYPE_LONG, INT_MIN), Num<int32_t>(KEY_TYPE_LONG, INT_MAX), -1},
      {"long difference", Num<int32_t>(KEY_TYPE_LONG, 10), Num<int32_t>(KEY_TYPE_LONG, 3), 7},
      {"wchar zero-extended", Num<char16_t>(KEY_TYPE_WCHAR, 0xFFFF), Num<char16_t>(KEY_TYPE_WCHAR, 1), 0xFFFE},
      {"int64 extremes", Num<int64_t>(KEY_TYPE_INT64, INT64_MIN), Num<int64_t>(KEY_TYPE_INT64, INT64_MAX), -1},
      {"int64 above", Num<int64_t>(KEY_TYPE_INT64, INT64_MAX), Num<int64_t>(KEY_TYPE_INT64, -1), 1},
      {"uint64 extremes", Num<uint64_t>(KEY_TYPE_UINT64, UINT64_MAX), Num<uint64_t>(KEY_TYPE_UINT64, 0), 1},
      {"uint64 below", Num<uint64_t>(KEY_TYPE_UINT64, 1), Num<uint64_t>(KEY_TYPE_UINT64, UINT64_MAX), -1},
      {"uint64 equal", Num<uint64_t>(KEY_TYPE_UINT64, 42), Num<uint64_t>(KEY_TYPE_UINT64, 42), 0},
      {"binary first difference", Bin({1, 2}), Bin({1, 5}), 3},
      {"binary reversed", Bin({1, 5}), Bin({1, 2}), -3},
      {"binary prefix", Bin({1, 2}), Bin({1, 2, 3}), -1},
      {"binary own empty", EmptyBin(), Bin({1}), -1},
      {"binary other empty", Bin({1}), EmptyBin(), -1},
      {"pointer below", lowKey, highKey, -1},
      {"pointer equal", highKey, highKey, 0},
      {"mixed types", Str(u"a"), Num<uint32_t>(KEY_TYPE_UINT, 1), -1},
  };
  for (const auto& c : cases) {
    // Stops at a case whose key could not be created, before Compare is called through a null
    // pointer.
    ASSERT_TRUE(c.a && c.b) << c.what;
    EXPECT_EQ(c.a->Compare(c.b.Get(), 0), c.expected) << c.what;
  }
}

TEST(Key, TypesAndSizes) {
  // typeSize is what GetKeyTypeSize reports, 0 for variable-length types; newKeySize is GetSize of
  // a key made with no data, where only the pointer type differs (0 against 4).
  struct Row {
    DWORD type;
    DWORD typeSize;
    DWORD newKeySize;
  } rows[] = {
      {KEY_TYPE_STRING, 0, 0}, {KEY_TYPE_UINT, 4, 4},   {KEY_TYPE_INT, 4, 4},    {KEY_TYPE_LONG, 4, 4},
      {KEY_TYPE_WCHAR, 2, 2},  {KEY_TYPE_BINARY, 0, 0}, {KEY_TYPE_INT64, 8, 8},  {KEY_TYPE_UINT64, 8, 8},
      {KEY_TYPE_DWORD, 4, 4},  {KEY_TYPE_PTR, 0, 4},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(GetKeyTypeSize(r.type), r.typeSize) << std::hex << r.type;
    // With null data and size 0, every listed type still yields a key holding a default value.
    ComPtr<IKey> k = Make(r.type, nullptr, 0);
    ASSERT_TRUE(k) << std::hex << r.type;
    EXPECT_EQ(k->GetType(), r.type);
    EXPECT_EQ(k->GetSize(), r.newKeySize);
  }
  // An unknown type code gives size 0 and no key.
  EXPECT_EQ(GetKeyTypeSize(0x12345), 0u);
  EXPECT_EQ(CreateKey(0x12345, nullptr, 0), nullptr);
}

TEST(Key, CreateKeyRefusesDataTheKeyRejects) {
  uint16_t two = 1;
  // A 2-byte value is refused by a 4-byte UINT key, so CreateKey returns null.
  EXPECT_EQ(CreateKey(KEY_TYPE_UINT, &two, 2), nullptr);
  // Three bytes is an odd byte count for UTF-16 text, so the string key refuses it.
  EXPECT_EQ(CreateKey(KEY_TYPE_STRING, u"abc", 3), nullptr);
  ComPtr<IKey> ok = Make(KEY_TYPE_UINT, &two, 0);  // size 0: default value
  ASSERT_TRUE(ok);
  // With size 0 the UINT key keeps its default value of zero.
  EXPECT_EQ(*static_cast<uint32_t*>(ok->GetData()), 0u);
}

TEST(Key, StringSetDataAndClone) {
  CStringKey k;
  // An odd byte count is refused, and so is null data with a nonzero size.
  EXPECT_EQ(k.SetData(u"abc", 3), E_INVALIDARG);
  EXPECT_EQ(k.SetData(nullptr, 2), E_INVALIDARG);
  // An empty string is accepted, and GetData still returns storage, not null.
  EXPECT_EQ(k.SetData(u"", 0), S_OK);
  EXPECT_EQ(k.GetSize(), 0u);
  ASSERT_NE(k.GetData(), nullptr);
  EXPECT_EQ(k.SetData(u"hello", 6), S_OK);  // three characters, terminated
  EXPECT_EQ(std::u16string(static_cast<WCHAR*>(k.GetData())), u"hel");

  ComPtr<IKey> c = ComPtr<IKey>::Attach(k.Clone());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Compare(&k, 0), 0);
  // Clone copies the text into separate storage: the copy compares equal yet has its own buffer.
  EXPECT_NE(c->GetData(), k.GetData());

  CStringKey unset;
  // A key with no string set has nothing to clone and returns null.
  EXPECT_EQ(unset.Clone(), nullptr);
  EXPECT_EQ(unset.SetString(nullptr), E_INVALIDARG);
}

TEST(Key, BinarySetDataAndClone) {
  CBinaryKey k;
  uint8_t b[3] = {9, 8, 7};
  // Binary keys refuse zero-length data, and a key without data cannot be cloned.
  EXPECT_EQ(k.SetData(b, 0), E_INVALIDARG);
  EXPECT_EQ(k.Clone(), nullptr);
  EXPECT_EQ(k.SetData(b, 3), S_OK);
  EXPECT_EQ(k.GetSize(), 3u);
  ComPtr<IKey> c = ComPtr<IKey>::Attach(k.Clone());
  ASSERT_TRUE(c);
  EXPECT_EQ(std::memcmp(c->GetData(), b, 3), 0);
}

TEST(Key, FixedSizeSetDataRejectsWrongSizes) {
  uint64_t v = 0x1122334455667788ull;
  CUINTKey u;
  // Fixed-size keys accept only their exact size with non-null data: 4 for UINT, 8 for INT64, 2
  // for WCHAR.
  EXPECT_EQ(u.SetData(&v, 8), E_INVALIDARG);
  EXPECT_EQ(u.SetData(nullptr, 4), E_INVALIDARG);
  EXPECT_EQ(u.SetData(&v, 4), S_OK);
  CInt64Key i;
  EXPECT_EQ(i.SetData(&v, 4), E_INVALIDARG);
  EXPECT_EQ(i.SetData(&v, 8), S_OK);
  EXPECT_EQ(*static_cast<uint64_t*>(i.GetData()), v);
  CWCHARKey w;
  EXPECT_EQ(w.SetData(&v, 4), E_INVALIDARG);
  CPTRKey p;
  EXPECT_EQ(p.SetData(nullptr, 4), E_INVALIDARG);
  EXPECT_EQ(p.SetData(&v, 8), E_INVALIDARG);
  EXPECT_EQ(p.SetData(&v, 4), S_OK);
  // A pointer key keeps the address it was given, so GetData returns &v itself.
  EXPECT_EQ(p.GetData(), &v);
}

TEST(Key, QueryInterfaceAndCounting) {
  // The new key starts with one reference, which the third Release below ends.
  IKey* k = new CUINTKey();
  void* out = nullptr;
  EXPECT_EQ(k->QueryInterface(IID_IKey, nullptr), E_INVALIDARG);
  EXPECT_EQ(k->QueryInterface(platform::MakeGuid("{A6677D3D-C848-426D-A242-6353488A194A}"), &out), E_NOINTERFACE);
  // A successful QueryInterface adds a reference, which is why the AddRef below reaches 3.
  EXPECT_EQ(k->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, k);
  EXPECT_EQ(k->AddRef(), 3u);
  EXPECT_EQ(k->Release(), 2u);
  EXPECT_EQ(k->Release(), 1u);
  EXPECT_EQ(k->Release(), 0u);
}

}  // namespace
