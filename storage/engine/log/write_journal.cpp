/*
 * Implements one writer's rollback journal and the reading helpers that recovery uses. A
 * transaction runs Begin, then Add to gather pre-images in memory, then Harden to write them (the
 * header with the first batch, at offset 0), then Commit, which zeroes the magic so ReadHeader no
 * longer accepts the file. m_hot, m_end, m_buffer and m_nonce carry the state between these calls.
 * A ForScopes journal has no file until its first Harden, which takes one of kFamilySlots names
 * built from an FNV-1a hash of the database id and the guard; Create instead takes one random name
 * and keeps that file. The write_journal_io functions parse headers and records, list and open
 * journal files and test for a flock.
 */
#include "storage/engine/log/write_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>

#include "platform/base/last_error.h"
#include "platform/fs/file_io.h"
#include "platform/fs/file_system_identity.h"
#include "platform/fs/folders.h"
#include "platform/fs/held_folder.h"
#include "platform/fs/same_file.h"
#include "platform/fs/trusted_file.h"
#include "platform/kobj/named_mutex.h"
#include "platform/sync/wait.h"
#include "storage/engine/base/coding.h"
#include "storage/engine/base/operation_scope.h"
#include "storage/engine/log/log_io.h"
#include "storage/engine/log/redo_log.h"
#include "storage/engine/log/set_aside.h"
#include "storage/engine/log/write_journal_io.h"

using write_journal_io::FamilyPaths;
using write_journal_io::Header;
using write_journal_io::JournalPaths;
using write_journal_io::OpenJournalFile;
using write_journal_io::ReadHeader;

namespace {

constexpr uint64_t kMagic = 0x32304C4E524A5856ull;          // "VXJRNL02"
constexpr uint64_t kPreviousMagic = 0x31304C4E524A5856ull;  // "VXJRNL01": no writer block
constexpr DWORD kWriterMarkSize = 8;
constexpr DWORD kRecordMagic = 0x4C524A56;
constexpr mode_t kJournalMode = 0660;  // as the database file
// A record longer than this is not one the engine writes: the journal ends there.
constexpr DWORD kMaxRecordBytes = 16u << 20;
// More records than a transaction of the engine writes (each is at least a block header).
constexpr size_t kMaxRecords = 1u << 20;
constexpr const char* kInfix = "-journal-";

uint32_t Checksum(uint64_t seed, const BYTE* bytes, size_t count) { return log_io::Checksum(seed, bytes, count); }

// Chained: seeded with the nonce, then the 12-byte offset and count, then the bytes. A record left
// from a transaction with another nonce therefore fails to verify even where its bytes are intact.
uint32_t RecordChecksum(uint64_t nonce, uint64_t at, DWORD count, const BYTE* bytes) {
  BYTE head[12];
  coding::PutU64(head, at);
  coding::PutU32(head + 8, count);
  return Checksum(Checksum(nonce, head, sizeof(head)), bytes, count);
}

using log_io::ReadAll;
using log_io::WriteAll;

// Accepts only the prefix followed by exactly 16 hex digits in either case, so both Create's
// random names and FamilyPath's names match.
bool IsJournalName(const std::string& entry, const std::string& prefix) {
  if (entry.size() != prefix.size() + 16 || entry.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < entry.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(entry[i]))) return false;
  return true;
}

// The writer block's size for a guard of `units` UTF-16 units.
uint64_t WriterBlockSize(size_t units) { return kWriterMarkSize + (units * 2 + 7) / 8 * 8; }

}  // namespace

