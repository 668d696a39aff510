// A named object's file lies in the kernel-object directory (object_file.cpp draws its
// layout and the bytes its holders lock). The object exists while someone holds the
// holder byte; a file without holders is stale and is initialised afresh by the next
// creator (or removed by the next opener).
//
// Any member of the product group may write the file, cut it or hold its bytes: a wrong
// word costs a wrong answer, a wrong header is written again by the next opener (who holds
// the object, and as what, is told by the locks alone), a cut file is mapped again
// (MendedMapping), and the guard is waited for at most kGuardBound (root's service and
// commands: a second, so also within a second of a stop): an opener that gives up fails, a
// closer leaves the file for the next creator. Root makes each file of one name it holds
// its own, the group's and 0660 (KeepSharedAsRoot), so that a member who made it first
// cannot narrow it later. A file is one object of one entry: its holders hold it as that
// entry's, so a second name a member gives it (a hard link of another object's file) is
// never opened as the object of that name (JoinHeld), and no two names become one object.
#include "platform/kobj/kernel_object.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/base/format.h"
#include "platform/debug/debug_output.h"
#include "platform/fs/byte_lock.h"
#include "platform/fs/roots.h"
#include "platform/fs/same_file.h"
#include "platform/fs/trusted_file.h"
#include "platform/debug/event_log.h"
#include "platform/fs/unique_fd.h"
#include "platform/kobj/object_directory.h"
#include "platform/kobj/object_file.h"
#include "platform/kobj/object_plants.h"
#include "platform/sync/root_wait.h"

namespace platform {

namespace {

constexpr size_t kFileSize = kObjectFileSize;
constexpr size_t kStateOffset = KernelObject::kStateOffset;
constexpr off_t kGuardByte = kObjectGuardByte;
constexpr off_t kHolderByte = kObjectHolderByte;
// Opening retries when the file it found was removed by a closing last holder meanwhile.
constexpr int kOpenAttempts = 64;
// How often an open the file's mode refuses is tried (OpenMadeFile).
constexpr int kCreatorModeTries = 20;
// Plants root clears in one open: a member who plants again in a loop gets the open
// refused, not a line in the event log per attempt.
constexpr int kPlantsClearedPerOpen = 4;
// How long an opener waits for the guard byte (a legitimate hold lasts microseconds);
// root's service and commands wait less, and a closer only briefly, since a file it leaves
// is taken over by the next creator.
constexpr std::chrono::milliseconds kGuardBound{5000};
constexpr std::chrono::milliseconds kRootGuardBound{1000};
constexpr std::chrono::milliseconds kCloseGuardBound{100};

// Files of names an earlier program was found holding, reported once (ReportRefusedEntry)
// until the name opens. Called under TableLock().
std::set<std::string>& EarlierHeld() {
  static std::set<std::string> files;
  return files;
}

// True the first time `file` is found held by an earlier program (and when memory ran out).
bool FirstFoundEarlier(const std::string& file) {
  try {
    return EarlierHeld().insert(file).second;
  } catch (const std::bad_alloc&) {
    return true;
  }
}

// This process's objects by directory descriptor and file name. Recursive: dropping a
// reference inside Open may run a destructor that takes the lock again.
std::recursive_mutex& TableLock() {
  static auto* lock = new std::recursive_mutex;  // lives until exit
  return *lock;
}
using ObjectKey = std::pair<int, std::string>;
std::map<ObjectKey, std::weak_ptr<KernelObject>>& Table() {
  static auto* table = new std::map<ObjectKey, std::weak_ptr<KernelObject>>;
  return *table;
}

std::chrono::milliseconds OpenGuardBound() { return RootWaitsAreBounded() ? kRootGuardBound : kGuardBound; }

// A counter whose file lost its value moves far past anything a holder may have seen,
// so that no holder trusts what it remembered from before.
void MoveCounterOn(char* state) {
  uint64_t random = uint64_t(::getpid()) << 20;
  (void)::getrandom(&random, sizeof random, GRND_NONBLOCK);  // else the pid's step
  const uint64_t step = (uint64_t{1} << 32) + (random >> 16);
  std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(state)).fetch_add(step);
}

// One attempt's hold on the object's file: the descriptor, once mapped the mapping, and
// once taken the name's byte in the register. Closing the descriptor drops the file's byte
// locks; the register's byte goes first, so that a name registered is always one whose
// file its registrant holds.
class ObjectFile {
 public:
  ObjectFile() = default;
  ~ObjectFile() {
    if (m_registered) UnregisterName(m_registered->first, m_registered->second);
    m_map.reset();  // unmapped before the descriptor closes
  }
  ObjectFile(const ObjectFile&) = delete;
  ObjectFile& operator=(const ObjectFile&) = delete;

