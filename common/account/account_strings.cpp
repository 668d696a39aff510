#include "common/account/account_strings.h"

#include "platform/res/string_table.h"

const WCHAR* LoadAccountString(UINT id) { return platform::FindString("orbeam", id); }

std::u16string ExpandInserts(std::u16string_view messageTemplate, const std::u16string_view* values, size_t count) {
  std::u16string out;
  for (size_t i = 0; i < messageTemplate.size(); ++i) {
    const char16_t c = messageTemplate[i];
    if (c == u'%' && i + 1 < messageTemplate.size()) {
      const char16_t d = messageTemplate[i + 1];
      if (d >= u'1' && d <= u'9' && size_t(d - u'1') < count) {
        out.append(values[d - u'1']);
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}
