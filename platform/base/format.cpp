/*
 * Implements printf-style and message-style formatting over an array of typed FormatArg values,
 * producing UTF-16 text. A Formatter walks its format once and appends to m_out. Run parses each
 * conversion with ParseSpec, takes the '*' width, the '*' precision and then the value in argument
 * order through NextSequential, and passes them to Emit. RunMessage picks arguments by number
 * through Insert, which either parses a "!spec!" or chooses a conversion from the argument's kind.
 * Emit dispatches by letter to a writer that ends in Pad, and a missing argument or an unprintable
 * kind appends kFormatPlaceholder instead.
 */
#include "platform/base/format.h"

#include <algorithm>
#include <charconv>

#include "platform/base/convert.h"

namespace platform {

namespace {

// A width or precision is -1 when absent and -2 for '*' until NextSequential replaces it with an
// argument's value; conv holds the conversion letter.
struct Conversion {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = -1;
  int precision = -1;
  enum class Len { None, H, HH, L, LL, W } len = Len::None;
  char16_t conv = 0;
};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Each object formats once, because Run and RunMessage both move m_out out. m_next counts the
// arguments Run has taken so far.
class Formatter {
 public:
  // Only a view of the format and a pointer to the arguments are kept, so both must outlive the
  // call.
  Formatter(std::u16string_view f, const FormatArg* a, size_t n) : m_fmt(f), m_args(a), m_count(n) {}

  // A '%' that does not begin a valid spec is copied, and scanning resumes at the next character,
  // so "%q" prints as "%q".
  std::u16string Run() {
    size_t i = 0;
    while (i < m_fmt.size()) {
      const char16_t c = m_fmt[i];
      if (c != u'%' || i + 1 >= m_fmt.size()) {  // text, or a lone trailing '%'
        m_out += c;
        ++i;
        continue;
      }
      if (m_fmt[i + 1] == u'%') {
        m_out += u'%';
        i += 2;
        continue;
      }
      Conversion spec;
      size_t end = 0;
      // On success, end is one past the conversion letter: for "%-5d" at i, ParseSpec starts at
      // i+1 and end becomes i+4.
      if (ParseSpec(i + 1, spec, end)) {
        Emit(spec, NextSequential(spec));
        i = end;
        continue;
      }
      m_out += c;  // not a conversion: printed as it stands
      ++i;
    }
    return std::move(m_out);
  }

  // At most two digits are read. "%123" inserts argument 12 and then copies '3', and "%1x" inserts
  // argument 1 and then copies 'x'.
  std::u16string RunMessage() {
    size_t i = 0;
    while (i < m_fmt.size()) {
      const char16_t c = m_fmt[i];
      if (c != u'%' || i + 1 >= m_fmt.size()) {
        m_out += c;
        ++i;
        continue;
      }
      const char16_t d = m_fmt[i + 1];
      // Everything after "%0" is dropped, including later inserts.
      if (d == u'0') break;
      // The '%' is dropped and the following character is kept, so "%%" gives '%' and "%n" gives
      // 'n'.
      if (!IsDigit(d)) {
        m_out += d;
        i += 2;
        continue;
      }
      size_t index = size_t(d - u'0');
      i += 2;
      if (i < m_fmt.size() && IsDigit(m_fmt[i])) index = index * 10 + size_t(m_fmt[i++] - u'0');
      i = Insert(i, index);
    }
    return std::move(m_out);
  }

