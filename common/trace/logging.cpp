#include "common/trace/logging.h"

#include <new>

#include "common/trace/trace.h"
#include "platform/base/convert.h"
#include "platform/fs/module_path.h"

namespace {
// One append holds at most this many characters (the rest goes in further appends).
constexpr size_t kAppendChars = 2047;
}  // namespace

__attribute__((weak)) const WCHAR* ModuleLogFileName() { return u"Vantyx.log"; }

CLogging& CLogging::Module() {
  // Constructed once and never destroyed, so trace calls made while the process exits
  // (from other threads or static destructors) still find a valid object.
  alignas(CLogging) static unsigned char storage[sizeof(CLogging)];
  static CLogging* instance = new (storage) CLogging(ModuleLogFileName());
  return *instance;
}

bool CLogging::IsOpen() {
  platform::AutoLock lock(m_cs);
  return m_hFile.IsOpen();
}

HRESULT CLogging::Init() {
  TraceOutput(TRACE_DEBUGGER, 0, u"CLogging::Init enter\n");
  HRESULT hr = S_OK;
  {
    platform::AutoLock lock(m_cs);
    if (m_hFile.IsOpen()) {
      hr = E_FAIL;
    } else {
      // Beside the executable of the process (not of the library).
      m_pszFileName = platform::Utf8ToUtf16(platform::GetExecutableFolder());
      hr = m_pszFileName.empty() ? E_FAIL : S_OK;
      if (SUCCEEDED(hr)) {
        m_pszFileName += m_fileName;
        std::string path = platform::Utf16ToUtf8(m_pszFileName);
        if (!m_hFile.Open(path, platform::GENERIC_WRITE, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                          platform::OPEN_ALWAYS)) {
          TraceOutput(TRACE_DEBUGGER, 0, u"CLogging::Init - CreateFile fails - FileName is %s", m_pszFileName);
          hr = E_FAIL;
        }
      }
    }
  }
  TraceOutput(TRACE_DEBUGGER, 0, u"CLogging::Init exit hr(0x%x)\n", hr);
  return hr;
}

HRESULT CLogging::Write(std::u16string_view text) {
  platform::AutoLock lock(m_cs);
  if (!m_hFile.IsOpen()) return E_FAIL;
  // Long text is split into several appends rather than cut.
  do {
    std::u16string_view piece = text.substr(0, kAppendChars);
    text.remove_prefix(piece.size());
    HRESULT hr = AppendPiece(piece);
    if (FAILED(hr)) return hr;
  } while (!text.empty());
  return S_OK;
}

HRESULT CLogging::AppendPiece(std::u16string_view piece) {
  // The file is UTF-16LE; the host is little-endian, so the units are written as they are.
  // Each append goes to the current end, also when other processes append to the file.
  const DWORD bytes = DWORD(piece.size() * sizeof(char16_t));
  DWORD done = 0;
  if (!m_hFile.Seek(0, platform::FILE_END) || !m_hFile.Write(piece.data(), bytes, &done) || done != bytes)
    return E_FAIL;
  m_hFile.Flush();
  return S_OK;
}