  void Adopt(int fd) { m_fd.Reset(fd); }
  bool Map() {
    m_map.reset(new (std::nothrow) MendedMapping);
    if (!m_map) {
      errno = ENOMEM;
      return false;
    }
    if (m_map->Map(m_fd.Get(), kFileSize)) return true;
    m_map.reset();
    return false;
  }
  int Fd() const { return m_fd.Get(); }
  char* Mapping() const { return m_map ? static_cast<char*>(m_map->Base()) : nullptr; }
  // Takes the entry's byte in the register `names`.
  bool Register(int names, const std::string& file) {
    off_t byte = -1;
    if (!RegisterName(names, file, &byte)) return false;
    m_registered.emplace(names, byte);
    return true;
  }
  off_t RegisteredByte() const { return m_registered ? m_registered->second : -1; }
  // Hands the descriptor, the mapping and the register's byte to the KernelObject that
  // keeps them.
  std::unique_ptr<MendedMapping> HandOver() {
    m_fd.Release();
    m_registered.reset();
    return std::move(m_map);
  }

 private:
  UniqueFd m_fd;
  std::unique_ptr<MendedMapping> m_map;
  std::optional<std::pair<int, off_t>> m_registered;  // the register and the name's byte
};

// How one step of opening ended. kFailed leaves the last error set; kRetry starts the
// attempt again, since the file was removed by a closing last holder meanwhile.
enum class Step { kOk, kRetry, kFailed };

Step Failed(DWORD error) {
  SetLastError(error);
  return Step::kFailed;
}

// A system call failed: the last error follows errno.
Step SystemCallFailed() { return Failed(errno ? ErrorFromErrno(errno) : ERROR_GEN_FAILURE); }

// The kernel-object directory, the object's file name in it, the directory's wake channel
// and its names' register. False with the last error set.
bool LocateObject(std::u16string_view name, bool create, ObjectKey* key, WakeChannel** channel, int* names) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (name.size() > kMaxObjectName) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  const std::string file = KernelObjectFileName(name);
  if (file.empty()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  const int dir = OpenKernelObjectDirectory(create);
  if (dir < 0) return false;
  *channel = SharedWakeChannel(dir);
  if (!*channel) return false;
  *names = NameRegister(dir);
  if (*names < 0) return false;
  *key = ObjectKey(dir, file);
  return true;
}

// This process's object of that file, while it still has one. Called under TableLock().
std::shared_ptr<KernelObject> FindOpened(const ObjectKey& key) {
  auto it = Table().find(key);
  return it != Table().end() ? it->second.lock() : nullptr;
}

// Opens the file at the entry for reading and writing. A creator gives the file it made the
// group's mode a moment after it made it (its umask narrows the mode it was made with), so a
// refusal is tried again a few times, a millisecond apart, before it counts. -1 with errno set.
int OpenMadeFile(int dir, const std::string& name) {
  int fd = openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  for (int tries = 1; fd < 0 && errno == EACCES && tries < kCreatorModeTries; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fd = openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  }
  return fd;
}

// Opens the object's file, or with `create` makes it when there is none. Nothing is
// followed: a link at the name is refused. A file of a second name may be anybody's file
// linked in; it is looked at only when the directory's group may write it (a second name
// then gives no one more than they had). Nobody holding it, it is no object of this name
// (ReclaimLinked); held, it is this name's object only when its holders hold it as this
// entry's (JoinHeld).
Step OpenFile(const ObjectKey& key, bool create, ObjectFile* file) {
  const auto& [dir, name] = key;
  if (create) {
    const int fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0 && errno != EEXIST) return SystemCallFailed();
    if (fd >= 0) {
      file->Adopt(fd);
      fchmod(fd, 0660);  // not narrowed by the umask
      if (long gid = ProductGroupId(); gid >= 0 && fchown(fd, uid_t(-1), gid_t(gid)) != 0) {
        // Keeps the creator's group.
      }
    }
  }
  if (file->Fd() < 0) {
    const int fd = OpenMadeFile(dir, name);
    if (fd < 0 && errno == ENOENT && create) return Step::kRetry;  // removed meanwhile
    if (fd < 0) return SystemCallFailed();
    file->Adopt(fd);
  }
  struct stat status;
  if (fstat(file->Fd(), &status) != 0) return SystemCallFailed();
  if (!S_ISREG(status.st_mode)) return Failed(ERROR_INVALID_HANDLE);
  return status.st_nlink <= 1 || IsGroupWritableIn(dir, status) ? Step::kOk : Failed(ERROR_ACCESS_DENIED);
}

