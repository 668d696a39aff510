// CLogging: the module's append-only log file (UTF-16LE, no byte-order mark) in the folder
// of the host executable. One instance per module; it opens on the first trace line that
// asks for the file and stays open for the life of the process.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "platform/fs/file.h"
#include "platform/sync/critical_section.h"

class CLogging {
 public:
  // fileName: the module's log file name, e.g. u"VantyxStorage.log".
  explicit CLogging(std::u16string_view fileName) : m_fileName(fileName) {}
  CLogging(const CLogging&) = delete;
  CLogging& operator=(const CLogging&) = delete;

  // S_OK; E_FAIL when already open, when the host's folder is unknown or the file
  // cannot be opened (then the next Init tries again).
  HRESULT Init();
  // Appends finished text at the end of the file; E_FAIL when closed or short.
  HRESULT Write(std::u16string_view text);
  bool IsOpen();

  // The instance of this module.
  static CLogging& Module();

 private:
  HRESULT AppendPiece(std::u16string_view piece);

  platform::File m_hFile;
  std::u16string m_pszFileName;  // full path, set on the first opening attempt
  std::u16string m_fileName;
  platform::CriticalSection m_cs;
};

// The module's log file name. Each module that links the common library defines its own
// (a strong definition overrides the default "Vantyx.log").
const WCHAR* ModuleLogFileName();
