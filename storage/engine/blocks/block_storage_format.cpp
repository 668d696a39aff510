/*
 * Packs and unpacks the 24-byte block-storage header, the 16-byte block headers and the database
 * id that follows the header, and lays a new header at the end of a stream. Decode checks the
 * block length before it changes anything, and Encode writes the fields back at the same offsets.
 * LayBlockStorageHeader rounds the header's end up to the blocks-area alignment, then writes the
 * header, the id when the gap has room for it, and zero padding.
 */
#include "storage/engine/blocks/block_storage_format.h"

#include <algorithm>
#include <random>

#include "storage/engine/base/coding.h"

namespace {

// Header field offsets inside the 24-byte block-storage header.
constexpr DWORD kAreaStartAt = 0;
constexpr DWORD kBlockLengthAt = 8;
constexpr DWORD kFreeCountAt = 12;
constexpr DWORD kFreeBlockAt = 16;
constexpr DWORD kBlockCountAt = 20;

const BYTE kZeros[4096] = {};

// Writes `count` zero bytes at the stream position; false when short.
bool WriteZeros(IBasicStream* stream, UINT64 count) {
  while (count > 0) {
    // Each chunk is the smaller of what remains and the 4096-byte zero buffer, so 10000 bytes go
    // out as 4096, 4096 and 1808.
    DWORD chunk = static_cast<DWORD>(std::min<UINT64>(count, sizeof(kZeros)));
    if (stream->Write(kZeros, chunk) != chunk) return false;
    count -= chunk;
  }
  return true;
}

}  // namespace

bool BlockStorageHeader::Decode(const BYTE* bytes) {
  BlockStorageHeader header;
  header.areaStart = coding::GetU64(bytes + kAreaStartAt);
  header.blockLength = coding::GetU32(bytes + kBlockLengthAt);
  header.freeCount = coding::GetU32(bytes + kFreeCountAt);
  header.freeBlock = coding::GetU32(bytes + kFreeBlockAt);
  header.blockCount = coding::GetU32(bytes + kBlockCountAt);
  // For example, 30 fails the multiple-of-4 test and 36 passes all three checks.
  if (header.blockLength % 4 != 0 || header.blockLength < kMinBlockLength || header.blockLength > kMaxBlockLength)
    return false;
  *this = header;
  return true;
}

void BlockStorageHeader::Encode(BYTE* bytes) const {
  coding::PutU64(bytes + kAreaStartAt, areaStart);
  coding::PutU32(bytes + kBlockLengthAt, blockLength);
  coding::PutU32(bytes + kFreeCountAt, freeCount);
  coding::PutU32(bytes + kFreeBlockAt, freeBlock);
  coding::PutU32(bytes + kBlockCountAt, blockCount);
}

HRESULT BlockStorageHeader::CheckChain() const {
  // Every chain entry names a distinct block of the file.
  if (freeCount > blockCount) return E_FAIL;
  return S_OK;
}

void EncodeBlockHeader(DWORD block, DWORD link, BYTE* out) {
  coding::PutU32(out + 0, block);
  coding::PutU32(out + 4, 0xFFFFFFFF);
  coding::PutU32(out + 8, link);
  coding::PutU32(out + 12, 0);
}

void DecodeBlockHeader(const BYTE* bytes, DWORD* number, DWORD* link) {
  *number = coding::GetU32(bytes + 0);
  *link = coding::GetU32(bytes + 8);
}

bool HasDatabaseIdRoom(const BYTE* bytes, UINT64 headerOffset) {
  // With headerOffset 20, the id fits only when the blocks area starts at 52 or later.
  return coding::GetU64(bytes + kAreaStartAt) >= headerOffset + BlockStorageHeader::kSize + kDatabaseIdSize;
}

UINT64 DecodeDatabaseId(const BYTE* bytes, UINT64 headerOffset) {
  // The id is read at bytes + kSize, so the buffer must hold kSize + kDatabaseIdSize bytes
  // whenever there is room for an id.
  return HasDatabaseIdRoom(bytes, headerOffset) ? coding::GetU64(bytes + BlockStorageHeader::kSize) : 0;
}

UINT64 NewDatabaseId() {
  std::random_device random;
  UINT64 id = 0;
  while (id == 0) id = (static_cast<UINT64>(random()) << 32) ^ random();
  return id;
}

HRESULT LayBlockStorageHeader(IBasicStream* stream, DWORD* headerOffset) {
  using H = BlockStorageHeader;
  UINT64 length = stream->GetLength();
  if (length > std::numeric_limits<DWORD>::max()) return E_FAIL;  // the offset is kept in 32 bits
  UINT64 headerEnd = length + H::kSize;
  // Rounds up to the alignment: a 20-byte stream gives headerEnd 44 and areaStart 4096.
  UINT64 areaStart = (headerEnd + H::kAreaAlignment - 1) / H::kAreaAlignment * H::kAreaAlignment;
  if (areaStart - headerEnd >= H::kAreaAlignment - H::kSize) return E_FAIL;
  // The id goes where the padding has room for it (a database file's always has).
  const DWORD idSize = areaStart - headerEnd >= kDatabaseIdSize ? kDatabaseIdSize : 0;
  headerEnd += idSize;
  UINT64 padding = areaStart - headerEnd;

  // Zero-initialized, so the free count, free block and block count all start at 0.
  BYTE header[H::kSize + kDatabaseIdSize] = {};
  coding::PutU64(header + kAreaStartAt, areaStart);
  coding::PutU32(header + kBlockLengthAt, H::kStandardBlockLength);
  coding::PutU64(header + H::kSize, NewDatabaseId());
  if (stream->Seek(0, STREAM_SEEK_END) != 1) return E_FAIL;
  // The id is always encoded into the buffer, but it is written only when idSize is nonzero.
  if (stream->Write(header, H::kSize + idSize) != H::kSize + idSize) return E_FAIL;
  if (!WriteZeros(stream, padding)) return E_FAIL;
  *headerOffset = static_cast<DWORD>(length);
  return S_OK;
}
