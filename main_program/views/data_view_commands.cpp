/*
 * Runs the data view's record commands on its current tab: moving records to the bin or deleting
 * them for good, restoring them, setting or clearing a favourite folder, making or editing a
 * contact, and CSV import and export. A command that works on the selection first turns rows into
 * record numbers through RecordsOfRows, under the views' lock only. The database work then runs
 * inside a CDocStorageLock guard: open the local database, position on each record with MoveTo,
 * flush, drop the database reference, then Commit. Reloads, timer restarts and message boxes come
 * after the guard's scope has ended, and TellRefusedCommit reports a refused commit.
 */
#include "main_program/views/data_view_commands.h"

#include <algorithm>

#include "common/settings/out_text.h"
#include "common/trace/trace.h"
#include "common/vocabulary/record_fields.h"
#include "main_program/csv/csv_export.h"
#include "main_program/csv/import_result.h"
#include "main_program/startup/main_strings.h"
#include "main_program/views/data_view.h"
#include "main_program/views/refused_commit.h"
#include "platform/base/format.h"
#include "platform/fs/folders.h"

using platform::ComPtr;

namespace {

// String resource ids for LoadMainString; each page-title string is a format that receives the
// command's own title.
enum : UINT {
  IDS_IMPORT_COUNT = 577,
  IDS_WAIT_FOR_SYNC = 685,
  IDS_FILE_PAGE_EXPORT = 627,
  IDS_FORMAT_PAGE_EXPORT = 628,
  IDS_FILE_PAGE_IMPORT = 625,
  IDS_FORMAT_PAGE_IMPORT = 626,
};

// What the user is told when an export wrote nothing.
std::u16string ExportFailureText(const std::u16string& path) {
  // The target's folder is checked so the message can tell a folder that does not exist from one
  // that exists but took no file.
  const std::string folder = platform::SplitPath(platform::Utf16ToUtf8(path)).folder;
  const bool folderThere = platform::GetPathKind(folder) == platform::PathKind::Folder;
  return platform::Format(u"导出失败，没有写入文件：\r\n%s\r\n\r\n%s", path,
                          folderThere ? u"无法在该位置写入文件。" : u"文件所在的文件夹不存在。");
}

// Writes the command name to both the log file and the debugger, at every trace level; each
// command's catch-all handler uses it.
void TraceException(const char16_t* where) {
  TraceOutput(TRACE_LOGFILE | TRACE_DEBUGGER, TRACE_LEVEL_ALWAYS, u"%s exception\r\n", where);
}

// FLAGS of the current record: 0 when it has none.
HRESULT ReadFlags(IDataBase* database, RECORD_FIELD field, INT* flags) {
  *flags = 0;
  // A record without the field gives flags 0 and S_OK, so callers treat it like one whose flags
  // are 0; only a failed read of a present field fails.
  return database->HasField(field) ? database->GetInt(field, flags) : S_OK;
}

}  // namespace

// Empty when no tab is current. Rows the tab no longer maps (RecordOfRow below zero) are dropped,
// so the result can be shorter than `rows` and its positions need not match theirs.
std::vector<DWORD> CDataViewCommands::RecordsOfRows(const std::vector<DWORD>& rows) {
  std::vector<DWORD> records;
  if (m_view.CurrentTab() < 0) return records;
  // Held for the whole loop so every row is mapped against one state of the tab, and released on
  // return before any storage work.
  platform::AutoLock views(m_view.Doc()->ViewsLock());
  for (DWORD row : rows) {
    const LONG record = m_view.RecordOfRow(DWORD(m_view.CurrentTab()), row);
    if (record >= 0) records.push_back(DWORD(record));
  }
  return records;
}

