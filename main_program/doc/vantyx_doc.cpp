// Binding, account events, the frame's status and the data sources of the document.
#include "main_program/doc/vantyx_doc.h"

#include <memory>
#include <new>
#include <vector>

#include "common/account/storage_lock.h"
#include "common/events/event.h"
#include "common/module/app_data_folder.h"
#include "common/module/storage_loader.h"
#include "common/settings/out_text.h"
#include "common/trace/trace.h"
#include "main_program/doc/calendar.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/base/wstr.h"
#include "platform/fs/module_path.h"
#include "platform/kobj/named_mutex.h"
#include "platform/res/string_table.h"

using platform::ComPtr;

namespace {

constexpr DWORD kStorageTrace = 64;
constexpr DWORD kStatusTrace = 576;

// The outside library's id count is bounded: a table never holds more rows than this.
constexpr LONG kMaxHelperIds = 4096;

const char kStrings[] = "orbeam";

enum Handler { STORAGE, STATUS, SYNC };

struct Registration {
  const WCHAR* name;
  Handler handler;
};

constexpr Registration kRegistrations[] = {
    {u"ServiceStorageEventCallLog", STORAGE},
    {u"ServiceStorageEventSMS", STORAGE},
    {u"ServiceStorageEventContact", STORAGE},
    {u"ServiceStorageEventLogin", STATUS},
    {u"ServiceStorageEventLogout", STATUS},
    {u"ServiceStorageEventSynchronzeContactFinish", SYNC},
    {u"ServiceStorageEventSynchronzeSMSFinish", SYNC},
    {u"ServiceStorageEventSynchronzeCallLogFinish", SYNC},
    {u"ServiceStorageEventSynchronzeSMSFail", SYNC},
    {u"ServiceStorageEventSynchronzeCALLLOGFail", SYNC},
    {u"ServiceStorageEventSynchronzeCONTACTFail", SYNC},
    {u"ServiceStorageEventSynchronzeRunning", SYNC},
    {u"ServiceStorageEventSynchronzeConflict", SYNC},
    {u"ServiceStorageEventPasswordChangeNotification", STATUS},
    {u"ServiceStorageEventComputerAdd", STATUS},
};

struct SyncBitsOf {
  const WCHAR* name;
  DWORD bits;
};

constexpr SyncBitsOf kSyncBits[] = {
    {u"ServiceStorageEventSynchronzeContactFinish", SYNC_CONTACT_DONE},
    {u"ServiceStorageEventSynchronzeSMSFinish", SYNC_SMS_DONE},
    {u"ServiceStorageEventSynchronzeCallLogFinish", SYNC_CALL_LOG_DONE},
    {u"ServiceStorageEventSynchronzeRunning", SYNC_RUNNING},
    {u"ServiceStorageEventSynchronzeSMSFail", SYNC_SMS_DONE | SYNC_FAILED},
    {u"ServiceStorageEventSynchronzeCALLLOGFail", SYNC_CALL_LOG_DONE | SYNC_FAILED},
    {u"ServiceStorageEventSynchronzeCONTACTFail", SYNC_CONTACT_DONE | SYNC_FAILED},
    {u"ServiceStorageEventSynchronzeConflict", SYNC_CONFLICT},
};

bool Is(const WCHAR* name, const WCHAR* wanted) { return name && platform::WStrCmp(name, wanted) == 0; }

const WCHAR* EventName(IEvent* event) {
  const WCHAR* name = event ? event->GetName() : nullptr;
  return name ? name : u"";
}

DWORD KindOf(DWORD type) {
  switch (type) {
    case DOC_SOURCE_SMS: return RECORD_KIND_SMS;
    case DOC_SOURCE_CALL_LOG: return RECORD_KIND_CALL_LOG;
    case DOC_SOURCE_CONTACT: return RECORD_KIND_CONTACT;
    default: return 0;
  }
}

constexpr DB_COLUMN_DESC kProcessColumns[] = {
    {0x3000, DB_TYPE_INT, 4, 0, 0},
    {0x3001, DB_TYPE_STRING, 0, 0, 0},
    {0x3005, DB_TYPE_STRING, 0, 0, 0},
};

constexpr DB_COLUMN_DESC kActionColumns[] = {
    {0x2000, DB_TYPE_INT, 4, 0, 0},    {0x2001, DB_TYPE_INT, 4, 0, 0},    {0x2003, DB_TYPE_INT, 4, 0, 0},
    {0x2002, DB_TYPE_STRING, 0, 0, 0}, {0x2004, DB_TYPE_STRING, 0, 0, 0}, {0x2005, DB_TYPE_STRING, 0, 0, 0},
};

HRESULT SetText(IDataBase* table, DWORD field, const std::u16string& text) {
  return table->SetFieldString(field, text.c_str(), DWORD(text.size()));
}

std::u16string TimeText(const SYSTEMTIME& t) {
  return platform::Format(u"%d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

}  // namespace

CVantyxDoc::CVantyxDoc(IVantyxDocSink* sink, std::u16string account, std::string programFolder)
    : m_pSink(sink), m_strAccount(std::move(account)), m_strProgramFolder(programFolder),
      m_helper(std::move(programFolder)) {}

CVantyxDoc::~CVantyxDoc() {
  // Handlers first: once removed they neither run nor will run, so nothing below races.
  RemoveHandlers();
  m_pKeyFilter.Reset();
  m_pContactIndex.Reset();
  m_pProcessLog.Reset();
  m_pActionLog.Reset();
  m_pFormatList.Reset();
  ReleaseStorage();
  m_stFilterStart = SYSTEMTIME{};
  m_stFilterEnd = SYSTEMTIME{};
  m_bTimeFilter = FALSE;
}

BOOL CVantyxDoc::OnNewDocument(const LoginStep& login) {
  std::u16string account;
  if (!login || !login(&account)) return FALSE;
  m_strAccount = std::move(account);
  BindStorage();
  IsServiceRunning();
  ComPtr<CLocalSmartStore> setting = ComPtr<CLocalSmartStore>::Attach(GetAccountSetting());
  if (!setting) return FALSE;
  RebuildContactLookups();
  NotifyFavoritesChanged();
  return TRUE;
}

PFN_EVENT_HANDLER CVantyxDoc::HandlerOf(int handler) {
  return handler == STORAGE  ? &CVantyxDoc::StorageEventHandler
         : handler == STATUS ? &CVantyxDoc::StatusEventHandler
                             : &CVantyxDoc::SyncEventHandler;
}

void CVantyxDoc::RegisterHandlers() {
  for (const Registration& r : kRegistrations) m_pStorage->AddEventHandler(r.name, HandlerOf(r.handler), this);
}

void CVantyxDoc::RemoveHandlers() {
  if (!m_pStorage) return;
  for (const Registration& r : kRegistrations) m_pStorage->RemoveEventHandler(r.name, HandlerOf(r.handler));
}

void CVantyxDoc::ReleaseStorage() {
  RemoveHandlers();
  m_pStorage.Reset();
  m_pManager.Reset();
  if (m_lInitResult == 0) {
    CallServiceStorageUninitialize();
    m_lInitResult = 1;
  }
}

HRESULT CVantyxDoc::BindStorage() {
  ReleaseStorage();
  WCHAR* folder = nullptr;
  if (!GetAppDataFolder(&folder)) return E_FAIL;
  std::unique_ptr<WCHAR[]> ownedFolder(folder);
  m_lInitResult = CallServiceStorageInitialize(folder);
  if (m_lInitResult != 0) return E_FAIL;
  ComPtr<IServiceStorageManager> manager;
  if (CallServiciceStorageGetManager(manager.Put()) != 0 || !manager) return E_FAIL;
  m_pManager = manager;
  ComPtr<IServiceStorage> storage;
  HRESULT hr = m_pManager->GetStorage(m_strAccount.c_str(), 0, storage.Put());
  if (FAILED(hr)) return hr;
  if (!storage) return E_FAIL;
  m_pStorage = storage;
  RegisterHandlers();
  RebuildContactLookups();
  return S_OK;
}

HRESULT CVantyxDoc::StorageEventHandler(void* context, IEvent* event) {
  auto* self = static_cast<CVantyxDoc*>(context);
  const WCHAR* name = EventName(event);
  TraceOutput(kStorageTrace, TRACE_LEVEL_ALWAYS, u"CVantyxDoc::StorageEventHandler event(%s)\r\n", name);
  if (Is(name, u"ServiceStorageEventCallLog")) self->m_bDirtyCallLog.store(1);
  else if (Is(name, u"ServiceStorageEventSMS")) self->m_bDirtySms.store(1);
  else if (Is(name, u"ServiceStorageEventContact")) self->m_bDirtyContact.store(1);
  TraceOutput(kStorageTrace, TRACE_LEVEL_ALWAYS, u"CVantyxDoc::StorageEventHandler exit\r\n");
  return 0;
}

HRESULT CVantyxDoc::StatusEventHandler(void* context, IEvent* event) {
  auto* self = static_cast<CVantyxDoc*>(context);
  const WCHAR* name = EventName(event);
  TraceOutput(kStatusTrace, TRACE_LEVEL_ALWAYS, u"CVantyxDoc::StatusEventHandler event(%s)\r\n", name);
  // The empty-account check of a login runs on the GUI thread when it takes the state.
  if (Is(name, u"ServiceStorageEventLogin")) {
    self->m_lPendingLogin.store(PENDING_LOGIN);
  } else if (Is(name, u"ServiceStorageEventLogout")) {
    self->m_lPendingLogin.store(PENDING_LOGOUT);
  } else if (Is(name, u"ServiceStorageEventPasswordChangeNotification")) {
    if (self->m_pSink)
      self->m_pSink->PostMessageBox(IDS_PASSWORD_CHANGED_ELSEWHERE,
                                    platform::FindString(kStrings, IDS_PASSWORD_CHANGED_ELSEWHERE));
  } else if (Is(name, u"ServiceStorageEventComputerAdd")) {
    if (self->m_pSink)
      self->m_pSink->PostMessageBox(IDS_COMPUTER_ADDED_ELSEWHERE,
                                    platform::FindString(kStrings, IDS_COMPUTER_ADDED_ELSEWHERE));
  }
  TraceOutput(kStatusTrace, TRACE_LEVEL_ALWAYS, u"CVantyxDoc::StatusEventHandler exit\r\n");
  return 0;
}

HRESULT CVantyxDoc::SyncEventHandler(void* context, IEvent* event) {
  auto* self = static_cast<CVantyxDoc*>(context);
  const WCHAR* name = EventName(event);
  TraceOutput(kStatusTrace, TRACE_LEVEL_ALWAYS, u"CVantyxDoc::SyncEventHandler event(%s)\r\n", name);
  // Only this listener thread writes the bits; the GUI reads the pending state.
  DWORD bits = self->m_dwSyncBits.load();
  for (const SyncBitsOf& s : kSyncBits) {
    if (Is(name, s.name)) bits |= s.bits;
  }
  if (bits & (SYNC_RUNNING | SYNC_CONFLICT)) {
    self->m_lPendingSync.store(bits & SYNC_RUNNING ? PENDING_SYNC_RUNNING : PENDING_SYNC_CONFLICT);
    bits = 0;
  }
  if ((bits & SYNC_ALL_DONE) == SYNC_ALL_DONE) {
    self->m_lPendingSync.store(bits & SYNC_FAILED ? PENDING_SYNC_FAILED : PENDING_SYNC_FINISHED);
    bits = 0;
  }
  self->m_dwSyncBits.store(bits);
  TraceOutput(kStatusTrace, TRACE_LEVEL_ALWAYS, u"CVantyxDoc::SyncEventHandler exit\r\n");
  return 0;
}

void CVantyxDoc::UpdateFrameStatus() {
  const LONG login = m_lPendingLogin.exchange(PENDING_NONE);
  if (login == PENDING_LOGIN) {
    if (m_pSink) m_pSink->ShowServiceConnected();
    if (!m_bOnline.load()) SynchronizeIfEmpty();
    m_bOnline.store(TRUE);
  } else if (login == PENDING_LOGOUT) {
    if (m_pSink) m_pSink->ShowServiceDisconnected();
    m_bOnline.store(FALSE);
  }
  const LONG sync = m_lPendingSync.exchange(PENDING_NONE);
  UINT id = 0;
  switch (sync) {
    case PENDING_SYNC_RUNNING: id = IDS_SYNC_RUNNING; break;
    case PENDING_SYNC_FINISHED: id = IDS_SYNC_FINISHED; break;
    case PENDING_SYNC_FAILED: id = IDS_SYNC_FAILED; break;
    case PENDING_SYNC_CONFLICT: id = IDS_SYNC_CONFLICT; break;
    default: return;
  }
  if (m_pSink) m_pSink->SetSyncStatus(id, platform::FindString(kStrings, id));
  if (sync == PENDING_SYNC_FINISHED) BindStorage();
}

void CVantyxDoc::RebuildContactLookups() {
  platform::AutoLock views(m_csViews);
  CStorageLockGuard lock(m_pStorage.Get(), STORAGE_LOCK_READ);
  if (!lock.Locked()) return;
  BuildContactKeyFilter();
  BuildContactNumberIndex();
}

void CVantyxDoc::SynchronizeIfEmpty() {
  DWORD total = 0;
  {
    platform::AutoLock views(m_csViews);
    CStorageLockGuard lock(m_pStorage.Get(), STORAGE_LOCK_READ);
    if (!lock.Locked()) return;
    for (DWORD type : {DOC_SOURCE_SMS, DOC_SOURCE_CALL_LOG, DOC_SOURCE_CONTACT}) {
      ComPtr<CLocalDataBase> database = ComPtr<CLocalDataBase>::Attach(OpenLocalDataBase(FALSE, type));
      if (database) total += database->GetRecordCount();
    }
  }
  if (total == 0) SynchronizeAll();
}

void CVantyxDoc::IsServiceRunning() {
  if (!m_pStorage) return;
  OutText name;
  if (FAILED(m_pStorage->GetName(&name.pszText, &name.cchText))) return;
  const std::u16string mutexName = platform::Format(u"Global\\ServiceStorageAccount-Running-%s", name.Str().c_str());
  if (platform::NamedMutex::OpenExisting(mutexName)) {
    if (m_pSink) m_pSink->ShowServiceConnected();
    m_bOnline.store(TRUE);
  } else if (m_pSink) {
    m_pSink->ShowServiceDisconnected();
  }
}

HRESULT CVantyxDoc::SynchronizeAll() {
  if (!m_pStorage) return E_UNEXPECTED;
  auto event = ComPtr<Utility::CEvent>::Attach(new (std::nothrow) Utility::CEvent);
  if (!event) return E_OUTOFMEMORY;
  // The source stays in this process; listeners re-read the storage.
  if (FAILED(event->Initialize(nullptr, u"ServiceStorageEventSynchronzeAll"))) return E_OUTOFMEMORY;
  return m_pStorage->Dispatch(event.Get());
}

CLocalDataBase* CVantyxDoc::OpenLocalDataBase(BOOL create, DWORD type) {
  const DWORD kind = KindOf(type);
  if (!kind || !m_pStorage) return nullptr;
  ComPtr<IDataBase> database;
  if (!m_pStorage->GetDataBase(kind, RECORD_DATABASE_INDEX, database.Put(), 0) || !database) {
    if (!create) return nullptr;
    if (FAILED(m_pStorage->CreateDataBase(kind, RECORD_DATABASE_INDEX))) return nullptr;
    if (!m_pStorage->GetDataBase(kind, RECORD_DATABASE_INDEX, database.Put(), 0) || !database) return nullptr;
  }
  return new (std::nothrow) CLocalDataBase(database.Get());
}

IDataBase* CVantyxDoc::GetDataSource(DWORD type) {
  if (type <= DOC_SOURCE_CONTACT) return OpenLocalDataBase(FALSE, type);
  if (type == DOC_SOURCE_PROCESS_LOG || type == DOC_SOURCE_ACTION_LOG) {
    if (!Table(type)) BuildTable(type);
    return Table(type);
  }
  return nullptr;
}

std::atomic<LONG>* CVantyxDoc::DirtyFlag(DWORD type) {
  switch (type) {
    case DOC_SOURCE_SMS: return &m_bDirtySms;
    case DOC_SOURCE_CALL_LOG: return &m_bDirtyCallLog;
    case DOC_SOURCE_CONTACT: return &m_bDirtyContact;
    default: return nullptr;
  }
}

LONG CVantyxDoc::HelperIdCount(DWORD type) {
  const LONG count = type == DOC_SOURCE_PROCESS_LOG ? m_helper.GetProcessIDs(nullptr, 0)
                                                    : m_helper.GetActionIDs(nullptr, 0);
  return count > kMaxHelperIds ? kMaxHelperIds : count;
}

BOOL CVantyxDoc::IsDataChanged(DWORD type) {
  if (std::atomic<LONG>* dirty = DirtyFlag(type)) return dirty->load() ? TRUE : FALSE;
  if (type != DOC_SOURCE_PROCESS_LOG && type != DOC_SOURCE_ACTION_LOG) return FALSE;
  CDataBaseBuffer* table = Table(type);
  if (!table) return FALSE;
  const LONG count = HelperIdCount(type);
  return count >= 0 && DWORD(count) != table->GetRecordCount() ? TRUE : FALSE;
}

HRESULT CVantyxDoc::RefreshData(DWORD type) {
  if (std::atomic<LONG>* dirty = DirtyFlag(type)) {
    if (dirty->load()) BindStorage();
    dirty->store(0);
    return S_OK;
  }
  if (type != DOC_SOURCE_PROCESS_LOG && type != DOC_SOURCE_ACTION_LOG) return S_OK;
  return IsDataChanged(type) ? BuildTable(type) : S_OK;
}

HRESULT CVantyxDoc::BuildProcessLog() { return BuildTable(DOC_SOURCE_PROCESS_LOG); }
HRESULT CVantyxDoc::BuildActionLog() { return BuildTable(DOC_SOURCE_ACTION_LOG); }

HRESULT CVantyxDoc::BuildTable(DWORD type) {
  const bool process = type == DOC_SOURCE_PROCESS_LOG;
  LONG count = HelperIdCount(type);
  if (count < 0) return E_FAIL;
  std::vector<DWORD> ids(size_t(count) + 1);
  if (count > 0) {
    const LONG written = process ? m_helper.GetProcessIDs(ids.data(), count) : m_helper.GetActionIDs(ids.data(), count);
    // A count beyond the array's capacity is not believed.
    if (written < 0 || written > count) return E_FAIL;
    count = written;
  }
  ComPtr<CDataBaseBuffer>& slot = process ? m_pProcessLog : m_pActionLog;
  ComPtr<CDataBaseBuffer> table = slot;
  DWORD start = 0;
  if (table) {
    start = table->GetRecordCount();
  } else {
    table = ComPtr<CDataBaseBuffer>::Attach(new (std::nothrow) CDataBaseBuffer);
    if (!table) return E_OUTOFMEMORY;
    HRESULT hr = process ? table->InitColumns(DWORD(std::size(kProcessColumns)), kProcessColumns)
                         : table->InitColumns(DWORD(std::size(kActionColumns)), kActionColumns);
    if (FAILED(hr)) return hr;
    slot = table;
  }
  for (DWORD i = start; i < DWORD(count); ++i) {
    DWORD record = 0;
    if (process) {
      ServiceHelperProcessInfo info{};
      if (m_helper.GetProcessInfo(ids[i], &info) < 0) return E_FAIL;
      HRESULT hr = table->AppendRecord(&record);
      if (SUCCEEDED(hr)) hr = table->MoveTo(DB_MOVE_BEGIN, LONG(record));
      if (SUCCEEDED(hr)) hr = table->SetInt(0x3000, INT(info.dwValue));
      if (SUCCEEDED(hr)) hr = SetText(table.Get(), 0x3005, ServiceHelperText(info.szText1));
      if (SUCCEEDED(hr)) hr = SetText(table.Get(), 0x3001, ServiceHelperText(info.szText2));
      if (FAILED(hr)) return hr;
    } else {
      ServiceHelperActionInfo info{};
      if (m_helper.GetActionInfo(ids[i], &info) < 0) return E_FAIL;
      HRESULT hr = table->AppendRecord(&record);
      if (SUCCEEDED(hr)) hr = table->MoveTo(DB_MOVE_BEGIN, LONG(record));
      if (SUCCEEDED(hr)) hr = table->SetInt(0x2000, INT(info.dwValue1));
      if (SUCCEEDED(hr)) hr = table->SetInt(0x2001, INT(info.dwValue3));
      if (SUCCEEDED(hr)) hr = table->SetInt(0x2003, INT(info.dwValue2));
      if (SUCCEEDED(hr)) hr = SetText(table.Get(), 0x2002, ServiceHelperText(info.szText));
      if (SUCCEEDED(hr)) hr = SetText(table.Get(), 0x2004, TimeText(info.stTime1));
      if (SUCCEEDED(hr)) hr = SetText(table.Get(), 0x2005, TimeText(info.stTime2));
      if (FAILED(hr)) return hr;
    }
  }
  table->Flush();
  return S_OK;
}

HRESULT CVantyxDoc::LockStorage(DWORD flags) { return m_pStorage ? m_pStorage->Lock(flags) : E_FAIL; }

HRESULT CVantyxDoc::UnlockStorage(DWORD flags) { return m_pStorage ? m_pStorage->Unlock(flags) : E_FAIL; }

IServiceStorage* CVantyxDoc::GetStorage() {
  if (m_pStorage) m_pStorage->AddRef();
  return m_pStorage.Get();
}

CLocalSmartStore* CVantyxDoc::GetAccountSetting() {
  if (!m_pStorage) return nullptr;
  ComPtr<ISmartStore> setting;
  if (!m_pStorage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0) || !setting) return nullptr;
  auto local = ComPtr<CLocalSmartStore>::Attach(new (std::nothrow) CLocalSmartStore);
  if (!local || FAILED(local->Attach(setting.Get()))) return nullptr;
  return local.Detach();
}

std::u16string CVantyxDoc::ProgramFolder() const {
  std::string folder = m_strProgramFolder.empty() ? platform::GetExecutableFolder() : m_strProgramFolder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return platform::Utf8ToUtf16(folder);
}

CImportExportFormatList* CVantyxDoc::GetImportExportFormatList() {
  if (m_pFormatList) return m_pFormatList.Get();
  const std::u16string folder = ProgramFolder();
  if (folder.empty()) return nullptr;
  const std::u16string path = folder + platform::LoadResourceString(kStrings, IDS_FORMAT_LIST_FILE);
  auto list = ComPtr<CImportExportFormatList>::Attach(new (std::nothrow) CImportExportFormatList);
  if (!list || FAILED(list->LoadFile(path.c_str()))) return nullptr;
  m_pFormatList = list;
  return m_pFormatList.Get();
}
