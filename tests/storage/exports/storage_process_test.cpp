// Several processes on one database, each with its own instance of the storage library.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/convert.h"
#include "tests/storage/exports/storage_library.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

using testing_support::ChildProcess;

class StorageProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_exports.Loaded());
    ASSERT_EQ(m_exports.Create(platform::Utf8ToUtf16(m_root.Path()).c_str()), 0);
  }
  void TearDown() override { m_exports.Uninitialize(); }

  // A helper with the database open as its process-wide manager.
  ChildProcess Start() {
    ChildProcess child = ChildProcess::Start("storage_process_helper");
    EXPECT_TRUE(child.WaitForLine("ready"));
    EXPECT_EQ(Ask(child, "init " + m_root.Path()), "init 0");
    return child;
  }
  static std::string Ask(ChildProcess& child, const std::string& command) {
    if (!child.WriteLine(command)) return "<not written>";
    return child.ReadLine().value_or("<no answer>");
  }
  static void Quit(ChildProcess& child) {
    child.WriteLine("quit");
    EXPECT_EQ(child.Wait(), 0);
  }

  testing_support::TempRoot m_root;
  const storage_library::Exports& m_exports = storage_library::Load();
};

TEST_F(StorageProcessTest, AccountsCreatedByTwoProcessesAreSeenByBoth) {
  ChildProcess first = Start();
  ChildProcess second = Start();
  EXPECT_EQ(Ask(first, "add alice"), "add 0x0");
  EXPECT_EQ(Ask(second, "add bob"), "add 0x0");
  EXPECT_EQ(Ask(second, "add ALICE"), "add 0x80070057");
  // The first one learns of bob through the creation event; allow it to arrive.
  std::string names;
  for (int i = 0; i < 100 && names != "names alice bob"; ++i) {
    names = Ask(first, "names");
    if (names != "names alice bob") std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(names, "names alice bob");
  EXPECT_EQ(Ask(second, "names"), "names alice bob");
  Quit(first);
  Quit(second);
}

TEST_F(StorageProcessTest, SmsEventMakesTheOtherProcessOpenTheDatabaseAgain) {
  ChildProcess writer = Start();
  ChildProcess reader = Start();
  ASSERT_EQ(Ask(writer, "add alice"), "add 0x0");
  ASSERT_EQ(Ask(writer, "sms alice 0"), "sms 0x0");
  // The reader opens the account after the database exists, and reads it once.
  ASSERT_EQ(Ask(reader, "init " + m_root.Path()), "init 0");
  ASSERT_EQ(Ask(reader, "watch alice"), "watch 0x0");
  std::string first = Ask(reader, "read alice");
  // The writer's own event may still reach the reader; wait until a read is stable.
  ASSERT_EQ(first.substr(0, 7), "read 0 ");
  EXPECT_EQ(Ask(reader, "read alice"), "read 0 same");

  ASSERT_EQ(Ask(writer, "sms alice 5"), "sms 0x0");
  EXPECT_TRUE(reader.WaitForLine("event ServiceStorageEventSMS"));
  EXPECT_EQ(Ask(reader, "read alice"), "read 5 new");
  Quit(writer);
  Quit(reader);
}

TEST_F(StorageProcessTest, KilledLockHolderDoesNotBlockTheNextLocker) {
  ChildProcess holder = Start();
  ASSERT_EQ(Ask(holder, "add alice"), "add 0x0");
  ASSERT_EQ(Ask(holder, "lock alice"), "locked 0x0");
  holder.Kill(9);
  holder.Wait();
  ChildProcess next = Start();
  EXPECT_EQ(Ask(next, "lock alice"), "locked 0x0");
  EXPECT_EQ(Ask(next, "unlock alice"), "unlocked 0x0");
  Quit(next);
}

TEST_F(StorageProcessTest, CreateWhileAnotherProcessHasTheDataBaseOpenFails) {
  ChildProcess holder = Start();
  ASSERT_EQ(Ask(holder, "add alice"), "add 0x0");
  ASSERT_EQ(Ask(holder, "sms alice 3"), "sms 0x0");
  EXPECT_EQ(m_exports.Create(platform::Utf8ToUtf16(m_root.Path()).c_str()), 1);
  EXPECT_EQ(Ask(holder, "read alice"), "read 3 new");
  ChildProcess other = Start();
  EXPECT_EQ(Ask(other, "create " + m_root.Path()), "create 1");
  EXPECT_EQ(Ask(other, "names"), "names alice");
  Quit(holder);
  Quit(other);
  // Once nobody holds it, it can be replaced.
  EXPECT_EQ(m_exports.Create(platform::Utf8ToUtf16(m_root.Path()).c_str()), 0);
}

}  // namespace
