/*
 * Tests of the root storage of a new database file held in memory: names that ignore case and one
 * leading separator, paths into sub-storages, argument and length checks, and the hashed file
 * table's growth and deletion inside collision runs. RootFixture lays out the file and opens its
 * root, then reads streams 4 and 0 straight from the stream storage, so each test checks what
 * reached the file as well as what the calls return. Home and Colliding hash names as the tests
 * expect the table to, to pick names that share a home slot.
 */
#include "storage/engine/streams/file_storage.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/engine/base/coding.h"
#include "storage/engine/streams/dynamic_data_keystore.h"
#include "storage/engine/streams/file_system.h"
#include "storage/engine/base/string_hashing.h"
#include "tests/storage/engine/streams/file_stack_test_support.h"

using platform::ComPtr;

namespace {

// A new database file in memory with its root storage open.
struct RootFixture {
  ComPtr<CStreamBuffer> file = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
  ComPtr<CFileSystem> root = ComPtr<CFileSystem>::Attach(new CFileSystem);

  // The order matters: CreateFileSystem lays out the blocks, and only then can root->InitData open
  // the root storage over them.
  RootFixture() {
    EXPECT_EQ(file->InitData(0), S_OK);
    EXPECT_EQ(CreateFileSystem(file.Get()), S_OK);
    EXPECT_EQ(root->InitData(file.Get()), S_OK);
  }

  // {entry count, slot count} of the root's file table (stream 4).
  std::pair<DWORD, DWORD> RootTable() {
    ComPtr<IStreamStorage> streams;
    EXPECT_EQ(root->GetStreamStorage(streams.Put()), S_OK);
    ComPtr<IBasicStream> table;
    EXPECT_EQ(streams->OpenStream(4, BLOCKS_STREAM_SHARED_LENGTH, table.Put()), S_OK);
    BYTE raw[8] = {};
    EXPECT_EQ(table->Read(raw, 8), 8u);
    return {coding::GetU32(raw), coding::GetU32(raw + 4)};
  }

  // Opens stream 0 as a dynamic data keystore and counts its records, the stored names, so a test
  // can see whether a delete also dropped the entry's name.
  DWORD StoredNames() {
    ComPtr<IStreamStorage> streams;
    EXPECT_EQ(root->GetStreamStorage(streams.Put()), S_OK);
    ComPtr<IBasicStream> stream;
    EXPECT_EQ(streams->OpenStream(0, BLOCKS_STREAM_SHARED_LENGTH, stream.Put()), S_OK);
    auto store = ComPtr<CDynamicDataKeystore>::Attach(new CDynamicDataKeystore);
    EXPECT_EQ(store->InitData(stream.Get(), 0, streams.Get()), S_OK);
    return store->GetCount();
  }
};

// ReadAll returns an empty vector when the seek or the read fails, so a failure reads here as
// empty text.
std::string Text(IBasicStream* stream) {
  auto bytes = file_stack_test::ReadAll(stream);
  return std::string(bytes.begin(), bytes.end());
}

void PutText(IFileStorage* storage, const WCHAR* name, const std::string& text) {
  ComPtr<IBasicStream> s;
  ASSERT_EQ(storage->CreateNamedStream(name, s.Put()), S_OK);
  ASSERT_EQ(s->Write(text.data(), static_cast<DWORD>(text.size())), text.size());
}

// "<missing>" keeps a failed open apart from a stream that exists but is empty.
std::string GetText(IFileStorage* storage, const WCHAR* name) {
  ComPtr<IBasicStream> s;
  if (FAILED(storage->OpenNamedStream(name, s.Put()))) return "<missing>";
  return Text(s.Get());
}

// The name is normalized first and hashed over its bytes, two per UTF-16 unit, so case variants
// share a home slot.
DWORD Home(const std::u16string& name, DWORD slots) {
  auto h = ComPtr<CStringHashing>::Attach(new CStringHashing(slots));
  const std::u16string normal = NormalizeName(name);
  DWORD out = 0;
  EXPECT_EQ(h->ComputeHash(normal.data(), static_cast<DWORD>(normal.size() * 2), &out), S_OK);
  return out;
}

// `count` names whose home slot in a table of `slots` is `home`.
std::vector<std::u16string> Colliding(DWORD home, DWORD slots, size_t count) {
  std::vector<std::u16string> out;
  // Candidates are "Entry" plus two letters, i % 26 then i / 26: i = 27 gives "EntryBb". The loop
  // runs until `count` names have home `home`.
  for (int i = 0; out.size() < count; ++i) {
    std::u16string name = u"Entry" + std::u16string(1, u'A' + i % 26) + std::u16string(1, u'a' + i / 26);
    if (Home(name, slots) == home) out.push_back(name);
  }
  return out;
}

}  // namespace

