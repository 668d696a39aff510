// MD5 (RFC 1321) through OpenSSL, kept behind this unit so that no other file sees its headers.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/types.h"

namespace platform {

inline constexpr size_t kMd5DigestSize = 16;

// One running digest. Every call reports failure instead of throwing: a context that
// could not be made, or a call after Final, answers false.
class Md5Context {
 public:
  Md5Context();
  ~Md5Context();
  Md5Context(const Md5Context&) = delete;
  Md5Context& operator=(const Md5Context&) = delete;

  bool Update(const void* data, size_t size);
  // Completes the digest; the context takes no more data afterwards.
  bool Final(BYTE (&digest)[kMd5DigestSize]);

 private:
  void* m_pContext = nullptr;  // EVP_MD_CTX
  bool m_bFinished = false;
};

// The digest of one buffer.
bool Md5Digest(const void* data, size_t size, BYTE (&digest)[kMd5DigestSize]);
// A digest as 32 lower-case hexadecimal digits.
std::string Md5Text(const BYTE (&digest)[kMd5DigestSize]);

}  // namespace platform