// This entry of a file of more names, under the file's guard: taken away where this
// process may remove it (the file keeps its other names), and the open starts again;
// refused otherwise (in the sticky directory only the file's owner and root may).
Step RemoveSecondName(const ObjectKey& key, int fd) {
  if (NameIsFile(key.first, key.second, fd) && unlinkat(key.first, key.second.c_str(), 0) == 0) return Step::kRetry;
  return Failed(ERROR_ACCESS_DENIED);
}

// A file of a second name that nobody holds: with `create`, the name is taken back as
// RemoveSecondName does; otherwise the file is refused.
Step ReclaimLinked(const ObjectKey& key, int fd, bool create) {
  return create ? RemoveSecondName(key, fd) : Failed(ERROR_ACCESS_DENIED);
}

}  // namespace

// The bytes an open gave up on, named once the table's lock is let go.
struct ObjectOpenGaveUp {
  ByteLockSite guard;  // a file's guard, held too long
  ByteLockSite name;   // the name's byte in the register, held on a file no longer at the name
};

namespace {

// Names the process that holds the guard of a file the opener gave up on, in the
// debugger output and, for root, in the event log; a holder the look-up did not find in
// its time is left out. Called outside the table's lock.
void ReportHeldGuard(std::u16string_view name, const ByteLockSite& guard) {
  const ByteLockHolder holder = FindByteLockHolder(guard);
  const std::u16string text =
      holder.Named()
          ? Format(u"kernel object %s: the open gave up: process %ld (user %ld) holds the guard of %S too long",
                   std::u16string(name).c_str(), holder.pid, holder.uid, holder.file.c_str())
          : Format(u"kernel object %s: the open gave up: the guard of %S is held too long",
                   std::u16string(name).c_str(), guard.file.c_str());
  OutputDebugString(text + u"\n");
  if (::geteuid() != 0) return;
  ReportToEventLog(kObjectEventSource, EVENTLOG_WARNING_TYPE, {kObjectEventSource, text.c_str()});
}

// Names a holder of the name's byte in the register whose file no longer lies at the name,
// as ReportHeldGuard does (a holder of a range that is more than the byte is not found).
void ReportHeldName(std::u16string_view name, const std::string& file, const ByteLockSite& site) {
  const ByteLockHolder holder = FindByteLockHolder(site);
  const std::u16string entry = Utf8ToUtf16(KernelObjectDirectory() + "/" + file);
  const std::u16string text =
      holder.Named()
          ? Format(u"kernel object %s refused: process %ld (user %ld) holds the name on a file no longer at %s "
                   u"(removed or renamed while held); it opens once its holders let go",
                   std::u16string(name).c_str(), holder.pid, holder.uid, entry.c_str())
          : Format(u"kernel object %s refused: the name is held on a file no longer at %s (removed or renamed "
                   u"while held); it opens once its holders let go",
                   std::u16string(name).c_str(), entry.c_str());
  OutputDebugString(text + u"\n");
  if (::geteuid() != 0) return;
  ReportToEventLog(kObjectEventSource, EVENTLOG_WARNING_TYPE, {kObjectEventSource, text.c_str()});
}

// Takes the guard byte, waiting up to `bound` for another opener or closer to finish (none:
// tried once). *status then holds the file's size and links; a guard given up on after a
// wait is left in *held.
Step TakeGuard(const ObjectKey& key, int fd, std::chrono::milliseconds bound, struct stat* status,
               ByteLockSite* held) {
  if (!LockByteWithin(fd, kGuardByte, bound, {})) {
    if (GetLastError() == ERROR_TIMEOUT && bound.count() > 0) *held = ByteLockSiteOf(fd, kGuardByte);
    return Step::kFailed;
  }
  if (fstat(fd, status) != 0) return SystemCallFailed();
  // Its last holder removed it while we waited, or root took this second name away.
  return NameIsFile(key.first, key.second, fd) ? Step::kOk : Step::kRetry;
}

// Nobody holds the file, and we only open: it is stale, since its holders died.
Step RemoveStale(const ObjectKey& key, int fd) {
  if (NameIsFile(key.first, key.second, fd)) unlinkat(key.first, key.second.c_str(), 0);
  return Failed(ERROR_FILE_NOT_FOUND);
}

// Nobody holds the file, and we create: a new object replaces whatever it held. A file
// that is empty (the file was just made) is not cut first: a cut to nothing makes some file
// systems (ext4) write the file's pages back at every close, so each close of an object
// would wait for a write.
Step InitialiseAfresh(ObjectFile* file, off_t size, std::u16string_view name, KernelObjectKind kind) {
  if ((size != 0 && ftruncate(file->Fd(), 0) != 0) || ftruncate(file->Fd(), kFileSize) != 0) return SystemCallFailed();
  if (!file->Map()) return SystemCallFailed();
  WriteObjectHeader(file->Mapping(), name, kind);
  return Step::kOk;
}

// Somebody holds the file at the object's name as this entry's (JoinHeld): it is the
// object `name` (the file name comes from the name), whatever its bytes say. Who holds it
// is told by the kernel's locks alone: a holder that holds it as the other kind makes the
// name that kind's
// (ERROR_INVALID_HANDLE); held by no holder of this version and in the earlier version's
// layout, it is that version's program's, whose state means something else (its mutex lives
// in the mapping, not in a byte's lock): left to that program, and the open fails until it
// ends (that program refuses this layout in turn, so the two never share an object).
// Otherwise a header a member wrote (or a cut) is written again in place: the holders
// keep the one file, and a counter moves on past anything they saw, since its value may
// have been written too. The state is whatever was left; a cut file's holders map it
// again when they next look.
Step MapHeld(ObjectFile* file, off_t size, std::u16string_view name, KernelObjectKind kind) {
  const int kinds = KindsHeldByOthers(file->Fd());
  if (kinds < 0) return SystemCallFailed();
  if (kinds & ~KindBit(kind)) return Failed(ERROR_INVALID_HANDLE);
  // Looked at before anything is written, a short file grown included.
  if (kinds == 0 && HasEarlierMagic(file->Fd())) return Failed(ERROR_REVISION_MISMATCH);
  if (size_t(size) < kFileSize && ftruncate(file->Fd(), kFileSize) != 0) return SystemCallFailed();
  if (!file->Map()) return SystemCallFailed();
  if (!IsObjectHeader(file->Mapping(), name, kind)) {
    WriteObjectHeader(file->Mapping(), name, kind);
    if (kind == KernelObjectKind::Counter) MoveCounterOn(file->Mapping() + kStateOffset);
  }
  return Step::kOk;
}

// Takes the holder byte, the kind's, the entry's and the name's in the register, and lets
// the guard go.
Step BecomeHolder(ObjectFile* object, int names, const std::string& file, KernelObjectKind kind) {
  const int fd = object->Fd();
  if (!LockByte(fd, F_RDLCK, kHolderByte) || !HoldAsKind(fd, kind) || !HoldAsName(fd, file) ||
      !object->Register(names, file)) {
    return SystemCallFailed();
  }
  LockByte(fd, F_UNLCK, kGuardByte);
  return Step::kOk;
}

// Nobody holds the file at the entry, yet its name is held in the register: its holders
// hold a file that no longer lies at the entry, since its maker removed or renamed it while
// they held it (a holder registers only while it holds the file at the entry, under its
// guard, and lets the register go before the file). A new object here would split theirs
// in two, so the name is refused until they let go, or root's pass brings a renamed file
// back; the file of one link found here (made a moment ago, or stale) is removed, so that
// the entry is free for that.
Step RefuseNameHeldElsewhere(const ObjectKey& key, int names, int fd, const struct stat& status,
                              ObjectOpenGaveUp* gaveUp) {
  const int elsewhere = NameRegisteredByOthers(names, key.second);
  if (elsewhere < 0) return SystemCallFailed();
  if (elsewhere == 0) return Step::kOk;
  if (status.st_nlink <= 1 && NameIsFile(key.first, key.second, fd)) unlinkat(key.first, key.second.c_str(), 0);
  gaveUp->name = NameRegisterSite(names, key.second);
  return Failed(ERROR_INVALID_HANDLE);
}

// A held file at the entry: the object of this entry when its holders hold it as this
// entry's (MapHeld). One its holders hold as another entry's is another object, never
// joined, so that no two names become one object: a second name of it is taken away where
// this process may remove it (then the open starts again), and refused otherwise until
// root's pass takes it; the one name of it (its maker renamed it) is refused until its
// holders let go or root's pass moves it back to its own name or aside (object_plants.h),
// and a file held as both until its holders let go.
Step JoinHeld(const ObjectKey& key, ObjectFile* file, const struct stat& status, std::u16string_view name,
              KernelObjectKind kind) {
  switch (HeldAsName(file->Fd(), key.second, status)) {
    case HeldName::kThis:
      return MapHeld(file, status.st_size, name, kind);
    case HeldName::kAnother:
      if (status.st_nlink > 1) return RemoveSecondName(key, file->Fd());
      return Failed(ERROR_INVALID_HANDLE);
    case HeldName::kBoth:
      return Failed(ERROR_INVALID_HANDLE);
    case HeldName::kFailed:
      break;
  }
  return SystemCallFailed();
}

// One pass through the protocol above, ending as a holder of the mapped file. *held tells
// whether another process held it already.
Step HoldObjectFile(const ObjectKey& key, int names, std::u16string_view name, KernelObjectKind kind, bool create,
                    std::chrono::milliseconds guardBound, ObjectFile* file, bool* held, ObjectOpenGaveUp* gaveUp) {
  if (Step step = OpenFile(key, create, file); step != Step::kOk) return step;
  struct stat status;
  if (Step step = TakeGuard(key, file->Fd(), guardBound, &status, &gaveUp->guard); step != Step::kOk) return step;
  const int others = ByteHeldByOthers(file->Fd(), kHolderByte);
  if (others < 0) return SystemCallFailed();
  *held = others != 0;
  Step step = *held ? JoinHeld(key, file, status, name, kind) : RefuseNameHeldElsewhere(key, names, file->Fd(), status, gaveUp);
  if (!*held && step == Step::kOk) {
    if (status.st_nlink > 1) {
      step = ReclaimLinked(key, file->Fd(), create);
    } else {
      step = create ? InitialiseAfresh(file, status.st_size, name, kind) : RemoveStale(key, file->Fd());
    }
  }
  return step == Step::kOk ? BecomeHolder(file, names, key.second, kind) : step;
}

// An entry at the object's name that cannot be used (not a regular file, a link, a second
// name of a file the group may not write, someone else's, a name held as the other kind)
// stops whatever needs the object: its names go to the
// debugger output and, for the service (root), to the event log, so that whoever reads
// the log finds what to remove. The last error is kept.
void ReportRefusedEntry(std::u16string_view name, const std::string& file) {
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_TIMEOUT) {
    return;  // nothing there, no memory, or a held guard (named by its own line)
  }
  // An earlier program holds the object for as long as it runs, and callers try again
  // meanwhile: said once, until the name opens.
  if (error == ERROR_REVISION_MISMATCH && !FirstFoundEarlier(file)) {
    SetLastError(error);
    return;
  }
  const std::u16string entry = Utf8ToUtf16(KernelObjectDirectory() + "/" + file);
  const std::u16string text =
      error == ERROR_REVISION_MISMATCH
          ? Format(u"kernel object %s is held by a program of an earlier version (%s); it can be used once that "
                   u"program has ended",
                   std::u16string(name).c_str(), entry.c_str())
          : Format(u"kernel object %s refused: the entry %s is not one this process may use (error %lu)",
                   std::u16string(name).c_str(), entry.c_str(), ULONG(error));
  OutputDebugString(text + u"\n");
  if (::geteuid() == 0) {
    ReportToEventLog(kObjectEventSource, EVENTLOG_ERROR_TYPE, {kObjectEventSource, text.c_str()});
  }
  SetLastError(error);
}

