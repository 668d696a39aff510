// Fakes of the record commands' surroundings: dialogs that answer from a script and note
// the storage locks held whenever they are shown, a port that counts the storage locks
// and can fail the k-th call of the databases it opens, and a host that counts reloads.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "main_program/views/data_view_dialogs.h"
#include "main_program/views/vantyx_contact_view.h"
#include "platform/base/convert.h"
#include "platform/fs/module_path.h"
#include "tests/main_program/views/view_fixture.h"

namespace views_test {

// A database whose calls that can fail fail from the k-th on (0: never).
struct FailCounter {
  int calls = 0;
  int failAt = 0;
  bool Next() { return ++calls == failAt; }
};

class FailingDataBase final : public CLocalDataBase {
 public:
  FailingDataBase(IDataBase* database, FailCounter* counter) : CLocalDataBase(database), m_counter(counter) {}

#define FAIL_OR(call) \
  if (m_counter->Next()) return E_FAIL; \
  return CLocalDataBase::call
  HRESULT MoveTo(DWORD origin, LONG position) override { FAIL_OR(MoveTo(origin, position)); }
  HRESULT MarkRecord(DWORD record) override { FAIL_OR(MarkRecord(record)); }
  HRESULT UnmarkRecord(DWORD record) override { FAIL_OR(UnmarkRecord(record)); }
  HRESULT DeleteRecord(DWORD record) override { FAIL_OR(DeleteRecord(record)); }
  HRESULT Flush() override { FAIL_OR(Flush()); }
  HRESULT SetInt(RECORD_FIELD field, INT value) override { FAIL_OR(SetInt(field, value)); }
  HRESULT GetInt(RECORD_FIELD field, INT* value) override { FAIL_OR(GetInt(field, value)); }
  HRESULT SetLong(RECORD_FIELD field, LONG value) override { FAIL_OR(SetLong(field, value)); }
  HRESULT SetInt64(RECORD_FIELD field, INT64 value) override { FAIL_OR(SetInt64(field, value)); }
  HRESULT RemoveField(RECORD_FIELD field) override { FAIL_OR(RemoveField(field)); }
  HRESULT GetFieldString(RECORD_FIELD field, WCHAR** text, DWORD* capacity) override {
    FAIL_OR(GetFieldString(field, text, capacity));
  }
  HRESULT SetFieldString(RECORD_FIELD field, const WCHAR* text, DWORD length) override {
    FAIL_OR(SetFieldString(field, text, length));
  }
  HRESULT AppendRecord(DWORD* record) override { FAIL_OR(AppendRecord(record)); }
  HRESULT GetFieldDescriptors(const DB_COLUMN_DESC** columns, DWORD* count) override {
    FAIL_OR(GetFieldDescriptors(columns, count));
  }
#undef FAIL_OR

 private:
  FailCounter* m_counter;
};

class CommandPort : public CountingPort {
 public:
  using CountingPort::CountingPort;
  // Locks are counted on the test's thread only: the views' loaders take their own.
  HRESULT LockStorage(StorageLockMode mode) override {
    const HRESULT hr = CountingPort::LockStorage(mode);
    if (SUCCEEDED(hr) && std::this_thread::get_id() == owner) ++held[mode];
    return hr;
  }
  // With `refuse` set, a commit (an unlock that flushes) answers it, as a storage that did
  // not take the scope. (A scope left without its commit is released without the flush:
  // Held() sums the modes.)
  HRESULT UnlockStorage(StorageLockMode mode) override {
    if (std::this_thread::get_id() == owner) --held[mode];
    const HRESULT hr = CountingPort::UnlockStorage(mode);
    return FAILED(refuse) && LockFlushes(mode) ? refuse : hr;
  }
  HRESULT refuse = S_OK;
  // Calls fail on the test's thread only: a loader's reads are no step of the command.
  CLocalDataBase* OpenLocalDataBase(BOOL create, DWORD type) override {
    CLocalDataBase* database = CountingPort::OpenLocalDataBase(create, type);
    if (!database || !counter.failAt || std::this_thread::get_id() != owner) return database;
    auto* failing = new (std::nothrow) FailingDataBase(database, &counter);
    database->Release();
    return failing;
  }
  int Held() const {
    int sum = 0;
    for (const auto& [mode, n] : held) sum += n;
    return sum;
  }
  std::map<StorageLockMode, int> held;
  FailCounter counter;
  std::thread::id owner = std::this_thread::get_id();
};

class ReloadCountingHost : public FakeHost {
 public:
  void SetItemCount(DWORD tab, DWORD count) override {
    ++itemCountCalls;
    FakeHost::SetItemCount(tab, count);
  }
  int itemCountCalls = 0;
};

class FakeDialogs : public IDataViewDialogs {
 public:

