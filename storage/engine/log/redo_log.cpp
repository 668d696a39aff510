#include "storage/engine/log/redo_log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <new>
#include <random>

#include "common/trace/trace.h"
#include "platform/fs/file_io.h"
#include "platform/fs/file_system_identity.h"
#include "platform/fs/folders.h"
#include "platform/fs/held_folder.h"
#include "platform/fs/same_file.h"
#include "platform/fs/trusted_file.h"
#include "storage/engine/base/coding.h"
#include "storage/engine/log/log_io.h"
#include "storage/engine/log/set_aside.h"

namespace {

constexpr uint64_t kMagic = 0x31304F4445525856ull;  // "VXREDO01"
constexpr DWORD kFrameMagic = 0x4F445256;
constexpr mode_t kLogMode = 0660;  // as the database file

// The header's fields (redo_log.h draws them).
namespace header_at {
constexpr size_t kMagic = 0;
constexpr size_t kGeneration = 8;
constexpr size_t kSalt = 16;
constexpr size_t kDevice = 24;
constexpr size_t kInode = 32;
constexpr size_t kDatabaseId = 40;
constexpr size_t kVersion = 48;
constexpr size_t kChecksum = 56;
}  // namespace header_at
static_assert(header_at::kChecksum + 4 <= CRedoLog::kHeaderSize);

// A frame header's fields.
namespace frame_at {
constexpr size_t kMagic = 0;
constexpr size_t kKind = 4;
constexpr size_t kOffset = 8;
constexpr size_t kCount = 16;
constexpr size_t kGeneration = 20;
constexpr size_t kChecksum = 24;
constexpr size_t kChecked = 24;  // the checksum covers the bytes before it
}  // namespace frame_at
static_assert(frame_at::kChecksum == frame_at::kChecked && frame_at::kChecksum + 4 <= CRedoLog::kFrameHeaderSize);
static_assert(frame_at::kGeneration + 4 <= frame_at::kChecked, "the checksum covers the generation");

enum Kind : DWORD { kImage = 1, kZeros = 2, kCommit = 3, kLength = 4, kNote = 5 };

struct FrameHead {
  DWORD kind = 0;
  uint64_t at = 0;
  DWORD count = 0;
  uint32_t generation = 0;  // low 32 bits
  uint32_t checksum = 0;
};

uint32_t GenerationTag(const CRedoLog::Header& header) { return static_cast<uint32_t>(header.generation); }

uint32_t FrameChecksum(uint32_t chain, const BYTE* head, const BYTE* bytes, DWORD count) {
  const uint32_t h = log_io::Checksum(chain, head, frame_at::kChecked);
  return count && bytes ? log_io::WideChecksum(h, bytes, count) : h;
}

// Lays a frame header into `out` (kFrameHeaderSize bytes), its checksum chained on `chain`
// over `bytes` (an image's); returns the checksum.
uint32_t EncodeFrame(BYTE* out, const FrameHead& frame, uint32_t chain, const BYTE* bytes) {
  std::memset(out, 0, CRedoLog::kFrameHeaderSize);
  coding::PutU32(out + frame_at::kMagic, kFrameMagic);
  coding::PutU32(out + frame_at::kKind, frame.kind);
  coding::PutU64(out + frame_at::kOffset, frame.at);
  coding::PutU32(out + frame_at::kCount, frame.count);
  coding::PutU32(out + frame_at::kGeneration, frame.generation);
  const uint32_t sum = FrameChecksum(chain, out, frame.kind == kImage ? bytes : nullptr, frame.count);
  coding::PutU32(out + frame_at::kChecksum, sum);
  return sum;
}

// The frame header's fields; false when it has no frame magic or a kind it does not know.
bool DecodeFrame(const BYTE* in, FrameHead* frame) {
  if (coding::GetU32(in + frame_at::kMagic) != kFrameMagic) return false;
  frame->kind = coding::GetU32(in + frame_at::kKind);
  frame->at = coding::GetU64(in + frame_at::kOffset);
  frame->count = coding::GetU32(in + frame_at::kCount);
  frame->generation = coding::GetU32(in + frame_at::kGeneration);
  frame->checksum = coding::GetU32(in + frame_at::kChecksum);
  return frame->kind >= kImage && frame->kind <= kNote;
}

// Whether [at, at + count) lies within the hard cap.
bool WithinCap(uint64_t at, uint64_t count) {
  return at <= CRedoLog::kMaxDatabaseBytes && count <= CRedoLog::kMaxDatabaseBytes - at;
}

// The one list of what a frame of a batch may hold, whatever the database: the reader
// enforces it on every frame whose checksum holds, the writer asserts it at append.
// `frames`: the frames of the batch before this one (a commit's count must be it).
bool FrameFits(const FrameHead& frame, size_t frames) {
  switch (frame.kind) {
    case kImage:
    case kZeros:
      return frame.count >= 1 && frame.count <= CRedoLog::kMaxFrameBytes && WithinCap(frame.at, frame.count) &&
             frames < CRedoLog::kMaxBatchFrames;
    case kLength:
      return frame.count == 0 && WithinCap(frame.at, 0) && frames < CRedoLog::kMaxBatchFrames;
    case kCommit:
      return frame.at == 0 && frame.count == frames;
    case kNote:
      return frame.count == 0 && frames == 0;
    default:
      return false;
  }
}

void EncodeHeader(BYTE* out, const CRedoLog::Header& header, const CRedoLog::Owner& owner) {
  std::memset(out, 0, CRedoLog::kHeaderSize);
  coding::PutU64(out + header_at::kMagic, kMagic);
  coding::PutU64(out + header_at::kGeneration, header.generation);
  coding::PutU64(out + header_at::kSalt, header.salt);
  coding::PutU64(out + header_at::kDevice, owner.device);
  coding::PutU64(out + header_at::kInode, owner.inode);
  coding::PutU64(out + header_at::kDatabaseId, owner.id);
  coding::PutU32(out + header_at::kVersion, CRedoLog::kFormatVersion);
  coding::PutU32(out + header_at::kChecksum, log_io::Checksum(0, out, header_at::kChecksum));
}

CRedoLog::Held DecodeHeader(const BYTE* in, const CRedoLog::Owner& owner, CRedoLog::Header* header) {
  if (std::all_of(in, in + CRedoLog::kHeaderSize, [](BYTE b) { return b == 0; })) return CRedoLog::Held::kNone;
  // The previous format had zeros where the id and the version now lie.
  const bool previous =
      coding::GetU64(in + header_at::kDatabaseId) == 0 && coding::GetU64(in + header_at::kVersion) == 0;
  if (coding::GetU64(in + header_at::kMagic) != kMagic ||
      coding::GetU32(in + header_at::kChecksum) != log_io::Checksum(0, in, header_at::kChecksum) ||
      (!previous && coding::GetU32(in + header_at::kVersion) != CRedoLog::kFormatVersion))
    return CRedoLog::Held::kUndecodable;
  const platform::FileKey named{coding::GetU64(in + header_at::kDevice), coding::GetU64(in + header_at::kInode)};
  if (!platform::IsSameFile(named, {owner.device, owner.inode}) ||
      (!previous && coding::GetU64(in + header_at::kDatabaseId) != owner.id))
    return CRedoLog::Held::kOther;
  header->previous = previous;
  header->generation = coding::GetU64(in + header_at::kGeneration);
  header->salt = coding::GetU64(in + header_at::kSalt);
  return CRedoLog::Held::kOurs;
}

uint32_t FirstChain(const CRedoLog::Header& header) { return static_cast<uint32_t>(header.salt ^ (header.salt >> 32)); }

// As root: the database `owner` at `name` in `folder`, a regular file of one name another
// user made, becomes root's (its group kept) and 0660 as its log does, so that its maker
// cannot unlink or rename it in the sticky folder under the other openers. Its content is
// never looked at.
void KeepDatabaseAsRoot(int folder, const std::string& name, const CRedoLog::Owner& owner) {
  const std::string path = platform::PathThroughDescriptor(folder, name);
  const int fd = platform::Io().Open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return;
  struct stat st;
  if (platform::Io().Stat(fd, &st) == 0 && platform::IsOneLinkFile(st) &&
      platform::IsSameFile(platform::KeyOf(st), {owner.device, owner.inode}) && st.st_uid != 0 &&
      platform::Io().Chown(fd, 0, gid_t(-1)) == 0 && (st.st_mode & 07777) != kLogMode)
    (void)platform::Io().Chmod(fd, kLogMode);
  platform::Io().Close(fd);
}

}  // namespace

