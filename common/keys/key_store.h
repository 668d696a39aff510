// Key-to-value store interfaces and their base class.
#pragma once

#include "common/keys/key.h"

inline constexpr IID IID_IKeyStoreReadOnly = platform::MakeGuid("{A6677D3D-C848-426D-A242-6353488A194A}");
inline constexpr IID IID_IKeyStore = platform::MakeGuid("{281474EA-5920-4C6A-BDCF-C0EACA0E0FA7}");

// Called for each entry; a zero result stops the walk.
using PFN_ENUM_KEYS = LONG (*)(void* context, IKey* key, void* value, DWORD size);

struct IKeyStoreReadOnly : IUnknown {
  // Nonzero when found. What "value" points to (a pointer slot or the caller's buffer)
  // is told by each store; size, value and found may each be null.
  virtual LONG LookUp(IKey* key, DWORD flags, void* value, DWORD* size, IKey** found) = 0;
  virtual HRESULT EnumKeys(PFN_ENUM_KEYS callback, void* context) = 0;
  virtual DWORD GetCount() = 0;
  virtual LONG GetKeySize() = 0;
  virtual LONG GetValueSize() = 0;
};

struct IKeyStore : IKeyStoreReadOnly {
  virtual LONG Remove(IKey* key) = 0;
  virtual LONG Insert(IKey* key, const void* value, DWORD size) = 0;
  virtual HRESULT RemoveAll() = 0;
  virtual HRESULT Reserved() = 0;
  virtual HRESULT Reload() = 0;
  virtual HRESULT Flush() = 0;
};

// Base of every key store: reference counting and QueryInterface.
class CKeyStore : public IKeyStore {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  virtual ~CKeyStore() = default;

 protected:
  CKeyStore() = default;
  CKeyStore(const CKeyStore&) = delete;
  CKeyStore& operator=(const CKeyStore&) = delete;

 private:
  platform::RefCount m_cRef;
};
