// The root's entry table grows after any failure or kill of an account's operation: a
// create made as an account is made (a storage with a storage and a named stream inside,
// in one lock scope, what a failure leaves taken back in the same scope), a take-back (the
// account made and taken back in one scope, as a create whose later step fails takes its
// account back) and a delete of an account fail once at each of their writes (journals,
// writes in place, log appends) or are killed at each of their steps. Right after, the
// table holds no entry whose name is gone; then creates take it past two growths (19 slots
// grow at the 13th entry, 41 at the 28th). Every one of them is acknowledged and every
// entry opens; the account is whole or absent as the operation's row says. A table that
// already holds an entry whose name is gone (as files made before could) grows on its next
// create too.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "storage/engine/base/operation_scope.h"
#include "storage/engine/base/string_hashing.h"
#include "storage/engine/streams/dynamic_data_keystore.h"
#include "storage/engine/streams/blocks_stream.h"
#include "storage/engine/streams/file_system.h"
#include "storage/engine/streams/stream_storage.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/support/fault_file_io.h"
#include "tests/support/temp_root.h"

using namespace engine_test;
using testing_support::FaultFileIo;

namespace {

constexpr int kBefore = 11;           // entries made before the create under test
constexpr int kPastTwoGrowths = 30;   // entries the root holds at the end
const Bytes kSetting(300, BYTE('s'));

std::u16string EntryName(const char* prefix, int k) {
  return platform::Utf8ToUtf16(prefix + std::to_string(k));
}

ComPtr<CFileSystem> OpenFileSystem(IBasicStream* file) {
  auto system = ComPtr<CFileSystem>::Attach(new CFileSystem());
  if (system->InitData(file) != S_OK) return nullptr;
  return system;
}

HRESULT MakeParts(CFileSystem* system, const std::u16string& name) {
  ComPtr<IFileStorage> entry;
  HRESULT hr = system->CreateStorage(name.c_str(), 0, entry.Put());
  if (FAILED(hr)) return hr;
  ComPtr<IFileStorage> kind;
  hr = entry->CreateStorage(u"Sms", 0, kind.Put());
  if (FAILED(hr)) return hr;
  ComPtr<IBasicStream> setting;
  hr = entry->CreateNamedStream(u"Setting.xml", setting.Put());
  if (FAILED(hr)) return hr;
  return setting->Write(kSetting.data(), DWORD(kSetting.size())) == kSetting.size() ? S_OK : E_FAIL;
}

// Removes the entry with what it holds; the first failure of its steps, each tried.
HRESULT TakeBack(CFileSystem* system, const std::u16string& name) {
  if (!system->HasEntry(name.c_str())) return S_OK;
  HRESULT hr = S_OK;
  const auto keep = [&hr](HRESULT step) {
    if (SUCCEEDED(hr)) hr = step;
  };
  ComPtr<IFileStorage> entry;
  if (SUCCEEDED(system->OpenStorage(name.c_str(), 0, entry.Put()))) {
    if (entry->HasEntry(u"Sms")) keep(entry->DeleteStorage(u"Sms"));
    if (entry->HasEntry(u"Setting.xml")) keep(entry->DeleteNamedStream(u"Setting.xml"));
  }
  entry.Reset();
  keep(system->DeleteStorage(name.c_str()));
  return hr;
}

// Makes the entry in a lock scope of its own, taking back what a failure left; true when
// the scope acknowledged it.
bool MakeEntry(CFileSystem* system, const std::u16string& name) {
  CLockScope::Enter();
  const HRESULT made = MakeParts(system, name);
  if (FAILED(made)) (void)TakeBack(system, name);
  const HRESULT committed = CLockScope::Leave();
  return SUCCEEDED(made) && SUCCEEDED(committed);
}

// A storage alone, in a lock scope of its own: the creates that grow the table.
bool MakeBareStorage(CFileSystem* system, const std::u16string& name) {
  CLockScope::Enter();
  ComPtr<IFileStorage> entry;
  const HRESULT made = system->CreateStorage(name.c_str(), 0, entry.Put());
  entry.Reset();
  const HRESULT committed = CLockScope::Leave();
  return SUCCEEDED(made) && SUCCEEDED(committed);
}

// "" when the entry opens whole, "absent" when it is not there.
std::string CheckEntry(CFileSystem* system, const std::u16string& name) {
  if (!system->HasEntry(name.c_str())) return "absent";
  const std::string shown = platform::Utf16ToUtf8(name);
  ComPtr<IFileStorage> entry, kind;
  ComPtr<IBasicStream> setting;
  if (FAILED(system->OpenStorage(name.c_str(), 0, entry.Put()))) return shown + " does not open";
  if (FAILED(entry->OpenStorage(u"Sms", 0, kind.Put()))) return shown + "'s storage does not open";
  if (FAILED(entry->OpenNamedStream(u"Setting.xml", setting.Put()))) return shown + "'s stream does not open";
  if (ReadAll(setting.Get()) != kSetting) return shown + "'s stream is not what was written";
  return "";
}

// The account "acct" made and taken back in one lock scope; true when the scope
// acknowledged the take-back.
bool MakeAndTakeBack(CFileSystem* system) {
  CLockScope::Enter();
  (void)MakeParts(system, u"acct");
  const HRESULT taken = TakeBack(system, u"acct");
  const HRESULT committed = CLockScope::Leave();
  return SUCCEEDED(taken) && SUCCEEDED(committed);
}

// The account "acct", made before, deleted in a lock scope of its own.
bool Delete(CFileSystem* system) {
  CLockScope::Enter();
  const HRESULT deleted = TakeBack(system, u"acct");
  const HRESULT committed = CLockScope::Leave();
  return SUCCEEDED(deleted) && SUCCEEDED(committed);
}

// What an operation may leave of "acct".
enum class Leaves { kWhole, kAbsent, kWholeOrAbsent };

struct Operation {
  const char* name;
  bool madeBefore;  // "acct" is made, and committed, before the operation
  bool (*run)(CFileSystem* system);  // true when acknowledged
  Leaves acknowledged, refused, killed;
};

const Operation kOperations[] = {
    {"ACreate", false, [](CFileSystem* system) { return MakeEntry(system, u"acct"); }, Leaves::kWhole,
     Leaves::kWholeOrAbsent, Leaves::kWholeOrAbsent},
    {"ATakeBack", false, MakeAndTakeBack, Leaves::kAbsent, Leaves::kAbsent, Leaves::kAbsent},
    {"ADelete", true, Delete, Leaves::kAbsent, Leaves::kWhole, Leaves::kWholeOrAbsent},
};

// Named in a failure by its row.
void PrintTo(const Operation& operation, std::ostream* out) { *out << operation.name; }

bool Allows(Leaves leaves, const std::string& acct) {
  if (acct.empty()) return leaves != Leaves::kAbsent;
  return acct == "absent" && leaves != Leaves::kWhole;
}

// The stream numbers of the root table's entries whose name is not in the data store,
// the table read from its own bytes (header: entries, slots; slots of {flags, stream}).
std::vector<DWORD> EntriesWithoutName(const std::string& path) {
  auto file = OpenFileStream(path, false);
  if (!file) return {~0u};
  const Bytes header = ReadAt(file.Get(), 0, kFileHeaderSize);
  ComPtr<IBlockStorage> blocks = OpenBlockStorage(file.Get());
  if (header.size() != kFileHeaderSize || !blocks) return {~0u};
  auto streams = ComPtr<CStreamStorage>::Attach(new CStreamStorage);
  ComPtr<IBasicStream> storeStream, rootStream, tableStream;
  if (streams->InitData(blocks.Get(), Le32(header, 8)) != S_OK ||
      streams->OpenStream(Le32(header, 12), BLOCKS_STREAM_SHARED_LENGTH, storeStream.Put()) != S_OK ||
      streams->OpenStream(Le32(header, 16), BLOCKS_STREAM_SHARED_LENGTH, rootStream.Put()) != S_OK)
    return {~0u};
  auto store = ComPtr<CDynamicDataKeystore>::Attach(new CDynamicDataKeystore);
  const Bytes root = ReadAt(rootStream.Get(), 0, 8);
  if (store->InitData(storeStream.Get(), 0, streams.Get()) != S_OK || root.size() != 8 ||
      streams->OpenStream(Le32(root, 4), BLOCKS_STREAM_SHARED_LENGTH, tableStream.Put()) != S_OK)
    return {~0u};
  const Bytes table = ReadAll(tableStream.Get());
  if (table.size() < 8 || table.size() < 8 + size_t{Le32(table, 4)} * 8) return {~0u};
  std::vector<DWORD> gone;
  DWORD entries = 0;
  for (DWORD i = 0; i < Le32(table, 4); ++i) {
    const DWORD stream = Le32(table, 8 + size_t{i} * 8 + 4);
    if (stream == 0) continue;
    ++entries;
    CUINTKey key(stream);
    DWORD size = 0;
    if (!store->LookUp(&key, 0, nullptr, &size, nullptr)) gone.push_back(stream);
  }
  if (entries != Le32(table, 0)) gone.push_back(0);  // the count does not match the slots
  return gone;
}

class EntryTableGrowthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(m_folder.c_str(), 0700), 0);
    auto file = OpenFileStream(m_path, true);
    ASSERT_TRUE(file);
    ASSERT_EQ(CreateFileSystem(file.Get()), S_OK);
    auto system = OpenFileSystem(file.Get());
    ASSERT_TRUE(system);
    for (int k = 0; k < kBefore; ++k) ASSERT_TRUE(MakeEntry(system.Get(), EntryName("p", k))) << k;
  }

  // Opens the database afresh: the entries whose name is gone are `gone` (none unless a
  // test left them) and "acct" is as `leaves` allows; creates take the root past two
  // growths, each acknowledged; a fresh opener then opens them all.
  void CheckGrowsTwice(Leaves leaves, const std::string& where, const std::vector<DWORD>& gone = {}) {
    EXPECT_EQ(EntriesWithoutName(m_path), gone) << where;
    std::vector<std::u16string> whole, bare;
    for (int k = 0; k < kBefore; ++k) whole.push_back(EntryName("p", k));
    {
      auto file = OpenFileStream(m_path, false);
      auto system = file ? OpenFileSystem(file.Get()) : nullptr;
      ASSERT_TRUE(system) << where;
      const std::string acct = CheckEntry(system.Get(), u"acct");
      if (acct.empty()) whole.push_back(u"acct");
      EXPECT_TRUE(Allows(leaves, acct)) << where << ": " << (acct.empty() ? "whole" : acct);
      for (int k = 0; whole.size() + bare.size() < size_t(kPastTwoGrowths); ++k) {
        bare.push_back(EntryName("e", k));
        ASSERT_TRUE(MakeBareStorage(system.Get(), bare.back())) << where << ": create " << k << " refused";
      }
    }
    auto file = OpenFileStream(m_path, false);
    auto system = file ? OpenFileSystem(file.Get()) : nullptr;
    ASSERT_TRUE(system) << where;
    for (const std::u16string& name : whole) EXPECT_EQ(CheckEntry(system.Get(), name), "") << where;
    for (const std::u16string& name : bare) {
      ComPtr<IFileStorage> entry;
      EXPECT_EQ(system->OpenStorage(name.c_str(), 0, entry.Put()), S_OK) << where;
    }
  }

  testing_support::TempRoot m_root;
  const std::string m_folder = m_root / "live";
  const std::string m_path = m_folder + "/VantyxStorage.db";
};

