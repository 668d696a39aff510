#include "common/keys/key_store.h"

HRESULT CKeyStore::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_INVALIDARG;
  if (iid == IID_IUnknown || iid == IID_IKeyStoreReadOnly || iid == IID_IKeyStore) {
    *out = static_cast<IKeyStore*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CKeyStore::AddRef() { return m_cRef.Increment(); }

ULONG CKeyStore::Release() {
  ULONG n = m_cRef.Decrement();
  if (n == 0) delete this;
  return n;
}
