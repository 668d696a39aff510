// A database's recovery from its redo log, as root runs it on a file a member may have
// written: the opener that finds no process on the file rolls dead writers' journals back
// and replays the log (block_storage.h), through the file seam. No crash, no undefined
// behaviour, memory and the file's length bounded (redo_log.h), and the database opens,
// then opens again.
//
// Two kinds of input, by bit 7 of byte 0:
//
// Batches (bit 7 clear). The input describes batches that the engine's own append writes
// (CRedoLog::Append), then damages the log: a flipped byte, a cut, and before either a
// reset that keeps the file, with more batches after it. The database must then hold
// exactly what a model of the batches before the first damage says (of the last
// generation's), as the recovery leaves it: past the counted blocks, whole blocks only.
//   byte 0    bits 0-1: 1 flip, 2 cut, else none; bit 2: reset after batch byte 6
//   bytes 1-4 where the damage falls (modulo the log's length)
//   byte 5    the flip's mask (0: 1)
//   byte 6    the batch the reset follows
//   then batches: a byte (1 + b % 8 frames), then per frame 6 bytes: kind (b % 3: image,
//   zeros, length), u16 offset (in 4-byte steps past the blocks area), u16 count (1 + c %
//   8192), a byte that seeds an image's bytes. At most 64 batches. Bit 7 of a batch's first
//   byte: the batch begins with a note (the next byte, as a hot family's), which writes nothing.
//
// Bytes (bit 7 set): bit 0 the log's frames are chained again so that their checksums
// hold; bit 1 the same for the journal's records; bytes 1..4 the log body's length n
// (little-endian), n bytes of log past its header, the rest the journal past its header.
// The headers are made here, for this database file, so the bodies are what is fuzzed.
// A database that does not open afterwards is right only when the replay changed its
// block-storage header (a valid image or zeros frame over it).
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/streams/file_stream.h"
#include "fuzz/fuzz_support.h"
#include "platform/base/convert.h"
#include "storage/engine/blocks/block_storage.h"
#include "storage/engine/blocks/block_storage_format.h"
#include "storage/engine/log/log_io.h"
#include "storage/engine/log/redo_log.h"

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

// A new database in a fresh folder: its path.
std::string NewDatabase() {
  const std::string path = fuzz::FuzzRoot::FreshFolder("redo") + "/VantyxStorage.db";
  auto file = OpenFile(path, true);
  const BYTE zeros[kStorageHeaderAt] = {};
  Check(file->Write(zeros, sizeof(zeros)) == sizeof(zeros));
  DWORD headerOffset = 0;
  Check(SUCCEEDED(CreateBlockStorage(file.Get(), &headerOffset, nullptr)));
  return path;
}

std::vector<BYTE> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

CRedoLog::Owner OwnerOf(const std::string& path) {
  struct stat st;
  Check(::stat(path.c_str(), &st) == 0);
  const std::vector<BYTE> bytes = ReadFile(path);
  Check(bytes.size() >= kStorageHeaderAt + BlockStorageHeader::kSize + kDatabaseIdSize);
  return {uint64_t(st.st_dev), uint64_t(st.st_ino), DecodeDatabaseId(bytes.data() + kStorageHeaderAt, kStorageHeaderAt)};
}

// The block-storage header and the database id after it, as the file holds them now
// (shorter when the file is).
std::vector<BYTE> StorageHeader(const std::string& path) {
  std::vector<BYTE> bytes = ReadFile(path);
  bytes.resize(std::min<size_t>(bytes.size(), kStorageHeaderAt + BlockStorageHeader::kSize + kDatabaseIdSize));
  return bytes;
}

bool Opens(const std::string& path) {
  auto file = OpenFile(path, false);
  auto storage = ComPtr<CBlockStorage>::Attach(new CBlockStorage);
  return SUCCEEDED(storage->InitData(file.Get(), kStorageHeaderAt));
}