// Enters a new object in this process's table. Null when memory ran out; the object is
// closed then.
std::shared_ptr<KernelObject> EnterInTable(const ObjectKey& key, KernelObject* raw) {
  std::shared_ptr<KernelObject> object;
  try {
    object.reset(raw);
    Table()[key] = object;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;  // reset() deleted raw when it failed; a failed insert closes it here
  }
  return object;
}

}  // namespace

std::shared_ptr<KernelObject> KernelObject::Open(std::u16string_view name, KernelObjectKind kind, bool create,
                                                 bool* existed, bool atOnce) {
  ObjectOpenGaveUp gaveUp;
  std::shared_ptr<KernelObject> object = OpenInTable(name, kind, create, existed, atOnce, &gaveUp);
  const bool heldName = !object && gaveUp.name.Valid();
  if (gaveUp.guard.Valid() || heldName) {
    const DWORD error = GetLastError();
    if (gaveUp.guard.Valid()) ReportHeldGuard(name, gaveUp.guard);
    if (heldName) ReportHeldName(name, KernelObjectFileName(name), gaveUp.name);
    SetLastError(error);
  }
  return object;
}

std::shared_ptr<KernelObject> KernelObject::OpenInTable(std::u16string_view name, KernelObjectKind kind, bool create,
                                                        bool* existed, bool atOnce, ObjectOpenGaveUp* gaveUp) {
  if (existed) *existed = false;
  ObjectKey key;
  WakeChannel* channel = nullptr;
  int names = -1;
  if (!LocateObject(name, create, &key, &channel, &names)) return nullptr;

  std::lock_guard<std::recursive_mutex> table(TableLock());
  if (std::shared_ptr<KernelObject> known = FindOpened(key)) {
    if (known->m_kind != kind) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    if (existed) *existed = true;
    return known;
  }

  const std::chrono::milliseconds guardBound = atOnce ? std::chrono::milliseconds(0) : OpenGuardBound();
  // Root clears a plant at the name before each attempt, and after one that the entry
  // refused (object_plants.h).
  const bool root = ::geteuid() == 0;
  int cleared = 0;
  const auto clearPlant = [&] {
    if (!root || cleared >= kPlantsClearedPerOpen || !ClearObjectPlant(key.first, key.second)) return false;
    ++cleared;
    return true;
  };
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    (void)clearPlant();
    ObjectFile file;
    bool held = false;
    gaveUp->name = {};  // this attempt's
    const Step step = HoldObjectFile(key, names, name, kind, create, guardBound, &file, &held, gaveUp);
    if (step == Step::kRetry) continue;
    if (step == Step::kFailed) {
      const DWORD error = GetLastError();
      if (clearPlant()) continue;
      SetLastError(error);
      if (!gaveUp->name.Valid()) ReportRefusedEntry(name, key.second);  // else named after the lock
      return nullptr;
    }

    KeepSharedAsRoot(key.first, file.Fd());
    auto* raw = new (std::nothrow) KernelObject(key, names, file.RegisteredByte(), file.Fd(), nullptr, kind, channel);
    if (!raw) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;  // the file's hold drops its locks; a stale file is harmless
    }
    raw->m_map = file.HandOver();
    std::shared_ptr<KernelObject> object = EnterInTable(key, raw);
    if (!object) return nullptr;
    EarlierHeld().erase(key.second);
    if (existed) *existed = held;
    SetLastError(ERROR_SUCCESS);
    return object;
  }
  SetLastError(errno ? ErrorFromErrno(errno) : ERROR_GEN_FAILURE);
  return nullptr;
}

