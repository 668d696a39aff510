// FaultFileIo: a test's file layer under platform::Io(). It passes every call on to the
// POSIX calls, records what happens to the files below one folder, fails chosen writes
// and syncs, and rebuilds the files as a power cut could have left them.
//
// Crash model. A file's data operations (write, truncate, allocate, and the truncation of
// an existing file by O_TRUNC) made before its last sync are on the disk; of those after
// it, any subset may be. A sync that failed may have dropped what it was to write: the
// operations pending then stay pending for good, whatever a later sync says. A state picks
// the subset per file.
// Names (creating, renaming, removing a file) are on the disk once the watched folder
// itself is synced (a sync of a descriptor of that folder, however it was opened); a
// state may keep every name as it is at the cut, or the names as they were at the
// folder's last sync. Names in folders below it are taken as the watched folder's.
//
// A cut is a count of history entries: the state after the first `cut` of them.
//
// The layer assumes that, once it has seen a file, the file changes only through it (reads
// and read-only mappings are free). A file first seen already existing is taken with the
// bytes it held then, as its synced base.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs/file_io.h"

namespace testing_support {

class FaultFileIo final : public platform::FileIo {
 public:
  enum class Kind { Open, Write, Truncate, Allocate, Sync, SyncFailed, FolderSync, Unlink, Rename };

  // One successful operation on a watched file. Paths are relative to the watched folder.
  struct Event {
    Kind kind = Kind::Open;
    size_t file = 0;         // the file's identity, which follows it through renames (not for Unlink, Rename)
    std::string path;        // Open: the name opened; Unlink: the name removed; Rename: from
    std::string to;          // Rename: the new name
    bool created = false;    // Open: O_CREAT made the file
    bool truncated = false;  // Open: O_TRUNC emptied an existing file
    bool existing = false;   // Open: a file first seen here as it already was (its name is on the disk)
    uint64_t offset = 0;     // Write, Allocate
    uint64_t length = 0;     // Write: bytes written; Truncate: new length; Allocate: range length
    std::shared_ptr<const std::string> bytes;  // Write
  };

  // Which of a file's pending operations (those after its last sync) a state holds.
  struct Pick {
    enum class Mode { None, All, Single, Prefix };
    Mode mode = Mode::None;
    size_t k = 0;  // Single: the index of the one operation; Prefix: how many, from the first

    static Pick None() { return {Mode::None, 0}; }
    static Pick All() { return {Mode::All, 0}; }
    static Pick Single(size_t index) { return {Mode::Single, index}; }
    static Pick Prefix(size_t count) { return {Mode::Prefix, count}; }
  };

  // A whole state: a pick per named file, `others` for the rest; with `namesAsSynced`,
  // the names as at the folder's last sync (a name made since is absent, one removed or
  // renamed since is back), each file's data as the picks say.
  struct Choice {
    Pick others = Pick::None();
    std::map<std::string, Pick> files;
    bool namesAsSynced = false;
  };

  struct CrashState {
    std::string description;
    Choice choice;
  };

  enum class Repeat { Once, FromThenOn };

  // Installs itself as platform::Io() and watches the files below `folder`.
  explicit FaultFileIo(const std::string& folder);
  // Restores the POSIX layer. Every thread that calls through the layer must have stopped.
  ~FaultFileIo();
  FaultFileIo(const FaultFileIo&) = delete;
  FaultFileIo& operator=(const FaultFileIo&) = delete;

  // Faults. Each counts the watched files' writes (or syncs) from the call that arms it,
  // the first being 1. A failed call reaches no file; only a failed sync is recorded.
  // Fails the nth write with `error` (ENOSPC, EDQUOT, EIO), or every write from the nth on. A
  // disk or quota that filled up (ENOSPC or EDQUOT from then on) also refuses, with the same
  // error, to grow a file by truncate or allocate.
  void FailWrite(size_t nth, int error, Repeat repeat = Repeat::Once);
  // Fails the nth sync with EIO, once. The failure is recorded (Kind::SyncFailed).
  void FailSync(size_t nth);
  // Stops every fault; the disk is no longer full.
  void Disarm();

  size_t WritesSeen() const;  // writes to watched files, failed ones included
  size_t SyncsSeen() const;   // syncs of watched files, failed ones included
  bool Fired() const;         // whether any fault failed a call

