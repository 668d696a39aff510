// CRedoLog: the database's redo log, one file beside it shared by every writer of every
// process: "<database file>-redo".
//
// File (little-endian):
//   header, 64 bytes at offset 0:
//     0   u64  magic "VXREDO01"
//     8   u64  generation: moves on at every reset
//     16  u64  salt: seeds the checksum chain of the generation's frames
//     24  u64  device of the database file
//     32  u64  inode of the database file
//     40  u64  id of the database (block_storage_format.h; 0 when it has none): device and
//              inode are given to a new file as soon as the old one is gone, so they alone
//              do not say that a log is this file's. A log of another file holds no batch
//              for this one
//     48  u32  format version, kFormatVersion
//     52  u32  0
//     56  u32  checksum of bytes 0..55
//     60  u32  0
//   The previous format of the header had zeros at 40..55: no id, no version. Its frames
//   and batches are this one's, so such a log of the file's device and inode is replayed
//   as any other, whatever id the file has now (a program of the previous version may
//   still write it); the next reset writes this format.
//   batches, one after another from offset 64; a batch is frames closed by a commit frame:
//     frame, 32 bytes, then its bytes:
//       0   u32  frame magic 0x4F445256
//       4   u32  kind: 1 image (count bytes follow), 2 zeros (none follow), 3 commit,
//                4 length (the file is at least `offset` long; none follow), 5 note
//                (none follow; writes nothing: `offset` is the note)
//       8   u64  database file offset (commit: 0)
//       16  u32  byte count (commit: the batch's frame count before it)
//       20  u32  the generation's low 32 bits (the header's)
//       24  u32  checksum of bytes 0..23 and the bytes, seeded with the frame before's
//                checksum (the salt for the first): a chain
//       28  u32  0
// A batch holds the after-images of one committed transaction: a lock scope, a file-wide
// section, or the pre-image of a page about to be written early (a base). A batch marked
// applying while it is written in place begins with a note: which family of journals
// (write_journal.h) its writer may leave hot, for whoever finds the mark after the writer
// died (CBlockWriteBack::RecoverDead). Batches of earlier versions have none. Replaying the
// batches in order rewrites every byte they cover as the last committed transaction left
// it. The chain ends at the first frame that does not check: a torn tail, or what a failed
// append left past the end its successor started again from.
//
// Appends, the end (kept in the change word, block_file.h) and resets all run under the
// database's file-wide lock, so batches never interleave.
//
// Reset. The new header is written over the old one and synced: a power cut leaves either
// the old header with the old generation's frames, or the new one, whose frames name its
// generation, so that the old frames the new ones are written over, and those past them,
// end the chain. A reset keeps the file's length (a sync of frames written over blocks the
// file already has updates no metadata) up to kKeepBytes, room for the batches between
// two checkpoints; a longer log (one large scope made it so) is cut back to that, and one
// asked to be cut goes to its header. The log grows in steps of kGrowBytes of zeros, so
// that an append seldom makes the file longer.
//
// Outside input. The log lies in a folder every member of the product group can write,
// and root replays it. A header that does not decode (magic, checksum, version, or the
// previous format's zeros) was not left by this engine: recovery sets the log aside. A
// frame is valid if and only if:
//   - its magic is 0x4F445256 and its kind is 1, 2, 3, 4 or 5;
//   - it names the header's generation;
//   - an image's count is 1 .. kMaxFrameBytes and its bytes are in the file;
//   - its checksum is that of its chain (the salt, or the frame before it).
// A batch is applied if and only if every frame of it is valid and a commit ends it, and:
//   - zeros: 1 <= count <= kMaxFrameBytes; length: count 0; commit: offset 0; note:
//     count 0, the batch's first frame, its offset bound by nothing (it writes nothing);
//   - the commit's count is the number of frames before it in the batch, at most
//     kMaxBatchFrames;
//   - every offset and every offset plus count is at most kMaxDatabaseBytes;
//   - each of its frames ends at most kMaxGrowth past the database's reach before the
//     batch: the furthest of its length before the replay and the end of every frame of
//     the batches replayed before it (room for one allocation of blocks at a time); a
//     batch's own frames never lift the bound for each other;
//   - its zeros frames count at most kMaxGrowth bytes together.
// The frame-level part of the list is one function that Append also applies to what it
// writes: it refuses a frame the replay would refuse (asserted in debug builds), as it
// refuses zeros past kMaxGrowth in one batch.
// The chain ends at the first frame that is not valid: a torn tail. A batch of valid
// frames that breaks a bound was not written by the engine: the replay stops there and
// says so (Replayed::kHostile), and its caller sets the log aside. A replay of more than
// one batch traces where it stopped and why. A log cut, overwritten or given a second name
// while writers hold it, and an end in the change word that is not the chain's, are mended
// by the next writer under the file-wide lock (CRedoWriter::Mend): no append goes where the
// chain does not end, so none cuts or overwrites the batches before it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "storage/engine/base/recovery_stop.h"

