#include "storage/engine/blocks/block_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <typeinfo>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/streams/file_stream.h"
#include "common/trace/trace.h"
#include "platform/base/format.h"
#include "platform/fs/file_io.h"
#include "platform/fs/folders.h"
#include "platform/fs/held_folder.h"
#include "platform/fs/same_file.h"
#include "platform/fs/share_mode.h"
#include "storage/engine/blocks/block_storage_format.h"
#include "storage/engine/blocks/file_wide_wait.h"
#include "storage/engine/log/log_io.h"

namespace {

bool SeekTo(IBasicStream* stream, UINT64 offset) {
  return offset <= kMaxStreamOffset && stream->Seek(static_cast<int64_t>(offset), STREAM_SEEK_BEGIN) == 1;
}

// The database file `file`, as its journals and redo log name and recognise it: by its
// name in its folder, held open, so that they are made beside the file whatever is renamed
// or linked on the way to it later. The path stays empty (no journal, no log: writes fail)
// when the folder no longer holds the file.
CWriteJournal::Target TargetOf(const CFileStream& file, const struct stat& st) {
  CWriteJournal::Target target;
  struct stat named;
  target.device = static_cast<uint64_t>(st.st_dev);
  target.inode = static_cast<uint64_t>(st.st_ino);
  const std::string& path = file.Path();
  const auto [folderPath, name] = platform::SplitPath(path);
  auto folder = std::make_shared<platform::UniqueFd>(
      platform::Io().Open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (name.empty() || !folder->Valid() ||
      platform::Io().StatAt(folder->Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !platform::IsSameFile(named, st))
    return target;
  target.path = platform::PathThroughDescriptor(folder->Get(), name);
  target.folder = std::move(folder);
  return target;
}

}  // namespace

std::unique_ptr<platform::ChangeWord> OpenChangeWord(int fd) {
  struct stat st;
  if (platform::Io().Stat(fd, &st) != 0) return nullptr;
  return OpenChangeWord(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

std::unique_ptr<platform::ChangeWord> OpenChangeWord(uint64_t device, uint64_t inode) {
  return platform::ChangeWord::OpenOrCreate(
      platform::Format(u"Global\\VantyxStorageChange-%I64x-%I64x", UINT64(device), UINT64(inode)));
}

bool CBlockFile::Open(IBasicStream* stream) {
  m_lock.AssertHeld();
  m_stream = platform::ComPtr<IBasicStream>(stream);
  // A database file gets its change word; another stream keeps its caching per operation.
  if (auto* file = dynamic_cast<CFileStream*>(stream); file && file->Descriptor() >= 0) {
    struct stat st;
    if (platform::Io().Stat(file->Descriptor(), &st) != 0) return false;
    const uint64_t device = static_cast<uint64_t>(st.st_dev), inode = static_cast<uint64_t>(st.st_ino);
    m_word = OpenChangeWord(device, inode);
    if (!m_word) return false;
    m_fd = file->Descriptor();
    m_lockKey = FileWideLockKey(device, inode);
    m_seen = m_word->Load();
    m_moves = m_word->Load(kSlotMoves);
    m_movedTraced = false;
    m_detached = false;
    m_seenShared.store(m_seen, std::memory_order_release);
    m_target = TargetOf(*file, st);
    // Reads of a mapped file make no system call. A stream of a class derived from the
    // file stream keeps its reads: it may have its own business with them.
    if (typeid(*file) == typeid(CFileStream)) {
      m_map.Advise(platform::MappedFile::Access::kScattered);
      m_map.Map(m_fd);
    }
  }
  return true;
}

void CBlockFile::ReadDatabaseId(UINT64 headerOffset) {
  BYTE raw[BlockStorageHeader::kSize + kDatabaseIdSize];
  m_target.id = Read(headerOffset, raw, sizeof(raw)) ? DecodeDatabaseId(raw, headerOffset) : 0;
}

void CBlockFile::Close() {
  m_lock.AssertHeld();
  m_map.Unmap();
  m_stream = nullptr;
  m_word.reset();
  m_fd = -1;
  m_lockKey.clear();
}

bool CBlockFile::Read(UINT64 at, void* buffer, DWORD count) {
  if (m_map.IsMapped()) {
    const CReadAhead::Range ahead = m_ahead.Read(at, count);
    if (ahead.count) m_map.Fetch(ahead.at, ahead.count);
  }
  if (m_map.Copy(at, buffer, count)) return true;
  return SeekTo(m_stream.Get(), at) && m_stream->Read(buffer, count) == count;
}

DWORD CBlockFile::ReadStream(UINT64 at, void* buffer, DWORD count) {
  if (!SeekTo(m_stream.Get(), at)) return 0;
  return m_stream->Read(buffer, count);
}

void CBlockFile::Bump() {
  m_lock.AssertHeld();
  if (!m_word) return;
  Changed();
  const uint64_t before = m_word->Bump();
  if (before != m_seen) Stale();  // another process wrote since we last looked
  m_seen = before + 1;
  m_seenShared.store(m_seen, std::memory_order_release);
}

DWORD CBlockFile::WriteRaw(UINT64 at, const void* bytes, DWORD count) {
  const DWORD written =
      (!m_beforeWrite || m_beforeWrite(at, bytes, count)) && SeekTo(m_stream.Get(), at) ? m_stream->Write(bytes, count) : 0;
  if (written != count) FailSection();
  return written;
}

BYTE* CBlockFile::RunBuffer(size_t bytes) {
  if (m_run.size() < bytes) {
    try {
      m_run.resize(bytes);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return m_run.data();
}

void CBlockFile::Moved(uint64_t now) {
  Stale();
  m_seen = now;
  m_seenShared.store(m_seen, std::memory_order_release);
}

bool CBlockFile::TransactionsOpen() const {
  return m_word->Load(kSlotScopeOpened) != m_word->Load(kSlotScopeClosed) || FileWideCountedOpen();
}

bool CBlockFile::FileWideCountedOpen() const {
  return m_word->Load(kSlotFileWideOpened) != m_word->Load(kSlotFileWideClosed);
}

bool CBlockFile::Flush() {
  m_lock.AssertHeld();
  if (m_fd >= 0 ? !log_io::SyncData(m_fd) : !m_stream->Flush()) return false;
  m_unsynced = false;
  return true;
}

bool CBlockFile::EnterWide() {
  m_lock.AssertHeld();
  if (m_wideDepth++ == 0 && m_fd >= 0 && !TakeFileWideLock(m_fd, m_lockKey)) {
    --m_wideDepth;
    return false;
  }
  if (m_wideDepth == 1 && MovedAway()) {
    // What it would write lands where no one opens the database again.
    if (!std::exchange(m_movedTraced, true))
      TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                  u"CBlockFile: the database file was moved or removed since it was opened: nothing more is "
                  u"written to it; open the database again at its name\r\n");
    LeaveWide();
    errno = ESTALE;
    return false;
  }
  if (m_wideDepth == 1) m_sectionFailed = false;
  return true;
}

bool CBlockFile::MovedAway() {
  m_lock.AssertHeld();
  const uint64_t moves = m_word ? m_word->Load(kSlotMoves) : m_moves;
  // The word only tells that a move may have come (any member may write it); the folder
  // says whether it did. A count read before that look is taken as seen when it did not.
  m_detached = moves != m_moves && !AtItsName();
  if (moves != m_moves && !m_detached) m_moves = moves;
  return m_detached;
}

bool CBlockFile::AtItsName() const {
  if (m_target.path.empty() || !m_target.folder) return true;  // no name known: it has no log, and commits nothing
  struct stat st, named;
  const std::string name = platform::SplitPath(m_target.path).name;
  return platform::Io().Stat(m_fd, &st) == 0 &&
         platform::Io().StatAt(m_target.folder->Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         platform::IsSameFile(named, st);
}

bool CBlockFile::LeaveWide() {
  m_lock.AssertHeld();
  if (--m_wideDepth != 0) return false;
  if (m_fd >= 0) platform::UnlockFileWide(m_fd);
  return true;
}

UINT64 CBlockFile::Length() {
  m_lock.AssertHeld();
  if (m_lengthKnown) return m_fileLength;
  const UINT64 length = m_stream->GetLength();
  // Every change of a database file's length is announced by the word and made under the
  // file-wide lock, which the appends that use it hold.
  m_lengthKnown = Lasting() && m_wideDepth > 0;
  m_fileLength = length;
  return length;
}

bool CBlockFile::Grow(UINT64 end, UINT64 needed, UINT64 run) {
  m_lock.AssertHeld();
  UINT64 target = end <= kMaxStreamOffset - run ? std::max(end + run, needed) : needed;
  // The redo log records the growth as a length, never as bytes: a block appended into the
  // room reaches the log whole with the batch of the scope that appended it.
  if (target > end && m_beforeWrite && !m_beforeWrite(target, nullptr, 0)) return false;
  BeginWrite();
  bool grown = m_stream->SetLength(target) || (target != needed && m_stream->SetLength(target = needed));
  // Room the disk does not have fails here, not in a write of a committed scope.
  if (grown && m_fd >= 0 && target > end) {
    const int error = platform::Io().Allocate(m_fd, static_cast<off_t>(end), static_cast<off_t>(target - end));
    if (error == ENOSPC || error == EDQUOT || error == EIO) {
      m_stream->SetLength(end);
      grown = false;
    }
  }
  EndWrite();
  m_lengthKnown = grown && m_wideDepth > 0;
  m_fileLength = target;
  m_grewFile |= grown;
  return grown;
}

void CBlockFile::TrimTo(UINT64 end) {
  m_lock.AssertHeld();
  m_lengthKnown = false;
  if (Length() > end) {
    // Only room past the count goes: no block is counted there, and every writer
    // measures the file again once the word has moved.
    Bump();
    m_stream->SetLength(end);
    Bump();
    m_lengthKnown = false;
  }
  m_grewFile = false;
}
