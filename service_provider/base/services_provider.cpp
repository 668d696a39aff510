#include "service_provider/base/services_provider.h"

HRESULT CServicesProvider::QueryInterface(REFIID iid, void** out) {
  return platform::AnswerQueryInterface<IServicesProvider>(this, iid, out, {IID_IServicesProvider});
}

ULONG CServicesProvider::AddRef() { return m_cRef.Increment(); }

ULONG CServicesProvider::Release() {
  const ULONG count = m_cRef.Decrement();
  if (count == 0) {
    OnFinalRelease();
    delete this;
  }
  return count;
}
