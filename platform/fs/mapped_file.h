// A read-only shared mapping of a file open on a descriptor, so that reads of it make no
// system call. The mapping shows the file's bytes as they are now, writes of every process
// included (it is the kernel's cache of the file, as a read would see it).
//
// The mapping reaches past the file's end, so that the file can grow under it; bytes are
// handed out only below the length last measured, since touching a page past the end
// raises SIGBUS. A file that shrinks, or fails to read, under the mapping raises SIGBUS
// too, where a read would have failed: map only files that nothing cuts while they are
// open, as the kernel-object files are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/types.h"

namespace platform {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile() { Unmap(); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the file open on `fd` (which stays the caller's); false when it cannot be mapped.
  bool Map(int fd);
  void Unmap();
  bool IsMapped() const { return m_base != nullptr; }

  // The bytes [offset, offset + count) of the file, or null when they lie past its end.
  // Measures the file again (and maps more of it) when they lie past the length last
  // measured. The pointer holds until the next call or Unmap.
  const BYTE* Bytes(uint64_t offset, size_t count);

 private:
  bool Measure();

  int m_fd = -1;
  BYTE* m_base = nullptr;
  uint64_t m_mapped = 0;  // bytes the mapping spans
  uint64_t m_length = 0;  // the file's length when last measured
};

}  // namespace platform
