/*
 * Checks NextPrime against a table of inputs and expected results, from zero up to the top of the
 * 32-bit range, where the result stays at 4294967291.
 */
#include "common/keys/hash_table_size.h"

#include <gtest/gtest.h>

namespace {

TEST(HashTableSize, NextPrime) {
  const std::pair<UINT, UINT> cases[] = {
      {0, 3}, {1, 3}, {2, 5}, {3, 5}, {4, 7}, {6, 11}, {7, 11}, {8, 11}, {20, 23}, {24, 29}, {100, 103},
      {1000, 1009}, {4294967290u, 4294967291u}, {4294967291u, 4294967291u}, {0xFFFFFFFFu, 4294967291u},
  };
  for (auto [n, want] : cases) EXPECT_EQ(NextPrime(n), want) << n;
}

}  // namespace
