// One named kernel object as this process holds it: its file in the kernel-object
// directory (opened, made and removed relative to the directory's descriptor), locked and
// mapped. Every handle of the process to that name shares one
// KernelObject; the object vanishes from the machine when its last holder closes it
// or dies.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/last_error.h"
#include "platform/base/types.h"
#include "platform/sync/wait.h"

namespace platform {

enum class KernelObjectKind : uint32_t { Mutex = 1, Event = 2, Counter = 3 };

class KernelObject {
 public:
  // Opens the object of that name, or (with create) creates it when no process holds
  // it. *existed tells whether it was already held. Null with the last error set:
  // ERROR_FILE_NOT_FOUND (open only, nobody holds it), ERROR_INVALID_HANDLE (the name
  // belongs to an object of the other kind), ERROR_INVALID_PARAMETER (empty name),
  // ERROR_FILENAME_EXCED_RANGE (name too long), ERROR_ACCESS_DENIED (the directory is
  // refused, or the object's name is a file of a second name), or the file's own error.
  static std::shared_ptr<KernelObject> Open(std::u16string_view name, KernelObjectKind kind, bool create,
                                            bool* existed);
  ~KernelObject();
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  KernelObjectKind Kind() const { return m_kind; }
  // The kind's shared state: 64 bytes, 8-byte aligned, zero when the object was created.
  void* State() const;
  WakeChannel& Channel() const { return *m_channel; }
  // Mutex holds of this process's threads. While one remains, the last close keeps the
  // file locked and mapped: a thread still owns the mutex in it.
  void AddHold() { m_holds.fetch_add(1); }
  void RemoveHold() { m_holds.fetch_sub(1); }

 private:
  KernelObject(std::pair<int, std::string> file, int fd, void* map, KernelObjectKind kind, WakeChannel* channel)
      : m_file(std::move(file)), m_fd(fd), m_map(map), m_kind(kind), m_channel(channel) {}

  // The kernel-object directory (held by OpenKernelObjectDirectory until exit) and the
  // file's name in it.
  std::pair<int, std::string> m_file;
  int m_fd;
  void* m_map;
  KernelObjectKind m_kind;
  WakeChannel* m_channel;
  std::atomic<int> m_holds{0};
};

// Opens a named object as KernelObject::Open does and hands it to `wrap`, which makes
// the handle object with new (std::nothrow). The last error is KernelObject::Open's on
// its failure, ERROR_NOT_ENOUGH_MEMORY when wrap fails, and otherwise ERROR_ALREADY_EXISTS
// when an object to be created already existed, ERROR_SUCCESS when not.
template <class T, class Wrap>
std::unique_ptr<T> OpenNamedObject(std::u16string_view name, KernelObjectKind kind, bool create, Wrap wrap) {
  bool existed = false;
  std::shared_ptr<KernelObject> object = KernelObject::Open(name, kind, create, &existed);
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
