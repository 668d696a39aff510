/*
 * Password authorization stores only the MD5 digest of a UTF-16 secret and checks a 16-character
 * text built from it. The service object keeps a list of authorization methods, one per type, each
 * held with one reference. It routes Get, Verify, ComputeDigest and SetSecret to the method whose
 * GetType matches.
 */
#include "storage/service/service_authorization.h"

#include <algorithm>
#include <new>

#include "platform/base/wstr.h"
#include "platform/crypto/md5.h"

namespace {

// A received text must be exactly this many characters, that is 32 bytes, one character per digest
// byte.
constexpr DWORD kDigestTextChars = 16;

// The digest text: the high-order hexadecimal digit of each digest byte, upper case.
std::u16string DigestText(const BYTE* digest, size_t size) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string text;
  // Each byte keeps only its high four bits: 0xA7 gives 'A', so a 16-byte MD5 becomes 16
  // characters.
  for (size_t i = 0; i < size; ++i) text += kHex[digest[i] >> 4];
  return text;
}

// MD5 over the bytes, the length rounded down to even (the data is UTF-16 text).
bool Digest(const void* data, DWORD length, BYTE (&out)[platform::kMd5DigestSize]) {
  return platform::Md5Digest(data, length & ~1u, out);
}

// Case-insensitive (A-Z) comparison whose time does not depend on where the texts differ.
bool EqualNoCaseConstantTime(const WCHAR* a, const std::u16string& b) {
  unsigned diff = 0;
  // Differences are OR-ed over every character instead of returning early. Exactly b.size()
  // characters of a are read, which Verify's length check guarantees.
  for (size_t i = 0; i < b.size(); ++i) diff |= unsigned(platform::FoldLower(a[i]) ^ platform::FoldLower(b[i]));
  return diff == 0;
}

}  // namespace

const WCHAR* AuthorizationProductWord() { return u"Vantyx"; }

// ---- CAuthorization

HRESULT CAuthorization::QueryInterface(REFIID iid, void** out) {
  return platform::AnswerQueryInterface<IAuthorization>(this, iid, out, {IID_IAuthorization}, E_POINTER);
}

ULONG CAuthorization::Release() {
  // The object deletes itself when the count reaches zero; the new count is returned either way.
  ULONG n = m_cRef.Decrement();
  if (n == 0) delete this;
  return n;
}

// ---- CAuthorizationPassword

CAuthorizationPassword* CAuthorizationPassword::Create() { return new (std::nothrow) CAuthorizationPassword(); }

// The stored digest is zeroed before the vector's memory is released.
CAuthorizationPassword::~CAuthorizationPassword() { std::fill(m_digest.begin(), m_digest.end(), BYTE(0)); }

HRESULT CAuthorizationPassword::SetSecret(DWORD type, const void* data, DWORD length) {
  if (!data || length == 0 || type != AUTHORIZATION_TYPE_PASSWORD) return E_INVALIDARG;
  // The previous digest goes first: a failed change leaves no secret behind.
  m_digest.clear();
  // An odd byte count is refused after the clear, so the object is left with no secret and Verify
  // answers 0.
  if (length & 1) return E_FAIL;
  BYTE digest[platform::kMd5DigestSize];
  if (!Digest(data, length, digest)) return E_FAIL;
  m_digest.assign(digest, digest + sizeof(digest));
  return S_OK;
}

LONG CAuthorizationPassword::Verify(const WCHAR* text, DWORD length) {
  // An object without a secret, or empty or odd input, never verifies.
  if (!text || length == 0 || (length & 1) || m_digest.empty()) return 0;
  if (length != kDigestTextChars * 2) return 0;
  return EqualNoCaseConstantTime(text, DigestText(m_digest.data(), m_digest.size())) ? 1 : 0;
}

HRESULT CAuthorizationPassword::ComputeDigest(const void* data, DWORD length, WCHAR** text, DWORD* textLength) {
  if (!data || length == 0) return E_INVALIDARG;
  // The odd-length check comes before the output checks, so odd data gives E_FAIL even when the
  // outputs are null.
  if (length & 1) return E_FAIL;
  if (!text || !textLength) return E_INVALIDARG;
  BYTE digest[platform::kMd5DigestSize];
  if (!Digest(data, length, digest)) return E_FAIL;
  std::u16string t = DigestText(digest, sizeof(digest));
  // The caller receives the duplicate and its length in characters, 16; the outputs stay untouched
  // on any failure.
  WCHAR* copy = platform::WStrDup(t);
  if (!copy) return E_OUTOFMEMORY;
  *text = copy;
  *textLength = DWORD(t.size());
  return S_OK;
}

// ---- CServiceAuthorization

CServiceAuthorization* CServiceAuthorization::Create() { return new (std::nothrow) CServiceAuthorization(); }

CServiceAuthorization::~CServiceAuthorization() {
  for (IAuthorization* m : m_methods) m->Release();
}

HRESULT CServiceAuthorization::QueryInterface(REFIID iid, void** out) {
  return platform::AnswerQueryInterface<IServiceAuthorization>(this, iid, out, {IID_IServiceAuthorization}, E_POINTER);
}

ULONG CServiceAuthorization::Release() {
  ULONG n = m_cRef.Decrement();
  if (n == 0) delete this;
  return n;
}

IAuthorization* CServiceAuthorization::Find(DWORD type) const {
  for (IAuthorization* m : m_methods) {
    if (m->GetType() == type) return m;
  }
  return nullptr;
}

HRESULT CServiceAuthorization::Add(IAuthorization* method) {
  if (!method) return E_INVALIDARG;
  // A second method of a type already held is refused with S_FALSE and gets no reference, so each
  // type appears once.
  if (Find(method->GetType())) return S_FALSE;
  try {
    m_methods.push_back(method);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // AddRef comes only after the push succeeded, so a failed push leaves the method's count as it
  // was.
  method->AddRef();
  return S_OK;
}

LONG CServiceAuthorization::Remove(DWORD type) {
  auto it = std::find_if(m_methods.begin(), m_methods.end(), [type](IAuthorization* m) { return m->GetType() == type; });
  if (it == m_methods.end()) return 0;
  IAuthorization* m = *it;
  // The entry is erased before Release, so the list never holds a pointer whose reference was
  // given up.
  m_methods.erase(it);
  m->Release();
  return 1;
}

LONG CServiceAuthorization::Get(DWORD type, IAuthorization** method) {
  if (!method) return 0;
  *method = Find(type);
  return *method ? 1 : 0;
}

LONG CServiceAuthorization::Verify(DWORD type, const WCHAR* text, DWORD length) {
  IAuthorization* m = Find(type);
  return m ? m->Verify(text, length) : 0;
}

HRESULT CServiceAuthorization::ComputeDigest(DWORD type, const void* data, DWORD length, WCHAR** text,
                                             DWORD* textLength) {
  IAuthorization* m = Find(type);
  return m ? m->ComputeDigest(data, length, text, textLength) : 0;
}

HRESULT CServiceAuthorization::SetSecret(DWORD type, DWORD secretType, const void* data, DWORD length) {
  IAuthorization* m = Find(type);
  if (!m) return E_FAIL;
  m->SetSecret(secretType, data, length);
  return S_OK;
}
