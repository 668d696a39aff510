#include "common/keys/hash_table_size.h"

UINT NextPrime(UINT n) {
  // Largest prime below 2^32: the answer for every n whose next prime would not fit.
  constexpr uint64_t kLargest = 4294967291u;
  uint64_t c = (uint64_t(n) & ~uint64_t(1)) + 3;
  for (; c <= kLargest; c += 2) {
    bool prime = true;
    // A composite odd number has an odd divisor no larger than its square root, which is
    // below its half, so this gives the same answers as trying every divisor up to the half.
    for (uint64_t d = 3; d * d <= c; d += 2) {
      if (c % d == 0) {
        prime = false;
        break;
      }
    }
    if (prime) return UINT(c);
  }
  return UINT(kLargest);
}
