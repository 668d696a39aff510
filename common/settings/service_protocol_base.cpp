/*
 * Finds a protocol document in received bytes by its header and trailer, decodes it by the
 * configured text encoding and loads it into the XML store, and writes the derived class's
 * serialized document, passed through XmlSafeDocument, to a stream. LoadFromBuffer asks the
 * derived class for the header, trailer and alternative header, so those getters must hand out
 * non-empty runs before any load can succeed. Both interface sides of the class route reference
 * counting and every store slot to one CXMLSmartStore, so callers through either base share one
 * count and one document. Decoding, parsing and serializing run inside smart_store::Guard.
 */
#include "common/settings/service_protocol_base.h"

#include <algorithm>
#include <string>

#include "common/settings/smart_store_support.h"
#include "common/xml/xml_safe_text.h"
#include "platform/base/convert.h"

namespace {

// The first position at or after `from` where `needle` starts, or npos.
size_t FindBytes(const BYTE* bytes, size_t count, size_t from, std::string_view needle) {
  // Refuses an empty needle, a start past the end and a remainder shorter than the needle, so
  // std::search never runs on a range that cannot hold a match; comparing through BYTE keeps bytes
  // of 0x80 and above equal to the same char values.
  if (needle.empty() || from > count || count - from < needle.size()) return std::string_view::npos;
  const BYTE* end = bytes + count;
  const BYTE* hit = std::search(bytes + from, end, needle.begin(), needle.end(),
                                [](BYTE a, char b) { return a == static_cast<BYTE>(b); });
  return hit == end ? std::string_view::npos : static_cast<size_t>(hit - bytes);
}

std::string_view AsText(const BYTE* bytes, DWORD length) {
  return std::string_view(reinterpret_cast<const char*>(bytes), length);
}

}  // namespace

// The run points into the storage of text, not a copy, so that storage must outlive the caller's
// use of the bytes, as a string literal does.
BOOL HandOutDocumentBytes(std::string_view text, const BYTE** bytes, DWORD* length) {
  if (!bytes || !length) return 0;
  *bytes = reinterpret_cast<const BYTE*>(text.data());
  *length = static_cast<DWORD>(text.size());
  return 1;
}

// ---- CServiceProtocolBase: IUnknown on the store's count

HRESULT CServiceProtocolBase::QueryInterface(REFIID iid, void** out) {
  // No interface ids are listed beyond what AnswerQueryInterface answers by itself, so a derived
  // document class that needs more must override this.
  return platform::AnswerQueryInterface<IServiceProtocol>(this, iid, out, {});
}

// The class has two IUnknown paths, one through IServiceProtocol and one through CXMLSmartStore;
// sending both to the count of CSmartStore gives one lifetime, so a reference taken through either
// path releases the same object.
ULONG CServiceProtocolBase::AddRef() { return CSmartStore::AddRef(); }
ULONG CServiceProtocolBase::Release() { return CSmartStore::Release(); }

// ---- ISmartStore slots: the store base does the work