// Every case variant, with or without a leading backslash, finds the one entry; creating a variant
// fails and leaves one entry in the table, and a prefix such as "settings" finds nothing.
TEST(FileStorage, NamesIgnoreCaseAndOneLeadingSeparator) {
  RootFixture f;
  PutText(f.root.Get(), u"Settings.XML", "doc");
  for (const WCHAR* name : {u"Settings.XML", u"SETTINGS.XML", u"\\settings.xml", u"settings.xml"}) {
    EXPECT_EQ(f.root->HasEntry(name), 1);
    EXPECT_EQ(GetText(f.root.Get(), name), "doc");
  }
  ComPtr<IBasicStream> s;
  EXPECT_EQ(f.root->CreateNamedStream(u"SETTINGS.xml", s.Put()), E_FAIL);
  EXPECT_EQ(f.RootTable().first, 1u);
  EXPECT_EQ(f.root->HasEntry(u"settings"), 0);
}

TEST(FileStorage, PathsReachSubStorages) {
  RootFixture f;
  ComPtr<IFileStorage> account;
  ASSERT_EQ(f.root->CreateStorage(u"Account1", 0, account.Put()), S_OK);
  // A null out pointer is allowed, and the mixed-case path still reaches "Account1".
  ASSERT_EQ(f.root->CreateStorage(u"account1\\Sms", 0, nullptr), S_OK);
  // A leading separator and the doubled one in the middle are both accepted here, unlike the
  // trailing separator refused below.
  PutText(f.root.Get(), u"\\ACCOUNT1\\\\sms\\Db-0", "records");
  EXPECT_EQ(GetText(account.Get(), u"SMS\\db-0"), "records");
  EXPECT_EQ(f.root->HasEntry(u"Account1\\Sms\\Db-0"), 1);
  EXPECT_EQ(f.root->HasEntry(u"Account1\\Db-0"), 0);

  ComPtr<IFileStorage> sms;
  ASSERT_EQ(f.root->OpenStorage(u"account1\\sms", 0, sms.Put()), S_OK);
  EXPECT_EQ(GetText(sms.Get(), u"DB-0"), "records");
  EXPECT_NE(sms->GetStorageId(), account->GetStorageId());
  // The root's id is 3, the stream its own storage lives in.
  EXPECT_EQ(f.root->GetStorageId(), 3u);

  // Empty components and missing storages on the way fail.
  ComPtr<IFileStorage> none;
  EXPECT_EQ(f.root->CreateStorage(u"", 0, none.Put()), E_FAIL);
  EXPECT_EQ(f.root->CreateStorage(u"\\", 0, none.Put()), E_FAIL);
  EXPECT_EQ(f.root->CreateStorage(u"Account1\\", 0, none.Put()), E_FAIL);
  EXPECT_EQ(f.root->OpenStorage(u"Nobody\\Sms", 0, none.Put()), E_FAIL);
  EXPECT_EQ(f.root->HasEntry(u"Nobody\\Sms"), 0);
  // A named stream is not opened as a storage.
  EXPECT_EQ(f.root->OpenStorage(u"Account1\\Sms\\Db-0", 0, none.Put()), E_FAIL);
}