class EntryTableOperationTest : public EntryTableGrowthTest,
                                public ::testing::WithParamInterface<Operation> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EntryTableGrowthTest::SetUp());
    if (!GetParam().madeBefore) return;
    auto file = OpenFileStream(m_path, false);
    auto system = file ? OpenFileSystem(file.Get()) : nullptr;
    ASSERT_TRUE(system);
    ASSERT_TRUE(MakeEntry(system.Get(), u"acct"));
  }
};

TEST_P(EntryTableOperationTest, FailingAtAnyOfItsWritesLeavesATableThatGrowsTwice) {
  const Operation& operation = GetParam();
  const std::string pristine = m_root / "pristine";
  ASSERT_EQ(::mkdir(pristine.c_str(), 0700), 0);
  testing_support::RestoreInPlace(m_folder, pristine);
  size_t failed = 0;
  for (size_t nth = 1;; ++nth) {
    const std::string where = "write " + std::to_string(nth) + " failed";
    testing_support::RestoreInPlace(pristine, m_folder);
    bool fired = false, acknowledged = false;
    {
      FaultFileIo io(m_folder);
      auto file = OpenFileStream(m_path, false);
      auto system = file ? OpenFileSystem(file.Get()) : nullptr;
      ASSERT_TRUE(system) << where;
      io.FailWrite(nth, EIO);
      acknowledged = operation.run(system.Get());
      fired = io.Fired();
      io.Disarm();
      if (!fired) {
        EXPECT_TRUE(acknowledged);
        break;
      }
      failed += acknowledged ? 0 : 1;
    }
    ASSERT_NO_FATAL_FAILURE(CheckGrowsTwice(acknowledged ? operation.acknowledged : operation.refused, where));
  }
  EXPECT_GT(failed, 0u);
}

