// CBlocksStream: a byte stream of any length whose bytes lie in blocks of the block
// storage, with a block index tree from block ordinal to block number.
//
// Stream head block (data area; C = block data size, 4080 with standard blocks):
//   0   u64  stream length in bytes
//   8        block index: a block tree rooted in this head block (keys: ordinals
//            0, 1, 2, ...; values: block numbers)
// Byte p of the stream lies in the block of ordinal p / C at data offset p % C. The index
// may hold ordinals past the length: blocks a growth of a long stream took ahead, in one
// run, or that an interrupted growth left; growths to come use them, and emptying the
// stream frees them with the rest.
//
// The length is read again from the head block at the start of every operation, so that
// stream objects of several processes on one file agree on it, unless the head block's
// stamp (block_storage.h) shows that it has not changed since the stream last read or
// wrote it. The block index changes only together with the length, so the blocks looked
// up by ordinal are remembered under the same stamp.
//
// A growth (Write past the end, Extend) inside a lock scope or operation does not write
// the length: it is held back in the block storage's hold for the head block, which every
// stream object of this process on the stream reads first, and written once when the
// thread's scope ends (operation_scope.h), before the engine calls out of itself, or at a
// flush. Other processes see it once the lock is released, as they see the blocks. Any
// other change of the length writes through and ends the hold.
#pragma once

#include <memory>
#include <vector>

#include "common/streams/basic_stream.h"
#include "storage/engine/blocks/block_storage.h"
#include "storage/engine/tree/bplus_tree_blocks.h"
#include "storage/engine/base/operation_scope.h"

// Open flags of a stream.
enum : DWORD {
  BLOCKS_STREAM_SHARED_LENGTH = 0x1,  // the length is shared with other openers
  BLOCKS_STREAM_DELETING = 0x2,       // opened by DeleteStream
  BLOCKS_STREAM_REFUSED = 0x4,        // refused by OpenStream
};

class CBlocksStream : public CStream, public IDeferredWrites {
 public:
  CBlocksStream() = default;
  ~CBlocksStream() override;

  ULONG AddRef() override { return CStream::AddRef(); }
  ULONG Release() override { return CStream::Release(); }
  // Writes a length that a growth held back.
  HRESULT WriteBack() override;

  // Opens the stream whose head block is given.
  HRESULT InitData(DWORD headBlock, DWORD flags, IBlockStorage* blockStorage);

  LONG Seek(int64_t offset, DWORD origin) override;
  LONG ReadByte() override;
  LONG WriteByte(BYTE value) override;
  uint64_t GetPosition() override;
  uint64_t GetLength() override;
  DWORD Write(const void* buffer, DWORD count) override;
  DWORD Read(void* buffer, DWORD count) override;
  LONG Flush() override;
  LONG SetLength(uint64_t length) override;

  // Reads up to `count` bytes at `position`, leaving the position where it is; the bytes
  // read (fewer past the end, 0 at or past it).
  DWORD ReadAt(uint64_t position, void* buffer, DWORD count);

  // Grows the stream to at least `length` without writing the bytes that the growth
  // exposes: the caller writes them before anyone may read them.
  bool Extend(uint64_t length);

  DWORD GetHeadBlock() const { return m_dwHeadBlock; }
  // A number that changes whenever the block holding byte `position` may have changed
  // (block_storage.h, GetBlockStamp); 0 when there is none to go by.
  UINT64 GetContentStamp(uint64_t position);
  // The block storage's change token (block_storage.h, GetChangeToken); 0 when there is
  // none to go by.
  UINT64 GetChangeToken();
  // The blocks holding the stream's bytes, in ordinal order.
  HRESULT ListBlocks(std::vector<DWORD>* blocks);

 private:
  bool RefreshLength();
  // Writes the length into the head block; *stamp receives the block's stamp after it.
  bool WriteLength(uint64_t length, UINT64* stamp);
  // Holds a growth to `length` back instead of writing it; false when it cannot be held.
  bool HoldLength(uint64_t length);
  // After this stream wrote `length` into the head block: the hold, if any, is over.
  void EndHold(uint64_t length);
  // Moves bytes between the caller and the blocks of [position, position + count), which
  // must lie inside the length; returns the bytes moved.
  DWORD Transfer(uint64_t position, BYTE* buffer, DWORD count, bool write);
  // Changes the length; zeroFill clears the bytes that a growth exposes.
  bool Resize(uint64_t length, bool zeroFill);
  bool Grow(uint64_t oldBlocks, uint64_t newBlocks);
  // How many blocks a stream of `blocks` blocks takes at a time when it grows: the ones
  // past the new end wait in the block index for the growths to come.
  static uint64_t RunAhead(uint64_t blocks);
  static constexpr uint64_t kRunDivisor = 16;
  static constexpr uint64_t kMaxRun = 8;
  // `count` new blocks for the stream.
  HRESULT AllocateRun(DWORD count, DWORD* blocks);
  bool Shrink(uint64_t oldBlocks, uint64_t newBlocks);
  bool LookUpBlock(DWORD ordinal, DWORD* block);
  void RememberBlock(DWORD ordinal, DWORD block);
  // Forgets the blocks of `ordinal` and above.
  void ForgetFrom(uint64_t ordinal);
  // After this stream wrote the head block: what it remembers is what the block holds.
  void Restamp(UINT64 stamp);
  void Forget();

  uint64_t m_cbLength = 0;
  DWORD m_dwFlags = 0;
  platform::ComPtr<IBlockStorage> m_pBlockStorage;
  DWORD m_dwHeadBlock = 0;
  platform::ComPtr<CBPlusTreeBlocks> m_pIndex;
  uint64_t m_qwPosition = 0;
  platform::ComPtr<IBlockCache> m_pCache;  // null: nothing is remembered across operations
  UINT64 m_qwStamp = 0;                    // of the head block when the length was read or written
  UINT64 m_qwToken = 0;                    // the storage's change token when m_qwStamp was checked
  uint64_t m_qwCheckedIn = 0;              // the operation that last found the stamp unchanged
  // Ordinal -> block, kUnknownBlock where not looked up; in pages of kMapPage ordinals,
  // each made when first used.
  static constexpr DWORD kMapPage = 256;
  std::vector<std::unique_ptr<DWORD[]>> m_blockPages;
  std::shared_ptr<StreamLengthHold> m_hold;  // shared by this process's objects on the stream; may be null
  uint64_t m_qwHoldSeen = 0;                 // the hold's generation as this object last knew it
};

// Makes a new, empty stream: a head block with length 0 and an empty block index.
// The stream is opened with `flags` when `stream` is given.
HRESULT CreateBlocksStream(IBlockStorage* blockStorage, DWORD flags, DWORD* headBlock,
                           IBasicStream** stream);
