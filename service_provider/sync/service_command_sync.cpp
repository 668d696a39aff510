/*
 * Runs one synchronisation pass for a handler described by its SYNC_HANDLER_KIND. The kind's
 * command, or kServiceStorageEventSynchronzeAll, starts RunPass, which keeps passes from
 * overlapping and raises the kind's fail event. Synchronize, under the handler lock, loads the
 * mark time and the account settings, builds the request, posts it to the servlet and hands the
 * reply to SaveFile. SaveFile parses the reply into items, makes sure the record database exists,
 * appends the items whose time it does not already hold in slices of the write lock, then saves
 * the new mark time and drops the parsed items.
 */
#include "service_provider/sync/service_command_sync.h"

#include <new>

#include "common/interfaces/storage_lock.h"
#include "common/net/endpoints.h"
#include "common/net/network_http.h"
#include "common/settings/out_text.h"
#include "common/trace/trace.h"
#include "common/vocabulary/account_setting_ids.h"
#include "common/vocabulary/record_fields.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/convert.h"
#include "platform/base/wstr.h"
#include "service_provider/commands/record_index.h"
#include "service_provider/sync/sync_servlet.h"

using platform::ComPtr;

namespace {

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_DEBUGGER | TRACE_TIME;
// Every pass posts its form-encoded request to this servlet path on the configured sync host.
constexpr const WCHAR* kServletObject = u"servlet/SyncJson";
constexpr const WCHAR* kUserAgent = u"Orbeam.exe";
constexpr const WCHAR* kFormHeader = u"Content-Type: application/x-www-form-urlencoded\r\n";

// A reply stream that refuses to grow past the cap and remembers that it did.
class CReplyStream : public CStreamBuffer {
 public:
  // A write that would take the length past kSyncReplyMaxBytes stores nothing and returns 0. Once
  // that has happened, every later write is refused too, even a small one.
  DWORD Write(const void* buffer, DWORD count) override {
    if (m_bOver || GetLength() + count > kSyncReplyMaxBytes) {
      m_bOver = true;
      return 0;
    }
    return CStreamBuffer::Write(buffer, count);
  }
  bool IsOver() const { return m_bOver; }

 private:
  bool m_bOver = false;
};

// Returns an empty string on a failed read. A read that succeeds but yields no text is turned into
// E_FAIL, so callers can treat a missing setting as a failure.
std::u16string SettingText(ISmartStore* setting, DWORD id, HRESULT* hr) {
  OutText text;
  *hr = setting->GetString(id, nullptr, &text.pszText, &text.cchText);
  std::u16string value;
  if (SUCCEEDED(*hr) && text.pszText) value = text.pszText;
  if (SUCCEEDED(*hr) && !text.pszText) *hr = E_FAIL;
  return value;
}

}  // namespace

// Reads in the order email, password, then (only with withMacs) the MAC list, all under one read
// lock. The first failing read stops the rest, leaves their fields untouched and its result is
// returned.
HRESULT ReadAccountSettings(IServiceStorage* storage, bool withMacs, ACCOUNT_SETTINGS* out) {
  // Released also when a read throws: the handlers catch it and go on.
  return WithAccountSetting(storage, StorageLockMode::kRead, [&](ISmartStore* setting) {
    HRESULT hr = S_OK;
    out->email = SettingText(setting, SETTING_ACCOUNT_EMAIL, &hr);
    if (SUCCEEDED(hr)) out->password = SettingText(setting, SETTING_ACCOUNT_PASSWORD, &hr);
    if (SUCCEEDED(hr) && withMacs) out->macs = SettingText(setting, SETTING_ACCOUNT_COMPUTER_MAC, &hr);
    return hr;
  });
}

// Returns true only when the HTTP call reported exactly 1 and the reply stayed under its cap. A
// reply that goes over the cap reaches `reply` not at all, so the caller never sees a truncated
// body.
bool PostSyncRequest(const WCHAR* object, CStreamBuffer* request, CStreamBuffer* reply, const WCHAR* traceName) {
  // The servlet host and port come from the endpoint configuration.
  const SYNC_ENDPOINTS endpoints = GetSyncEndpoints();
  const std::u16string host = platform::Utf8ToUtf16(endpoints.servletHost);
  const DWORD length = DWORD(request->GetLength());
  // An empty request is posted with a null body and a length of 0.
  const BYTE* body = length ? request->GetBuffer(0, length) : nullptr;
  CReplyStream received;
  if (FAILED(received.InitData(4096))) return false;
  const HRESULT posted = NetworkHttpRequest(kFormHeader, body, host.c_str(), endpoints.servletPort, object,
                                            body ? length : 0, kUserAgent, &received);
  const DWORD got = DWORD(received.GetLength());
  if (received.IsOver()) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"PostSyncRequest: %s reply over its cap\r\n", traceName);
    return false;
  }
  // The received bytes are copied whatever the HTTP call returned; only the cap keeps them out.
  if (got) reply->Write(received.GetBuffer(0, got), got);
  return posted == 1;
}