// Also returns 0 when cancelled, with no selection, no lock or no database; 1 needs the walk, the
// flush and the commit all to succeed.
int CDataViewCommands::DeleteSelectedItems(UINT questionId, RECORD_FIELD flagsField, BOOL permanent) {
  if (m_view.CurrentTab() < 0 || !m_view.Dialogs()) return 0;
  std::vector<DWORD> rows;
  if (!m_view.GetSelectedRows(DWORD(m_view.CurrentTab()), &rows)) return 0;
  // Mapped before the question: a reload while it is open may show other records in those rows.
  std::vector<DWORD> records = RecordsOfRows(rows);
  if (m_view.Dialogs()->MessageBox(LoadMainString(questionId), DV_MB_OKCANCEL | DV_MB_ICONQUESTION) != DV_IDOK)
    return 0;
  // From the last record down: removing one moves only those after it.
  std::sort(records.begin(), records.end(), std::greater<DWORD>());
  // After the descending sort, unique drops repeats: rows mapping to records {5, 3, 5} leave {5,
  // 3}, so no record is marked or deleted twice.
  records.erase(std::unique(records.begin(), records.end()), records.end());
  CDataViewWait wait(m_view.Host());
  int result = 0;
  bool changed = false;
  int waiting = 0;
  HRESULT committed = S_OK;
  try {
    CDocStorageLock storage(m_view.Doc(), StorageLockMode::kWrite);
    // Returning here leaves `changed` false and `committed` S_OK, so nothing is reloaded and no
    // refusal is reported.
    if (!storage.Locked()) return 0;
    auto database = ComPtr<CLocalDataBase>::Attach(m_view.Doc()->OpenLocalDataBase(FALSE, m_view.DataType()));
    if (!database) return 0;
    // Read once; a record at or past this count is skipped rather than treated as a failure.
    const DWORD count = database->GetRecordCount();
    HRESULT hr = S_OK;
    for (DWORD record : records) {
      if (record >= count) continue;
      if (!permanent) {
        // `changed` is set straight after the mark, so a failure in the next two steps still
        // flushes and commits the marked record.
        if (FAILED(hr = database->MarkRecord(record))) break;
        changed = true;
        // The cursor is positioned on the record again after MarkRecord before its flags field is
        // written.
        if (FAILED(hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record)))) break;
        if (FAILED(hr = database->SetInt(flagsField, 2))) break;
      } else {
        if (FAILED(hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record)))) break;
        INT flags = 0;
        if (FAILED(hr = ReadFlags(database.Get(), flagsField, &flags))) break;
        // A record with nonzero flags is kept and the walk goes on; each one kept adds one
        // information message later.
        if (flags != 0) {
          // Told once the lock is released.
          ++waiting;
          continue;
        }
        if (FAILED(hr = database->DeleteRecord(record))) break;
        changed = true;
      }
    }
    // Writes when the whole walk succeeded, or when it changed something before failing; a failure
    // before any change writes nothing.
    if (SUCCEEDED(hr) || changed) {
      const HRESULT flushed = database->Flush();
      database = nullptr;  // released before the lock
      committed = storage.Commit();
      if (SUCCEEDED(hr) && SUCCEEDED(flushed) && SUCCEEDED(committed)) result = 1;
      // Set even when a clean walk changed nothing, so every tab is reloaded whenever a commit was
      // attempted.
      changed = true;
    }
  } catch (...) {
    TraceException(u"CDataView::DeleteSelectedItems");
  }
  if (changed) {
    m_view.ReloadAll();
    // Only a move to the bin whose commit was accepted restarts the sync timer; a permanent delete
    // never does.
    if (!permanent && SUCCEEDED(committed)) m_view.RestartSyncTimer();
  }
  TellRefusedCommit(m_view.Dialogs(), committed);
  // One box per kept record: three flagged records give three identical messages.
  for (int i = 0; i < waiting; ++i)
    m_view.Dialogs()->MessageBox(LoadMainString(IDS_WAIT_FOR_SYNC), DV_MB_ICONINFORMATION);
  return result;
}

