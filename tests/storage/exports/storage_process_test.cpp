// Several processes on one database, each with its own instance of the storage library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/settings/out_text.h"
#include "platform/base/convert.h"
#include "tests/storage/exports/storage_library.h"
#include "tests/storage/exports/storage_process_fixture.h"
#include "tests/storage/exports/user_name_text.h"
#include "tests/support/child_process.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"

namespace {

using testing_support::Ask;
using testing_support::ChildProcess;

using storage_process::kUserNameId;

class StorageProcessTest : public storage_process::Fixture<> {
 protected:
  static void Quit(ChildProcess& child) {
    child.WriteLine("quit");
    EXPECT_EQ(child.Wait(), 0);
  }

};

TEST_F(StorageProcessTest, AccountsCreatedByTwoProcessesAreSeenByBoth) {
  ChildProcess first = Start();
  ChildProcess second = Start();
  EXPECT_EQ(Ask(first, "add alice"), "add 0x0");
  EXPECT_EQ(Ask(second, "add bob"), "add 0x0");
  EXPECT_EQ(Ask(second, "add ALICE"), "add 0x80070057");
  // The first one learns of bob through the creation event; allow it to arrive.
  std::string names;
  EXPECT_TRUE(testing_support::Eventually([&] {
    names = Ask(first, "names");
    return names == "names alice bob";
  })) << names;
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
  std::string again;
  EXPECT_TRUE(testing_support::Eventually([&] {
    again = Ask(reader, "read alice");
    return again == "read 0 same";
  })) << again;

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

// What a manager opened on the database lists and reads: "" or the first problem.
std::string CheckOpened(const storage_library::Exports& exports, const std::string& folder) {
  IServiceStorageManager* opened = nullptr;
  if (exports.GetGivenManager(0, platform::Utf8ToUtf16(folder).c_str(), &opened) != 1 || !opened)
    return "the database did not open";
  auto manager = platform::ComPtr<IServiceStorageManager>::Attach(opened);
  std::set<std::string> names;
  for (DWORD i = 0, count = manager->GetStorageCount(); i < count; ++i) {
    OutText name;
    if (SUCCEEDED(manager->GetStorageName(i, &name.pszText, &name.cchText)))
      names.insert(platform::Utf16ToUtf8(name.Str()));
  }
  size_t added = 0;
  while (names.count(std::string("a").append(std::to_string(added)))) ++added;
  if (names.size() != added + 1 || !names.count("u")) {
    std::string listed;
    for (const std::string& name : names) listed += " " + name;
    return "listed:" + listed;
  }
  platform::ComPtr<IServiceStorage> storage;
  platform::ComPtr<ISmartStore> setting;
  if (FAILED(manager->GetStorage(u"u", 0, storage.Put())) ||
      !storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0))
    return "account u has no setting document";
  OutText text;
  setting->GetString(kUserNameId, nullptr, &text.pszText, &text.cchText);
  const std::string name = platform::Utf16ToUtf8(text.Str());
  const int k = name.starts_with("name-") ? std::atoi(name.c_str() + 5) : 0;
  if (!name.empty() && name != storage_process::UserNameText(k)) return "user name of u reads " + name.substr(0, 40);
  return "";
}

// Openers and an account creator read the account list and each account's document while
// other processes commit changes to them; each must find every document as a commit left
// it, never half written.
TEST_F(StorageProcessTest, OpeningWhileOthersCommitFindsEveryDocumentWhole) {
  ChildProcess renamer = Start();
  ASSERT_EQ(Ask(renamer, "add u"), "add 0x0");
  ChildProcess adder = Start();
  ASSERT_TRUE(adder.WriteLine("addmany a 30"));
  ASSERT_TRUE(renamer.WriteLine("rename u 150"));
  std::atomic<bool> writing{true};
  std::mutex lock;
  std::vector<std::string> problems;
  int opens = 0;
  std::vector<std::thread> openers;
  for (int i = 0; i < 4; ++i) {
    openers.emplace_back([&] {
      while (writing) {
        const std::string problem = CheckOpened(m_exports, m_root.Path());
        std::lock_guard<std::mutex> hold(lock);
        ++opens;
        if (!problem.empty()) problems.push_back(problem);
      }
    });
  }
  // The two jobs are 180 commits, each contending with four openers whose every close
  // checkpoints the log: on a sanitizer build among a full parallel run they took up to
  // 18 s, so they get three times the patience of a single answer.
  const auto jobPatience = 3 * testing_support::kPatience;
  const std::optional<std::string> added = adder.ReadLine(jobPatience);
  const std::optional<std::string> renamed = renamer.ReadLine(jobPatience);
  writing = false;
  for (std::thread& opener : openers) opener.join();
  EXPECT_EQ(added, "addmany 0x0");
  EXPECT_EQ(renamed, "rename 0x0");
  EXPECT_THAT(problems, ::testing::IsEmpty()) << "in " << opens << " opens";
  EXPECT_GT(opens, 1);
  Quit(adder);
  Quit(renamer);
}

// Each read of a list or document outside the reader's own lock scope waits while another
// process holds the mutex that guards it, and reads once it is released.
TEST_F(StorageProcessTest, ReadsWaitForTheHolderOfWhatTheyRead) {
  struct Case {
    const char* what;
    const char* hold;     // by the holder; answered "<command>ed 0x0"
    const char* release;  // by the holder; answered "<command>ed 0x0"
    std::string read;     // by the reader
    const char* answer;
    const char* after;    // by the reader once answered, answered "<command>ed 0x0"; null: none
  };
  const Case cases[] = {
      {"opening reads the list", "mlock 6", "munlock 6", "init " + m_root.Path(), "init 0", nullptr},
      // The new account has no user name yet: the read answers E_FAIL, once it could read.
      {"the account's first use reads its document", "lock u 6", "unlock u 6", "getname u", "getname 0x80004005",
       nullptr},
      {"the manager's reload reads the account's document", "lock u 6", "unlock u 6", "mlock 4", "mlocked 0x0",
       "munlock 4"},
  };
  ChildProcess holder = Start();
  ASSERT_EQ(Ask(holder, "add u"), "add 0x0");
  ChildProcess reader = Start();
  const auto done = [](const std::string& command) { return command.substr(0, command.find(' ')) + "ed 0x0"; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Ask(holder, c.hold), done(c.hold));
    ASSERT_TRUE(reader.WriteLine(c.read));
    EXPECT_EQ(reader.ReadLine(std::chrono::milliseconds(300)), std::nullopt);
    ASSERT_EQ(Ask(holder, c.release), done(c.release));
    EXPECT_EQ(reader.ReadLine(testing_support::kPatience), c.answer);
    if (c.after) {
      EXPECT_EQ(Ask(reader, c.after), done(c.after));
    }
  }
  Quit(holder);
  Quit(reader);
}

