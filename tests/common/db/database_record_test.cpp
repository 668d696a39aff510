/*
 * Tests for CDataBaseRecord, a record of typed fields found by column id and sub-id. The tests
 * check that typed setters and getters round-trip and reject the wrong type, how each field's
 * type, width and bytes are laid out, how capacity grows, how AddField replaces an entry and takes
 * its buffer, fixed-width text, arrays and variable data, equality, deep clone, SetField, index
 * access and COM interface lookup. Each test starts from the fixture's new, empty record. Text
 * values made by TextValue keep a heap pointer inside their value bytes. When such a value never
 * goes into the record, the test frees it through BufferOf.
 */
#include "common/db/database_record.h"

#include "common/db/database.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/little_endian.h"
#include "tests/support/temp_root.h"

using platform::ComPtr;

namespace {

// The records under test carry columns of their own, no record fields.
constexpr RECORD_FIELD Column(DWORD id) { return RECORD_FIELD::Column(id); }

// Each test gets its own empty record. Every test starts with a field count and capacity of zero.
class DataBaseRecordTest : public ::testing::Test {
 protected:
  // Attach adopts the new object without an extra AddRef, so the fixture's pointer releases the
  // record when the test ends.
  ComPtr<CDataBaseRecord> m_record = ComPtr<CDataBaseRecord>::Attach(new CDataBaseRecord());
  testing_support::TempRoot m_root;
};

// The value area is a byte array in a packed struct, so the stored pointer is copied out byte-wise
// rather than read through a cast.
BYTE* BufferOf(const DB_FIELD_VALUE* value) {
  BYTE* buffer = nullptr;
  std::memcpy(&buffer, value->value, sizeof(buffer));
  return buffer;
}

// A text field value that owns a new copy of `text`.
DB_FIELD_VALUE TextValue(WORD id, const std::u16string& text, WORD subId = 0) {
  DB_FIELD_VALUE value{};
  // The width is left at 0 for a variable string. The last member is the sub-id, which with the id
  // forms the field's key.
  value.desc = {id, DB_TYPE_STRING, 0, 0, subId};
  // Two bytes per UTF-16 unit plus one more byte. For u"first" (5 units), 11 bytes are allocated
  // and 10 are copied.
  BYTE* buffer = new BYTE[text.size() * 2 + 1];
  std::memcpy(buffer, text.data(), text.size() * 2);
  // The value area holds the buffer's address itself, not the text.
  std::memcpy(value.value, &buffer, sizeof(buffer));
  // The length is in bytes, not characters: u"second" gives 12.
  value.cbLength = DWORD(text.size() * 2);
  return value;
}

// Any lookup failure becomes the string "<missing>". A failed lookup then shows up as a string
// mismatch instead of a read through a null text pointer.
std::u16string StringOf(IDataBaseRecord* record, DWORD id) {
  const WCHAR* text = nullptr;
  DWORD length = 0;
  if (FAILED(record->GetString(Column(id), &text, &length))) return u"<missing>";
  return std::u16string(text, length);
}

TEST_F(DataBaseRecordTest, TypedValuesRoundTripAndTypesAreStrict) {
  EXPECT_EQ(m_record->SetLong(Column(1), -5), S_OK);
  EXPECT_EQ(m_record->SetInt64(Column(2), -1234567890123LL), S_OK);
  EXPECT_EQ(m_record->SetUInt(Column(3), 0xFFFFFFF0u), S_OK);
  EXPECT_EQ(m_record->SetShort(Column(4), -2), S_OK);
  EXPECT_EQ(m_record->SetDouble(Column(5), 2.5), S_OK);
  DB_RECT rect{1, 2, 3, 4};
  EXPECT_EQ(m_record->SetRect(Column(6), &rect), S_OK);
  // The typed setters mark the record modified. AddField, tested later, does not.
  EXPECT_TRUE(m_record->IsModified());

  LONG l = 0;
  INT64 i64 = 0;
  UINT u = 0;
  SHORT s = 0;
  double d = 0;
  DB_RECT r{};
  EXPECT_EQ(m_record->GetLong(Column(1), &l), S_OK);
  EXPECT_EQ(l, -5);
  EXPECT_EQ(m_record->GetInt64(Column(2), &i64), S_OK);
  EXPECT_EQ(i64, -1234567890123LL);
  EXPECT_EQ(m_record->GetUInt(Column(3), &u), S_OK);
  EXPECT_EQ(u, 0xFFFFFFF0u);
  EXPECT_EQ(m_record->GetShort(Column(4), &s), S_OK);
  EXPECT_EQ(s, -2);
  EXPECT_EQ(m_record->GetDouble(Column(5), &d), S_OK);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(m_record->GetRect(Column(6), &r), S_OK);
  EXPECT_EQ(std::memcmp(&r, &rect, sizeof(r)), 0);

  INT i = 0;
  // Types must match exactly, even though a long and an int both have width 4.
  EXPECT_EQ(m_record->GetInt(Column(1), &i), E_FAIL);    // a long is not an int
  // An existing field of another type is not replaced by a setter of a different type.
  EXPECT_EQ(m_record->SetInt(Column(1), 7), E_FAIL);     // nor written as one
  EXPECT_EQ(m_record->GetLong(Column(99), &l), E_FAIL);  // missing
  // A null out-pointer gives E_INVALIDARG, which is kept apart from the E_FAIL of a missing field.
  EXPECT_EQ(m_record->GetLong(Column(1), nullptr), E_INVALIDARG);
  // Only the six successful setters added fields. The failed calls on columns 1 and 99 added none.
  EXPECT_EQ(m_record->GetFieldCount(), 6u);
}

// Each typed setter adds its field with its type and the type's width, its value's bytes at
// the start of the value area; the short keeps its value there sign-extended to 32 bits.
TEST_F(DataBaseRecordTest, TypedSettersAddTheirTypeWithItsWidth) {
  using testing_support::Le32;
  using testing_support::Le64;
  // The negative members make the sign bytes visible in the expected little-endian words.
  const DB_RECT rect{1, -2, 3, -4};
  const DB_POINT point{5, -6};
  const DB_DOUBLE_POINT doublePoint{0.5, -1.5};
  const DB_DOUBLE_RECT doubleRect{1, 2, 3, 4};
  // Each setter runs while the array is built, so the fields are added in array order, ids 1 to
  // 13, before the loop checks them.
  struct Case {
    const char* what;
    DWORD id;
    HRESULT hr;
    BYTE type;
    WORD width;
    std::vector<BYTE> bytes;
  };
  const Case cases[] = {
      {"long", 1, m_record->SetLong(Column(1), -5), DB_TYPE_LONG, 4, Le32({0xFFFFFFFBu})},
      {"unsigned", 2, m_record->SetUInt(Column(2), 0x01020304u), DB_TYPE_UINT, 4, Le32({0x01020304u})},
      {"64-bit", 3, m_record->SetInt64(Column(3), -3), DB_TYPE_INT64, 8, Le64({0xFFFFFFFFFFFFFFFDull})},
      {"unsigned 64-bit", 4, m_record->SetUInt64(Column(4), 0x0102030405060708ull), DB_TYPE_UINT64, 8,
       Le64({0x0102030405060708ull})},
      {"short", 5, m_record->SetShort(Column(5), -2), DB_TYPE_SHORT, 2, Le32({0xFFFFFFFEu})},
      {"int", 6, m_record->SetInt(Column(6), 7), DB_TYPE_INT, 4, Le32({7})},
      {"double", 7, m_record->SetDouble(Column(7), 2.5), DB_TYPE_DOUBLE, 8, Le64({0x4004000000000000ull})},
      {"rectangle", 8, m_record->SetRect(Column(8), &rect), DB_TYPE_RECT, 16, Le32({1, 0xFFFFFFFEu, 3, 0xFFFFFFFCu})},
      {"32-bit value", 9, m_record->SetValue32(Column(9), 9), DB_TYPE_VALUE32, 4, Le32({9})},
      {"point", 10, m_record->SetPoint(Column(10), &point), DB_TYPE_POINT, 8, Le32({5, 0xFFFFFFFAu})},
      {"double point", 11, m_record->SetDoublePoint(Column(11), &doublePoint), DB_TYPE_DOUBLE_POINT, 16,
       Le64({0x3FE0000000000000ull, 0xBFF8000000000000ull})},
      {"double rectangle", 12, m_record->SetDoubleRect(Column(12), &doubleRect), DB_TYPE_DOUBLE_RECT, 32,
       Le64({0x3FF0000000000000ull, 0x4000000000000000ull, 0x4008000000000000ull, 0x4010000000000000ull})},
      {"8 characters",
       13,
       m_record->SetText8(Column(13), u"abcdefgh"),
       DB_TYPE_TEXT8,
       16,
       {'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 'f', 0, 'g', 0, 'h', 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.hr, S_OK) << c.what;
    DB_FIELD_VALUE* field = nullptr;
    ASSERT_EQ(m_record->FindField(Column(c.id), &field), S_OK) << c.what;
    // The header fields are copied into locals first. EXPECT_EQ binds by reference, and that does
    // not work on packed members.
    const BYTE type = field->desc.bType;  // packed: read by copy
    const WORD width = field->desc.wWidth;
    const DWORD length = field->cbLength;
    EXPECT_EQ(type, c.type) << c.what;
    EXPECT_EQ(width, c.width) << c.what;
    // For these fixed types the stored byte length always equals the width.
    EXPECT_EQ(length, c.width) << c.what;
    // Only the first bytes.size() bytes are compared. For the short (width 2), four bytes are
    // checked, so 0xFFFFFFFE shows -2 sign-extended over the whole 32-bit slot.
    EXPECT_EQ(std::vector<BYTE>(field->value, field->value + c.bytes.size()), c.bytes) << c.what;
  }
  SHORT s = 0;
  EXPECT_EQ(m_record->GetShort(Column(5), &s), S_OK);
  EXPECT_EQ(s, -2);
  // A null rectangle pointer is rejected and adds no field.
  EXPECT_EQ(m_record->SetRect(Column(20), nullptr), E_INVALIDARG);
  // SetText8 takes exactly eight characters, so a seven-character string is refused.
  EXPECT_EQ(m_record->SetText8(Column(20), u"abcdefg"), E_INVALIDARG);
  // Thirteen fields: the two rejected calls on column 20 added nothing.
  EXPECT_EQ(m_record->GetFieldCount(), 13u);
}

TEST_F(DataBaseRecordTest, CapacityGrowsByTenBeforeItIsFull) {
  // A new record reserves no slots until its first field.
  EXPECT_EQ(m_record->GetCapacity(), 0u);
  ASSERT_EQ(m_record->SetInt(Column(1), 1), S_OK);
  // The first add reserves ten slots.
  EXPECT_EQ(m_record->GetCapacity(), 10u);
  for (DWORD id = 2; id <= 9; ++id) ASSERT_EQ(m_record->SetInt(Column(id), INT(id)), S_OK);
  // Nine fields still fit in ten slots.
  EXPECT_EQ(m_record->GetCapacity(), 10u);
  ASSERT_EQ(m_record->SetInt(Column(10), 10), S_OK);
  // The tenth field grows capacity to 20, so the record grows as soon as it becomes full, not when
  // the next add would overflow.
  EXPECT_EQ(m_record->GetCapacity(), 20u);
  for (DWORD id = 1; id <= 10; ++id) {
    INT value = 0;
    ASSERT_EQ(m_record->GetInt(Column(id), &value), S_OK);
    EXPECT_EQ(value, INT(id));
  }
  EXPECT_EQ(m_record->RemoveAll(), S_OK);
  EXPECT_EQ(m_record->GetFieldCount(), 0u);
  // RemoveAll empties the record but keeps its slots.
  EXPECT_EQ(m_record->GetCapacity(), 20u);
}

TEST_F(DataBaseRecordTest, AddFieldReplacesTheSameIdAndSubIdAndTakesTheBuffer) {
  DB_FIELD_VALUE first = TextValue(7, u"first");
  DB_FIELD_VALUE second = TextValue(7, u"second");
  // Same id with sub-id 1 is a different key, so this adds rather than replaces.
  DB_FIELD_VALUE other = TextValue(7, u"sub", 1);
  ASSERT_EQ(m_record->AddField(&first), S_OK);
  ASSERT_EQ(m_record->AddField(&second), S_OK);  // the first buffer is freed
  ASSERT_EQ(m_record->AddField(&other), S_OK);
  // Two entries: the second value replaced the first, and the sub-id 1 value is separate.
  EXPECT_EQ(m_record->GetFieldCount(), 2u);
  EXPECT_EQ(StringOf(m_record.Get(), 7), u"second");  // first match in order
  // Column 0x10007 is sub-id 1 in the high word and id 7 in the low word, the key of `other`.
  EXPECT_EQ(StringOf(m_record.Get(), 0x10007), u"sub");
  // Fields added through AddField do not set the modified flag.
  EXPECT_FALSE(m_record->IsModified());

  // Adding a field's own value back keeps its buffer alive.
  DB_FIELD_VALUE* own = nullptr;
  // The pointer refers to the record's own storage for field 0, the "second" text.
  ASSERT_EQ(m_record->GetFieldAt(0, &own), S_OK);
  // Re-adding that same entry must not free the buffer it is about to keep. The following read
  // would otherwise see freed text.
  ASSERT_EQ(m_record->AddField(own), S_OK);
  EXPECT_EQ(StringOf(m_record.Get(), 7), u"second");
}

TEST_F(DataBaseRecordTest, TextSetterHonoursTheFieldType) {
  ASSERT_EQ(m_record->SetString(Column(1), u"hello", 5), S_OK);
  EXPECT_EQ(StringOf(m_record.Get(), 1), u"hello");
  ASSERT_EQ(m_record->SetString(Column(1), u"hi", 2), S_OK);
  EXPECT_EQ(StringOf(m_record.Get(), 1), u"hi");

  // A type-15 field keeps its width: the text is cut or padded with zero characters.
  DB_FIELD_VALUE fixed{};
  // A fixed string's width of 6 is in bytes, so it holds three UTF-16 characters.
  fixed.desc = {2, DB_TYPE_FIXED_STRING, 6, 0, 0};
  ASSERT_EQ(m_record->AddField(&fixed), S_OK);
  ASSERT_EQ(m_record->SetString(Column(2), u"abcdef", 6), S_OK);
  const WCHAR* text = nullptr;
  DWORD length = 0;
  ASSERT_EQ(m_record->GetString(Column(2), &text, &length), S_OK);
  // The length is reported in characters: 6 bytes / 2 = 3.
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(std::u16string(text, length), u"abc");
  ASSERT_EQ(m_record->SetString(Column(2), u"x", 1), S_OK);
  ASSERT_EQ(m_record->GetString(Column(2), &text, &length), S_OK);
  // "x" takes one of the three characters, and the other two are zero-filled.
  EXPECT_EQ(std::u16string(text, length), std::u16string(u"x\0\0", 3));

  // A null text pointer is rejected even with length 0.
  EXPECT_EQ(m_record->SetString(Column(3), nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(m_record->SetText8(Column(4), u"short"), E_INVALIDARG);
  EXPECT_EQ(m_record->SetText8(Column(4), u"12345678"), S_OK);
  ASSERT_EQ(m_record->GetText8(Column(4), &text), S_OK);
  // GetText8 gives a pointer but no length, so exactly eight characters are copied out.
  WCHAR eight[8];
  std::memcpy(eight, text, sizeof(eight));
  EXPECT_EQ(std::u16string(eight, 8), u"12345678");
}

TEST_F(DataBaseRecordTest, ArraysAndVariableData) {
  const DB_POINT points[] = {{1, 2}, {3, 4}};
  // A point array of zero elements is refused.
  EXPECT_EQ(m_record->SetPoints(Column(1), points, 0), E_INVALIDARG);
  ASSERT_EQ(m_record->SetPoints(Column(1), points, 2), S_OK);
  const DB_POINT* back = nullptr;
  DWORD count = 0;
  ASSERT_EQ(m_record->GetPoints(Column(1), &back, &count), S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(std::memcmp(back, points, sizeof(points)), 0);

  const BYTE bytes[] = {9, 8, 7};
  ASSERT_EQ(m_record->SetBinary(Column(2), bytes, 3), S_OK);
  const BYTE* data = nullptr;
  DWORD size = 0;
  ASSERT_EQ(m_record->GetBinary(Column(2), &data, &size), S_OK);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(data[2], 7);
  // Text is a variable field too, so the byte-run getter reads it.
  ASSERT_EQ(m_record->SetString(Column(3), u"ab", 2), S_OK);
  // A string field is variable data, so GetBinary returns its raw bytes.
  ASSERT_EQ(m_record->GetBinary(Column(3), &data, &size), S_OK);
  // Two UTF-16 characters are 4 bytes.
  EXPECT_EQ(size, 4u);

  ASSERT_EQ(m_record->SetInt(Column(4), 1), S_OK);
  // Column 4 already holds an int, so variable data of another type cannot replace it.
  EXPECT_EQ(m_record->SetVarData(Column(4), bytes, 3, DB_TYPE_BINARY), E_FAIL);
  EXPECT_EQ(m_record->SetVarData(Column(5), nullptr, 0, DB_TYPE_BINARY), E_INVALIDARG);
  // A fixed-size int field is not variable data, so the byte-run getter fails.
  EXPECT_EQ(m_record->GetBinary(Column(4), &data, &size), E_FAIL);
}

TEST_F(DataBaseRecordTest, IsFieldEqual) {
  ASSERT_EQ(m_record->SetString(Column(1), u"abcdef", 6), S_OK);
  ASSERT_EQ(m_record->SetInt(Column(2), 42), S_OK);
  DB_FIELD_VALUE same = TextValue(1, u"abcdef");
  DB_FIELD_VALUE prefix = TextValue(1, u"abc");
  DB_FIELD_VALUE otherSub = TextValue(1, u"abcdef", 3);
  // The match needs the same id and sub-id, then the same type and bytes.
  EXPECT_TRUE(m_record->IsFieldEqual(&same));
  // "abc" is a prefix of the stored "abcdef" but has a different length, so the values are not
  // equal.
  EXPECT_FALSE(m_record->IsFieldEqual(&prefix));
  // No field has id 1 with sub-id 3, so nothing matches.
  EXPECT_FALSE(m_record->IsFieldEqual(&otherSub));
  EXPECT_FALSE(m_record->IsFieldEqual(nullptr));
  DB_FIELD_VALUE number{};
  number.desc = {2, DB_TYPE_INT, 4, 0, 0};
  INT value = 42;
  std::memcpy(number.value, &value, 4);
  // A fixed int compares by the bytes in its value area.
  EXPECT_TRUE(m_record->IsFieldEqual(&number));
  value = 43;
  std::memcpy(number.value, &value, 4);
  EXPECT_FALSE(m_record->IsFieldEqual(&number));
  number.desc.wId = 9;
  // Id 9 is absent, so the comparison is false rather than an error.
  EXPECT_FALSE(m_record->IsFieldEqual(&number));
  // These values never went into the record, so their buffers are still the test's to free.
  for (DB_FIELD_VALUE* v : {&same, &prefix, &otherSub}) delete[] BufferOf(v);
}

TEST_F(DataBaseRecordTest, CloneIsDeep) {
  ASSERT_EQ(m_record->SetString(Column(1), u"text", 4), S_OK);
  ASSERT_EQ(m_record->SetInt(Column(2), 5), S_OK);
  m_record->SetRecordNumber(12);
  ComPtr<IDataBaseRecord> clone;
  ASSERT_EQ(m_record->Clone(clone.Put()), S_OK);
  // The record number is copied along with the fields.
  EXPECT_EQ(clone->GetRecordNumber(), 12u);
  EXPECT_EQ(clone->GetFieldCount(), 2u);
  // Changing the clone's text must leave the original's buffer alone. The next two lines prove the
  // copy is deep.
  ASSERT_EQ(clone->SetString(Column(1), u"changed", 7), S_OK);
  EXPECT_EQ(StringOf(m_record.Get(), 1), u"text");
  EXPECT_EQ(StringOf(clone.Get(), 1), u"changed");
  EXPECT_EQ(m_record->Clone(nullptr), E_INVALIDARG);
}

TEST_F(DataBaseRecordTest, SetFieldCopiesIntoAMatchingField) {
  ASSERT_EQ(m_record->SetString(Column(1), u"old", 3), S_OK);
  DB_FIELD_VALUE value = TextValue(1, u"new text");
  ASSERT_EQ(m_record->SetField(&value), S_OK);  // copies: the value keeps its own buffer
  EXPECT_EQ(StringOf(m_record.Get(), 1), u"new text");
  // The record copied the text, so freeing the caller's buffer leaves the field intact.
  delete[] BufferOf(&value);

  DB_FIELD_VALUE number{};
  number.desc = {1, DB_TYPE_INT, 4, 0, 0};
  EXPECT_EQ(m_record->SetField(&number), E_FAIL);  // type differs
  number.desc.wId = 2;
  INT five = 5;
  std::memcpy(number.value, &five, 4);
  // No field has id 2, so SetField adds one instead of failing.
  ASSERT_EQ(m_record->SetField(&number), S_OK);  // added
  INT back = 0;
  ASSERT_EQ(m_record->GetInt(Column(2), &back), S_OK);
  EXPECT_EQ(back, 5);
}

TEST_F(DataBaseRecordTest, IndexAccessRemovalAndSubIds) {
  ASSERT_EQ(m_record->SetInt(Column(1), 1), S_OK);
  ASSERT_EQ(m_record->SetString(Column(2), u"two", 3), S_OK);
  ASSERT_EQ(m_record->SetInt(Column(3), 3), S_OK);
  WORD id = 0;
  DB_FIELD_VALUE* value = nullptr;
  EXPECT_EQ(m_record->GetFieldId(1, &id), S_OK);
  // Fields keep their insertion order, so index 1 is the string with id 2.
  EXPECT_EQ(id, 2);
  // Index 3 is past the last of three fields.
  EXPECT_EQ(m_record->GetFieldId(3, &id), E_INVALIDARG);
  EXPECT_EQ(m_record->GetFieldAt(3, &value), E_INVALIDARG);
  EXPECT_EQ(m_record->GetFieldSubId(0, nullptr), E_INVALIDARG);

  // A sub-id must fit in 16 bits, so 0x10000 is refused.
  EXPECT_EQ(m_record->SetFieldSubId(Column(3), 0x10000), E_FAIL);
  EXPECT_EQ(m_record->SetFieldSubId(Column(3), 4), S_OK);
  WORD sub = 0;
  ASSERT_EQ(m_record->GetFieldSubId(2, &sub), S_OK);
  EXPECT_EQ(sub, 4);
  // After the change, field 3 is found under key 0x40003: sub-id 4 in the high word, id 3 in the
  // low word.
  EXPECT_EQ(m_record->FindField(Column(0x40003), &value), S_OK);

  // The first argument is a field id, not an index: removing 2 leaves ids 1 and 3.
  EXPECT_EQ(m_record->RemoveField(2, TRUE), S_OK);
  // Removing an id that is not there still succeeds and changes nothing.
  EXPECT_EQ(m_record->RemoveField(99, TRUE), S_OK);
  EXPECT_EQ(m_record->GetFieldCount(), 2u);
  ASSERT_EQ(m_record->GetFieldId(1, &id), S_OK);
  // The later field moves down one place, so index 1 now holds id 3.
  EXPECT_EQ(id, 3);
}

TEST_F(DataBaseRecordTest, QueryInterface) {
  ComPtr<IUnknown> unknown;
  // The record answers for IUnknown and for its own interface, but not for the database interface.
  EXPECT_EQ(m_record->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unknown.Put())), S_OK);
  ComPtr<IDataBaseRecord> record;
  EXPECT_EQ(m_record->QueryInterface(IID_IDataBaseRecord, reinterpret_cast<void**>(record.Put())), S_OK);
  void* out = nullptr;
  EXPECT_EQ(m_record->QueryInterface(IID_IDataBase, &out), E_NOINTERFACE);
  // A null out-pointer is rejected before the interface is looked up.
  EXPECT_EQ(m_record->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
}

}  // namespace
