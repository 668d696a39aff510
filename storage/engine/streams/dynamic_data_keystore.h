// CDynamicDataKeystore: a key store from unsigned 32-bit keys to byte strings of up to
// the largest record size (256 bytes), kept in streams of the stream storage.
//
// Header, at its offset in the data-store stream:
//   0   u32  reserved (0)
//   4   u32  data stream number
//   8   u32  index stream number
//   12  u32  largest record size (256)
//   16  u32  size class count n (5)
//   20       n class entries of 8 bytes: {class size u32, free-list stream number u32
//            (0 until the first record of the class is freed)}; sizes 16, 32, 64, 128,
//            256, the last equal to the largest record size
// Data stream: records one after another; a record is {capacity u16 (counting this
//   header), data length u16}, the data, zero bytes up to the capacity. A record of a
//   class has the class size as capacity; one too large for every class has
//   capacity = data length + 4.
// Index stream: a stream tree from the key to the record's offset in the data stream.
// Free-list stream of a class: offsets (u32) of freed records, used as a stack.
//
// The store is shared by every account of the file: Insert and Remove run under the
// file-wide lock (block_storage.h) and read the header and the class table again first,
// so that stores of several processes on one file share one set of free lists. Every
// thread of a process shares one store: each call holds the stack lock.
#pragma once

#include <vector>

#include "common/keys/key_store.h"
#include "common/streams/basic_stream.h"
#include "storage/engine/tree/bplus_tree_key_store.h"
#include "storage/engine/streams/stream_storage.h"

class CDynamicDataKeystore : public CKeyStore {
 public:
  enum : DWORD { MAX_RECORD_SIZE = 256, CLASS_COUNT = 5 };

  CDynamicDataKeystore() = default;
  ~CDynamicDataKeystore() override;

  // Lays a new, empty store out at the end of `stream` (its offset goes to `headerOffset`)
  // with a data stream and an index stream of `streamStorage`; opens it when `store` is given.
  static HRESULT CreateStore(IBasicStream* stream, IStreamStorage* streamStorage, DWORD* headerOffset,
                             IKeyStore** store);

  HRESULT InitData(IBasicStream* stream, DWORD headerOffset, IStreamStorage* streamStorage);

  // `value` is a BYTE** buffer pointer: a buffer smaller than the data (by *size), or none,
  // is replaced by a new array of the data length that the caller frees with delete[].
  LONG LookUp(IKey* key, DWORD flags, void* value, DWORD* size, IKey** found) override;
  HRESULT EnumKeys(PFN_ENUM_KEYS callback, void* context) override;
  DWORD GetCount() override;
  LONG GetKeySize() override { return -1; }
  LONG GetValueSize() override { return static_cast<LONG>(m_cbMaxRecord); }
  LONG Remove(IKey* key) override;
  LONG Insert(IKey* key, const void* value, DWORD size) override;
  HRESULT RemoveAll() override { return S_OK; }
  HRESULT Reserved() override { return S_OK; }
  HRESULT Reload() override { return S_OK; }
  HRESULT Flush() override { return S_OK; }

 private:
  LONG RemoveNow(DWORD k);
  struct SizeClass {
    DWORD size = 0;
    DWORD freeList = 0;  // stream number, 0 when none
  };

  bool IsOpen() const { return m_pDataStream && m_pIndex; }
  HRESULT ReadHeader();
  // Opens the free lists that the class table names and that are not open yet.
  HRESULT SyncFreeLists();
  HRESULT Refresh();
  bool KeyValue(IKey* key, DWORD* value);
  bool LookUpOffset(DWORD key, DWORD* offset);
  bool ReadRecordHeader(DWORD offset, DWORD* capacity, DWORD* length);
  int ClassFor(DWORD needed) const;
  // The last freed offset of a class that still lies inside the data stream, or false.
  bool PopFree(int sizeClass, DWORD* offset);
  bool PushFree(int sizeClass, DWORD offset);

  DWORD m_dwReserved = 0;
  DWORD m_dwDataStream = 0;
  DWORD m_dwIndexStream = 0;
  DWORD m_cbMaxRecord = 0;
  DWORD m_cClasses = 0;
  platform::ComPtr<IBasicStream> m_pHeaderStream;
  DWORD m_dwHeaderOffset = 0;
  platform::ComPtr<IStreamStorage> m_pStreamStorage;
  platform::ComPtr<IBlockCache> m_pStack;  // the stack lock: every thread of the process shares the store
  platform::ComPtr<IBasicStream> m_pDataStream;
  std::vector<platform::ComPtr<IBasicStream>> m_freeLists;
  std::vector<DWORD> m_freeListNumbers;  // the numbers of the open free lists
  std::vector<SizeClass> m_classes;
  platform::ComPtr<CBPlusTreeKeyStore> m_pIndex;
};
