// A writer killed inside a lock scope that spilled (its journal hot, early writes in
// place) while another process P has the database open without holding the account: P has
// not used the account yet, or let it go. P's next use of the account must roll the dead
// writer back before it reads or writes: P never reads the dead scope's records, every
// scope P commits on the account afterwards stays, and a fresh opener after P has closed
// finds them all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/storage/exports/storage_process_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/helper_protocol.h"

namespace {

using testing_support::Ask;
using testing_support::ChildProcess;

// How P stands to the account when the writer dies.
enum class Use {
  kFirst,   // P never used it
  kLetGo,   // P read it, then another account's hand-out let it go
  kKept,    // P keeps it (holds a reference): the writer's death is an abandonment P sees
};

struct Row {
  const char* name;
  Use use;
  bool busy;     // P works on another account while the writer writes and after its death
  bool creator;  // a third process creates accounts meanwhile
  int records;   // the dead scope: records of `width` letters, about 6 MB in all
  int width;
  int scopes;    // P's durable scopes on the account after the death
};

const Row kRows[] = {
    {"LetGoBusy", Use::kLetGo, true, false, 30, 200000, 10},
    {"LetGoIdle", Use::kLetGo, false, false, 30, 200000, 20},
    {"LetGoBusySmallerRecords", Use::kLetGo, true, false, 160, 50000, 10},
    {"FirstUseBusy", Use::kFirst, true, false, 30, 200000, 20},
    {"FirstUseIdle", Use::kFirst, false, false, 160, 50000, 6},
    {"LetGoWhileACreatorMakesAccounts", Use::kLetGo, true, true, 30, 200000, 10},
    {"KeptControl", Use::kKept, true, false, 30, 200000, 10},
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

constexpr int kCommitted = 10;  // records committed before the writer's scope
constexpr int kCreated = 10;

std::string Check(int count) { return "check " + std::to_string(count) + " 0"; }

class DeadWriterNextUseTest : public storage_process::Fixture<::testing::TestWithParam<Row>> {
 protected:
  static void Quit(ChildProcess& child) {
    child.WriteLine("quit");
    EXPECT_EQ(child.Wait(), 0);
  }
  // P's work on the other account, when the row keeps it busy.
  static void Busy(const Row& row, ChildProcess& p) {
    if (row.busy) {
      EXPECT_EQ(Ask(p, "sms y 1"), "sms 0x0");
    }
  }
};

TEST_P(DeadWriterNextUseTest, ThePreviousCommitsAndEveryLaterOneStayAndTheDeadScopeIsNeverRead) {
  const Row& row = GetParam();
  {
    ChildProcess setup = Start();
    ASSERT_EQ(Ask(setup, "add x"), "add 0x0");
    ASSERT_EQ(Ask(setup, "add y"), "add 0x0");
    ASSERT_EQ(Ask(setup, "sms x " + std::to_string(kCommitted) + " 100"), "sms 0x0");
    ASSERT_EQ(Ask(setup, "sms y 0"), "sms 0x0");
    Quit(setup);
  }

  ChildProcess p = Start();
  switch (row.use) {
    case Use::kLetGo:
      ASSERT_EQ(Ask(p, "check x"), Check(kCommitted));
      ASSERT_EQ(Ask(p, "read y"), "read 0 new");  // y's hand-out lets x go
      break;
    case Use::kFirst:
      ASSERT_EQ(Ask(p, "read y"), "read 0 new");
      break;
    case Use::kKept:
      ASSERT_EQ(Ask(p, "hold x"), "hold 0x0");
      break;
  }

  ChildProcess writer = Start();
  ASSERT_EQ(Ask(writer, "begin x " + std::to_string(row.records) + " " + std::to_string(row.width)), "begun 0x0");
  Busy(row, p);
  writer.Kill(SIGKILL);
  writer.Wait();

  std::vector<ChildProcess> creators;
  if (row.creator) {
    creators.push_back(Start());
    ASSERT_TRUE(creators.back().WriteLine("addmany c " + std::to_string(kCreated)));
  }
  Busy(row, p);
  EXPECT_EQ(Ask(p, "check x"), Check(kCommitted));
  for (int i = 0; i < row.scopes; ++i) {
    ASSERT_EQ(Ask(p, "sms x 1"), "sms 0x0") << i;
    Busy(row, p);
  }
  EXPECT_EQ(Ask(p, "check x"), Check(kCommitted + row.scopes));
  Quit(p);
  for (ChildProcess& creator : creators) {
    EXPECT_EQ(creator.ReadLine().value_or("(no answer)"), "addmany 0x0");
    Quit(creator);
  }

  ChildProcess fresh = Start();
  EXPECT_EQ(Ask(fresh, "check x"), Check(kCommitted + row.scopes));
  EXPECT_EQ(Ask(fresh, "count"), "count " + std::to_string(2 + (row.creator ? kCreated : 0)));
  Quit(fresh);
}

INSTANTIATE_TEST_SUITE_P(Rows, DeadWriterNextUseTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
