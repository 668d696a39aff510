#include "common/events/event_dispatcher.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "common/trace/trace.h"
#include "platform/base/last_error.h"
#include "platform/base/wstr.h"
#include "platform/kobj/named_event.h"
#include "platform/sync/thread_event.h"

namespace {

constexpr DWORD kTraceMask = 0x2C0;
constexpr DWORD kListenerStopMs = 5000;
// A listener whose wait fails retries after a pause growing up to this.
constexpr auto kMaxFailedWaitPause = std::chrono::milliseconds(1000);

enum : DWORD { kWatchedEvent = 1, kRebuildEvent = 2, kStopEvent = 4 };

struct HandlerEntry {
  std::u16string name;
  PFN_EVENT_HANDLER callback;
  void* context;
  uint64_t id;  // tells entries apart while their calls run outside the lock
};

struct ControlEntry {
  DWORD kind;
  std::unique_ptr<platform::NamedEvent> named;  // kWatchedEvent
  std::unique_ptr<platform::Event> local;       // kRebuildEvent, kStopEvent
  std::u16string name;                          // kWatchedEvent

  platform::Waitable* Handle() const {
    return named ? static_cast<platform::Waitable*>(named.get()) : local.get();
  }
};

}  // namespace

struct CEventDispatcher::CState {
  platform::CriticalSection cs;  // everything below
  std::vector<HandlerEntry> handlers;
  // Entries are only appended while the state lives, and each handle stays where it
  // is, so the listener may wait on them outside the lock.
  std::vector<ControlEntry> controls;
  bool stop = false;
  bool hasName = false;
  std::u16string name;
  uint64_t nextId = 1;
  uint64_t callingId = 0;  // the handler entry whose call is running, 0 for none
  std::condition_variable_any callDone;
  std::thread::id listener;
  platform::Event* rebuild = nullptr;
  platform::Event* stopEvent = nullptr;
  platform::Event finished{true, false};  // set by the listener as it ends

  ControlEntry* Watched(const WCHAR* eventName) {
    for (ControlEntry& c : controls) {
      if (c.kind == kWatchedEvent && platform::IEquals(c.name, eventName)) return &c;
    }
    return nullptr;
  }
  bool IsRegistered(uint64_t id) const {
    return std::any_of(handlers.begin(), handlers.end(), [&](const HandlerEntry& h) { return h.id == id; });
  }
  HRESULT CreateNewEvent(const WCHAR* eventName, std::unique_ptr<platform::NamedEvent>* out);
  void CallHandlers(const std::u16string& eventName);
  // The listener thread's loop; the thread procedure catches what it throws.
  void ListenEventThread();
};

// Opens the kernel event of this dispatcher and that event name, or creates it (manual
// reset, not signalled) when missing.
HRESULT CEventDispatcher::CState::CreateNewEvent(const WCHAR* eventName,
                                                 std::unique_ptr<platform::NamedEvent>* out) {
  const std::u16string kernelName = platform::FormatMessage(u"Global\\%1-%2-%3", u"EventDistacher", name, eventName);
  *out = platform::NamedEvent::OpenOrCreate(kernelName);
  const DWORD error = platform::GetLastError();
  if (!*out) {
    TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CEventDispatcher::CreateNewEvent %s\r\n", kernelName);
    return error == platform::ERROR_NOT_ENOUGH_MEMORY ? E_OUTOFMEMORY : E_FAIL;
  }
  if (error == platform::ERROR_ALREADY_EXISTS) {
    TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CEventDispatcher::OpenEvent %s\r\n", kernelName);
  } else {
    TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CEventDispatcher::CreateNewEvent %s\r\n", kernelName);
  }
  return S_OK;
}

// Calls the handlers of one fired event in registration order. The lock is not held
// during a call: a handler may wait for something (an account mutex) whose holder is
// raising another event on this dispatcher.
void CEventDispatcher::CState::CallHandlers(const std::u16string& eventName) {
  std::vector<HandlerEntry> matches;
  {
    platform::AutoLock lock(cs);
    for (const HandlerEntry& h : handlers) {
      if (h.callback && platform::IEquals(h.name, eventName)) matches.push_back(h);
    }
  }
  for (const HandlerEntry& h : matches) {
    {
      platform::AutoLock lock(cs);
      if (stop) return;
      if (!IsRegistered(h.id)) continue;  // removed meanwhile
      callingId = h.id;
    }
    if (auto* event = new (std::nothrow) Utility::CEvent) {
      if (SUCCEEDED(event->Initialize(nullptr, h.name.c_str()))) {
        try {
          h.callback(h.context, event);
        } catch (...) {
          TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CEventDispatcher::CState::CallHandlers exception\r\n");
        }
      }
      event->Release();
    }
    {
      platform::AutoLock lock(cs);
      callingId = 0;
    }
    callDone.notify_all();
  }
}