// The bytes input: a log and a journal of arbitrary bodies.
void RawLogAndJournal(const uint8_t* data, size_t size) {
  if (size < 5) return;
  const uint8_t flags = data[0];
  const size_t logLength = std::min<size_t>(Get32(data + 1), size - 5);
  const std::string path = NewDatabase();
  const CRedoLog::Owner owner = OwnerOf(path);
  std::vector<BYTE> log = Header(0x31304F4445525856ull, {1, kSalt, owner.device, owner.inode, owner.id, 1});
  log.insert(log.end(), data + 5, data + 5 + logLength);
  if (flags & 1) ChainFrames(log);
  std::vector<BYTE> journal =
      Header(0x31304C4E524A5856ull, {1, kNonce, owner.device, owner.inode, 1, owner.id});
  journal.insert(journal.end(), data + 5 + logLength, data + size);
  if (flags & 2) ChainRecords(journal);
  WriteFile(path + "-redo", log);
  WriteFile(path + "-journal-00000000000000f0", journal);

  const std::vector<BYTE> header = StorageHeader(path);
  const bool opens = Opens(path);
  struct stat st;
  Check(::stat(path.c_str(), &st) == 0);
  Check(uint64_t(st.st_size) <= CRedoLog::kMaxDatabaseBytes);
  // A valid batch may write over the block-storage header: the log's word stands and the
  // database no longer opens. Anything else that keeps it from opening is a fault.
  if (!opens) {
    Check(StorageHeader(path) != header);
    return;
  }
  Check(Opens(path));
}

// One frame of a described batch, its image bytes kept.
struct Described {
  uint64_t at = 0;
  DWORD count = 0;  // 0: a length frame
  std::vector<BYTE> bytes;  // empty: zeros (or a length frame)
  bool note = false;  // the batch's note (`at` is the note): writes nothing
};
using Batch = std::vector<Described>;

// Where a batch lies in the log, and which of its bytes no checksum covers (a frame
// header's last 4).
struct Placed {
  uint64_t start = 0, end = 0;
  std::vector<uint64_t> frames;  // where each frame header starts, its commit's included
};

std::vector<Batch> ReadBatches(const uint8_t* data, size_t size) {
  std::vector<Batch> batches;
  size_t at = 0;
  while (at < size && batches.size() < 64) {
    const bool noted = data[at] & 0x80;
    const size_t frames = 1 + data[at++] % 8;
    Batch batch;
    if (noted && at < size) batch.push_back({(uint64_t(1) << 63) | data[at++], 0, {}, true});
    for (size_t k = 0; k < frames && at + 6 <= size; ++k, at += 6) {
      const uint64_t offset = 4096 + uint64_t(data[at + 1] | data[at + 2] << 8) * 4;
      const DWORD count = 1 + (data[at + 3] | data[at + 4] << 8) % 8192;
      Described frame{offset, count, {}};
      switch (data[at] % 3) {
        case 0:
          frame.bytes.resize(count);
          for (DWORD i = 0; i < count; ++i) frame.bytes[i] = BYTE(data[at + 5] + i * 7);
          break;
        case 1:
          break;
        default:
          frame.count = 0;
      }
      batch.push_back(std::move(frame));
    }
    if (batch.empty() || (batch.size() == 1 && batch[0].note)) break;
    batches.push_back(std::move(batch));
  }
  return batches;
}

// What replaying `batches` in order does to `file`.
void ApplyModel(const std::vector<Batch>& batches, std::vector<BYTE>* file) {
  for (const Batch& batch : batches)
    for (const Described& frame : batch) {
      if (frame.note) continue;
      const uint64_t end = frame.at + frame.count;
      if (file->size() < end) file->resize(end, 0);
      if (frame.count == 0) continue;
      if (frame.bytes.empty()) {
        std::fill_n(file->begin() + frame.at, frame.count, BYTE(0));
      } else {
        std::copy(frame.bytes.begin(), frame.bytes.end(), file->begin() + frame.at);
      }
    }
}

