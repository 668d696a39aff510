// Hashing and normalisation of the entry names of a storage's file-information table.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/unknown.h"

inline constexpr IID IID_IHashing = platform::MakeGuid("{92E816A8-C7E4-4D6E-A371-6ECE2D42CF93}");

struct IHashing : IUnknown {
  // Hash of `byteLength / 2` UTF-16 units; E_INVALIDARG for null arguments, E_FAIL for an
  // odd byte length.
  virtual HRESULT ComputeHash(const WCHAR* chars, DWORD byteLength, DWORD* hash) = 0;
};

// Reference counting and QueryInterface for hashing objects.
class CHashing : public IHashing {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  virtual ~CHashing() = default;

 protected:
  CHashing() = default;
  CHashing(const CHashing&) = delete;
  CHashing& operator=(const CHashing&) = delete;

 private:
  platform::RefCount m_cRef;
};

// Sum of overlapping two-unit words, padded for short names, modulo the slot count.
class CStringHashing : public CHashing {
 public:
  enum : DWORD { DEFAULT_PAD_LENGTH = 10 };

  explicit CStringHashing(DWORD modulus, DWORD padLength = DEFAULT_PAD_LENGTH)
      : m_dwModulus(modulus ? modulus : 1), m_dwPadLength(padLength) {}

  HRESULT ComputeHash(const WCHAR* chars, DWORD byteLength, DWORD* hash) override;

  DWORD GetModulus() const { return m_dwModulus; }
  void SetModulus(DWORD modulus) { m_dwModulus = modulus ? modulus : 1; }

 private:
  DWORD m_dwModulus;
  DWORD m_dwPadLength;
};

// The name as entries are keyed: A-Z lower-cased, and every backslash that follows
// another backslash dropped.
std::u16string NormalizeName(std::u16string_view name);
