// The two formatters of the original platform, kept apart as it kept them:
//  - Format: wide printf (%s wide text, %S narrow text, %d %i %u %x %X %o %c %C %p %e %f
//    %g, flags, width, precision, length prefixes h l ll I64 w). There is no %n.
//  - FormatMessage: message inserts. "%1".."%99" is the argument of that number, printed
//    by its type; "%1!04d!" prints it with the printf spec between the marks; text right
//    after the number is literal ("%4Accept"); a '%' before any other character is
//    dropped ("%%" is a percent, "%!" an exclamation mark) and "%0" ends the text.
// Arguments are captured with their type, so a missing or mismatched argument prints a
// placeholder instead of reading garbage. Outside text must be an argument, never the
// format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/base/types.h"

namespace platform {

inline constexpr std::u16string_view kFormatPlaceholder = u"(?)";

struct FormatArg {
  enum class Kind : uint8_t { Signed, Unsigned, Double, WideText, NarrowText, Pointer, WideChar };
  Kind kind = Kind::Signed;
  uint8_t bits = 32;      // integer width of the original argument
  size_t length = npos;   // text length, npos when null-terminated
  union {
    int64_t i;
    uint64_t u;
    double d;
    const char16_t* ws;
    const char* ns;
    const void* p;
  };
  static constexpr size_t npos = static_cast<size_t>(-1);

  FormatArg() : i(0) {}
};

template <class T>
FormatArg MakeFormatArg(const T& v) {
  FormatArg a;
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    a.kind = FormatArg::Kind::Signed;
    a.i = v ? 1 : 0;
  } else if constexpr (std::is_same_v<U, char16_t>) {
    a.kind = FormatArg::Kind::WideChar;
    a.bits = 16;
    a.u = v;
  } else if constexpr (std::is_enum_v<U>) {
    return MakeFormatArg(static_cast<std::underlying_type_t<U>>(v));
  } else if constexpr (std::is_integral_v<U>) {
    a.bits = static_cast<uint8_t>(sizeof(U) * 8);
    if constexpr (std::is_signed_v<U>) {
      a.kind = FormatArg::Kind::Signed;
      a.i = static_cast<int64_t>(v);
    } else {
      a.kind = FormatArg::Kind::Unsigned;
      a.u = static_cast<uint64_t>(v);
    }
  } else if constexpr (std::is_floating_point_v<U>) {
    a.kind = FormatArg::Kind::Double;
    a.d = static_cast<double>(v);
  } else if constexpr (std::is_same_v<U, std::u16string> || std::is_same_v<U, std::u16string_view>) {
    a.kind = FormatArg::Kind::WideText;
    a.ws = v.data();
    a.length = v.size();
  } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
    a.kind = FormatArg::Kind::NarrowText;
    a.ns = v.data();
    a.length = v.size();
  } else if constexpr (std::is_array_v<U> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char16_t>) {
    a.kind = FormatArg::Kind::WideText;
    a.ws = v;
  } else if constexpr (std::is_array_v<U> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>) {
    a.kind = FormatArg::Kind::NarrowText;
    a.ns = v;
  } else if constexpr (std::is_pointer_v<U> &&
                       std::is_same_v<std::remove_cv_t<std::remove_pointer_t<U>>, char16_t>) {
    a.kind = FormatArg::Kind::WideText;
    a.ws = v;
  } else if constexpr (std::is_pointer_v<U> && std::is_same_v<std::remove_cv_t<std::remove_pointer_t<U>>, char>) {
    a.kind = FormatArg::Kind::NarrowText;
    a.ns = v;
  } else if constexpr (std::is_pointer_v<U> || std::is_null_pointer_v<U>) {
    a.kind = FormatArg::Kind::Pointer;
    a.p = static_cast<const void*>(v);
    a.bits = 64;
  } else {
    static_assert(sizeof(T) == 0, "Format: unsupported argument type");
  }
  return a;
}

std::u16string FormatArgs(std::u16string_view format, const FormatArg* args, size_t count);
std::u16string FormatMessageArgs(std::u16string_view messageTemplate, const FormatArg* args, size_t count);

template <class... A>
std::u16string Format(std::u16string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return FormatArgs(format, nullptr, 0);
  } else {
    const FormatArg list[] = {MakeFormatArg(args)...};
    return FormatArgs(format, list, sizeof...(A));
  }
}

template <class... A>
std::u16string FormatMessage(std::u16string_view messageTemplate, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return FormatMessageArgs(messageTemplate, nullptr, 0);
  } else {
    const FormatArg list[] = {MakeFormatArg(args)...};
    return FormatMessageArgs(messageTemplate, list, sizeof...(A));
  }
}

}  // namespace platform
