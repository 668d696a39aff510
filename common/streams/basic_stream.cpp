#include "common/streams/basic_stream.h"

HRESULT CStream::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_INVALIDARG;
  if (iid == IID_IUnknown || iid == IID_IBasicStream) {
    *out = static_cast<IBasicStream*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CStream::AddRef() { return m_cRef.Increment(); }

ULONG CStream::Release() {
  ULONG n = m_cRef.Decrement();
  if (n == 0) delete this;
  return n;
}

BYTE* CStream::GetBuffer(DWORD, DWORD) { return nullptr; }
