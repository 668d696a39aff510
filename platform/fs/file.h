// Files with the semantics of the original platform's file calls: access rights, share
// modes that hold across processes (see share_mode.h), creation dispositions, 64-bit
// positions and lengths. Every failure sets the last error (last_error.h).
//
// Paths are UTF-8 and opened with O_NOFOLLOW (a symbolic link as the last component is
// refused) and O_CLOEXEC (a spawned child never inherits a handle, nor its share locks).
// Only regular files open. A handle is always readable underneath (share locks are read
// locks), so write access also needs read permission on the file.
//
// Beyond the original: "create anew" (CREATE_ALWAYS, TRUNCATE_EXISTING) of an existing file
// is refused while any other opener holds it, whatever its share mode, so that a file in
// use is never emptied under its holder.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/types.h"
#include "platform/fs/unique_fd.h"

namespace platform {

// Access rights.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
// Share modes: what later openers may do while this handle is open.
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;  // accepted; deleting is never refused
// Creation dispositions.
constexpr DWORD CREATE_NEW = 1;         // fails when the file exists
constexpr DWORD CREATE_ALWAYS = 2;      // creates, or empties an existing file
constexpr DWORD OPEN_EXISTING = 3;      // fails when the file is missing
constexpr DWORD OPEN_ALWAYS = 4;        // opens, or creates a missing file
constexpr DWORD TRUNCATE_EXISTING = 5;  // opens and empties; needs write access
// Seek origins, in the platform's order.
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Closes what the object holds, then opens `path`. On success the last error is
  // ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS found the file, else
  // ERROR_SUCCESS. A conflict with another opener's share mode gives ERROR_SHARING_VIOLATION.
  // A file created here gets mode 0666 less the umask.
  bool Open(const std::string& path, DWORD access, DWORD share, DWORD disposition);
  void Close();
  bool IsOpen() const { return m_fd.Valid(); }
  // The descriptor, or -1 while closed (the platform's invalid handle).
  int Handle() const { return m_fd.Get(); }

  // Reads until `count` bytes or the end of the file; *done gets the count read, 0 at the end.
  bool Read(void* buffer, DWORD count, DWORD* done);
  // Writes all `count` bytes; on failure *done gets the count written before it.
  bool Write(const void* buffer, DWORD count, DWORD* done);
  // Read and Write at a file offset, leaving the file pointer where it is: one system
  // call instead of a seek and a transfer. An offset above the largest signed 64-bit
  // value is ERROR_INVALID_PARAMETER.
  bool ReadAt(uint64_t offset, void* buffer, DWORD count, DWORD* done);
  bool WriteAt(uint64_t offset, const void* buffer, DWORD count, DWORD* done);
  // Moves the file pointer; a target before the start fails with ERROR_NEGATIVE_SEEK.
  // Positions beyond the end are allowed. `position` (optional) gets the new position.
  bool Seek(int64_t offset, DWORD origin, uint64_t* position = nullptr);
  bool GetLength(uint64_t* length) const;
  // Cuts or extends (with zeros) the file to `length`; the file pointer does not move.
  bool Truncate(uint64_t length);
  // Writes the file's data and metadata through to the disk.
  bool Flush();

 private:
  UniqueFd m_fd;
  DWORD m_access = 0;
};

}  // namespace platform
