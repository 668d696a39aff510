// The message the SMS detail pane shows: a one-line header (number, name, direction and
// time, each padded to its width) and the full text.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/base/types.h"

// The header line of the four texts, in table order: each field's format filled, padded with
// blanks to its width in characters (a longer text is kept whole), then one blank.
std::u16string BuildDetailHeader(const std::u16string& number, const std::u16string& name,
                                 const std::u16string& direction, const std::u16string& time);

class CDetailMessage {
 public:
  // E_INVALIDARG when any argument is null (the previous message stays).
  HRESULT SetMessage(const WCHAR* number, const WCHAR* direction, const WCHAR* name, const WCHAR* time,
                     const WCHAR* text);
  // The pane closed: the header goes, the text stays in the field.
  void Close() { m_header.reset(); }

  // Empty before the first message and after a close.
  std::u16string HeaderLine() const;
  const std::u16string& Text() const { return m_text; }

 private:
  std::optional<std::array<std::u16string, 4>> m_header;  // number, name, direction, time
  std::u16string m_text;
};
