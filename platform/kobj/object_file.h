// The file of a named object in the kernel-object directory: its layout (object_file.cpp
// draws it) and the bytes its holders lock. What the file holds is data every member of
// the product group may write; who holds the object, and as what, is told only by the
// kernel's locks on those bytes, which end with their holders.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class KernelObjectKind : uint32_t { Mutex = 1, Event = 2, Counter = 3 };

// The event-log source of root's lines about the kernel-object directory and its objects.
inline constexpr char16_t kObjectEventSource[] = u"VantyxWindowsService";

inline constexpr size_t kObjectFileSize = 4096;
inline constexpr size_t kObjectStateOffset = 64;
inline constexpr off_t kObjectGuardByte = 0;
inline constexpr off_t kObjectHolderByte = 1;

// Writes the header of the object `name` of `kind` (magic, kind, name) into a mapping of
// the file.
void WriteObjectHeader(char* map, std::u16string_view name, KernelObjectKind kind);
// Whether the mapping's header is that of the object `name` of `kind`, in this layout.
bool IsObjectHeader(const char* map, std::u16string_view name, KernelObjectKind kind);
// Whether the file's first four bytes are the earlier version's magic.
bool HasEarlierMagic(int fd);

// What a file's header says (false when the file is shorter than a header and its name).
struct ObjectFileHeader {
  bool current = false;  // this version's layout
  bool earlier = false;  // the earlier version's magic
  uint32_t kind = 0;
  std::u16string name;  // when current
};
bool ReadObjectFileHeader(int fd, ObjectFileHeader* header);

// The guard byte taken without waiting, and let go.
bool TakeObjectGuardNow(int fd);
void LetObjectGuardGo(int fd);
// Whether another open file description holds the holder byte (1), none does (0), or the
// look failed (-1).
int ObjectHeldByOthers(int fd);

// Every holder of this version also holds its kind's byte, shared: the bits (1 << kind) of
// the kinds other descriptions hold the file as, -1 when the look failed. A file that is
// held, but as no kind, is held by programs of the earlier version alone (or by a member
// who holds the holder byte as they did).
int KindsHeldByOthers(int fd);
// Takes the kind's byte, shared, for fd's description.
bool HoldAsKind(int fd, KernelObjectKind kind);
inline int KindBit(KernelObjectKind kind) { return 1 << int(kind); }

// Every holder of this version also holds, shared, the byte of the entry it opened the file
// by (`file`, its name in the directory): to the kernel the file is the object of that
// entry, whatever other names a member gives it. False with errno set.
bool HoldAsName(int fd, const std::string& file);

// What the other descriptions that hold the file (ObjectHeldByOthers) hold it as, for the
// entry `file` where it was found (`st` its status):
//   kThis     the object of this entry;
//   kAnother  the object of another entry alone (a second name a member gave it, or the
//             name its maker renamed it to);
//   kBoth     both (a member holds another entry's byte on this object's file, or this
//             entry's byte on another's);
//   kFailed   the look failed (errno set).
// Holders of no entry (the earlier version's programs, or a member holding bytes by hand)
// leave it to the file: one of one link is this entry's, one of more another's, but a file
// in the earlier version's layout that no kind holds is this entry's (and that version's).
enum class HeldName { kThis, kAnother, kBoth, kFailed };
HeldName HeldAsName(int fd, const std::string& file, const struct stat& st);

// The names' register (`names`: the directory opened for reading, NameRegister): every
// holder of this version holds the byte of the entry it opened, shared, for as long as it
// holds the object's holder byte, so that a name stays held when its file leaves the entry.
// Register: *byte the byte taken, false with errno set; let go by that byte, so that no
// digest is made then (a close at exit may come after the digest's library is gone).
// Registered by others: 1, 0, or -1 (errno set).
bool RegisterName(int names, const std::string& file, off_t* byte);
void UnregisterName(int names, off_t byte);
int NameRegisteredByOthers(int names, const std::string& file);
// The name's byte in the register, for a look-up of its holder (FindByteLockHolder).
struct ByteLockSite NameRegisterSite(int names, const std::string& file);

}  // namespace platform
