/*
 * Keeps the numbered streams of a database file. A directory tree in one head block maps each
 * stream number to the head block of a blocks stream, and two u32 counters sit at the start of
 * that block. InitData reads the counters and opens the tree; CreateStream, OpenStream and
 * DeleteStream then go through LookUpHead and the tree. Creation and deletion happen under the
 * block storage's file-wide lock. Look-ups are kept in m_heads only while the block cache's layout
 * generation stays the same, and a deletion inside a lock scope waits until that scope commits.
 */
#include "storage/engine/streams/stream_storage.h"

#include <new>

#include "storage/engine/streams/blocks_stream.h"
#include "storage/engine/base/coding.h"
#include "storage/engine/base/operation_scope.h"

using platform::ComPtr;

namespace {

// The reserved word and the next stream number, 4 bytes each; the directory tree's data follows
// them.
constexpr DWORD COUNTERS_SIZE = 8;

}  // namespace

CStreamStorage::~CStreamStorage() = default;

// A request for IID_IBlockCache is answered by the block storage, so callers holding only the
// stream storage can reach the file-wide lock. Any other IID is answered by this object.
HRESULT CStreamStorage::QueryInterface(REFIID iid, void** out) {
  // The file-wide lock of the storage's file, for the layers above (see CFileWideLock).
  if (out && iid == IID_IBlockCache && m_pBlockStorage) return m_pBlockStorage->QueryInterface(iid, out);
  return platform::AnswerQueryInterface<IStreamStorage>(this, iid, out, {IID_IStreamStorage});
}

ULONG CStreamStorage::AddRef() { return m_cRef.Increment(); }

ULONG CStreamStorage::Release() {
  ULONG n = m_cRef.Decrement();
  if (n == 0) delete this;
  return n;
}

HRESULT CStreamStorage::InitData(IBlockStorage* blockStorage, DWORD directoryHeadBlock) {
  if (!blockStorage) return E_INVALIDARG;
  m_pDirectory = nullptr;
  m_pBlockStorage = ComPtr<IBlockStorage>(blockStorage);
  m_dwDirectoryHead = directoryHeadBlock;
  m_pCache = nullptr;
  m_heads.clear();
  // The result is not checked. When the block storage offers no cache, look-ups are not remembered
  // and DeleteStream deletes at once.
  blockStorage->QueryInterface(IID_IBlockCache, reinterpret_cast<void**>(m_pCache.Put()));
  if (!ReadCounters()) return E_FAIL;
  auto directory = ComPtr<CBPlusTreeBlocks>::Attach(new (std::nothrow) CBPlusTreeBlocks);
  if (!directory) return E_OUTOFMEMORY;
  HRESULT hr = directory->InitData(blockStorage, directoryHeadBlock);
  if (FAILED(hr)) return hr;
  m_pDirectory = std::move(directory);
  return S_OK;
}

// The 8 counter bytes sit at offset 0 of the directory head block's data area. A short read
// returns false and leaves the counters as they were.
bool CStreamStorage::ReadCounters() {
  BYTE raw[COUNTERS_SIZE];
  if (m_pBlockStorage->ReadBlock(m_dwDirectoryHead, 0, raw, COUNTERS_SIZE) != COUNTERS_SIZE) return false;
  m_dwReserved = coding::GetU32(raw);
  m_dwNextStream = coding::GetU32(raw + 4);
  return true;
}

bool CStreamStorage::WriteCounters() {
  BYTE raw[COUNTERS_SIZE];
  coding::PutU32(raw, m_dwReserved);
  coding::PutU32(raw + 4, m_dwNextStream);
  return m_pBlockStorage->WriteBlock(m_dwDirectoryHead, 0, raw, COUNTERS_SIZE) == COUNTERS_SIZE;
}

