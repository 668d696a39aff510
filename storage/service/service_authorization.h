// Password authorization of an account: access codes are digest texts of
// product word + e-mail + password, checked against the stored digest.
#pragma once

#include <vector>

#include "platform/base/unknown.h"

inline constexpr IID IID_IAuthorization = platform::MakeGuid("{72144F76-2D79-4B68-B0D4-A36F3CB3F0B1}");
inline constexpr IID IID_IServiceAuthorization = platform::MakeGuid("{BDB09FFD-4412-4D8E-86E6-B4E90FAE5495}");

// The only method type: a password digest.
constexpr DWORD AUTHORIZATION_TYPE_PASSWORD = 1;

struct IAuthorization : IUnknown {
  virtual DWORD GetType() = 0;
  // 1 when the text (length in bytes) is the digest text of the stored digest.
  virtual LONG Verify(const WCHAR* text, DWORD length) = 0;
  // A new array (delete[] by the caller) with the digest text of the data.
  virtual HRESULT ComputeDigest(const void* data, DWORD length, WCHAR** text, DWORD* textLength) = 0;
  virtual HRESULT SetSecret(DWORD type, const void* data, DWORD length) = 0;
  virtual ~IAuthorization() = default;
};

struct IServiceAuthorization : IUnknown {
  virtual HRESULT Add(IAuthorization* method) = 0;
  virtual LONG Remove(DWORD type) = 0;
  virtual LONG Get(DWORD type, IAuthorization** method) = 0;
  virtual LONG Verify(DWORD type, const WCHAR* text, DWORD length) = 0;
  virtual HRESULT ComputeDigest(DWORD type, const void* data, DWORD length, WCHAR** text, DWORD* textLength) = 0;
  virtual HRESULT SetSecret(DWORD type, DWORD secretType, const void* data, DWORD length) = 0;
  virtual ~IServiceAuthorization() = default;
};

class CAuthorization : public IAuthorization {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return m_cRef.Increment(); }
  ULONG Release() override;
  LONG Verify(const WCHAR*, DWORD) override { return 0; }
  HRESULT ComputeDigest(const void*, DWORD, WCHAR**, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetSecret(DWORD, const void*, DWORD) override { return E_NOTIMPL; }

 protected:
  CAuthorization() = default;

 private:
  platform::RefCount m_cRef;
};

class CAuthorizationPassword : public CAuthorization {
 public:
  static CAuthorizationPassword* Create();
  DWORD GetType() override { return AUTHORIZATION_TYPE_PASSWORD; }
  LONG Verify(const WCHAR* text, DWORD length) override;
  HRESULT ComputeDigest(const void* data, DWORD length, WCHAR** text, DWORD* textLength) override;
  HRESULT SetSecret(DWORD type, const void* data, DWORD length) override;
  ~CAuthorizationPassword() override;

 private:
  CAuthorizationPassword() = default;
  std::vector<BYTE> m_digest;  // MD5 of the secret; empty until a secret is set
};

class CServiceAuthorization : public IServiceAuthorization {
 public:
  static CServiceAuthorization* Create();
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return m_cRef.Increment(); }
  ULONG Release() override;
  HRESULT Add(IAuthorization* method) override;
  LONG Remove(DWORD type) override;
  LONG Get(DWORD type, IAuthorization** method) override;
  LONG Verify(DWORD type, const WCHAR* text, DWORD length) override;
  HRESULT ComputeDigest(DWORD type, const void* data, DWORD length, WCHAR** text, DWORD* textLength) override;
  HRESULT SetSecret(DWORD type, DWORD secretType, const void* data, DWORD length) override;
  ~CServiceAuthorization() override;

 private:
  CServiceAuthorization() = default;
  IAuthorization* Find(DWORD type) const;

  platform::RefCount m_cRef;
  std::vector<IAuthorization*> m_methods;  // one reference each
};

// The fixed product word that prefixes e-mail and password in an access code.
const WCHAR* AuthorizationProductWord();
