// The kernel writes a database page back when it likes, before the log holds the batch
// that changed it. A block a scope that is not durable appended, made durable by a later
// scope, is then written in place again by a file-wide section, with a block the
// generation already had: at a power cut any of the section's writes may have landed and
// none of its batch. The section reads back whole or not at all.
// One large scope grows the log past what a reset keeps: the checkpoint after it cuts the
// log back while the file stays open.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/engine/base/operation_scope.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/support/fault_file_io.h"
#include "tests/support/temp_root.h"

using namespace engine_test;
using testing_support::FaultFileIo;

namespace {

class RedoWriteBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = m_root / "live";
    ASSERT_TRUE(std::filesystem::create_directory(m_folder));
    m_path = m_folder + "/VantyxStorage.db";
  }

  struct Opened {
    ComPtr<CFileStream> file;
    ComPtr<IBlockStorage> storage;
  };
  // The files as the power cut `choice` at `cut` left them, put back in place, and a storage
  // opened on them (its recovery run); state `n` names the folder they pass through.
  Opened Recovered(const FaultFileIo& io, size_t cut, const FaultFileIo::Choice& choice, size_t n) {
    const std::string state = m_root / ("state" + std::to_string(n));
    Opened opened;
    if (!std::filesystem::create_directory(state) || !io.Materialize(cut, choice, state)) return opened;
    testing_support::RestoreInPlace(state, m_folder);
    std::filesystem::remove_all(state);
    opened.file = OpenFileStream(m_path, false);
    if (opened.file) opened.storage = OpenBlockStorage(opened.file.Get());
    return opened;
  }

  testing_support::TempRoot m_root;
  std::string m_folder;
  std::string m_path;
};

TEST_F(RedoWriteBackTest, ASectionOverABlockANotDurableScopeAppendedReadsBackWholeOrNotAtAll) {
  const Bytes before(64, 0xA1), after(64, 0xB2);
  DWORD old = 0;
  CreateFileWithBlock(m_path, before, &old);
  // Closing checkpointed: the next generation begins with the file as it is now.
  FaultFileIo io(m_folder);
  size_t from = 0, cut = 0;
  DWORD appended = 0;
  {
    auto file = OpenFileStream(m_path, false);
    ASSERT_TRUE(file);
    auto storage = OpenBlockStorage(file.Get());
    ASSERT_TRUE(storage);
    // Not durable: the last block lies past the room the file grew by for the first.
    CLockScope::Enter();
    for (int k = 0; k < 40; ++k) ASSERT_EQ(storage->AllocateBlock(0x42, &appended), S_OK);
    ASSERT_EQ(storage->WriteBlock(appended, 0, before.data(), DWORD(before.size())), before.size());
    ASSERT_EQ(CLockScope::Leave(), S_OK);
    // A durable scope after it: both are acknowledged.
    CLockScope::Enter();
    const Bytes mark(8, 0x5C);
    ASSERT_EQ(storage->WriteBlock(old, 1000, mark.data(), DWORD(mark.size())), mark.size());
    ASSERT_EQ(storage->Flush(), S_OK);
    ASSERT_EQ(CLockScope::Leave(), S_OK);
    from = io.HistorySize();
    // One section, not durable, over both blocks.
    CLockScope::Enter();
    {
      CFileWideLock section(storage.Get());
      ASSERT_FALSE(section.Failed());
      ASSERT_EQ(storage->WriteBlock(appended, 0, after.data(), DWORD(after.size())), after.size());
      ASSERT_EQ(storage->WriteBlock(old, 0, after.data(), DWORD(after.size())), after.size());
    }
    ASSERT_EQ(CLockScope::Leave(), S_OK);
    cut = io.HistorySize();
  }
  // Of the database's writes since the durable scope, each prefix and each one alone landed;
  // nothing of the log that no sync put on its disk.
  const std::vector<size_t> pending = io.PendingAt(cut)["VantyxStorage.db"];
  std::vector<FaultFileIo::Choice> choices;
  for (size_t k = 0; k < pending.size(); ++k) {
    if (pending[k] < from) continue;
    FaultFileIo::Choice choice;
    choice.files["VantyxStorage.db"] = FaultFileIo::Pick::Prefix(k + 1);
    choices.push_back(choice);
    choice.files["VantyxStorage.db"] = FaultFileIo::Pick::Single(k);
    choices.push_back(choice);
  }
  ASSERT_FALSE(choices.empty());
  for (size_t n = 0; n < choices.size(); ++n) {
    const Opened recovered = Recovered(io, cut, choices[n], n);
    ASSERT_TRUE(recovered.storage) << "state " << n;
    IBlockStorage* storage = recovered.storage.Get();
    Bytes a(64), o(64);
    ASSERT_EQ(storage->ReadBlock(appended, 0, a.data(), 64), 64u) << "state " << n;
    ASSERT_EQ(storage->ReadBlock(old, 0, o.data(), 64), 64u) << "state " << n;
    EXPECT_TRUE((a == before && o == before) || (a == after && o == after))
        << "state " << n << ": the appended block holds " << int(a[0]) << ", the older one " << int(o[0]);
  }
}