bool SyncFolderOf(const std::string& path) {
  const std::string folder = platform::SplitPath(path).folder;
  const int fd = platform::Io().Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool synced = platform::Io().Sync(fd, false) == 0;
  platform::Io().Close(fd);
  return synced;
}

std::unique_ptr<CRedoLog> CRedoLog::Open(const std::string& path, const Owner& owner, int folder) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
  // Root takes the name back from whatever a member left there, for every opener.
  const std::string name = platform::SplitPath(path).name;
  if (folder >= 0) (void)ClearPlant(folder, name, owner);
  const std::string suffix = RedoLogPath("");
  if (folder >= 0 && ::geteuid() == 0 && platform::CurrentFileSystemUid() == 0 && name.size() > suffix.size() &&
      name.ends_with(suffix))
    KeepDatabaseAsRoot(folder, name.substr(0, name.size() - suffix.size()), owner);
  bool created = true;
  int fd = platform::Io().Open(path.c_str(), kFlags | O_CREAT | O_EXCL, kLogMode);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = platform::Io().Open(path.c_str(), kFlags, 0);
  }
  if (fd < 0) return nullptr;
  struct stat st;
  if (platform::Io().Stat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    platform::Io().Close(fd);
    return nullptr;
  }
  std::unique_ptr<CRedoLog> log(new (std::nothrow) CRedoLog(fd, owner));
  if (!log) {
    platform::Io().Close(fd);
    return nullptr;
  }
  // Not a link another user planted to where root may write: a file of more than one name
  // is taken only when it holds this database's log already (a member gave the log a
  // second name, which it cannot take away again in the sticky folder).
  Header header;
  if (!platform::IsOneLinkFile(st) && log->ReadHeaderAs(&header) != Held::kOurs) return nullptr;
  // Root's open makes the log root's, whoever made it, keeping its group: in the sticky
  // folder a member who made it could otherwise unlink or rename it while the others
  // still append to it, and acknowledge scopes into a file no recovery reads.
  uid_t fileOwner = st.st_uid;
  if (fileOwner != 0 && ::geteuid() == 0 && platform::CurrentFileSystemUid() == 0 &&
      platform::Io().Chown(fd, 0, gid_t(-1)) == 0)
    fileOwner = 0;
  // Readable and writable by every writer of the database, whatever the umask.
  if ((st.st_mode & 07777) != kLogMode && fileOwner == ::geteuid()) (void)platform::Io().Chmod(fd, kLogMode);
  // A durable commit may rest in the log before the next checkpoint: its name must
  // survive a power cut as well as its bytes.
  if (created && folder >= 0 && platform::Io().Sync(folder, false) != 0) return nullptr;
  return log;
}

