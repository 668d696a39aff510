// Shared pieces of the stream, data-store and file-stack tests: an engine stack over a
// memory stream, and a memory stream that refuses to grow past a cap.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/streams/stream_buffer.h"
#include "storage/engine/blocks/block_storage.h"
#include "storage/engine/streams/stream_storage.h"

namespace file_stack_test {

// A memory stream whose writes fail once they would pass `cap` bytes (no cap by default).
class CCappedStream : public CStream {
 public:
  CCappedStream() { m_inner->InitData(0); }
  void SetCap(uint64_t cap) { m_cap = cap; }

  LONG Seek(int64_t offset, DWORD origin) override { return m_inner->Seek(offset, origin); }
  LONG ReadByte() override { return m_inner->ReadByte(); }
  LONG WriteByte(BYTE value) override { return Write(&value, 1) == 1 ? 1 : 0; }
  uint64_t GetPosition() override { return m_inner->GetPosition(); }
  uint64_t GetLength() override { return m_inner->GetLength(); }
  DWORD Write(const void* buffer, DWORD count) override {
    if (m_inner->GetPosition() + count > m_cap) return 0;
    return m_inner->Write(buffer, count);
  }
  DWORD Read(void* buffer, DWORD count) override { return m_inner->Read(buffer, count); }
  LONG Flush() override { return 1; }
  LONG SetLength(uint64_t length) override { return length > m_cap ? 0 : m_inner->SetLength(length); }

 private:
  platform::ComPtr<CStreamBuffer> m_inner = platform::ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
  uint64_t m_cap = ~uint64_t{0};
};

// A block storage and a stream storage laid out in a fresh memory stream.
struct EngineStack {
  platform::ComPtr<CCappedStream> file = platform::ComPtr<CCappedStream>::Attach(new CCappedStream);
  platform::ComPtr<IBlockStorage> blocks;
  platform::ComPtr<IStreamStorage> streams;
  DWORD directoryHead = 0;

  EngineStack() {
    // The block storage follows a 20-byte file header, as in a database file.
    const BYTE header[20] = {};
    EXPECT_EQ(file->Write(header, sizeof(header)), sizeof(header));
    DWORD headerOffset = 0;
    EXPECT_EQ(CreateBlockStorage(file.Get(), &headerOffset, blocks.Put()), S_OK);
    EXPECT_EQ(CreateStreamStorage(blocks.Get(), &directoryHead, streams.Put()), S_OK);
  }
};

inline std::vector<BYTE> Pattern(size_t n, BYTE seed = 1) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(seed + i * 7 + i / 251);
  return v;
}

inline std::vector<BYTE> ReadAll(IBasicStream* stream) {
  std::vector<BYTE> v(static_cast<size_t>(stream->GetLength()));
  if (!stream->Seek(0, STREAM_SEEK_BEGIN)) return {};
  if (!v.empty() && stream->Read(v.data(), static_cast<DWORD>(v.size())) != v.size()) return {};
  return v;
}

}  // namespace file_stack_test
