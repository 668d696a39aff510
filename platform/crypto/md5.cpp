/*
 * Wraps one OpenSSL EVP digest context set up for MD5, held as void* so the header needs no
 * OpenSSL types. If the context cannot be made or initialised, m_pContext stays null and Update
 * and Final then refuse. Final marks the context finished whether or not the library succeeds.
 */
#include "platform/crypto/md5.h"

#include <openssl/evp.h>

#include "platform/base/convert.h"

namespace platform {

Md5Context::Md5Context() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return;
  if (EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return;
  }
  m_pContext = ctx;
}

Md5Context::~Md5Context() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_pContext)); }

bool Md5Context::Update(const void* data, size_t size) {
  if (!m_pContext || m_bFinished) return false;
  // Zero bytes succeed even with null data, because this check comes before the null test.
  if (size == 0) return true;
  if (!data) return false;
  return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_pContext), data, size) == 1;
}

bool Md5Context::Final(BYTE (&digest)[kMd5DigestSize]) {
  if (!m_pContext || m_bFinished) return false;
  // The flag is set before finishing, so even a failed finish blocks any later Update or Final.
  m_bFinished = true;
  unsigned int length = 0;
  return EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_pContext), digest, &length) == 1 &&
         length == kMd5DigestSize;
}

bool Md5Digest(const void* data, size_t size, BYTE (&digest)[kMd5DigestSize]) {
  Md5Context context;
  return context.Update(data, size) && context.Final(digest);
}

std::string Md5Text(const BYTE (&digest)[kMd5DigestSize]) { return HexText(digest, kMd5DigestSize); }

}  // namespace platform
