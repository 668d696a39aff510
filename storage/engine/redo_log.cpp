/*
 * A redo log: a checksummed header naming the database by device and inode, with a generation and
 * a random salt, then batches of frames each ended by a commit frame. Each frame's checksum seeds
 * the next one's, starting from the salt, so a batch replays only if it chains unbroken from the
 * header. Reset begins a new generation and salt, so older frames stop chaining. Append writes one
 * batch at a given end and caches the chain it left; Replay walks committed batches from a point
 * into a callback; Retract cuts the log back.
 */
#include "storage/engine/redo_log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <random>

#include "platform/fs/file_io.h"
#include "storage/engine/coding.h"
#include "storage/engine/log_io.h"

namespace {

constexpr uint64_t kMagic = 0x31304F4445525856ull;  // "VXREDO01"
constexpr DWORD kFrameMagic = 0x4F445256;
// Frame kinds: an image carries bytes, zeros only a count, a length frame only its offset, and a
// commit ends a batch with the number of frames in it.
constexpr DWORD kImage = 1;
constexpr DWORD kZeros = 2;
constexpr DWORD kCommit = 3;
constexpr DWORD kLength = 4;
constexpr mode_t kLogMode = 0660;  // as the database file
// A frame longer than this is not one the engine writes: the chain ends there.
constexpr DWORD kMaxFrameBytes = 16u << 20;

uint32_t FrameChecksum(uint32_t chain, const BYTE* head, const BYTE* bytes, DWORD count) {
  // The first 24 header bytes are summed, then an image's bytes on top of that sum.
  const uint32_t h = log_io::Checksum(chain, head, 24);
  return count && bytes ? log_io::WideChecksum(h, bytes, count) : h;
}

// Lays a frame header into `out` (kFrameHeaderSize bytes) and returns its checksum.
uint32_t PutFrame(BYTE* out, DWORD kind, uint64_t at, DWORD count, uint32_t chain, const BYTE* bytes) {
  // Zeroed so the unused bytes 20 to 23, which the checksum covers, are always zero.
  std::memset(out, 0, CRedoLog::kFrameHeaderSize);
  coding::PutU32(out, kFrameMagic);
  coding::PutU32(out + 4, kind);
  coding::PutU64(out + 8, at);
  coding::PutU32(out + 16, count);
  const uint32_t sum = FrameChecksum(chain, out, kind == kImage ? bytes : nullptr, kind == kImage ? count : 0);
  coding::PutU32(out + 24, sum);
  return sum;
}

}  // namespace

std::unique_ptr<CRedoLog> CRedoLog::Open(const std::string& path, uint64_t device, uint64_t inode) {
  const int fd = platform::Io().Open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLogMode);
  if (fd < 0) return nullptr;
  struct stat st;
  // A regular file of one name: not a link another user planted to where root may write.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    platform::Io().Close(fd);
    return nullptr;
  }
  // Readable and writable by every writer of the database, whatever the umask.
  if ((st.st_mode & 0777) != kLogMode && st.st_uid == ::geteuid()) (void)::fchmod(fd, kLogMode);
  // On allocation failure the descriptor is closed and nullptr returned, as for a failed open.
  std::unique_ptr<CRedoLog> log(new (std::nothrow) CRedoLog(fd, device, inode));
  if (!log) platform::Io().Close(fd);
  return log;
}

CRedoLog::~CRedoLog() { platform::Io().Close(m_fd); }

bool CRedoLog::ReadHeader(Header* header) {
  BYTE raw[kHeaderSize];
  if (!log_io::ReadAll(m_fd, raw, sizeof(raw), 0)) return false;
  // Magic at 0, generation at 8, salt at 16, device at 24, inode at 32, and a checksum of the
  // first 56 bytes at 56.
  if (coding::GetU64(raw) != kMagic || coding::GetU32(raw + 56) != log_io::Checksum(0, raw, 56)) return false;
  if (coding::GetU64(raw + 24) != m_device || coding::GetU64(raw + 32) != m_inode) return false;
  header->generation = coding::GetU64(raw + 8);
  header->salt = coding::GetU64(raw + 16);
  return true;
}

bool CRedoLog::Reset(uint64_t generation) {
  std::random_device random;
  BYTE raw[kHeaderSize] = {};
  coding::PutU64(raw, kMagic);
  coding::PutU64(raw + 8, generation);
  // A new salt changes where the chain starts, so frames left from the previous generation fail
  // their checksums.
  coding::PutU64(raw + 16, (static_cast<uint64_t>(random()) << 32) ^ random());
  coding::PutU64(raw + 24, m_device);
  coding::PutU64(raw + 32, m_inode);
  coding::PutU32(raw + 56, log_io::Checksum(0, raw, 56));
  // Truncated first, so nothing of the old generation stays past the new header.
  if (platform::Io().Truncate(m_fd, kHeaderSize) != 0) return false;
  return log_io::WriteAll(m_fd, raw, sizeof(raw), 0) && log_io::SyncData(m_fd);
}

bool CRedoLog::ChainBefore(const Header& header, uint64_t end, uint32_t* chain) {
  if (end <= kHeaderSize) {
    *chain = static_cast<uint32_t>(header.salt ^ (header.salt >> 32));
    return true;
  }
  BYTE commit[kFrameHeaderSize];
  // Otherwise `end` must directly follow a commit frame, whose checksum is the chain; an end
  // inside a batch fails.
  if (end < kHeaderSize + kFrameHeaderSize || !log_io::ReadAll(m_fd, commit, sizeof(commit), end - kFrameHeaderSize))
    return false;
  if (coding::GetU32(commit) != kFrameMagic || coding::GetU32(commit + 4) != kCommit) return false;
  *chain = coding::GetU32(commit + 24);
  return true;
}