namespace write_journal_io {


// Reads the 64 bytes at offset 0; in the current format it also reads the writer block, whose size
// follows from n, and checks one checksum chained over bytes 0..55 and that block. With n = 5 the
// guard takes 10 bytes, padded to 16, so the block is 24 bytes and records begin at 88; the
// previous format's records begin at 64. Returns false for a zeroed (committed) magic, a bad
// checksum or an unknown kind.
bool ReadHeader(int fd, Header* header) {
  BYTE raw[CWriteJournal::kHeaderSize];
  if (!ReadAll(fd, raw, sizeof(raw), 0)) return false;
  const uint64_t magic = coding::GetU64(raw);
  if (magic != kMagic && magic != kPreviousMagic) return false;
  header->previous = magic == kPreviousMagic;
  uint32_t checksum = Checksum(0, raw, 56);
  header->records = CWriteJournal::kHeaderSize;
  if (!header->previous) {
    const DWORD units = coding::GetU32(raw + 12);
    // Bounding n first keeps the allocation below at 8 + 512 bytes, whatever the file holds.
    if (units > CWriteJournal::kMaxGuardUnits) return false;
    std::vector<BYTE> block(WriterBlockSize(units));
    if (!ReadAll(fd, block.data(), block.size(), CWriteJournal::kHeaderSize)) return false;
    checksum = Checksum(checksum, block.data(), block.size());
    header->writer = coding::GetU64(block.data());
    header->guard.resize(units);
    for (DWORD i = 0; i < units; ++i)
      header->guard[i] = char16_t(coding::GetU16(block.data() + kWriterMarkSize + 2 * i));
    header->records += block.size();
  }
  // The remaining fields are copied only once the checksum matches.
  if (coding::GetU32(raw + 56) != checksum) return false;
  header->kind = coding::GetU32(raw + 8);
  header->nonce = coding::GetU64(raw + 16);
  header->device = coding::GetU64(raw + 24);
  header->inode = coding::GetU64(raw + 32);
  header->generation = coding::GetU64(raw + 40);
  header->id = coding::GetU64(raw + 48);
  return header->kind == CWriteJournal::KIND_SCOPE || header->kind == CWriteJournal::KIND_FILE_WIDE;
}


// Walks records from `from`, appending each one's database offset, the file offset of its bytes,
// and its count. The first record that cannot be read, or has a wrong magic, a count of 0 or over
// 16 MiB, or a wrong checksum, ends the walk with true: that is a torn tail or an earlier
// transaction's records. False only when a verified record breaks a bound; records gathered so far
// stay in `out`.
bool ReadRecords(int fd, uint64_t nonce, uint64_t from, uint64_t limit, std::vector<RecordPlace>* out) {
  std::vector<RecordPlace>& places = *out;
  std::vector<BYTE> bytes;
  uint64_t at = from;
  for (;;) {
    BYTE head[CWriteJournal::kRecordHeaderSize];
    if (!ReadAll(fd, head, sizeof(head), at) || coding::GetU32(head) != kRecordMagic) break;
    const DWORD count = coding::GetU32(head + 4);
    if (count == 0 || count > kMaxRecordBytes) break;
    bytes.resize(count);
    if (!ReadAll(fd, bytes.data(), count, at + sizeof(head))) break;
    const uint64_t target = coding::GetU64(head + 8);
    if (coding::GetU32(head + 16) != RecordChecksum(nonce, target, count, bytes.data())) break;
    // Written as count > limit - target so that target + count cannot wrap: with limit 1000,
    // target 990 and count 20, 20 > 10 rejects the record.
    if (target > limit || count > limit - target || places.size() >= kMaxRecords) return false;
    places.push_back({target, at + sizeof(head), count});
    at += sizeof(head) + count;
  }
  return true;
}

// A name already gone counts as removed. Where unlinking fails otherwise, the file is emptied so
// ReadHeader finds no header in it. errno is read before Truncate can change it.
bool Retire(int fd, const std::string& path) {
  return platform::Io().Unlink(path.c_str()) == 0 || errno == ENOENT || platform::Io().Truncate(fd, 0) == 0;
}

}  // namespace write_journal_io

CWriteJournal::CWriteJournal(int fd, std::string path, const Target& target)
    : m_fd(fd),
      m_path(std::move(path)),
      m_target(target),
      m_device(target.device),
      m_inode(target.inode),
      m_id(target.id) {
  std::random_device random;
  // Each journal starts from a random nonce and Begin adds one per transaction, so successive
  // transactions in one file have distinct nonces.
  m_nonce = (static_cast<uint64_t>(random()) << 32) ^ random();
}

CWriteJournal::~CWriteJournal() {
  if (m_fd < 0) return;
  // A hot file is left in place for RecoverDeadJournals to roll back.
  if (!m_hot) platform::Io().Unlink(m_path.c_str());
  platform::Io().Close(m_fd);
}

