// Files written whole and then given their name: files that arrive from outside, written
// into a user's folder, and the programs' own files that are written anew each time.
//
//   <folder>/<partial>   while the data arrives: made new (O_CREAT|O_EXCL|O_NOFOLLOW,
//                        mode 0600: what arrives is the receiving user's alone), or a
//                        kept partial opened as it is;
//                        open for reading too, so that it can be checked before it is named
//   <folder>/<name>      when complete: the partial made durable (fsync) and renamed
//                        without replacing anything (RENAME_NOREPLACE)
//
// The folder is held by descriptor (O_DIRECTORY|O_NOFOLLOW) and every name is opened
// relative to it, so nothing that lies in the folder is followed, truncated or replaced.
// A partial is either generated (".vxpart-<16 hex digits>") or named by the caller so that
// a later run can find it again (Keep, then Resume). A file that is neither finished nor
// kept loses its partial.
//
// A program's own file (CreateOwn) lies in a folder of the program's choosing, found as its
// path says (links on the way followed); its partial is generated, made with the mode the
// program gives and left to the writer. A file that takes the place of its own previous
// version is committed with CommitReplacing: made durable, then renamed over whatever lies
// at the name (renameat, without RENAME_NOREPLACE), so that a reader sees the old file or
// the new one, never a part, and a link at the name is replaced, never followed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/types.h"
#include "platform/fs/background_data_sync.h"
#include "platform/fs/held_folder.h"
#include "platform/fs/unique_fd.h"

namespace platform {

// RandomNameHex(std::string*) for a name made new (with O_EXCL or its like), which no one
// can take first because no one knows it before; when the kernel's source gave nothing,
// digits from the process that are unique enough for O_EXCL to catch a collision.
std::string RandomNameHex();

class ReceivedFile {
 public:
  ReceivedFile() = default;
  ~ReceivedFile() { Abandon(); }
  ReceivedFile(ReceivedFile&& o) noexcept;
  ReceivedFile& operator=(ReceivedFile&& o) noexcept;
  ReceivedFile(const ReceivedFile&) = delete;
  ReceivedFile& operator=(const ReceivedFile&) = delete;

  // A new partial for `name` in `folder`, called `partialName` (ERROR_FILE_EXISTS when
  // that is taken) or generated when it is empty; `name` may be taken already (see
  // CommitNumbered). ERROR_INVALID_PARAMETER for names that are no base names. A file made as root (not
  // under a user's file-system identity) is handed to the folder's owner.
  static DWORD Create(const HeldFolder& folder, const std::string& name, const std::string& partialName,
                      ReceivedFile* out);
  // The same in the folder at `path` (ERROR_PATH_NOT_FOUND as HeldFolder::Open), and
  // ERROR_FILE_EXISTS when `name` is taken; a `partialName` that is taken gives way to a
  // generated one.
  static DWORD Create(const std::string& path, const std::string& name, const std::string& partialName,
                      ReceivedFile* out);
  // The kept partial `partialName` of `name`, opened for writing as it is. ERROR_FILE_NOT_FOUND
  // when it is missing, ERROR_ACCESS_DENIED when anything but a regular file of one link
  // lies there.
  static DWORD Resume(const HeldFolder& folder, const std::string& name, const std::string& partialName,
                      ReceivedFile* out);
  // A new partial for the program's own file at `path`, whose last component is its base
  // name (ERROR_INVALID_PARAMETER otherwise), made with `mode` less the umask; the name may
  // be taken. ERROR_PATH_NOT_FOUND when the folder is missing or no folder.
  static DWORD CreateOwn(const std::string& path, unsigned mode, ReceivedFile* out);

  bool IsOpen() const { return m_fd.Valid(); }
  int Descriptor() const { return m_fd.Get(); }
  const std::string& PartialName() const { return m_partial; }
  // The name the file is for; after a commit, the name it got.
  const std::string& Name() const { return m_name; }
  // Appends all bytes after those written so far (through the file layer, file_io.h);
  // false on a failed write, or a failed start of the disk's write of them (which fails
  // the commit too), with the last error set (ERROR_DISK_FULL for a full disk or quota,
  // ERROR_ACCESS_DENIED, ...).
  bool Write(const void* data, size_t size);
  // From now on the file's data is synced in the background as it grows
  // (BackgroundDataSync), so that the commit's sync waits for the tail alone. For a long
  // file that is written at once and committed soon; a sync that fails there fails the
  // commit.
  void SyncWhileWriting();

  // Makes the file durable and gives it its name. ERROR_FILE_EXISTS when another file
  // took the name meanwhile (the partial stays until Abandon or destruction).
  DWORD Commit();
  // The same under the base name `name` instead.
  DWORD CommitAs(const std::string& name);
  // The same, and when the name is taken, under the first free numbered(n), n from
  // `first` to `last`.
  DWORD CommitNumbered(const std::function<std::string(int)>& numbered, int first, int last);
  // Makes the file durable and renames it over whatever lies at its name.
  DWORD CommitReplacing();

  // Closes the file and leaves its partial for a later Resume.
  void Keep();
  // Removes the partial of an unfinished file and closes it.
  void Abandon();

 private:
  // The partial `partialName`, or a generated one when it is empty, made with `mode`.
  DWORD MakePartial(const std::string& partialName, unsigned mode);
  // `flags` as renameat2's.
  DWORD RenameTo(const std::string& name, unsigned flags);
  // Syncs the file (fsync) and ends the background syncs; the first failure of any stays
  // the answer, since a failed sync may have consumed the error a later one would report.
  DWORD MakeDurable();
  // Ends the background syncs, their result left aside.
  void EndBackgroundSync();

  // Written bytes whose write-back was not started yet (Write).
  static constexpr size_t kWritebackStep = size_t(1) << 20;

  UniqueFd m_dir;
  UniqueFd m_fd;
  std::string m_partial;
  std::string m_name;
  bool m_committed = false;
  uint64_t m_written = 0;  // bytes appended by Write
  size_t m_unstarted = 0;
  std::unique_ptr<BackgroundDataSync> m_background;  // while SyncWhileWriting is in force
  DWORD m_syncError = ERROR_SUCCESS;                 // the first failed sync's or write-out start's
};

}  // namespace platform
