// Whole runs of bytes read from or written to a stream at an offset from its start: the
// way every engine unit reaches its headers and records.
#pragma once

#include <cstdint>

#include "common/streams/basic_stream.h"

namespace stream_io {

// True when the stream moved to `offset` and took all `size` bytes.
inline bool WriteAt(IBasicStream* stream, uint64_t offset, const BYTE* data, DWORD size) {
  return stream->Seek(static_cast<int64_t>(offset), STREAM_SEEK_BEGIN) && stream->Write(data, size) == size;
}

// True when the stream moved to `offset` and gave all `size` bytes.
inline bool ReadAt(IBasicStream* stream, uint64_t offset, BYTE* data, DWORD size) {
  return stream->Seek(static_cast<int64_t>(offset), STREAM_SEEK_BEGIN) && stream->Read(data, size) == size;
}

}  // namespace stream_io
