// What the engine's journal and log files share: whole reads and writes at an offset
// through the file seam, and the checksum of their records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/types.h"

namespace log_io {

// Moves all `count` bytes at `at`; false when the file ends or an operation fails first
// (errno tells which).
bool WriteAll(int fd, const void* bytes, size_t count, uint64_t at);
bool ReadAll(int fd, void* bytes, size_t count, uint64_t at);
// fdatasync through the seam; false when it fails (a failed sync is never retried).
bool SyncData(int fd);

// A checksum over 8-byte words, seeded (a nonce, or the checksum of the record before).
uint32_t Checksum(uint64_t seed, const BYTE* bytes, size_t count);
// The same job over four interleaved lanes of 8-byte words, for the redo log's page
// images: several times the speed of Checksum on long runs.
uint32_t WideChecksum(uint64_t seed, const BYTE* bytes, size_t count);

}  // namespace log_io
