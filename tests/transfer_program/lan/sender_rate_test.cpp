// The scanner's rate per sender, on a clock the test gives.
#include "transfer_program/lan/sender_rate.h"

#include <gtest/gtest.h>

TEST(SenderRate, APhoneIsAlwaysHandledAndAFloodGetsAFewADatagramsASecond) {
  CSenderRate rate(250);
  const uint32_t phone = 2, flood = 20;
  uint64_t handledFlood = 0;
  int handledPhone = 0;
  // Ten seconds: the phone once a second, the flood every millisecond.
  for (uint64_t ms = 0; ms < 10000; ++ms) {
    if (ms % 1000 == 0) handledPhone += rate.Take(phone, ms) ? 1 : 0;
    handledFlood += rate.Take(flood, ms) ? 1 : 0;
  }
  EXPECT_EQ(handledPhone, 10);
  // The burst, then one each 250 ms.
  EXPECT_EQ(handledFlood, CSenderRate::kBurst + 9999 / 250);
}

TEST(SenderRate, ABurstOfAStateChangeIsHandledWhole) {
  CSenderRate rate(250);
  for (uint32_t i = 0; i < CSenderRate::kBurst; ++i) EXPECT_TRUE(rate.Take(7, 1000)) << i;
  EXPECT_FALSE(rate.Take(7, 1000));
  EXPECT_FALSE(rate.Take(7, 1249));
  EXPECT_TRUE(rate.Take(7, 1250));
  // Idle long enough, the whole burst again.
  for (uint32_t i = 0; i < CSenderRate::kBurst; ++i) EXPECT_TRUE(rate.Take(7, 100000)) << i;
}

TEST(SenderRate, TheTableIsBounded) {
  CSenderRate rate(250);
  for (uint32_t a = 0; a < 3 * CSenderRate::kMaxSenders; ++a) {
    EXPECT_TRUE(rate.Take(a, a / 100));
    EXPECT_LE(rate.Tracked(), CSenderRate::kMaxSenders);
  }
  CSenderRate unlimited(0);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(unlimited.Take(1, 0));
}
