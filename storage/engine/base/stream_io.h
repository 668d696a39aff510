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

// Moves the stream to `offset` from its start; false past what a signed offset holds.
inline bool SeekTo(IBasicStream* stream, uint64_t offset) {
  return offset <= uint64_t(INT64_MAX) && stream->Seek(int64_t(offset), STREAM_SEEK_BEGIN) == 1;
}

// True when the stream took (or gave) all `count` bytes at its position.
inline bool WriteAll(IBasicStream* stream, const void* buffer, DWORD count) {
  return count == 0 || stream->Write(buffer, count) == count;
}
inline bool ReadAll(IBasicStream* stream, void* buffer, DWORD count) {
  return count == 0 || stream->Read(buffer, count) == count;
}

}  // namespace stream_io
