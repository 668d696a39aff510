/*
 * Reference counting and interface lookup for CSmartStore; Release deletes the object when its
 * count reaches zero.
 */
#include "common/settings/smart_store.h"

HRESULT CSmartStore::QueryInterface(REFIID iid, void** out) {
  return platform::AnswerQueryInterface<ISmartStore>(this, iid, out, {IID_ISmartStore});
}

ULONG CSmartStore::AddRef() { return m_cRef.Increment(); }

ULONG CSmartStore::Release() {
  ULONG n = m_cRef.Decrement();
  if (n == 0) delete this;
  return n;
}
