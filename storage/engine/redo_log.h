// CRedoLog: the database's redo log, one file beside it shared by every writer of every
// process: "<database file>-redo".
//
// File (little-endian):
//   header, 64 bytes at offset 0:
//     0   u64  magic "VXREDO01"
//     8   u64  generation: moves on at every reset
//     16  u64  salt: seeds the checksum chain of the generation's frames
//     24  u64  device of the database file
//     32  u64  inode of the database file: a log of another file holds no batch for this one
//     40  u64  0
//     48  u64  0
//     56  u32  checksum of bytes 0..55
//     60  u32  0
//   batches, one after another from offset 64; a batch is frames closed by a commit frame:
//     frame, 32 bytes, then its bytes:
//       0   u32  frame magic 0x4F445256
//       4   u32  kind: 1 image (count bytes follow), 2 zeros (none follow), 3 commit,
//                4 length (the file is at least `offset` long; none follow)
//       8   u64  database file offset (commit: 0)
//       16  u32  byte count (commit: the batch's frame count before it)
//       20  u32  0
//       24  u32  checksum of bytes 0..23 and the bytes, seeded with the frame before's
//                checksum (the salt for the first): a chain
//       28  u32  0
// A batch holds the after-images of one committed transaction: a lock scope, a file-wide
// section, or the pre-image of a page about to be written early (a base). Replaying the
// batches in order rewrites every byte they cover as the last committed transaction left
// it. The chain ends at the first frame that does not check: a torn tail, or what a failed
// append left past the end its successor started again from.
//
// Appends, the end (kept in the change word, block_file.h) and resets all run under the
// database's file-wide lock, so batches never interleave.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"

// The log's name beside the database file at `databasePath`.
inline std::string RedoLogPath(const std::string& databasePath) { return databasePath + "-redo"; }

class CRedoLog {
 public:
  static constexpr DWORD kHeaderSize = 64;
  static constexpr DWORD kFrameHeaderSize = 32;

  struct Header {
    uint64_t generation = 0;
    uint64_t salt = 0;
  };
  // One after-image: `count` bytes at database offset `at`, zeros when `bytes` is null;
  // with neither bytes nor count, the file's least length `at`.
  struct Frame {
    uint64_t at = 0;
    const BYTE* bytes = nullptr;
    DWORD count = 0;
  };

  // Opens (or creates, mode 0660) the log at `path` of the database file named by
  // `device` and `inode`. Null on failure.
  static std::unique_ptr<CRedoLog> Open(const std::string& path, uint64_t device, uint64_t inode);
  ~CRedoLog();
  CRedoLog(const CRedoLog&) = delete;
  CRedoLog& operator=(const CRedoLog&) = delete;

  // The header as the file holds it; false when it holds none (a new log, or one of
  // another database file).
  bool ReadHeader(Header* header);
  // Starts a new generation: writes the header, cuts the log to it and syncs it.
  bool Reset(uint64_t generation);

  // Writes one batch of `frames` and its commit at `end`, chained to the batch before it;
  // *newEnd receives the end after it. Nothing is synced.
  bool Append(const Header& header, uint64_t end, const std::vector<Frame>& frames, uint64_t* newEnd);
  bool Sync();
  // Takes back what a failed append or sync left past `end`: cut off, else overwritten.
  void Retract(uint64_t end);

  // Calls `apply` for every frame of the complete batches from `from` (a batch's start,
  // a length frame as apply(length, null, 0)
  // or kHeaderSize) on, in order, at most `batches` of them. *end receives the end of the
  // last complete batch (the chain's end). False when the log cannot be read or `apply`
  // fails.
  using Apply = std::function<bool(uint64_t at, const BYTE* bytes, DWORD count)>;
  bool Replay(const Header& header, uint64_t from, size_t batches, const Apply& apply, uint64_t* end);

 private:
  CRedoLog(int fd, uint64_t device, uint64_t inode) : m_fd(fd), m_device(device), m_inode(inode) {}
  // The chain value a batch at `end` continues: the salt, or the checksum of the commit
  // frame before it.
  bool ChainBefore(const Header& header, uint64_t end, uint32_t* chain);

  int m_fd;
  uint64_t m_device;
  uint64_t m_inode;
  std::vector<BYTE> m_buffer;
  // Where this process's last append ended, in the generation of `m_lastSalt`, and the
  // chain value there.
  uint64_t m_lastEnd = 0;
  uint64_t m_lastSalt = 0;
  uint32_t m_lastChain = 0;
};
