// The file of a named object (native byte order: it is shared memory, never stored):
//
//   offset  size  field
//   0       4     magic "VKO2" (an earlier version's layout, "VKOB", kept a process-shared
//                 mutex in the state, and its programs hold the holder byte alone)
//   4       4     kind (1 mutex, 2 event, 3 counter)
//   8       4     name length in UTF-16 units (at most kMaxObjectName)
//   12      52    zero
//   64      64    the kind's state: the mutex's owned word (1 from its owner's lock to its
//                 release, so that the next owner learns that the last one died), the
//                 event word (bit 0 signalled, bits 1-31 the raise generation), or 64-bit
//                 counters
//   128     2048  the full name, UTF-16 (kMaxObjectName units at most)
//   ...           zero up to 4096 bytes
//
// Open-file-description locks on bytes that hold no data of their own:
//   byte 0      guard: held exclusively while a process opens, creates or closes the
//               object, so that "is anybody holding it" and the change that follows are
//               one step;
//   byte 1      holder: held shared by every process that has the object open (the
//               earlier version's programs too);
//   byte 2      owner: held exclusively by the process whose thread owns the mutex;
//   byte 2+k    kind k (3 mutex, 4 event, 5 counter): held shared by every holder of this
//               version that has the object open as that kind;
//   2^62 + h    the entry: held shared by every holder of this version, h the first 61
//               bits of the SHA-256 of the entry's name (the file name it opened), so that
//               a second name a member gives the file is told from the object's own.
// The kernel drops them when a holder dies, so a killed holder no longer keeps the object
// alive, the mutex owned, nor the name taken by its kind or its entry.
//
// The directory's own bytes are the names' register: every holder of this version holds,
// shared, the entry's byte (2^62 + h, as above) of the directory opened for reading, from
// its take of the holder byte to its close. No member can remove the directory nor take an
// exclusive lock on it (it is opened for reading only), so an object whose file its maker
// removed or renamed while others held it still shows as held at its name.
#include "platform/kobj/object_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/crypto/sha256.h"
#include "platform/fs/byte_lock.h"
#include "platform/kobj/object_directory.h"

namespace platform {

namespace {

constexpr uint32_t kMagic = 0x324F4B56;         // "VKO2"
constexpr uint32_t kEarlierMagic = 0x424F4B56;  // "VKOB"
constexpr size_t kNameOffset = 128;
constexpr off_t kKindBytes = 2;  // kind k's byte is kKindBytes + k

struct Header {
  uint32_t magic;
  uint32_t kind;
  uint32_t nameLength;
};
static_assert(sizeof(Header) <= kObjectStateOffset);
static_assert(kNameOffset + kMaxObjectName * 2 <= kObjectFileSize);

constexpr KernelObjectKind kKinds[] = {KernelObjectKind::Mutex, KernelObjectKind::Event, KernelObjectKind::Counter};

constexpr off_t kEntryBytes = off_t(1) << 62;

// The entry's byte, -1 (errno set) when the digest could not be made.
off_t EntryByte(const std::string& file) {
  BYTE digest[kSha256DigestSize];
  if (!Sha256Digest(file.data(), file.size(), digest)) {
    errno = ENOMEM;
    return -1;
  }
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | digest[i];
  return kEntryBytes + off_t(bits >> 3);
}

}  // namespace

void WriteObjectHeader(char* map, std::u16string_view name, KernelObjectKind kind) {
  std::memcpy(map + kNameOffset, name.data(), name.size() * 2);
  const Header h{kMagic, uint32_t(kind), uint32_t(name.size())};
  std::memcpy(map, &h, sizeof h);
}

bool IsObjectHeader(const char* map, std::u16string_view name, KernelObjectKind kind) {
  Header h;
  std::memcpy(&h, map, sizeof h);
  return h.magic == kMagic && h.kind == uint32_t(kind) && h.nameLength == name.size() &&
         std::memcmp(map + kNameOffset, name.data(), name.size() * 2) == 0;
}

bool HasEarlierMagic(int fd) {
  uint32_t magic = 0;
  return ::pread(fd, &magic, sizeof magic, 0) == ssize_t(sizeof magic) && magic == kEarlierMagic;
}

bool ReadObjectFileHeader(int fd, ObjectFileHeader* header) {
  Header h;
  if (::pread(fd, &h, sizeof h, 0) != ssize_t(sizeof h)) return false;
  header->current = h.magic == kMagic;
  header->earlier = h.magic == kEarlierMagic;
  header->kind = h.kind;
  header->name.clear();
  if (!header->current) return true;
  if (h.nameLength > kMaxObjectName) return false;
  std::u16string name(h.nameLength, u'\0');
  const ssize_t bytes = ssize_t(h.nameLength) * 2;
  if (::pread(fd, name.data(), size_t(bytes), kNameOffset) != bytes) return false;
  header->name = std::move(name);
  return true;
}

bool TakeObjectGuardNow(int fd) { return LockByte(fd, F_WRLCK, kObjectGuardByte); }

void LetObjectGuardGo(int fd) { LockByte(fd, F_UNLCK, kObjectGuardByte); }

int ObjectHeldByOthers(int fd) { return ByteHeldByOthers(fd, kObjectHolderByte); }

int KindsHeldByOthers(int fd) {
  int kinds = 0;
  for (KernelObjectKind kind : kKinds) {
    const int held = ByteHeldByOthers(fd, kKindBytes + off_t(kind));
    if (held < 0) return -1;
    if (held) kinds |= KindBit(kind);
  }
  return kinds;
}

bool HoldAsKind(int fd, KernelObjectKind kind) { return LockByte(fd, F_RDLCK, kKindBytes + off_t(kind)); }

bool HoldAsName(int fd, const std::string& file) {
  const off_t at = EntryByte(file);
  return at >= 0 && LockByte(fd, F_RDLCK, at);
}

HeldName HeldAsName(int fd, const std::string& file, const struct stat& st) {
  const off_t at = EntryByte(file);
  if (at < 0) return HeldName::kFailed;
  const int own = ByteHeldByOthers(fd, at);
  const int below = at > kEntryBytes ? RangeHeldByOthers(fd, kEntryBytes, at - kEntryBytes) : 0;
  const int above = RangeHeldByOthers(fd, at + 1, 0);
  if (own < 0 || below < 0 || above < 0) return HeldName::kFailed;
  const bool another = below || above;
  if (own) return another ? HeldName::kBoth : HeldName::kThis;
  if (another) return HeldName::kAnother;
  // Held by holders of no entry.
  if (st.st_nlink <= 1) return HeldName::kThis;
  const int kinds = KindsHeldByOthers(fd);
  if (kinds < 0) return HeldName::kFailed;
  return kinds == 0 && HasEarlierMagic(fd) ? HeldName::kThis : HeldName::kAnother;
}

bool RegisterName(int names, const std::string& file, off_t* byte) {
  const off_t at = EntryByte(file);
  if (at < 0 || !LockByte(names, F_RDLCK, at)) return false;
  *byte = at;
  return true;
}

void UnregisterName(int names, off_t byte) { LockByte(names, F_UNLCK, byte); }

ByteLockSite NameRegisterSite(int names, const std::string& file) {
  const off_t at = EntryByte(file);
  if (at < 0) return {};
  ByteLockSite site = ByteLockSiteOf(names, at);
  site.shared = true;
  return site;
}

int NameRegisteredByOthers(int names, const std::string& file) {
  const off_t at = EntryByte(file);
  return at >= 0 ? ByteHeldByOthers(names, at) : -1;
}

}  // namespace platform
