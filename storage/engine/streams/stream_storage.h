// CStreamStorage: the numbered streams of a database file.
//
// Stream directory head block (data area):
//   0   u32  reserved, written 0 and carried unchanged
//   4   u32  next stream number (0 in a new file)
//   8        block tree: stream number -> head block of the stream
//
// Streams are created and deleted under the file-wide lock, and the two counters are read
// again under it before every stream is created, so that stream storages of several
// processes on one file hand out distinct numbers. Look-ups are remembered while the
// block storage's layout generation holds (no allocation, freeing or foreign write since):
// the directory changes only together with the allocation or freeing of a head block.
#pragma once

#include <unordered_map>

#include "common/streams/basic_stream.h"
#include "storage/engine/blocks/block_storage.h"
#include "storage/engine/streams/blocks_stream.h"
#include "storage/engine/tree/bplus_tree_blocks.h"

inline constexpr IID IID_IStreamStorage = platform::MakeGuid("{F926C1EE-2730-4601-87EA-D3E94CDB509D}");

struct IStreamStorage : IUnknown {
  // Makes a new, empty stream; `stream` may be null. E_INVALIDARG without `streamNumber`.
  virtual HRESULT CreateStream(DWORD flags, IBasicStream** stream, DWORD* streamNumber) = 0;
  // E_INVALIDARG without `stream` or with flag 4; E_FAIL for an unknown number.
  virtual HRESULT OpenStream(DWORD streamNumber, DWORD flags, IBasicStream** stream) = 0;
  // Empties the stream, removes it from the directory and frees its head block.
  virtual HRESULT DeleteStream(DWORD streamNumber) = 0;
  virtual HRESULT Reload() = 0;
  virtual HRESULT Flush() = 0;
};

class CStreamStorage : public IStreamStorage {
 public:
  CStreamStorage() = default;
  virtual ~CStreamStorage();
  CStreamStorage(const CStreamStorage&) = delete;
  CStreamStorage& operator=(const CStreamStorage&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT CreateStream(DWORD flags, IBasicStream** stream, DWORD* streamNumber) override;
  HRESULT OpenStream(DWORD streamNumber, DWORD flags, IBasicStream** stream) override;
  HRESULT DeleteStream(DWORD streamNumber) override;
  HRESULT Reload() override;
  HRESULT Flush() override;

  // Opens the stream directory rooted in `directoryHeadBlock`.
  HRESULT InitData(IBlockStorage* blockStorage, DWORD directoryHeadBlock);

 private:
  HRESULT DeleteStreamNow(DWORD streamNumber);
  bool ReadCounters();
  bool WriteCounters();
  bool LookUpHead(DWORD streamNumber, DWORD* headBlock);

  platform::RefCount m_cRef;
  DWORD m_dwReserved = 0;
  DWORD m_dwNextStream = 0;
  platform::ComPtr<IBlockStorage> m_pBlockStorage;
  platform::ComPtr<CBPlusTreeBlocks> m_pDirectory;
  DWORD m_dwDirectoryHead = 0;
  platform::ComPtr<IBlockCache> m_pCache;  // null: look-ups are not remembered
  UINT64 m_qwHeadsGeneration = 0;
  std::unordered_map<DWORD, DWORD> m_heads;  // stream number -> head block
};

// Lays a new, empty stream directory out in a newly allocated head block (block 0 of a
// new file); opens a stream storage on it when `storage` is given.
HRESULT CreateStreamStorage(IBlockStorage* blockStorage, DWORD* directoryHeadBlock, IStreamStorage** storage);
