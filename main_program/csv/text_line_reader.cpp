/*
 * Reads one line at a time from a little-endian UTF-16 stream, two bytes per unit, into a buffer
 * that the reader owns and grows on demand.
 */
#include "main_program/csv/text_line_reader.h"

#include <new>

namespace {

constexpr DWORD kFirstCapacity = 1024;

bool ReadUnit(IBasicStream* stream, WCHAR* unit) {
  BYTE bytes[2];
  if (stream->Read(bytes, 2) != 2) return false;
  *unit = WCHAR(bytes[0] | (bytes[1] << 8));
  return true;
}

}  // namespace

bool CTextLineReader::Grow() {
  if (m_capacity > kMaxLineLength) return false;
  // Capacity doubles from 1024 units and is clamped to kMaxLineLength + 1, so the longest piece
  // plus its terminator fits. Past that size, Grow fails at once.
  DWORD capacity = m_capacity ? m_capacity * 2 : kFirstCapacity;
  if (capacity > kMaxLineLength + 1) capacity = kMaxLineLength + 1;
  std::unique_ptr<WCHAR[]> grown(new (std::nothrow) WCHAR[capacity]);
  if (!grown) return false;
  for (DWORD i = 0; i < m_capacity; ++i) grown[i] = m_buffer[i];
  m_buffer = std::move(grown);
  m_capacity = capacity;
  return true;
}

const WCHAR* CTextLineReader::ReadTextLine(IBasicStream* stream) {
  if (!stream) return nullptr;
  if (!m_buffer && !Grow()) return nullptr;
  DWORD length = 0;
  bool lineBreak = false;
  WCHAR unit = 0;
  while (length < kMaxLineLength && ReadUnit(stream, &unit)) {
    if (unit == u'\r') {
      WCHAR next = 0;
      // A CR not followed by LF steps back over the unit just read, so that unit begins the next
      // line. At the end of the stream there is nothing to undo.
      if (ReadUnit(stream, &next) && next != u'\n') stream->Seek(-2, STREAM_SEEK_CURRENT);
      lineBreak = true;
      break;
    }
    if (unit == u'\n') {
      lineBreak = true;
      break;
    }
    if (length + 1 >= m_capacity && !Grow()) return nullptr;
    m_buffer[length++] = unit;
  }
  m_buffer[length] = 0;
  if (length == 0 && !lineBreak) return nullptr;
  return m_buffer.get();
}
