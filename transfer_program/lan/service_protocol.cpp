/*
 * Keeps one LAN protocol message as an XML store and moves it to and from raw bytes. IUnknown and
 * every ISmartStore slot go straight to the CSmartStore and CXMLSmartStore bases, so reference
 * counting and value access behave as they do there. LoadFromBuffer finds a document inside a
 * received buffer between the header and trailer that a subclass supplies, converts it by
 * m_dwTextEncoding and parses it. SaveToStream serializes the loaded document and leaves the
 * stream where the document starts. CServiceProtocolV2 supplies the key table, which maps numeric
 * ids to XPath, plus the header and trailer bytes.
 */
#include "transfer_program/lan/service_protocol.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "common/settings/smart_store_support.h"
#include "platform/base/convert.h"
#include "transfer_program/lan/protocol_text.h"

namespace {

// "%s" is an item's key: a file's id, a command's or notification's name, a folder's or
// file's name. The key is bound as an XPath variable, never pasted into the path.
#define PROTOCOL_COMMAND u"protocol/commands/command[@name=\"%s\"]"
// String literals concatenate at compile time, so PROTOCOL_PARAM(u"PATH") becomes the command
// pattern plus /params/param[@name="PATH"]. Only the command's name is left as %s, and the param
// name is fixed.
#define PROTOCOL_PARAM(name) PROTOCOL_COMMAND u"/params/param[@name=\"" name u"\"]"
// A row's second column is a parent pattern holding one %s. Its third column is then relative to
// the node the pattern selects, while rows with nullptr there use an absolute path.
constexpr LPCWSTR kCommand = PROTOCOL_COMMAND;
constexpr LPCWSTR kNotification = u"protocol/notifications/notification_command[@name=\"%s\"]";
// Used with the relative paths @id, NAME and SIZE, so for example 0x1000B reads the NAME child of
// the file whose id is the key.
constexpr LPCWSTR kFile = u"protocol/command/Files/file[@id=\"%s\"]";

// Table order is lookup order; 0x10011 and 0x1000F address the same attribute.
const SMART_STORE_KEY kProtocolV2Keys[] = {
    {0x10000, nullptr, u"protocol/@version", 0, VT_BSTR},
    {0x10001, nullptr, u"protocol/@uuid", 0, VT_BSTR},
    {0x10002, nullptr, u"protocol/header/sender/type", 0, VT_BSTR},
    {0x10003, nullptr, u"protocol/header/sender/version", 0, VT_BSTR},
    {0x10004, nullptr, u"protocol/header/sender/name", 0, VT_BSTR},
    {0x10005, nullptr, u"protocol/header/receiver/type", 0, VT_BSTR},
    {0x10006, nullptr, u"protocol/header/receiver/name", 0, VT_BSTR},
    {0x10007, nullptr, u"protocol/header/receiver/version", 0, VT_BSTR},
    {0x10008, nullptr, u"protocol/commands/command/@name", 0, VT_BSTR},
    {0x10009, nullptr, u"protocol/command/@name", 0, VT_BSTR},
    {0x10011, nullptr, u"protocol/command/@port", 0, VT_BSTR},
    {0x10012, nullptr, u"protocol/command/@reason", 0, VT_BSTR},
    {0x1000F, nullptr, u"protocol/command/@port", 0, VT_BSTR},
    {0x10010, nullptr, u"protocol/command/@DeveiceName", 0, VT_BSTR},
    {0x10013, kCommand, u"@name", 0, VT_BSTR},
    {0x1000D, nullptr, u"protocol/command/Files/@note", 0, VT_BSTR},
    {0x1000E, kFile, u"@id", 0, VT_BSTR},
    {0x1000A, nullptr, u"protocol/command/Files/file/@id", 0, VT_BSTR},
    {0x1000B, kFile, u"NAME", 0, VT_BSTR},
    {0x1000C, kFile, u"SIZE", 0, VT_BSTR},
    {0x10014, kCommand, u"@uuid", 0, VT_BSTR},
    {0x10015, nullptr, u"protocol/notifications/notification_command/@name", 0, VT_BSTR},
    {0x10016, kNotification, u"@name", 0, VT_BSTR},
    {0x10017, kNotification, u"@uuid", 0, VT_BSTR},
    {0x10018, kNotification, u"return", 0, VT_UINT},
    {0x10019, kNotification, u"message", 0, VT_BSTR},
    {0x1001A, kNotification, u"file/@name", 0, VT_BSTR},
    {0x1002B, kNotification, u"file/@name", 0, VT_BSTR},
    {0x1001B, kNotification, u"file/@length", 0, VT_BSTR},
    {0x1001D, u"dir[@path=\"%s\"]", u"dir/@path", 0, VT_BSTR},
    {0x1001E, nullptr, u"dir/@path", 0, VT_BSTR},
    {0x1001F, nullptr, u"dir/@name", 0, VT_BSTR},
    {0x10020, nullptr, u"dir/@items", 0, VT_BSTR},
    {0x10021, nullptr, u"dir/@has_parent", 0, VT_BSTR},
    {0x10022, nullptr, u"dir/@outpath", 0, VT_BSTR},
    {0x10023, u"dir", u"dir/@name", 0, VT_BSTR},
    {0x10024, u"dir/dir[@name=\"%s\"]", u"@name", 0, VT_BSTR},
    {0x10025, u"dir/dir[@name=\"%s\"]", u"@items", 0, VT_BSTR},
    {0x10026, u"dir/dir[@name=\"%s\"]", u"@outpath", 0, VT_BSTR},
    {0x10027, u"dir", u"file/@name", 0, VT_BSTR},
    {0x10028, u"dir/file[@name=\"%s\"]", u"@name", 0, VT_BSTR},
    {0x10029, u"dir/file[@name=\"%s\"]", u"@length", 0, VT_BSTR},
    {0x1002A, u"dir/file[@name=\"%s\"]", u"@target", 0, VT_BSTR},
    {0x1002C, PROTOCOL_PARAM(u"EMAIL"), u"@value", 0, VT_BSTR},
    {0x1002D, PROTOCOL_PARAM(u"PASSWORD"), u"@value", 0, VT_BSTR},
    {0x1002E, PROTOCOL_PARAM(u"MACS"), u"@value", 0, VT_BSTR},
    {0x1002F, PROTOCOL_PARAM(u"FREQUENCE"), u"@value", 0, VT_BSTR},
    {0x10030, PROTOCOL_PARAM(u"PATH"), u"@value", 0, VT_BSTR},
    {0x10031, PROTOCOL_PARAM(u"FILETYPE"), u"@value", 0, VT_BSTR},
    {0x10032, PROTOCOL_PARAM(u"NAME"), u"@value", 0, VT_BSTR},
    {0x10033, PROTOCOL_PARAM(u"FILE_NAME"), u"@value", 0, VT_BSTR},
    {0x10035, PROTOCOL_PARAM(u"MACHINE_NAME"), u"@value", 0, VT_BSTR},
    {0x10036, PROTOCOL_PARAM(u"REMARKS"), u"@value", 0, VT_BSTR},
    {0x10037, PROTOCOL_PARAM(u"CID"), u"@value", 0, VT_BSTR},
    {0x10038, PROTOCOL_PARAM(u"SIZE"), u"@value", 0, VT_UINT},
    {0x1001C, PROTOCOL_PARAM(u"FILE_LENGTH"), u"@value", 0, VT_UINT},
    {0x10034, PROTOCOL_PARAM(u"FILE_LENGTH"), u"@value", 0, VT_BSTR},
    {0x10039, PROTOCOL_PARAM(u"MANUFACTURER"), u"@value", 0, VT_BSTR},
    {0x1003A, PROTOCOL_PARAM(u"DID"), u"@value", 0, VT_BSTR},
    {0x1003B, PROTOCOL_PARAM(u"DNAME"), u"@value", 0, VT_BSTR},
    {0x1003C, PROTOCOL_PARAM(u"URL"), u"@value", 0, VT_BSTR},
    {0x1003D, PROTOCOL_PARAM(u"LATEST_PC_WIN_VERSION"), u"@value", 0, VT_BSTR},
    {0x1003E, PROTOCOL_PARAM(u"IP"), u"@value", 0, VT_BSTR},
    {0x1003F, PROTOCOL_PARAM(u"PORT"), u"@value", 0, VT_BSTR},
    {0x10040, PROTOCOL_PARAM(u"DOWNLOADUUID"), u"@value", 0, VT_BSTR},
};
#undef PROTOCOL_PARAM
#undef PROTOCOL_COMMAND
// Pins the row count that GetKeyTable reports. Adding or removing a row has to change this number
// too. Besides 0x10011/0x1000F, the rows 0x1001A/0x1002B share a path, and 0x1001C/0x10034 share
// one under different types.
static_assert(std::size(kProtocolV2Keys) == 65);

// The first position at or after `from` where `needle` starts, or npos.
size_t FindBytes(const BYTE* bytes, size_t count, size_t from, std::string_view needle) {
  // The check from > count comes first so count - from cannot wrap around. With count 10, from 4
  // and a 7-byte needle, only 6 bytes remain, so the result is npos.
  if (needle.empty() || from > count || count - from < needle.size()) return std::string_view::npos;
  const BYTE* end = bytes + count;
  // The predicate compares each char cast to BYTE, so needle bytes above 0x7F match the same
  // unsigned buffer bytes.
  const BYTE* hit = std::search(bytes + from, end, needle.begin(), needle.end(),
                                [](BYTE a, char b) { return a == static_cast<BYTE>(b); });
  return hit == end ? std::string_view::npos : static_cast<size_t>(hit - bytes);
}

// A view over the caller's bytes, with no copy. It is only valid while those bytes live.
std::string_view AsText(const BYTE* bytes, DWORD length) {
  return std::string_view(reinterpret_cast<const char*>(bytes), length);
}

}  // namespace