// Settings changed by two openers, each holding only the locks its own work needs.
class SettingFlushProcessTest : public StorageProcessTest {
 protected:
  enum Scope { kAccount, kManager };
  struct Step {
    ChildProcess* opener;
    Scope scope;
    DWORD flags;
    const char* name;  // the user name set between Lock and Unlock; null: nothing changed
  };

  void SetUp() override {
    StorageProcessTest::SetUp();
    ChildProcess creator = Start();
    ASSERT_EQ(Ask(creator, "add alice"), "add 0x0");
    Quit(creator);
  }
  static void Lock(ChildProcess& opener, Scope scope, DWORD flags) {
    const std::string f = std::to_string(flags);
    const std::string command = scope == kAccount ? "lock alice " + f : "mlock " + f;
    EXPECT_EQ(Ask(opener, command), scope == kAccount ? "locked 0x0" : "mlocked 0x0");
  }
  static void Unlock(ChildProcess& opener, Scope scope, DWORD flags) {
    const std::string f = std::to_string(flags);
    const std::string command = scope == kAccount ? "unlock alice " + f : "munlock " + f;
    EXPECT_EQ(Ask(opener, command), scope == kAccount ? "unlocked 0x0" : "munlocked 0x0");
  }
  static void Run(const Step& step) {
    Lock(*step.opener, step.scope, step.flags);
    if (step.name) {
      EXPECT_EQ(Ask(*step.opener, std::string("setname alice ") + step.name), "setname 0x0");
    }
    Unlock(*step.opener, step.scope, step.flags);
  }
  // The user name as the opener reads it after Lock(kReload) of the scope.
  static std::string Read(ChildProcess& opener, Scope scope) {
    Lock(opener, scope, 4);
    std::string answer = Ask(opener, "getname alice");
    Unlock(opener, scope, 4);
    return answer;
  }
};

TEST_F(SettingFlushProcessTest, ManagerFlushKeepsAChangeSavedUnderTheAccountLockAlone) {
  ChildProcess first = Start();
  ChildProcess second = Start();
  Run({&first, kManager, 6, "before"});
  Lock(first, kManager, 6);  // reads every account's document
  Run({&second, kAccount, 6, "second"});
  Unlock(first, kManager, 6);
  EXPECT_EQ(Read(second, kAccount), "getname second");
  EXPECT_EQ(Read(first, kManager), "getname second");
  Quit(first);
  Quit(second);
}

TEST_F(SettingFlushProcessTest, OwnChangeUnderTheManagerLockIsSavedByTheManagerFlush) {
  ChildProcess first = Start();
  ChildProcess second = Start();
  Lock(first, kManager, 6);
  EXPECT_EQ(Ask(first, "setname alice first"), "setname 0x0");
  Unlock(first, kManager, 6);
  EXPECT_EQ(Read(second, kAccount), "getname first");
  Quit(first);
  Quit(second);
}

