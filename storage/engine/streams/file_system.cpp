/*
 * Opens and creates the layered stack of one database file. A 20-byte header of five u32 words at
 * offset 0 records where the block storage begins, the stream directory's head block, and the
 * stream numbers of the data store and the root storage. OpenStack reads that header and builds
 * the block storage, stream storage, data-store keystore and root stream in that order, each on
 * the layer before it, then hands them to CFileStorage::InitStorage. CreateFileSystem builds the
 * same layers on an empty stream and fills in each header word as its layer reports where it lies.
 * ReleaseStack undoes an open, and MoveFiles ends with it.
 */
#include "storage/engine/streams/file_system.h"

#include <new>

#include "storage/engine/streams/blocks_stream.h"
#include "storage/engine/base/coding.h"
#include "storage/engine/streams/dynamic_data_keystore.h"
#include "storage/engine/base/stream_io.h"
#include "storage/engine/streams/stream_storage.h"

using platform::ComPtr;

namespace {

// Word indexes into the header. WORD_COUNT words of 4 bytes each make HEADER_SIZE: 5 × 4 = 20.
enum : DWORD { WORD_VERSION, WORD_BLOCK_STORAGE, WORD_DIRECTORY, WORD_DATA_STORE, WORD_ROOT, WORD_COUNT };

// Word i goes to byte 4 × i, so the root-storage word lands at byte 16. Returns false when the
// write at offset 0 does not complete.
bool WriteFileHeader(IBasicStream* stream, const DWORD (&words)[WORD_COUNT]) {
  BYTE raw[CFileSystem::HEADER_SIZE];
  for (DWORD i = 0; i < WORD_COUNT; ++i) coding::PutU32(raw + 4 * i, words[i]);
  return stream_io::WriteAt(stream, 0, raw, sizeof(raw));
}

}  // namespace

CFileSystem::~CFileSystem() = default;

// Releases from the top down: first the storage layers above, then the block storage and the file
// stream. The cached header words are zeroed so nothing of the previous file remains.
void CFileSystem::ReleaseStack() {
  ReleaseStorage();
  m_pBlockStorage = nullptr;
  m_pFileStream = nullptr;
  for (DWORD& w : m_header) w = 0;
}

// OpenStack switches the block storage to scattered reads. Switching back here happens whether the
// open succeeded or not, and does nothing when no block storage was attached.
HRESULT CFileSystem::InitData(IBasicStream* fileStream) {
  const HRESULT hr = OpenStack(fileStream);
  ReadScattered(false);
  return hr;
}

HRESULT CFileSystem::OpenStack(IBasicStream* fileStream) {
  if (!fileStream) return E_INVALIDARG;
  ReleaseStack();
  m_pFileStream = ComPtr<IBasicStream>(fileStream);
  BYTE raw[HEADER_SIZE];
  if (!stream_io::ReadAt(fileStream, 0, raw, HEADER_SIZE)) return E_FAIL;
  for (DWORD i = 0; i < WORD_COUNT; ++i) m_header[i] = coding::GetU32(raw + 4 * i);
  // The block-storage header lies after this header; an offset inside it is a file
  // whose creation never finished.
  if (m_header[WORD_BLOCK_STORAGE] < HEADER_SIZE) return E_FAIL;

  // Scattered reads are set before InitData so that the block storage's own open faults in only
  // the pages it touches.
  auto blockStorage = ComPtr<CBlockStorage>::Attach(new (std::nothrow) CBlockStorage);
  if (!blockStorage) return E_OUTOFMEMORY;
  blockStorage->ReadScattered(true);
  HRESULT hr = blockStorage->InitData(fileStream, m_header[WORD_BLOCK_STORAGE]);
  if (FAILED(hr)) return hr;
  m_pBlockStorage = blockStorage;

  auto streamStorage = ComPtr<CStreamStorage>::Attach(new (std::nothrow) CStreamStorage);
  if (!streamStorage) return E_OUTOFMEMORY;
  hr = streamStorage->InitData(m_pBlockStorage.Get(), m_header[WORD_DIRECTORY]);
  if (FAILED(hr)) return hr;

  ComPtr<IBasicStream> dataStoreStream;
  hr = streamStorage->OpenStream(m_header[WORD_DATA_STORE], BLOCKS_STREAM_SHARED_LENGTH, dataStoreStream.Put());
  if (FAILED(hr)) return hr;
  auto dataStore = ComPtr<CDynamicDataKeystore>::Attach(new (std::nothrow) CDynamicDataKeystore);
  if (!dataStore) return E_OUTOFMEMORY;
  // The keystore's data starts at offset 0 of its stream. It is given the stream storage so it can
  // make or open further streams of its own.
  hr = dataStore->InitData(dataStoreStream.Get(), 0, streamStorage.Get());
  if (FAILED(hr)) return hr;

  ComPtr<IBasicStream> rootStream;
  hr = streamStorage->OpenStream(m_header[WORD_ROOT], BLOCKS_STREAM_SHARED_LENGTH, rootStream.Put());
  if (FAILED(hr)) return hr;
  return InitStorage(streamStorage.Get(), rootStream.Get(), dataStore.Get());
}

// Returns E_UNEXPECTED when no stack is open. The stack is released whatever the move returned.
HRESULT CFileSystem::MoveFiles(const std::string& to) {
  if (!m_pBlockStorage) return E_UNEXPECTED;
  const HRESULT hr = m_pBlockStorage->MoveFiles(to);
  ReleaseStack();
  return hr;
}

HRESULT CreateFileSystem(IBasicStream* fileStream) {
  if (!fileStream) return E_INVALIDARG;
  // The layout below is laid from offset 0; a stream with content would be mixed into it.
  if (fileStream->GetLength() != 0) return E_INVALIDARG;
  // Every word except the version stays 0 until its layer exists. OpenStack refuses a
  // block-storage offset below 20, so a file left with this header is not opened.
  DWORD header[WORD_COUNT] = {CFileSystem::FORMAT_VERSION, 0, 0, 0, 0};
  if (!WriteFileHeader(fileStream, header)) return E_FAIL;

  ComPtr<IBlockStorage> blockStorage;
  // Each Create call writes where its layer lies into the matching header word: here the block
  // storage's offset, next the directory head block.
  HRESULT hr = CreateBlockStorage(fileStream, &header[WORD_BLOCK_STORAGE], blockStorage.Put());
  if (FAILED(hr)) return hr;
  ComPtr<IStreamStorage> streamStorage;
  hr = CreateStreamStorage(blockStorage.Get(), &header[WORD_DIRECTORY], streamStorage.Put());
  if (FAILED(hr)) return hr;

  ComPtr<IBasicStream> dataStoreStream;
  hr = streamStorage->CreateStream(0, dataStoreStream.Put(), &header[WORD_DATA_STORE]);
  if (FAILED(hr)) return hr;
  DWORD storeOffset = 0;
  ComPtr<IKeyStore> dataStore;
  hr = CDynamicDataKeystore::CreateStore(dataStoreStream.Get(), streamStorage.Get(), &storeOffset, dataStore.Put());
  if (FAILED(hr)) return hr;

  ComPtr<IBasicStream> rootStream;
  hr = streamStorage->CreateStream(0, rootStream.Put(), &header[WORD_ROOT]);
  if (FAILED(hr)) return hr;
  hr = MakeStorage(nullptr, header[WORD_ROOT], rootStream.Get(), streamStorage.Get(), dataStore.Get(), nullptr);
  if (FAILED(hr)) return hr;

  // Written last: until then the header marks the file as unfinished.
  return WriteFileHeader(fileStream, header) ? S_OK : E_FAIL;
}