// Hands out the view's own storage, not a copy, so the text must outlive every use of the pointer.
// Null outputs yield 0, and LoadFromBuffer treats that as failure.
BOOL HandOutDocumentBytes(std::string_view text, const BYTE** bytes, DWORD* length) {
  if (!bytes || !length) return 0;
  *bytes = reinterpret_cast<const BYTE*>(text.data());
  *length = static_cast<DWORD>(text.size());
  return 1;
}

// ---- CServiceProtocol: IUnknown on the store's count

HRESULT CServiceProtocol::QueryInterface(REFIID iid, void** out) {
  // Answers for IServiceProtocol on this object. The reference count it touches is the one AddRef
  // and Release share below.
  return platform::AnswerQueryInterface<IServiceProtocol>(this, iid, out, {});
}

// Both methods use the store base's count, so the interface and the store have one lifetime.
ULONG CServiceProtocol::AddRef() { return CSmartStore::AddRef(); }
ULONG CServiceProtocol::Release() { return CSmartStore::Release(); }

// ---- ISmartStore slots: the store base does the work

HRESULT CServiceProtocol::SetLanguage(LCID lcid) { return CXMLSmartStore::SetLanguage(lcid); }
// Each slot passes its arguments unchanged to CXMLSmartStore and returns its result. The ids
// resolve through the store base.
BOOL CServiceProtocol::HasValue(DWORD id, LPCWSTR parent) { return CXMLSmartStore::HasValue(id, parent); }
HRESULT CServiceProtocol::GetValue(DWORD id, LPCWSTR parent, VARIANT* value) { return CXMLSmartStore::GetValue(id, parent, value); }
HRESULT CServiceProtocol::GetString(DWORD id, LPCWSTR parent, LPWSTR* buffer, DWORD* capacity) { return CXMLSmartStore::GetString(id, parent, buffer, capacity); }
HRESULT CServiceProtocol::GetDouble(DWORD id, LPCWSTR parent, double* value) { return CXMLSmartStore::GetDouble(id, parent, value); }
HRESULT CServiceProtocol::GetInt(DWORD id, LPCWSTR parent, INT* value) { return CXMLSmartStore::GetInt(id, parent, value); }
HRESULT CServiceProtocol::GetUInt(DWORD id, LPCWSTR parent, UINT* value) { return CXMLSmartStore::GetUInt(id, parent, value); }
HRESULT CServiceProtocol::GetTime(DWORD id, LPCWSTR parent, SYSTEMTIME* value) { return CXMLSmartStore::GetTime(id, parent, value); }
HRESULT CServiceProtocol::SetValue(DWORD id, LPCWSTR parent, const VARIANT* value) { return CXMLSmartStore::SetValue(id, parent, value); }
HRESULT CServiceProtocol::SetString(DWORD id, LPCWSTR parent, LPCWSTR value) { return CXMLSmartStore::SetString(id, parent, value); }
HRESULT CServiceProtocol::SetDouble(DWORD id, LPCWSTR parent, double value) { return CXMLSmartStore::SetDouble(id, parent, value); }
HRESULT CServiceProtocol::SetInt(DWORD id, LPCWSTR parent, INT value) { return CXMLSmartStore::SetInt(id, parent, value); }
HRESULT CServiceProtocol::SetUInt(DWORD id, LPCWSTR parent, UINT value) { return CXMLSmartStore::SetUInt(id, parent, value); }
HRESULT CServiceProtocol::SetTime(DWORD id, LPCWSTR parent, const SYSTEMTIME* value) { return CXMLSmartStore::SetTime(id, parent, value); }
HRESULT CServiceProtocol::AddItem(DWORD id, LPCWSTR parent, LPCWSTR key) { return CXMLSmartStore::AddItem(id, parent, key); }
HRESULT CServiceProtocol::GetItemPath(DWORD id, LPCWSTR parent, LPCWSTR key, LPWSTR* buffer, DWORD* capacity) { return CXMLSmartStore::GetItemPath(id, parent, key, buffer, capacity); }
BOOL CServiceProtocol::HasItem(DWORD id, LPCWSTR parent, LPCWSTR key) { return CXMLSmartStore::HasItem(id, parent, key); }
HRESULT CServiceProtocol::GetValueAt(DWORD id, LPCWSTR parent, LPCWSTR key, VARIANT* value) { return CXMLSmartStore::GetValueAt(id, parent, key, value); }
HRESULT CServiceProtocol::GetStringAt(DWORD id, LPCWSTR parent, LPCWSTR key, LPWSTR* buffer, DWORD* capacity) { return CXMLSmartStore::GetStringAt(id, parent, key, buffer, capacity); }
HRESULT CServiceProtocol::GetDoubleAt(DWORD id, LPCWSTR parent, LPCWSTR key, double* value) { return CXMLSmartStore::GetDoubleAt(id, parent, key, value); }
HRESULT CServiceProtocol::GetIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, INT* value) { return CXMLSmartStore::GetIntAt(id, parent, key, value); }
HRESULT CServiceProtocol::GetUIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, UINT* value) { return CXMLSmartStore::GetUIntAt(id, parent, key, value); }
BOOL CServiceProtocol::GetTimeAt(DWORD id, LPCWSTR parent, LPCWSTR key, SYSTEMTIME* value) { return CXMLSmartStore::GetTimeAt(id, parent, key, value); }
HRESULT CServiceProtocol::SetValueAt(DWORD id, LPCWSTR parent, LPCWSTR key, const VARIANT* value) { return CXMLSmartStore::SetValueAt(id, parent, key, value); }
HRESULT CServiceProtocol::SetStringAt(DWORD id, LPCWSTR parent, LPCWSTR key, LPCWSTR value) { return CXMLSmartStore::SetStringAt(id, parent, key, value); }
HRESULT CServiceProtocol::SetDoubleAt(DWORD id, LPCWSTR parent, LPCWSTR key, double value) { return CXMLSmartStore::SetDoubleAt(id, parent, key, value); }
HRESULT CServiceProtocol::SetIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, INT value) { return CXMLSmartStore::SetIntAt(id, parent, key, value); }
HRESULT CServiceProtocol::SetUIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, UINT value) { return CXMLSmartStore::SetUIntAt(id, parent, key, value); }
HRESULT CServiceProtocol::SetTimeAt(DWORD id, LPCWSTR parent, LPCWSTR key, const SYSTEMTIME* value) { return CXMLSmartStore::SetTimeAt(id, parent, key, value); }
BOOL CServiceProtocol::GetFirstItem(DWORD id, LPCWSTR parent, LPWSTR* buffer, DWORD* capacity) { return CXMLSmartStore::GetFirstItem(id, parent, buffer, capacity); }
BOOL CServiceProtocol::GetNextItem(LPWSTR* buffer, DWORD* capacity) { return CXMLSmartStore::GetNextItem(buffer, capacity); }
BOOL CServiceProtocol::RemoveItem(DWORD id, LPCWSTR parent, LPCWSTR key) { return CXMLSmartStore::RemoveItem(id, parent, key); }
HRESULT CServiceProtocol::Save() { return CXMLSmartStore::Save(); }