 private:
  // Parses flags, width, precision, length and conversion starting at pos.
  bool ParseSpec(size_t pos, Conversion& s, size_t& end) {
    // Flags may repeat in any order. Widths and precisions saturate at 4096, so "%99999d" pads to
    // 4096, and a '.' with no digits means precision 0. The result is false, with end untouched,
    // when the text runs out or the letter is not one of those listed. For example, a trailing
    // "%5" fails.
    size_t i = pos;
    const size_t n = m_fmt.size();
    for (; i < n; ++i) {
      char16_t c = m_fmt[i];
      if (c == u'-') s.left = true;
      else if (c == u'+') s.plus = true;
      else if (c == u' ') s.space = true;
      else if (c == u'#') s.alt = true;
      else if (c == u'0') s.zero = true;
      else break;
    }
    if (i < n && m_fmt[i] == u'*') {
      s.width = -2;
      ++i;
    } else {
      int w = 0;
      bool any = false;
      while (i < n && IsDigit(m_fmt[i])) {
        w = std::min(w * 10 + int(m_fmt[i] - u'0'), 4096);
        any = true;
        ++i;
      }
      if (any) s.width = w;
    }
    if (i < n && m_fmt[i] == u'.') {
      ++i;
      if (i < n && m_fmt[i] == u'*') {
        s.precision = -2;
        ++i;
      } else {
        int p = 0;
        while (i < n && IsDigit(m_fmt[i])) {
          p = std::min(p * 10 + int(m_fmt[i] - u'0'), 4096);
          ++i;
        }
        s.precision = p;
      }
    }
    if (i < n) {
      std::u16string_view rest = m_fmt.substr(i);
      // Longer prefixes are tried before their first letters, so "I64", "ll" and "hh" are not read
      // as 'I', 'l' and 'h'. "I32" is skipped but leaves len at None.
      if (rest.starts_with(u"I64") || rest.starts_with(u"ll")) {
        s.len = Conversion::Len::LL;
        i += rest.starts_with(u"I64") ? 3 : 2;
      } else if (rest.starts_with(u"I32")) {
        i += 3;
      } else if (rest.starts_with(u"hh")) {
        s.len = Conversion::Len::HH;
        i += 2;
      } else if (rest[0] == u'h') {
        s.len = Conversion::Len::H;
        ++i;
      } else if (rest[0] == u'l' || rest[0] == u'L') {
        s.len = Conversion::Len::L;
        ++i;
      } else if (rest[0] == u'w') {
        s.len = Conversion::Len::W;
        ++i;
      } else if (rest[0] == u'I' || rest[0] == u'z' || rest[0] == u'j' || rest[0] == u't') {
        s.len = Conversion::Len::LL;
        ++i;
      }
    }
    if (i >= n) return false;
    char16_t c = m_fmt[i];
    if (std::u16string_view(u"diouxXcCsSpeEfFgGaA").find(c) == std::u16string_view::npos) return false;
    s.conv = c;
    end = i + 1;
    return true;
  }

  // A negative '*' width becomes left alignment with its magnitude, so -8 gives left-aligned width
  // 8. A negative '*' precision means no precision. A missing '*' argument gives width 0 or no
  // precision.
  const FormatArg* NextSequential(Conversion& s) {
    if (s.width == -2) {
      const FormatArg* w = Take();
      s.width = IntegerValue(w, 0);
      if (s.width < 0) {
        s.left = true;
        s.width = -s.width;
      }
      s.width = std::min(s.width, 4096);
    }
    if (s.precision == -2) {
      const FormatArg* p = Take();
      int v = IntegerValue(p, -1);
      s.precision = v < 0 ? -1 : std::min(v, 4096);
    }
    return Take();
  }

  // Returns nullptr once the arguments are used up, and Emit prints that as the placeholder.
  const FormatArg* Take() { return m_next < m_count ? &m_args[m_next++] : nullptr; }

  // Values are clamped to ±4096 before narrowing to int, so large 64-bit values cannot overflow;
  // non-integer kinds give the fallback.
  static int IntegerValue(const FormatArg* a, int fallback) {
    if (!a) return fallback;
    if (a->kind == FormatArg::Kind::Signed) return int(std::clamp<int64_t>(a->i, -4096, 4096));
    if (a->kind == FormatArg::Kind::Unsigned) return int(std::min<uint64_t>(a->u, 4096));
    return fallback;
  }