TEST_F(SettingFlushProcessTest, ChangesThroughBothInTurnEndWithTheLaterOne) {
  ChildProcess first = Start();
  ChildProcess second = Start();
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* expected;
  };
  const Case cases[] = {
      {"manager, then account", {{&first, kManager, 6, "one"}, {&second, kAccount, 6, "two"}}, "getname two"},
      {"account, then manager", {{&second, kAccount, 6, "three"}, {&first, kManager, 6, "four"}}, "getname four"},
      // The manager's copy still says "five", but its save cleared the change.
      {"manager, account, then a manager flush without a change",
       {{&first, kManager, 6, "five"}, {&second, kAccount, 6, "six"}, {&first, kManager, 2, nullptr}},
       "getname six"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Step& step : c.steps) Run(step);
    EXPECT_EQ(Read(first, kAccount), c.expected);
    EXPECT_EQ(Read(second, kManager), c.expected);
  }
  Quit(first);
  Quit(second);
}

// After an opener's own commit, Lock(kReload) sees what another process committed since, and
// drops what the opener changed in memory only.
TEST_F(SettingFlushProcessTest, LockWithReloadAfterItsOwnCommitSeesTheOtherProcess) {
  ChildProcess first = Start();
  ChildProcess second = Start();
  struct Case {
    const char* what;
    ChildProcess* changer;
    const char* name;  // set under Lock(kWrite) by the changer; null: set by the reader, no lock
    const char* expected;
  };
  const Case cases[] = {
      {"the other process commits", &second, "theirs", "getname theirs"},
      {"the reader changed it in memory only", nullptr, "unsaved", "getname theirs"},
      {"the other process commits again", &second, "again", "getname again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Run({&first, kAccount, 6, nullptr});  // the reader's own durable scope
    if (c.changer) {
      Run({c.changer, kAccount, 6, c.name});
    } else {
      EXPECT_EQ(Ask(first, std::string("setname alice ") + c.name), "setname 0x0");
    }
    EXPECT_EQ(Read(first, kAccount), c.expected);
  }
  Quit(first);
  Quit(second);
}

TEST_F(SettingFlushProcessTest, PasswordChangedByAnotherProcessTakesEffectAtLockWithReload) {
  ChildProcess first = Start();
  ChildProcess second = Start();
  Lock(first, kAccount, 6);
  EXPECT_EQ(Ask(first, "setpass alice pass"), "setpass 0x0");
  Unlock(first, kAccount, 6);
  Lock(first, kAccount, 4);  // the authorization takes the secret when the account is read
  Unlock(first, kAccount, 4);
  Run({&first, kAccount, 6, nullptr});
  const std::string old = Ask(first, "code alice pass").substr(5);
  ASSERT_EQ(old.size(), 16u);
  EXPECT_EQ(Ask(first, "authorize alice " + old), "authorize 1");

  Lock(second, kAccount, 6);
  EXPECT_EQ(Ask(second, "setpass alice other"), "setpass 0x0");
  Unlock(second, kAccount, 6);
  EXPECT_EQ(Ask(first, "authorize alice " + old), "authorize 1");  // not read again yet
  Lock(first, kAccount, 4);
  Unlock(first, kAccount, 4);
  EXPECT_EQ(Ask(first, "authorize alice " + old), "authorize 0");
  const std::string fresh = Ask(first, "code alice other").substr(5);
  ASSERT_EQ(fresh.size(), 16u);
  EXPECT_EQ(Ask(first, "authorize alice " + fresh), "authorize 1");
  Quit(first);
  Quit(second);
}

// Lock(f) ... Unlock(f) with a change in between: only flag 2 writes it back.
TEST_F(SettingFlushProcessTest, UnlockFlagDecidesWhetherAChangeIsSeenElsewhere) {
  ChildProcess writer = Start();
  ChildProcess reader = Start();
  struct Case {
    Scope scope;
    DWORD flags;
    bool seen;
  };
  const Case cases[] = {
      {kAccount, 1, false}, {kAccount, 2, true}, {kAccount, 4, false}, {kAccount, 6, true},
      {kManager, 1, false}, {kManager, 2, true}, {kManager, 4, false}, {kManager, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.scope == kAccount ? "account, flags " : "manager, flags ") + std::to_string(c.flags));
    Run({&writer, c.scope, 6, "before"});
    Run({&writer, c.scope, c.flags, "after"});
    EXPECT_EQ(Read(reader, c.scope), c.seen ? "getname after" : "getname before");
  }
  Quit(writer);
  Quit(reader);
}

}  // namespace
