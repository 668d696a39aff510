// Shared mappings of files that another process may cut.
//
// Touching a page of a shared file mapping that lies past the file's end raises SIGBUS,
// and every member of the product group may truncate the files the processes share (the
// named objects' files, the wake word, the database). A guarded range turns such a cut
// into an answer its owner reads instead of a death: the process's SIGBUS handler maps a
// zero page over the page that faulted, counts a cut for the range, and the access goes
// on (reading zeros, or writing into memory no other process sees). A fault outside
// every guarded range goes on to the handler that was there before, or kills the process
// as it would have.
//
// Each module (the executable, each shared library) keeps its own table and installs its
// own handler, which hands over to the one installed before it: a fault in a range of
// another module reaches that module's handler down the chain. The table grows with the
// number of ranges (a member may add mappings by adding accounts and objects): it is a
// chain of fixed-size blocks, appended and never freed, that the handler walks without a
// lock. A range that finds no room is not mapped at all, never mapped unguarded.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace platform {

// Where the table's blocks come from: `bytes` of zeroed memory that stays until the
// process ends, or null when none can be had. The default maps anonymous pages.
using CutTableMemory = void* (*)(size_t bytes);
void* MapCutTableMemory(size_t bytes);

class CutGuard {
 public:
  CutGuard() = default;
  // A guard whose table, when full, grows from `memory`.
  explicit CutGuard(CutTableMemory memory) : m_memory(memory) {}
  ~CutGuard() { Release(); }
  CutGuard(const CutGuard&) = delete;
  CutGuard& operator=(const CutGuard&) = delete;

  // Guards [base, base + length) of a shared mapping made with `protection` (PROT_*):
  // false with errno ENOMEM when the module's table is full and cannot grow (the caller
  // then unmaps the range rather than use it unguarded).
  bool Watch(void* base, size_t length, int protection);
  // Stops guarding, before the range is unmapped.
  void Release();
  // Trades ranges with `other` (a new range watched before the old one is let go).
  void Swap(CutGuard& other) noexcept;
  // The cuts counted in the range since Watch: a change means some page of it no longer
  // shows the file.
  uint32_t Cuts() const { return m_cuts ? m_cuts->load(std::memory_order_acquire) : 0; }

 private:
  CutTableMemory m_memory = MapCutTableMemory;
  std::atomic<uintptr_t>* m_base = nullptr;       // the claimed slot's base
  const std::atomic<uint32_t>* m_cuts = nullptr;  // the slot's count, read on every access
};

// A shared read-write mapping of a small file of a fixed size that any process holding
// it may cut. After a cut the process goes on with zero pages; Mend maps the file again at
// the same address, first growing it back to its size, so that the process shares it
// with the others once more.
class MendedMapping {
 public:
  MendedMapping() = default;
  explicit MendedMapping(CutTableMemory memory) : m_guard(memory) {}
  ~MendedMapping() { Unmap(); }
  MendedMapping(const MendedMapping&) = delete;
  MendedMapping& operator=(const MendedMapping&) = delete;

  // Maps [0, size) of the file open (read-write) on fd, which stays open as long as the
  // mapping does and belongs to the caller. False with errno set (ENOMEM when no guard
  // can be had: nothing is then mapped).
  bool Map(int fd, size_t size);
  void Unmap();
  void* Base() const { return m_base; }

  // Cheap while nothing was cut. After a cut: grows the file back and maps it again,
  // and answers true (what the file held may be lost, the bytes read since were zeros).
  bool Mend() {
    const uint32_t cuts = m_guard.Cuts();
    return cuts != m_mended.load(std::memory_order_acquire) && MendCut(cuts);
  }

 private:
  bool MendCut(uint32_t cuts);

  int m_fd = -1;
  void* m_base = nullptr;
  size_t m_size = 0;
  CutGuard m_guard;
  std::atomic<uint32_t> m_mended{0};  // the guard's cut count when last mended
  std::mutex m_mending;
};

}  // namespace platform