bool CRedoLog::Append(const Header& header, uint64_t end, const std::vector<Frame>& frames, uint64_t* newEnd) {
  uint32_t chain = 0;
  // The chain this process's last append left, unless someone appended (or reset) since.
  if (m_lastEnd == end && m_lastSalt == header.salt && end > kHeaderSize) {
    chain = m_lastChain;
  } else if (!ChainBefore(header, end, &chain)) {
    return false;
  }
  // For one 100-byte image and one zeros frame, with H = kFrameHeaderSize: H + (H + 100) + H
  // bytes, the last H being the commit.
  size_t bytes = kFrameHeaderSize;
  for (const Frame& frame : frames) bytes += kFrameHeaderSize + (frame.bytes ? frame.count : 0);
  try {
    m_buffer.resize(bytes);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
  BYTE* p = m_buffer.data();
  for (const Frame& frame : frames) {
    const DWORD kind = frame.bytes ? kImage : frame.count ? kZeros : kLength;
    chain = PutFrame(p, kind, frame.at, frame.count, chain, frame.bytes);
    p += kFrameHeaderSize;
    if (frame.bytes) {
      std::memcpy(p, frame.bytes, frame.count);
      p += frame.count;
    }
  }
  // Replay checks this frame count, and this checksum is the chain the next batch starts from.
  chain = PutFrame(p, kCommit, 0, static_cast<DWORD>(frames.size()), chain, nullptr);
  // Cleared before writing so that a failed or partial write leaves no cached chain for a later
  // Append to reuse.
  m_lastEnd = 0;
  if (!log_io::WriteAll(m_fd, m_buffer.data(), bytes, end)) return false;
  *newEnd = end + bytes;
  m_lastEnd = *newEnd;
  m_lastSalt = header.salt;
  m_lastChain = chain;
  return true;
}

bool CRedoLog::Sync() { return log_io::SyncData(m_fd); }

void CRedoLog::Retract(uint64_t end) {
  m_lastEnd = 0;
  if (platform::Io().Truncate(m_fd, static_cast<off_t>(end)) == 0) return;
  // The next batch starts at `end` again and its chain differs; meanwhile a frame header
  // of zeros ends the chain there.
  const BYTE zeros[kFrameHeaderSize] = {};
  (void)log_io::WriteAll(m_fd, zeros, sizeof(zeros), end);
}

bool CRedoLog::Replay(const Header& header, uint64_t from, size_t batches, const Apply& apply, uint64_t* end) {
  *end = from;
  uint32_t chain = 0;
  // A `from` that ends neither the header nor a commit gives no chain: nothing replays and *end
  // stays at `from`.
  if (!ChainBefore(header, from, &chain)) return true;  // nothing chains on from there
  struct Place {
    uint64_t at;
    uint64_t from;  // in the log; 0 for zeros
    DWORD count;
  };
  std::vector<Place> batch;
  std::vector<BYTE> bytes;
  uint64_t at = from;
  // Any bad frame ends the walk, so *end stays after the last whole batch and the broken batch's
  // frames are never applied.
  for (size_t done = 0; done < batches;) {
    BYTE head[kFrameHeaderSize];
    if (!log_io::ReadAll(m_fd, head, sizeof(head), at) || coding::GetU32(head) != kFrameMagic) break;
    const DWORD kind = coding::GetU32(head + 4);
    const DWORD count = coding::GetU32(head + 16);
    if (kind == kImage) {
      if (count == 0 || count > kMaxFrameBytes) break;
      bytes.resize(count);
      if (!log_io::ReadAll(m_fd, bytes.data(), count, at + kFrameHeaderSize)) break;
    } else if (kind != kZeros && kind != kCommit && kind != kLength) {
      break;
    }
    if (coding::GetU32(head + 24) != FrameChecksum(chain, head, kind == kImage ? bytes.data() : nullptr, count))
      break;
    chain = coding::GetU32(head + 24);
    if (kind != kCommit) {
      // Image bytes are read again from the log at the commit; zeros keep `from` 0, which no image
      // can use since its bytes follow a header.
      batch.push_back({coding::GetU64(head + 8), kind == kImage ? at + kFrameHeaderSize : 0, kind == kLength ? 0 : count});
      at += kFrameHeaderSize + (kind == kImage ? count : 0);
      continue;
    }
    at += kFrameHeaderSize;
    // A commit whose count differs from the frames read drops the whole batch.
    if (count != batch.size()) break;
    for (const Place& place : batch) {
      if (place.count == 0) {
        if (!apply(place.at, nullptr, 0)) return false;
        continue;
      }
      if (place.from == 0) {
        bytes.assign(place.count, 0);
      } else {
        bytes.resize(place.count);
        if (!log_io::ReadAll(m_fd, bytes.data(), place.count, place.from)) return false;
      }
      // A failed apply returns false with earlier batches already applied and *end after the last
      // of them.
      if (!apply(place.at, bytes.data(), place.count)) return false;
    }
    batch.clear();
    *end = at;
    ++done;
  }
  return true;
}
