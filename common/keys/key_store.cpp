/*
 * Reference counting and interface lookup shared by every key store; the last Release deletes the
 * whole derived object.
 */
#include "common/keys/key_store.h"

HRESULT CKeyStore::QueryInterface(REFIID iid, void** out) {
  return platform::AnswerQueryInterface<IKeyStore>(this, iid, out, {IID_IKeyStoreReadOnly, IID_IKeyStore});
}

ULONG CKeyStore::AddRef() { return m_cRef.Increment(); }

ULONG CKeyStore::Release() {
  ULONG n = m_cRef.Decrement();
  if (n == 0) delete this;
  return n;
}
