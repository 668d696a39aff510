// IBasicStream: the byte stream under every document and database, and CStream, its base.
#pragma once

#include "platform/base/unknown.h"

inline constexpr IID IID_IBasicStream = platform::MakeGuid("{77A89065-88B5-496B-93FD-32035073433F}");

// Seek origins, in this order (not the platform's begin, current, end).
enum : DWORD { STREAM_SEEK_BEGIN = 0, STREAM_SEEK_END = 1, STREAM_SEEK_CURRENT = 2 };

struct IBasicStream : IUnknown {
  virtual LONG Seek(int64_t offset, DWORD origin) = 0;            // 1 moved, 0 failed
  virtual LONG ReadByte() = 0;                                    // 0..255, -1 at end or failure
  virtual LONG WriteByte(BYTE value) = 0;                         // 1 written, 0 not
  virtual uint64_t GetPosition() = 0;
  virtual uint64_t GetLength() = 0;
  virtual DWORD Write(const void* buffer, DWORD count) = 0;       // bytes written, 0 on failure
  virtual DWORD Read(void* buffer, DWORD count) = 0;              // bytes read, 0 at end or failure
  virtual LONG Flush() = 0;                                       // 1 flushed, 0 failed
  virtual LONG SetLength(uint64_t length) = 0;                    // 1 set, 0 failed
  virtual BYTE* GetBuffer(DWORD offset, DWORD count) = 0;         // pointer into own memory, or null
};

// Reference-counted base of every stream class.
class CStream : public IBasicStream {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  BYTE* GetBuffer(DWORD offset, DWORD count) override;
  virtual ~CStream() = default;

 protected:
  CStream() = default;
  CStream(const CStream&) = delete;
  CStream& operator=(const CStream&) = delete;

 private:
  platform::RefCount m_cRef;
};
