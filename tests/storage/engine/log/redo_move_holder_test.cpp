// A database moved or removed (CBlockStorage::MoveFiles) while another process holds it
// (redo_peer_helper.cpp): nothing more is acknowledged into the file that is no longer
// the database. The holder's next scope fails, whether it was idle or inside a scope when
// the file went; a holder killed inside a scope is rolled back first. What the holder
// acknowledged before is in the moved database, which opens at its new name; a removal
// leaves no file of the database behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/format.h"
#include "platform/kobj/change_word.h"
#include "storage/engine/blocks/block_file.h"
#include "storage/engine/blocks/block_storage.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

using namespace engine_test;
using testing_support::Ask;
using testing_support::ChildProcess;

namespace {

enum class Holder { kIdle, kInAScope, kKilledInAScope };

// The holder's answer to a scope it cannot commit: E_DATABASE_MOVED.
constexpr char kMovedAnswer[] = "fail 0x800703ee";

struct Row {
  const char* name;
  bool move;  // else removed
  Holder holder;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row kRows[] = {
    {"MovedHolderIdle", true, Holder::kIdle},
    {"MovedHolderInAScope", true, Holder::kInAScope},
    {"MovedHolderKilledInAScope", true, Holder::kKilledInAScope},
    {"RemovedHolderIdle", false, Holder::kIdle},
    {"RemovedHolderInAScope", false, Holder::kInAScope},
    {"RemovedHolderKilledInAScope", false, Holder::kKilledInAScope},
};

class RedoMoveHolderTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(m_root / "moved");
    auto file = OpenFileStream(m_path, true);
    ASSERT_TRUE(file);
    ASSERT_TRUE(NewBlockStorage(file.Get()));
  }
  ChildProcess Holder(const std::string& path) {
    ChildProcess child = ChildProcess::Start("redo_peer_helper");
    EXPECT_EQ(Ask(child, "open " + path), "ok");
    return child;
  }
  // Moves (or removes) the database through a storage of its own, as the install does.
  HRESULT MoveOrRemove(bool move) {
    auto file = OpenFileStream(m_path, false);
    if (!file) return E_FAIL;
    auto storage = ComPtr<CBlockStorage>::Attach(new CBlockStorage);
    if (storage->InitData(file.Get(), kStorageHeaderAt) != S_OK) return E_FAIL;
    return storage->MoveFiles(move ? m_moved : std::string());
  }
  // The database's files (itself, its log, journals) in the root and its "moved" folder.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const std::string& folder : {m_root.Path(), m_root / "moved"})
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("VantyxStorage.db", 0) == 0) names.push_back(entry.path().string());
    return names;
  }

  testing_support::TempRoot m_root;
  std::string m_path = m_root / "VantyxStorage.db";
  std::string m_moved = m_root / "moved/VantyxStorage.db";
};

TEST_P(RedoMoveHolderTest, NothingIsAcknowledgedIntoTheFileOnceItIsNoLongerTheDatabase) {
  const Row& row = GetParam();
  ChildProcess holder = Holder(m_path);
  const std::string grown = Ask(holder, "grow 2 161");
  ASSERT_EQ(grown.rfind("grown ", 0), 0u) << grown;
  const DWORD first = DWORD(std::stoul(grown.substr(6)));
  if (row.holder != Holder::kIdle) {
    const std::string begun = Ask(holder, "begin 170");
    ASSERT_EQ(begun.rfind("begun ", 0), 0u) << begun;
  }
  if (row.holder == Holder::kKilledInAScope) {
    holder.Kill();
    holder.Wait();
  }
  ASSERT_EQ(MoveOrRemove(row.move), S_OK);
  if (row.holder != Holder::kKilledInAScope) {
    if (row.holder == Holder::kInAScope) {
      EXPECT_EQ(Ask(holder, "commit"), kMovedAnswer) << "a scope committed into the old file";
    }
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(Ask(holder, "grow 1 " + std::to_string(180 + round)), kMovedAnswer)
          << "acknowledged into the old file, round " << round;
    }
    EXPECT_EQ(Ask(holder, "close"), "ok");
    holder.CloseInput();
    EXPECT_EQ(holder.Wait(), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(m_path));
  if (!row.move) {
    EXPECT_TRUE(Files().empty()) << Files().front();
    return;
  }
  // What the holder acknowledged moved with the database; a new holder commits there.
  ChildProcess reader = Holder(m_moved);
  for (DWORD block = first; block < first + 2; ++block)
    EXPECT_EQ(Ask(reader, "read " + std::to_string(block)), "byte 161") << "block " << block;
  EXPECT_EQ(Ask(reader, "grow 1 190").rfind("grown ", 0), 0u);
  EXPECT_EQ(Ask(reader, "close"), "ok");
}

// The count of moves lies in the change word, which every member of the product group may
// write: a member who bumps it without a move stops no holder from committing, since the
// file still stands at its name.
TEST_F(RedoMoveHolderTest, AMoveCountBumpedWithoutAMoveStopsNoHolder) {
  ChildProcess holder = Holder(m_path);
  ASSERT_EQ(Ask(holder, "grow 1 161").rfind("grown ", 0), 0u);
  struct stat st;
  ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
  auto word = platform::ChangeWord::OpenOrCreate(platform::Format(
      u"Global\\VantyxStorageChange-%I64x-%I64x", static_cast<UINT64>(st.st_dev), static_cast<UINT64>(st.st_ino)));
  ASSERT_TRUE(word);
  word->Bump(kSlotMoves);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Ask(holder, "grow 1 " + std::to_string(170 + round)).rfind("grown ", 0), 0u) << "round " << round;
  }
  EXPECT_EQ(Ask(holder, "close"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Rows, RedoMoveHolderTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
