#include "service_provider/base/md5_digest.h"

void MD5::Update(const void* bytes, size_t count) {
  if (m_bCompleted || count == 0) return;
  if (!m_context.Update(bytes, count)) m_bFailed = true;
}

void MD5::UpdateString(const std::string& bytes) { Update(bytes.data(), bytes.size()); }

std::string MD5::HexDigest() {
  if (m_bCompleted) return m_strHexDigest;
  m_bCompleted = true;
  BYTE digest[platform::kMd5DigestSize];
  if (m_bFailed || !m_context.Final(digest)) return m_strHexDigest;
  static constexpr char kHex[] = "0123456789abcdef";
  m_strHexDigest.reserve(2 * platform::kMd5DigestSize);
  for (BYTE b : digest) {
    m_strHexDigest += kHex[b >> 4];
    m_strHexDigest += kHex[b & 0x0F];
  }
  return m_strHexDigest;
}