bool CStreamStorage::LookUpHead(DWORD streamNumber, DWORD* headBlock) {
  // Without a cache the generation is 0 and the map is emptied on every call, so nothing is
  // remembered. With a cache, a change such as 5 to 6 after an allocation drops every kept head.
  const UINT64 generation = m_pCache ? m_pCache->GetLayoutGeneration() : 0;
  if (generation != m_qwHeadsGeneration || generation == 0) {
    m_heads.clear();
    m_qwHeadsGeneration = generation;
  }
  if (auto it = m_heads.find(streamNumber); it != m_heads.end()) {
    *headBlock = it->second;
    return true;
  }
  CUINTKey key(streamNumber);
  DWORD size = sizeof(*headBlock);
  // A directory value must be exactly 4 bytes; any other size counts as not found.
  if (!m_pDirectory->LookUp(&key, 0, headBlock, &size, nullptr) || size != sizeof(*headBlock)) return false;
  if (generation != 0) m_heads.emplace(streamNumber, *headBlock);
  return true;
}

HRESULT CStreamStorage::CreateStream(DWORD flags, IBasicStream** stream, DWORD* streamNumber) {
  CStackLock stack(m_pCache.Get());
  if (!m_pBlockStorage || !m_pDirectory) return E_UNEXPECTED;
  if (!streamNumber) return E_INVALIDARG;
  COperationScope operation;
  CFileWideLock fileWide(m_pBlockStorage.Get());
  if (fileWide.Failed()) return fileWide.Result();
  // The counters are read again under the lock. If another stack created stream 5 after this one
  // last read 5, the number handed out here is 6.
  if (!ReadCounters()) return E_FAIL;
  DWORD head = 0;
  ComPtr<IBasicStream> created;
  // When the caller wants no stream object, the blocks stream is still created and only its head
  // block is kept.
  HRESULT hr = CreateBlocksStream(m_pBlockStorage.Get(), flags, &head, stream ? created.Put() : nullptr);
  if (FAILED(hr)) return hr;
  const DWORD number = m_dwNextStream;
  CUINTKey key(number);
  if (!m_pDirectory->Insert(&key, &head, sizeof(head))) return E_FAIL;
  // The counter advances only after the directory entry is in place. Both writes reach the block
  // storage before the unlock commits them.
  ++m_dwNextStream;
  if (!WriteCounters()) return E_FAIL;
  // Nothing of a section that was undone is handed out: its number would be given again.
  hr = fileWide.Unlock();
  if (FAILED(hr)) return hr;
  *streamNumber = number;
  if (stream) *stream = created.Detach();
  return S_OK;
}

HRESULT CStreamStorage::OpenStream(DWORD streamNumber, DWORD flags, IBasicStream** stream) {
  CStackLock stack(m_pCache.Get());
  if (!m_pBlockStorage || !m_pDirectory) return E_UNEXPECTED;
  // Callers may not pass BLOCKS_STREAM_REFUSED; DeleteStreamNow opens with BLOCKS_STREAM_DELETING
  // instead.
  if (!stream || (flags & BLOCKS_STREAM_REFUSED)) return E_INVALIDARG;
  COperationScope operation;
  DWORD head = 0;
  if (!LookUpHead(streamNumber, &head)) return E_FAIL;
  auto s = ComPtr<CBlocksStream>::Attach(new (std::nothrow) CBlocksStream);
  if (!s) return E_OUTOFMEMORY;
  HRESULT hr = s->InitData(head, flags, m_pBlockStorage.Get());
  if (FAILED(hr)) return hr;
  *stream = s.Detach();
  return S_OK;
}