namespace {

// Restores the marked records among `records`: unmarked, FLAGS 4. True when something
// was changed (a failure stops the walk); the flush is the caller's.
HRESULT Undelete(IDataBase* database, const std::vector<DWORD>& records, RECORD_FIELD flagsField, bool* changed) {
  // Out-of-range records are skipped; an unmarked record is left as it is and does not count as a
  // change. The first failure returns at once, with `changed` already telling whether earlier
  // records were restored.
  const DWORD count = database->GetRecordCount();
  for (DWORD record : records) {
    if (record >= count) continue;
    HRESULT hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record));
    if (FAILED(hr)) return hr;
    if (!database->IsRecordMarked()) continue;
    if (FAILED(hr = database->UnmarkRecord(record))) return hr;
    *changed = true;
    // Positioned again after UnmarkRecord before the flags field is written, as in the delete
    // walk.
    if (FAILED(hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record)))) return hr;
    if (FAILED(hr = database->SetInt(flagsField, 4))) return hr;
  }
  return S_OK;
}

}  // namespace

// Restores the mapped selection without asking first.
int CDataViewCommands::UndeleteSelectedItems(RECORD_FIELD flagsField) {
  if (m_view.CurrentTab() < 0) return 0;
  std::vector<DWORD> rows;
  if (!m_view.GetSelectedRows(DWORD(m_view.CurrentTab()), &rows)) return 0;
  UndeleteRows(rows, flagsField, u"CDataView::UndeleteSelectedItems");
  return 0;
}

// Only a list tab qualifies. Rows 0 to shown-1 are built, e.g. 3 shown rows give {0, 1, 2}, so
// what is restored is what the tab shows, not every record in the database.
int CDataViewCommands::UndeleteAllItems(RECORD_FIELD flagsField) {
  if (m_view.CurrentTab() < 0 || DWORD(m_view.CurrentTab()) >= m_view.TabCount() ||
      m_view.TabKind(DWORD(m_view.CurrentTab())) != TAB_LIST)
    return 0;
  const DWORD shown = m_view.ShownRows(DWORD(m_view.CurrentTab()));
  if (!shown) return 0;
  std::vector<DWORD> rows(shown);
  for (DWORD row = 0; row < shown; ++row) rows[row] = row;
  UndeleteRows(rows, flagsField, u"CDataView::UndeleteAllItems");
  return 0;
}

void CDataViewCommands::UndeleteRows(const std::vector<DWORD>& rows, RECORD_FIELD flagsField,
                                     const char16_t* traceName) {
  const std::vector<DWORD> records = RecordsOfRows(rows);
  CDataViewWait wait(m_view.Host());
  bool changed = false;
  HRESULT committed = S_OK;
  try {
    CDocStorageLock storage(m_view.Doc(), StorageLockMode::kWrite);
    if (!storage.Locked()) return;
    auto database = ComPtr<CLocalDataBase>::Attach(m_view.Doc()->OpenLocalDataBase(FALSE, m_view.DataType()));
    if (!database) return;
    const HRESULT hr = Undelete(database.Get(), records, flagsField, &changed);
    if (SUCCEEDED(hr) || changed) {
      // The flush result is not checked here; only the commit result decides whether the sync
      // timer restarts.
      database->Flush();
      database = nullptr;  // released before the lock
      committed = storage.Commit();
      changed = true;
    }
  } catch (...) {
    TraceException(traceName);
  }
  if (changed) {
    if (SUCCEEDED(committed)) m_view.RestartSyncTimer();
    m_view.ReloadAll();
  }
  TellRefusedCommit(m_view.Dialogs(), committed);
}