std::unique_ptr<CWriteJournal> CWriteJournal::ForScopes(const Target& target) {
  if (target.path.empty()) return nullptr;
  // No file and no name yet; m_placed lets Release give the name back after each commit. Null also
  // when allocation fails.
  std::unique_ptr<CWriteJournal> journal(new (std::nothrow) CWriteJournal(-1, std::string(), target));
  if (journal) journal->m_placed = true;
  return journal;
}

namespace {

// FNV-1a over the database's id and then `units`: a name, not a secret.
uint64_t FamilyHash(uint64_t id, std::u16string_view units, bool sections) {
  // FNV-1a's 64-bit offset basis and prime, fed each value's bytes from the lowest.
  uint64_t hash = 0xCBF29CE484222325ull;
  const auto mix = [&hash](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      hash ^= (value >> (8 * i)) & 0xFF;
      hash *= 0x100000001B3ull;
    }
  };
  mix(id, 8);
  for (char16_t unit : units) mix(unit, 2);
  // The sections' family mixes one unit more than any guard's of the same units: a value no
  // mutex's name gives but by a collision, which would only share the names.
  if (sections) mix(0xFFFF, 2);
  // Dropping 4 bits leaves 60, the 15 hex digits FamilyPath prints.
  return hash >> 4;
}

}  // namespace

uint64_t CWriteJournal::FamilyOf(const Target& target, std::u16string_view guard) {
  return FamilyHash(target.id, guard, false);
}

uint64_t CWriteJournal::SectionFamily(const Target& target) { return FamilyHash(target.id, u"sections", true); }

std::string CWriteJournal::FamilyPath(const Target& target, uint64_t family, DWORD slot) {
  char hex[17];
  // The family, masked to 60 bits, in 15 zero-padded digits, then the slot as one digit: family
  // 0xabc at slot 3 gives "000000000000abc3".
  std::snprintf(hex, sizeof(hex), "%015llx%x", static_cast<unsigned long long>(family & ((uint64_t(1) << 60) - 1)),
                unsigned(slot % 16));
  return target.path + kInfix + hex;
}

namespace {

// A journal at `path` this user left that holds no transaction and that nobody locks,
// opened, locked and emptied; -1 when what is there is anything else.
int TakeOwnLeftover(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on whatever lies at the name; O_NOFOLLOW refuses a
  // symlink there.
  const int fd = platform::Io().Open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) return -1;
  struct stat st;
  Header header;
  // Checked in order: one link, this user's file-system uid, a free exclusive flock, then no valid
  // header; only then is the file emptied. A leftover that still holds a transaction stays for
  // recovery.
  const bool taken = platform::Io().Stat(fd, &st) == 0 && platform::IsOneLinkFile(st) &&
                     st.st_uid == platform::CurrentFileSystemUid() && platform::Io().SetFlags(fd, 0) == 0 &&
                     platform::Io().Lock(fd, LOCK_EX | LOCK_NB) == 0 && !ReadHeader(fd, &header) &&
                     platform::Io().Truncate(fd, 0) == 0;
  if (taken) return fd;
  platform::Io().Close(fd);
  return -1;
}

}  // namespace

bool CWriteJournal::Place() {
  if (TakeFreeName()) return true;
  // A second pass follows only when the first found every name occupied and ClearGuardNames set at
  // least one aside.
  if (errno != EEXIST || !ClearGuardNames()) return false;
  return TakeFreeName();
}

