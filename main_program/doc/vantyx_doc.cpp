// The document's start, its binding and the frame's status, and the data sources and the
// CSV format list; everything else is forwarded to the parts.
#include "main_program/doc/vantyx_doc.h"

#include <new>

#include "common/interfaces/storage_lock.h"
#include "platform/base/convert.h"
#include "platform/fs/module_path.h"
#include "platform/res/string_table.h"

using platform::ComPtr;

namespace {

const char kStrings[] = "orbeam";

}  // namespace

CVantyxDoc::CVantyxDoc(IVantyxDocSink* sink, std::u16string account, std::string programFolder)
    : m_pSink(sink),
      m_strAccount(std::move(account)),
      m_strProgramFolder(programFolder),
      m_storage(sink),
      m_service(sink),
      m_tables(std::move(programFolder)),
      m_contacts(sink, m_storage),
      m_filters(sink, m_storage, m_contacts, m_csViews),
      m_favorites(sink, m_storage, m_filters),
      m_lookups(m_storage, m_csViews, [this](ComPtr<CContactKeyFilter>& filter, ComPtr<CHashKeyStore>& index) {
        InstallLookups(filter, index);
      }) {}

CVantyxDoc::~CVantyxDoc() {
  // A lookup build in flight ends before anything it reads or installs into goes.
  m_lookups.Stop();
  // Handlers first: once removed they neither run nor will run, so nothing below races.
  m_service.Unregister(m_storage.Get());
  m_filters.Reset();
  m_contacts.Reset();
  m_tables.Reset();
  m_pFormatList.Reset();
  ReleaseStorage();
}

BOOL CVantyxDoc::OnNewDocument(const LoginStep& login) {
  std::u16string account;
  if (!login || !login(&account)) return FALSE;
  m_strAccount = std::move(account);
  const bool wasGone = m_bAccountGone.exchange(false);
  m_bMoveUnreported = false;
  // A login whose account still does not bind leaves the account gone, and the passes looking.
  if (FAILED(BindStorage()) && wasGone) m_bAccountGone = true;
  IsServiceRunning();
  const ComPtr<CLocalSmartStore> setting = AccountSetting(m_storage.Get());
  if (!setting) return FALSE;
  RebuildContactLookups();
  NotifyFavoritesChanged();
  // A login after the account was gone: the views show the account's records again, and
  // the service's state is unknown until it reports.
  if (wasGone && m_pSink) {
    m_pSink->ShowServiceDisconnected();
    m_pSink->UpdateAllViews(DOC_HINT_FILTER);
  }
  return TRUE;
}

void CVantyxDoc::ReleaseStorage() {
  platform::AutoLock views(m_csViews);
  m_service.Unregister(m_storage.Get());
  m_storage.Release();
}

HRESULT CVantyxDoc::BindOnly() {
  // A load opens its databases under the views' lock: the storage changes only between loads.
  m_csViews.AssertHeld();
  m_service.NoteBind();
  ReleaseStorage();
  const HRESULT hr = m_storage.Bind(m_strAccount);
  if (FAILED(hr)) return hr;
  m_service.Register(m_storage.Get());
  return S_OK;
}

HRESULT CVantyxDoc::BindStorage() {
  platform::AutoLock views(m_csViews);
  // A build in flight read the binding this one replaces: it is dropped.
  m_lookups.Cancel();
  const HRESULT hr = BindOnly();
  if (FAILED(hr)) return hr;
  RebuildContactLookups();
  return S_OK;
}

HRESULT CVantyxDoc::RebindStorage() {
  if (m_bRebindInPlace) return BindStorage();
  platform::AutoLock views(m_csViews);
  m_lookups.Cancel();
  const HRESULT hr = BindOnly();
  if (FAILED(hr)) return hr;
  m_lookups.Start();
  return S_OK;
}

void CVantyxDoc::InstallLookups(ComPtr<CContactKeyFilter>& filter, ComPtr<CHashKeyStore>& index) {
  m_csViews.AssertHeld();
  filter = m_filters.SetKeyFilter(std::move(filter));
  if (index) index = m_contacts.SetIndex(std::move(index));
}