// The log's name beside the database file at `databasePath`.
inline std::string RedoLogPath(const std::string& databasePath) { return databasePath + "-redo"; }

// Syncs the folder that holds `path`, so that a name just given to a file there (a new
// database renamed into place) survives a power cut; false when it could not.
bool SyncFolderOf(const std::string& path);

class CRedoLog {
 public:
  static constexpr DWORD kHeaderSize = 64;
  static constexpr DWORD kFormatVersion = 1;
  static constexpr DWORD kFrameHeaderSize = 32;
  // Bounds of what the engine writes (see above).
  static constexpr DWORD kMaxFrameBytes = 16u << 20;
  static constexpr size_t kMaxBatchFrames = 1u << 20;
  static constexpr uint64_t kMaxDatabaseBytes = uint64_t(1) << 38;
  static constexpr uint64_t kMaxGrowth = uint64_t(1) << 30;
  // Zeros are applied in pieces of this size.
  static constexpr DWORD kZerosPiece = 1u << 20;
  // The log grows by this much at a time; a reset cuts a log longer than kKeepBytes back
  // to that length.
  static constexpr DWORD kGrowBytes = 1u << 20;
  static constexpr uint64_t kKeepBytes = uint64_t(14) << 20;

  struct Header {
    uint64_t generation = 0;
    uint64_t salt = 0;
    bool previous = false;  // in the previous format (no id, no version)
  };
  // One after-image: `count` bytes at database offset `at`, zeros when `bytes` is null;
  // with neither bytes nor count, the file's least length `at`.
  struct Frame {
    uint64_t at = 0;
    const BYTE* bytes = nullptr;
    DWORD count = 0;
  };

  // The database file a log belongs to.
  struct Owner {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t id = 0;  // 0: a database made before ids
  };
  // Opens (or creates, mode 0660) the log at `path` of the database `owner`; a log it
  // creates has its entry in `folder` (a descriptor, -1: none) synced; `path` names it in
  // `folder`, where root first clears the name (ClearPlant). Root's open makes the log,
  // and the database file of one name beside it, root's (their group kept) and 0660,
  // whoever made them. Null on failure, and for a file of more than one name that does not
  // hold this database's log.
  static std::unique_ptr<CRedoLog> Open(const std::string& path, const Owner& owner, int folder);
  // As root: sets the entry `name` of the folder `folder` aside (set_aside.h) when it is no
  // whole log of the database `owner`: a link, a folder, a fifo, a file the group may not
  // open (root's own excepted: Open gives it the log's mode), or a file of more than one
  // name that does not hold this database's log. A member's entry there would refuse the
  // log to every other opener, and in the sticky folder only its maker and root may remove
  // it. A regular file of one name stays whatever it holds: recovery judges its content.
  // True when an entry was set aside; false for a caller that is not root.
  static bool ClearPlant(int folder, const std::string& name, const Owner& owner);
  ~CRedoLog();
  CRedoLog(const CRedoLog&) = delete;
  CRedoLog& operator=(const CRedoLog&) = delete;

  // What the file holds at its start: no header (a new log, or zeros), this database's
  // header (*header receives it), another database's, or bytes that do not decode as a
  // header of this format version.
  enum class Held { kNone, kOurs, kOther, kUndecodable };
  Held ReadHeaderAs(Header* header);
  // The header as the file holds it; false when it holds none of this database's.
  bool ReadHeader(Header* header) { return ReadHeaderAs(header) == Held::kOurs; }
  // Starts a new generation: writes the header and syncs it; then cuts the log to it when
  // `cut` says so, else back to kKeepBytes when it is longer.
  bool Reset(uint64_t generation, bool cut);
  // Cuts the log to its header (the end of a reset whose header is on the disk).
  bool Cut();
  // Cuts the log back to kKeepBytes when it is longer (the end of a reset whose header is
  // on the disk).
  bool Trim();
  // Whether the file holds more than its header.
  bool Longer() const;

