// A read-only shared mapping of a file open on a descriptor, so that reads of it make no
// system call. The mapping shows the file's bytes as they are now, writes of every process
// included (it is the kernel's cache of the file, as a read would see it).
//
// The mapping reaches past the file's end, so that the file can grow under it; bytes are
// copied out only below the length last measured, since touching a page past the end
// raises SIGBUS. Another process may still cut the file under the mapping (any member of
// the product group may truncate the shared database): the range is guarded
// (platform/map/cut_guard.h), so such a cut makes the copy fail, as a read past the end
// would, and the next copy maps the file as it is then. A span that can get no guard is
// not mapped: the copy fails and the caller reads the file.
//
// A fault on a page not in the cache reads ahead of it (and around it) by default, which
// suits reads in order; pages read here and there ask for kScattered, so that a fault
// reads only its page. The advice stays with every later mapping of the file. A reader
// that knows what it reads next asks for it ahead (Fetch), whatever the advice.
//
// Each ask walks the cache over its range, the pages it holds included, so a mapping asks
// for each chunk of kFetchChunk bytes once while it lasts, and not at all for a chunk the
// cache holds whole (as mincore tells). The kernel reads no more of one ask than the
// device's read-ahead allows (at least 128 KiB), so asks go in pieces of kFetchPiece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/types.h"
#include "platform/map/cut_guard.h"

namespace platform {

class MappedFile {
 public:
  MappedFile() = default;
  // A mapping whose guard's table, when full, grows from `memory`.
  explicit MappedFile(CutTableMemory memory) : m_guard(memory), m_memory(memory) {}
  ~MappedFile() { Unmap(); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the file open on `fd` (which stays the caller's); false when it cannot be mapped
  // or no guard can be had for it (errno ENOMEM): the caller then reads the file itself.
  bool Map(int fd);
  void Unmap();
  bool IsMapped() const { return m_base != nullptr; }

  enum class Access { kInOrder, kScattered };
  // How the pages will be read, from now on and in every later mapping; false when the
  // kernel refuses the advice or nothing is mapped yet, which changes only how much a
  // fault reads.
  bool Advise(Access access);
  static constexpr uint64_t kFetchChunk = uint64_t{64} << 10;
  static constexpr uint64_t kFetchPiece = uint64_t{128} << 10;
  // Starts reading [offset, offset + count) of the file into the cache without waiting for
  // it, as far as it lies below the length last measured; false when nothing was asked
  // (its chunks asked for before, or the cache holds what is left of it). A chunk counts
  // as asked for once a fetch covered it whole.
  bool Fetch(uint64_t offset, uint64_t count);
  // Forgets which chunks were asked for: their pages may have left the cache since.
  void ForgetFetched();

  // Copies the bytes [offset, offset + count) of the file to `out`: false when they lie
  // past its end, or when the file was cut while they were copied (`out` then holds
  // whatever was read). Measures the file again (and maps more of it) when they lie
  // past the length last measured.
  bool Copy(uint64_t offset, void* out, size_t count);

 private:
  bool Measure();
  bool MapSpan(uint64_t span);
  // Chunks checked against the cache in one call at most.
  static constexpr uint64_t kMostChecked = 64;
  // Whether `chunk` was asked for (a chunk past the record never was).
  bool Asked(uint64_t chunk) const;
  void MarkAsked(uint64_t chunk);
  // Asks for [from, to) (from a page's start; chunks none asked before) but what the cache
  // holds, marking the chunks it covers whole.
  bool FetchUnasked(uint64_t from, uint64_t to);
  bool Ask(uint64_t from, uint64_t to);

  int m_fd = -1;
  BYTE* m_base = nullptr;
  uint64_t m_mapped = 0;  // bytes the mapping spans
  uint64_t m_length = 0;  // the file's length when last measured
  CutGuard m_guard;
  CutTableMemory m_memory = MapCutTableMemory;
  uint32_t m_cuts = 0;  // the guard's count when the mapping was made
  Access m_access = Access::kInOrder;
  std::vector<uint64_t> m_asked;  // a bit per chunk of the mapping: asked for, or found cached
};

}  // namespace platform
