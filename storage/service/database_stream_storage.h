// The numbered streams of a record table, made and opened in a database file's stream
// storage. The table stream itself is a named stream of the kind's directory storage.
#pragma once

#include "storage/engine/stream_storage.h"
#include "storage/engine/stream_storage_database.h"

class CDataBaseStreamStorage : public IDataBaseStreamStorage {
 public:
  // Holds the stream storage with one reference.
  explicit CDataBaseStreamStorage(IStreamStorage* storage) : m_pStorage(storage) {}

  HRESULT CreateStream(IBasicStream** stream, DWORD* number) override;
  HRESULT OpenStream(DWORD number, IBasicStream** stream) override;

 private:
  platform::ComPtr<IStreamStorage> m_pStorage;
};