// At least one shown row is required, but the walk then covers every record of the database, not
// just the tab's rows.
int CDataViewCommands::DeletePermanentAll(RECORD_FIELD flagsField) {
  if (m_view.CurrentTab() < 0 || !m_view.ShownRows(DWORD(m_view.CurrentTab()))) return 0;
  CDataViewWait wait(m_view.Host());
  bool changed = false;
  bool waiting = false;
  HRESULT committed = S_OK;
  try {
    CDocStorageLock storage(m_view.Doc(), StorageLockMode::kWrite);
    if (!storage.Locked()) return 0;
    auto database = ComPtr<CLocalDataBase>::Attach(m_view.Doc()->OpenLocalDataBase(FALSE, m_view.DataType()));
    if (!database) return 0;
    HRESULT hr = S_OK;
    // Runs from count-1 down to 0, and not at all when the count is 0; going downward keeps the
    // numbers of the records still to visit unchanged after each DeleteRecord.
    for (DWORD record = database->GetRecordCount(); record-- > 0;) {
      if (FAILED(hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record)))) break;
      if (!database->IsRecordMarked()) continue;
      INT flags = 0;
      if (FAILED(hr = ReadFlags(database.Get(), flagsField, &flags))) break;
      if (flags != 0) {
        // Not yet synchronised: the walk stops here; what it removed stays removed.
        waiting = true;
        break;
      }
      if (FAILED(hr = database->DeleteRecord(record))) break;
      changed = true;
    }
    // A stop at a flagged record with nothing removed before it writes nothing; a clean walk
    // commits even when it removed nothing.
    if ((SUCCEEDED(hr) && !waiting) || changed) {
      database->Flush();
      database = nullptr;  // released before the lock
      committed = storage.Commit();
      changed = true;
    }
  } catch (...) {
    TraceException(u"CDataView::DeletePermanentAll");
  }
  if (changed) m_view.ReloadAll();
  TellRefusedCommit(m_view.Dialogs(), committed);
  // At most one message, however many flagged records there are, since the walk stops at the
  // first.
  if (waiting && m_view.Dialogs())
    m_view.Dialogs()->MessageBox(LoadMainString(IDS_WAIT_FOR_SYNC), DV_MB_ICONINFORMATION);
  return 0;
}

HRESULT CDataViewCommands::AddFavorite(const WCHAR* kind, UINT rootNameId, RECORD_FIELD folderField) {
  if (m_view.CurrentTab() < 0) return 1;
  std::vector<DWORD> rows;
  if (!m_view.GetSelectedRows(DWORD(m_view.CurrentTab()), &rows)) return 1;
  // Mapped before the chooser: a reload while it is open may show other records in those rows.
  const std::vector<DWORD> records = RecordsOfRows(rows);
  std::u16string name;
  bool root = false;
  // No dialogs or a cancelled chooser gives E_FAIL; `root` asks for the root folder, looked up
  // with a null name.
  if (!m_view.Dialogs() || !m_view.Dialogs()->ChooseFavoriteFolder(kind, rootNameId, &name, &root)) return E_FAIL;
  CVantyxDoc* doc = m_view.Doc()->Document();
  if (!doc) return E_FAIL;
  // The lambda captures kind, name and root by reference; WriteFavoriteField calls it under the
  // storage lock while these locals are still alive.
  return WriteFavoriteField(
      records, folderField, [&] { return doc->FindFavoriteFolder(kind, root ? nullptr : name.c_str()); },
      u"CDataView::AddFavorite");
}

HRESULT CDataViewCommands::RemoveFavorite(RECORD_FIELD folderField) {
  if (m_view.CurrentTab() < 0) return 1;
  std::vector<DWORD> rows;
  if (!m_view.GetSelectedRows(DWORD(m_view.CurrentTab()), &rows)) return 1;
  // No finder is passed, which makes WriteFavoriteField remove the field instead of setting it.
  return WriteFavoriteField(RecordsOfRows(rows), folderField, nullptr, u"CDataView::RemoveFavorite");
}