namespace {

// Why the entry `st` at `name` in `folder` is no whole log of `owner`, or null.
const char16_t* PlantReason(int folder, const std::string& name, const struct stat& st, const CRedoLog::Owner& owner) {
  if (S_ISLNK(st.st_mode)) return u"a link";
  if (S_ISDIR(st.st_mode)) return u"a folder";
  if (!S_ISREG(st.st_mode)) return u"no regular file";
  if (st.st_uid != 0) {
    struct stat at;
    const long product = platform::ProductGroupId();
    const bool groupsFile = platform::Io().Stat(folder, &at) == 0 &&
                            (st.st_gid == at.st_gid || (product >= 0 && st.st_gid == gid_t(product)));
    if (!groupsFile || (st.st_mode & 0060) != 0060) return u"a file the group may not open";
  }
  if (platform::IsOneLinkFile(st)) return nullptr;
  const std::string path = platform::PathThroughDescriptor(folder, name);
  const int fd = platform::Io().Open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;  // gone or changed since: looked at again next time
  struct stat opened;
  BYTE raw[CRedoLog::kHeaderSize] = {};
  CRedoLog::Header header;
  const bool same = platform::Io().Stat(fd, &opened) == 0 && platform::IsSameFile(opened, st);
  const bool ours =
      same && log_io::ReadAll(fd, raw, sizeof(raw), 0) && DecodeHeader(raw, owner, &header) == CRedoLog::Held::kOurs;
  platform::Io().Close(fd);
  return !same || ours ? nullptr : u"a second name of another file";
}

}  // namespace