HRESULT CStreamStorage::DeleteStream(DWORD streamNumber) {
  CStackLock stack(m_pCache.Get());
  if (!m_pBlockStorage || !m_pDirectory) return E_UNEXPECTED;
  COperationScope operation;
  DWORD head = 0;
  // The number is checked before deferring, so an unknown stream fails at once rather than when
  // the scope commits.
  if (!LookUpHead(streamNumber, &head)) return E_FAIL;
  // Inside a lock scope the stream goes once the scope has committed: a scope that is
  // undone keeps the stream its entries still name.
  if (m_pCache) {
    // The lambda holds a reference so the storage lives until the deferred deletion has run.
    ComPtr<CStreamStorage> self(this);
    const HRESULT deferred =
        m_pCache->DeferUntilCommitted([self, streamNumber] { (void)self->DeleteStreamNow(streamNumber); });
    // S_FALSE means no lock scope is open, so the deletion runs now. Any other result, success or
    // failure, is returned as the deferral's result.
    if (deferred != S_FALSE) return deferred;
  }
  return DeleteStreamNow(streamNumber);
}

// Runs under the file-wide lock. The head is looked up again there, the stream is emptied through
// SetLength(0), its directory entry is removed, and finally its remaining head block is freed.
HRESULT CStreamStorage::DeleteStreamNow(DWORD streamNumber) {
  CStackLock stack(m_pCache.Get());
  COperationScope operation;
  CFileWideLock fileWide(m_pBlockStorage.Get());
  if (fileWide.Failed()) return fileWide.Result();
  DWORD head = 0;
  if (!LookUpHead(streamNumber, &head)) return E_FAIL;
  {
    ComPtr<IBasicStream> s;
    HRESULT hr = OpenStream(streamNumber, BLOCKS_STREAM_DELETING, s.Put());
    if (FAILED(hr)) return hr;
    if (!s->SetLength(0)) return E_FAIL;
  }
  CUINTKey key(streamNumber);
  if (!m_pDirectory->Remove(&key)) return E_FAIL;
  const HRESULT hr = m_pBlockStorage->FreeBlocks(&head, 1);
  // The unlock is tried even when freeing failed. A freeing error is reported first; otherwise the
  // commit's result is returned.
  const HRESULT committed = fileWide.Unlock();
  return FAILED(hr) ? hr : committed;
}

// The directory is reloaded before the block storage it reads from.
HRESULT CStreamStorage::Reload() {
  if (!m_pBlockStorage || !m_pDirectory) return E_FAIL;
  HRESULT hr = m_pDirectory->Reload();
  if (FAILED(hr)) return hr;
  return m_pBlockStorage->Reload();
}

HRESULT CStreamStorage::Flush() {
  if (!m_pBlockStorage || !m_pDirectory) return E_UNEXPECTED;
  // The directory flushes first, so the blocks it dirties are written by the block storage flush
  // that follows.
  HRESULT hr = m_pDirectory->Flush();
  if (FAILED(hr)) return hr;
  return m_pBlockStorage->Flush();
}

// Allocates the directory head block, writes both counters as 0 at its start, and builds the tree
// in the same block. The head block number is returned even when no storage object is requested.
HRESULT CreateStreamStorage(IBlockStorage* blockStorage, DWORD* directoryHeadBlock, IStreamStorage** storage) {
  if (!blockStorage || !directoryHeadBlock) return E_INVALIDARG;
  DWORD head = 0;
  HRESULT hr = blockStorage->AllocateBlock(BLOCK_LINK_NONE, &head);
  if (FAILED(hr)) return hr;
  BYTE zero[COUNTERS_SIZE] = {};
  if (blockStorage->WriteBlock(head, 0, zero, COUNTERS_SIZE) != COUNTERS_SIZE) return E_FAIL;
  hr = CreateBlockTree(blockStorage, head);
  if (FAILED(hr)) return hr;
  *directoryHeadBlock = head;
  if (!storage) return S_OK;
  auto s = ComPtr<CStreamStorage>::Attach(new (std::nothrow) CStreamStorage);
  if (!s) return E_OUTOFMEMORY;
  hr = s->InitData(blockStorage, head);
  if (FAILED(hr)) return hr;
  *storage = s.Detach();
  return S_OK;
}
