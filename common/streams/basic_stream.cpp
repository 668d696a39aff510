/*
 * Reference counting and interface lookup shared by every stream; the last Release deletes the
 * object, and GetBuffer gives null unless a stream overrides it.
 */
#include "common/streams/basic_stream.h"

HRESULT CStream::QueryInterface(REFIID iid, void** out) {
  return platform::AnswerQueryInterface<IBasicStream>(this, iid, out, {IID_IBasicStream});
}

ULONG CStream::AddRef() { return m_cRef.Increment(); }

ULONG CStream::Release() {
  ULONG n = m_cRef.Decrement();
  if (n == 0) delete this;
  return n;
}

BYTE* CStream::GetBuffer(DWORD, DWORD) { return nullptr; }