  int MessageBox(const std::u16string& text, UINT type) override {
    Shown();
    if (whileOpen) whileOpen();
    messages.push_back(text);
    types.push_back(type);
    return answers.empty() ? DV_IDOK : Next(answers);
  }
  bool ChooseFavoriteFolder(const WCHAR*, UINT, std::u16string* name, bool* root) override {
    Shown();
    if (whileOpen) whileOpen();
    *name = folder;
    *root = folder.empty();
    return favoriteOk;
  }
  bool ManageFavorites(const WCHAR*, UINT) override {
    Shown();
    return false;
  }
  bool EditContact(ContactEntries* entries, bool edit, DWORD mode) override {
    Shown();
    contactIn = *entries;
    contactEdit = edit;
    ContactDialogValues values;
    FillAddContactDialog(*entries, &values);
    if (editValues) editValues(&values);
    *entries = BuildContactColumns(values, mode);
    return contactOk;
  }
  void ShowContact(const ContactEntries& entries) override {
    Shown();
    shownContact = entries;
  }
  bool RunImportWizard(const std::u16string& formatTitle, const std::u16string& fileTitle, DWORD kind,
                       ImportChoice* choice) override {
    Shown();
    titles = {formatTitle, fileTitle};
    wizardKind = kind;
    *choice = import;
    return wizardOk;
  }
  bool RunExportWizard(const std::u16string& formatTitle, const std::u16string& fileTitle, DWORD kind,
                       ExportChoice* choice) override {
    Shown();
    titles = {formatTitle, fileTitle};
    wizardKind = kind;
    *choice = exportChoice;
    return wizardOk;
  }
  bool GetClipboardText(std::u16string* text) override {
    *text = clipboard;
    return hasClipboard;
  }
  void SetClipboardText(const std::u16string& text) override { clipboard = text; }
  void RememberFolder(const std::u16string& folder) override { remembered.push_back(folder); }

  std::vector<std::u16string> messages;
  std::vector<std::u16string> remembered;  // the folders RememberFolder was given, in order
  std::vector<UINT> types;
  std::vector<int> answers;  // message box answers in order; IDOK when none is left
  std::u16string folder;     // empty: the root entry
  bool favoriteOk = true;
  bool contactOk = true;
  bool contactEdit = false;
  ContactEntries contactIn;
  ContactEntries shownContact;
  std::function<void(ContactDialogValues*)> editValues;
  bool wizardOk = true;
  ImportChoice import;
  ExportChoice exportChoice;
  std::vector<std::u16string> titles;
  DWORD wizardKind = 0;
  std::u16string clipboard;
  bool hasClipboard = true;
  int locksAtDialogs = 0;  // storage locks held while a dialog or prompt was open
  std::function<void()> whileOpen;  // what happens while a question or the folder chooser is open
  CommandPort* port = nullptr;

