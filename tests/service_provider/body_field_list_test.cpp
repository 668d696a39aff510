/*
 * Checks GetBodyFieldList, which maps a version string and a selector to a count of schema columns
 * and points the caller at a column table. Each known pair gives a fixed count and a non-null
 * table. Any other pair, including an empty, padded or null version, gives 0 and a null pointer.
 * The column tests compare names, ids, types and widths entry by entry, and require the reserved
 * and sub-id fields to be zero.
 */
#include "service_provider/base/body_field_list.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>
#include <string>

#include "tests/support/temp_root.h"

namespace {

class BodyFieldList : public testing::Test {
 protected:
  testing_support::TempRoot m_root;
};

struct CountCase {
  const char16_t* version;
  DWORD selector;
  DWORD count;
};

TEST_F(BodyFieldList, ColumnCountsPerVersionAndSelector) {
  // The 1.2 version has no 0x20005, and 1.0 has no 0x20006; each deleted-section selector is
  // checked only under the versions listed. The trailing-space row shows that versions must match
  // exactly.
  const CountCase cases[] = {
      {u"1.0", 0x20001, 6}, {u"1.1", 0x20001, 8}, {u"1.2", 0x20001, 8},
      {u"1.0", 0x20003, 6}, {u"1.1", 0x20003, 8}, {u"1.2", 0x20003, 8},
      {u"1.0", 0x20002, 69}, {u"1.1", 0x20002, 69}, {u"1.2", 0x20002, 69},
      {u"1.0", 0x20005, 2}, {u"1.2", 0x20006, 2}, {u"1.1", 0x20007, 2},
      {u"1.0", 0x20008, 2}, {u"1.1", 0x20008, 2}, {u"1.2", 0x20009, 2},
      // Outside the table: nothing.
      {u"1.2", 0x20004, 0}, {u"1.2", 0x20000, 0}, {u"2.0", 0x20001, 0}, {u"", 0x20001, 0},
      {u"1.0 ", 0x20001, 0},
  };
  for (const auto& c : cases) {
    // Start from a non-null value, so the check below proves the call overwrites the out pointer,
    // with nullptr when the count is 0.
    const DB_SCHEMA_COLUMN* columns = reinterpret_cast<const DB_SCHEMA_COLUMN*>(1);
    EXPECT_EQ(GetBodyFieldList(&columns, c.version, c.selector), c.count)
        << std::string(c.version, c.version + std::char_traits<char16_t>::length(c.version)) << " "
        << std::hex << c.selector;
    EXPECT_EQ(columns == nullptr, c.count == 0);
  }
  // A null out pointer still yields the count.
  EXPECT_EQ(GetBodyFieldList(nullptr, u"1.2", 0x20002), 69u);
  const DB_SCHEMA_COLUMN* columns = nullptr;
  EXPECT_EQ(GetBodyFieldList(&columns, nullptr, 0x20002), 0u);
}

struct ColumnCase {
  std::u16string name;
  WORD id;
  BYTE type;
  WORD width;
};

void ExpectColumns(const char16_t* version, DWORD selector, const std::vector<ColumnCase>& want) {
  const DB_SCHEMA_COLUMN* columns = nullptr;
  // ASSERT stops the helper before indexing columns when the count differs.
  ASSERT_EQ(GetBodyFieldList(&columns, version, selector), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(columns[i].pszName, want[i].name) << i;
    EXPECT_EQ(DWORD(columns[i].desc.wId), want[i].id) << i;
    EXPECT_EQ(DWORD(columns[i].desc.bType), want[i].type) << i;
    EXPECT_EQ(DWORD(columns[i].desc.wWidth), want[i].width) << i;
    EXPECT_EQ(DWORD(columns[i].desc.dwReserved), 0u) << i;
    EXPECT_EQ(DWORD(columns[i].desc.wSubId), 0u) << i;
  }
}

TEST_F(BodyFieldList, RecordSchemasOfSmsAndCallLog) {
  // The ids are not in table order: 0x0003 comes after 0x0004. Only the type-18 and type-3/5
  // columns carry a width (8 or 4); the type-6 ones have width 0.
  ExpectColumns(u"1.1", 0x20001, {{u"num", 0x0001, 6, 0}, {u"d", 0x0002, 6, 0}, {u"dt", 0x0004, 18, 8},
                                  {u"txt", 0x0003, 6, 0}, {u"folder", 0x0007, 5, 4}, {u"GUID", 0x0008, 18, 8},
                                  {u"@id", 0x000a, 6, 0}, {u"FLAGS", 0x000b, 3, 4}});
  // The call-log ids use the 0x4000 range where the SMS ids use 0x0000, with matching low parts
  // for num, dt, folder and GUID.
  ExpectColumns(u"1.0", 0x20003, {{u"num", 0x4001, 6, 0}, {u"tp", 0x4002, 6, 0}, {u"dt", 0x4004, 18, 8},
                                  {u"dur", 0x4003, 4, 4}, {u"folder", 0x4007, 5, 4}, {u"GUID", 0x4008, 18, 8}});
}

TEST_F(BodyFieldList, DeletedSectionLists) {
  // This list runs GUID then @id in the contact id range, while the SMS and call-log lists below
  // run @id then GUID.
  ExpectColumns(u"1.0", 0x20005, {{u"GUID", 0x1011, 18, 8}, {u"@id", 0x1013, 6, 0}});
  for (DWORD selector : {0x20006u, 0x20007u})
    ExpectColumns(u"1.2", selector, {{u"@id", 0x000a, 6, 0}, {u"GUID", 0x0008, 18, 8}});
  for (DWORD selector : {0x20008u, 0x20009u})
    ExpectColumns(u"1.1", selector, {{u"@id", 0x400a, 6, 0}, {u"GUID", 0x4008, 18, 8}});
}

TEST_F(BodyFieldList, ContactSchema) {
  const DB_SCHEMA_COLUMN* columns = nullptr;
  ASSERT_EQ(GetBodyFieldList(&columns, u"1.0", 0x20002), 69u);
  EXPECT_EQ(std::u16string(columns[0].pszName), u"NAME/NAME_FAMILY");
  EXPECT_EQ(DWORD(columns[0].desc.wId), 0x1008);
  EXPECT_EQ(std::u16string(columns[8].pszName), u"@id");
  EXPECT_EQ(DWORD(columns[8].desc.wId), 0x1013);
  EXPECT_EQ(std::u16string(columns[31].pszName), u"ADDR_ATTR_HOME/ADDR_POSTALCODE");
  EXPECT_EQ(DWORD(columns[32].desc.wId), 0x1011);
  EXPECT_EQ(DWORD(columns[32].desc.bType), 18);
  EXPECT_EQ(DWORD(columns[32].desc.wWidth), 8);
  EXPECT_EQ(DWORD(columns[33].desc.wId), 0x1012);
  EXPECT_EQ(DWORD(columns[33].desc.bType), 3);
  EXPECT_EQ(DWORD(columns[33].desc.wWidth), 4);
  EXPECT_EQ(DWORD(columns[57].desc.wId), 0x1014);
  EXPECT_EQ(DWORD(columns[68].desc.wId), 0x1045);

  // A multiset, so the duplicate id at 0x1014 is counted. The ids 0x1001 to 0x1045 number 69;
  // dropping 0x1023 leaves 68, and the second 0x1014 brings the total back to the 69 columns.
  std::multiset<WORD> ids;
  for (DWORD i = 0; i < 69; ++i) {
    ids.insert(DWORD(columns[i].desc.wId));
    // Columns 32 and 33 are the only ones with type 18 width 8 and type 3 width 4; every other
    // column is type 6 with width 0.
    if (i != 32 && i != 33) {
      EXPECT_EQ(DWORD(columns[i].desc.bType), 6u) << i;
      EXPECT_EQ(DWORD(columns[i].desc.wWidth), 0u) << i;
    }
    // From index 34 on, every entry repeats the same name while the ids still differ.
    if (i >= 34) {
      EXPECT_EQ(std::u16string(columns[i].pszName), u"ADDR_ATTR_HOME/ADDR_LOCALITY") << i;
    }
  }
  EXPECT_EQ(ids.count(0x1014), 2u);
  EXPECT_EQ(ids.count(0x1023), 0u);
  for (WORD id = 0x1001; id <= 0x1045; ++id) {
    if (id != 0x1023) {
      EXPECT_GE(ids.count(id), 1u) << std::hex << id;
    }
  }
  // Every version hands out the same contact list.
  const DB_SCHEMA_COLUMN* other = nullptr;
  EXPECT_EQ(GetBodyFieldList(&other, u"1.2", 0x20002), 69u);
  // Equal pointers show the versions share one table rather than each having its own copy.
  EXPECT_EQ(other, columns);
}

}  // namespace