void CEventDispatcher::CState::ListenEventThread() {
  {
    platform::AutoLock lock(cs);
    listener = std::this_thread::get_id();
  }
  auto pause = std::chrono::milliseconds(10);
  for (;;) {
    std::vector<platform::Waitable*> snapshot;
    size_t fixed = 0;  // the rebuild and stop events, which lead the list
    {
      platform::AutoLock lock(cs);
      if (stop) return;
      for (const ControlEntry& c : controls) {
        if (c.kind != kWatchedEvent && fixed == snapshot.size()) ++fixed;
        snapshot.push_back(c.Handle());
      }
    }
    if (snapshot.empty()) return;
    for (size_t i = 0; i < snapshot.size(); ++i) {
      TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CEventDispatcher::ListenEventThread %d %p\r\n", int(i),
                  static_cast<const void*>(snapshot[i]));
    }
    // A wait answers the first signalled object of its list, so the watched events take
    // turns at the head of the list: one raised without pause cannot starve the others.
    size_t turn = 0;
    std::vector<size_t> slots(snapshot.size());
    std::vector<platform::Waitable*> ordered(snapshot.size());
    for (bool rebuilt = false; !rebuilt;) {
      const size_t watched = snapshot.size() - fixed;
      for (size_t i = 0; i < snapshot.size(); ++i) {
        slots[i] = i < fixed ? i : fixed + (i - fixed + turn) % watched;
        ordered[i] = snapshot[slots[i]];
      }
      const DWORD result = platform::WaitForAny(ordered.data(), ordered.size(), platform::INFINITE);
      if (result == platform::WAIT_FAILED) {
        TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CEventDispatcher::ListenEventThread wait failed (%u)\r\n",
                    platform::GetLastError());
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::milliseconds>(pause * 2, kMaxFailedWaitPause);
        platform::AutoLock lock(cs);
        if (stop) return;
        continue;
      }
      pause = std::chrono::milliseconds(10);
      const size_t position = result - platform::WAIT_OBJECT_0;
      if (position >= snapshot.size()) return;
      const size_t index = slots[position];
      DWORD kind;
      platform::NamedEvent* named;
      std::u16string eventName;
      {
        platform::AutoLock lock(cs);
        if (stop) return;
        kind = controls[index].kind;
        named = controls[index].named.get();
        eventName = controls[index].name;
      }
      switch (kind) {
        case kWatchedEvent: {
          turn = index - fixed + 1;
          TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CEventDispatcher::ListenEventThread Start handle\r\n");
          CallHandlers(eventName);
          platform::AutoLock lock(cs);
          if (stop) return;
          // A raise that arrived while the handlers ran is not lost to this reset: the
          // event's generation has moved on, and the next wait sees it.
          named->Reset();
          TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CEventDispatcher::ListenEventThread Reset event\r\n");
          break;
        }
        case kRebuildEvent:
          rebuilt = true;
          break;
        default:
          return;
      }
    }
  }
}

void CEventDispatcher::ListenEventThread(std::shared_ptr<CState> state) {
  try {
    state->ListenEventThread();
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CEventDispatcher::ListenEventThread exception\r\n");
  }
  state->finished.Set();
}

CEventDispatcher::~CEventDispatcher() { UninitEventDispatcher(); }

HRESULT CEventDispatcher::QueryInterface(REFIID iid, void** out) {
  return platform::AnswerQueryInterface<IEventDispatcher>(this, iid, out, {IID_IEventDispatcher});
}

ULONG CEventDispatcher::AddRef() { return m_cRef.Increment(); }

ULONG CEventDispatcher::Release() {
  ULONG count = m_cRef.Decrement();
  if (count == 0) delete this;
  return count;
}