HRESULT CServiceProtocolBase::SetLanguage(LCID lcid) { return CXMLSmartStore::SetLanguage(lcid); }
// IServiceProtocol carries its own copy of the ISmartStore slots; each is overridden to call the
// CXMLSmartStore implementation by name, so a call through the IServiceProtocol vtable reads and
// writes the same document as one through the store base.
BOOL CServiceProtocolBase::HasValue(DWORD id, LPCWSTR parent) { return CXMLSmartStore::HasValue(id, parent); }
HRESULT CServiceProtocolBase::GetValue(DWORD id, LPCWSTR parent, VARIANT* value) { return CXMLSmartStore::GetValue(id, parent, value); }
HRESULT CServiceProtocolBase::GetString(DWORD id, LPCWSTR parent, LPWSTR* buffer, DWORD* capacity) { return CXMLSmartStore::GetString(id, parent, buffer, capacity); }
HRESULT CServiceProtocolBase::GetDouble(DWORD id, LPCWSTR parent, double* value) { return CXMLSmartStore::GetDouble(id, parent, value); }
HRESULT CServiceProtocolBase::GetInt(DWORD id, LPCWSTR parent, INT* value) { return CXMLSmartStore::GetInt(id, parent, value); }
HRESULT CServiceProtocolBase::GetUInt(DWORD id, LPCWSTR parent, UINT* value) { return CXMLSmartStore::GetUInt(id, parent, value); }
HRESULT CServiceProtocolBase::GetTime(DWORD id, LPCWSTR parent, SYSTEMTIME* value) { return CXMLSmartStore::GetTime(id, parent, value); }
HRESULT CServiceProtocolBase::SetValue(DWORD id, LPCWSTR parent, const VARIANT* value) { return CXMLSmartStore::SetValue(id, parent, value); }
HRESULT CServiceProtocolBase::SetString(DWORD id, LPCWSTR parent, LPCWSTR value) { return CXMLSmartStore::SetString(id, parent, value); }
HRESULT CServiceProtocolBase::SetDouble(DWORD id, LPCWSTR parent, double value) { return CXMLSmartStore::SetDouble(id, parent, value); }
HRESULT CServiceProtocolBase::SetInt(DWORD id, LPCWSTR parent, INT value) { return CXMLSmartStore::SetInt(id, parent, value); }
HRESULT CServiceProtocolBase::SetUInt(DWORD id, LPCWSTR parent, UINT value) { return CXMLSmartStore::SetUInt(id, parent, value); }
HRESULT CServiceProtocolBase::SetTime(DWORD id, LPCWSTR parent, const SYSTEMTIME* value) { return CXMLSmartStore::SetTime(id, parent, value); }
HRESULT CServiceProtocolBase::AddItem(DWORD id, LPCWSTR parent, LPCWSTR key) { return CXMLSmartStore::AddItem(id, parent, key); }
HRESULT CServiceProtocolBase::GetItemPath(DWORD id, LPCWSTR parent, LPCWSTR key, LPWSTR* buffer, DWORD* capacity) { return CXMLSmartStore::GetItemPath(id, parent, key, buffer, capacity); }
BOOL CServiceProtocolBase::HasItem(DWORD id, LPCWSTR parent, LPCWSTR key) { return CXMLSmartStore::HasItem(id, parent, key); }
HRESULT CServiceProtocolBase::GetValueAt(DWORD id, LPCWSTR parent, LPCWSTR key, VARIANT* value) { return CXMLSmartStore::GetValueAt(id, parent, key, value); }
HRESULT CServiceProtocolBase::GetStringAt(DWORD id, LPCWSTR parent, LPCWSTR key, LPWSTR* buffer, DWORD* capacity) { return CXMLSmartStore::GetStringAt(id, parent, key, buffer, capacity); }
HRESULT CServiceProtocolBase::GetDoubleAt(DWORD id, LPCWSTR parent, LPCWSTR key, double* value) { return CXMLSmartStore::GetDoubleAt(id, parent, key, value); }
HRESULT CServiceProtocolBase::GetIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, INT* value) { return CXMLSmartStore::GetIntAt(id, parent, key, value); }
HRESULT CServiceProtocolBase::GetUIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, UINT* value) { return CXMLSmartStore::GetUIntAt(id, parent, key, value); }
BOOL CServiceProtocolBase::GetTimeAt(DWORD id, LPCWSTR parent, LPCWSTR key, SYSTEMTIME* value) { return CXMLSmartStore::GetTimeAt(id, parent, key, value); }
HRESULT CServiceProtocolBase::SetValueAt(DWORD id, LPCWSTR parent, LPCWSTR key, const VARIANT* value) { return CXMLSmartStore::SetValueAt(id, parent, key, value); }
HRESULT CServiceProtocolBase::SetStringAt(DWORD id, LPCWSTR parent, LPCWSTR key, LPCWSTR value) { return CXMLSmartStore::SetStringAt(id, parent, key, value); }
HRESULT CServiceProtocolBase::SetDoubleAt(DWORD id, LPCWSTR parent, LPCWSTR key, double value) { return CXMLSmartStore::SetDoubleAt(id, parent, key, value); }
HRESULT CServiceProtocolBase::SetIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, INT value) { return CXMLSmartStore::SetIntAt(id, parent, key, value); }
HRESULT CServiceProtocolBase::SetUIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, UINT value) { return CXMLSmartStore::SetUIntAt(id, parent, key, value); }
HRESULT CServiceProtocolBase::SetTimeAt(DWORD id, LPCWSTR parent, LPCWSTR key, const SYSTEMTIME* value) { return CXMLSmartStore::SetTimeAt(id, parent, key, value); }
BOOL CServiceProtocolBase::GetFirstItem(DWORD id, LPCWSTR parent, LPWSTR* buffer, DWORD* capacity) { return CXMLSmartStore::GetFirstItem(id, parent, buffer, capacity); }
// GetNextItem takes no id, so it continues the list walk held by the store base, begun by
// GetFirstItem through either interface.
BOOL CServiceProtocolBase::GetNextItem(LPWSTR* buffer, DWORD* capacity) { return CXMLSmartStore::GetNextItem(buffer, capacity); }
BOOL CServiceProtocolBase::RemoveItem(DWORD id, LPCWSTR parent, LPCWSTR key) { return CXMLSmartStore::RemoveItem(id, parent, key); }
HRESULT CServiceProtocolBase::Save() { return CXMLSmartStore::Save(); }

// ---- Received and sent documents