// ---- Received and sent documents

HRESULT CServiceProtocol::LoadFromBuffer(const BYTE* bytes, DWORD count, DWORD* offset, DWORD* length) {
  // A null or empty buffer fails before any subclass hook is asked.
  if (!bytes || count == 0) return E_INVALIDARG;
  const BYTE* header = nullptr;
  DWORD cbHeader = 0;
  // A subclass must hand out a non-empty header and trailer. Otherwise nothing in the buffer is
  // searched.
  if (!GetDocumentHeader(&header, &cbHeader) || !header || cbHeader == 0) return E_FAIL;
  const BYTE* trailer = nullptr;
  DWORD cbTrailer = 0;
  if (!GetDocumentTrailer(&trailer, &cbTrailer) || !trailer || cbTrailer == 0) return E_FAIL;

  // The first header occurrence wins, and bytes in front of it are skipped. The reported offset
  // tells the caller where the document began.
  size_t start = FindBytes(bytes, count, 0, AsText(header, cbHeader));
  if (start == std::string_view::npos) {
    const BYTE* alternative = nullptr;
    DWORD cbAlternative = 0;
    // For CServiceProtocolV2 this hook succeeds but leaves alternative null, so a buffer without
    // the primary header fails here.
    if (!GetAlternativeHeader(&alternative, &cbAlternative) || !alternative || cbAlternative == 0) return E_FAIL;
    start = FindBytes(bytes, count, 0, AsText(alternative, cbAlternative));
    if (start == std::string_view::npos) return E_FAIL;
    // The matched header's own length is used, so the trailer search below starts past whichever
    // header was found.
    cbHeader = cbAlternative;
  }
  // Starting after the header keeps a trailer that overlaps the header from ending the document
  // early.
  const size_t end = FindBytes(bytes, count, start + cbHeader, AsText(trailer, cbTrailer));
  if (end == std::string_view::npos) return E_FAIL;
  // The count spans from the header's first byte to the trailer's last. For example, start 5,
  // trailer found at 40 and an 11-byte trailer give 46 bytes.
  const size_t cbDocument = end + cbTrailer - start;
  // The limit is checked before any conversion, so an oversized run is never copied.
  if (cbDocument > kMaxProtocolDocument) return E_FAIL;

  // The conversion and parse run inside smart_store::Guard, whose HRESULT becomes the method's
  // result.
  HRESULT hr = smart_store::Guard([&]() -> HRESULT {
    const std::string_view run(reinterpret_cast<const char*>(bytes) + start, cbDocument);
    std::u16string text;
    switch (m_dwTextEncoding) {
      case TEXT_ENCODING_UTF8: text = platform::Utf8ToUtf16(run); break;
      case TEXT_ENCODING_ANSI: platform::MultiByteToWide(platform::CP_ACP, run, text); break;
      case TEXT_ENCODING_UTF16LE:
        // Each byte pair is read little-endian, so 0x41 0x00 becomes u'A'. An odd final byte is
        // dropped.
        for (size_t i = 0; i + 1 < run.size(); i += 2)
          text += char16_t(BYTE(run[i]) | (char16_t(BYTE(run[i + 1])) << 8));
        break;
      default: break;
    }
    // An encoding value outside the three cases leaves the text empty, so it fails the same way as
    // a run that converts to nothing.
    if (text.empty()) return E_FAIL;
    return LoadXmlText(text);
  });
  if (FAILED(hr)) return hr;
  // Offset and length are written only after a successful parse. On failure they keep whatever the
  // caller put there.
  if (offset) *offset = static_cast<DWORD>(start);
  if (length) *length = static_cast<DWORD>(cbDocument);
  return hr;
}

