// One named kernel object as this process holds it: its file in the kernel-object
// directory (opened, made and removed relative to the directory's descriptor), locked and
// mapped. Every handle of the process to that name shares one
// KernelObject; the object vanishes from the machine when its last holder closes it
// or dies.
//
// Every member of the product group can write, lock and cut these files, so what lies in
// them is data, never control: no pointer and no lock state in the mapping (a mutex is a
// lock the kernel holds on a byte of the file), a cut file mapped again instead of
// faulting (platform/map/cut_guard.h), and every wait on a byte a member can hold bounded.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/last_error.h"
#include "platform/base/types.h"
#include "platform/kobj/object_file.h"
#include "platform/map/cut_guard.h"
#include "platform/sync/wait.h"

namespace platform {

// Which thread of this process owns a named mutex, and how often: the kernel's lock on
// the mutex byte is the process's, so the process's threads take turns here first.
struct MutexOwnership {
  std::mutex lock;
  std::condition_variable released;
  pid_t owner = 0;     // the owning thread's id, 0 when no thread of this process owns it
  uint32_t count = 0;  // its holds
};

struct ObjectOpenGaveUp;

class KernelObject {
 public:
  // Opens the object of that name, or (with create) creates it when no process holds
  // it. *existed tells whether it was already held. Null with the last error set:
  // ERROR_FILE_NOT_FOUND (open only, nobody holds it), ERROR_INVALID_HANDLE (a holder
  // holds the name as an object of the other kind, or the file there is held as another
  // name's object: its one name, or both; or the name's holders hold a file no longer at
  // the name, which its maker removed or renamed), ERROR_REVISION_MISMATCH (only programs of the
  // earlier version hold it), ERROR_INVALID_PARAMETER (empty name),
  // ERROR_FILENAME_EXCED_RANGE (name too long), ERROR_ACCESS_DENIED (the directory is
  // refused, or the object's name is a second name of another file that this process may
  // not remove or the group may not write), ERROR_TIMEOUT (another process held the file's
  // guard for longer than an open waits; with atOnce, held it at all), or the file's own
  // error.
  static std::shared_ptr<KernelObject> Open(std::u16string_view name, KernelObjectKind kind, bool create,
                                            bool* existed, bool atOnce = false);
  ~KernelObject();
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  KernelObjectKind Kind() const { return m_kind; }
  // The kind's shared state: 64 bytes, 8-byte aligned, zero when the object was created.
  // Where another process cut the file, it is mapped again first.
  void* State() {
    if (m_map->Mend()) return MendedState();
    return static_cast<char*>(m_map->Base()) + kStateOffset;
  }
  static constexpr size_t kStateOffset = kObjectStateOffset;  // in the object's file
  WakeChannel& Channel() const { return *m_channel; }
  // The object's file, open for reading and writing (for the mutex byte's lock).
  int Descriptor() const { return m_fd; }
  // While a thread owns the mutex, the last close keeps the file locked: it stays until
  // the process ends.
  MutexOwnership& Ownership() { return m_ownership; }

 private:
  // Open's work under the table's lock; *gaveUp names the bytes it gave up on, for a
  // look-up after the lock.
  static std::shared_ptr<KernelObject> OpenInTable(std::u16string_view name, KernelObjectKind kind, bool create,
                                                   bool* existed, bool atOnce, ObjectOpenGaveUp* gaveUp);
  KernelObject(std::pair<int, std::string> file, int names, off_t nameByte, int fd, std::unique_ptr<MendedMapping> map,
               KernelObjectKind kind, WakeChannel* channel)
      : m_file(std::move(file)),
        m_names(names),
        m_nameByte(nameByte),
        m_fd(fd),
        m_map(std::move(map)),
        m_kind(kind),
        m_channel(channel) {}

  // The kernel-object directory (held by OpenKernelObjectDirectory until exit) and the
  // file's name in it.
  std::pair<int, std::string> m_file;
  // The directory's names' register (NameRegister), and the name's byte this holder holds there.
  int m_names;
  off_t m_nameByte;
  int m_fd;
  // State after a mend: a counter moves on (its file may have lost its value).
  void* MendedState();

  std::unique_ptr<MendedMapping> m_map;
  KernelObjectKind m_kind;
  WakeChannel* m_channel;
  MutexOwnership m_ownership;
};

// Opens a named object as KernelObject::Open does and hands it to `wrap`, which makes
// the handle object with new (std::nothrow). The last error is KernelObject::Open's on
// its failure, ERROR_NOT_ENOUGH_MEMORY when wrap fails, and otherwise ERROR_ALREADY_EXISTS
// when an object to be created already existed, ERROR_SUCCESS when not.
template <class T, class Wrap>
std::unique_ptr<T> OpenNamedObject(std::u16string_view name, KernelObjectKind kind, bool create, Wrap wrap,
                                   bool atOnce = false) {
  bool existed = false;
  std::shared_ptr<KernelObject> object = KernelObject::Open(name, kind, create, &existed, atOnce);
  if (!object) return nullptr;
  std::unique_ptr<T> handle(wrap(std::move(object)));
  if (!handle) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  SetLastError(create && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace platform
