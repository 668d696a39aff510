/*
 * Builds a profile section's key path: the section is cut at each '\' or '/', and each non-empty
 * piece is appended to the root after a '\', so "a//b/" gives root\a\b.
 */
#include "platform/desktop/profile.h"

namespace platform::desktop {

std::u16string ProfileKeyPath(std::u16string_view section) { return ProfileKeyPath(section, kProfileRoot); }

std::u16string ProfileKeyPath(std::u16string_view section, std::u16string_view root) {
  std::u16string path(root);
  std::u16string key;
  auto flush = [&] {
    if (key.empty()) return;
    path += u'\\';
    path += key;
    key.clear();
  };
  for (char16_t c : section) {
    if (c == u'\\' || c == u'/') flush();
    else key += c;
  }
  // Flushes the last piece, which no separator follows.
  flush();
  return path;
}

}  // namespace platform::desktop
