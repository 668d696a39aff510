// A redo log laid out as the engine's drawing of it says (storage/engine/log/redo_log.h),
// not with the engine's encoder: a header, then frames chained from the salt. Tests write
// logs a member of the product group could write, and long valid ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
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
  void Image(uint64_t at, const std::vector<BYTE>& bytes) { Frame(1, at, DWORD(bytes.size()), &bytes); }
  void Zeros(uint64_t at, DWORD count) { Frame(2, at, count, nullptr); }
  void Length(uint64_t at) { Frame(4, at, 0, nullptr); }
  // A commit that counts `frames` (what the engine writes: the batch's frames).
  void Commit(DWORD frames) { Frame(3, 0, frames, nullptr); }
  const std::vector<BYTE>& Bytes_() const { return m_bytes; }

 private:
  void Frame(DWORD kind, uint64_t at, DWORD count, const std::vector<BYTE>* bytes) {
    std::vector<BYTE> head;
    Put32(head, 0x4F445256);
    Put32(head, kind);
    Put64(head, at);
    Put32(head, count);
    Put32(head, m_generation);  // the generation's low 32 bits
    uint32_t sum = log_io::Checksum(m_chain, head.data(), 24);
    if (bytes) sum = log_io::WideChecksum(sum, bytes->data(), bytes->size());
    Put32(head, sum);
    Put32(head, 0);
    m_chain = sum;
    m_bytes.insert(m_bytes.end(), head.begin(), head.end());
    if (bytes) m_bytes.insert(m_bytes.end(), bytes->begin(), bytes->end());
  }

  std::vector<BYTE> m_bytes;
  uint32_t m_generation;
  uint64_t m_salt = 0x0123456789ABCDEFull;
  uint32_t m_chain = 0;
};

}  // namespace engine_test
