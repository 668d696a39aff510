// Names made from outside text (an account name) that must fit the limit of what they
// name: a file name (NAME_MAX bytes), a registry key name, a database entry name.
//
// A name within the limit is used as it is, so every name that fitted before keeps its
// object. A longer one becomes its first units, '+', and the SHA-256 of the whole name in
// upper-case hex (64 digits), `limit` units in all. The rule is deterministic, so every
// process derives the same name, and two names that differ anywhere get different ones.
// Where names compare without regard to A-Z case, the digest is taken over the name with
// A-Z folded to lower case, so that two such names still meet.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class NameCase { Kept, Folded };

// '+' and the 64 hex digits of a shortened name.
inline constexpr size_t kNameDigestLength = 65;

// The SHA-256 of the name's UTF-16LE bytes in upper-case hex; empty when it cannot be made.
std::string NameDigestHex(std::u16string_view name);

// In UTF-16 units (limit above kNameDigestLength); the kept units never end inside a
// surrogate pair. Empty when the digest cannot be made.
std::u16string FitName(std::u16string_view name, size_t limit, NameCase nameCase);

// In bytes of UTF-8 (limit above kNameDigestLength), case kept; the kept bytes end at a
// character boundary and the digest is over the name's bytes. Empty when the digest
// cannot be made.
std::string FitUtf8Name(std::string_view name, size_t limit);

}  // namespace platform
