// CFileStorage: a tree of named storages and named streams inside the database file.
//
// Storage stream (the stream that represents a storage):
//   0   u32  the storage's own stream number
//   4   u32  stream number of its file-information table
// Names are paths of components separated by backslashes ("Account\\Sms\\Db-0"); one
// leading backslash is ignored and a run of backslashes counts as one. An entry's name
// is stored in the data store under its stream number: a storage's as given (one
// component), a named stream's normalised.
//
// Every thread of a process shares the storages of its stack (the handlers run on
// listener threads): each public call holds the stack lock (block_storage.h).
#pragma once

#include <string>
#include <string_view>

#include "common/keys/key_store.h"
#include "common/streams/basic_stream.h"
#include "storage/engine/streams/file_info_table.h"
#include "storage/engine/streams/stream_storage.h"

inline constexpr IID IID_IFileStorage = platform::MakeGuid("{5B1008A7-696A-4907-910B-2ECAF29B7EEB}");

struct IFileStorage : IUnknown {
  virtual DWORD GetStorageId() = 0;
  virtual HRESULT Reserved1(void* argument) = 0;
  virtual HRESULT CreateStorage(const WCHAR* name, DWORD flags, IFileStorage** storage) = 0;
  virtual HRESULT OpenStorage(const WCHAR* name, DWORD flags, IFileStorage** storage) = 0;
  virtual HRESULT DeleteStorage(const WCHAR* name) = 0;
  virtual HRESULT CreateNamedStream(const WCHAR* name, IBasicStream** stream) = 0;
  virtual HRESULT OpenNamedStream(const WCHAR* name, IBasicStream** stream) = 0;
  virtual LONG HasEntry(const WCHAR* name) = 0;
  virtual HRESULT DeleteNamedStream(const WCHAR* name) = 0;
  virtual HRESULT Reserved2(void* argument) = 0;
  virtual HRESULT Reserved3(void* argument) = 0;
  virtual HRESULT GetStreamStorage(IStreamStorage** storage) = 0;
  virtual HRESULT Reload() = 0;
  virtual HRESULT Flush() = 0;
};

// The separator of storage paths.
inline constexpr WCHAR STORAGE_PATH_SEPARATOR = u'\\';
// The longest entry name in characters that the data store holds (256 bytes).
inline constexpr DWORD MAX_ENTRY_NAME_LENGTH = 128;

// Whether a name that comes from outside may name one entry: not empty, no separator,
// and short enough for the data store.
bool IsValidEntryName(const WCHAR* name);

class CFileStorage : public IFileStorage {
 public:
  CFileStorage() = default;
  virtual ~CFileStorage();
  CFileStorage(const CFileStorage&) = delete;
  CFileStorage& operator=(const CFileStorage&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  DWORD GetStorageId() override { return m_dwStorageStream; }
  HRESULT Reserved1(void*) override { return S_OK; }
  HRESULT CreateStorage(const WCHAR* name, DWORD flags, IFileStorage** storage) override;
  HRESULT OpenStorage(const WCHAR* name, DWORD flags, IFileStorage** storage) override;
  HRESULT DeleteStorage(const WCHAR* name) override;
  HRESULT CreateNamedStream(const WCHAR* name, IBasicStream** stream) override;
  HRESULT OpenNamedStream(const WCHAR* name, IBasicStream** stream) override;
  LONG HasEntry(const WCHAR* name) override;
  HRESULT DeleteNamedStream(const WCHAR* name) override;
  HRESULT Reserved2(void* argument) override { return argument ? S_OK : E_INVALIDARG; }
  HRESULT Reserved3(void* argument) override { return argument ? S_OK : E_INVALIDARG; }
  HRESULT GetStreamStorage(IStreamStorage** storage) override;
  HRESULT Reload() override;
  HRESULT Flush() override;

  // Opens the storage whose stream is `storageStream`.
  HRESULT InitStorage(IStreamStorage* streamStorage, IBasicStream* storageStream, IKeyStore* dataStore);
  // Looks a normalised one-component name up in the table; 1 when found.
  LONG GetFileInfo(const std::u16string& name, FILEINFO* info);

 protected:
  // Drops every member (before a storage object is opened again).
  void ReleaseStorage();

 private:
  // The first component of a path (case kept) and the rest; false for an empty first
  // component.
  static bool SplitName(const WCHAR* name, std::u16string* first, std::u16string* rest);
  // Splits the path as SplitName does; when more steps follow the first, opens the
  // sub-storage that the first step names into *sub and gives the steps after the
  // separator in *rest. E_FAIL for an empty first step, the open's failure otherwise.
  HRESULT ResolvePath(const WCHAR* name, std::u16string* first, platform::ComPtr<IFileStorage>* sub,
                      std::u16string* rest);
  // What every operation on a path does first: resolves it (E_UNEXPECTED before
  // InitStorage), then hands the rest to `below(sub-storage, rest)` when more steps follow
  // the first, or the first step to `here(first)`.
  template <class Below, class Here>
  HRESULT AtPath(const WCHAR* name, Below below, Here here);
  HRESULT OpenSubStorage(const std::u16string& first, IFileStorage** storage);
  // Adds the entry `first` over a new stream, which `fill(normalised name, stream number,
  // stream)` lays out before the table lists it. E_INVALIDARG for a name the data store cannot hold,
  // E_FAIL for a name already taken.
  template <class Fill>
  HRESULT CreateEntry(const std::u16string& first, Fill fill);
  HRESULT DeleteEntry(const WCHAR* name, bool storage);
  bool IsNameStorable(const std::u16string& name);

  platform::RefCount m_cRef;
  DWORD m_dwStorageStream = 0;
  DWORD m_dwTableStream = 0;
  platform::ComPtr<IBasicStream> m_pStorageStream;
  DWORD m_dwHeaderOffset = 0;
  platform::ComPtr<IStreamStorage> m_pStreamStorage;
  platform::ComPtr<IBlockCache> m_pStack;  // the stack lock: every thread shares the storage objects
  platform::ComPtr<IKeyStore> m_pDataStore;
  platform::ComPtr<CFileInfoTableKeyStore> m_pTable;
};

// Rolls back what writers that died left open in the storage's database file under the
// named mutex `guard` (after an account or manager mutex was found abandoned, or at its
// first take; block_storage.h).
HRESULT RecoverDeadWriters(IFileStorage* storage, std::u16string_view guard);

// Lays a new storage out in the freshly created stream `storageStream` (number
// `storageStreamNumber`): stores the name (when given) in the data store, makes its
// file table, and opens the storage when `storage` is given.
HRESULT MakeStorage(const WCHAR* name, DWORD storageStreamNumber, IBasicStream* storageStream,
                    IStreamStorage* streamStorage, IKeyStore* dataStore, IFileStorage** storage);
