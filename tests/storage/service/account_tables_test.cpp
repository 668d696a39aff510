/*
 * Checks the constant tables the storage service reads: the three account kinds and their lookups,
 * the column schemas of each kind and version, the setting key tables of accounts and of the
 * manager by version, and the UTF-16 setting templates byte by byte. Only the contact-table test
 * builds something. It turns the contact schema into descriptors, writes a table into a memory
 * stream and reads it back, to show what the schema's repeated column id does once it is stored.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "storage/service/account_kinds.h"
#include "storage/service/setting_keys.h"
#include "storage/service/setting_templates.h"
#include "tests/storage/engine/streams/record_table_fixture.h"
#include "tests/support/temp_root.h"

namespace {

class AccountTablesTest : public ::testing::Test {
 protected:
  testing_support::TempRoot m_root;
};

// Kinds come in table order, and each kind's type name and directory name are the same text; each
// kind reports three schemas.
TEST_F(AccountTablesTest, KindsInTableOrder) {
  DWORD count = 0;
  const ACCOUNT_KIND* kinds = GetAccountKinds(&count);
  ASSERT_EQ(count, 3u);
  const struct {
    DWORD kind;
    std::u16string name;
    std::u16string event;
  } expected[] = {
      {0x20001, u"sms", u"ServiceStorageEventSMS"},
      {0x20002, u"contact", u"ServiceStorageEventContact"},
      {0x20003, u"call_log", u"ServiceStorageEventCallLog"},
  };
  for (DWORD i = 0; i < count; ++i) {
    EXPECT_EQ(static_cast<DWORD>(kinds[i].kind), expected[i].kind);
    EXPECT_EQ(kinds[i].pszTypeName, expected[i].name);
    EXPECT_EQ(kinds[i].pszDirectoryName, expected[i].name);
    EXPECT_EQ(kinds[i].pszChangeEvent, expected[i].event);
    EXPECT_EQ(kinds[i].cSchemas, 3u);
    EXPECT_EQ(FindAccountKind(expected[i].kind), &kinds[i]);
  }
  // An id outside the table gives null, not a nearby kind.
  EXPECT_EQ(FindAccountKind(0x20005), nullptr);
  // The event lookup ignores case, since the all-lowercase name finds the call log kind. It
  // matches whole names only, so a trailing "X" finds nothing.
  EXPECT_EQ(FindAccountKindByEvent(u"servicestorageeventcalllog"), &kinds[2]);
  EXPECT_EQ(FindAccountKindByEvent(u"ServiceStorageEventSMSX"), nullptr);
}

// Collects each column's wId in schema order so that a whole schema compares as one vector.
std::vector<DWORD> IdsOf(const DB_SCHEMA_COLUMN* columns, DWORD count) {
  std::vector<DWORD> ids;
  for (DWORD i = 0; i < count; ++i) ids.push_back(columns[i].desc.wId);
  return ids;
}

// SMS versions 1.1 and 1.2 give the same eight columns, and 1.0 lacks the last two. An unknown
// version, an empty version or an unknown kind gives E_FAIL; a null version gives E_INVALIDARG
// instead.
TEST_F(AccountTablesTest, SchemaByVersion) {
  struct Case {
    DWORD kind;
    const WCHAR* version;
    HRESULT hr;
    std::vector<DWORD> ids;
  } cases[] = {
      {0x20001, u"1.0", S_OK, {0x1, 0x2, 0x4, 0x3, 0x7, 0x8}},
      {0x20001, u"1.1", S_OK, {0x1, 0x2, 0x4, 0x3, 0x7, 0x8, 0xa, 0xb}},
      {0x20001, u"1.2", S_OK, {0x1, 0x2, 0x4, 0x3, 0x7, 0x8, 0xa, 0xb}},
      {0x20003, u"1.0", S_OK, {0x4001, 0x4002, 0x4004, 0x4003, 0x4007, 0x4008}},
      {0x20003, u"1.2", S_OK, {0x4001, 0x4002, 0x4004, 0x4003, 0x4007, 0x4008, 0x400a, 0x400b}},
      {0x20001, u"2.0", E_FAIL, {}},
      {0x20001, u"", E_FAIL, {}},
      {0x20005, u"1.2", E_FAIL, {}},
  };
  for (const Case& c : cases) {
    const std::u16string_view version(c.version);
    // The version is narrowed one code unit at a time, which is enough for these ASCII texts.
    SCOPED_TRACE(testing::Message() << std::hex << c.kind << " " << std::string(version.begin(), version.end()));
    const DB_SCHEMA_COLUMN* columns = nullptr;
    DWORD count = 0;
    ASSERT_EQ(SelectSchema(c.kind, c.version, &columns, &count), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(IdsOf(columns, count), c.ids);
    }
  }
  const DB_SCHEMA_COLUMN* sms = nullptr;
  DWORD count = 0;
  ASSERT_EQ(SelectSchema(0x20001, u"1.2", &sms, &count), S_OK);
  // These are the type and width of each of the eight SMS 1.2 columns in order; only columns 2, 4,
  // 5 and 7 have a nonzero width.
  const BYTE types[] = {6, 6, 18, 6, 5, 18, 6, 3};
  const WORD widths[] = {0, 0, 8, 0, 4, 8, 0, 4};
  for (DWORD i = 0; i < count; ++i) {
    EXPECT_EQ(BYTE(sms[i].desc.bType), types[i]) << i;
    EXPECT_EQ(WORD(sms[i].desc.wWidth), widths[i]) << i;
  }
  // Column 6, id 0xa, is the one named "@id".
  EXPECT_EQ(std::u16string(sms[6].pszName), u"@id");
  const DB_SCHEMA_COLUMN* callLog = nullptr;
  ASSERT_EQ(SelectSchema(0x20003, u"1.1", &callLog, &count), S_OK);
  EXPECT_EQ(BYTE(callLog[3].desc.bType), DB_TYPE_UINT);  // "dur"
  EXPECT_EQ(SelectSchema(0x20001, nullptr, &sms, &count), E_INVALIDARG);
}

// In every version the contact schema has 69 columns but only 68 distinct ids, because 0x1014
// appears at index 10 and again at 57, and 0x1023 is never used. Indices 34 to 56 run 0x1024 to
// 0x103a, and 58 to 68 run 0x103b to 0x1045. Every column is a string except 32 (INT64) and 33
// (INT).
TEST_F(AccountTablesTest, ContactSchemaKeepsItsDuplicateColumn) {
  for (const WCHAR* version : {u"1.0", u"1.1", u"1.2"}) {
    const DB_SCHEMA_COLUMN* columns = nullptr;
    DWORD count = 0;
    ASSERT_EQ(SelectSchema(0x20002, version, &columns, &count), S_OK);
    ASSERT_EQ(count, 69u);
    std::vector<DWORD> ids = IdsOf(columns, count);
    EXPECT_EQ(ids[10], 0x1014u);
    EXPECT_EQ(ids[57], 0x1014u);
    EXPECT_EQ(std::u16string(columns[10].pszName), u"TEL_ATTR_OTHER2");
    EXPECT_EQ(std::u16string(columns[57].pszName), u"ADDR_ATTR_HOME/ADDR_LOCALITY");
    EXPECT_EQ(ids[32], 0x1011u);
    EXPECT_EQ(BYTE(columns[32].desc.bType), DB_TYPE_INT64);
    EXPECT_EQ(ids[33], 0x1012u);
    EXPECT_EQ(BYTE(columns[33].desc.bType), DB_TYPE_INT);
    for (DWORD i = 34; i < 57; ++i) EXPECT_EQ(ids[i], 0x1024u + (i - 34)) << i;
    for (DWORD i = 58; i < 69; ++i) EXPECT_EQ(ids[i], 0x103bu + (i - 58)) << i;
    std::set<DWORD> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), 68u);
    EXPECT_EQ(distinct.count(0x1023), 0u);
    for (DWORD i = 0; i < count; ++i) {
      if (i != 32 && i != 33) {
        EXPECT_EQ(BYTE(columns[i].desc.bType), DB_TYPE_STRING) << i;
      }
    }
  }
}

// Both columns that share an id are written into the table, but a field written by id reaches only
// one of them.
TEST_F(AccountTablesTest, ContactTableStoresAllSixtyNineDescriptors) {
  const DB_SCHEMA_COLUMN* columns = nullptr;
  DWORD count = 0;
  ASSERT_EQ(SelectSchema(static_cast<DWORD>(RECORD_KIND_CONTACT), u"1.2", &columns, &count), S_OK);
  std::unique_ptr<DB_COLUMN_DESC[]> descriptors;
  ASSERT_EQ(MakeColumnDescriptors(columns, count, &descriptors), S_OK);
  record_tables::MemoryStreamStorage storage;
  auto stream = record_tables::MemoryStreamStorage::NewStream();
  ASSERT_EQ(CreateTableStream(&storage, descriptors.get(), stream.Get(), count, 0), S_OK);
  // The stream holds a 60-byte header plus 15 bytes for each descriptor: 60 + 15 × 69 = 1095.
  EXPECT_EQ(stream->GetLength(), 60u + 15u * 69u);
  // The word at offset 44 is 9 + 67 × 8 + 8 + 4 = 557. That is the 67 string columns at 8 bytes
  // each, plus the INT64 at 8 and the INT at 4, plus 9.
  EXPECT_EQ(record_tables::WordAt(stream.Get(), 44), 9u + 67u * 8u + 8u + 4u);
  // Attach takes over the reference that new created, so the object is released once with the
  // pointer.
  auto table = platform::ComPtr<CStreamStorageDataBase>::Attach(new CStreamStorageDataBase());
  ASSERT_EQ(OpenTable(&storage, table.Get(), stream.Get()), S_OK);
  const DWORD* ids = nullptr;
  DWORD stored = 0;
  ASSERT_EQ(table->GetFieldIds(&ids, &stored), S_OK);
  ASSERT_EQ(stored, 69u);
  EXPECT_EQ(ids[10], 0x1014u);
  EXPECT_EQ(ids[57], 0x1014u);
  // The first column with an id wins.
  DWORD record = 0;
  ASSERT_EQ(table->AppendRecord(&record), S_OK);
  // The record is then read back with all 69 stored ids.
  ASSERT_EQ(table->SetFieldString(CONTACT_FIELD_OTHER2, u"other2", 6), S_OK);
  auto copy = platform::ComPtr<CDataBaseRecord>::Attach(new CDataBaseRecord());
  ASSERT_EQ(table->ReadRecord(0, ids, stored, copy.Get()), S_OK);
  // Only one field comes back, so the write filled a single column, not both columns that carry
  // the id.
  EXPECT_EQ(copy->GetFieldCount(), 1u);
}

struct KeyTableCase {
  const WCHAR* version;
  DWORD count;
};

TEST_F(AccountTablesTest, AccountKeyTablesByVersion) {
  // A null version gets the 1.0 table; "2.0" and the empty string get no table and null rows. Each
  // returned count includes a final all-zero row.
  const KeyTableCase cases[] = {{nullptr, 50}, {u"1.0", 50}, {u"1.1", 52}, {u"1.2", 55}, {u"2.0", 0}, {u"", 0}};
  for (const KeyTableCase& c : cases) {
    const SMART_STORE_KEY* rows = nullptr;
    const DWORD count = GetAccountSettingKeyTable(c.version, &rows);
    ASSERT_EQ(count, c.count);
    if (!count) {
      EXPECT_EQ(rows, nullptr);
      continue;
    }
    const SMART_STORE_KEY& last = rows[count - 1];
    EXPECT_TRUE(last.dwId == 0 && !last.pwszListPath && !last.pwszNodePath && last.dwType == 0);
    for (DWORD i = 0; i < count; ++i) EXPECT_EQ(rows[i].dwLanguage, 0u);
  }

  auto idsOf = [](const WCHAR* version) {
    const SMART_STORE_KEY* rows = nullptr;
    std::vector<DWORD> ids;
    for (DWORD i = 0, n = GetAccountSettingKeyTable(version, &rows); i < n; ++i) ids.push_back(rows[i].dwId);
    return ids;
  };
  const std::vector<DWORD> v10 = idsOf(u"1.0"), v11 = idsOf(u"1.1"), v12 = idsOf(u"1.2");
  // The 1.0 table lacks five ids. Version 1.1 adds two of them (0x10012 at 6 and 0x10011 at 16),
  // and 1.2 adds all five inside its first 21 rows, giving 50, 52 and 55 rows.
  for (DWORD missing : {0x10011u, 0x10012u, 0x10013u, 0x10015u, 0x10016u})
    EXPECT_EQ(std::count(v10.begin(), v10.end(), missing), 0) << std::hex << missing;
  const std::vector<DWORD> head12 = {0x10001, 0x10002, 0x10003, 0x10004, 0x10005, 0x10006, 0x10012,
                                     0x10007, 0x10008, 0x10009, 0x1000a, 0x1000b, 0x1000c, 0x1000d,
                                     0x1000e, 0x1000f, 0x10011, 0x10015, 0x10016, 0x10013, 0x20001};
  EXPECT_EQ(std::vector<DWORD>(v12.begin(), v12.begin() + head12.size()), head12);
  EXPECT_EQ(v11[6], 0x10012u);
  EXPECT_EQ(v11[16], 0x10011u);
  EXPECT_EQ(v11[17], 0x20001u);
  // The three tables share their tail.
  EXPECT_TRUE(std::equal(v10.end() - 35, v10.end(), v12.end() - 35));
  // The shared 35-row tail starts at 0x20001 in 1.2. In 1.1 it starts at index 17 (52 - 35), which
  // is where v11[17] is 0x20001.
  EXPECT_EQ(v12[v12.size() - 35], 0x20001u);
}

TEST_F(AccountTablesTest, AccountKeyRowsSpotCheck) {
  const SMART_STORE_KEY* rows = nullptr;
  const DWORD count = GetAccountSettingKeyTable(u"1.2", &rows);
  // A missing id records a failure and returns the terminator row, so the checks after it fail
  // instead of reading past the table.
  auto row = [&](DWORD id) -> const SMART_STORE_KEY& {
    for (DWORD i = 0; i < count; ++i)
      if (rows[i].dwId == id) return rows[i];
    ADD_FAILURE() << std::hex << id;
    return rows[count - 1];
  };
  // Maps a null path to "<null>" so that null and present paths compare as the same kind of value.
  auto text = [](const WCHAR* s) { return s ? std::u16string(s) : std::u16string(u"<null>"); };
  const struct {
    DWORD id;
    std::u16string list;
    std::u16string node;
    DWORD type;
  } expected[] = {
      {0x10005, u"<null>", u"setting/account/aclive_frequence", 23},
      {0x10011, u"<null>", u"setting/account/@login_diable", 23},
      {0x20011, u"<null>", u"setting/shared/folders/@max_id", 22},
      {0x20013, u"setting/shared/folders/folder[@id=\"%s\"]", u"@name", 8},
      {0x20021, u"setting/shared/drives", u"driver/@name", 8},
      {0x30003, u"setting/storages/storage[@type=\"%s\"]", u"dir", 8},
      {0x20030013, u"data_list/data[@id=\"%s\"]", u"@file", 8},
      {0x40001, u"setting/phones/phone[@did=\"%s\"]", u"phone_number", 8},
      {0x60003, u"<null>", u"folder/@id", 23},
      {0x60004, u"folder[@id=\"%s\"]", u"@name", 8},
      {0x70003, u"<null>", u"setting/synchronize/call_log_time", 8},
  };
  for (const auto& e : expected) {
    const SMART_STORE_KEY& r = row(e.id);
    EXPECT_EQ(text(r.pwszListPath), e.list) << std::hex << e.id;
    EXPECT_EQ(text(r.pwszNodePath), e.node) << std::hex << e.id;
    EXPECT_EQ(r.dwType, e.type) << std::hex << e.id;
  }
  // The version row is kept outside the versioned tables and has a node path only.
  EXPECT_EQ(std::u16string(g_VersionKeyRow.pwszNodePath), u"setting/version");
  EXPECT_EQ(g_VersionKeyRow.pwszListPath, nullptr);
  EXPECT_EQ(g_VersionKeyRow.dwType, 8u);
}

TEST_F(AccountTablesTest, ManagerKeyTable) {
  // Unlike the account tables, the manager table answers the empty string with its four rows; only
  // "2.0" gets none.
  const KeyTableCase cases[] = {{nullptr, 4}, {u"1.0", 4}, {u"1.1", 4}, {u"1.2", 4}, {u"", 4}, {u"2.0", 0}};
  for (const KeyTableCase& c : cases) {
    const SMART_STORE_KEY* rows = nullptr;
    ASSERT_EQ(GetManagerSettingKeyTable(c.version, &rows), c.count);
    if (!c.count) continue;
    EXPECT_EQ(rows[0].dwId, 0x10001u);
    EXPECT_EQ(std::u16string(rows[0].pwszNodePath), u"setting/storages/@id_max");
    EXPECT_EQ(rows[0].dwType, 23u);
    EXPECT_EQ(rows[1].dwId, 0x10000u);
    EXPECT_EQ(std::u16string(rows[1].pwszListPath), u"setting/storages");
    EXPECT_EQ(std::u16string(rows[1].pwszNodePath), u"storage/@id");
    EXPECT_EQ(std::u16string(rows[2].pwszListPath), u"setting/storages/storage[@id=\"%s\"]");
    EXPECT_EQ(std::u16string(rows[2].pwszNodePath), u"dir");
    EXPECT_EQ(rows[3].dwId, 0x10011u);
    EXPECT_EQ(std::u16string(rows[3].pwszNodePath), u"@id");
  }
}

// The UTF-16LE bytes of an ASCII text, built byte by byte.
std::vector<BYTE> Utf16Bytes(const char* ascii) {
  std::vector<BYTE> bytes;
  for (const char* p = ascii; *p; ++p) {
    bytes.push_back(BYTE(*p));
    bytes.push_back(0);
  }
  return bytes;
}

// Copies the raw code units in host byte order, so matching Utf16Bytes' little-endian bytes holds
// only on a little-endian host.
std::vector<BYTE> BytesOf(const std::u16string& text) {
  std::vector<BYTE> bytes(text.size() * 2);
  std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

TEST_F(AccountTablesTest, TemplatesByteForByte) {
  // The account template has no %s, so it is returned as stored. It gives every account field an
  // empty element, except the default of 20000 for aclive_frequence.
  const std::vector<BYTE> account = Utf16Bytes(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><setting><account><email/><password/><computer_mac/><vnq_box/>"
      "<login_accesscode/><contact_version/><aclive_frequence>20000</aclive_frequence></account><shared>"
      "<folders/><drivers/></shared><storages/><phones/></setting>");
  ASSERT_NE(GetStorageString(IDS_ACCOUNT_SETTING_TEMPLATE), nullptr);
  EXPECT_EQ(BytesOf(GetStorageString(IDS_ACCOUNT_SETTING_TEMPLATE)), account);
  EXPECT_LT(account.size() / 2, 1024u);  // fits the buffer the account storage loads it into
  EXPECT_EQ(account[0], '<');  // no byte-order mark

  const std::vector<BYTE> manager = Utf16Bytes(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><setting><version>1.2</version><storages id_max=\"0\" />"
      "</setting>");
  // Formatting fills the template's %s with kNewDataBaseVersion, which yields 1.2 in the version
  // element; the raw template compared next still holds %s.
  EXPECT_EQ(BytesOf(FormatManagerSettingTemplate(kNewDataBaseVersion)), manager);
  EXPECT_EQ(BytesOf(GetStorageString(IDS_MANAGER_SETTING_TEMPLATE)),
            Utf16Bytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?><setting><version>%s</version>"
                       "<storages id_max=\"0\" /></setting>"));
  // 131 names no storage string, so the lookup gives null rather than an empty text.
  EXPECT_EQ(GetStorageString(131), nullptr);
}

}  // namespace