HRESULT CServiceProtocol::SaveToStream(IBasicStream* stream) {
  if (!stream) return E_INVALIDARG;
  // There is nothing to write until a document has been loaded or built.
  if (m_doc.IsNull()) return E_FAIL;
  // The position is taken before writing so the seek below can return to the document's first
  // byte.
  const uint64_t position = stream->GetPosition();
  std::string bytes;
  HRESULT hr = smart_store::Guard([&]() -> HRESULT {
    bytes = protocol_text::Serialize(m_doc);
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  // Below 0xFFFFFFFF the cast to DWORD keeps every byte, and an empty serialization counts as
  // failure.
  if (bytes.empty() || bytes.size() >= 0xFFFFFFFFu) return E_FAIL;
  const DWORD cb = static_cast<DWORD>(bytes.size());
  // A short write fails without seeking back, so the stream is left after the partial bytes.
  if (stream->Write(bytes.data(), cb) != cb) return E_FAIL;
  if (!stream->Seek(static_cast<int64_t>(position), STREAM_SEEK_BEGIN)) return E_FAIL;
  return S_OK;
}

// ---- CServiceProtocolV2

DWORD CServiceProtocolV2::GetKeyTable(const SMART_STORE_KEY** rows) {
  // Rows may be null when only the count is wanted.
  if (rows) *rows = kProtocolV2Keys;
  return static_cast<DWORD>(std::size(kProtocolV2Keys));
}

BOOL CServiceProtocolV2::GetDocumentHeader(const BYTE** bytes, DWORD* length) {
  return HandOutDocumentBytes(kProtocolHeader, bytes, length);
}

BOOL CServiceProtocolV2::GetDocumentTrailer(const BYTE** bytes, DWORD* length) {
  return HandOutDocumentBytes(kProtocolTrailer, bytes, length);
}

// Reports success while handing out nothing. See LoadFromBuffer for the effect.
BOOL CServiceProtocolV2::GetAlternativeHeader(const BYTE**, DWORD*) { return 1; }
