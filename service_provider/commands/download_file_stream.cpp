/*
 * Both Create overloads make a ReceivedFile, in a folder given by path or held open, and hand it
 * to Adopt, which moves it into a new stream with its byte cap. Writes go at the stream's own
 * position and stop at the cap, at the deadline or at the first failed write. Each stop is
 * recorded as the write error that DownloadWriteError and WriteErrorText report. Reads return
 * nothing, and Commit names the file.
 */
#include "service_provider/commands/download_file_stream.h"

#include <cerrno>
#include <new>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/fs/file_io.h"
#include "platform/sync/clock.h"

DWORD CDownloadFileStream::Create(const std::string& folder, const std::string& name, const std::string& tempName,
                                  uint64_t cap, CDownloadFileStream** out) {
  if (!out) return platform::ERROR_INVALID_PARAMETER;
  platform::ReceivedFile file;
  return Adopt(platform::ReceivedFile::Create(folder, name, tempName, &file), &file, cap, out);
}

DWORD CDownloadFileStream::Create(const platform::HeldFolder& folder, const std::string& name,
                                  const std::string& tempName, uint64_t cap, CDownloadFileStream** out) {
  if (!out) return platform::ERROR_INVALID_PARAMETER;
  platform::ReceivedFile file;
  return Adopt(platform::ReceivedFile::Create(folder, name, tempName, &file), &file, cap, out);
}

// Clears *out first, so a failed Create, whose error comes back unchanged, leaves it null.
DWORD CDownloadFileStream::Adopt(DWORD made, platform::ReceivedFile* file, uint64_t cap, CDownloadFileStream** out) {
  *out = nullptr;
  if (made != platform::ERROR_SUCCESS) return made;
  auto* stream = new (std::nothrow) CDownloadFileStream;
  if (!stream) return platform::ERROR_NOT_ENOUGH_MEMORY;
  stream->m_file = std::move(*file);
  stream->m_cap = cap;
  *out = stream;
  return platform::ERROR_SUCCESS;
}

DWORD CDownloadFileStream::Commit(const std::string& name) {
  // An empty name commits under the name given at creation; any other name goes to CommitAs.
  return name.empty() ? m_file.Commit() : m_file.CommitAs(name);
}

LONG CDownloadFileStream::Seek(int64_t offset, DWORD origin) {
  int64_t base = 0;
  switch (origin) {
    case STREAM_SEEK_BEGIN:
      break;
    case STREAM_SEEK_END:
      base = int64_t(GetLength());
      break;
    case STREAM_SEEK_CURRENT:
      base = int64_t(m_position);
      break;
    default:
      return 0;
  }
  // Refuses a result below zero or past INT64_MAX. Example: with base 10, offset -11 fails and
  // offset -10 gives position 0.
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) return 0;
  m_position = uint64_t(base + offset);
  return 1;
}

LONG CDownloadFileStream::ReadByte() {
  BYTE value = 0;
  return Read(&value, 1) == 1 ? LONG(value) : -1;
}

LONG CDownloadFileStream::WriteByte(BYTE value) { return Write(&value, 1) == 1 ? 1 : 0; }

uint64_t CDownloadFileStream::GetPosition() { return m_position; }

uint64_t CDownloadFileStream::GetLength() {
  struct stat st;
  // The length is the descriptor's current size, not the position; a failed Stat reads as length
  // 0.
  return platform::Io().Stat(m_file.Descriptor(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

DWORD CDownloadFileStream::Write(const void* buffer, DWORD count) {
  if (!buffer) return 0;
  if (m_position >= m_cap) {
    m_writeError = platform::ERROR_FILE_TOO_LARGE;
    return 0;
  }
  // The deadline is checked once per call, before any byte is written, so a call that starts in
  // time is not cut short by it.
  if (platform::GetTickCount64() >= m_deadline) {
    m_writeError = platform::ERROR_TIMEOUT;
    return 0;
  }
  // Up to the cap and no further: the stream then reads one byte longer than allowed, and
  // the write says why it was cut.
  if (count > m_cap - m_position) {
    // Example: with cap 100, position 90 and count 20, only 10 bytes are written, and the error is
    // set even though those 10 succeed.
    count = DWORD(m_cap - m_position);
    m_writeError = platform::ERROR_FILE_TOO_LARGE;
  }
  const auto* bytes = static_cast<const BYTE*>(buffer);
  DWORD done = 0;
  while (done < count) {
    const ssize_t n = platform::Io().PWrite(m_file.Descriptor(), bytes + done, count - done, off_t(m_position + done));
    // A write interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full disk or quota, or no right to write: the download fails for that reason.
      m_writeError = n < 0 ? platform::ErrorFromErrno(errno) : platform::ERROR_DISK_FULL;
      break;
    }
    done += DWORD(n);
  }
  // Advances only by the bytes that reached the file, so after a short write the position sits at
  // the end of the written data.
  m_position += done;
  return done;
}

// The file is open for writing only: nothing reads a download back through its stream.
DWORD CDownloadFileStream::Read(void*, DWORD) { return 0; }

LONG CDownloadFileStream::Flush() { return platform::Io().Sync(m_file.Descriptor(), false) == 0 ? 1 : 0; }

LONG CDownloadFileStream::SetLength(uint64_t length) {
  // The cap bounds truncation too, so SetLength cannot grow the file past it.
  if (length > m_cap) return 0;
  return platform::Io().Truncate(m_file.Descriptor(), off_t(length)) == 0 ? 1 : 0;
}

DWORD DownloadWriteError(IBasicStream* stream) {
  // dynamic_cast tells a download stream apart; any other stream, or null, reports no error.
  const auto* download = dynamic_cast<CDownloadFileStream*>(stream);
  return download ? download->WriteError() : platform::ERROR_SUCCESS;
}

std::u16string WriteErrorText(DWORD error) {
  switch (error) {
    case platform::ERROR_DISK_FULL:
      return u"disk full";
    case platform::ERROR_ACCESS_DENIED:
      return u"not allowed";
    case platform::ERROR_WRITE_PROTECT:
      return u"read-only";
    case platform::ERROR_TIMEOUT:
      return u"took too long";
    case platform::ERROR_FILE_TOO_LARGE:
      return u"longer than announced";
    default:
      // Any other code is shown by number: 42 gives "error 42".
      return u"error " + platform::Utf8ToUtf16(std::to_string(error));
  }
}
