// ISmartStore: a setting document whose values are addressed by setting identifiers, and
// CSmartStore, its reference-counted base. The slot order is shared by every module.
#pragma once

#include "platform/base/unknown.h"
#include "platform/base/variant.h"
#include "platform/sync/clock.h"

inline constexpr IID IID_ISmartStore = platform::MakeGuid("{6A0A2D35-FE3B-4ED4-87A2-B47AB2244D02}");

// Texts are handed out through (buffer, capacity): either may be null, not both. A buffer
// smaller than the text plus its terminator is freed with delete[] and replaced by a new
// array; on return the capacity holds the text length without the terminator.
// "parent" is an optional path of the context node (null: the document).
// The BOOL operations answer 1 or 0, and 0 on every failure.
struct ISmartStore : IUnknown {
  virtual HRESULT SetLanguage(LCID lcid) = 0;
  virtual BOOL HasValue(DWORD id, LPCWSTR parent) = 0;
  virtual HRESULT GetValue(DWORD id, LPCWSTR parent, VARIANT* value) = 0;
  virtual HRESULT GetString(DWORD id, LPCWSTR parent, LPWSTR* buffer, DWORD* capacity) = 0;
  virtual HRESULT GetDouble(DWORD id, LPCWSTR parent, double* value) = 0;
  virtual HRESULT GetInt(DWORD id, LPCWSTR parent, INT* value) = 0;
  virtual HRESULT GetUInt(DWORD id, LPCWSTR parent, UINT* value) = 0;
  virtual HRESULT GetTime(DWORD id, LPCWSTR parent, SYSTEMTIME* value) = 0;
  virtual HRESULT SetValue(DWORD id, LPCWSTR parent, const VARIANT* value) = 0;
  virtual HRESULT SetString(DWORD id, LPCWSTR parent, LPCWSTR value) = 0;
  virtual HRESULT SetDouble(DWORD id, LPCWSTR parent, double value) = 0;
  virtual HRESULT SetInt(DWORD id, LPCWSTR parent, INT value) = 0;
  virtual HRESULT SetUInt(DWORD id, LPCWSTR parent, UINT value) = 0;
  virtual HRESULT SetTime(DWORD id, LPCWSTR parent, const SYSTEMTIME* value) = 0;
  virtual HRESULT AddItem(DWORD id, LPCWSTR parent, LPCWSTR key) = 0;
  virtual HRESULT GetItemPath(DWORD id, LPCWSTR parent, LPCWSTR key, LPWSTR* buffer, DWORD* capacity) = 0;
  virtual BOOL HasItem(DWORD id, LPCWSTR parent, LPCWSTR key) = 0;
  virtual HRESULT GetValueAt(DWORD id, LPCWSTR parent, LPCWSTR key, VARIANT* value) = 0;
  virtual HRESULT GetStringAt(DWORD id, LPCWSTR parent, LPCWSTR key, LPWSTR* buffer, DWORD* capacity) = 0;
  virtual HRESULT GetDoubleAt(DWORD id, LPCWSTR parent, LPCWSTR key, double* value) = 0;
  virtual HRESULT GetIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, INT* value) = 0;
  virtual HRESULT GetUIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, UINT* value) = 0;
  virtual BOOL GetTimeAt(DWORD id, LPCWSTR parent, LPCWSTR key, SYSTEMTIME* value) = 0;
  virtual HRESULT SetValueAt(DWORD id, LPCWSTR parent, LPCWSTR key, const VARIANT* value) = 0;
  virtual HRESULT SetStringAt(DWORD id, LPCWSTR parent, LPCWSTR key, LPCWSTR value) = 0;
  virtual HRESULT SetDoubleAt(DWORD id, LPCWSTR parent, LPCWSTR key, double value) = 0;
  virtual HRESULT SetIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, INT value) = 0;
  virtual HRESULT SetUIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, UINT value) = 0;
  virtual HRESULT SetTimeAt(DWORD id, LPCWSTR parent, LPCWSTR key, const SYSTEMTIME* value) = 0;
  virtual BOOL GetFirstItem(DWORD id, LPCWSTR parent, LPWSTR* buffer, DWORD* capacity) = 0;
  virtual BOOL GetNextItem(LPWSTR* buffer, DWORD* capacity) = 0;
  virtual BOOL RemoveItem(DWORD id, LPCWSTR parent, LPCWSTR key) = 0;
  virtual HRESULT Save() = 0;
  virtual ~ISmartStore() = default;
};

class CSmartStore : public ISmartStore {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

 protected:
  CSmartStore() = default;
  CSmartStore(const CSmartStore&) = delete;
  CSmartStore& operator=(const CSmartStore&) = delete;

 private:
  platform::RefCount m_cRef;
};