// Scopes that are not durable, each filling further a block the first one appended: no
// later scope syncs the log for it (the block lies past the file's end when the generation
// began, so a replay rebuilds it wherever a block it reaches points at it), and at a power
// cut, whatever of the log and the database landed, the file holds one of the scopes
// whole: the durable one's, or a later one's.
TEST_F(RedoWriteBackTest, NotDurableScopesFillingAnAppendedBlockSyncNothingAndReadBackWhole) {
  const Bytes before(64, 0xA1), durable(64, 0xA2);
  DWORD old = 0;
  CreateFileWithBlock(m_path, before, &old);
  FaultFileIo io(m_folder);
  size_t refilled = 0, cut = 0;
  DWORD appended = 0;
  const std::vector<Bytes> fills = {Bytes(64, 0xB1), Bytes(64, 0xB2), Bytes(64, 0xB3)};
  {
    auto file = OpenFileStream(m_path, false);
    ASSERT_TRUE(file);
    auto storage = OpenBlockStorage(file.Get());
    ASSERT_TRUE(storage);
    // Durable: the older block is logged whole and synced in the new generation.
    CLockScope::Enter();
    ASSERT_EQ(storage->WriteBlock(old, 0, durable.data(), DWORD(durable.size())), durable.size());
    ASSERT_EQ(storage->Flush(), S_OK);
    ASSERT_EQ(CLockScope::Leave(), S_OK);
    for (size_t k = 0; k < fills.size(); ++k) {
      CLockScope::Enter();
      if (k == 0) {
        ASSERT_EQ(storage->AllocateBlock(0x42, &appended), S_OK);
      }
      ASSERT_EQ(storage->WriteBlock(appended, DWORD(k * 64), fills[k].data(), 64), 64u);
      ASSERT_EQ(storage->WriteBlock(old, 0, fills[k].data(), 64), 64u);
      ASSERT_EQ(CLockScope::Leave(), S_OK);
      if (k == 0) refilled = io.HistorySize();
    }
    cut = io.HistorySize();
  }
  const std::vector<size_t> syncs = io.SyncPoints();
  EXPECT_EQ(std::count_if(syncs.begin(), syncs.end(), [&](size_t at) { return at > refilled && at <= cut; }), 0)
      << "a scope that is not durable synced a file to fill the block again";
  // Each prefix of the log's writes and of the database's, and each database write alone.
  const auto pending = io.PendingAt(cut);
  const std::vector<size_t> logWrites = pending.count("VantyxStorage.db-redo") ? pending.at("VantyxStorage.db-redo")
                                                                                : std::vector<size_t>();
  const std::vector<size_t> dbWrites = pending.at("VantyxStorage.db");
  std::vector<FaultFileIo::Choice> choices;
  for (size_t l = 0; l <= logWrites.size(); ++l) {
    for (size_t d = 0; d <= dbWrites.size(); ++d) {
      FaultFileIo::Choice choice;
      choice.files["VantyxStorage.db-redo"] = FaultFileIo::Pick::Prefix(l);
      choice.files["VantyxStorage.db"] = FaultFileIo::Pick::Prefix(d);
      choices.push_back(choice);
      if (d < dbWrites.size()) {
        choice.files["VantyxStorage.db"] = FaultFileIo::Pick::Single(d);
        choices.push_back(choice);
      }
    }
  }
  for (size_t n = 0; n < choices.size(); ++n) {
    const Opened recovered = Recovered(io, cut, choices[n], n);
    ASSERT_TRUE(recovered.storage) << "state " << n;
    IBlockStorage* storage = recovered.storage.Get();
    const Bytes o = BlockBytes(storage, old, 64);
    size_t scopes = 0;  // how many of the scopes that are not durable the older block holds
    while (scopes < fills.size() && o != fills[scopes]) ++scopes;
    scopes = scopes == fills.size() ? 0 : scopes + 1;
    ASSERT_TRUE(scopes > 0 || o == durable) << "state " << n << ": the older block holds " << int(o[0]);
    if (scopes == 0) continue;  // the appended block is not reached
    Bytes a(fills.size() * 64);
    ASSERT_EQ(storage->ReadBlock(appended, 0, a.data(), DWORD(a.size())), a.size()) << "state " << n;
    for (size_t k = 0; k < fills.size(); ++k) {
      const Bytes part(a.begin() + k * 64, a.begin() + (k + 1) * 64);
      EXPECT_TRUE(k < scopes ? part == fills[k] : part != fills[k])
          << "state " << n << ": scope " << k + 1 << " of " << scopes << " in the older block, not so in the appended one";
    }
  }
}

