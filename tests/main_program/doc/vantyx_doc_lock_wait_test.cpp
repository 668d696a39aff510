// The document's lock of the account while another program holds it: the sink is told that
// the lock waits, once before and once after, and the lock answers as the storage does.
#include <gtest/gtest.h>

#include <functional>

#include "account/account_settings.h"
#include "main_program/settings/orbeam_setting_pages.h"
#include "tests/main_program/doc/vantyx_doc_fixture.h"
#include "tests/main_program/startup/startup_fixture.h"

namespace {

using namespace vantyx_doc_testing;

TEST_F(VantyxDocTest, ALockHeldByAnotherProgramShowsTheWaitOnceUntilTheLockComes) {
  ChildProcess helper = StartHelper();
  ASSERT_EQ(Ask(helper, "lock"), "locked 0");
  // Let go only once the document said it waits: its lock then blocks until the other
  // program's release.
  m_sink.onWaitBegins = [&] { EXPECT_TRUE(helper.WriteLine("unlock")); };
  EXPECT_EQ(m_doc->LockStorage(StorageLockMode::kWrite), S_OK);
  EXPECT_EQ(m_sink.TakeWaits(), (Calls{"wait begins", "wait ends"}));
  EXPECT_EQ(helper.ReadLine().value_or("(no answer)"), "unlocked 0");
  EXPECT_EQ(m_doc->UnlockStorage(StorageLockMode::kWrite), S_OK);
  m_sink.onWaitBegins = nullptr;
  // The other program waits for the document as before.
  EXPECT_EQ(Ask(helper, "lock"), "locked 0");
  EXPECT_EQ(Ask(helper, "unlock"), "unlocked 0");
  EXPECT_TRUE(m_sink.TakeWaits().empty());
  EXPECT_TRUE(m_sink.Take().empty());
  EXPECT_TRUE(helper.WriteLine("quit"));
  EXPECT_EQ(helper.Wait(), 0);
}

TEST_F(VantyxDocTest, AFreeLockAndOneNestedInTheDocumentsOwnHoldShowNothing) {
  ChildProcess helper = StartHelper();  // another program on the account, not holding it
  {
    platform::AutoLock views(m_doc->ViewsLock());
    CStorageLockGuard outer(m_doc.get(), StorageLockMode::kWrite);
    ASSERT_TRUE(outer.Locked());
    CStorageLockGuard inner(m_doc.get(), StorageLockMode::kRead);
    EXPECT_EQ(inner.Result(), S_OK);
  }
  EXPECT_EQ(m_doc->LockStorage(StorageLockMode::kRead), S_OK);
  EXPECT_EQ(m_doc->UnlockStorage(StorageLockMode::kRead), S_OK);
  EXPECT_TRUE(m_sink.TakeWaits().empty());
  EXPECT_TRUE(helper.WriteLine("quit"));
  EXPECT_EQ(helper.Wait(), 0);
}

// The settings pages lock the account through the document: a wait for another program
// shows as the document's own does, and the page does its work once the lock comes.
TEST_F(VantyxDocTest, TheSettingsPagesShowTheWaitForAnotherProgram) {
  OrbeamAccountDocument port(*m_doc);
  startup_test::ScriptedPrompt prompt;
  const struct {
    const char* name;
    std::function<bool()> run;  // true when the page did its work
  } rows[] = {
      {"synchronize page",
       [&] {
         SynchronizeSettings page(*m_doc, prompt);
         page.Load();
         return page.m_state == SynchronizeSettings::COMPUTER_SYNC_ON;
       }},
      {"credentials",
       [&] {
         std::u16string email, password;
         return settings::ReadCredentials(*m_doc, &email, &password) && password == u"pw";
       }},
      {"the pages' port",
       [&] {
         settings::CAccountSettingLock lock(port, StorageLockMode::kWrite);
         return lock.Locked() && lock.Setting();
       }},
  };
  ChildProcess helper = StartHelper();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(Ask(helper, "lock"), "locked 0");
    m_sink.onWaitBegins = [&] { EXPECT_TRUE(helper.WriteLine("unlock")); };
    EXPECT_TRUE(row.run());
    EXPECT_EQ(m_sink.TakeWaits(), (Calls{"wait begins", "wait ends"}));
    EXPECT_EQ(helper.ReadLine().value_or("(no answer)"), "unlocked 0");
    m_sink.onWaitBegins = nullptr;
    // With nothing held the page shows nothing.
    EXPECT_TRUE(row.run());
    EXPECT_TRUE(m_sink.TakeWaits().empty());
  }
  EXPECT_TRUE(helper.WriteLine("quit"));
  EXPECT_EQ(helper.Wait(), 0);
}

}  // namespace
