// The block storage's file format: its header and its blocks.
//
// Database file (all numbers little-endian, u32 unless noted):
//
//   offset 0     database file header, 20 bytes (written by the file stack):
//                  +0 format version   +4 block-storage header offset (20)
//                  +8 stream directory root block   +12 data-store stream
//                  +16 root storage stream
//   offset 20    block-storage header, 24 bytes:
//                  +0  u64 blocks-area start (4096)
//                  +8  block length (4096; a multiple of 4)
//                  +12 free-chain entry count
//                  +16 current free-chain block (holds the newest entries)
//                  +20 block count
//                then u64 the database's id: random and not 0, laid when the file is made
//                and never written again; 0 in a file made before ids, which gets one at
//                its first full recovery, once its redo log is replayed (until then its
//                log and journals name it by device and inode alone)
//   ...          zero bytes up to the blocks area
//   start        block i at start + i × block length; the file ends after the last block,
//                or after whole blocks past it that no header counts (block_file.h)
//
// Block:
//   +0  block number (its own)   +4 0xFFFFFFFF   +8 link   +12 0
//   +16 data area: block length − 16 bytes (C); ReadBlock/WriteBlock offset 0 is here
//
// Free chain: entry k (0 = oldest) is a freed block number stored at data offset
// 4 × (k mod E), E = C / 4, of the chain block that holds entries E×j .. E×j+E−1. The
// entry at data offset 0 of a chain block is the chain block's own number, so the chain
// block is handed out after everything it records. A chain block's link names the chain
// block holding the entries before its own.
//
// This unit packs and unpacks the block-storage header and the block headers; no other
// unit touches their bytes. Values and free functions only: no state, no lock.
#pragma once

#include <cstdint>
#include <limits>

#include "common/streams/basic_stream.h"

// The largest offset a stream seeks to.
inline constexpr UINT64 kMaxStreamOffset = static_cast<UINT64>(std::numeric_limits<int64_t>::max());

// The block-storage header as this process last read or changed it.
struct BlockStorageHeader {
  static constexpr DWORD kSize = 24;
  static constexpr DWORD kBlockHeaderSize = 16;
  static constexpr DWORD kAreaAlignment = 4096;
  static constexpr DWORD kStandardBlockLength = 4096;
  // Bounds on the block length read from a file.
  static constexpr DWORD kMinBlockLength = 32;
  static constexpr DWORD kMaxBlockLength = 1u << 20;

  UINT64 areaStart = 0;
  DWORD blockLength = 0;
  DWORD freeCount = 0;
  DWORD freeBlock = 0;
  DWORD blockCount = 0;

  // From kSize bytes; false (and unchanged) when the block length cannot be a file's.
  bool Decode(const BYTE* bytes);
  void Encode(BYTE* bytes) const;
  DWORD DataSize() const { return blockLength - kBlockHeaderSize; }
  // File offset of a block's first byte; false when it does not fit a stream offset.
  bool BlockOffset(DWORD block, UINT64* offset) const {
    UINT64 relative = static_cast<UINT64>(block) * blockLength;  // below 2^52
    if (areaStart > kMaxStreamOffset - relative - blockLength) return false;
    *offset = areaStart + relative;
    return true;
  }
  // The free-chain operations refuse a header whose counts cannot describe a file.
  HRESULT CheckChain() const;
};

// The kBlockHeaderSize bytes that open a block.
void EncodeBlockHeader(DWORD block, DWORD link, BYTE* out);
void DecodeBlockHeader(const BYTE* bytes, DWORD* number, DWORD* link);

// The database's id from the kSize + kDatabaseIdSize bytes at the block-storage header
// offset `headerOffset`: 0 when the file has none (the blocks area starts within it).
inline constexpr DWORD kDatabaseIdSize = 8;
UINT64 DecodeDatabaseId(const BYTE* bytes, UINT64 headerOffset);
// Whether the padding after the block-storage header at `headerOffset` (its kSize bytes at
// `bytes`) has room for an id.
bool HasDatabaseIdRoom(const BYTE* bytes, UINT64 headerOffset);
// A new id: random, never 0.
UINT64 NewDatabaseId();

// Lays a new block-storage header (standard block length, no blocks) at the end of
// `stream`, and a new database id where the padding up to the blocks area has room for it,
// and pads it to the blocks area; *headerOffset receives where it begins.
HRESULT LayBlockStorageHeader(IBasicStream* stream, DWORD* headerOffset);