TEST_P(EntryTableOperationTest, KilledAtAnyOfItsStepsLeavesATableThatGrowsTwice) {
  const Operation& operation = GetParam();
  std::optional<FaultFileIo> io(std::in_place, m_folder);
  size_t begin = 0, end = 0;
  {
    auto file = OpenFileStream(m_path, false);
    auto system = file ? OpenFileSystem(file.Get()) : nullptr;
    ASSERT_TRUE(system);
    begin = io->HistorySize();
    ASSERT_TRUE(operation.run(system.Get()));
    end = io->HistorySize();
  }
  // Every state first, then the layer goes: the checks write much more than the create.
  std::vector<std::pair<std::string, std::string>> states;  // where, copy
  FaultFileIo::Choice killed;
  killed.others = FaultFileIo::Pick::All();  // every write made before the kill landed
  for (size_t cut = begin; cut <= end; ++cut) {
    const std::string copy = m_root / ("cut" + std::to_string(cut));
    ASSERT_EQ(::mkdir(copy.c_str(), 0700), 0);
    ASSERT_TRUE(io->Materialize(cut, killed, copy));
    states.emplace_back("killed at step " + std::to_string(cut - begin) + " of " + std::to_string(end - begin), copy);
  }
  io.reset();
  for (const auto& [where, copy] : states) {
    testing_support::RestoreInPlace(copy, m_folder);
    testing_support::RemoveTree(copy);
    ASSERT_NO_FATAL_FAILURE(CheckGrowsTwice(operation.killed, where));
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, EntryTableOperationTest, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& info) { return std::string(info.param.name); });