HRESULT CServiceProtocolBase::LoadFromBuffer(const BYTE* bytes, DWORD count, DWORD* offset, DWORD* length) {
  // A null or empty buffer is refused before any getter is called.
  if (!bytes || count == 0) return E_INVALIDARG;
  const BYTE* header = nullptr;
  DWORD cbHeader = 0;
  // The header and trailer are required: a getter that answers 0, or hands out a null or empty
  // run, fails the load.
  if (!GetDocumentHeader(&header, &cbHeader) || !header || cbHeader == 0) return E_FAIL;
  const BYTE* trailer = nullptr;
  DWORD cbTrailer = 0;
  if (!GetDocumentTrailer(&trailer, &cbTrailer) || !trailer || cbTrailer == 0) return E_FAIL;

  size_t start = FindBytes(bytes, count, 0, AsText(header, cbHeader));
  // Without the main header the alternative one is searched from the start; the base
  // GetAlternativeHeader leaves its out-parameters null, so for a class that does not override it
  // this path ends in E_FAIL.
  if (start == std::string_view::npos) {
    const BYTE* alternative = nullptr;
    DWORD cbAlternative = 0;
    if (!GetAlternativeHeader(&alternative, &cbAlternative) || !alternative || cbAlternative == 0) return E_FAIL;
    start = FindBytes(bytes, count, 0, AsText(alternative, cbAlternative));
    if (start == std::string_view::npos) return E_FAIL;
    // The trailer search below starts after whichever header matched, so that header's length must
    // replace the main one's.
    cbHeader = cbAlternative;
  }
  // Starting at start + cbHeader keeps a trailer that overlaps the header from matching; FindBytes
  // answers npos if that position is past count.
  const size_t end = FindBytes(bytes, count, start + cbHeader, AsText(trailer, cbTrailer));
  if (end == std::string_view::npos) return E_FAIL;
  // The document runs from the header's first byte to the trailer's last: a header at 10 and a
  // 6-byte trailer found at 40 give 40 + 6 - 10 = 36 bytes.
  const size_t cbDocument = end + cbTrailer - start;
  if (cbDocument > m_cbMaxDocument) return E_FAIL;

  // A run that does not parse still loads (an empty document, S_FALSE) and is reported
  // with its offset and length, so that the receiver drops it instead of finding it again.
  HRESULT hr = smart_store::Guard([&]() -> HRESULT {
    const std::string_view run(reinterpret_cast<const char*>(bytes) + start, cbDocument);
    std::u16string text;
    switch (m_dwTextEncoding) {
      case TEXT_ENCODING_UTF8: text = platform::Utf8ToUtf16(run); break;
      case TEXT_ENCODING_ANSI: platform::MultiByteToWide(platform::CP_ACP, run, text); break;
      // Each little-endian byte pair becomes one code unit; an odd last byte is dropped.
      case TEXT_ENCODING_UTF16LE:
        for (size_t i = 0; i + 1 < run.size(); i += 2)
          text += char16_t(BYTE(run[i]) | (char16_t(BYTE(run[i + 1])) << 8));
        break;
      // An unknown encoding leaves the text empty, which fails just below.
      default: break;
    }
    if (text.empty()) return E_FAIL;
    return LoadXmlText(text);
  });
  // offset and length are set only when the load did not fail, S_FALSE included; on failure they
  // keep their values.
  if (FAILED(hr)) return hr;
  if (offset) *offset = static_cast<DWORD>(start);
  if (length) *length = static_cast<DWORD>(cbDocument);
  return hr;
}

HRESULT CServiceProtocolBase::SaveToStream(IBasicStream* stream) {
  if (!stream) return E_INVALIDARG;
  // The starting position is kept so that, after a successful write, the stream is left at the
  // document's first byte.
  const uint64_t position = stream->GetPosition();
  std::string bytes;
  HRESULT hr = smart_store::Guard([&]() -> HRESULT {
    const HRESULT serialized = SerializeDocument(&bytes);
    // The DOM keeps any text it is given; what goes out is XML that a conforming parser reads.
    if (SUCCEEDED(serialized)) bytes = XmlSafeDocument(bytes);
    return serialized;
  });
  if (FAILED(hr)) return hr;
  // An empty result fails, and so does one too large for the 32-bit count that Write takes.
  if (bytes.empty() || bytes.size() >= 0xFFFFFFFFu) return E_FAIL;
  const DWORD cb = static_cast<DWORD>(bytes.size());
  // A short write fails without seeking back, leaving the stream where Write left it.
  if (stream->Write(bytes.data(), cb) != cb) return E_FAIL;
  if (!stream->Seek(static_cast<int64_t>(position), STREAM_SEEK_BEGIN)) return E_FAIL;
  return S_OK;
}

// Answers 1 yet sets nothing; LoadFromBuffer treats the still-null run as no alternative header.
BOOL CServiceProtocolBase::GetAlternativeHeader(const BYTE**, DWORD*) { return 1; }
