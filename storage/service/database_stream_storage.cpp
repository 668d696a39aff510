/*
 * Both calls forward to the held stream storage with a fixed 0 argument, and fail with
 * E_UNEXPECTED when no storage is held.
 */
#include "storage/service/database_stream_storage.h"

HRESULT CDataBaseStreamStorage::CreateStream(IBasicStream** stream, DWORD* number) {
  if (!m_pStorage) return E_UNEXPECTED;
  return m_pStorage->CreateStream(0, stream, number);
}

HRESULT CDataBaseStreamStorage::OpenStream(DWORD number, IBasicStream** stream) {
  if (!m_pStorage) return E_UNEXPECTED;
  return m_pStorage->OpenStream(number, 0, stream);
}