HRESULT CDataViewCommands::WriteFavoriteField(const std::vector<DWORD>& records, RECORD_FIELD folderField,
                                              const std::function<LONG()>& findFolder, const char16_t* traceName) {
  HRESULT hr = S_OK;
  bool changed = false;
  HRESULT committed = S_OK;
  try {
    CDocStorageLock storage(m_view.Doc(), StorageLockMode::kWrite);
    if (!storage.Locked()) return storage.Result();
    // The folder is looked up only once the lock is held; without a finder, -1 is never written.
    const LONG folder = findFolder ? findFolder() : -1;
    if (findFolder && folder < 0) return E_FAIL;
    auto database = ComPtr<CLocalDataBase>::Attach(m_view.Doc()->OpenLocalDataBase(FALSE, m_view.DataType()));
    if (!database) return E_FAIL;
    for (DWORD record : records) {
      // No range check here: a record that cannot be reached stops the walk with MoveTo's error.
      if (FAILED(hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record)))) break;
      if (findFolder) {
        // A record in the bin stays where it is.
        if (database->IsRecordMarked()) continue;
        if (FAILED(hr = database->SetLong(folderField, folder))) break;
      } else if (FAILED(hr = database->RemoveField(folderField))) {
        break;
      }
      changed = true;
    }
    // The first failure wins: `hr` keeps the walk's error, else becomes the flush's, else the
    // commit's.
    if (SUCCEEDED(hr) || changed) {
      const HRESULT flushed = database->Flush();
      if (SUCCEEDED(hr)) hr = flushed;
      database = nullptr;  // released before the lock
      committed = storage.Commit();
      if (SUCCEEDED(hr)) hr = committed;
      changed = true;
    }
  } catch (...) {
    TraceException(traceName);
    hr = E_FAIL;
  }
  if (changed) m_view.ReloadAll();
  TellRefusedCommit(m_view.Dialogs(), committed);
  return hr;
}

// Exactly one selected row must still map to a record. The record is read under the read lock, the
// editor runs with no lock held, and the save runs under a separate write lock.
HRESULT CDataViewCommands::AddContact(DWORD dataType, RECORD_FIELD numberField, DWORD mode) {
  if (m_view.CurrentTab() < 0 || DWORD(m_view.CurrentTab()) >= m_view.TabCount() ||
      m_view.TabKind(DWORD(m_view.CurrentTab())) != TAB_LIST || !m_view.Dialogs())
    return E_FAIL;
  std::vector<DWORD> rows;
  if (m_view.GetSelectedRows(DWORD(m_view.CurrentTab()), &rows) != 1) return E_FAIL;
  const std::vector<DWORD> records = RecordsOfRows(rows);
  if (records.size() != 1) return E_FAIL;
  CVantyxDoc* doc = m_view.Doc()->Document();
  if (!doc) return E_FAIL;
  const DWORD record = records[0];
  ContactEntries entries;
  try {
    CDocStorageLock storage(m_view.Doc(), StorageLockMode::kRead);
    if (!storage.Locked()) return storage.Result();
    // Opened with TRUE and for the given dataType, not the view's type as the other commands use.
    auto database = ComPtr<CLocalDataBase>::Attach(m_view.Doc()->OpenLocalDataBase(TRUE, dataType));
    if (!database || record >= database->GetRecordCount()) return E_FAIL;
    HRESULT hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record));
    if (FAILED(hr)) return hr;
    OutText text;
    // A contact source copies every column, with bHasText marking the fields whose string read
    // succeeded; any other source yields a single mobile entry taken from numberField.
    if (dataType == DOC_SOURCE_CONTACT) {
      const DB_COLUMN_DESC* columns = nullptr;
      DWORD count = 0;
      if (FAILED(hr = database->GetFieldDescriptors(&columns, &count))) return hr;
      // A null `columns` ends the loop even when `count` is nonzero.
      for (DWORD i = 0; i < count && columns; ++i) {
        ContactEntry entry;
        entry.dwField = DBColumnField(columns[i]);
        if (SUCCEEDED(database->GetFieldString(entry.dwField, &text.pszText, &text.cchText))) {
          entry.bHasText = true;
          entry.text = text.Str();
        }
        entries.push_back(std::move(entry));
      }
    } else {
      ContactEntry entry;
      entry.dwField = CONTACT_FIELD_MOBILE;
      if (SUCCEEDED(database->GetFieldString(numberField, &text.pszText, &text.cchText))) {
        entry.bHasText = true;
        entry.text = text.Str();
      }
      entries.push_back(std::move(entry));
    }
  } catch (...) {
    TraceException(u"CDataView::AddContact");
    return E_FAIL;
  }
  // The sync timer is stopped while the editor is open; a cancel or a successful save restarts it,
  // a failed save leaves it stopped.
  if (m_view.Host()) m_view.Host()->KillTimer(DATA_VIEW_TIMER_SYNC);
  if (!m_view.Dialogs()->EditContact(&entries, mode == CONTACT_MODE_EDIT, mode)) {
    m_view.RestartSyncTimer();
    return S_FALSE;
  }
  HRESULT hr = E_FAIL;
  bool tried = false;
  HRESULT committed = S_OK;
  try {
    CDocStorageLock storage(m_view.Doc(), StorageLockMode::kWrite);
    if (!storage.Locked()) return storage.Result();
    auto contacts = ComPtr<CLocalDataBase>::Attach(m_view.Doc()->OpenLocalDataBase(TRUE, DOC_SOURCE_CONTACT));
    if (!contacts) return E_FAIL;
    const std::vector<ContactColumnEntry> columns = ContactColumnsOf(entries);
    tried = true;
    // Edit mode saves over the selected record; any other mode passes 0.
    hr = doc->SaveContactRecord(contacts.Get(), mode == CONTACT_MODE_EDIT ? record : 0, columns.data(),
                                DWORD(columns.size()), mode);
    // A save that stopped half-way is written too, so that no view reads a record it thinks absent.
    if (FAILED(hr)) contacts->Flush();
    contacts = nullptr;  // released before the lock
    committed = storage.Commit();
    if (SUCCEEDED(hr)) hr = committed;
  } catch (...) {
    TraceException(u"CDataView::AddContact");
    hr = E_FAIL;
  }
  // `tried` is set just before the save, so tabs reload whenever a save was attempted, failed ones
  // included.
  if (tried) m_view.ReloadAll();
  TellRefusedCommit(m_view.Dialogs(), committed);
  if (SUCCEEDED(hr)) m_view.RestartSyncTimer();
  return hr;
}