// Appends `batches` with the engine's own append from the log's start; where each lies.
std::vector<Placed> AppendAll(CRedoLog& log, const std::vector<Batch>& batches) {
  CRedoLog::Header header;
  Check(log.ReadHeader(&header));
  std::vector<Placed> placed;
  uint64_t end = CRedoLog::kHeaderSize;
  for (const Batch& batch : batches) {
    std::vector<CRedoLog::Frame> frames;
    Placed where{end, 0, {}};
    uint64_t at = end;
    std::optional<uint64_t> note;
    for (const Described& frame : batch) {
      if (frame.note) {
        note = frame.at;
        where.frames.push_back(at);
        at += CRedoLog::kFrameHeaderSize;
        continue;
      }
      frames.push_back({frame.at, frame.bytes.empty() ? nullptr : frame.bytes.data(), frame.count});
      where.frames.push_back(at);
      at += CRedoLog::kFrameHeaderSize + frame.bytes.size();
    }
    where.frames.push_back(at);
    Check(log.Append(header, end, frames, &end, {}, note));
    Check(end == at + CRedoLog::kFrameHeaderSize);
    where.end = end;
    placed.push_back(std::move(where));
  }
  return placed;
}

// Whether a byte at `at` of the log is one no checksum covers: the unused last 4 bytes of
// the header or of a frame header.
bool Unchecked(uint64_t at, const std::vector<Placed>& placed) {
  if (at < CRedoLog::kHeaderSize) return at >= 60;
  for (const Placed& batch : placed)
    for (uint64_t frame : batch.frames)
      if (at >= frame + 28 && at < frame + CRedoLog::kFrameHeaderSize) return true;
  return false;
}

// The batches input (see the top): the recovered database is the model of the batches of
// the last generation before the first damage.
void DamagedBatches(const uint8_t* data, size_t size) {
  if (size < 7) return;
  const int damage = data[0] & 3;
  const bool reset = data[0] & 4;
  const uint32_t where = Get32(data + 1);
  const BYTE mask = data[5] ? data[5] : 1;
  const std::vector<Batch> batches = ReadBatches(data + 7, size - 7);
  const size_t resetAfter = reset ? std::min<size_t>(data[6], batches.size()) : 0;

  const std::string path = NewDatabase();
  const std::vector<BYTE> before = ReadFile(path);
  std::vector<Placed> placed;
  {
    auto log = CRedoLog::Open(RedoLogPath(path), OwnerOf(path), -1);
    Check(log != nullptr);
    Check(log->Reset(1, true));
    const std::vector<Batch> old(batches.begin(), batches.begin() + resetAfter);
    if (reset) {
      (void)AppendAll(*log, old);
      Check(log->Reset(2, false));  // the file keeps the old generation's frames
    }
    placed = AppendAll(*log, std::vector<Batch>(batches.begin() + resetAfter, batches.end()));
    Check(log->Sync());
  }
  // The batches of the last generation that a replay reaches.
  size_t kept = placed.size();
  const std::string logPath = RedoLogPath(path);
  const uint64_t length = ReadFile(logPath).size();
  if (damage == 1 && length > 0) {
    const uint64_t at = where % length;
    std::vector<BYTE> log = ReadFile(logPath);
    log[at] ^= mask;
    std::ofstream(logPath, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(log.data()), std::streamsize(log.size()));
    if (!Unchecked(at, placed)) {
      if (at < CRedoLog::kHeaderSize) kept = 0;
      for (size_t k = 0; k < placed.size(); ++k)
        if (at >= placed[k].start && at < placed[k].end) kept = std::min(kept, k);
    }
  } else if (damage == 2) {
    const uint64_t cut = where % (length + 1);
    Check(::truncate(logPath.c_str(), off_t(cut)) == 0);
    if (cut < CRedoLog::kHeaderSize) kept = 0;
    for (size_t k = 0; k < placed.size(); ++k)
      if (placed[k].end > cut) kept = std::min(kept, k);
  }
  std::vector<BYTE> model = before;
  ApplyModel(std::vector<Batch>(batches.begin() + resetAfter, batches.begin() + resetAfter + kept), &model);
  // The recovery keeps whole blocks past the counted ones (none here): a part block goes.
  const uint64_t area = 4096;
  if (model.size() > area) model.resize(area + (model.size() - area) / 4096 * 4096);

  for (int open = 0; open < 2; ++open) {
    Check(Opens(path));
    Check(ReadFile(path) == model);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 0x80) {
    RawLogAndJournal(data, size);
  } else {
    DamagedBatches(data, size);
  }
  return 0;
}
