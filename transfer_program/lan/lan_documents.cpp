/*
 * Builds, sends and reads the command channel's protocol documents. Documents are loaded from
 * string-resource templates, and AppendOfferedFile adds one file's id, name and size entries.
 * SendProtocolDocument formats the stream's unread bytes as lines and sends them in a loop. The
 * two readers append socket bytes at the stream's end while keeping its read position, and
 * ParseProtocolDocument then loads one document from that position and moves past it.
 */
#include "transfer_program/lan/lan_documents.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/xml/xml_safe_text.h"
#include "platform/base/format.h"
#include "platform/res/string_table.h"
#include "transfer_program/lan/protocol_text.h"
#include "transfer_program/lan/service_device.h"

namespace {

// Templates longer than this are not loaded.
constexpr size_t kMaxTemplate = 4095;

template <class Document>
HRESULT CreateFromTemplate(IServiceProtocol** out, UINT resourceId) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  LPCWSTR text = platform::FindString("parcelwing", resourceId);
  // A missing resource and one longer than kMaxTemplate characters both give E_FAIL, with *out
  // left null.
  if (!text || std::u16string_view(text).size() > kMaxTemplate) return E_FAIL;
  auto document = platform::ComPtr<Document>::Attach(new (std::nothrow) Document);
  if (!document) return E_OUTOFMEMORY;
  const HRESULT hr = document->LoadXML(text);
  // A success code other than S_OK also counts as failure and becomes E_FAIL; *out stays null.
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  *out = document.Detach();
  return S_OK;
}

}  // namespace

HRESULT CLanDocuments::CreateProtocolDocument(IServiceProtocol** document, UINT resourceId) {
  return CreateFromTemplate<CServiceProtocolV2>(document, resourceId);
}

HRESULT CLanDocuments::CreateDeviceDocument(IServiceProtocol** document, UINT resourceId) {
  return CreateFromTemplate<CServiceDevice>(document, resourceId);
}

HRESULT CLanDocuments::AppendOfferedFile(IServiceProtocol* document, LPCWSTR id, LPCWSTR name, uint64_t size) {
  if (!document || !id || !name) return E_INVALIDARG;
  // Every document of the program is a CServiceProtocol; AppendValue is outside the slots.
  auto* store = static_cast<CServiceProtocol*>(document);
  // The id is escaped once, and that same escaped text keys the name and size entries, so the
  // three entries of one file match.
  const std::u16string safeId = XmlSafeText(id);
  HRESULT hr = store->AppendValue(PROTOCOL_FILE_ID, nullptr, safeId.c_str());
  if (FAILED(hr)) return hr;
  hr = store->SetStringAt(PROTOCOL_FILE_NAME, nullptr, safeId.c_str(), XmlSafeText(name).c_str());
  if (FAILED(hr)) return hr;
  const std::u16string sizeText = platform::Format(u"%lu", static_cast<DWORD>(size));
  return store->SetStringAt(PROTOCOL_FILE_SIZE, nullptr, safeId.c_str(), sizeText.c_str());
}

