/*
 * Reads and writes whole buffers at an offset, retrying partial transfers and EINTR, and syncs
 * data with the same retry. Checksum hashes 8-byte words and then the leftover bytes from a seed.
 * WideChecksum folds full 32-byte blocks over four lanes and passes the rest to Checksum, seeded
 * with the lanes' result.
 */
#include "storage/engine/log/log_io.h"

#include <cerrno>

#include "platform/fs/file_io.h"
#include "storage/engine/base/coding.h"

namespace log_io {

namespace {

template <class Byte, class Call>
bool MoveAll(Byte* p, size_t count, uint64_t at, Call call) {
  // Each call's result advances the pointer, the remaining count and the offset together; for
  // example, a 100-byte write returning 60 and then 40 ends at `at` + 100.
  while (count > 0) {
    const ssize_t n = call(p, count, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // A call that moves nothing ends the loop as a failure, since retrying it would never
    // progress.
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
  // Whole words go first, then the tail bytes one by one; 13 bytes give one word and five bytes.
  for (; i + 8 <= count; i += 8) h = (h ^ coding::GetU64(bytes + i)) * 0x100000001B3ull;
  for (; i < count; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
  h ^= h >> 29;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

uint32_t WideChecksum(uint64_t seed, const BYTE* bytes, size_t count) {
  constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
  constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
  uint64_t lane[4] = {seed + kPrime1, seed ^ kPrime2, seed - kPrime1, ~seed};
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    for (int k = 0; k < 4; ++k) {
      lane[k] += coding::GetU64(bytes + i + 8 * k) * kPrime2;
      lane[k] = ((lane[k] << 31) | (lane[k] >> 33)) * kPrime1;
    }
  }
  uint64_t h = lane[0] ^ ((lane[1] << 7) | (lane[1] >> 57)) ^ ((lane[2] << 12) | (lane[2] >> 52)) ^
               ((lane[3] << 18) | (lane[3] >> 46));
  h ^= static_cast<uint64_t>(count) * kPrime1;
  // The bytes past the last full block, fewer than 32, go through Checksum; 70 bytes give two
  // blocks and 6 left.
  return Checksum(h, bytes + i, count - i);
}

}  // namespace log_io
