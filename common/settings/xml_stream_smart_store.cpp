/*
 * Backs a CXMLSmartStore with an IBasicStream. InitStream reads the whole stream, decodes it while
 * recording the code page and whether a UTF-8 byte-order mark was present, and parses the text.
 * Save writes the document back in the same form: UTF-8 with the mark if it had one, or else
 * UTF-16 in little-endian byte order, each followed by a zero terminator. Save needs a successful
 * InitStream first and returns E_UNEXPECTED until then.
 */
#include "common/settings/xml_stream_smart_store.h"

#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "common/settings/smart_store_support.h"
#include "common/trace/trace.h"
#include "platform/base/convert.h"

namespace {

bool WriteAll(IBasicStream* stream, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // Each Write gets at most 0x40000000 bytes, so the count fits a DWORD; a short write stops the
    // loop with false.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 0x40000000u));
    const DWORD written = stream->Write(bytes.data() + done, chunk);
    if (written != chunk) return false;
    done += written;
  }
  return true;
}

bool IsBlankText(std::u16string_view text) {
  return text.find_first_not_of(u" \t\r\n") == std::u16string_view::npos;
}

}  // namespace

HRESULT CXMLStreamSmartStore::InitStream(IBasicStream* stream) {
  if (!stream) return E_INVALIDARG;
  m_stream = platform::ComPtr<IBasicStream>(stream);
  m_codePage = 0;
  m_bUtf8Mark = true;
  const uint64_t length = stream->GetLength();
  std::unique_ptr<BYTE[]> content;
  HRESULT hr = smart_store::Guard([&]() -> HRESULT {
    // The whole stream is read with one DWORD count.
    if (length > 0xFFFFFFFFull) return E_FAIL;
    // At least one byte is allocated, so an empty stream still gets a buffer.
    content.reset(new (std::nothrow) BYTE[length ? length : 1]);
    if (!content) return E_OUTOFMEMORY;
    if (!stream->Seek(0, STREAM_SEEK_BEGIN)) return E_FAIL;
    if (length && stream->Read(content.get(), static_cast<DWORD>(length)) != length) return E_FAIL;
    const std::u16string xml =
        smart_store::DecodeXmlBytes(content.get(), static_cast<size_t>(length), &m_codePage, &m_bUtf8Mark);
    const HRESULT loaded = LoadXmlText(xml);
    // S_FALSE means the text did not parse. Blank text, such as a stream holding only "\r\n", is
    // accepted as an empty document with S_FALSE, while text like "<a" is reported as damaged.
    if (loaded != S_FALSE || IsBlankText(xml)) return loaded;
    // Text that was written and does not parse is damage, never an empty document.
    m_doc = platform::XmlDocument();
    return E_DOCUMENT_DAMAGED;
  });
  if (FAILED(hr)) {
    TraceOutput(TRACE_DEBUGGER | TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                u"CXMLStreamSmartStore::InitStream fail file size = %d pSetting = %d \r\n",
                static_cast<int>(length), content ? 1 : 0);
  }
  return hr;
}

HRESULT CXMLStreamSmartStore::Save() {
  if (!m_stream || m_doc.IsNull()) return E_UNEXPECTED;
  return smart_store::Guard([&]() -> HRESULT {
    const std::u16string xml = m_doc.Xml();
    if (xml.empty()) return E_FAIL;
    std::string bytes;
    if (m_codePage == platform::CP_UTF8) {
      if (m_bUtf8Mark) bytes = "\xEF\xBB\xBF";
      bytes += platform::Utf16ToUtf8(xml);
      bytes += '\0';
    } else {
      bytes.reserve((xml.size() + 1) * 2);
      for (char16_t c : xml) {
        // The low byte is written before the high byte, giving little-endian UTF-16.
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
      }
      bytes.append(2, '\0');
    }
    if (!m_stream->Seek(0, STREAM_SEEK_BEGIN)) return E_FAIL;
    if (!WriteAll(m_stream.Get(), bytes)) return E_FAIL;
    // The length is set after writing, which cuts off any tail left from longer old content.
    if (!m_stream->SetLength(bytes.size())) return E_FAIL;
    // Only m_bChanged is cleared; m_bModified keeps its value.
    m_bChanged = false;
    return S_OK;
  });
}
