/*
 * Turns the account storage's named events into atomics that the GUI thread polls. It also checks
 * whether the account's service runs and can ask for a synchronisation. Register and Unregister
 * walk one table of name and handler pairs, so removal mirrors addition. Each handler casts its
 * context back to this state and matches the event name by string comparison. Storage events stamp
 * a source's dirty flag, status events set a pending login state or post a notice to the sink, and
 * sync events gather bits across calls until one outcome can be published.
 */
#include "main_program/doc/doc_service_state.h"

#include <new>

#include "common/events/event.h"
#include "common/settings/out_text.h"
#include "common/trace/trace.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/format.h"
#include "platform/base/wstr.h"
#include "platform/kobj/named_mutex.h"
#include "platform/res/string_table.h"

using platform::ComPtr;

namespace {

constexpr DWORD kStorageTrace = 64;
constexpr DWORD kStatusTrace = 576;

const char kStrings[] = "orbeam";

enum Handler { STORAGE, STATUS, SYNC };

struct Registration {
  const WCHAR* name;
  Handler handler;
};

// Each event name registered on the storage, with its handler; Register and Unregister both
// iterate this table, so an entry added here is also removed.
constexpr Registration kRegistrations[] = {
    {kServiceStorageEventCallLog, STORAGE},
    {kServiceStorageEventSMS, STORAGE},
    {kServiceStorageEventContact, STORAGE},
    {kServiceStorageEventLogin, STATUS},
    {kServiceStorageEventLogout, STATUS},
    {kServiceStorageEventSynchronzeContactFinish, SYNC},
    {kServiceStorageEventSynchronzeSMSFinish, SYNC},
    {kServiceStorageEventSynchronzeCallLogFinish, SYNC},
    {kServiceStorageEventSynchronzeSMSFail, SYNC},
    {kServiceStorageEventSynchronzeCALLLOGFail, SYNC},
    {kServiceStorageEventSynchronzeCONTACTFail, SYNC},
    {kServiceStorageEventSynchronzeRunning, SYNC},
    {kServiceStorageEventSynchronzeConflict, SYNC},
    {kServiceStorageEventPasswordChangeNotification, STATUS},
    {kServiceStorageEventComputerAdd, STATUS},
};

struct SyncBitsOf {
  const WCHAR* name;
  DWORD bits;
};

// The bits each sync event adds. A failure still sets its source's done bit, so a failed source
// counts toward SYNC_ALL_DONE and only adds SYNC_FAILED to the outcome.
constexpr SyncBitsOf kSyncBits[] = {
    {kServiceStorageEventSynchronzeContactFinish, SYNC_CONTACT_DONE},
    {kServiceStorageEventSynchronzeSMSFinish, SYNC_SMS_DONE},
    {kServiceStorageEventSynchronzeCallLogFinish, SYNC_CALL_LOG_DONE},
    {kServiceStorageEventSynchronzeRunning, SYNC_RUNNING},
    {kServiceStorageEventSynchronzeSMSFail, SYNC_SMS_DONE | SYNC_FAILED},
    {kServiceStorageEventSynchronzeCALLLOGFail, SYNC_CALL_LOG_DONE | SYNC_FAILED},
    {kServiceStorageEventSynchronzeCONTACTFail, SYNC_CONTACT_DONE | SYNC_FAILED},
    {kServiceStorageEventSynchronzeConflict, SYNC_CONFLICT},
};

bool Is(const WCHAR* name, const WCHAR* wanted) { return name && platform::WStrCmp(name, wanted) == 0; }

// Falls back to an empty text so the traces and comparisons below get a valid pointer even for a
// null or nameless event.
const WCHAR* EventName(IEvent* event) {
  const WCHAR* name = event ? event->GetName() : nullptr;
  return name ? name : u"";
}

}  // namespace

// Any value other than STORAGE or STATUS, SYNC included, yields the sync handler.
PFN_EVENT_HANDLER CDocServiceState::HandlerOf(int handler) {
  return handler == STORAGE  ? &CDocServiceState::StorageEventHandler
         : handler == STATUS ? &CDocServiceState::StatusEventHandler
                             : &CDocServiceState::SyncEventHandler;
}

void CDocServiceState::Register(IServiceStorage* storage) {
  // Needs a non-null storage; Unregister, by contrast, ignores null.
  for (const Registration& r : kRegistrations) storage->AddEventHandler(r.name, HandlerOf(r.handler), this);
}

void CDocServiceState::Unregister(IServiceStorage* storage) {
  if (!storage) return;
  for (const Registration& r : kRegistrations) storage->RemoveEventHandler(r.name, HandlerOf(r.handler));
}

