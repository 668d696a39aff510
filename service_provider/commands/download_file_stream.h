// CDownloadFileStream: the byte stream of a download in progress. The bytes go to a new
// file in the target folder (created without following or replacing anything, see
// platform::ReceivedFile) that gets its name only when the download is committed;
// a stream released uncommitted leaves nothing behind. Nothing is written past the cap
// (a write that reaches it is cut there), so a peer cannot fill the disk beyond what the
// command announced.
#pragma once

#include <string>

#include "common/streams/basic_stream.h"
#include "platform/fs/received_file.h"

class CDownloadFileStream : public CStream {
 public:
  // A new stream for the file `name` in `folder`, written first under `tempName`; at most
  // `cap` bytes. ERROR_* codes of ReceivedFile::Create; ERROR_NOT_ENOUGH_MEMORY.
  static DWORD Create(const std::string& folder, const std::string& name, const std::string& tempName, uint64_t cap,
                      CDownloadFileStream** out);
  // The same in a folder held open: ERROR_* codes of ReceivedFile::Create on a held folder.
  static DWORD Create(const platform::HeldFolder& folder, const std::string& name, const std::string& tempName,
                      uint64_t cap, CDownloadFileStream** out);

  // Gives the file its name, or `name` when given (see ReceivedFile::Commit and CommitAs).
  DWORD Commit(const std::string& name = std::string());
  // From the tick count `tick` on (platform clock), every write fails with ERROR_TIMEOUT:
  // the whole time a download may take.
  void SetDeadline(uint64_t tick) { m_deadline = tick; }
  // Why the last write stored fewer bytes than given (ERROR_DISK_FULL, ERROR_ACCESS_DENIED,
  // ERROR_TIMEOUT, ERROR_FILE_TOO_LARGE at the cap, ...); ERROR_SUCCESS when every write was whole.
  DWORD WriteError() const { return m_writeError; }

  LONG Seek(int64_t offset, DWORD origin) override;
  LONG ReadByte() override;
  LONG WriteByte(BYTE value) override;
  uint64_t GetPosition() override;
  uint64_t GetLength() override;
  DWORD Write(const void* buffer, DWORD count) override;
  DWORD Read(void* buffer, DWORD count) override;
  LONG Flush() override;
  LONG SetLength(uint64_t length) override;

 private:
  CDownloadFileStream() = default;
  ~CDownloadFileStream() override = default;  // an uncommitted file is removed with m_file
  // The stream over a file ReceivedFile::Create made, `made` being its result.
  static DWORD Adopt(DWORD made, platform::ReceivedFile* file, uint64_t cap, CDownloadFileStream** out);

  platform::ReceivedFile m_file;
  uint64_t m_cap = 0;
  uint64_t m_position = 0;
  uint64_t m_deadline = UINT64_MAX;
  DWORD m_writeError = 0;
};

// The write error of a download stream (see WriteError); ERROR_SUCCESS for another stream.
DWORD DownloadWriteError(IBasicStream* stream);
// What a write error means, in words for the log: "disk full", "not allowed", ...
std::u16string WriteErrorText(DWORD error);