// The entry "gone" keeps its slot while its name leaves the data store, through the
// engine's own data store, as a failed create of files made before could leave it.
TEST_F(EntryTableGrowthTest, ATableHoldingAnEntryWhoseNameIsGoneGrowsOnItsNextCreate) {
  FILEINFO info{};
  {
    auto file = OpenFileStream(m_path, false);
    auto system = OpenFileSystem(file.Get());
    ASSERT_TRUE(system);
    // 13 entries: the next create grows the table.
    ASSERT_TRUE(MakeEntry(system.Get(), u"gone"));
    ASSERT_TRUE(MakeEntry(system.Get(), u"acct"));
    ASSERT_EQ(system->GetFileInfo(NormalizeName(u"gone"), &info), 1);
  }
  {
    auto file = OpenFileStream(m_path, false);
    ComPtr<IBlockStorage> blocks = OpenBlockStorage(file.Get());
    ASSERT_TRUE(blocks);
    auto streams = ComPtr<CStreamStorage>::Attach(new CStreamStorage);
    ASSERT_EQ(streams->InitData(blocks.Get(), 0), S_OK);
    ComPtr<IBasicStream> storeStream;
    ASSERT_EQ(streams->OpenStream(0, BLOCKS_STREAM_SHARED_LENGTH, storeStream.Put()), S_OK);
    auto store = ComPtr<CDynamicDataKeystore>::Attach(new CDynamicDataKeystore);
    ASSERT_EQ(store->InitData(storeStream.Get(), 0, streams.Get()), S_OK);
    CUINTKey key(info.dwStreamNumber);
    ASSERT_EQ(store->Remove(&key), 1);
  }
  {
    auto file = OpenFileStream(m_path, false);
    auto system = OpenFileSystem(file.Get());
    ASSERT_TRUE(system);
    EXPECT_EQ(CheckEntry(system.Get(), u"gone"), "absent");
  }
  ASSERT_NO_FATAL_FAILURE(CheckGrowsTwice(Leaves::kWhole, "an entry whose name is gone", {info.dwStreamNumber}));
  auto file = OpenFileStream(m_path, false);
  auto system = OpenFileSystem(file.Get());
  ASSERT_TRUE(MakeEntry(system.Get(), u"gone"));
  EXPECT_EQ(CheckEntry(system.Get(), u"gone"), "");
}

}  // namespace
