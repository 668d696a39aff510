#include "common/logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "common/trace.h"
#include "common/utility_helpers.h"
#include "platform/base/convert.h"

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

CLogging::~CLogging() {
  if (m_hFile >= 0) ::close(m_hFile);
}

bool CLogging::IsOpen() {
  platform::AutoLock lock(m_cs);
  return m_hFile >= 0;
}

HRESULT CLogging::Init() {
  TraceOutput(TRACE_DEBUGGER, 0, u"CLogging::Init enter\n");
  HRESULT hr = S_OK;
  {
    platform::AutoLock lock(m_cs);
    if (m_hFile >= 0) {
      hr = E_FAIL;
    } else {
      WCHAR folder[260];
      DWORD count = 259;
      hr = GetModuleFolder(folder, &count);
      if (SUCCEEDED(hr)) {
        m_pszFileName.assign(folder, count);
        m_pszFileName += m_fileName;
        std::string path = platform::Utf16ToUtf8(m_pszFileName);
        m_hFile = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (m_hFile < 0) {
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
  if (m_hFile < 0) return E_FAIL;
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
  const char* p = reinterpret_cast<const char*>(piece.data());
  size_t left = piece.size() * sizeof(char16_t);
  while (left > 0) {
    ssize_t n = ::write(m_hFile, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return E_FAIL;
    p += n;
    left -= size_t(n);
  }
  ::fdatasync(m_hFile);
  return S_OK;
}