TEST(FileStorage, RefusesMissingArgumentsAndOverlongNames) {
  RootFixture f;
  ComPtr<IFileStorage> storage;
  ComPtr<IBasicStream> stream;
  EXPECT_EQ(f.root->CreateStorage(nullptr, 0, storage.Put()), E_INVALIDARG);
  EXPECT_EQ(f.root->OpenStorage(u"x", 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(f.root->CreateNamedStream(u"x", nullptr), E_INVALIDARG);
  EXPECT_EQ(f.root->OpenNamedStream(nullptr, stream.Put()), E_INVALIDARG);
  EXPECT_EQ(f.root->DeleteStorage(nullptr), E_INVALIDARG);
  EXPECT_EQ(f.root->HasEntry(nullptr), 0);
  EXPECT_EQ(f.root->GetStreamStorage(nullptr), E_INVALIDARG);
  EXPECT_EQ(f.root->Reserved2(nullptr), E_INVALIDARG);
  // Reserved3 answers S_OK whatever pointer it is given.
  EXPECT_EQ(f.root->Reserved3(&f), S_OK);

  // 128 UTF-16 units is the longest name accepted; both calls with 129 fail before anything enters
  // the table, so the count stays 0.
  const std::u16string longest(128, u'n');
  const std::u16string tooLong(129, u'n');
  EXPECT_EQ(f.root->CreateNamedStream(tooLong.c_str(), stream.Put()), E_INVALIDARG);
  EXPECT_EQ(f.root->CreateStorage(tooLong.c_str(), 0, storage.Put()), E_INVALIDARG);
  EXPECT_EQ(f.RootTable().first, 0u);
  ASSERT_EQ(f.root->CreateStorage(longest.c_str(), 0, storage.Put()), S_OK);
  EXPECT_EQ(f.root->HasEntry(longest.c_str()), 1);
}

TEST(FileStorage, ValidEntryNames) {
  struct Case {
    std::u16string name;
    bool valid;
  };
  const Case cases[] = {
      {u"alice@example.com", true}, {u"", false},           {u"a\\b", false},
      {u"\\a", false},              {std::u16string(128, u'x'), true}, {std::u16string(129, u'x'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidEntryName(c.name.c_str()), c.valid) << c.name.size();
  EXPECT_FALSE(IsValidEntryName(nullptr));
}

// Thirteen entries still fit in 19 slots, and the fourteenth makes the table grow to 41. This
// matches growing when the entries already present, times 3, exceed the slots times 2: 12 × 3 = 36
// ≤ 38 keeps 19, while 13 × 3 = 39 > 38 grows.
TEST(FileStorage, TableGrowsAtTwoThirdsAndKeepsMixedCaseNames) {
  RootFixture f;
  std::vector<std::u16string> names;
  for (int i = 0; i < 14; ++i) names.push_back(u"AcCount" + std::u16string(1, u'A' + i) + u"Mixed");
  for (int i = 0; i < 13; ++i) ASSERT_EQ(f.root->CreateStorage(names[i].c_str(), 0, nullptr), S_OK);
  EXPECT_EQ(f.RootTable(), std::make_pair(13u, 19u));
  ASSERT_EQ(f.root->CreateStorage(names[13].c_str(), 0, nullptr), S_OK);
  EXPECT_EQ(f.RootTable(), std::make_pair(14u, 41u));
  for (const auto& name : names) {
    EXPECT_EQ(f.root->HasEntry(name.c_str()), 1);
    EXPECT_EQ(f.root->HasEntry(NormalizeName(name).c_str()), 1);
    ComPtr<IFileStorage> s;
    EXPECT_EQ(f.root->OpenStorage(name.c_str(), 0, s.Put()), S_OK);
  }
}

TEST(FileStorage, DeletingInsideACollisionRunKeepsTheRunFindable) {
  // Four names share home `home`, so slot by slot they fill home to home + 3; from 17 that is 17,
  // 18, 0 and 1.
  for (DWORD home : {5u, 17u}) {  // 17: the run wraps past the last slot
    RootFixture f;
    auto names = Colliding(home, 19, 4);
    for (const auto& name : names) PutText(f.root.Get(), name.c_str(), std::string(name.begin(), name.end()));
    // A name whose home is the slot the run has taken over.
    auto neighbour = Colliding((home + 1) % 19, 19, 1)[0];
    PutText(f.root.Get(), neighbour.c_str(), "neighbour");

    // Deleting from the middle of the run must leave the later names and the neighbour findable;
    // after names[0] also goes, names 2 and 3 and the neighbour remain, 3 entries in all.
    ASSERT_EQ(f.root->DeleteNamedStream(names[1].c_str()), S_OK);
    EXPECT_EQ(f.root->HasEntry(names[1].c_str()), 0);
    for (size_t i : {0, 2, 3}) EXPECT_EQ(GetText(f.root.Get(), names[i].c_str()), std::string(names[i].begin(), names[i].end()));
    EXPECT_EQ(GetText(f.root.Get(), neighbour.c_str()), "neighbour");

    ASSERT_EQ(f.root->DeleteNamedStream(names[0].c_str()), S_OK);
    for (size_t i : {2, 3}) EXPECT_EQ(f.root->HasEntry(names[i].c_str()), 1) << home;
    EXPECT_EQ(f.root->HasEntry(neighbour.c_str()), 1);
    EXPECT_EQ(f.RootTable().first, 3u);
  }
}

TEST(FileStorage, DeleteRemovesTheEntryAndItsName) {
  RootFixture f;
  ASSERT_EQ(f.root->CreateStorage(u"Gone", 0, nullptr), S_OK);
  PutText(f.root.Get(), u"Stream", "x");
  // Taken after both entries exist, so the two deletes should leave exactly two fewer stored
  // names.
  const DWORD names = f.StoredNames();
  ASSERT_EQ(f.root->DeleteStorage(u"GONE"), S_OK);
  ASSERT_EQ(f.root->DeleteNamedStream(u"stream"), S_OK);
  EXPECT_EQ(f.StoredNames(), names - 2);
  EXPECT_EQ(f.RootTable().first, 0u);
  EXPECT_EQ(f.root->HasEntry(u"Gone"), 0);
  EXPECT_EQ(f.root->DeleteStorage(u"Gone"), E_FAIL);
  // The names can be used again.
  ASSERT_EQ(f.root->CreateStorage(u"Gone", 0, nullptr), S_OK);
  PutText(f.root.Get(), u"Stream", "y");
  EXPECT_EQ(GetText(f.root.Get(), u"stream"), "y");
}

TEST(FileStorage, ManyEntriesSurviveGrowthAndRemoval) {
  RootFixture f;
  std::vector<std::u16string> names;
  // Names are "Name", a letter, and i / 26 + 1 x's: i = 30 gives "NameExx". Sixty entries grow the
  // table past 19 and then 41 slots.
  for (int i = 0; i < 60; ++i) names.push_back(u"Name" + std::u16string(1, u'A' + i % 26) + std::u16string(i / 26 + 1, u'x'));
  for (const auto& n : names) PutText(f.root.Get(), n.c_str(), std::string(n.begin(), n.end()));
  // Deleting i = 0, 3, …, 57 removes 20 entries and leaves 40.
  for (size_t i = 0; i < names.size(); i += 3) ASSERT_EQ(f.root->DeleteNamedStream(names[i].c_str()), S_OK);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string expected = i % 3 == 0 ? "<missing>" : std::string(names[i].begin(), names[i].end());
    EXPECT_EQ(GetText(f.root.Get(), names[i].c_str()), expected);
  }
  EXPECT_EQ(f.RootTable().first, 40u);
}

TEST(FileStorage, ReloadAndFlush) {
  RootFixture f;
  EXPECT_EQ(f.root->Flush(), S_OK);
  EXPECT_EQ(f.root->Reload(), S_OK);
  // A storage never given a file fails Reload and Flush and reports no entry.
  auto empty = ComPtr<CFileStorage>::Attach(new CFileStorage);
  EXPECT_EQ(empty->Reload(), E_FAIL);
  EXPECT_EQ(empty->Flush(), E_FAIL);
  EXPECT_EQ(empty->HasEntry(u"x"), 0);
}