 private:
  void Shown() { locksAtDialogs += port ? port->Held() : 0; }
  static int Next(std::vector<int>& answers) {
    const int answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
};

// The record commands' fixture: a port that counts locks, dialogs, a counting host, and
// the delivered CSV formats in the document's program folder.
class CommandTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    const std::filesystem::path formats = platform::GetExecutableFolder();
    std::filesystem::create_directories(m_root / "helper");
    for (const char* file : {"ImportExportFormatList.xml", "SmsCsvFormat.xml", "CallLogCsvFormat.xml",
                             "ContactCsvFormat.xml"})
      std::filesystem::copy_file(formats / file, std::filesystem::path(m_root / "helper") / file,
                                 std::filesystem::copy_options::overwrite_existing);
    m_commandPort = std::make_unique<CommandPort>(*m_doc);
    m_dialogs.port = m_commandPort.get();
  }
  void TearDown() override {
    m_commandPort.reset();
    ViewTest::TearDown();
  }

  template <class View>
  std::unique_ptr<View> Make(DWORD tab = 0, LONG folder = -1) {
    auto view = std::make_unique<View>(m_commandPort.get());
    view->SetHost(&m_reloads);
    view->SetDialogs(&m_dialogs);
    view->OnInitialUpdate();
    EXPECT_TRUE(ChooseTab(m_reloads, *view, tab, folder));
    return view;
  }
  // Empties the record databases.
  void ResetData() {
    CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
    for (DWORD type : {DOC_SOURCE_SMS, DOC_SOURCE_CALL_LOG, DOC_SOURCE_CONTACT}) {
      auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, type));
      ASSERT_EQ(db->RemoveAll(), S_OK);
      ASSERT_EQ(db->Flush(), S_OK);
    }
  }
  // Selects the rows of the current tab that show `records`.
  void Select(CDataView& view, const std::vector<DWORD>& records) {
    const DWORD tab = DWORD(view.CurrentTab());
    view.ShowTab(tab, TRUE);
    std::vector<DWORD> rows;
    for (DWORD row = 0; row < view.ShownRows(tab); ++row)
      for (DWORD record : records)
        if (view.RecordOfRow(tab, row) == LONG(record)) rows.push_back(row);
    ASSERT_EQ(rows.size(), records.size());
    m_reloads.selected[tab] = rows;
  }
  // Sets an int field of a record.
  void SetInt(DWORD type, DWORD record, RECORD_FIELD field, INT value) {
    CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
    auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, type));
    ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
    ASSERT_EQ(db->SetInt(field, value), S_OK);
    ASSERT_EQ(db->Flush(), S_OK);
  }
  // Each record as "text|marked|flags|folder" (absent: "-"), from a fresh read.
  std::vector<std::string> Snapshot(DWORD type, RECORD_FIELD textField, RECORD_FIELD flagsField,
                                    RECORD_FIELD folderField) {
    CStorageLockGuard lock(Storage(), StorageLockMode::kRead);
    auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, type));
    std::vector<std::string> rows;
    if (!db) return rows;
    for (DWORD record = 0; record < db->GetRecordCount(); ++record) {
      EXPECT_EQ(db->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
      std::u16string text;
      CRecordView::ReadText(db.Get(), textField, &text);
      INT flags = 0;
      LONG folder = 0;
      const bool hasFlags = SUCCEEDED(db->GetInt(flagsField, &flags));
      const bool hasFolder = folderField && SUCCEEDED(db->GetLong(folderField, &folder));
      rows.push_back(platform::Utf16ToUtf8(text) + "|" + (db->IsRecordMarked() ? "M" : "-") + "|" +
                     (hasFlags ? std::to_string(flags) : "-") + "|" + (hasFolder ? std::to_string(folder) : "-"));
    }
    return rows;
  }
  std::vector<std::string> Messages(DWORD type = DOC_SOURCE_SMS) {
    return Snapshot(type, SMS_FIELD_TEXT, SMS_FIELD_FLAGS, SMS_FIELD_FOLDER);
  }
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = m_root / name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }

  std::unique_ptr<CommandPort> m_commandPort;
  ReloadCountingHost m_reloads;
  FakeDialogs m_dialogs;
};

}  // namespace views_test
