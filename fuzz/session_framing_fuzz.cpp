// The account session's framing of received bytes: documents taken one after another
// from the front of a buffer, as the serving loop does, on arbitrary bytes. No crash, no
// undefined behaviour; every document found lies inside the bytes, starts with the exact
// declaration and ends with the trailer, and each step consumes at least one document.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "service_provider/base/service_protocol.h"

namespace {

constexpr std::string_view kTrailer = "</protocol>";

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto document = platform::ComPtr<CServiceProtocolV2>::Attach(new (std::nothrow) CServiceProtocolV2());
  if (!document) return 0;
  const DWORD count = DWORD(size);
  DWORD position = 0;
  while (position < count) {
    DWORD skipped = 0;
    DWORD length = 0;
    if (FAILED(document->LoadFromBuffer(data + position, count - position, &skipped, &length))) break;
    Check(length >= kProtocolDeclaration.size() + kTrailer.size());
    Check(uint64_t(skipped) + length <= count - position);
    const uint8_t* found = data + position + skipped;
    Check(std::memcmp(found, kProtocolDeclaration.data(), kProtocolDeclaration.size()) == 0);
    Check(std::memcmp(found + length - kTrailer.size(), kTrailer.data(), kTrailer.size()) == 0);
    position += skipped + length;
  }
  return 0;
}
