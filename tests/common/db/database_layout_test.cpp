/*
 * Checks the database layer from outside. The virtual methods of the read-only, writable and
 * record interfaces must sit in fixed table slots. BuildFieldDescriptors must turn column
 * descriptions into offsets, widths and a record length that ValidateFieldDescriptors accepts, and
 * must refuse bad schemas. Validation must reject descriptors that no longer fit their record.
 * Field identifiers that carry a sub-id must match by the rule shown in FieldMatching.
 */
#include "common/db/database_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/temp_root.h"

namespace {

// The slot of a virtual function in its interface's table (the offset the ABI stores in a
// pointer to a virtual member function).
template <class F>
size_t SlotOf(F f) {
  // A pointer to a virtual member function is a pointer-sized word and an adjustment; for a
  // virtual function the word holds one plus the function's byte offset in the table.
  struct {
    uintptr_t ptr;
    ptrdiff_t adj;
  } rep;
  static_assert(sizeof(F) == sizeof(rep));
  std::memcpy(&rep, &f, sizeof(rep));
  // For example, slot 3 with eight-byte pointers is stored as 1 + 24 = 25, and (25 - 1) / 8 gives
  // 3.
  return (rep.ptr - 1) / sizeof(void*);
}

// Pins each method's slot: adding, removing or moving a method shifts the slots after it. The
// IDataBase numbers start at 38, right after the last read-only one at 37.
TEST(DataBaseInterfaces, SlotOrder) {
  testing_support::TempRoot root;
  EXPECT_EQ(SlotOf(&IDataBaseReadOnly::GetIndex), 3u);
  EXPECT_EQ(SlotOf(&IDataBaseReadOnly::ReadRecord), 7u);
  EXPECT_EQ(SlotOf(&IDataBaseReadOnly::HasField), 14u);
  EXPECT_EQ(SlotOf(&IDataBaseReadOnly::GetFieldText), 17u);
  EXPECT_EQ(SlotOf(&IDataBaseReadOnly::GetByte), 18u);
  EXPECT_EQ(SlotOf(&IDataBaseReadOnly::GetPoint), 29u);
  EXPECT_EQ(SlotOf(&IDataBaseReadOnly::GetDoublePoints), 37u);
  EXPECT_EQ(SlotOf(&IDataBase::RemoveAll), 38u);
  EXPECT_EQ(SlotOf(&IDataBase::SortRecords), 42u);
  EXPECT_EQ(SlotOf(&IDataBase::IsModified), 46u);
  EXPECT_EQ(SlotOf(&IDataBase::Flush), 48u);
  EXPECT_EQ(SlotOf(&IDataBase::RemoveField), 49u);
  EXPECT_EQ(SlotOf(&IDataBase::SetLong), 51u);
  EXPECT_EQ(SlotOf(&IDataBase::SetValue32), 61u);
  EXPECT_EQ(SlotOf(&IDataBase::SetFieldString), 66u);
  EXPECT_EQ(SlotOf(&IDataBase::SetDoublePoints), 70u);
  EXPECT_EQ(SlotOf(&IDataBaseRecord::SetRecordNumber), 3u);
  EXPECT_EQ(SlotOf(&IDataBaseRecord::FindField), 7u);
  EXPECT_EQ(SlotOf(&IDataBaseRecord::GetString), 14u);
  EXPECT_EQ(SlotOf(&IDataBaseRecord::GetDoublePoints), 33u);
  EXPECT_EQ(SlotOf(&IDataBaseRecord::SetFieldSubId), 37u);
  EXPECT_EQ(SlotOf(&IDataBaseRecord::SetLong), 38u);
  EXPECT_EQ(SlotOf(&IDataBaseRecord::SetDoublePoints), 53u);
  EXPECT_EQ(SlotOf(&IDataBaseRecord::IsModified), 56u);
}

// A column with the given id, type and width; the last two members stay zero (FieldMatching sets
// the fifth, the sub-id).
DB_COLUMN_DESC Column(WORD id, BYTE type, WORD width = 0) { return {id, type, width, 0, 0}; }

// The offsets, widths and record length a schema must give, one entry per column.
struct LayoutCase {
  const char* what;
  std::vector<DB_COLUMN_DESC> columns;
  std::vector<DWORD> offsets;
  std::vector<WORD> widths;
  DWORD recordLength;
};

TEST(DataBaseLayout, OffsetsAndRecordLength) {
  testing_support::TempRoot root;
  // In the first case one bitmap byte comes first, so the int sits at 1 with width 4, the text at
  // 5 takes an eight-byte slot, the 64-bit value sits at 13 and the record ends at 21. The bitmap
  // has a bit for each column plus a mark: seven columns fit one byte, eight need two.
  const LayoutCase cases[] = {
      {"int, text, 64-bit", {Column(1, 3, 4), Column(2, 6), Column(3, 18, 8)}, {1, 5, 13}, {4, 0, 8}, 21},
      {"schema widths of fixed types are overridden",
       {Column(1, 0, 9), Column(2, 1, 9), Column(3, 11, 0), Column(4, 20, 1)},
       {1, 2, 4, 20},
       {1, 2, 16, 32},
       52},
      {"fixed runs keep the schema width; variable types take a slot",
       {Column(1, 14, 5), Column(2, 15, 10), Column(3, 9), Column(4, 13), Column(5, 17), Column(6, 16)},
       {1, 6, 16, 24, 32, 40},
       {5, 10, 0, 0, 0, 16},
       56},
      {"seven columns: one bitmap byte",
       {Column(1, 0), Column(2, 0), Column(3, 0), Column(4, 0), Column(5, 0), Column(6, 0), Column(7, 0)},
       {1, 2, 3, 4, 5, 6, 7},
       {1, 1, 1, 1, 1, 1, 1},
       8},
      {"eight columns: two bitmap bytes, the mark is bit 8",
       {Column(1, 0), Column(2, 0), Column(3, 0), Column(4, 0), Column(5, 0), Column(6, 0), Column(7, 0),
        Column(8, 0)},
       {2, 3, 4, 5, 6, 7, 8, 9},
       {1, 1, 1, 1, 1, 1, 1, 1},
       10},
      {"numbers of every width",
       {Column(1, 2), Column(2, 4), Column(3, 5), Column(4, 7), Column(5, 12), Column(6, 8), Column(7, 10),
        Column(8, 21), Column(9, 19)},
       {2, 4, 8, 12, 16, 20, 28, 36, 44},
       {2, 4, 4, 4, 4, 8, 8, 8, 16},
       60},
  };
  // Each case checks every column's offset, width and kept id, then that validation accepts what
  // was built.
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<DB_FIELD_DESC[]> fields;
    DWORD length = 0;
    ASSERT_EQ(BuildFieldDescriptors(c.columns.data(), DWORD(c.columns.size()), &fields, &length), S_OK);
    EXPECT_EQ(length, c.recordLength);
    for (size_t i = 0; i < c.columns.size(); ++i) {
      EXPECT_EQ(DWORD(fields[i].dwOffset), c.offsets[i]) << "column " << i;
      EXPECT_EQ(WORD(fields[i].column.wWidth), c.widths[i]) << "column " << i;
      EXPECT_EQ(WORD(fields[i].column.wId), WORD(c.columns[i].wId));
    }
    EXPECT_TRUE(ValidateFieldDescriptors(fields.get(), DWORD(c.columns.size()), length));
  }
}