CServiceCommandSync::CServiceCommandSync(IServicesProvider* owner, const SYNC_HANDLER_KIND& kind,
                                         PFN_EVENT_HANDLER listener)
    : CServiceCommandHandler(owner), m_kind(kind), m_pfnListener(listener) {}

CServiceCommandSync::~CServiceCommandSync() { StopListening(); }

// Does nothing unless InitHandler recorded a registration. Clearing the pointer makes a second
// call, such as the one in the destructor, a no-op.
void CServiceCommandSync::StopListening() {
  if (!m_pListening) return;
  m_pListening->RemoveEventHandler(kServiceStorageEventSynchronzeAll, m_pfnListener);
  m_pListening = nullptr;
}

// Registers m_pfnListener, with this handler as its context, for kServiceStorageEventSynchronzeAll
// under a read lock. A lock that cannot be taken returns the lock's result, and any exception
// becomes E_FAIL.
HRESULT CServiceCommandSync::InitHandler() {
  if (!GetOwner()) return E_UNEXPECTED;
  try {
    ComPtr<IServiceStorage> storage;
    HRESULT hr = GetAccountStorage(&storage);
    if (FAILED(hr)) return hr;
    const CStorageLockGuard lock(storage.Get(), StorageLockMode::kRead);
    if (!lock.Locked()) return lock.Result();
    hr = storage->AddEventHandler(kServiceStorageEventSynchronzeAll, m_pfnListener, this);
    // Only an entry of our own is removed at teardown (1: another handler's entry).
    if (hr == S_OK) m_pListening = storage;
    return hr;
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"%s::InitHandler exception\r\n", m_kind.traceName);
    return E_FAIL;
  }
}

HRESULT CServiceCommandSync::RecieveCommand(const WCHAR* name, IServiceProtocol* document, CStreamBuffer*, DWORD*,
                                            CStreamBuffer*) {
  if (!name || !document) return E_INVALIDARG;
  // Names are compared without regard to case; any other command is left alone with S_OK, and the
  // buffers are never touched.
  if (platform::WStrICmp(name, m_kind.command) != 0) return S_OK;
  return RunPass();
}

// Always returns S_OK, so the outcome of a pass, including the fail event it raises, is never
// passed back to the listener. A null event has no name and starts nothing. Event names are
// compared with case, unlike command names.
HRESULT CServiceCommandSync::SynchronizeHandler(IEvent* event) {
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"%s::SynchronizeHandler enter\r\n", m_kind.traceName);
  const WCHAR* name = event ? event->GetName() : nullptr;
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"%s::SynchronizeHandler event(%s)\r\n", m_kind.traceName, name);
  // The listener hands out events without a source, so none comes from the storage itself.
  if (name && platform::WStrCmp(name, kServiceStorageEventSynchronzeAll) == 0) RunPass();
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"%s::SynchronizeHandler exit\r\n", m_kind.traceName);
  return S_OK;
}

HRESULT CServiceCommandSync::RunPass() {
  // Read and written outside the handler lock: a request that finds a pass running is
  // dropped, and clears the flag, so the next one waits for the lock and runs.
  if (m_busy.exchange(1) != 0) {
    m_busy = 0;
    return S_OK;
  }
  // Synchronize fails only when the mark time cannot be loaded, the buffers cannot be allocated or
  // the finish event cannot be raised. Missing settings and a failed upload return S_OK, so they
  // raise no fail event.
  HRESULT hr = Synchronize();
  if (SUCCEEDED(hr)) {
    m_busy = 0;
    return S_OK;
  }
  // On failure the caller gets the result of raising the fail event, not the pass's own error.
  hr = RaiseAccountEvent(m_kind.failEvent);
  m_busy = 0;
  return hr;
}

