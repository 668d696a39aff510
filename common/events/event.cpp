/*
 * Implements the reference-counted event object, which owns a copy of its name and one reference
 * to its source. The last Release deletes the object, freeing both.
 */
#include "common/events/event.h"

#include "common/events/event_dispatcher.h"
#include "platform/base/wstr.h"

namespace Utility {

CEvent::~CEvent() {
  delete[] m_pszName;
  if (m_pSource) m_pSource->Release();
}

HRESULT CEvent::QueryInterface(REFIID iid, void** out) {
  return platform::AnswerQueryInterface<IEvent>(this, iid, out, {IID_IEvent});
}

ULONG CEvent::AddRef() { return m_cRef.Increment(); }

ULONG CEvent::Release() {
  ULONG count = m_cRef.Decrement();
  if (count == 0) delete this;
  return count;
}

HRESULT CEvent::SetSource(IEventDispatcher* source) {
  // The new source gets its reference before the old one is released, so passing the current
  // source again cannot free it.
  if (source) source->AddRef();
  if (m_pSource) m_pSource->Release();
  m_pSource = source;
  return S_OK;
}

HRESULT CEvent::Initialize(IEventDispatcher* source, const WCHAR* name) {
  if (!name) return E_INVALIDARG;
  SetSource(source);
  WCHAR* copy = platform::WStrDup(name);  // before the old name goes: it may be the argument
  delete[] m_pszName;
  m_pszName = copy;
  // Each Initialize starts both parameters from zero.
  m_dwParam1 = 0;
  m_dwParam2 = 0;
  return m_pszName ? S_OK : E_OUTOFMEMORY;
}

}  // namespace Utility
