// The offers of peers not linked yet: one place per address, the oldest out beyond the
// bound, none past its deadline.
#include "transfer_program/lan/pending_offers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/convert.h"

namespace {

using Clock = CPendingOffers::Clock;

CPendingOffers::Offer Offer(const std::string& address, const std::string& document, Clock::time_point deadline) {
  return {platform::Utf8ToUtf16(address), nullptr, document, deadline};
}

std::vector<std::string> Documents(const std::vector<CPendingOffers::Offer>& offers) {
  std::vector<std::string> documents;
  for (const auto& o : offers) documents.push_back(o.document);
  return documents;
}

}  // namespace

TEST(PendingOffers, OnePlacePerAddressAndNoneAfterItsDeadline) {
  CPendingOffers offers;
  const Clock::time_point t0{};
  const auto s = [](int n) { return std::chrono::seconds(n); };
  EXPECT_TRUE(offers.Park(Offer("127.0.0.2", "a1", t0 + s(10)), t0).empty());
  EXPECT_TRUE(offers.Park(Offer("127.0.0.3", "b1", t0 + s(3)), t0).empty());
  // A newer offer of an address takes its older one's place.
  EXPECT_EQ(Documents(offers.Park(Offer("127.0.0.2", "a2", t0 + s(10)), t0 + s(1))), std::vector<std::string>{"a1"});
  // Past its deadline an offer goes, and is not handed out.
  EXPECT_EQ(Documents(offers.TakeExpired(t0 + s(3))), std::vector<std::string>{"b1"});
  EXPECT_FALSE(offers.Take(u"127.0.0.3", t0 + s(3)).has_value());
  EXPECT_TRUE(offers.Park(Offer("127.0.0.4", "c1", t0 + s(5)), t0 + s(3)).empty());
  EXPECT_FALSE(offers.Take(u"127.0.0.4", t0 + s(5)).has_value());
  EXPECT_EQ(offers.Count(), 1u);
  auto taken = offers.Take(u"127.0.0.2", t0 + s(4));
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->document, "a2");
  EXPECT_EQ(offers.Count(), 0u);
  // A document past the bound is handed back at once.
  const std::string large(CPendingOffers::kMaxOfferBytes + 1, 'x');
  EXPECT_EQ(offers.Park(Offer("127.0.0.5", large, t0 + s(10)), t0).size(), 1u);
  EXPECT_EQ(offers.Count(), 0u);
}

TEST(PendingOffers, BeyondTheBoundTheOldestGoes) {
  CPendingOffers offers;
  const Clock::time_point t0{};
  const auto deadline = t0 + std::chrono::seconds(10);
  for (size_t i = 0; i < CPendingOffers::kMaxOffers; ++i) {
    const std::string address = "127.0." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200);
    ASSERT_TRUE(offers.Park(Offer(address, std::to_string(i), deadline), t0).empty()) << i;
  }
  EXPECT_EQ(Documents(offers.Park(Offer("127.0.0.2", "new", deadline), t0)), std::vector<std::string>{"0"});
  EXPECT_EQ(offers.Count(), CPendingOffers::kMaxOffers);
  EXPECT_EQ(offers.TakeAll().size(), CPendingOffers::kMaxOffers);
  EXPECT_EQ(offers.Count(), 0u);
}