void CVantyxDoc::BindAgainIfMoved() {
  if (!m_storage.DataBaseMoved()) return;
  m_bAccountGone = FAILED(BindStorage());
  m_bMoveUnreported = true;
}

void CVantyxDoc::ReportMove() {
  if (!m_bMoveUnreported.load() && m_bAccountGone.load() && SUCCEEDED(BindStorage())) {
    m_bAccountGone = false;
    m_bMoveUnreported = true;
  }
  if (!m_bMoveUnreported.exchange(false) || !m_pSink) return;
  if (m_bAccountGone.load()) {
    m_service.SetOnline(FALSE);
    m_pSink->ShowAccountGone();
  } else {
    m_pSink->ShowServiceDisconnected();
  }
  m_pSink->UpdateAllViews(DOC_HINT_FILTER);
  m_pSink->PostRefresh(0);
}

HRESULT CVantyxDoc::LockStorage(StorageLockMode mode) {
  BindAgainIfMoved();
  return m_storage.Lock(mode);
}

IServiceStorage* CVantyxDoc::GetStorage() {
  BindAgainIfMoved();
  return m_storage.GetStorage();
}

void CVantyxDoc::UpdateFrameStatus() {
  BindAgainIfMoved();
  ReportMove();
  const LONG login = m_service.TakePendingLogin();
  if (login == PENDING_LOGIN) {
    if (m_pSink) m_pSink->ShowServiceConnected();
    if (!m_service.IsOnline()) SynchronizeIfEmpty();
    m_service.SetOnline(TRUE);
  } else if (login == PENDING_LOGOUT) {
    if (m_pSink) m_pSink->ShowServiceDisconnected();
    m_service.SetOnline(FALSE);
  }
  const LONG sync = m_service.TakePendingSync();
  UINT id = 0;
  switch (sync) {
    case PENDING_SYNC_RUNNING:
      id = IDS_SYNC_RUNNING;
      break;
    case PENDING_SYNC_FINISHED:
      id = IDS_SYNC_FINISHED;
      break;
    case PENDING_SYNC_FAILED:
      id = IDS_SYNC_FAILED;
      break;
    case PENDING_SYNC_CONFLICT:
      id = IDS_SYNC_CONFLICT;
      break;
    default:
      return;
  }
  if (m_pSink) m_pSink->SetSyncStatus(id, platform::FindString(kStrings, id));
  if (sync == PENDING_SYNC_FINISHED) RebindStorage();
}

void CVantyxDoc::RebuildContactLookups() {
  platform::AutoLock views(m_csViews);
  m_lookups.Cancel();
  CStorageLockGuard lock(&m_storage, StorageLockMode::kRead);
  if (!lock.Locked()) return;
  m_filters.RebuildKeyFilter();
  m_contacts.Rebuild(m_csViews);
}

void CVantyxDoc::SynchronizeIfEmpty() {
  DWORD total = 0;
  {
    platform::AutoLock views(m_csViews);
    CStorageLockGuard lock(&m_storage, StorageLockMode::kRead);
    if (!lock.Locked()) return;
    total = m_storage.CountRecords(m_csViews);
  }
  if (total == 0) SynchronizeAll();
}

IDataBase* CVantyxDoc::GetDataSource(DWORD type) {
  if (type <= DOC_SOURCE_CONTACT) return OpenLocalDataBase(FALSE, type);
  if (CDocTables::Holds(type)) return m_tables.Get(type);
  return nullptr;
}

BOOL CVantyxDoc::IsDataChanged(DWORD type) {
  if (std::atomic<LONG>* dirty = m_service.DirtyFlag(type)) return dirty->load() ? TRUE : FALSE;
  return CDocTables::Holds(type) ? m_tables.IsChanged(type) : FALSE;
}

HRESULT CVantyxDoc::RefreshData(DWORD type) {
  if (std::atomic<LONG>* dirty = m_service.DirtyFlag(type)) {
    // A bind after the change (the one a finished synchronisation makes, or another
    // source's refresh) has read it already: each source does not bind again.
    const LONG seen = dirty->exchange(0);
    if (seen != 0 && !m_service.WasBoundSince(seen)) RebindStorage();
    return S_OK;
  }
  return CDocTables::Holds(type) ? m_tables.Refresh(type) : S_OK;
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