  // "%N" or "%N!spec!": argument N (1-based), as text unless a spec is given.
  size_t Insert(size_t pos, size_t index) {
    // index is at least 1, because RunMessage stops at "%0"; an index past the count gives
    // nullptr. A "!spec!" is used only when it parses to its closing mark with no '*'. Otherwise
    // pos still points at the '!', so the marks and their contents are copied as literal text
    // after the argument.
    const FormatArg* a = index <= m_count ? &m_args[index - 1] : nullptr;
    Conversion spec;
    if (pos < m_fmt.size() && m_fmt[pos] == u'!') {
      size_t close = m_fmt.find(u'!', pos + 1);
      if (close != std::u16string_view::npos) {
        std::u16string_view inner = m_fmt.substr(pos + 1, close - pos - 1);
        // A Formatter over only the inner text lets end be compared with its length. It needs no
        // arguments because '*' is refused.
        Formatter sub(inner, nullptr, 0);
        size_t end = 0;
        if (sub.ParseSpec(0, spec, end) && end == inner.size() && spec.width != -2 && spec.precision != -2) {
          Emit(spec, a);
          return close + 1;
        }
      }
    }
    if (!a) {
      m_out += kFormatPlaceholder;
      return pos;
    }
    switch (a->kind) {
      case FormatArg::Kind::Signed: spec.conv = u'd'; break;
      case FormatArg::Kind::Unsigned: spec.conv = u'u'; break;
      case FormatArg::Kind::Double: spec.conv = u'f'; break;
      case FormatArg::Kind::Pointer: spec.conv = u'p'; break;
      case FormatArg::Kind::WideChar: spec.conv = u'c'; break;
      default: spec.conv = u's'; break;
    }
    Emit(spec, a);
    return pos;
  }

  // A body at least as long as the width is appended unchanged, and '-' takes precedence over '0'.
  // Zero padding applies only to numbers without a precision and is inserted after the first
  // signLen characters, so "-42" at width 6 gives "-00042".
  void Pad(std::u16string_view body, const Conversion& s, bool numeric, size_t signLen = 0) {
    size_t w = s.width > 0 ? size_t(s.width) : 0;
    if (body.size() >= w) {
      m_out += body;
    } else if (s.left) {
      m_out += body;
      m_out.append(w - body.size(), u' ');
    } else if (numeric && s.zero && s.precision < 0) {
      m_out += body.substr(0, signLen);
      m_out.append(w - body.size(), u'0');
      m_out += body.substr(signLen);
    } else {
      m_out.append(w - body.size(), u' ');
      m_out += body;
    }
  }

  // Only letters admitted by ParseSpec arrive here, so d, i, o, u, x and X all reach EmitInteger.
  void Emit(const Conversion& s, const FormatArg* a) {
    if (!a) {
      m_out += kFormatPlaceholder;
      return;
    }
    switch (s.conv) {
      case u's':
      case u'S': EmitText(s, a); return;
      case u'c':
      case u'C': EmitChar(s, a); return;
      case u'p': EmitPointer(s, a); return;
      case u'e': case u'E': case u'f': case u'F': case u'g': case u'G': case u'a': case u'A':
        EmitDouble(s, a);
        return;
      default: EmitInteger(s, a); return;
    }
  }

  // Either text kind prints for 's' or 'S', and narrow text is decoded as UTF-8. A null pointer of
  // either text kind, or a null Pointer argument, prints "(null)". Precision limits the output to
  // that many UTF-16 units.
  void EmitText(const Conversion& s, const FormatArg* a) {
    std::u16string tmp;
    std::u16string_view text;
    if (a->kind == FormatArg::Kind::WideText) {
      if (!a->ws) text = u"(null)";
      else text = a->length == FormatArg::npos ? std::u16string_view(a->ws) : std::u16string_view(a->ws, a->length);
    } else if (a->kind == FormatArg::Kind::NarrowText) {
      if (!a->ns) {
        text = u"(null)";
      } else {
        std::string_view n = a->length == FormatArg::npos ? std::string_view(a->ns) : std::string_view(a->ns, a->length);
        tmp = Utf8ToUtf16(n);
        text = tmp;
      }
    } else if (a->kind == FormatArg::Kind::Pointer && a->p == nullptr) {
      text = u"(null)";
    } else {
      m_out += kFormatPlaceholder;
      return;
    }
    if (s.precision >= 0 && text.size() > size_t(s.precision)) text = text.substr(0, size_t(s.precision));
    Pad(text, s, false);
  }