bool CWriteJournal::ClearGuardNames() {
  // Refused for a scope without a guard, without a held folder, or unless both the effective and
  // the file-system uid are root.
  if ((m_kind == KIND_SCOPE && m_guard.empty()) || !m_target.folder || ::geteuid() != 0 ||
      platform::CurrentFileSystemUid() != 0)
    return false;
  const int folder = m_target.folder->Get();
  bool cleared = false;
  for (DWORD slot = 0; slot < kFamilySlots; ++slot) {
    const std::string path = FamilyPath(m_target, m_family, slot);
    const std::string name = path.substr(path.find_last_of('/') + 1);
    struct stat st;
    if (platform::Io().StatAt(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (st.st_uid == 0) continue;  // root's own: a scope of this process, or a leftover it takes back
    // |= keeps the loop going after a success, so every member's entry among the slots is set
    // aside.
    cleared |= SetPlantAside(folder, name, st, u"journal", u"a member's entry");
  }
  return cleared;
}

bool CWriteJournal::TakeFreeName() {
  for (DWORD slot = 0; slot < kFamilySlots; ++slot) {
    std::string path = FamilyPath(m_target, m_family, slot);
    // O_EXCL makes a name this call did not create fail with EEXIST instead of reusing it.
    int fd = platform::Io().Open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kJournalMode);
    // A new file that cannot take its mode or the flock is removed, and the next slot is tried.
    if (fd >= 0 && (platform::Io().Chmod(fd, kJournalMode) != 0 || platform::Io().Lock(fd, LOCK_EX | LOCK_NB) != 0)) {
      platform::Io().Unlink(path.c_str());
      platform::Io().Close(fd);
      continue;
    }
    if (fd < 0 && errno != EEXIST) return false;
    if (fd < 0) fd = TakeOwnLeftover(path);
    if (fd < 0) continue;
    m_fd = fd;
    m_path = std::move(path);
    return true;
  }
  // Set so Place can tell that every slot was occupied, as opposed to a failed open of another
  // kind.
  errno = EEXIST;
  return false;
}

void CWriteJournal::Release() {
  // Only ForScopes journals give their name back; a Create journal keeps its file between
  // transactions.
  if (!m_placed || m_fd < 0) return;
  platform::Io().Unlink(m_path.c_str());
  platform::Io().Close(m_fd);
  m_fd = -1;
  m_path.clear();
}

std::unique_ptr<CWriteJournal> CWriteJournal::Create(const Target& target) {
  if (target.path.empty()) return nullptr;
  std::random_device random;
  // Up to 8 random names. Only a name that already exists, or whose flock is held, moves on to the
  // next try; any other failure ends with null.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const uint64_t tag = (static_cast<uint64_t>(random()) << 32) ^ random();
    char hex[17];
    std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(tag));
    std::string path = target.path + kInfix + hex;
    const int fd = platform::Io().Open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kJournalMode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    if (platform::Io().Chmod(fd, kJournalMode) != 0) {
      platform::Io().Unlink(path.c_str());
      platform::Io().Close(fd);
      return nullptr;
    }
    // A member that opened the new name first may hold its flock: another name is taken.
    if (platform::Io().Lock(fd, LOCK_EX | LOCK_NB) != 0) {
      platform::Io().Unlink(path.c_str());
      platform::Io().Close(fd);
      continue;
    }
    std::unique_ptr<CWriteJournal> journal(new (std::nothrow) CWriteJournal(fd, path, target));
    if (!journal) {
      platform::Io().Unlink(path.c_str());
      platform::Io().Close(fd);
    }
    return journal;
  }
  return nullptr;
}

// Header plus writer block: an empty guard gives 64 + 8 = 72, and a 3-unit guard gives 64 + 8 + 8
// = 80.
uint64_t CWriteJournal::RecordsAt() const { return kHeaderSize + WriterBlockSize(m_guard.size()); }

