// Raising an event on a storage's dispatcher (an account's or the manager's). The event
// carries only its name: listeners in every process re-read the storage.
#pragma once

#include <new>

#include "common/events/event.h"
#include "platform/base/unknown.h"

// A new event named `name`, without a source, handed to the storage's Dispatch.
// E_UNEXPECTED without a storage; the failure of making the event; else what Dispatch
// returned.
template <class Storage>
HRESULT RaiseStorageEvent(Storage* storage, const WCHAR* name) {
  if (!storage) return E_UNEXPECTED;
  auto event = platform::ComPtr<Utility::CEvent>::Attach(new (std::nothrow) Utility::CEvent);
  if (!event) return E_OUTOFMEMORY;
  const HRESULT hr = event->Initialize(nullptr, name);
  if (FAILED(hr)) return hr;
  return storage->Dispatch(event.Get());
}
