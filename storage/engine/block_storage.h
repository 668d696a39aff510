// CBlockStorage: the database file divided into numbered fixed-size blocks.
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
//   ...          zero bytes up to the blocks area
//   start        block i at start + i × block length; the file ends after the last block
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
// Within one engine operation (operation_scope.h) the header is read once and each
// block read from the file once, into a small cache of whole blocks; every write goes to
// the file at once and into the cache. The cache belongs to the operation that filled
// it: the first call under another operation, and any failure, drop it, so every
// operation still starts from what is on disk.
#pragma once

#include <array>
#include <memory>

#include "common/events/event_dispatcher.h"
#include "common/streams/basic_stream.h"
#include "platform/sync/critical_section.h"

inline constexpr IID IID_IBlockStorage = platform::MakeGuid("{B3E323FC-42AE-4A8D-B49A-CDE1B5289522}");

// The link written into blocks handed out to the stream and tree layers.
inline constexpr DWORD BLOCK_LINK_NONE = 0xFFFFFFFF;

// The block storage is also an event dispatcher ("BlockStorageEventDispatcher"); it raises
// no events of its own.
struct IBlockStorage : IEventDispatcher {
  // Hands out a block whose header records `link`.
  virtual HRESULT AllocateBlock(DWORD link, DWORD* block) = 0;
  // Puts blocks on the free chain; the last one is handed out first.
  virtual HRESULT FreeBlocks(const DWORD* blocks, DWORD count) = 0;
  virtual DWORD GetBlockDataSize() = 0;
  // Bytes moved, 0 on any failure.
  virtual DWORD ReadBlock(DWORD block, DWORD offset, void* buffer, DWORD count) = 0;
  virtual DWORD WriteBlock(DWORD block, DWORD offset, const void* buffer, DWORD count) = 0;
  // As of the last operation that read the header.
  virtual DWORD GetBlockCount() = 0;
  virtual HRESULT Reload() = 0;
  virtual HRESULT Flush() = 0;
};

// Lays a new block-storage header at the end of `stream` and pads it to the blocks area.
// *headerOffset receives where the header begins; *storage, when asked for, an open
// block storage on it (one reference).
HRESULT CreateBlockStorage(IBasicStream* stream, DWORD* headerOffset, IBlockStorage** storage);

class CBlockStorage final : public IBlockStorage {
 public:
  static constexpr DWORD kHeaderSize = 24;
  static constexpr DWORD kBlockHeaderSize = 16;
  static constexpr DWORD kAreaAlignment = 4096;
  static constexpr DWORD kStandardBlockLength = 4096;
  // Bounds on the block length read from a file.
  static constexpr DWORD kMinBlockLength = 32;
  static constexpr DWORD kMaxBlockLength = 1u << 20;

  CBlockStorage() = default;
  CBlockStorage(const CBlockStorage&) = delete;
  CBlockStorage& operator=(const CBlockStorage&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT AddEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback, void* context) override;
  HRESULT RemoveEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback) override;
  HRESULT Dispatch(IEvent* event) override;
  BOOL IsEventRegistered(const WCHAR* name) override;

  HRESULT AllocateBlock(DWORD link, DWORD* block) override;
  HRESULT FreeBlocks(const DWORD* blocks, DWORD count) override;
  DWORD GetBlockDataSize() override;
  DWORD ReadBlock(DWORD block, DWORD offset, void* buffer, DWORD count) override;
  DWORD WriteBlock(DWORD block, DWORD offset, const void* buffer, DWORD count) override;
  DWORD GetBlockCount() override;
  HRESULT Reload() override;
  HRESULT Flush() override;

  // Opens the block storage whose header lies at `headerOffset` of `stream`.
  HRESULT InitData(IBasicStream* stream, DWORD headerOffset);

 private:
  struct Header {
    UINT64 areaStart = 0;
    DWORD blockLength = 0;
    DWORD freeCount = 0;
    DWORD freeBlock = 0;
    DWORD blockCount = 0;
  };

  // A whole block (header and data area) as the file held it during the operation.
  struct CachedBlock {
    DWORD block = 0;
    bool valid = false;
    DWORD length = 0;               // of bytes
    std::unique_ptr<BYTE[]> bytes;  // the block length when it was read
  };
  // Enough for the deepest descent of two trees plus the blocks they lead to.
  static constexpr size_t kCachedBlocks = 16;

  ~CBlockStorage() = default;

  // Begins a public operation: drops a cache of another operation, then reads the
  // header unless this operation already has.
  HRESULT RefreshHeader();
  void DropCache();
  // The cached copy of `block`, read from the file on first use; null when the block
  // cannot be read whole (the caller then reads the file directly).
  const BYTE* CachedBlockBytes(DWORD block, UINT64 at);
  // Keeps the cached copy of `block`, if any, equal to the bytes just written.
  void UpdateCache(DWORD block, DWORD offset, const void* bytes, DWORD count);
  void ForgetBlock(DWORD block);
  HRESULT ReadHeader();
  HRESULT WriteHeader();
  // The free-chain operations refuse a header whose counts cannot describe a file.
  HRESULT CheckChainHeader() const;
  DWORD DataSize() const { return m_header.blockLength - kBlockHeaderSize; }
  // File offset of a block's first byte; false when it does not fit a stream offset.
  bool BlockOffset(DWORD block, UINT64* offset) const;
  // Block I/O on the in-memory header, without a refresh.
  DWORD ReadData(DWORD block, DWORD offset, void* buffer, DWORD count);
  DWORD WriteData(DWORD block, DWORD offset, const void* buffer, DWORD count);
  HRESULT WriteBlockHeader(DWORD block, DWORD link);
  HRESULT ReadBlockHeader(DWORD block, DWORD* number, DWORD* link);
  HRESULT TakeFromChain(DWORD* block);
  HRESULT AppendBlock(DWORD* block);
  HRESULT AddChainEntry(DWORD block);

  platform::RefCount m_cRef;
  CEventDispatcher m_dispatcher;  // its own count is unused: the storage's counts for both
  Header m_header;
  platform::ComPtr<IBasicStream> m_stream;
  DWORD m_headerOffset = 0;
  platform::CriticalSection m_cs;
  uint64_t m_cacheOperation = 0;  // the operation the cache belongs to
  bool m_headerCached = false;    // m_header was read (or written) in that operation
  std::array<CachedBlock, kCachedBlocks> m_cache;
  size_t m_nextSlot = 0;  // the slot taken next when every slot holds a block
};