  std::vector<Event> History() const;
  size_t HistorySize() const;
  // The cut just after each sync of a watched file, in order.
  std::vector<size_t> SyncPoints() const;
  // Per file alive at the cut (by its name then): the history indexes of its data
  // operations before the cut that no sync has put on the disk. Files with none are left out.
  std::map<std::string, std::vector<size_t>> PendingAt(size_t cut) const;
  // Writes every file alive at the cut into `folder` (an empty folder), under the same
  // relative names: its synced content plus the pending operations `choice` picks, in
  // their order. False when the folder cannot be written.
  bool Materialize(size_t cut, const Choice& choice, const std::string& folder) const;
  // The states worth checking at a cut: nothing pending landed; per file with pending
  // operations each prefix of them (the last being all) and each one alone, the other
  // files at none; with several such files, all of everything; and, where names changed
  // since the folder's last sync, the names as at that sync with nothing and with all
  // pending landed.
  std::vector<CrashState> StatesAt(size_t cut) const;

  // platform::FileIo
  int Open(const char* path, int flags, mode_t mode) override;
  ssize_t PRead(int fd, void* buffer, size_t count, off_t at) override;
  ssize_t PWrite(int fd, const void* bytes, size_t count, off_t at) override;
  int Sync(int fd, bool dataOnly) override;
  int Truncate(int fd, off_t length) override;
  int Allocate(int fd, off_t at, off_t count) override;
  int Rename(const char* from, const char* to) override;
  // Recorded as a rename: one that succeeds replaced nothing.
  int RenameNoReplace(const char* from, const char* to) override;
  int Unlink(const char* path) override;
  int Close(int fd) override;

 private:
  struct WriteFault {
    bool armed = false;
    size_t nth = 0;
    size_t seen = 0;
    int error = 0;
    Repeat repeat = Repeat::Once;
  };
  struct SyncFault {
    bool armed = false;
    size_t nth = 0;
    size_t seen = 0;
  };
  struct Timeline;

  // Rename and RenameNoReplace.
  int Move(const char* from, const char* to, bool noReplace);
  // The name below the watched folder, or false when `path` lies outside it.
  bool Watched(const char* path, std::string* name) const;
  std::string Absolute(const std::string& name) const;
  // A new file identity whose synced base is `base` (null: empty).
  size_t AddFile(std::shared_ptr<const std::string> base);
  // The identity behind a watched name, taking a file made outside the layer as it is now.
  bool FileAt(const std::string& name, size_t* file);
  bool WatchedFd(int fd, size_t* file) const;
  bool IsWatchedFolder(int fd) const;
  void Record(Event event);
  // Counts a write against the armed fault; true (and the error) when it must fail.
  bool WriteFails(int* error);
  // Names alive and each file's data operations over the first `cut` entries; under m_lock.
  Timeline Replay(size_t cut) const;

  std::string m_folder;  // absolute, without a trailing '/'
  dev_t m_folderDevice = 0;
  ino_t m_folderInode = 0;
  mutable std::mutex m_lock;
  std::vector<Event> m_history;
  std::vector<std::shared_ptr<const std::string>> m_bases;  // per identity
  std::map<std::string, size_t> m_names;                    // live names -> identity
  std::map<int, size_t> m_fds;                              // open descriptors -> identity
  WriteFault m_writeFault;
  SyncFault m_syncFault;
  int m_diskFull = 0;  // the error of a full disk or quota, 0 while there is room
  bool m_fired = false;
  size_t m_writesSeen = 0;
  size_t m_syncsSeen = 0;
};

// Makes the folder `live` hold exactly the files of `state` (a state Materialize wrote),
// each file that stays keeping its inode, as a power cut keeps the database's, which its
// log names. Plain file calls: a layer installed under the engine does not see them.
void RestoreInPlace(const std::string& state, const std::string& live);

// Of the states a cut may leave, what a kill there leaves (every write landed), the one
// `turn` picks and, every other turn, one with the names as at the folder's last sync: a
// caller that passes 0, 1, 2, ... over its cuts checks a kill and a different power cut at
// each.
std::vector<FaultFileIo::CrashState> KilledAndOneCut(const std::vector<FaultFileIo::CrashState>& states,
                                                     size_t turn);

}  // namespace testing_support
