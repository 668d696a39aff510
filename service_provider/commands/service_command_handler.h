// Command handlers: each account session offers every protocol document it receives to
// the first handler that claims the document's command (or notification) name, sends
// what the handler wrote into the send buffer when the handler asks for it, and gives
// every handler an idle step when the line is quiet. CServiceCommandHandler is their
// base and carries the helpers that the synchronisation handlers share.
#pragma once

#include "common/events/event_dispatcher.h"
#include "common/interfaces/storage_lock.h"
#include "common/streams/stream_buffer.h"
#include "platform/sync/clock.h"
#include "platform/sync/critical_section.h"
#include "service_provider/base/service_protocol.h"
#include "service_provider/base/services_provider.h"
#include "service_provider/commands/record_slices.h"

inline constexpr IID IID_IServiceCommandHandler = platform::MakeGuid("{23DA9005-1467-4902-8089-5283FCC32639}");

// What the session does after a handler call (the out-value "action").
enum : DWORD {
  SERVICE_ACTION_NONE = 0,
  SERVICE_ACTION_SEND = 1,  // send the send buffer
  SERVICE_ACTION_END = 2,   // end the session (in the idle pass; after a document it stops the current read)
};

// A handler's type code: four ASCII letters, the first in the high byte ("SCAL" is 0x5343414C).
constexpr DWORD ServiceCommandType(const char (&letters)[5]) {
  return DWORD(BYTE(letters[0])) << 24 | DWORD(BYTE(letters[1])) << 16 | DWORD(BYTE(letters[2])) << 8 |
         DWORD(BYTE(letters[3]));
}

// The dispatcher operations come first, in the slots of IEventDispatcher (without its
// destructor): the interface answers QueryInterface for itself and IUnknown only.
struct IServiceCommandHandler : IUnknown {
  virtual HRESULT AddEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback, void* context) = 0;  // 3
  virtual HRESULT RemoveEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback) = 0;              // 4
  virtual HRESULT Dispatch(IEvent* event) = 0;                                                        // 5
  virtual BOOL IsEventRegistered(const WCHAR* name) = 0;                                              // 6
  virtual DWORD GetHandlerType() = 0;                                                                 // 7
  // The handler's static array of names (not a copy) and its count; null entries never match.
  virtual DWORD GetCommandNames(const WCHAR* const** names) = 0;  // 8
  virtual HRESULT RecieveCommand(const WCHAR* name, IServiceProtocol* document, CStreamBuffer* receiveBuffer,
                                 DWORD* action, CStreamBuffer* sendBuffer) = 0;                  // 9
  virtual HRESULT SendCommand(const WCHAR* name, DWORD* action, CStreamBuffer* sendBuffer) = 0;  // 10
  virtual HRESULT ReceiveNotification(const WCHAR* name, IServiceProtocol* document, CStreamBuffer* receiveBuffer,
                                      INT* returnCode, DWORD* action, CStreamBuffer* sendBuffer) = 0;  // 11
  // Non-zero when the action it reports is valid.
  virtual BOOL OnIdle(DWORD* action, CStreamBuffer* sendBuffer) = 0;  // 12
};

