/*
 * Builds the SMS detail pane's header line from the header field table and keeps the last message
 * set, so HeaderLine can rebuild the line at any time from what SetMessage stored.
 */
#include "main_program/frame/detail_message.h"

#include "main_program/frame/frame_tables.h"
#include "main_program/startup/main_strings.h"
#include "platform/base/format.h"

namespace {

struct HeaderField {
  UINT uFormat;
  size_t cchWidth;
};

constexpr HeaderField kHeaderFields[] = {
    {IDS_DETAIL_NUMBER, 25}, {IDS_DETAIL_NAME, 15}, {IDS_DETAIL_DIRECTION, 15}, {IDS_DETAIL_TIME, 25}};

}  // namespace

std::u16string BuildDetailHeader(const std::u16string& number, const std::u16string& name,
                                 const std::u16string& direction, const std::u16string& time) {
  // The pointers follow the table's order, so values[i] fills format i.
  const std::u16string* values[] = {&number, &name, &direction, &time};
  std::u16string line;
  for (size_t i = 0; i < std::size(kHeaderFields); ++i) {
    std::u16string field = platform::Format(LoadMainString(kHeaderFields[i].uFormat), *values[i]);
    // Only short fields are padded. A filled field of 10 characters with width 25 gets 15 blanks;
    // one of 30 characters is kept whole.
    if (field.size() < kHeaderFields[i].cchWidth) field.append(kHeaderFields[i].cchWidth - field.size(), u' ');
    line += field;
    line += u' ';
  }
  return line;
}

HRESULT CDetailMessage::SetMessage(const WCHAR* number, const WCHAR* direction, const WCHAR* name, const WCHAR* time,
                                   const WCHAR* text) {
  if (!number || !direction || !name || !time || !text) return E_INVALIDARG;
  m_header.reset();
  // The header is stored as number, name, direction, time, which is not SetMessage's argument
  // order; HeaderLine depends on this order.
  m_header = std::array<std::u16string, 4>{number, name, direction, time};
  m_text = text;
  return S_OK;
}

std::u16string CDetailMessage::HeaderLine() const {
  if (!m_header) return {};
  const auto& h = *m_header;
  return BuildDetailHeader(h[0], h[1], h[2], h[3]);
}
