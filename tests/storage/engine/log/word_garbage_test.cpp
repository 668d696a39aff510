// A member writes garbage over the whole state of the change word (every slot: the word,
// the counts of open transactions, the log's generation, end and flags, the applying mark,
// the moves) while a writer holds the database (redo_peer_helper.cpp). The writer, which
// saved V1..V3, goes on saving: the next writer that finds the word does not check writes
// it again after a database sync. Every save after the act succeeds, and every one reads
// back after the writer is killed and the next opener recovers fully.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/format.h"
#include "platform/kobj/change_word.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/storage/engine/redo_peer_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

using namespace engine_test;
using testing_support::Ask;
using testing_support::ChildProcess;

namespace {

struct Garbage {
  std::string name;
  std::vector<uint64_t> slots;  // platform::ChangeWord::kSlots values
};

void PrintTo(const Garbage& garbage, std::ostream* out) { *out << garbage.name; }

std::vector<uint64_t> RandomSlots(uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<uint64_t> slots(platform::ChangeWord::kSlots);
  for (uint64_t& slot : slots) slot = random();
  return slots;
}

std::vector<Garbage> Rows() {
  std::vector<Garbage> rows;
  for (uint64_t seed = 1; seed <= 6; ++seed) rows.push_back({"Random" + std::to_string(seed), RandomSlots(seed)});
  // The log slot as a member left it once: end 944,625,321,984 (in today's layout end
  // 394,869,508,096 and the placed flag, bit 39), generation 3,595,489, the failed log
  // sync's flag; the other slots random.
  std::vector<uint64_t> seen = RandomSlots(7);
  seen[5] = (uint64_t(3595489) << 42) | (uint64_t(2) << 40) | uint64_t(944625321984);
  rows.push_back({"LogSyncFlagAndEndPastTheLog", seen});
  std::vector<uint64_t> ones(platform::ChangeWord::kSlots, ~uint64_t(0));
  rows.push_back({"AllOnes", ones});
  return rows;
}

class WordGarbageTest : public RedoPeerFixture<::testing::TestWithParam<Garbage>> {
 protected:
  // A durable scope of one new block filled with `byte`.
  void Save(ChildProcess& writer, int byte) {
    const std::string grown = Ask(writer, "grow 1 " + std::to_string(byte));
    ASSERT_EQ(grown.rfind("grown ", 0), 0u) << "saving " << byte << ": " << grown;
    m_saved.emplace_back(std::stol(grown.substr(6)), byte);
  }
  void ExpectSaved(ChildProcess& reader, const char* when) {
    for (const auto& [block, byte] : m_saved)
      EXPECT_EQ(Ask(reader, "read " + std::to_string(block)), "byte " + std::to_string(byte))
          << when << ": block " << block;
  }
  std::u16string WordName() const {
    struct stat st {};
    EXPECT_EQ(::stat(m_path.c_str(), &st), 0);
    return platform::Format(u"Global\\VantyxStorageChange-%I64x-%I64x", UINT64(st.st_dev), UINT64(st.st_ino));
  }

  std::vector<std::pair<long, int>> m_saved;
};

TEST_P(WordGarbageTest, LaterSavesSucceedAndReadBackAfterAKill) {
  {
    ChildProcess writer = Opener();
    for (int byte : {1, 2, 3}) Save(writer, byte);
    {
      auto word = platform::ChangeWord::OpenOrCreate(WordName());
      ASSERT_TRUE(word);
      for (size_t slot = 0; slot < platform::ChangeWord::kSlots; ++slot) word->Store(slot, GetParam().slots[slot]);
    }
    ExpectSaved(writer, "after the act");
    for (int byte : {4, 5, 6, 7}) Save(writer, byte);
    ExpectSaved(writer, "after the later saves");
    writer.Kill();
    writer.Wait();
  }
  // Nobody holds the file: the next opener recovers it fully.
  ChildProcess reader = Opener();
  ExpectSaved(reader, "after a kill and a full recovery");
  Save(reader, 8);
  EXPECT_EQ(Ask(reader, "close"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Rows, WordGarbageTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Garbage>& info) { return info.param.name; });

}  // namespace