HRESULT CServiceCommandSync::Synchronize() {
  platform::AutoLock lock(m_cs);
  OutText markTime;
  HRESULT hr = LoadMarkTime(&markTime.pszText, this, m_kind.markSetting);
  if (FAILED(hr)) return hr;
  // A missing mark is sent as "0".
  const std::u16string mark = markTime.pszText ? markTime.pszText : u"0";
  ACCOUNT_SETTINGS account;
  if (FAILED(ReadPassSettings(&account))) return S_OK;  // nothing is posted without them

  CStreamBuffer request;
  CStreamBuffer reply;
  if (FAILED(request.InitData(1024)) || FAILED(reply.InitData(4096))) return E_OUTOFMEMORY;
  MakeRequest(account, mark.c_str(), &request);  // an empty request is posted as it is
  // UploadFiles fails only on an exception, and then the pass ends with S_OK without touching
  // storage.
  if (FAILED(UploadFiles(kServletObject, &request, &reply))) return S_OK;
  // The result of SaveFile is not looked at, so the finish event is raised even for a reply that
  // could not be parsed or stored.
  SaveFile(&reply);
  return RaiseAccountEvent(m_kind.finishEvent);
}

// Unlike the other paths, this one takes the storage straight from the owner, and it always asks
// for the MAC list.
HRESULT CServiceCommandSync::ReadPassSettings(ACCOUNT_SETTINGS* account) {
  if (!GetOwner()) return E_UNEXPECTED;
  try {
    ComPtr<IServiceStorage> storage;
    HRESULT hr = GetOwner()->GetStorage(storage.Put());
    if (FAILED(hr)) return hr;
    return ReadAccountSettings(storage.Get(), true, account);
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, m_kind.requestFailed);
    return E_FAIL;
  }
}

// A short write into the stream is reported as E_OUTOFMEMORY. An exception from building the body
// is traced with the kind's request-failed text and becomes E_FAIL.
HRESULT CServiceCommandSync::MakeRequest(const ACCOUNT_SETTINGS& account, const WCHAR* markTime,
                                         CStreamBuffer* request) {
  if (!markTime || !request) return E_INVALIDARG;
  try {
    const std::string body = MakeSyncRequest(m_kind.function, account.email, account.password, markTime);
    if (request->Write(body.data(), DWORD(body.size())) != body.size()) return E_OUTOFMEMORY;
    return S_OK;
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, m_kind.requestFailed);
    return E_FAIL;
  }
}

HRESULT CServiceCommandSync::UploadFiles(const WCHAR* object, CStreamBuffer* request, CStreamBuffer* reply) {
  if (!object || !request || !reply) return E_INVALIDARG;
  try {
    // The outcome of the post is not examined: a failed one leaves the reply empty.
    PostSyncRequest(object, request, reply, m_kind.traceName);
    return S_OK;
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"%s::UploadFiles exception\r\n", m_kind.traceName);
    return E_FAIL;
  }
}

// The steps run in order: parse, make the database, store the items, save the mark. Each runs only
// if the one before succeeded. Only a null reply or a missing storage returns before ClearItems.
HRESULT CServiceCommandSync::SaveFile(CStreamBuffer* reply) {
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"%s::SaveFile enter\r\n", m_kind.traceName);
  if (!reply) return E_INVALIDARG;
  ComPtr<IServiceStorage> storage;
  HRESULT hr = GetAccountStorage(&storage);
  if (FAILED(hr)) return hr;
  try {
    const DWORD length = DWORD(reply->GetLength());
    // An empty reply reaches ParseReply as a null pointer with length 0.
    const BYTE* bytes = length ? reply->GetBuffer(0, length) : nullptr;
    std::u16string mark;
    DWORD count = 0;
    hr = ParseReply(bytes, bytes ? length : 0, &mark, &count);
    if (SUCCEEDED(hr)) {
      TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"%s::SaveFile before lock\r\n", m_kind.traceName);
      hr = OpenDataBase(storage.Get());
    }
    bool added = false;
    if (SUCCEEDED(hr)) {
      TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, m_kind.countLine, INT(count));
      hr = StoreItems(storage.Get(), &added);
    }
    // The mark moves only once the items it covers are stored and flushed, so a failure
    // on the way has the next pass fetch them again (stored ones are then skipped).
    if (SUCCEEDED(hr) && !mark.empty()) hr = SaveMarkTime(mark.c_str(), this, m_kind.markSetting);
    // The change event follows any appended record, even when a later step such as saving the mark
    // failed.
    if (added) RaiseAccountEvent(m_kind.changeEvent);
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"%s::SaveFile exception\r\n", m_kind.traceName);
    hr = E_FAIL;
  }
  // Runs after an exception too, so parsed items never carry over into the next pass.
  ClearItems();
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"%s::SaveFile exit hr = %x\r\n", m_kind.traceName, hr);
  return hr;
}