// The embedded dispatcher is never initialised: it keeps handler entries but never calls
// them. Handlers that need cross-process events register on the account storage.
class CServiceCommandHandler : public IServiceCommandHandler, public CEventDispatcher {
 public:
  // Keeps the owner session with one reference (it may be null).
  explicit CServiceCommandHandler(IServicesProvider* owner);
  ~CServiceCommandHandler() override;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT AddEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback, void* context) override;
  HRESULT RemoveEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback) override;
  HRESULT Dispatch(IEvent* event) override;
  BOOL IsEventRegistered(const WCHAR* name) override;
  DWORD GetCommandNames(const WCHAR* const** names) override;
  HRESULT RecieveCommand(const WCHAR* name, IServiceProtocol* document, CStreamBuffer* receiveBuffer, DWORD* action,
                         CStreamBuffer* sendBuffer) override;
  HRESULT SendCommand(const WCHAR* name, DWORD* action, CStreamBuffer* sendBuffer) override;
  HRESULT ReceiveNotification(const WCHAR* name, IServiceProtocol* document, CStreamBuffer* receiveBuffer,
                              INT* returnCode, DWORD* action, CStreamBuffer* sendBuffer) override;
  BOOL OnIdle(DWORD* action, CStreamBuffer* sendBuffer) override;

  // A new protocol document made from the string-table template `id` (up to 1024
  // characters). E_INVALIDARG, E_FAIL for a missing text, E_OUTOFMEMORY, or the load's result.
  static HRESULT CreateProtocol(IServiceProtocol** document, UINT id);
  // A new text of a process-wide counter and the local hour, minute and second.
  static HRESULT MakeProtocolUuid(WCHAR** uuid);
  // Gives the document a new protocol uuid and names its command `name`, with a new
  // command uuid.
  static HRESULT StampCommand(IServiceProtocol* document, const WCHAR* name);
  // A new text of the local time to the millisecond, year first.
  static HRESULT GetTimeStamp(WCHAR** stamp);
  // The account setting `id` as a new text; "0" when it holds none.
  static HRESULT LoadMarkTime(WCHAR** markTime, CServiceCommandHandler* handler, DWORD id);
  // Stores the text in the account setting `id` and writes the setting document.
  static HRESULT SaveMarkTime(const WCHAR* markTime, CServiceCommandHandler* handler, DWORD id);
  // selector * 10^12 + the local time as the number YYYYMMDDhhmmss, in decimal into a
  // buffer with room for kTimeKeyChars characters; the count written, 0 on failure.
  static constexpr DWORD kTimeKeyChars = 21;
  static DWORD MakeTimeKey(DWORD selector, WCHAR* buffer);
  static HRESULT LogProtocol(IServiceProtocol* document);
  // After the server accepted the PC's contact changes: copies the new values into the
  // synchronised fields of modified contacts and clears the pending bits, of every record
  // that carries them or, with `accept`, of those it accepts (asked at the record, under
  // the lock). Walks the records in slices (record_slices.h), each its own Lock(kWrite);
  // a record that moves between two slices may be missed, and keeps its bits. 1 when the
  // account has no contact database.
  using PENDING_FILTER = std::function<bool(IDataBase* database)>;
  static HRESULT ClearPendingFlags(CServiceCommandHandler* handler, const PENDING_FILTER& accept = {},
                                   const RECORD_SLICES& slices = {});

 protected:
  IServicesProvider* GetOwner() const { return m_pOwner.Get(); }
  // The owner's account storage; E_UNEXPECTED without an owner.
  HRESULT GetAccountStorage(platform::ComPtr<IServiceStorage>* storage) const;
  // Raises `name` on the account storage's dispatcher (RaiseStorageEvent).
  HRESULT RaiseAccountEvent(const WCHAR* name) const;
  // Runs use(ISmartStore*) on the account's setting document under the account's lock
  // (::WithAccountSetting).
  template <class Use>
  HRESULT WithAccountSetting(StorageLockMode mode, Use&& use) const {
    platform::ComPtr<IServiceStorage> storage;
    const HRESULT hr = GetAccountStorage(&storage);
    if (FAILED(hr)) return hr;
    return ::WithAccountSetting(storage.Get(), mode, std::forward<Use>(use));
  }

  platform::CriticalSection m_cs;  // for the derived class's own use

 private:
  platform::RefCount m_cRef;
  platform::ComPtr<IServicesProvider> m_pOwner;
};

// The time keys of a run of records, as MakeTimeKey makes them: the clock is read for
// every key, and the local time's number is formatted again only when its second moved.
class CTimeKeyMaker {
 public:
  DWORD Make(DWORD selector, WCHAR* buffer);

 private:
  SYSTEMTIME m_time{};
  bool m_bKnown = false;
  uint64_t m_qwDigits = 0;
};

// True when the handler's name array holds `name` (A-Z case folded).
BOOL ServiceCommandHandlerClaims(IServiceCommandHandler* handler, const WCHAR* name);
