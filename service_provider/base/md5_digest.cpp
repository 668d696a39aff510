/*
 * Feeds bytes to a platform MD5 context until the first HexDigest call finishes it. A failed
 * update or final step is remembered and leaves the cached text empty.
 */
#include "service_provider/base/md5_digest.h"

#include "platform/base/convert.h"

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
  m_strHexDigest = platform::HexText(digest, sizeof(digest));
  return m_strHexDigest;
}