// Makes sure the kind's record database exists under a write lock, creating it when the first
// lookup fails. A lookup that reports success but yields no database counts as a failure.
HRESULT CServiceCommandSync::OpenDataBase(IServiceStorage* storage) {
  CStorageLockGuard lock(storage, StorageLockMode::kWrite);
  if (!lock.Locked()) return lock.Result();
  ComPtr<IDataBase> database;
  if (!storage->GetDataBase(m_kind.databaseKind, RECORD_DATABASE_INDEX, database.Put(), 0)) {
    storage->CreateDataBase(m_kind.databaseKind, RECORD_DATABASE_INDEX);
    if (!storage->GetDataBase(m_kind.databaseKind, RECORD_DATABASE_INDEX, database.Put(), 0)) return E_FAIL;
  }
  if (!database) return E_FAIL;
  // The handle only proves the database exists; it is dropped before the lock is committed.
  database = nullptr;
  return lock.Commit();
}

HRESULT CServiceCommandSync::StoreItems(IServiceStorage* storage, bool* added) {
  // Stored records by time, each cost once; the first record of a time wins
  // (record_index.h: how records that move between slices are still found).
  CRecordIndex<INT64> stored([this](IDataBase* database, INT64* time) {
    return SUCCEEDED(database->GetInt64(m_kind.timeField, time));
  });
  HRESULT hr = stored.Read(storage, m_kind.databaseKind, m_slices);
  if (FAILED(hr)) return hr;
  DWORD lastAdded = 0;
  // One key maker serves the whole pass, so every key made in it is made from the same pass time.
  CTimeKeyMaker keys;
  const DWORD items = GetItemCount();
  DWORD next = 0;
  const auto storeItem = [&](IDataBase* database, DWORD item) -> HRESULT {
    CRecordIndex<INT64>::Found found;
    DWORD record = 0;
    if (const HRESULT read = stored.Find(database, GetItemTime(item), &found, &record); FAILED(read)) return read;
    // The item is left undone because `next` does not advance; the outer loop reads the index
    // again and resumes from this item.
    if (found == CRecordIndex<INT64>::Found::kReadAgain) return S_FALSE;  // after this slice
    const bool known = found == CRecordIndex<INT64>::Found::kAt;
    if (!known) {
      DWORD position = 0;
      HRESULT written = database->AppendRecord(&position);
      if (SUCCEEDED(written)) written = database->MoveTo(DB_MOVE_BEGIN, LONG(position));
      if (SUCCEEDED(written)) written = WriteItem(database, item);
      if (FAILED(written)) return written;
      *added = true;
      lastAdded = position;
    }
    // A record without a key gets one made from the time of the pass; one just appended
    // has none yet.
    bool hasKey = false;
    if (known) {
      OutText key;
      const HRESULT read = database->GetFieldString(m_kind.keyField, &key.pszText, &key.cchText);
      hasKey = SUCCEEDED(read) && key.pszText && key.pszText[0];
    }
    if (!hasKey) {
      WCHAR made[kTimeKeyChars];
      // The number given to the key maker is the position of the last record appended in this pass
      // once any has been appended, otherwise the item's own index. A zero length leaves the
      // record without a key, and the write's result is not checked.
      const DWORD madeLength = keys.Make(*added ? lastAdded : item, made);
      if (madeLength) database->SetFieldString(m_kind.keyField, made, madeLength);
    }
    ++next;
    return S_OK;
  };
  // Each round walks the items not yet stored. For example, with 10 items and a first round that
  // stops after 4, `next` is 4; the index is read again and the second round walks 6 items,
  // mapping its item 0 to item 4.
  while (next < items) {
    const DWORD from = next;
    hr = WalkRecordsInSlices(
        storage, m_kind.databaseKind, StorageLockMode::kWrite, m_slices, [&](IDataBase*) { return items - from; },
        [&](IDataBase* database, DWORD item) { return storeItem(database, from + item); },
        [&stored] {
          // Tells the index that the slice's lock has been let go.
          stored.SliceEnded();
          return S_OK;
        });
    if (hr == S_FALSE) hr = E_FAIL;  // the database made before is gone
    // Ends on any failure or once every item has been stored; otherwise the index is rebuilt for
    // the next round.
    if (FAILED(hr) || next == items) return hr;
    hr = stored.Read(storage, m_kind.databaseKind, m_slices);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