  // The chain-end rule: where `end` lies in the chain of the header's generation (the
  // header's end always chains). kOff: no batch of it ends there; kEnd: the chain ends
  // there, and a batch may go there; kOn: a whole batch chains on past it. *chain (may be
  // null) receives the chain value a batch at `end` continues. Reads the commit frame
  // before `end` and the batch past it.
  enum class Lead { kOff, kEnd, kOn };
  Lead LeadsAt(const Header& header, uint64_t end, uint32_t* chain = nullptr);
  // Whether the header's chain of complete batches, from the header on, has a batch end at
  // `end` (or `end` is the header's end); `length` as for ChainEnd. Reads the chain up to it.
  bool Reaches(const Header& header, uint64_t end, uint64_t length);
  // Whether one whole batch of the header's chain runs from `from` (a batch's start) to `end`.
  bool Spans(const Header& header, uint64_t from, uint64_t end);
  // Where the header's chain of complete batches ends, `length` the database's length
  // (the bounds of Replay; a batch that breaks one ends it).
  uint64_t ChainEnd(const Header& header, uint64_t length);
  // Writes one batch of `frames` and its commit at `end`, chained to the batch before it;
  // *newEnd receives the end after it. Nothing is synced. False with errno ESTALE, and
  // nothing written, when the log no longer leads to `end` under `header`: the file holds
  // another header, no batch ends there (or not the one this process appended last), or a
  // whole batch chains on from it. The look is two small reads, never the whole chain.
  // `beforeWrite` (may be empty) is called once the batch is ready, before its first byte
  // is written. A `note` goes first, as the batch's note frame.
  bool Append(const Header& header, uint64_t end, const std::vector<Frame>& frames, uint64_t* newEnd,
              const std::function<void()>& beforeWrite = {}, std::optional<uint64_t> note = std::nullopt);
  // What the batch that would begin at `at` notes: kNoted (*note receives it); kUnnoted
  // when a frame of the header's generation that is no note begins there (a batch of an
  // earlier version); kNone where no valid frame of the chain begins there, so that no
  // whole batch does. Reads the commit frame before `at` and one frame header.
  enum class Noted { kNone, kNoted, kUnnoted };
  Noted NoteAt(const Header& header, uint64_t at, uint64_t* note);
  bool Sync();
  // Takes back what a failed append or sync left past `end`: cut off, else overwritten.
  void Retract(uint64_t end);

  // Calls `apply` for every frame of the complete batches from `from` (a batch's start,
  // or kHeaderSize) on, in order, at most `batches` of them: a length frame as
  // apply(length, null, 0), zeros in pieces of at most kZerosPiece. `length` is the
  // database's length before the first. *end receives the end of the last batch applied.
  // `stop` (may be null) is asked between batches and between pieces of zeros: kStopped
  // when it says so, with what was applied so far as a kill there would leave it.
  enum class Replayed { kDone, kFailed, kHostile, kStopped };
  using Apply = std::function<bool(uint64_t at, const BYTE* bytes, DWORD count)>;
  Replayed Replay(const Header& header, uint64_t from, size_t batches, uint64_t length, const Apply& apply,
                  uint64_t* end, CRecoveryStop* stop = nullptr);

 private:
  CRedoLog(int fd, const Owner& owner) : m_fd(fd), m_owner(owner) {}
  // Whether the file's header is `header` (generation and salt).
  bool HeaderIs(const Header& header);
  // The chain value a batch at `end` continues: the salt, or the checksum of the commit
  // frame before it.
  bool ChainBefore(const Header& header, uint64_t end, uint32_t* chain);
  // Whether a whole batch follows at `end`, continuing `chain`.
  bool ContinuesFrom(const Header& header, uint64_t end, uint32_t chain);
  struct Place {
    uint64_t at;
    uint64_t from;  // in the log; 0 for zeros and length frames
    DWORD count;    // 0 for a length frame
  };
  // Reads the valid frames of one batch at `at` into `batch`, following `chain`; the
  // batch's commit is past *next. `reach` is how far the database reaches before the batch
  // (its length before the replay, and every frame replayed so far); it moves past the
  // batch. kDone with a complete batch, kFailed at the chain's end, kHostile past a bound.
  // *why receives what ended it, when it is not kDone.
  Replayed ReadBatch(const Header& header, uint64_t at, uint64_t* reach, uint32_t* chain, std::vector<Place>* batch,
                     uint64_t* next, const char16_t** why);
  // Follows the header's chain of complete batches from the header on, until a batch end
  // at or past `stop` or the chain's end, and returns where it stopped (`length` as for
  // ChainEnd).
  uint64_t WalkChain(const Header& header, uint64_t length, uint64_t stop);
  // Grows the file with zeros to the step past `end`, when it is shorter; a failure is
  // left to the writes after it. The length is asked of the file only when the one last
  // seen falls short or the generation moved: a status query between writes makes the
  // next write give the file a finer time, which the next sync then writes out.
  void GrowPast(const Header& header, uint64_t end);
  bool FileLength(uint64_t* length) const;
  Replayed ApplyBatch(const std::vector<Place>& batch, const Apply& apply, CRecoveryStop* stop);

  int m_fd;
  Owner m_owner;
  std::vector<BYTE> m_buffer;
  // The file's length as last seen in the generation of `m_lengthSalt` (0: not known).
  uint64_t m_length = 0;
  uint64_t m_lengthSalt = 0;
  // Where this process's last append ended, in the generation of `m_lastSalt`, and the
  // chain value there.
  uint64_t m_lastEnd = 0;
  uint64_t m_lastSalt = 0;
  uint32_t m_lastChain = 0;
};
