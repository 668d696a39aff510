// IEventDispatcher and CEventDispatcher: named, machine-wide events. A dispatcher has a
// name; handlers registered on it for an event name are called on its listener thread
// whenever any process raises that event on a dispatcher of the same name. The kernel
// event behind a (dispatcher, event) pair is the manual-reset named event
// "Global\EventDistacher-<dispatcher>-<event>".
#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "common/events/event.h"
#include "platform/sync/critical_section.h"

inline constexpr IID IID_IEventDispatcher = platform::MakeGuid("{F56017B2-DEA2-4742-B604-9F23868A0606}");

// Called on the dispatcher's listener thread; the result is not used. The event is valid
// during the call; a handler that keeps it takes a reference.
using PFN_EVENT_HANDLER = HRESULT (*)(void* context, IEvent* event);

struct IEventDispatcher : IUnknown {
  // S_OK; 1 when that name (any case) is already registered with that callback;
  // E_INVALIDARG, E_OUTOFMEMORY, or E_FAIL when the kernel event can be neither opened
  // nor created (the handler then stays registered, not watched; adding it again retries).
  virtual HRESULT AddEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback, void* context) = 0;
  // S_OK when removed; 1 when no such entry; E_INVALIDARG. Once it returns, the handler is
  // not running and will not run (unless called from the listener thread itself).
  virtual HRESULT RemoveEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback) = 0;
  // Raises the event's name; the source and parameters do not travel. S_OK; E_INVALIDARG;
  // E_FAIL or E_OUTOFMEMORY when the kernel event cannot be opened or created.
  virtual HRESULT Dispatch(IEvent* event) = 0;
  // 1 when this dispatcher watches the name (any case), else 0.
  virtual BOOL IsEventRegistered(const WCHAR* name) = 0;
  virtual ~IEventDispatcher() = default;
};

class CEventDispatcher : public IEventDispatcher {
 public:
  // Reference count 1, no name, no listener. Until InitEventDispatcher, handlers are
  // kept and their names count as watched, but they are never called, and Dispatch
  // answers S_OK without raising anything (no process can share an unnamed dispatcher).
  CEventDispatcher() = default;
  ~CEventDispatcher() override;
  CEventDispatcher(const CEventDispatcher&) = delete;
  CEventDispatcher& operator=(const CEventDispatcher&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT AddEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback, void* context) override;
  HRESULT RemoveEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback) override;
  HRESULT Dispatch(IEvent* event) override;
  BOOL IsEventRegistered(const WCHAR* name) override;

  // Drops whatever the dispatcher held (handlers included), takes the name and starts
  // the listener. S_OK, E_INVALIDARG, E_OUTOFMEMORY or E_FAIL.
  HRESULT InitEventDispatcher(const WCHAR* name);
  // Stops the listener (waiting up to 5000 ms for a handler in progress; after that the
  // listener is left to end on its own, keeping what it uses alive) and drops the
  // handlers, the watched events and the name.
  void UninitEventDispatcher();

 private:
  // What the listener shares with the dispatcher: the lock, both lists, the stop flag
  // and the name. It outlives the dispatcher while the listener runs.
  struct CState;

  static std::shared_ptr<CState> NewState();
  std::shared_ptr<CState> GetState(bool create);
  static void ListenEventThread(std::shared_ptr<CState> state);

  platform::CriticalSection m_csLifetime;  // InitEventDispatcher and UninitEventDispatcher
  std::mutex m_stateLock;                  // the pointer below only
  std::shared_ptr<CState> m_pState;
  std::thread m_hThread;
  platform::RefCount m_cRef;
};
