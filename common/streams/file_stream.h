// CFileStream: the byte stream over a file of the platform. Nothing is buffered here:
// every read and write is one positioned call on the stream's handle at the stream's
// own position, so a seek costs no system call (the storage engine seeks before nearly
// every transfer). The position starts at 0 and is not shared with anything else.
#pragma once

#include <string>

#include "common/streams/basic_stream.h"
#include "platform/fs/file.h"

// Flag bits of CFileStream::InitData.
enum : DWORD {
  FILESTREAM_READ = 0x01,
  FILESTREAM_WRITE = 0x02,
  FILESTREAM_CREATE = 0x04,       // create the file anew (an existing one is emptied); else it must exist
  FILESTREAM_SHARE_WRITE = 0x10,  // let other openers write
  FILESTREAM_SHARE_READ = 0x20,   // let other openers read
};

class CFileStream : public CStream {
 public:
  CFileStream() = default;
  ~CFileStream() override = default;  // the file closes with m_hFile

  // Closes any file the stream holds, then opens `path` (UTF-16; '\' separators become
  // '/') with the access, sharing and creation that the flags give. 1 opened, 0 failed.
  virtual LONG InitData(DWORD flags, const WCHAR* path);

  LONG Seek(int64_t offset, DWORD origin) override;
  LONG ReadByte() override;
  LONG WriteByte(BYTE value) override;
  uint64_t GetPosition() override;
  uint64_t GetLength() override;
  DWORD Write(const void* buffer, DWORD count) override;
  DWORD Read(void* buffer, DWORD count) override;
  LONG Flush() override;
  LONG SetLength(uint64_t length) override;

  // The file's descriptor, -1 while closed: the storage engine names the file's change
  // word from it and takes the file-wide lock on it.
  int Descriptor() const { return m_hFile.Handle(); }
  // The path the file was opened with (UTF-8, '/' separators), empty while closed.
  const std::string& Path() const { return m_path; }

 private:
  // The handle as the traces print it: the platform's invalid value while closed.
  DWORD TraceHandle() const { return static_cast<DWORD>(m_hFile.Handle()); }

  platform::File m_hFile;
  std::string m_path;
  uint64_t m_qwPosition = 0;
};