std::shared_ptr<CEventDispatcher::CState> CEventDispatcher::NewState() {
  try {
    return std::make_shared<CState>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::shared_ptr<CEventDispatcher::CState> CEventDispatcher::GetState(bool create) {
  std::lock_guard<std::mutex> guard(m_stateLock);
  if (!m_pState && create) m_pState = NewState();
  return m_pState;
}

HRESULT CEventDispatcher::AddEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback, void* context) {
  if (!name || !callback) return E_INVALIDARG;
  std::shared_ptr<CState> state = GetState(true);
  if (!state) return E_OUTOFMEMORY;
  try {
    platform::AutoLock lock(state->cs);
    const bool known = std::any_of(state->handlers.begin(), state->handlers.end(), [&](const HandlerEntry& h) {
      return h.callback == callback && platform::IEquals(h.name, name);
    });
    if (!known) state->handlers.push_back(HandlerEntry{name, callback, context, state->nextId++});
    const HRESULT registered = known ? S_FALSE : S_OK;
    if (state->Watched(name)) return registered;
    if (!state->hasName) {
      // Never initialised: the name counts as watched, but no kernel event stands behind
      // it and no listener ever calls its handlers.
      state->controls.push_back(ControlEntry{kWatchedEvent, nullptr, nullptr, name});
      return registered;
    }
    // Not watched yet, or an earlier attempt failed: open the kernel event now.
    std::unique_ptr<platform::NamedEvent> event;
    HRESULT hr = state->CreateNewEvent(name, &event);
    if (FAILED(hr)) return hr;
    state->controls.push_back(ControlEntry{kWatchedEvent, std::move(event), nullptr, name});
    if (state->rebuild) state->rebuild->Set();
    return registered;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CEventDispatcher::RemoveEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback) {
  if (!name || !callback) return E_INVALIDARG;
  std::shared_ptr<CState> state = GetState(false);
  if (!state) return S_FALSE;
  std::unique_lock<platform::CriticalSection> lock(state->cs);
  auto it = std::find_if(state->handlers.begin(), state->handlers.end(), [&](const HandlerEntry& h) {
    return h.callback == callback && platform::IEquals(h.name, name);
  });
  if (it == state->handlers.end()) return S_FALSE;
  const uint64_t id = it->id;
  state->handlers.erase(it);
  // The owner of the context may free it once this returns: wait for a call in progress.
  if (state->listener != std::this_thread::get_id()) {
    state->callDone.wait(lock, [&] { return state->callingId != id; });
  }
  return S_OK;
}

HRESULT CEventDispatcher::Dispatch(IEvent* event) {
  if (!event) return E_INVALIDARG;
  const WCHAR* name = event->GetName();
  if (!name) return E_INVALIDARG;
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CEventDispatcher::Dispatch event %s\r\n", name);
  std::shared_ptr<CState> state = GetState(true);
  if (!state) return E_OUTOFMEMORY;
  platform::AutoLock lock(state->cs);
  // Never initialised: no other process can share an unnamed dispatcher's events and no
  // listener runs here, so the raise is accepted and reaches nobody.
  if (!state->hasName) return S_OK;
  if (ControlEntry* watched = state->Watched(name)) {
    watched->named->Set();
    return S_OK;
  }
  // Nobody here watches it: raise it for the other processes. When none holds it open,
  // closing it at once lets it vanish, and the raise is lost.
  std::unique_ptr<platform::NamedEvent> kernelEvent;
  HRESULT hr = state->CreateNewEvent(name, &kernelEvent);
  if (FAILED(hr)) return hr;
  kernelEvent->Set();
  return S_OK;
}

BOOL CEventDispatcher::IsEventRegistered(const WCHAR* name) {
  if (!name) return FALSE;
  std::shared_ptr<CState> state = GetState(false);
  if (!state) return FALSE;
  platform::AutoLock lock(state->cs);
  return state->Watched(name) ? TRUE : FALSE;
}

HRESULT CEventDispatcher::InitEventDispatcher(const WCHAR* name) {
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CEventDispatcher::InitEventDispatcher enter %s\r\n", name);
  HRESULT hr = S_OK;
  if (!name) {
    hr = E_INVALIDARG;
  } else {
    platform::AutoLock lifetime(m_csLifetime);
    UninitEventDispatcher();
    std::shared_ptr<CState> state = NewState();
    if (!state) {
      hr = E_OUTOFMEMORY;
    } else {
      try {
        state->name = name;
        state->hasName = true;
        for (DWORD kind : {kRebuildEvent, kStopEvent}) {
          std::unique_ptr<platform::Event> event(new (std::nothrow) platform::Event(false, false));
          if (!event) throw std::bad_alloc();
          (kind == kRebuildEvent ? state->rebuild : state->stopEvent) = event.get();
          state->controls.push_back(ControlEntry{kind, nullptr, std::move(event), {}});
        }
        {
          std::lock_guard<std::mutex> guard(m_stateLock);
          m_pState = state;
        }
        m_hThread = std::thread(ListenEventThread, state);
      } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
      } catch (const std::system_error&) {
        hr = E_FAIL;  // named, but without a listener
      }
    }
  }
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CEventDispatcher::InitEventDispatcher exit hr(0x%x)\r\n", hr);
  return hr;
}

void CEventDispatcher::UninitEventDispatcher() {
  platform::AutoLock lifetime(m_csLifetime);
  std::shared_ptr<CState> state;
  {
    std::lock_guard<std::mutex> guard(m_stateLock);
    state = std::move(m_pState);
  }
  std::thread listener = std::move(m_hThread);
  if (state) {
    platform::AutoLock lock(state->cs);
    state->stop = true;
    if (state->stopEvent) state->stopEvent->Set();
  }
  if (!listener.joinable()) return;
  if (listener.get_id() == std::this_thread::get_id()) {
    listener.detach();  // torn down from one of its own handlers: it ends after that call
  } else if (state && state->finished.Wait(kListenerStopMs) == platform::WAIT_OBJECT_0) {
    listener.join();
  } else {
    // Still inside a handler: it ends on its own and keeps the state alive until then.
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CEventDispatcher::UninitEventDispatcher listener still busy\r\n");
    listener.detach();
  }
  // The handlers, the watched events and the name go with the last reference to the state.
}
