// Percent-encoding of bytes, for form bodies and query texts. ASCII letters and digits
// always stay; a set names the other bytes that stay and what a blank becomes; every
// other byte is written '%' and two upper-case hexadecimal digits. Callers convert text to
// UTF-8 (or another code page) themselves.
#pragma once

#include <string>
#include <string_view>

struct PercentSet {
  std::string_view kept;  // bytes that stay besides ASCII letters and digits
  bool blankAsPlus;       // a blank becomes '+' rather than "%20"
};

// application/x-www-form-urlencoded as HTML forms send it: "*-._" stay, a blank is '+'.
inline constexpr PercentSet kHtmlFormSet{"*-._", true};
// The unreserved characters of a URI: "-._~" stay, a blank is "%20".
inline constexpr PercentSet kUnreservedSet{"-._~", false};
// Letters and digits only, a blank is '+'.
inline constexpr PercentSet kAlphanumericFormSet{"", true};

std::string PercentEncode(std::string_view bytes, const PercentSet& set);
