// MD5 digest object: fed any number of times, read once as 32 lower-case hex digits.
#pragma once

#include <cstddef>
#include <string>

#include "platform/crypto/md5.h"

class MD5 {
 public:
  MD5() = default;
  MD5(const MD5&) = delete;
  MD5& operator=(const MD5&) = delete;

  void Update(const void* bytes, size_t count);
  void UpdateString(const std::string& bytes);
  // Completes the digest on the first call; later calls return the same text. Feeding
  // the object after that changes nothing. Empty only when the digest could not be made.
  std::string HexDigest();

 private:
  platform::Md5Context m_context;
  std::string m_strHexDigest;
  bool m_bCompleted = false;
  bool m_bFailed = false;
};
