// Typed keys: the addresses of every key-to-value store.
#pragma once

#include "platform/base/unknown.h"

inline constexpr IID IID_IKey = platform::MakeGuid("{6BF484A5-ED2C-4A00-8C23-14DD6DAFAA35}");

// Type codes; they are also stored in tree headers of the database file.
enum : DWORD {
  KEY_TYPE_STRING = 0x00010001,
  KEY_TYPE_UINT = 0x00010002,
  KEY_TYPE_INT = 0x00010003,
  KEY_TYPE_LONG = 0x00010004,
  KEY_TYPE_WCHAR = 0x10010005,
  KEY_TYPE_BINARY = 0x10010006,
  KEY_TYPE_INT64 = 0x10010007,
  KEY_TYPE_UINT64 = 0x10010008,
  KEY_TYPE_DWORD = 0x10010009,
  KEY_TYPE_PTR = 0x1001000a,
};

struct IKey : IUnknown {
  virtual LONG Compare(IKey* other, DWORD flags) = 0;
  virtual DWORD GetSize() = 0;
  virtual DWORD GetType() = 0;
  virtual HRESULT SetData(const void* data, DWORD size) = 0;
  virtual void* GetData() = 0;
  virtual IKey* Clone() = 0;
};

class CKey : public IKey {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  virtual ~CKey() = default;

 protected:
  CKey() = default;
  CKey(const CKey&) = delete;
  CKey& operator=(const CKey&) = delete;

 private:
  platform::RefCount m_cRef;
};

// A key holding one fixed-size number; Compare follows the class's own rule.
template <class T, DWORD TypeCode>
class CFixedKey : public CKey {
 public:
  CFixedKey() = default;
  explicit CFixedKey(T value) : m_value(value) {}
  DWORD GetSize() override { return sizeof(T); }
  DWORD GetType() override { return TypeCode; }
  HRESULT SetData(const void* data, DWORD size) override;
  void* GetData() override { return &m_value; }
  IKey* Clone() override;
  LONG Compare(IKey* other, DWORD flags) override;

  T Value() const { return m_value; }
  void SetValue(T value) { m_value = value; }

 private:
  T m_value{};
};

using CUINTKey = CFixedKey<uint32_t, KEY_TYPE_UINT>;
using CINTKey = CFixedKey<int32_t, KEY_TYPE_INT>;
using CLONGKey = CFixedKey<int32_t, KEY_TYPE_LONG>;
using CWCHARKey = CFixedKey<char16_t, KEY_TYPE_WCHAR>;
using CInt64Key = CFixedKey<int64_t, KEY_TYPE_INT64>;
using CUint64Key = CFixedKey<uint64_t, KEY_TYPE_UINT64>;
using CDWORDKey = CFixedKey<uint32_t, KEY_TYPE_DWORD>;

class CStringKey : public CKey {
 public:
  CStringKey() = default;
  explicit CStringKey(const WCHAR* text) { SetString(text); }
  ~CStringKey() override;
  LONG Compare(IKey* other, DWORD flags) override;
  DWORD GetSize() override;
  DWORD GetType() override { return KEY_TYPE_STRING; }
  HRESULT SetData(const void* data, DWORD size) override;
  void* GetData() override { return m_pszText; }
  IKey* Clone() override;
  HRESULT SetString(const WCHAR* text);

 private:
  WCHAR* m_pszText = nullptr;
};

class CBinaryKey : public CKey {
 public:
  CBinaryKey() = default;
  ~CBinaryKey() override;
  LONG Compare(IKey* other, DWORD flags) override;
  DWORD GetSize() override { return m_cbData; }
  DWORD GetType() override { return KEY_TYPE_BINARY; }
  HRESULT SetData(const void* data, DWORD size) override;
  void* GetData() override { return m_pData; }
  IKey* Clone() override;

 private:
  BYTE* m_pData = nullptr;
  DWORD m_cbData = 0;
};

// Holds a pointer value; never owns it. "data" of SetData is the pointer value itself.
class CPTRKey : public CKey {
 public:
  CPTRKey() = default;
  LONG Compare(IKey* other, DWORD flags) override;
  DWORD GetSize() override { return 4; }
  DWORD GetType() override { return KEY_TYPE_PTR; }
  HRESULT SetData(const void* data, DWORD size) override;
  void* GetData() override { return m_pValue; }
  IKey* Clone() override;

 private:
  void* m_pValue = nullptr;
};

// A new key (one reference) of the class of a type code; null for an unknown code, a
// failed allocation, or data that the key refuses.
IKey* CreateKey(DWORD type, const void* data, DWORD size);
// The fixed value size of a type code; 0 for text, binary, pointer and unknown codes.
DWORD GetKeyTypeSize(DWORD type);
