/*
 * Computes SHA-256 in one shot with OpenSSL's EVP_Digest; null data is accepted only with size
 * zero, and success also requires exactly 32 bytes to have been written.
 */
#include "platform/crypto/sha256.h"

#include <openssl/evp.h>

namespace platform {

bool Sha256Digest(const void* data, size_t size, BYTE (&digest)[kSha256DigestSize]) {
  if (!data && size != 0) return false;
  unsigned int length = 0;
  return EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) == 1 && length == kSha256DigestSize;
}

}  // namespace platform
