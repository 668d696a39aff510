// CTextLineReader: lines of a UTF-16 little-endian text stream, for the CSV import. A
// line ends at CR, LF or CR LF, or where the stream ends (also on a single odd byte). The
// returned text lives in the reader until its next call; one reader per import, so two
// imports never share a buffer.
#pragma once

#include <memory>

#include "common/streams/basic_stream.h"

class CTextLineReader {
 public:
  // The buffer grows geometrically up to this many characters; a longer line is handed
  // out in pieces of this length.
  static constexpr DWORD kMaxLineLength = 16u * 1024 * 1024;

  CTextLineReader() = default;
  CTextLineReader(const CTextLineReader&) = delete;
  CTextLineReader& operator=(const CTextLineReader&) = delete;

  // The next line without its line break (empty for an empty line), or null when the
  // stream ended before any character, and on a null stream or no memory.
  const WCHAR* ReadTextLine(IBasicStream* stream);

 private:
  bool Grow();

  std::unique_ptr<WCHAR[]> m_buffer;
  DWORD m_capacity = 0;  // characters, the terminator included
};
