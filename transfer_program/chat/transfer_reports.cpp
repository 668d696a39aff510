#include "transfer_program/chat/transfer_reports.h"

std::string CutNoticeText(std::string_view text) {
  if (text.size() <= kNoticeTextMaxBytes) return std::string(text);
  size_t end = kNoticeTextMaxBytes;
  // Back off over continuation bytes to the start of the sequence the cut would split.
  while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}
