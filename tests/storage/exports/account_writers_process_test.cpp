// Two processes write to two accounts of one database file at the same time. They hold
// different account mutexes, and share the file's allocation, free chain and stream
// directory: neither may take a block the other has.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common/streams/file_stream.h"
#include "platform/base/convert.h"
#include "storage/engine/streams/blocks_stream.h"
#include "storage/engine/streams/file_system.h"
#include "storage/engine/streams/stream_storage_database.h"
#include "tests/storage/exports/storage_process_fixture.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

namespace {

using platform::ComPtr;
using testing_support::Ask;
using testing_support::ChildProcess;

// Each record's text is read back from this field; the helper writes "message <i>" for i from 0
// within every batch.
constexpr RECORD_FIELD kTextField = SMS_FIELD_TEXT;
// 25 batches of 120 records give each account 3000 records, which the check below expects.
constexpr int kBatches = 25;
constexpr int kBatch = 120;

// The result of OpenAccountTable: db stays null when any open step before the table fails, and the
// caller asserts on it.
struct AccountTable {
  ComPtr<CStreamStorageDataBase> db;
  // The list may hold a block more than once; the test counts duplicates instead of removing them.
  std::vector<DWORD> blocks;  // of the table's three streams: head blocks and data blocks
};

// Opens an account's SMS table on `root` and lists the blocks of its streams.
AccountTable OpenAccountTable(CFileSystem* root, const WCHAR* account) {
  AccountTable result;
  ComPtr<IFileStorage> storage, kind;
  ComPtr<IBasicStream> table;
  ComPtr<IStreamStorage> streams;
  EXPECT_EQ(root->OpenStorage(account, 0, storage.Put()), S_OK);
  if (!storage) return result;
  EXPECT_EQ(storage->OpenStorage(u"sms", 0, kind.Put()), S_OK);
  if (!kind) return result;
  EXPECT_EQ(kind->OpenNamedStream(u"sms-0", table.Put()), S_OK);
  EXPECT_EQ(kind->GetStreamStorage(streams.Put()), S_OK);
  if (!table || !streams) return result;
  result.db = ComPtr<CStreamStorageDataBase>::Attach(new CStreamStorageDataBase());
  // db is now bound to the table stream, so record count and fields read through it.
  EXPECT_EQ(OpenTable(streams.Get(), result.db.Get(), table.Get()), S_OK);

  // The table stream names the record stream at 56 and the variable-data stream at 36.
  BYTE header[60] = {};
  EXPECT_EQ(table->Seek(0, STREAM_SEEK_BEGIN), 1);
  EXPECT_EQ(table->Read(header, sizeof(header)), sizeof(header));
  // Reads a little-endian 32-bit value, so bytes 07 00 00 00 at offset 56 name stream 7.
  auto word = [&](size_t at) { return DWORD(header[at] | header[at + 1] << 8 | header[at + 2] << 16 | header[at + 3] << 24); };
  std::vector<ComPtr<IBasicStream>> all{table};
  for (DWORD id : {word(56), word(36)}) {
    ComPtr<IBasicStream> s;
    EXPECT_EQ(streams->OpenStream(id, 1, s.Put()), S_OK);
    if (s) all.push_back(s);
  }
  // Every stream adds its data blocks and then its head block, so a head block that another stream
  // also holds is caught too.
  for (auto& s : all) {
    auto* blocks = static_cast<CBlocksStream*>(s.Get());
    std::vector<DWORD> list;
    EXPECT_EQ(blocks->ListBlocks(&list), S_OK);
    result.blocks.insert(result.blocks.end(), list.begin(), list.end());
    result.blocks.push_back(blocks->GetHeadBlock());
  }
  return result;
}

// Moves to the record, then copies the field's UTF-16 text out as UTF-8; the two placeholders tell
// a missing record apart from a missing field.
std::string TextOf(IDataBase* db, DWORD record) {
  if (FAILED(db->MoveTo(DB_MOVE_BEGIN, LONG(record)))) return "<no record>";
  WCHAR* buffer = nullptr;
  DWORD length = 0;
  if (FAILED(db->GetFieldString(kTextField, &buffer, &length))) return "<none>";
  std::string text = platform::Utf16ToUtf8(std::u16string_view(buffer ? buffer : u"", length));
  // The field's buffer is freed here with delete[]; an empty field may leave buffer null, and then
  // u"" is used.
  delete[] buffer;
  return text;
}

class AccountWritersProcessTest : public storage_process::Fixture<> {};

TEST_F(AccountWritersProcessTest, TwoAccountsAppendedAtOnceEndCompleteWithNoBlockShared) {
  ChildProcess first = Start();
  ChildProcess second = Start();
  ASSERT_EQ(Ask(first, "add alpha"), "add 0x0");
  ASSERT_EQ(Ask(second, "add beta"), "add 0x0");

  // Every batch is one Lock(kWrite) .. Unlock(kWrite); both helpers get all their batches at once.
  for (int i = 0; i < kBatches; ++i) {
    ASSERT_TRUE(first.WriteLine("sms alpha " + std::to_string(kBatch)));
    ASSERT_TRUE(second.WriteLine("sms beta " + std::to_string(kBatch)));
  }
  // Answers are read only after all 50 commands are queued, so both processes' write scopes
  // overlap in time.
  for (int i = 0; i < kBatches; ++i) {
    EXPECT_EQ(first.ReadLine().value_or("<no answer>"), "sms 0x0");
    EXPECT_EQ(second.ReadLine().value_or("<no answer>"), "sms 0x0");
  }
  first.WriteLine("quit");
  second.WriteLine("quit");
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);

  auto file = ComPtr<CFileStream>::Attach(new CFileStream);
  // The helpers have quit, so this open sees only what they committed.
  ASSERT_EQ(file->InitData(0x33, platform::Utf8ToUtf16(m_root / "VantyxStorage.db").c_str()), 1);
  auto root = ComPtr<CFileSystem>::Attach(new CFileSystem);
  ASSERT_EQ(root->InitData(file.Get()), S_OK);
  std::vector<std::set<DWORD>> owned;
  for (const WCHAR* account : {u"alpha", u"beta"}) {
    AccountTable table = OpenAccountTable(root.Get(), account);
    ASSERT_TRUE(table.db);
    ASSERT_EQ(table.db->GetRecordCount(), DWORD(kBatches * kBatch));
    for (DWORD r = 0; r < DWORD(kBatches * kBatch); ++r)
      ASSERT_EQ(TextOf(table.db.Get(), r), "message " + std::to_string(r % kBatch)) << r;
    std::set<DWORD> blocks(table.blocks.begin(), table.blocks.end());
    // A set smaller than the list means one block is listed twice inside one account.
    EXPECT_EQ(blocks.size(), table.blocks.size()) << "a block used twice in one account";
    owned.push_back(std::move(blocks));
  }
  std::vector<DWORD> shared;
  // set_intersection needs sorted input, which std::set iteration gives; any block common to alpha
  // and beta lands in shared.
  std::set_intersection(owned[0].begin(), owned[0].end(), owned[1].begin(), owned[1].end(), std::back_inserter(shared));
  EXPECT_TRUE(shared.empty()) << shared.size() << " blocks shared, the first " << shared.front();
}

}  // namespace
