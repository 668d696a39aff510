// SHA-256 (FIPS 180-4) through OpenSSL, kept behind this unit so that no other file sees its headers.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

namespace platform {

inline constexpr size_t kSha256DigestSize = 32;

// The digest of one buffer; false when the library could not make it.
bool Sha256Digest(const void* data, size_t size, BYTE (&digest)[kSha256DigestSize]);

}  // namespace platform
