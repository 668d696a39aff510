/*
 * A file-backed stream that keeps its own 64-bit position, passes it to each positioned read or
 * write on the handle, and moves it by the bytes transferred. InitData must succeed before any
 * transfer: it resets handle, path and position, maps the flag bits to access, sharing and
 * creation, and keeps the path. Seek only computes and checks a new position in memory. SetLength
 * truncates and then moves the position to the new end. Failures return 0, or 0xFFFFFFFF from
 * GetPosition, and are traced with the last error.
 */
#include "common/streams/file_stream.h"

#include <algorithm>
#include <string>

#include "common/trace/trace.h"
#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/base/wstr.h"

LONG CFileStream::InitData(DWORD flags, const WCHAR* path) {
  // Any earlier file is closed first, so a failed call leaves the stream closed rather than on its
  // old file.
  m_hFile.Close();
  m_path.clear();
  m_qwPosition = 0;

  DWORD access;
  DWORD share = 0;
  // Access follows the read and write bits; with neither bit set the file opens for reading only.
  if ((flags & FILESTREAM_READ) && (flags & FILESTREAM_WRITE)) access = platform::GENERIC_READ | platform::GENERIC_WRITE;
  else if (flags & FILESTREAM_WRITE) access = platform::GENERIC_WRITE;
  else access = platform::GENERIC_READ;
  if (flags & FILESTREAM_SHARE_WRITE) share |= platform::FILE_SHARE_WRITE;
  // A reader always lets others read.
  if ((flags & FILESTREAM_SHARE_READ) || access == platform::GENERIC_READ) share |= platform::FILE_SHARE_READ;
  DWORD disposition = (flags & FILESTREAM_CREATE) ? platform::CREATE_ALWAYS : platform::OPEN_EXISTING;

  // A null path gives an empty view, so the conversion and the trace still have a valid text; the
  // call then fails below with ERROR_INVALID_PARAMETER.
  std::u16string_view wide = path ? std::u16string_view(path, platform::WStrLen(path)) : std::u16string_view();
  std::string utf8 = platform::Utf16ToUtf8(wide);
  std::replace(utf8.begin(), utf8.end(), '\\', '/');

  if (!path) platform::SetLastError(platform::ERROR_INVALID_PARAMETER);
  if (!path || !m_hFile.Open(utf8, access, share, disposition)) {
    TraceOutput(TRACE_DEBUGGER, TRACE_LEVEL_DETAIL, u"CFileStream::InitData fail Last Error = 0x%x hfile = %x %s\r\n",
                platform::GetLastError(), TraceHandle(), wide);
    return 0;
  }
  // The path is stored only on success, so Path stays empty after a failed open.
  m_path = std::move(utf8);
  return 1;
}

LONG CFileStream::Seek(int64_t offset, DWORD origin) {
  // The target is computed here as the platform's seek would: before the start is
  // ERROR_NEGATIVE_SEEK, beyond a signed 64-bit offset ERROR_INVALID_PARAMETER; a
  // refused seek leaves the position alone.
  DWORD error = platform::ERROR_SUCCESS;
  uint64_t base = 0;
  if (!m_hFile.IsOpen()) {
    error = platform::ERROR_INVALID_HANDLE;
  } else {
    switch (origin) {
      case STREAM_SEEK_BEGIN: base = 0; break;
      case STREAM_SEEK_CURRENT: base = m_qwPosition; break;
      case STREAM_SEEK_END:
        // Seeking from the end needs the file's current length; if that query fails, its last
        // error is kept and the position is not moved.
        if (!m_hFile.GetLength(&base)) error = platform::GetLastError();
        break;
      default: error = platform::ERROR_INVALID_PARAMETER; break;
    }
  }
  if (error == platform::ERROR_SUCCESS) {
    // The size of a negative offset is taken as -(offset + 1) + 1 so that INT64_MIN is never
    // negated directly; for example -5 gives 4 + 1 = 5.
    const uint64_t magnitude = offset < 0 ? uint64_t(-(offset + 1)) + 1 : uint64_t(offset);
    // From a base of 3, offset -5 would go 2 before the start and is refused; from a base of 10 it
    // gives position 5.
    if (offset < 0 && magnitude > base) error = platform::ERROR_NEGATIVE_SEEK;
    else if (offset >= 0 && magnitude > uint64_t(INT64_MAX) - base) error = platform::ERROR_INVALID_PARAMETER;
    else m_qwPosition = offset < 0 ? base - magnitude : base + magnitude;
  }
  if (error != platform::ERROR_SUCCESS) {
    platform::SetLastError(error);
    TraceOutput(TRACE_DEBUGGER, TRACE_LEVEL_DETAIL, u"CFileStream::Seek fail Last Error = 0x%x hfile = %x\r\n",
                platform::GetLastError(), TraceHandle());
    return 0;
  }
  return 1;
}