bool CWriteJournal::PutHeader(std::vector<BYTE>* out) const {
  try {
    // Zero-filled, so bytes 60..63 and the guard's padding are written as zeros.
    out->assign(RecordsAt(), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  BYTE* header = out->data();
  BYTE* block = header + kHeaderSize;
  coding::PutU64(header, kMagic);
  coding::PutU32(header + 8, m_kind);
  coding::PutU32(header + 12, DWORD(m_guard.size()));
  coding::PutU64(header + 16, m_nonce);
  coding::PutU64(header + 24, m_device);
  coding::PutU64(header + 32, m_inode);
  coding::PutU64(header + 40, m_generation);
  coding::PutU64(header + 48, m_id);
  coding::PutU64(block, m_writer);
  for (size_t i = 0; i < m_guard.size(); ++i) coding::PutU16(block + kWriterMarkSize + 2 * i, m_guard[i]);
  // Chained over bytes 0..55 and then the whole writer block, in the order ReadHeader verifies.
  coding::PutU32(header + 56, Checksum(Checksum(0, header, 56), block, out->size() - kHeaderSize));
  return true;
}

uint64_t CWriteJournal::ThisWriter() {
  // Random: no other thread, of this process or of any other, takes the same.
  thread_local const uint64_t writer = [] {
    std::random_device random;
    // The low bit is forced on so the mark is never 0, which Begin takes to mean the calling
    // thread.
    return ((static_cast<uint64_t>(random()) << 32) ^ random()) | 1;
  }();
  return writer;
}

void CWriteJournal::Begin(Kind kind, uint64_t generation, std::u16string_view guard, uint64_t writer) {
  m_kind = kind;
  m_writer = writer != 0 ? writer : ThisWriter();
  m_generation = generation;
  // A name too long to keep is no guard: the journal is its writer's while its flock lasts.
  try {
    m_guard.assign(guard.size() <= kMaxGuardUnits ? guard : std::u16string_view());
  } catch (const std::bad_alloc&) {
    m_guard.clear();
  }
  // Computed from m_guard as kept, so a dropped guard puts the journal among the names of scopes
  // under no guard. Sections use their own family whatever the guard.
  m_family = kind == KIND_FILE_WIDE ? SectionFamily(m_target) : FamilyOf(m_target, m_guard);
  // A new nonce per transaction, so records of the previous one still in the file fail their
  // checksums.
  ++m_nonce;
  // Nothing is written here; records start after the header that the new guard needs.
  m_end = RecordsAt();
  m_hot = false;
  m_buffer.clear();
}

bool CWriteJournal::Add(uint64_t at, const void* bytes, DWORD count) {
  // An empty record is skipped: ReadRecords treats a count of 0 as the journal's end.
  if (count == 0) return true;
  try {
    const size_t base = m_buffer.size();
    m_buffer.resize(base + kRecordHeaderSize + count);
    BYTE* record = m_buffer.data() + base;
    std::memcpy(record + kRecordHeaderSize, bytes, count);
    coding::PutU32(record, kRecordMagic);
    coding::PutU32(record + 4, count);
    coding::PutU64(record + 8, at);
    coding::PutU32(record + 16, 0);  // SealRecords, if it goes to the file
    coding::PutU32(record + 20, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void CWriteJournal::SealRecords() {
  // Walks the buffer by each record's count, so it must run while the buffer holds records alone,
  // before Harden puts the header in front.
  for (size_t at = 0; at + kRecordHeaderSize <= m_buffer.size();) {
    BYTE* record = m_buffer.data() + at;
    const DWORD count = coding::GetU32(record + 4);
    coding::PutU32(record + 16, RecordChecksum(m_nonce, coding::GetU64(record + 8), count, record + kRecordHeaderSize));
    at += kRecordHeaderSize + count;
  }
}

bool CWriteJournal::Harden(bool sync) {
  // The file is created or taken on the first Harden of a ForScopes journal; a failed placement
  // writes nothing.
  if (m_fd < 0 && !Place()) return false;
  SealRecords();
  if (!m_hot) {
    // The header goes with the first records, in one write.
    std::vector<BYTE> header;
    if (!PutHeader(&header)) return false;
    try {
      m_buffer.insert(m_buffer.begin(), header.begin(), header.end());
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!WriteAll(m_fd, m_buffer.data(), m_buffer.size(), 0)) {
      // The header is taken back out, leaving the sealed records in the buffer as they were for
      // another try.
      m_buffer.erase(m_buffer.begin(), m_buffer.begin() + header.size());
      return false;
    }
    m_end = m_buffer.size();
    m_hot = true;
  } else if (!m_buffer.empty()) {
    // Later batches append at m_end, after the records already written.
    if (!WriteAll(m_fd, m_buffer.data(), m_buffer.size(), m_end)) return false;
    m_end += m_buffer.size();
  }
  m_buffer.clear();
  return !sync || log_io::SyncData(m_fd);
}

bool CWriteJournal::Commit() {
  m_buffer.clear();
  // Nothing reached the file; a placed name is still given back if one was taken.
  if (!m_hot) {
    Release();
    return true;
  }
  const BYTE zeros[8] = {};
  // Zeroing the first 8 bytes, the magic, is what commits: ReadHeader refuses the file from then
  // on.
  if (!WriteAll(m_fd, zeros, sizeof(zeros), 0)) return false;
  m_hot = false;
  Release();
  // A placed journal was closed by Release; only a Create journal keeps its file.
  if (m_fd < 0) {
    m_end = RecordsAt();
    return true;
  }
  // A large journal gives its room back; a small one is written over next time.
  if (m_end > (8u << 20)) (void)platform::Io().Truncate(m_fd, 0);
  m_end = RecordsAt();
  return true;
}

bool CWriteJournal::Names(const std::string& databasePath, std::vector<std::string>* names) {
  const auto [folder, name] = platform::SplitPath(databasePath);
  const std::string prefix = name + kInfix;
  std::vector<std::string> entries;
  // Lists the folder once; matching names are appended to `names`, not put in place of what it
  // holds.
  if (platform::Io().List(folder.c_str(), &entries) != 0) return false;
  for (std::string& entry : entries)
    if (IsJournalName(entry, prefix)) names->push_back(std::move(entry));
  return true;
}

namespace write_journal_io {

bool JournalPaths(const std::string& databasePath, std::vector<std::string>* paths) {
  if (!CWriteJournal::Names(databasePath, paths)) return false;
  const std::string folder = platform::SplitPath(databasePath).folder;
  for (std::string& path : *paths) path = folder + "/" + path;
  return true;
}

std::vector<std::string> FamilyPaths(const CWriteJournal::Target& target, const std::vector<std::u16string>& guards,
                                     std::vector<uint64_t> families) {
  // Each guard's family joins the given ones. Sorting and removing duplicates lists each family's
  // 16 paths once, so two guards that hash alike give 16 paths, not 32.
  for (const std::u16string& guard : guards) families.push_back(CWriteJournal::FamilyOf(target, guard));
  std::sort(families.begin(), families.end());
  families.erase(std::unique(families.begin(), families.end()), families.end());
  std::vector<std::string> paths;
  for (uint64_t family : families)
    for (DWORD slot = 0; slot < CWriteJournal::kFamilySlots; ++slot)
      paths.push_back(CWriteJournal::FamilyPath(target, family, slot));
  return paths;
}

int OpenJournalFile(const std::string& path, bool write, bool* unread) {
  *unread = false;
  const int access = write ? O_RDWR : O_RDONLY;
  const int fd = platform::Io().Open(path.c_str(), access | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0);
  // `unread` is set for any failure except a missing name: something stands there that cannot be
  // checked.
  if (fd < 0) {
    *unread = errno != ENOENT;
    return -1;
  }
  struct stat st;
  // Rejected when stat fails or IsOneLinkFile refuses the file; `unread` stays false then.
  if (platform::Io().Stat(fd, &st) != 0 || !platform::IsOneLinkFile(st) || platform::Io().SetFlags(fd, 0) != 0) {
    platform::Io().Close(fd);
    return -1;
  }
  return fd;
}

bool TakeFlock(int fd) { return platform::Io().Lock(fd, LOCK_EX | LOCK_NB) == 0; }

bool FileLength(int fd, uint64_t* length) {
  struct stat st;
  if (platform::Io().Stat(fd, &st) != 0) return false;
  *length = uint64_t(st.st_size);
  return true;
}

}  // namespace write_journal_io

bool CWriteJournal::AnyHot(const Target& target, const std::vector<std::u16string>& guards) {
  if (target.path.empty()) return false;
  std::vector<std::string> journals;
  try {
    journals = FamilyPaths(target, guards, {});
  } catch (const std::bad_alloc&) {
    // Reported as hot when the paths cannot be built, as when a name cannot be read.
    return true;
  }
  for (const std::string& path : journals) {
    bool unread = false;
    const int fd = OpenJournalFile(path, false, &unread);
    if (unread) return true;
    if (fd < 0) continue;
    Header header;
    // Any valid header counts, whether its writer lives or not; the file is only read, never
    // locked.
    const bool hot = ReadHeader(fd, &header);
    platform::Io().Close(fd);
    if (hot) return true;
  }
  return false;
}

std::string CWriteJournal::Renamed(const std::string& name, const std::string& databasePath, const std::string& to) {
  // Keeps what follows the old database name and puts `to` before it: name "db-journal-00ab", old
  // path "/x/db" and to "/y/new" give "/y/new-journal-00ab".
  return to + name.substr(platform::SplitPath(databasePath).name.size());
}