HRESULT CLanDocuments::SendProtocolDocument(IBasicStream* stream, platform::SOCKET s, DWORD pauseMs) {
  if (!stream) return E_INVALIDARG;
  const uint64_t position = stream->GetPosition();
  const uint64_t length = stream->GetLength();
  // An empty remainder, or one longer than kMaxProtocolDocument, sends nothing and returns 1; 0
  // means every formatted byte went out.
  if (position >= length || length - position > kMaxProtocolDocument) return 1;
  const DWORD count = static_cast<DWORD>(length - position);
  const BYTE* bytes = stream->GetBuffer(static_cast<DWORD>(position), count);
  if (!bytes) return 1;
  std::string lines;
  if (!protocol_text::FormatProtocolText(std::string_view(reinterpret_cast<const char*>(bytes), count), &lines))
    return 1;
  size_t sent = 0;
  while (sent < lines.size()) {
    const int n = platform::SendSocket(s, lines.data() + sent, lines.size() - sent);
    if (n <= 0) return 1;
    sent += static_cast<size_t>(n);
    // The pause follows every send, the last one included, so a document sent in one piece still
    // costs one pauseMs.
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return 0;
}

namespace {

constexpr DWORD kReadPiece = 4096;

// Appends one receive of up to `size` bytes: S_OK, S_FALSE when the peer closed, E_FAIL.
HRESULT AppendReceived(IBasicStream* stream, platform::SOCKET s, DWORD size) {
  const uint64_t length = stream->GetLength();
  if (length >= kMaxProtocolDocument) return E_FAIL;
  // The read is capped by the room left under kMaxProtocolDocument and by the buffer: with 100
  // bytes of room, a request for 4096 becomes 100.
  size = static_cast<DWORD>(std::min<uint64_t>(size, kMaxProtocolDocument - length));
  BYTE buffer[kReadPiece];
  const int n = platform::ReceiveSocket(s, buffer, std::min<DWORD>(size, kReadPiece));
  if (n < 0) return E_FAIL;
  if (n == 0) return S_FALSE;
  // The bytes go to the stream's end, so unread bytes ahead of them stay where they are; the
  // callers' KeepPosition puts the read position back.
  if (!stream->Seek(0, STREAM_SEEK_END)) return E_FAIL;
  return stream->Write(buffer, static_cast<DWORD>(n)) == static_cast<DWORD>(n) ? S_OK : E_FAIL;
}

HRESULT ReceivePending(IBasicStream* stream, platform::SOCKET s) {
  const int pending = platform::SocketBytesAvailable(s);
  // A count of 0 counts as failure here, so a read without waiting on a quiet socket gives E_FAIL.
  if (pending <= 0) return E_FAIL;
  return AppendReceived(stream, s, static_cast<DWORD>(pending));
}

// Runs a reader and puts the stream's position back.
template <class Read>
HRESULT KeepPosition(IBasicStream* stream, Read read) {
  // The position is restored whatever the reader returns, so a later parse starts at the same
  // unread bytes.
  const uint64_t position = stream->GetPosition();
  const HRESULT hr = read();
  stream->Seek(static_cast<int64_t>(position), STREAM_SEEK_BEGIN);
  return hr;
}

}  // namespace

HRESULT CLanDocuments::ReadReplyBytes(IBasicStream* stream, BOOL wait, platform::SOCKET s, DWORD pauseMs) {
  if (!stream) return E_INVALIDARG;
  return KeepPosition(stream, [&]() -> HRESULT {
    if (!wait) return ReceivePending(stream, s);
    // Each round sleeps pauseMs, then does a blocking receive of up to 4096 bytes, and the loop
    // ends once nothing more is buffered; a closed peer gives S_FALSE.
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      const HRESULT hr = AppendReceived(stream, s, kReadPiece);
      if (hr != S_OK) return hr;
      const int pending = platform::SocketBytesAvailable(s);
      if (pending < 0) return E_FAIL;
      if (pending == 0) return S_OK;
    }
  });
}

HRESULT CLanDocuments::ReadCommandBytes(IBasicStream* stream, BOOL wait, platform::SOCKET s, DWORD timeoutMs) {
  if (!stream) return E_INVALIDARG;
  return KeepPosition(stream, [&]() -> HRESULT {
    if (!wait) return ReceivePending(stream, s);
    for (;;) {
      // Each round waits up to timeoutMs for data; a quiet wait ends the read with S_OK and
      // whatever was gathered so far.
      switch (platform::WaitSocketReadable(s, static_cast<int>(timeoutMs))) {
        case platform::WaitResult::TimedOut: return S_OK;
        case platform::WaitResult::Failed: return E_FAIL;
        case platform::WaitResult::Ready: break;
      }
      const HRESULT hr = AppendReceived(stream, s, kReadPiece);
      if (hr != S_OK) return hr;
    }
  });
}

BOOL CLanDocuments::ParseProtocolDocument(IBasicStream* stream, IServiceProtocol** out, IServiceProtocol* document) {
  if (!stream || !out || !document) return 0;
  const uint64_t position = stream->GetPosition();
  const uint64_t length = stream->GetLength();
  // LoadFromBuffer takes a DWORD length, so the remainder must fit one.
  if (position >= length || length - position > 0xFFFFFFFFull) return 0;
  const DWORD count = static_cast<DWORD>(length - position);
  const BYTE* bytes = stream->GetBuffer(static_cast<DWORD>(position), count);
  if (!bytes) return 0;
  DWORD offset = 0, cbDocument = 0;
  const HRESULT hr = document->LoadFromBuffer(bytes, count, &offset, &cbDocument);
  if (FAILED(hr)) {
    // After a failed load the bytes stay unread, so a later call can try again once more data has
    // been appended.
    stream->Seek(static_cast<int64_t>(position), STREAM_SEEK_BEGIN);
    return 0;
  }
  // A run between header and trailer that does not parse is passed over, so that it is
  // not found again.
  stream->Seek(static_cast<int64_t>(position + offset + cbDocument), STREAM_SEEK_BEGIN);
  // A success code other than S_OK still moves past the run but returns 0 with *out untouched; on
  // S_OK the caller gets its own added reference to the document.
  if (hr != S_OK) return 0;
  document->AddRef();
  *out = document;
  return 1;
}
