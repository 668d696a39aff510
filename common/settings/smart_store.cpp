#include "common/settings/smart_store.h"

HRESULT CSmartStore::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_INVALIDARG;
  if (iid == IID_IUnknown || iid == IID_ISmartStore) {
    *out = static_cast<ISmartStore*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CSmartStore::AddRef() { return m_cRef.Increment(); }

ULONG CSmartStore::Release() {
  ULONG n = m_cRef.Decrement();
  if (n == 0) delete this;
  return n;
}