TEST_F(RedoWriteBackTest, OneLargeScopeLeavesTheLogShortWhileTheFileIsOpen) {
  const Bytes first(64, 0xA1);
  DWORD old = 0;
  CreateFileWithBlock(m_path, first, &old);
  const std::string log = m_path + "-redo";
  constexpr DWORD kBlocks = 8192;  // one batch of 32 MiB
  constexpr uint64_t kBound = uint64_t(16) << 20;
  std::vector<DWORD> blocks(kBlocks);
  const auto pattern = [](DWORD k) { return Bytes(4000, BYTE(k * 7 + 1)); };
  {
    auto file = OpenFileStream(m_path, false);
    ASSERT_TRUE(file);
    auto storage = OpenBlockStorage(file.Get());
    ASSERT_TRUE(storage);
    CLockScope::Enter();
    for (DWORD k = 0; k < kBlocks; ++k) {
      ASSERT_EQ(storage->AllocateBlock(0x42, &blocks[k]), S_OK);
      const Bytes bytes = pattern(k);
      ASSERT_EQ(storage->WriteBlock(blocks[k], 0, bytes.data(), DWORD(bytes.size())), bytes.size());
    }
    ASSERT_EQ(storage->Flush(), S_OK);
    ASSERT_EQ(CLockScope::Leave(), S_OK);
    EXPECT_LT(std::filesystem::file_size(log), kBound);
    // The log's next generation goes on over what it kept.
    const Bytes mark(8, 0x5C);
    CLockScope::Enter();
    ASSERT_EQ(storage->WriteBlock(old, 100, mark.data(), DWORD(mark.size())), mark.size());
    ASSERT_EQ(storage->Flush(), S_OK);
    ASSERT_EQ(CLockScope::Leave(), S_OK);
    EXPECT_LT(std::filesystem::file_size(log), kBound);
    EXPECT_EQ(BlockBytes(storage.Get(), blocks[kBlocks - 1], 4000), pattern(kBlocks - 1));
  }
  auto file = OpenFileStream(m_path, false);
  ASSERT_TRUE(file);
  auto storage = OpenBlockStorage(file.Get());
  ASSERT_TRUE(storage);
  for (DWORD k = 0; k < kBlocks; k += 997) EXPECT_EQ(BlockBytes(storage.Get(), blocks[k], 4000), pattern(k)) << k;
  EXPECT_EQ(BlockBytes(storage.Get(), old, 108), [&] {
    Bytes expected = first;
    expected.resize(100, 0);
    expected.resize(108, 0x5C);
    return expected;
  }());
}

}  // namespace