bool CDataViewCommands::FormatFilePath(LONG formatId, std::u16string* path) {
  CVantyxDoc* doc = m_view.Doc()->Document();
  CImportExportFormatList* list = doc ? doc->GetImportExportFormatList() : nullptr;
  // The format id becomes its decimal text as the lookup key, e.g. 12 gives "12", resolved against
  // the program folder.
  return list && list->GetFormatFilePath(platform::Format(u"%d", int(formatId)), doc->ProgramFolder(), path);
}

HRESULT CDataViewCommands::OnImport(void* context, UINT titleId, DWORD kind, UINT dataNameId,
                                    CSVImportRecordCallback callback) {
  if (!m_view.Dialogs()) return E_FAIL;
  const std::u16string title = LoadMainString(titleId);
  ImportChoice choice;
  // Leaving the wizard gives E_FAIL and touches no storage.
  if (!m_view.Dialogs()->RunImportWizard(platform::Format(LoadMainString(IDS_FORMAT_PAGE_IMPORT), title),
                                         platform::Format(LoadMainString(IDS_FILE_PAGE_IMPORT), title), kind, &choice))
    return E_FAIL;
  DWORD count = 0;
  CSVImportReport report;
  HRESULT committed = S_OK;
  {
    CDataViewWait wait(m_view.Host());
    try {
      std::u16string format;
      if (!FormatFilePath(choice.nFormatId, &format)) return E_FAIL;
      CDocStorageLock storage(m_view.Doc(), StorageLockMode::kWrite);
      if (!storage.Locked()) return storage.Result();
      auto database = ComPtr<CLocalDataBase>::Attach(m_view.Doc()->OpenLocalDataBase(TRUE, m_view.DataType()));
      if (!database) return E_FAIL;
      CCSVImport importer;
      const HRESULT hr = importer.LoadFormat(format.c_str());
      if (FAILED(hr)) return hr;
      // The engine flushes once after the last record when it accepted any.
      count = importer.Import(database.Get(), choice.strFile.c_str(), choice.nFormatId, choice.bAllowDuplicates,
                              context, callback);
      report = importer.Report();
      database = nullptr;  // released before the lock
      // The whole import is one scope: refused, none of its records is stored.
      committed = storage.Commit();
    } catch (...) {
      TraceException(u"CDataView::OnImport");
      return E_FAIL;
    }
  }
  // A refused commit shows its own error text instead of the count, but still reloads when records
  // were read in.
  if (FAILED(committed)) {
    m_view.Dialogs()->MessageBox(RefusedImportText(committed), DV_MB_ICONERROR);
    if (count) m_view.ReloadAll();
    return committed;
  }
  const CSVImportResultText result = ImportResultText(
      platform::FormatMessage(LoadMainString(IDS_IMPORT_COUNT), int(count), LoadMainString(dataNameId)), report);
  m_view.Dialogs()->MessageBox(result.strText, result.bWarning ? DV_MB_ICONWARNING : DV_MB_ICONINFORMATION);
  if (count) m_view.ReloadAll();
  return S_OK;
}

