// A database's recovery from a redo log and a dead writer's journal of arbitrary bytes:
// the opener that finds no process on the file rolls the journal back and replays the log
// (block_storage.h), through the file seam, as root would on a file a member wrote. No
// crash, no undefined behaviour, memory and the file's length bounded (redo_log.h), and
// the database opens, then opens again.
//
// Input: byte 0 flags (bit 0: the log's frames are chained again so that their checksums
// hold; bit 1: the same for the journal's records), bytes 1..4 the log body's length n
// (little-endian), n bytes of log past its header, the rest the journal past its header.
// The headers are made here, for this database file, so the bodies are what is fuzzed.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/streams/file_stream.h"
#include "fuzz/fuzz_support.h"
#include "platform/base/convert.h"
#include "storage/engine/block_storage.h"
#include "storage/engine/log_io.h"
#include "storage/engine/redo_log.h"

using fuzz::Check;
using platform::ComPtr;

namespace {

constexpr DWORD kStorageHeaderAt = 20;
constexpr uint64_t kSalt = 0x5EEDull;
constexpr uint64_t kNonce = 9;

uint32_t Get32(const BYTE* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void Put32(BYTE* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i));
}
void Put64(BYTE* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = BYTE(v >> (8 * i));
}

// A 64-byte header of the drawn layout: magic, then `fields` u64s from offset 8, the
// checksum at 56.
std::vector<BYTE> Header(uint64_t magic, const std::vector<uint64_t>& fields) {
  std::vector<BYTE> out(64, 0);
  Put64(out.data(), magic);
  for (size_t i = 0; i < fields.size(); ++i) Put64(out.data() + 8 + 8 * i, fields[i]);
  Put32(out.data() + 56, log_io::Checksum(0, out.data(), 56));
  return out;
}

// Sets each whole frame's generation (the header's, 1) and its checksum as its chain wants it.
void ChainFrames(std::vector<BYTE>& log) {
  uint32_t chain = uint32_t(kSalt ^ (kSalt >> 32));
  for (size_t at = 64; at + 32 <= log.size();) {
    BYTE* head = log.data() + at;
    const bool image = Get32(head + 4) == 1;
    const size_t count = image ? std::min<size_t>(Get32(head + 16), log.size() - at - 32) : 0;
    Put32(head + 20, 1);
    uint32_t sum = log_io::Checksum(chain, head, 24);
    if (image && count) sum = log_io::WideChecksum(sum, head + 32, count);
    Put32(head + 24, sum);
    chain = sum;
    at += 32 + count;
  }
}

// Sets each whole record's checksum.
void ChainRecords(std::vector<BYTE>& journal) {
  for (size_t at = 64; at + 24 <= journal.size();) {
    BYTE* head = journal.data() + at;
    const size_t count = std::min<size_t>(Get32(head + 4), journal.size() - at - 24);
    BYTE key[12];
    std::memcpy(key, head + 8, 8);
    Put32(key + 8, Get32(head + 4));
    Put32(head + 16, log_io::Checksum(log_io::Checksum(kNonce, key, sizeof(key)), head + 24, count));
    at += 24 + count;
  }
}

void WriteFile(const std::string& path, const std::vector<BYTE>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  Check(out.good());
}

ComPtr<CFileStream> OpenFile(const std::string& path, bool create) {
  auto file = ComPtr<CFileStream>::Attach(new CFileStream);
  DWORD flags = FILESTREAM_READ | FILESTREAM_WRITE | FILESTREAM_SHARE_READ | FILESTREAM_SHARE_WRITE;
  if (create) flags |= FILESTREAM_CREATE;
  Check(file->InitData(flags, platform::Utf8ToUtf16(path).c_str()));
  return file;
}

bool Opens(const std::string& path) {
  auto file = OpenFile(path, false);
  auto storage = ComPtr<CBlockStorage>::Attach(new CBlockStorage);
  return SUCCEEDED(storage->InitData(file.Get(), kStorageHeaderAt));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t flags = data[0];
  const size_t logLength = std::min<size_t>(Get32(data + 1), size - 5);
  const std::string folder = fuzz::FuzzRoot::FreshFolder("redo");
  const std::string path = folder + "/VantyxStorage.db";
  {
    auto file = OpenFile(path, true);
    const BYTE zeros[kStorageHeaderAt] = {};
    Check(file->Write(zeros, sizeof(zeros)) == sizeof(zeros));
    DWORD headerOffset = 0;
    Check(SUCCEEDED(CreateBlockStorage(file.Get(), &headerOffset, nullptr)));
  }
  struct stat st;
  Check(::stat(path.c_str(), &st) == 0);
  std::vector<BYTE> log = Header(0x31304F4445525856ull, {1, kSalt, uint64_t(st.st_dev), uint64_t(st.st_ino)});
  log.insert(log.end(), data + 5, data + 5 + logLength);
  if (flags & 1) ChainFrames(log);
  std::vector<BYTE> journal = Header(0x31304C4E524A5856ull, {1, kNonce, uint64_t(st.st_dev), uint64_t(st.st_ino), 1});
  journal.insert(journal.end(), data + 5 + logLength, data + size);
  if (flags & 2) ChainRecords(journal);
  WriteFile(path + "-redo", log);
  WriteFile(path + "-journal-00000000000000f0", journal);

  Check(Opens(path));
  Check(::stat(path.c_str(), &st) == 0);
  Check(uint64_t(st.st_size) <= CRedoLog::kMaxDatabaseBytes);
  Check(Opens(path));
  return 0;
}
