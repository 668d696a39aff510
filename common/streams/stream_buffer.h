// CStreamBuffer: the growable in-memory byte stream over one heap block.
#pragma once

#include "common/streams/basic_stream.h"

class CStreamBuffer : public CStream {
 public:
  CStreamBuffer() = default;
  ~CStreamBuffer() override;

  // Makes the stream readable and writable and empties it, counting on a capacity of
  // `capacity` bytes. A block that is already large enough is kept; otherwise it is freed
  // and a new one allocated (E_OUTOFMEMORY when that fails, the old content then gone).
  HRESULT InitData(DWORD capacity);

  LONG Seek(int64_t offset, DWORD origin) override;
  LONG ReadByte() override;
  LONG WriteByte(BYTE value) override;
  uint64_t GetPosition() override;
  uint64_t GetLength() override;
  DWORD Write(const void* buffer, DWORD count) override;
  DWORD Read(void* buffer, DWORD count) override;
  LONG Flush() override;
  LONG SetLength(uint64_t length) override;
  BYTE* GetBuffer(DWORD offset, DWORD count) override;

  // The capacity that the stream counts on (for tests and diagnostics).
  DWORD GetCapacity() const { return m_cbCapacity; }

 private:
  enum : DWORD { MODE_READ = 0x1, MODE_WRITE = 0x2 };

  // Moves the valid bytes into a new block sized by the growth rule for `need` bytes.
  // Hands back the old block, which the caller frees once it no longer reads from it.
  bool Grow(uint64_t need, BYTE** oldBlock);

  BYTE* m_pbBuffer = nullptr;
  DWORD m_cbLength = 0;
  DWORD m_cbCapacity = 0;
  DWORD m_dwPosition = 0;
  DWORD m_dwMode = 0;
};
