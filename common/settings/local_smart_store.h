// CLocalSmartStore: an ISmartStore that forwards every operation to a store of another
// module. It keeps no values; its only work is to hand texts out in arrays allocated by the
// module that links it, so a caller always frees what it receives with its own allocator.
#pragma once

#include "common/settings/smart_store.h"

class CLocalSmartStore : public CSmartStore {
 public:
  CLocalSmartStore() = default;
  ~CLocalSmartStore() override;

  // Holds the store with one added reference, releasing the one held before.
  // E_INVALIDARG for null (the store held before is kept).
  HRESULT Attach(ISmartStore* store);

  HRESULT SetLanguage(LCID lcid) override;
  BOOL HasValue(DWORD id, LPCWSTR parent) override;
  HRESULT GetValue(DWORD id, LPCWSTR parent, VARIANT* value) override;
  HRESULT GetString(DWORD id, LPCWSTR parent, LPWSTR* buffer, DWORD* capacity) override;
  HRESULT GetDouble(DWORD id, LPCWSTR parent, double* value) override;
  HRESULT GetInt(DWORD id, LPCWSTR parent, INT* value) override;
  HRESULT GetUInt(DWORD id, LPCWSTR parent, UINT* value) override;
  HRESULT GetTime(DWORD id, LPCWSTR parent, SYSTEMTIME* value) override;
  HRESULT SetValue(DWORD id, LPCWSTR parent, const VARIANT* value) override;
  HRESULT SetString(DWORD id, LPCWSTR parent, LPCWSTR value) override;
  HRESULT SetDouble(DWORD id, LPCWSTR parent, double value) override;
  HRESULT SetInt(DWORD id, LPCWSTR parent, INT value) override;
  HRESULT SetUInt(DWORD id, LPCWSTR parent, UINT value) override;
  HRESULT SetTime(DWORD id, LPCWSTR parent, const SYSTEMTIME* value) override;
  HRESULT AddItem(DWORD id, LPCWSTR parent, LPCWSTR key) override;
  HRESULT GetItemPath(DWORD id, LPCWSTR parent, LPCWSTR key, LPWSTR* buffer, DWORD* capacity) override;
  BOOL HasItem(DWORD id, LPCWSTR parent, LPCWSTR key) override;
  HRESULT GetValueAt(DWORD id, LPCWSTR parent, LPCWSTR key, VARIANT* value) override;
  HRESULT GetStringAt(DWORD id, LPCWSTR parent, LPCWSTR key, LPWSTR* buffer, DWORD* capacity) override;
  HRESULT GetDoubleAt(DWORD id, LPCWSTR parent, LPCWSTR key, double* value) override;
  HRESULT GetIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, INT* value) override;
  HRESULT GetUIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, UINT* value) override;
  BOOL GetTimeAt(DWORD id, LPCWSTR parent, LPCWSTR key, SYSTEMTIME* value) override;
  HRESULT SetValueAt(DWORD id, LPCWSTR parent, LPCWSTR key, const VARIANT* value) override;
  HRESULT SetStringAt(DWORD id, LPCWSTR parent, LPCWSTR key, LPCWSTR value) override;
  HRESULT SetDoubleAt(DWORD id, LPCWSTR parent, LPCWSTR key, double value) override;
  HRESULT SetIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, INT value) override;
  HRESULT SetUIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, UINT value) override;
  HRESULT SetTimeAt(DWORD id, LPCWSTR parent, LPCWSTR key, const SYSTEMTIME* value) override;
  BOOL GetFirstItem(DWORD id, LPCWSTR parent, LPWSTR* buffer, DWORD* capacity) override;
  BOOL GetNextItem(LPWSTR* buffer, DWORD* capacity) override;
  BOOL RemoveItem(DWORD id, LPCWSTR parent, LPCWSTR key) override;
  HRESULT Save() override;

 private:
  ISmartStore* m_pStore = nullptr;
};
