/*
 * Keeps the parked offers in one list, oldest first, under one lock. Every method moves what
 * leaves to the caller instead of dropping it, so the caller decides when the connections close.
 */
#include "transfer_program/lan/pending_offers.h"

#include <algorithm>

#include "platform/base/wstr.h"

std::vector<CPendingOffers::Offer> CPendingOffers::Park(Offer offer, Clock::time_point now) {
  // Expired offers are swept before the size check, so even a refused offer returns them. This
  // happens before taking the lock, because TakeExpired locks the non-recursive mutex itself.
  std::vector<Offer> left = TakeExpired(now);
  if (offer.document.size() > kMaxOfferBytes) {
    left.push_back(std::move(offer));
    return left;
  }
  std::lock_guard<std::mutex> hold(m_lock);
  for (auto it = m_offers.begin(); it != m_offers.end();) {
    // Addresses compare without regard to case, so differently cased forms of one address share
    // one place.
    if (platform::IEquals(it->address, offer.address)) {
      left.push_back(std::move(*it));
      it = m_offers.erase(it);
    } else {
      ++it;
    }
  }
  // Runs after the same-address removal, then drops the oldest offers until there is room for this
  // one.
  while (m_offers.size() >= kMaxOffers) {
    left.push_back(std::move(m_offers.front()));
    m_offers.pop_front();
  }
  m_offers.push_back(std::move(offer));
  return left;
}

std::optional<CPendingOffers::Offer> CPendingOffers::Take(const std::u16string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto it = std::find_if(m_offers.begin(), m_offers.end(),
                               [&](const Offer& o) { return platform::IEquals(o.address, address); });
  if (it == m_offers.end()) return std::nullopt;
  Offer offer = std::move(*it);
  m_offers.erase(it);
  // An expired offer is still erased and is released when this function returns.
  if (offer.deadline <= now) return std::nullopt;
  return offer;
}

std::vector<CPendingOffers::Offer> CPendingOffers::TakeExpired(Clock::time_point now) {
  std::vector<Offer> expired;
  std::lock_guard<std::mutex> hold(m_lock);
  for (auto it = m_offers.begin(); it != m_offers.end();) {
    if (it->deadline <= now) {
      expired.push_back(std::move(*it));
      it = m_offers.erase(it);
    } else {
      ++it;
    }
  }
  return expired;
}

std::vector<CPendingOffers::Offer> CPendingOffers::TakeAll() {
  std::lock_guard<std::mutex> hold(m_lock);
  std::vector<Offer> all;
  for (auto& offer : m_offers) all.push_back(std::move(offer));
  m_offers.clear();
  return all;
}

size_t CPendingOffers::Count() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_offers.size();
}