bool CRedoLog::ClearPlant(int folder, const std::string& name, const Owner& owner) {
  if (folder < 0 || ::geteuid() != 0 || platform::CurrentFileSystemUid() != 0) return false;
  struct stat st;
  if (platform::Io().StatAt(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const char16_t* why = PlantReason(folder, name, st, owner);
  return why && SetPlantAside(folder, name, st, u"redo log", why);
}

CRedoLog::~CRedoLog() { platform::Io().Close(m_fd); }

CRedoLog::Held CRedoLog::ReadHeaderAs(Header* header) {
  BYTE raw[kHeaderSize] = {};
  uint64_t length = 0;
  if (!FileLength(&length)) return Held::kNone;
  // A header cut short is one a kill stopped at its first write, or not this engine's.
  if (length > 0 && !log_io::ReadAll(m_fd, raw, sizeof(raw), 0)) return Held::kUndecodable;
  return DecodeHeader(raw, m_owner, header);
}

bool CRedoLog::Reset(uint64_t generation, bool cut) {
  std::random_device random;
  Header header;
  header.generation = generation;
  header.salt = (static_cast<uint64_t>(random()) << 32) ^ random();
  BYTE raw[kHeaderSize];
  EncodeHeader(raw, header, m_owner);
  m_lastEnd = 0;
  // The frames past the header name the old generation: under the new header they end the
  // chain, cut or not.
  if (!log_io::WriteAll(m_fd, raw, sizeof(raw), 0) || !log_io::SyncData(m_fd)) return false;
  return cut ? Cut() : Trim();
}

bool CRedoLog::Cut() {
  m_lastEnd = 0;
  m_lengthSalt = 0;
  return platform::Io().Truncate(m_fd, kHeaderSize) == 0;
}

bool CRedoLog::FileLength(uint64_t* length) const {
  struct stat st;
  if (platform::Io().Stat(m_fd, &st) != 0) return false;
  *length = uint64_t(st.st_size);
  return true;
}

bool CRedoLog::Trim() {
  uint64_t length = 0;
  if (!FileLength(&length)) return false;
  if (length <= kKeepBytes) return true;
  // What stays past the header is the old generation's: it ends the new one's chain.
  m_lengthSalt = 0;
  return platform::Io().Truncate(m_fd, kKeepBytes) == 0;
}

bool CRedoLog::Longer() const {
  uint64_t length = 0;
  return FileLength(&length) && length > kHeaderSize;
}

void CRedoLog::GrowPast(const Header& header, uint64_t end) {
  const uint64_t to = (end + kGrowBytes - 1) / kGrowBytes * kGrowBytes;
  if (m_lengthSalt == header.salt && m_length >= to) return;
  if (!FileLength(&m_length)) {
    m_lengthSalt = 0;
    return;
  }
  m_lengthSalt = header.salt;
  if (m_length >= to) return;
  static const BYTE kZeros[kGrowBytes] = {};
  const uint64_t from = std::max(m_length, end);
  if (log_io::WriteAll(m_fd, kZeros, to - from, from)) m_length = to;
}

bool CRedoLog::ChainBefore(const Header& header, uint64_t end, uint32_t* chain) {
  if (end <= kHeaderSize) {
    *chain = FirstChain(header);
    return true;
  }
  BYTE raw[kFrameHeaderSize];
  FrameHead commit;
  if (end < kHeaderSize + kFrameHeaderSize || !log_io::ReadAll(m_fd, raw, sizeof(raw), end - kFrameHeaderSize) ||
      !DecodeFrame(raw, &commit) || commit.kind != kCommit || commit.at != 0 ||
      commit.generation != GenerationTag(header))
    return false;
  *chain = commit.checksum;
  return true;
}

bool CRedoLog::Append(const Header& header, uint64_t end, const std::vector<Frame>& frames, uint64_t* newEnd,
                      const std::function<void()>& beforeWrite, std::optional<uint64_t> note) {
  // The log still leads to `end` (a member may have cut it or written over its header since
  // the last look): the header is the generation's, and the chain ends there (LeadsAt).
  // Where this process appended last, the commit frame before the end carrying the chain
  // value it left there stands for the rule: one read, not two.
  uint32_t chain = 0;
  const bool last = m_lastEnd == end && m_lastSalt == header.salt && end > kHeaderSize;
  const bool leads = HeaderIs(header) && (last ? ChainBefore(header, end, &chain) && chain == m_lastChain
                                               : LeadsAt(header, end, &chain) == Lead::kEnd);
  if (!leads) {
    m_lastEnd = 0;
    errno = ESTALE;
    return false;
  }
  size_t bytes = kFrameHeaderSize + (note ? kFrameHeaderSize : 0);
  for (const Frame& frame : frames) bytes += kFrameHeaderSize + (frame.bytes ? frame.count : 0);
  try {
    m_buffer.resize(bytes);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
  BYTE* p = m_buffer.data();
  const uint32_t generation = GenerationTag(header);
  [[maybe_unused]] uint64_t zeros = 0;
  size_t written = 0;
  if (note) {
    chain = EncodeFrame(p, {kNote, *note, 0, generation, 0}, chain, nullptr);
    p += kFrameHeaderSize;
    ++written;
  }
  for (const Frame& frame : frames) {
    const DWORD kind = frame.bytes ? kImage : frame.count ? kZeros : kLength;
    // What the replay would refuse is never written: it would end the log there.
    if (!FrameFits({kind, frame.at, frame.count, generation, 0}, written++)) {
      assert(!"a frame the replay refuses");
      errno = EINVAL;
      return false;
    }
    zeros += kind == kZeros ? frame.count : 0;
    chain = EncodeFrame(p, {kind, frame.at, frame.count, generation, 0}, chain, frame.bytes);
    p += kFrameHeaderSize;
    if (frame.bytes) {
      std::memcpy(p, frame.bytes, frame.count);
      p += frame.count;
    }
  }
  if (zeros > kMaxGrowth) {
    assert(!"zeros past one allocation's room");
    errno = EINVAL;
    return false;
  }
  chain = EncodeFrame(p, {kCommit, 0, static_cast<DWORD>(written), generation, 0}, chain, nullptr);
  m_lastEnd = 0;
  if (beforeWrite) beforeWrite();
  if (!log_io::WriteAll(m_fd, m_buffer.data(), bytes, end)) return false;
  GrowPast(header, end + bytes);
  *newEnd = end + bytes;
  m_lastEnd = *newEnd;
  m_lastSalt = header.salt;
  m_lastChain = chain;
  return true;
}

bool CRedoLog::Sync() { return log_io::SyncData(m_fd); }

void CRedoLog::Retract(uint64_t end) {
  m_lastEnd = 0;
  m_lengthSalt = 0;
  if (platform::Io().Truncate(m_fd, static_cast<off_t>(end)) == 0) return;
  // The next batch starts at `end` again and its chain differs; meanwhile a frame header
  // of zeros ends the chain there.
  const BYTE zeros[kFrameHeaderSize] = {};
  (void)log_io::WriteAll(m_fd, zeros, sizeof(zeros), end);
}

CRedoLog::Replayed CRedoLog::ReadBatch(const Header& header, uint64_t at, uint64_t* reach, uint32_t* chain,
                                       std::vector<Place>* batch, uint64_t* next, const char16_t** why) {
  batch->clear();
  // Every bound of the batch is taken against the state before it, never against its own
  // frames: they cannot lift each other.
  const uint64_t limit = *reach + kMaxGrowth;
  uint64_t furthest = *reach;
  uint64_t zeros = 0;
  size_t frames = 0;  // of the batch, its note too
  std::vector<BYTE> bytes;
  for (;;) {
    BYTE raw[kFrameHeaderSize];
    FrameHead frame;
    if (!log_io::ReadAll(m_fd, raw, sizeof(raw), at) ||
        std::all_of(raw, raw + sizeof(raw), [](BYTE b) { return b == 0; })) {
      *why = u"the end of the log's frames";
      return Replayed::kFailed;
    }
    if (!DecodeFrame(raw, &frame)) {
      *why = u"a frame that does not decode (torn or damaged)";
      return Replayed::kFailed;
    }
    if (frame.generation != GenerationTag(header)) {
      *why = u"a frame of another generation (the end of this one's)";
      return Replayed::kFailed;
    }
    if (frame.kind == kImage) {
      // An image's checksum covers its bytes: one longer than the engine writes ends the chain.
      if (frame.count == 0 || frame.count > kMaxFrameBytes) {
        *why = u"an image of a count the engine never writes (a damaged frame)";
        return Replayed::kFailed;
      }
      bytes.resize(frame.count);
      if (!log_io::ReadAll(m_fd, bytes.data(), frame.count, at + kFrameHeaderSize)) {
        *why = u"an image cut short (a torn tail)";
        return Replayed::kFailed;
      }
    }
    if (frame.checksum != FrameChecksum(*chain, raw, frame.kind == kImage ? bytes.data() : nullptr, frame.count)) {
      *why = u"a frame whose checksum fails (a torn tail)";
      return Replayed::kFailed;
    }
    *chain = frame.checksum;
    // A valid frame from here on: what breaks a bound was not written by the engine.
    const bool noted = frame.kind == kNote;  // writes nothing
    const uint64_t reaches = noted ? 0 : frame.at + frame.count;
    if (frame.kind == kZeros) zeros += frame.count;
    if (!FrameFits(frame, frames) || reaches > limit || zeros > kMaxGrowth) {
      *why = u"a batch that breaks a bound";
      return Replayed::kHostile;
    }
    ++frames;
    if (frame.kind == kCommit) break;
    if (!noted) {
      furthest = std::max(furthest, reaches);
      batch->push_back(
          {frame.at, frame.kind == kImage ? at + kFrameHeaderSize : 0, frame.kind == kLength ? 0 : frame.count});
    }
    at += kFrameHeaderSize + (frame.kind == kImage ? frame.count : 0);
  }
  *next = at + kFrameHeaderSize;
  *reach = furthest;
  return Replayed::kDone;
}

bool CRedoLog::HeaderIs(const Header& header) {
  BYTE raw[kHeaderSize];
  Header held;
  return log_io::ReadAll(m_fd, raw, sizeof(raw), 0) && DecodeHeader(raw, m_owner, &held) == Held::kOurs &&
         held.generation == header.generation && held.salt == header.salt;
}

uint64_t CRedoLog::WalkChain(const Header& header, uint64_t length, uint64_t stop) {
  uint32_t chain = FirstChain(header);
  uint64_t reach = length;
  uint64_t at = kHeaderSize;
  std::vector<Place> batch;
  const char16_t* why = nullptr;
  for (uint64_t next = 0; at < stop && ReadBatch(header, at, &reach, &chain, &batch, &next, &why) == Replayed::kDone;)
    at = next;
  return at;
}

bool CRedoLog::Reaches(const Header& header, uint64_t end, uint64_t length) {
  return WalkChain(header, length, end) == end;
}

bool CRedoLog::Spans(const Header& header, uint64_t from, uint64_t end) {
  uint32_t chain = 0;
  uint64_t reach = kMaxDatabaseBytes;
  uint64_t next = 0;
  std::vector<Place> batch;
  const char16_t* why = nullptr;
  return ChainBefore(header, from, &chain) &&
         ReadBatch(header, from, &reach, &chain, &batch, &next, &why) == Replayed::kDone && next == end;
}

CRedoLog::Noted CRedoLog::NoteAt(const Header& header, uint64_t at, uint64_t* note) {
  uint32_t chain = 0;
  BYTE raw[kFrameHeaderSize];
  FrameHead frame;
  if (!ChainBefore(header, at, &chain) || !log_io::ReadAll(m_fd, raw, sizeof(raw), at) || !DecodeFrame(raw, &frame) ||
      frame.generation != GenerationTag(header))
    return Noted::kNone;
  // An earlier version's batch, or one of this version whose first frame is not a note
  // (none is), is taken as unnoted whether or not the rest of it checks.
  if (frame.kind != kNote) return Noted::kUnnoted;
  if (frame.checksum != FrameChecksum(chain, raw, nullptr, 0) || !FrameFits(frame, 0)) return Noted::kNone;
  *note = frame.at;
  return Noted::kNoted;
}

CRedoLog::Lead CRedoLog::LeadsAt(const Header& header, uint64_t end, uint32_t* chain) {
  uint32_t value = 0;
  if (!ChainBefore(header, end, &value)) return Lead::kOff;
  if (chain) *chain = value;
  return ContinuesFrom(header, end, value) ? Lead::kOn : Lead::kEnd;
}

bool CRedoLog::ContinuesFrom(const Header& header, uint64_t end, uint32_t chain) {
  uint64_t reach = kMaxDatabaseBytes;
  uint64_t next = 0;
  std::vector<Place> batch;
  const char16_t* why = nullptr;
  return ReadBatch(header, end, &reach, &chain, &batch, &next, &why) == Replayed::kDone;
}

uint64_t CRedoLog::ChainEnd(const Header& header, uint64_t length) { return WalkChain(header, length, UINT64_MAX); }

CRedoLog::Replayed CRedoLog::ApplyBatch(const std::vector<Place>& batch, const Apply& apply, CRecoveryStop* stop) {
  static const BYTE kZeroPiece[kZerosPiece] = {};
  std::vector<BYTE> bytes;
  for (const Place& place : batch) {
    if (place.count == 0) {
      if (!apply(place.at, nullptr, 0)) return Replayed::kFailed;
    } else if (place.from == 0) {
      for (DWORD done = 0; done < place.count;) {
        if (stop && stop->Requested()) return Replayed::kStopped;
        const DWORD piece = std::min(kZerosPiece, place.count - done);
        if (!apply(place.at + done, kZeroPiece, piece)) return Replayed::kFailed;
        done += piece;
      }
    } else {
      bytes.resize(place.count);
      if (!log_io::ReadAll(m_fd, bytes.data(), place.count, place.from) || !apply(place.at, bytes.data(), place.count))
        return Replayed::kFailed;
    }
  }
  return Replayed::kDone;
}

CRedoLog::Replayed CRedoLog::Replay(const Header& header, uint64_t from, size_t batches, uint64_t length,
                                    const Apply& apply, uint64_t* end, CRecoveryStop* stop) {
  *end = from;
  uint32_t chain = 0;
  if (!ChainBefore(header, from, &chain)) return Replayed::kDone;  // nothing chains on from there
  uint64_t reach = length;
  std::vector<Place> batch;
  uint64_t at = from;
  size_t done = 0;
  const char16_t* why = u"the batches asked for";
  Replayed result = Replayed::kDone;
  for (; done < batches; ++done) {
    if (done > 0 && stop && stop->Requested()) {  // between batches
      why = u"a stop";
      result = Replayed::kStopped;
      break;
    }
    uint64_t next = 0;
    const Replayed read = ReadBatch(header, at, &reach, &chain, &batch, &next, &why);
    if (read == Replayed::kFailed) break;  // the chain's end
    if (read == Replayed::kHostile) {
      result = read;
      break;
    }
    if (const Replayed applied = ApplyBatch(batch, apply, stop); applied != Replayed::kDone) {
      why = applied == Replayed::kStopped ? u"a stop" : u"a write to the database that failed";
      result = applied;
      break;
    }
    at = next;
    *end = at;
  }
  if (batches > 1)
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                u"CRedoLog: the redo log's replay applied %I64u batches and stopped at %I64u: %s\r\n",
                static_cast<UINT64>(done), at, why);
  return result;
}