HRESULT CDataViewCommands::OnExport(UINT titleId, DWORD kind) {
  if (!m_view.Dialogs()) return 1;
  const std::u16string title = LoadMainString(titleId);
  ExportChoice choice;
  if (!m_view.Dialogs()->RunExportWizard(platform::Format(LoadMainString(IDS_FORMAT_PAGE_EXPORT), title),
                                         platform::Format(LoadMainString(IDS_FILE_PAGE_EXPORT), title), kind, &choice))
    return 1;
  // The file page's radios in their order, as the engine's encodings.
  static constexpr DWORD kEncodings[] = {0, 2, 1};
  // An index outside 0 to 2 returns E_INVALIDARG with no message; within range, choice 1 maps to 2
  // and choice 2 maps to 1.
  if (choice.nEncodingChoice < 0 || choice.nEncodingChoice > 2) return E_INVALIDARG;
  const HRESULT hr = ExportTo(choice.strFile, choice.nFormatId, kEncodings[choice.nEncodingChoice]);
  // A failure is never silent: the wizard has closed, so the user would see nothing else.
  if (FAILED(hr)) {
    m_view.Dialogs()->MessageBox(ExportFailureText(choice.strFile), DV_MB_ICONERROR);
    return hr;
  }
  // Only a folder the file went into is where the next picker opens.
  const size_t slash = choice.strFile.find_last_of(u'/');
  // A path with no slash remembers nothing; "/a.csv" remembers "/", and "/home/u/a.csv" remembers
  // "/home/u".
  if (slash != std::u16string::npos) m_view.Dialogs()->RememberFolder(slash ? choice.strFile.substr(0, slash) : u"/");
  m_view.Dialogs()->MessageBox(platform::Format(u"导出完成，已写入文件：\r\n%s", choice.strFile),
                               DV_MB_ICONINFORMATION);
  return hr;
}

// Only a read lock is taken, and the database is opened with FALSE. Every error leaves as a
// returned code, an exception as E_FAIL, and the wait object lives until return.
HRESULT CDataViewCommands::ExportTo(const std::u16string& path, LONG formatId, DWORD encoding) {
  CDataViewWait wait(m_view.Host());
  try {
    std::u16string format;
    if (!FormatFilePath(formatId, &format)) return E_FAIL;
    CDocStorageLock storage(m_view.Doc(), StorageLockMode::kRead);
    if (!storage.Locked()) return storage.Result();
    auto database = ComPtr<CLocalDataBase>::Attach(m_view.Doc()->OpenLocalDataBase(FALSE, m_view.DataType()));
    if (!database) return E_FAIL;
    CCSVExport exporter;
    const HRESULT hr = exporter.LoadFormat(format.c_str());
    if (FAILED(hr)) return hr;
    return exporter.Export(database.Get(), path.c_str(), formatId, encoding);
  } catch (...) {
    TraceException(u"CDataView::OnExport");
    return E_FAIL;
  }
}
