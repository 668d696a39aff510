#include <gtest/gtest.h>

#include <functional>

#include "main_program/startup/main_strings.h"
#include "main_program/views/record_import.h"
#include "main_program/views/refused_commit.h"
#include "main_program/views/view_commands.h"
#include "tests/main_program/views/command_fakes.h"

namespace views_test {
namespace {

using Rows = std::vector<std::string>;
constexpr DWORD kSmsBin = 6;

class RecordCommandsTest : public CommandTest {
 protected:
  // Five messages, times 1000 to 5000, texts "m0" to "m4".
  void AddFive(const std::vector<bool>& marked = {}) {
    std::vector<Sms> messages;
    for (int i = 0; i < 5; ++i)
      messages.push_back({u"1380000000" + std::u16string(1, char16_t(u'0' + i)), u"R",
                          u"m" + std::u16string(1, char16_t(u'0' + i)), 1000 * (i + 1), -1,
                          i < int(marked.size()) && marked[i]});
    Add(messages);
  }
};

// The edge cases of the commands, each against fake dialogs.
TEST_F(RecordCommandsTest, TheCommandCases) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const std::u16string waiting = LoadMainString(685);
  const Case cases[] = {
      {"a permanent delete tells of the unsynchronised record and removes the others",
       [&] {
         AddFive({true, true, true, false, false});
         SetInt(DOC_SOURCE_SMS, 1, SMS_FIELD_FLAGS, 2);
         auto view = Make<CVantyxSMSView>(kSmsBin);
         Select(*view, {0, 1, 2});
         EXPECT_EQ(view->DeleteSelectedItems(683, SMS_FIELD_FLAGS, TRUE), 1);
         EXPECT_EQ(m_dialogs.messages, (std::vector<std::u16string>{LoadMainString(683), waiting}));
         EXPECT_EQ(Messages(), (Rows{"m1|M|2|-", "m3|-|-|-", "m4|-|-|-"}));
       }},
      {"emptying the bin stops at the first marked record not synchronised",
       [&] {
         AddFive({true, true, true, true, false});
         SetInt(DOC_SOURCE_SMS, 2, SMS_FIELD_FLAGS, 1);
         auto view = Make<CVantyxSMSView>(kSmsBin);
         view->DeletePermanentAll(SMS_FIELD_FLAGS);
         EXPECT_EQ(m_dialogs.messages, (std::vector<std::u16string>{waiting}));
         EXPECT_EQ(Messages(), (Rows{"m0|M|-|-", "m1|M|-|-", "m2|M|1|-", "m4|-|-|-"}));
       }},
      {"restoring an unmarked record does nothing to it; a marked one gets FLAGS 4",
       [&] {
         AddFive({false, true});
         auto view = Make<CVantyxSMSView>(0);
         Select(*view, {0});
         view->UndeleteSelectedItems(SMS_FIELD_FLAGS);
         view->SelectTab(kSmsBin, -1);
         Select(*view, {1});
         view->UndeleteSelectedItems(SMS_FIELD_FLAGS);
         EXPECT_EQ(Messages(), (Rows{"m0|-|-|-", "m1|-|4|-", "m2|-|-|-", "m3|-|-|-", "m4|-|-|-"}));
         EXPECT_EQ(m_reloads.timers.count(DATA_VIEW_TIMER_SYNC), 1u);
       }},
      {"filing leaves a marked record where it is; the root entry files at folder 0",
       [&] {
         AddFive({true});
         auto view = Make<CVantyxSMSView>(kSmsBin);
         Select(*view, {0});
         EXPECT_EQ(view->AddFavorite(u"sms", 582, SMS_FIELD_FOLDER), S_OK);
         view->SelectTab(0, -1);
         Select(*view, {1});
         EXPECT_EQ(view->AddFavorite(u"sms", 582, SMS_FIELD_FOLDER), S_OK);
         EXPECT_EQ(Messages(), (Rows{"m0|M|-|-", "m1|-|-|0", "m2|-|-|-", "m3|-|-|-", "m4|-|-|-"}));
       }},
      {"a contact from a message gets the number as its mobile only",
       [&] {
         AddFive();
         auto view = Make<CVantyxSMSView>(0);
         Select(*view, {3});
         m_dialogs.contactOk = false;
         EXPECT_EQ(view->AddContact(DOC_SOURCE_SMS, SMS_FIELD_NUMBER, 1), S_FALSE);
         ASSERT_EQ(m_dialogs.contactIn.size(), 1u);
         EXPECT_EQ(m_dialogs.contactIn[0].dwField, 0x1005u);
         EXPECT_EQ(m_dialogs.contactIn[0].text, u"13800000003");
         EXPECT_FALSE(m_dialogs.contactEdit);
         // Cancel starts the delayed synchronisation again.
         EXPECT_EQ(m_reloads.timers.count(DATA_VIEW_TIMER_SYNC), 1u);
       }},
      {"an import of nothing shows the count and reloads nothing",
       [&] {
         AddFive();
         auto view = Make<CVantyxSMSView>(0);
         m_dialogs.import = {1, platform::Utf8ToUtf16(WriteFile("empty.csv", "")), FALSE};
         const int before = m_reloads.itemCountCalls;
         EXPECT_EQ(view->OnImport(nullptr, 620, FORMAT_KIND_SMS, 579, &ImportSmsCsvRecord), S_OK);
         EXPECT_EQ(m_dialogs.messages, (std::vector<std::u16string>{u"导入0条短信数据\r\n\r\n文件中没有内容。"}));
         EXPECT_EQ(m_dialogs.types, (std::vector<UINT>{DV_MB_ICONWARNING}));
         EXPECT_EQ(m_reloads.itemCountCalls, before);
         EXPECT_EQ(m_dialogs.titles, (std::vector<std::u16string>{u"选择导入短信格式", u"选择导入短信文件"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetData();
    m_dialogs = FakeDialogs();
    m_dialogs.port = m_commandPort.get();
    m_reloads.selected.clear();
    m_reloads.timers.clear();
    c.run();
    EXPECT_EQ(m_dialogs.locksAtDialogs, 0);
    EXPECT_EQ(m_commandPort->Held(), 0);
  }
}

// A question or the folder chooser runs the event loop: a refresh that reloads the rows
// meanwhile (after a synchronisation, say) puts other records under the selected rows. The
// command still acts on the record that was selected when it was chosen.
TEST_F(RecordCommandsTest, ACommandActsOnTheRecordSelectedBeforeItsQuestion) {
  struct Case {
    const char* name;
    DWORD tab;
    bool inBin;
    std::function<void(CVantyxSMSView&)> run;
    Rows after;  // m0-m4, then the two that arrived during the question
  } cases[] = {
      {"a delete to the bin", 0, false,
       [](CVantyxSMSView& v) { EXPECT_EQ(v.DeleteSelectedItems(683, SMS_FIELD_FLAGS, FALSE), 1); },
       {"m0|-|-|-", "m1|-|-|-", "m2|M|2|-", "m3|-|-|-", "m4|-|-|-", "n5|-|-|-", "n6|-|-|-"}},
      {"a permanent delete", kSmsBin, true,
       [](CVantyxSMSView& v) { EXPECT_EQ(v.DeleteSelectedItems(683, SMS_FIELD_FLAGS, TRUE), 1); },
       {"m0|M|-|-", "m1|M|-|-", "m3|M|-|-", "m4|M|-|-", "n5|M|-|-", "n6|M|-|-"}},
      {"filing", 0, false,
       [](CVantyxSMSView& v) { EXPECT_EQ(v.AddFavorite(u"sms", 582, SMS_FIELD_FOLDER), S_OK); },
       {"m0|-|-|-", "m1|-|-|-", "m2|-|-|0", "m3|-|-|-", "m4|-|-|-", "n5|-|-|-", "n6|-|-|-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetData();
    m_dialogs = FakeDialogs();
    m_dialogs.port = m_commandPort.get();
    m_reloads.selected.clear();
    AddFive(std::vector<bool>(5, c.inBin));
    auto view = Make<CVantyxSMSView>(c.tab);
    Select(*view, {2});
    ASSERT_EQ(m_reloads.selected[c.tab].size(), 1u);
    // One arrives before and one after every other in time, so the row moves in either order.
    bool arrived = false;
    m_dialogs.whileOpen = [&] {
      if (arrived) return;
      arrived = true;
      Add({{u"13900000005", u"R", u"n5", 500, -1, c.inBin}, {u"13900000006", u"R", u"n6", 9000, -1, c.inBin}});
      view->ShowTab(c.tab, TRUE);
      ASSERT_NE(view->RecordOfRow(c.tab, m_reloads.selected[c.tab][0]), 2);
    };
    c.run(*view);
    EXPECT_EQ(Messages(), c.after);
    EXPECT_EQ(m_dialogs.locksAtDialogs, 0);
    EXPECT_EQ(m_commandPort->Held(), 0);
  }
}

TEST_F(RecordCommandsTest, ImportAndExportGoThroughTheDeliveredFormats) {
  Add(std::vector<Sms>{{u"13800000001", u"R", u"你好", 1700000000000}});
  auto view = Make<CVantyxSMSView>(0);
  const std::string out = m_root / "out.csv";
  for (int choice : {0, 1, 2}) {
    SCOPED_TRACE(choice);
    m_dialogs.exportChoice = {1, platform::Utf8ToUtf16(out), choice};
    std::filesystem::remove(out);
    EXPECT_EQ(view->OnExport(623, FORMAT_KIND_SMS), S_OK);
    std::string bytes(16, '\0');
    FILE* f = std::fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    // Choice 1 writes UTF-16 (FF FE), choice 2 UTF-8 (EF BB BF), choice 0 no mark.
    const std::string head = bytes.substr(0, 2);
    if (choice == 1) {
      EXPECT_EQ(head, "\xFF\xFE");
    } else if (choice == 2) {
      EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    } else {
      EXPECT_NE(head, "\xFF\xFE");
    }
  }
  // Each written file's folder is remembered for the next picker.
  EXPECT_EQ(m_dialogs.remembered, std::vector<std::u16string>(3, platform::Utf8ToUtf16(m_root.Path())));
  m_dialogs.remembered.clear();
  m_dialogs.wizardOk = false;
  EXPECT_EQ(view->OnExport(623, FORMAT_KIND_SMS), 1);
  m_dialogs.wizardOk = true;
  // An export that writes nothing says so, naming the file and why, outside every lock.
  const std::string nowhere = m_root / "no such folder/out.csv";
  m_dialogs.exportChoice = {1, platform::Utf8ToUtf16(nowhere), 0};
  m_dialogs.messages.clear();
  EXPECT_TRUE(FAILED(view->OnExport(623, FORMAT_KIND_SMS)));
  ASSERT_EQ(m_dialogs.messages.size(), 1u);
  EXPECT_NE(m_dialogs.messages[0].find(platform::Utf8ToUtf16(nowhere)), std::u16string::npos);
  EXPECT_NE(m_dialogs.messages[0].find(u"文件夹不存在"), std::u16string::npos);
  EXPECT_EQ(m_dialogs.locksAtDialogs, 0);
  EXPECT_FALSE(std::filesystem::exists(nowhere));
  // A folder where the export failed is not where the next picker opens.
  EXPECT_TRUE(m_dialogs.remembered.empty());
  m_dialogs.messages.clear();
  // The exported message, deleted here, comes back once; a second import adds nothing.
  {
    CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
    auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, DOC_SOURCE_SMS));
    ASSERT_EQ(db->DeleteRecord(0), S_OK);
    ASSERT_EQ(db->Flush(), S_OK);
  }
  m_dialogs.import = {1, platform::Utf8ToUtf16(out), FALSE};
  view->Import();
  view->Import();
  EXPECT_EQ(Messages(), (Rows{"你好|-|1|-"}));
  EXPECT_EQ(m_dialogs.messages,
            (std::vector<std::u16string>{u"导入1条短信数据",
                                         u"导入0条短信数据\r\n\r\n有1行没有导入：\r\n第2行：与已有记录重复"}));
  EXPECT_EQ(m_reloads.timers.count(DATA_VIEW_TIMER_SYNC), 1u);
  EXPECT_EQ(m_dialogs.locksAtDialogs, 0);
}

// Every command with its k-th database call failing, for every k: the storage lock is
// released, nothing crashes, and any change of the records is followed by a reload.
// Every command that writes records, with what it reports (0 or a failure when the
// change was not stored), over the records PrepareCommand lays.
struct WritingCommand {
  const char* name;
  DWORD tab;
  std::vector<DWORD> selected;
  std::function<HRESULT(CVantyxSMSView&)> run;
};

std::vector<WritingCommand> WritingCommands() {
  const auto stored = [](int result) { return result ? S_OK : E_FAIL; };
  return {
      {"delete", 0, {0, 3}, [=](CVantyxSMSView& v) { return stored(v.DeleteSelectedItems(683, SMS_FIELD_FLAGS, FALSE)); }},
      {"delete for good", kSmsBin, {1, 2},
       [=](CVantyxSMSView& v) { return stored(v.DeleteSelectedItems(683, SMS_FIELD_FLAGS, TRUE)); }},
      {"restore", kSmsBin, {1, 2}, [](CVantyxSMSView& v) { return HRESULT(v.UndeleteSelectedItems(SMS_FIELD_FLAGS)); }},
      {"restore all", kSmsBin, {}, [](CVantyxSMSView& v) { return HRESULT(v.UndeleteAllItems(SMS_FIELD_FLAGS)); }},
      {"empty the bin", kSmsBin, {}, [](CVantyxSMSView& v) { return HRESULT(v.DeletePermanentAll(SMS_FIELD_FLAGS)); }},
      {"file", 0, {0, 3}, [](CVantyxSMSView& v) { return v.AddFavorite(u"sms", 582, SMS_FIELD_FOLDER); }},
      {"unfile", 4, {4}, [](CVantyxSMSView& v) { return v.RemoveFavorite(SMS_FIELD_FOLDER); }},
      {"make a contact", 0, {3}, [](CVantyxSMSView& v) { return v.AddContact(DOC_SOURCE_SMS, SMS_FIELD_NUMBER, 1); }},
      {"import", 0, {},
       [](CVantyxSMSView& v) { return v.OnImport(nullptr, 620, FORMAT_KIND_SMS, 579, &ImportSmsCsvRecord); }},
  };
}

class WritingCommandTest : public RecordCommandsTest {
 protected:
  // Five messages, two of them in the bin and one filed; dialogs that answer yes, import a
  // file of two messages and name a new contact; the view on the command's tab with its
  // records selected.
  std::unique_ptr<CVantyxSMSView> PrepareCommand(const WritingCommand& command) {
    ResetData();
    Add(std::vector<Sms>{{u"100", u"R", u"a", 1000},
                         {u"101", u"R", u"b", 2000, -1, true},
                         {u"102", u"R", u"c", 3000, -1, true},
                         {u"103", u"R", u"d", 4000},
                         {u"104", u"R", u"e", 5000, 0}});
    m_dialogs = FakeDialogs();
    m_dialogs.port = m_commandPort.get();
    if (m_csv.empty())
      m_csv = WriteFile("two.csv", "\xEF\xBB\xBF\"手机号码\",\"类型\",\"内容\",\"时间\"\r\n"
                                   "\"13900000001\",\"R\",\"x\",\"9000\"\r\n"
                                   "\"13900000002\",\"R\",\"y\",\"9001\"\r\n");
    m_dialogs.import = {1, platform::Utf8ToUtf16(m_csv), TRUE};
    m_dialogs.editValues = [](ContactDialogValues* v) { v->values[CONTACT_BOX_GIVEN] = u"新人"; };
    auto view = Make<CVantyxSMSView>(command.tab, 0);
    if (!command.selected.empty()) Select(*view, command.selected);
    return view;
  }

  std::string m_csv;  // a file of two messages
};

TEST_F(WritingCommandTest, AFailingDatabaseCallLeavesTheLocksBalancedAndReloadsAfterAChange) {
  for (const WritingCommand& command : WritingCommands()) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE(std::string(command.name) + ", failing call " + std::to_string(k));
      auto view = PrepareCommand(command);
      const Rows before = Messages();
      const Rows contactsBefore = Snapshot(DOC_SOURCE_CONTACT, CONTACT_FIELD_NAME_GIVEN, CONTACT_FIELD_FLAGS, {});
      const int reloads = m_reloads.itemCountCalls;
      m_commandPort->counter = FailCounter{0, k};
      (void)command.run(*view);
      const int calls = m_commandPort->counter.calls;
      m_commandPort->counter = FailCounter{};
      EXPECT_EQ(m_commandPort->Held(), 0);
      EXPECT_EQ(m_dialogs.locksAtDialogs, 0);
      const bool changed = Messages() != before || Snapshot(DOC_SOURCE_CONTACT, CONTACT_FIELD_NAME_GIVEN,
                                                            CONTACT_FIELD_FLAGS, {}) != contactsBefore;
      if (changed) {
        EXPECT_TRUE(FinishReload(m_reloads, *view));
        EXPECT_GT(m_reloads.itemCountCalls, reloads);
      }
      view.reset();
      if (calls < k) break;  // ran to the end without a failure
    }
  }
}

// A commit the storage refuses is told to the user with its reason, once the lock is let
// go; the command reports no success, and an import claims no record stored.
TEST_F(WritingCommandTest, ARefusedCommitIsToldAndNothingIsClaimed) {
  for (const HRESULT refusal : {E_FAIL, E_STORAGE_LOG_BUSY}) {
    for (const WritingCommand& command : WritingCommands()) {
      SCOPED_TRACE(std::string(command.name) + ", refused with " + std::to_string(refusal));
      auto view = PrepareCommand(command);
      m_commandPort->refuse = refusal;
      const HRESULT hr = command.run(*view);
      m_commandPort->refuse = S_OK;
      EXPECT_EQ(m_commandPort->Held(), 0);
      EXPECT_EQ(m_dialogs.locksAtDialogs, 0);
      const bool import = std::string(command.name) == "import";
      ASSERT_FALSE(m_dialogs.messages.empty());
      EXPECT_EQ(m_dialogs.messages.back(), import ? RefusedImportText(refusal) : RefusedChangeText(refusal));
      EXPECT_EQ(m_dialogs.types.back(), UINT(DV_MB_ICONERROR));
      for (const std::u16string& message : m_dialogs.messages)
        EXPECT_EQ(message.find(u"导入2条"), std::u16string::npos) << "the import is not claimed";
      // Restore and empty the bin answer 0 whatever happened; the others say it failed.
      if (std::string(command.name).rfind("restore", 0) != 0 && std::string(command.name) != "empty the bin") {
        EXPECT_TRUE(FAILED(hr)) << hr;
      }
    }
  }
}

// Refused, the import's text says why: the programs' words for each reason.
TEST(RefusedCommitTextTest, TheReasonIsNamed) {
  EXPECT_EQ(RefusedImportText(E_STORAGE_LOG_BUSY),
            u"导入失败，没有保存任何记录。\r\n\r\n另一个程序长时间占用着数据库，等待超时。请稍后再试。");
  EXPECT_EQ(RefusedChangeText(E_DATABASE_MOVED), u"更改没有保存。\r\n\r\n数据库文件已被移走或替换。");
  EXPECT_EQ(RefusedChangeText(E_FAIL), u"更改没有保存。\r\n\r\n数据库没有接受这次写入（错误 0x80004005）。");
}

}  // namespace
}  // namespace views_test