  void EmitChar(const Conversion& s, const FormatArg* a) {
    char16_t c;
    if (a->kind == FormatArg::Kind::WideChar || a->kind == FormatArg::Kind::Unsigned) c = char16_t(a->u);
    else if (a->kind == FormatArg::Kind::Signed) c = char16_t(a->i);
    else {
      m_out += kFormatPlaceholder;
      return;
    }
    // 'C' or an 'h' prefix keeps only the low byte, so 0x141 prints as 'A' (U+0041).
    if (s.conv == u'C' || s.len == Conversion::Len::H) c = char16_t(uint8_t(c));
    char16_t buf[1] = {c};
    Pad(std::u16string_view(buf, 1), s, false);
  }

  // Prints upper-case hex, zero-filled on the left to 16 digits: 0x1a2b becomes
  // "0000000000001A2B". Integer kinds print their raw bits. Pad is told the value is not numeric,
  // so only width and '-' take effect.
  void EmitPointer(const Conversion& s, const FormatArg* a) {
    uint64_t v;
    if (a->kind == FormatArg::Kind::Pointer) v = reinterpret_cast<uintptr_t>(a->p);
    else if (a->kind == FormatArg::Kind::WideText) v = reinterpret_cast<uintptr_t>(a->ws);
    else if (a->kind == FormatArg::Kind::NarrowText) v = reinterpret_cast<uintptr_t>(a->ns);
    else if (a->kind == FormatArg::Kind::Unsigned || a->kind == FormatArg::Kind::Signed) v = a->u;
    else {
      m_out += kFormatPlaceholder;
      return;
    }
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof(buf), v, 16);
    std::u16string body(size_t(16 - std::min<ptrdiff_t>(16, r.ptr - buf)), u'0');
    for (char* p = buf; p < r.ptr; ++p) body += char16_t(*p >= 'a' ? *p - 32 : *p);
    Pad(body, s, false);
  }

  // The value is masked to a width taken from the length prefix or the argument's own bits. With
  // "%hhu", -1 masks to 255. For 'd' and 'i' the value is sign-extended back from that width and
  // its magnitude is printed after a '-', so "%hhd" of 255 prints "-1".
  void EmitInteger(const Conversion& s, const FormatArg* a) {
    bool isSigned;
    uint64_t raw;
    unsigned bits;
    if (a->kind == FormatArg::Kind::Signed || a->kind == FormatArg::Kind::Unsigned ||
        a->kind == FormatArg::Kind::WideChar) {
      raw = a->u;
      isSigned = a->kind == FormatArg::Kind::Signed;
      bits = a->bits;
    } else if (a->kind == FormatArg::Kind::Pointer) {
      raw = reinterpret_cast<uintptr_t>(a->p);
      isSigned = false;
      bits = 64;
    } else {
      m_out += kFormatPlaceholder;
      return;
    }
    // Re-read the value at the width that the length prefix asks for.
    if (s.len == Conversion::Len::LL) bits = 64;
    else if (s.len == Conversion::Len::H) bits = 16;
    else if (s.len == Conversion::Len::HH) bits = 8;
    else if (bits > 32 && s.len != Conversion::Len::None) bits = 64;
    uint64_t mask = bits >= 64 ? ~0ull : ((1ull << bits) - 1);
    uint64_t value = raw & mask;
    bool wantSigned = s.conv == u'd' || s.conv == u'i';
    bool negative = false;
    if (wantSigned) {
      // Sign-extend from the width.
      if (bits < 64 && (value >> (bits - 1)) & 1) value |= ~mask;
      negative = int64_t(value) < 0;
      if (negative) value = ~value + 1;
    } else if (isSigned && s.len == Conversion::Len::LL && a->bits < 64 && (raw >> (a->bits - 1)) & 1) {
      value = raw;  // a narrower signed value widened to 64 bits keeps its sign bits
    }
    int base = (s.conv == u'x' || s.conv == u'X') ? 16 : (s.conv == u'o') ? 8 : 10;
    char buf[72];
    auto r = std::to_chars(buf, buf + sizeof(buf), value, base);
    std::u16string digits;
    for (char* p = buf; p < r.ptr; ++p) digits += char16_t(s.conv == u'X' && *p >= 'a' ? *p - 32 : *p);
    // Precision is a minimum number of digits. Precision 0 with value 0 prints no digits at all.
    if (s.precision >= 0) {
      if (s.precision == 0 && value == 0) digits.clear();
      if (digits.size() < size_t(s.precision)) digits.insert(0, size_t(s.precision) - digits.size(), u'0');
    }
    std::u16string prefix;
    if (negative) prefix = u"-";
    else if (wantSigned && s.plus) prefix = u"+";
    else if (wantSigned && s.space) prefix = u" ";
    // '#' adds "0x" or "0X" only for a nonzero hex value, and adds a leading 0 for octal only when
    // the digits do not already start with one.
    if (s.alt && value != 0 && base == 16) prefix += s.conv == u'X' ? u"0X" : u"0x";
    if (s.alt && base == 8 && (digits.empty() || digits[0] != u'0')) prefix += u"0";
    // Passing the prefix length puts zero padding after the sign and "0x": 42 with "%#06x" gives
    // "0x002a".
    Pad(prefix + digits, s, true, prefix.size());
  }