LONG CFileStream::ReadByte() {
  BYTE b;
  // Any result other than exactly one byte, whether end of file or failure, gives -1.
  return Read(&b, 1) == 1 ? b : -1;
}

LONG CFileStream::WriteByte(BYTE value) { return Write(&value, 1) == 1 ? 1 : 0; }

uint64_t CFileStream::GetPosition() {
  // While closed, GetPosition reports 0xFFFFFFFF rather than the stored position.
  if (!m_hFile.IsOpen()) {
    platform::SetLastError(platform::ERROR_INVALID_HANDLE);
    TraceOutput(TRACE_DEBUGGER, TRACE_LEVEL_DETAIL, u"CFileStream::GetPosition fail hr(%x) Error(%x), hFile = %x\r\n",
                E_FAIL, platform::GetLastError(), TraceHandle());
    return 0xFFFFFFFFu;
  }
  return m_qwPosition;
}

uint64_t CFileStream::GetLength() {
  uint64_t length;
  if (!m_hFile.GetLength(&length)) {
    TraceOutput(TRACE_DEBUGGER, TRACE_LEVEL_DETAIL, u"CFileStream::GetLength fail hr(%x) Error(%x), hFile = %x\r\n",
                E_FAIL, platform::GetLastError(), TraceHandle());
    return 0;
  }
  return length;
}

DWORD CFileStream::Write(const void* buffer, DWORD count) {
  DWORD done;
  const bool written = m_hFile.WriteAt(m_qwPosition, buffer, count, &done);
  m_qwPosition += done;  // a part written before a failure moves the position, as a plain write would
  return written ? done : 0;
}

DWORD CFileStream::Read(void* buffer, DWORD count) {
  DWORD done;
  const bool read = m_hFile.ReadAt(m_qwPosition, buffer, count, &done);
  // As with writes, bytes read before a failure still advance the position even though 0 is
  // returned.
  m_qwPosition += done;
  if (!read) {
    TraceOutput(TRACE_DEBUGGER, TRACE_LEVEL_DETAIL, u"CFileStream::Read fail hr(%x) Error(%x), hFile = %x\r\n",
                E_FAIL, platform::GetLastError(), TraceHandle());
    return 0;
  }
  return done;
}

LONG CFileStream::Flush() {
  if (!m_hFile.Flush()) {
    TraceOutput(TRACE_DEBUGGER, TRACE_LEVEL_DETAIL, u"CFileStream::Flush fail Error(%x), hFile = %x\r\n",
                platform::GetLastError(), TraceHandle());
    return 0;
  }
  return 1;
}

LONG CFileStream::SetLength(uint64_t length) {
  // Lengths beyond a signed 64-bit offset are refused before the handle is touched.
  if (length > uint64_t(INT64_MAX)) return 0;
  // Cut first, so that a refused cut leaves the file pointer where it was.
  if (!m_hFile.Truncate(length)) return 0;
  // A successful cut moves the position to the new length, whether the file shrank or grew.
  m_qwPosition = length;
  return 1;
}