HRESULT CDocServiceState::StorageEventHandler(void* context, IEvent* event) {
  auto* self = static_cast<CDocServiceState*>(context);
  const WCHAR* name = EventName(event);
  TraceOutput(kStorageTrace, TRACE_LEVEL_ALWAYS, u"CVantyxDoc::StorageEventHandler event(%s)\r\n", name);
  // The bind count is read after the change the event reports: a bind counted later reads it.
  const LONG dirty = self->m_lBinds.load() + 1;
  // Only the named source's flag changes. Example: with m_lBinds at 2 the flag becomes 3, and
  // WasBoundSince(3) stays false until NoteBind raises the count to 3. The +1 keeps a set flag
  // nonzero even before the first bind.
  if (Is(name, kServiceStorageEventCallLog)) self->m_bDirtyCallLog.store(dirty);
  else if (Is(name, kServiceStorageEventSMS)) self->m_bDirtySms.store(dirty);
  else if (Is(name, kServiceStorageEventContact)) self->m_bDirtyContact.store(dirty);
  TraceOutput(kStorageTrace, TRACE_LEVEL_ALWAYS, u"CVantyxDoc::StorageEventHandler exit\r\n");
  return 0;
}

HRESULT CDocServiceState::StatusEventHandler(void* context, IEvent* event) {
  auto* self = static_cast<CDocServiceState*>(context);
  const WCHAR* name = EventName(event);
  TraceOutput(kStatusTrace, TRACE_LEVEL_ALWAYS, u"CVantyxDoc::StatusEventHandler event(%s)\r\n", name);
  // The empty-account check of a login runs on the GUI thread when it takes the state.
  if (Is(name, kServiceStorageEventLogin)) {
    // A login or logout replaces any pending login state the GUI has not yet taken.
    self->m_lPendingLogin.store(PENDING_LOGIN);
  } else if (Is(name, kServiceStorageEventLogout)) {
    self->m_lPendingLogin.store(PENDING_LOGOUT);
  } else if (Is(name, kServiceStorageEventPasswordChangeNotification)) {
    // Without a sink the notice is dropped; with one, the sink gets both the string id and its
    // text from the table.
    if (self->m_pSink)
      self->m_pSink->PostMessageBox(IDS_PASSWORD_CHANGED_ELSEWHERE,
                                    platform::FindString(kStrings, IDS_PASSWORD_CHANGED_ELSEWHERE));
  } else if (Is(name, kServiceStorageEventComputerAdd)) {
    if (self->m_pSink)
      self->m_pSink->PostMessageBox(IDS_COMPUTER_ADDED_ELSEWHERE,
                                    platform::FindString(kStrings, IDS_COMPUTER_ADDED_ELSEWHERE));
  }
  TraceOutput(kStatusTrace, TRACE_LEVEL_ALWAYS, u"CVantyxDoc::StatusEventHandler exit\r\n");
  return 0;
}

HRESULT CDocServiceState::SyncEventHandler(void* context, IEvent* event) {
  auto* self = static_cast<CDocServiceState*>(context);
  const WCHAR* name = EventName(event);
  TraceOutput(kStatusTrace, TRACE_LEVEL_ALWAYS, u"CVantyxDoc::SyncEventHandler event(%s)\r\n", name);
  // The bits persist between events. Example: a contact finish gives 0x01, an SMS failure adds
  // 0x0A for 0x0B, and a call-log finish adds 0x04 for 0x0F. All three done bits are then set
  // along with SYNC_FAILED, so PENDING_SYNC_FAILED is published and the bits start over.
  DWORD bits = self->m_dwSyncBits.load();
  for (const SyncBitsOf& s : kSyncBits) {
    if (Is(name, s.name)) bits |= s.bits;
  }
  // Running or conflict is published at once and discards the done bits gathered so far; when both
  // are set, running wins. Clearing the bits also keeps the all-done check below from firing on
  // the same event.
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

// Checks only that a mutex carrying the account's name exists; when it is absent the online flag
// keeps its value and is not cleared.
void CDocServiceState::CheckServiceRunning(IServiceStorage* storage) {
  if (!storage) return;
  OutText name;
  // Without the account name, neither the sink nor the online flag is touched.
  if (FAILED(storage->GetName(&name.pszText, &name.cchText))) return;
  const std::u16string mutexName = platform::Format(u"Global\\ServiceStorageAccount-Running-%s", name.Str().c_str());
  if (platform::NamedMutex::OpenExisting(mutexName)) {
    if (m_pSink) m_pSink->ShowServiceConnected();
    m_bOnline.store(TRUE);
  } else if (m_pSink) {
    m_pSink->ShowServiceDisconnected();
  }
}

HRESULT CDocServiceState::RequestSynchronization(IServiceStorage* storage) {
  if (!storage) return E_UNEXPECTED;
  // Attach adopts the new object's first reference; because the allocation is nothrow, null means
  // out of memory.
  auto event = ComPtr<Utility::CEvent>::Attach(new (std::nothrow) Utility::CEvent);
  if (!event) return E_OUTOFMEMORY;
  // The source stays in this process; listeners re-read the storage.
  if (FAILED(event->Initialize(nullptr, kServiceStorageEventSynchronzeAll))) return E_OUTOFMEMORY;
  return storage->Dispatch(event.Get());
}

// The pointer points into this state and lives as long as it does; the GUI reads and resets the
// flag through it.
std::atomic<LONG>* CDocServiceState::DirtyFlag(DWORD type) {
  switch (type) {
    case DOC_SOURCE_SMS:
      return &m_bDirtySms;
    case DOC_SOURCE_CALL_LOG:
      return &m_bDirtyCallLog;
    case DOC_SOURCE_CONTACT:
      return &m_bDirtyContact;
    default:
      return nullptr;
  }
}
