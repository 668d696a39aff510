/*
 * Whole-range positional reads and writes, a data sync and the checksum the logs use; each loops
 * until the range is done or a real error comes, retrying calls that EINTR interrupted.
 */
#include "storage/engine/log_io.h"

#include <cerrno>

#include "platform/fs/file_io.h"
#include "storage/engine/coding.h"

namespace log_io {

namespace {

template <class Byte, class Call>
bool MoveAll(Byte* p, size_t count, uint64_t at, Call call) {
  // Each pass goes on from what the call moved: a 10-byte write that takes 6 goes on with 4 bytes
  // at `at + 6`.
  while (count > 0) {
    const ssize_t n = call(p, count, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // A read that returns zero at end of file fails the same way, with errno set to ENOSPC.
    if (n == 0) errno = ENOSPC;  // a write that moves nothing: no room
    if (n <= 0) return false;
    p += n;
    count -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

bool WriteAll(int fd, const void* bytes, size_t count, uint64_t at) {
  return MoveAll(static_cast<const BYTE*>(bytes), count, at,
                 [fd](const BYTE* p, size_t n, off_t o) { return platform::Io().PWrite(fd, p, n, o); });
}

bool ReadAll(int fd, void* bytes, size_t count, uint64_t at) {
  return MoveAll(static_cast<BYTE*>(bytes), count, at,
                 [fd](BYTE* p, size_t n, off_t o) { return platform::Io().PRead(fd, p, n, o); });
}

bool SyncData(int fd) {
  int r;
  do r = platform::Io().Sync(fd, true);
  while (r != 0 && errno == EINTR);
  return r == 0;
}

uint32_t Checksum(uint64_t seed, const BYTE* bytes, size_t count) {
  uint64_t h = seed ^ 0x9E3779B97F4A7C15ull;
  size_t i = 0;
  // Eight bytes at a time, then the tail one by one; the seed lets one sum go on from another, as
  // frame checksums chain.
  for (; i + 8 <= count; i += 8) h = (h ^ coding::GetU64(bytes + i)) * 0x100000001B3ull;
  for (; i < count; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
  h ^= h >> 29;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace log_io