  // Integer arguments are converted to double, and the default precision is 6. An upper-case
  // letter upper-cases every letter that to_chars produced, so infinity prints "INF".
  void EmitDouble(const Conversion& s, const FormatArg* a) {
    double v;
    if (a->kind == FormatArg::Kind::Double) v = a->d;
    else if (a->kind == FormatArg::Kind::Signed) v = double(a->i);
    else if (a->kind == FormatArg::Kind::Unsigned) v = double(a->u);
    else {
      m_out += kFormatPlaceholder;
      return;
    }
    // OR-ing with 0x20 lowers an ASCII letter, so 'E' and 'e' choose the same format.
    char16_t lower = char16_t(s.conv | 0x20);
    std::chars_format fmt = lower == u'e'   ? std::chars_format::scientific
                            : lower == u'f' ? std::chars_format::fixed
                            : lower == u'g' ? std::chars_format::general
                                            : std::chars_format::hex;
    int precision = s.precision < 0 ? 6 : s.precision;
    char buf[4200];
    // 'a' or 'A' without a precision uses the shortest exact hex form.
    std::to_chars_result r =
        (fmt == std::chars_format::hex && s.precision < 0)
            ? std::to_chars(buf, buf + sizeof(buf), v, fmt)
            : std::to_chars(buf, buf + sizeof(buf), v, fmt, precision);
    // to_chars fails when the text does not fit in buf, for example a very large value in fixed
    // form at a high precision; that case prints the placeholder.
    if (r.ec != std::errc()) {
      m_out += kFormatPlaceholder;
      return;
    }
    std::u16string body;
    size_t start = 0;
    // The sign is the '-' that to_chars wrote, or else '+' or ' ' from the flags. signLen lets
    // zero padding go between the sign and the digits or "0x".
    if (buf[0] == '-') {
      body += u'-';
      start = 1;
    } else if (s.plus) {
      body += u'+';
    } else if (s.space) {
      body += u' ';
    }
    size_t signLen = body.size();
    if (fmt == std::chars_format::hex) body += u"0x";
    for (char* p = buf + start; p < r.ptr; ++p) {
      char c = *p;
      if (s.conv >= u'A' && s.conv <= u'Z' && c >= 'a' && c <= 'z') c = char(c - 32);
      body += char16_t(c);
    }
    Conversion padSpec = s;
    padSpec.precision = -1;  // zero padding applies to floating values whatever the precision
    Pad(body, padSpec, true, signLen);
  }

  std::u16string_view m_fmt;
  const FormatArg* m_args;
  size_t m_count;
  size_t m_next = 0;
  std::u16string m_out;
};

}  // namespace

// A fresh Formatter per call is needed because Run moves its result out.
std::u16string FormatArgs(std::u16string_view format, const FormatArg* args, size_t count) {
  return Formatter(format, args, count).Run();
}

// count bounds the argument numbers that Insert will accept.
std::u16string FormatMessageArgs(std::u16string_view messageTemplate, const FormatArg* args, size_t count) {
  return Formatter(messageTemplate, args, count).RunMessage();
}

}  // namespace platform