KernelObject::~KernelObject() {
  if (m_ownership.owner != 0) {
    // A thread of this process still owns the mutex: its lock on the owner byte and the
    // file stay until the process ends, and so does the mapping.
    static auto* kept = new std::vector<std::unique_ptr<MendedMapping>>;  // lives until exit
    std::lock_guard<std::recursive_mutex> table(TableLock());
    try {
      kept->push_back(std::move(m_map));
    } catch (const std::bad_alloc&) {
      (void)m_map.release();
    }
    OutputDebugString(u"KernelObject: closed while a thread owns the mutex; kept until exit\n");
    return;
  }
  std::lock_guard<std::recursive_mutex> table(TableLock());
  if (auto it = Table().find(m_file); it != Table().end() && it->second.expired()) Table().erase(it);
  UnregisterName(m_names, m_nameByte);  // before the file's holder byte (RefuseNameHeldElsewhere)
  // Without the guard the file stays for the next creator, who initialises it afresh.
  if (LockByteWithin(m_fd, kGuardByte, kCloseGuardBound, {})) {
    LockByte(m_fd, F_UNLCK, kHolderByte);
    const auto& [dir, name] = m_file;
    if (ByteHeldByOthers(m_fd, kHolderByte) == 0 && NameIsFile(dir, name, m_fd)) unlinkat(dir, name.c_str(), 0);
  }
  m_map.reset();
  close(m_fd);
}

void* KernelObject::MendedState() {
  char* map = static_cast<char*>(m_map->Base());
  if (m_kind == KernelObjectKind::Counter) MoveCounterOn(map + kStateOffset);
  return map + kStateOffset;
}

}  // namespace platform