// An unknown type makes the build fail; no columns or a null column array are invalid arguments.
TEST(DataBaseLayout, RefusesBadSchemas) {
  testing_support::TempRoot root;
  std::unique_ptr<DB_FIELD_DESC[]> fields;
  DWORD length = 0;
  DB_COLUMN_DESC bad[] = {Column(1, 3, 4), Column(2, 22)};
  EXPECT_EQ(BuildFieldDescriptors(bad, 2, &fields, &length), E_FAIL);
  EXPECT_EQ(BuildFieldDescriptors(bad, 0, &fields, &length), E_INVALIDARG);
  EXPECT_EQ(BuildFieldDescriptors(nullptr, 1, &fields, &length), E_INVALIDARG);
}

// Each change alone must be caught and is undone before the next: a record one byte short, an
// offset past its end, an int field four bytes too wide, and an unknown type.
TEST(DataBaseLayout, ValidationCatchesDescriptorsThatDoNotFitTheRecord) {
  testing_support::TempRoot root;
  DB_COLUMN_DESC columns[] = {Column(1, 3, 4), Column(2, 6), Column(3, 18, 8)};
  std::unique_ptr<DB_FIELD_DESC[]> fields;
  DWORD length = 0;
  ASSERT_EQ(BuildFieldDescriptors(columns, 3, &fields, &length), S_OK);
  EXPECT_FALSE(ValidateFieldDescriptors(fields.get(), 3, length - 1));
  fields[2].dwOffset = 200;
  EXPECT_FALSE(ValidateFieldDescriptors(fields.get(), 3, length));
  fields[2].dwOffset = 13;
  fields[0].column.wWidth = 40;  // an int field claiming more than four bytes
  EXPECT_FALSE(ValidateFieldDescriptors(fields.get(), 3, length));
  fields[0].column.wWidth = 4;
  fields[1].column.bType = 30;
  EXPECT_FALSE(ValidateFieldDescriptors(fields.get(), 3, length));
}

TEST(DataBaseLayout, FieldMatching) {
  testing_support::TempRoot root;
  DB_COLUMN_DESC withSub = {0x1014, 6, 0, 0, 2};
  // The sub-id 2 sits above the low 16 bits, so the identifier is 2 × 0x10000 + 0x1014 = 0x21014,
  // and 0x11014, with sub-id 1, does not match.
  EXPECT_TRUE(DBFieldMatches(withSub, 0x1014));         // up to 0xFFFF: any sub-id
  EXPECT_TRUE(DBFieldMatches(withSub, 0x21014));        // above: the sub-id must agree
  EXPECT_FALSE(DBFieldMatches(withSub, 0x11014));
  EXPECT_EQ(DBFieldIdentifier(withSub), 0x21014u);
  // The accessors' field holds the identifier a kind's name or a descriptor gives.
  EXPECT_EQ(DWORD(RECORD_FIELD(CONTACT_FIELD_OTHER2)), 0x1014u);
  EXPECT_EQ(DWORD(DBColumnField(withSub)), 0x21014u);
  EXPECT_EQ(DWORD(RECORD_FIELD()), 0u);
}

}  // namespace
