// The tests' codec of the redo log, written from the engine's drawing of it
// (storage/engine/log/redo_log.h), not with the engine's encoder or decoder: a header, then
// frames chained from the salt. Tests write logs a member of the product group could write,
// and long valid ones, and read back where frames lie.
//   header, 64 bytes: u64 magic "VXREDO01", u64 generation, u64 salt, u64 device, u64 inode,
//     u64 database id, u32 version, u32 0, u32 checksum of the 56 bytes before, u32 0
//   frame, 32 bytes: u32 magic 0x4F445256, u32 kind, u64 database offset, u32 count, u32 the
//     generation's low 32 bits, u32 checksum (chained from the frame before, over the 24
//     bytes before it and an image's bytes), u32 0; an image's `count` bytes follow it
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "storage/engine/log/log_io.h"

namespace engine_test {

inline void Put32(std::vector<BYTE>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(BYTE(v >> (8 * i)));
}
inline void Put64(std::vector<BYTE>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(BYTE(v >> (8 * i)));
}
// The little-endian number of `width` bytes at `at`.
inline uint64_t GetLittle(const BYTE* at, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) value = value << 8 | at[i];
  return value;
}

constexpr size_t kLogHeaderBytes = 64;
constexpr size_t kFrameBytes = 32;
constexpr uint32_t kFrameMagic = 0x4F445256;
enum FrameKind : uint32_t { kFrameImage = 1, kFrameZeros = 2, kFrameCommit = 3, kFrameLength = 4 };

// Appends a frame to `out`, its checksum chained from *chain (which it becomes).
inline void PutFrame(std::vector<BYTE>& out, uint32_t* chain, uint32_t generation, uint32_t kind, uint64_t at,
                     uint32_t count, const std::vector<BYTE>* image = nullptr) {
  std::vector<BYTE> head;
  Put32(head, kFrameMagic);
  Put32(head, kind);
  Put64(head, at);
  Put32(head, count);
  Put32(head, generation);
  uint32_t sum = log_io::Checksum(*chain, head.data(), 24);
  if (image) sum = log_io::WideChecksum(sum, image->data(), image->size());
  Put32(head, sum);
  Put32(head, 0);
  *chain = sum;
  out.insert(out.end(), head.begin(), head.end());
  if (image) out.insert(out.end(), image->begin(), image->end());
}

// One frame as read: where it starts and ends (its image included) in the bytes read.
struct LogFrame {
  size_t start = 0, end = 0;
  uint32_t kind = 0;
  uint64_t at = 0;
  uint32_t count = 0;
  uint32_t generation = 0;
  uint32_t sum = 0;
  const BYTE* image = nullptr;  // an image's bytes, else null
};

// The frames of a log's bytes from `from` on, as long as each has the frame magic (and,
// when `generation` is given, those low 32 bits) and lies whole inside the bytes. No
// checksum is checked: tests read what the engine wrote, or plant frames of their own.
class LogReader {
 public:
  LogReader(const BYTE* bytes, size_t size, size_t from = kLogHeaderBytes,
            std::optional<uint32_t> generation = std::nullopt)
      : m_bytes(bytes), m_size(size), m_at(from), m_generation(generation) {}
  explicit LogReader(const std::string& bytes, size_t from = kLogHeaderBytes,
                     std::optional<uint32_t> generation = std::nullopt)
      : LogReader(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), from, generation) {}

  bool Next(LogFrame* frame) {
    if (m_at + kFrameBytes > m_size || Get(0, 4) != kFrameMagic) return false;
    LogFrame f;
    f.start = m_at;
    f.kind = uint32_t(Get(4, 4));
    f.at = Get(8, 8);
    f.count = uint32_t(Get(16, 4));
    f.generation = uint32_t(Get(20, 4));
    f.sum = uint32_t(Get(24, 4));
    if (m_generation && f.generation != *m_generation) return false;
    const size_t image = f.kind == kFrameImage ? f.count : 0;
    if (m_at + kFrameBytes + image > m_size) return false;
    if (image) f.image = m_bytes + m_at + kFrameBytes;
    f.end = m_at + kFrameBytes + image;
    m_at = f.end;
    *frame = f;
    return true;
  }
  // Where the frames read so far end.
  size_t End() const { return m_at; }

 private:
  uint64_t Get(size_t offset, size_t width) const { return GetLittle(m_bytes + m_at + offset, width); }

  const BYTE* m_bytes;
  size_t m_size;
  size_t m_at;
  std::optional<uint32_t> m_generation;
};

// How many files of `folder` were set aside (set_aside.h).
inline size_t SetAsideFiles(const std::string& folder) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    count += entry.path().filename().string().find("-set-aside-") != std::string::npos;
  return count;
}

// The id of the database file at `path` (u64 after the block-storage header at 20); 0
// when it cannot be read.
inline uint64_t DatabaseIdOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  BYTE raw[8] = {};
  in.seekg(20 + 24);
  in.read(reinterpret_cast<char*>(raw), sizeof(raw));
  uint64_t id = 0;
  for (int i = 7; i >= 0; --i) id = id << 8 | raw[i];
  return in ? id : 0;
}

// A redo log as the drawing lays it out: header, then frames chained from the salt.
class LogWriter {
 public:
  LogWriter(uint64_t device, uint64_t inode, uint64_t generation, uint64_t id, uint32_t version = 1)
      : m_generation(uint32_t(generation)) {
    Put64(m_bytes, 0x31304F4445525856ull);  // "VXREDO01"
    Put64(m_bytes, generation);
    Put64(m_bytes, m_salt);
    Put64(m_bytes, device);
    Put64(m_bytes, inode);
    Put64(m_bytes, id);
    Put32(m_bytes, version);
    Put32(m_bytes, 0);
    Put32(m_bytes, log_io::Checksum(0, m_bytes.data(), 56));
    Put32(m_bytes, 0);
    m_chain = uint32_t(m_salt ^ (m_salt >> 32));
  }
  void Image(uint64_t at, const std::vector<BYTE>& bytes) {
    PutFrame(m_bytes, &m_chain, m_generation, kFrameImage, at, DWORD(bytes.size()), &bytes);
  }
  void Zeros(uint64_t at, DWORD count) { PutFrame(m_bytes, &m_chain, m_generation, kFrameZeros, at, count); }
  void Length(uint64_t at) { PutFrame(m_bytes, &m_chain, m_generation, kFrameLength, at, 0); }
  // A commit that counts `frames` (what the engine writes: the batch's frames).
  void Commit(DWORD frames) { PutFrame(m_bytes, &m_chain, m_generation, kFrameCommit, 0, frames); }
  const std::vector<BYTE>& Bytes_() const { return m_bytes; }

 private:

  std::vector<BYTE> m_bytes;
  uint32_t m_generation;  // the generation's low 32 bits, as frames carry it
  uint64_t m_salt = 0x0123456789ABCDEFull;
  uint32_t m_chain = 0;
};

}  // namespace engine_test
