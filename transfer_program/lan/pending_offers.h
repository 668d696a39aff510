// Offers of peers not linked yet. A phone may offer files before the scanner has handled its
// announcement: its REQUEST, read whole, waits here without a thread (so that no number of
// other unlinked peers pushes it out of a reader) until the phone is linked or the
// document's deadline passes. One place per address: a newer offer of an address takes the
// place of its older one (a device's newest connection carries its offer). At most
// kMaxOffers wait, the oldest going first beyond that, each of at most kMaxOfferBytes (a
// larger document waits for its link in its reader, where other guests can push it out).
//
// Thread-safe. What leaves (taken, put out, expired) is handed to the caller: an offer's
// connection closes when the last reference to it goes.
#pragma once

#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "transfer_program/lan/lan_transfer.h"

class CPendingOffers {
 public:
  static constexpr size_t kMaxOffers = 1024;
  static constexpr size_t kMaxOfferBytes = 16 * 1024;
  using Clock = std::chrono::steady_clock;

  struct Offer {
    std::u16string address;
    LanConnectionRef connection;
    std::string document;  // the bytes read, the REQUEST first
    Clock::time_point deadline;
  };

  // Keeps the offer (when its document is small enough: else it is handed back). Returns
  // what left: the address's older offer, the oldest beyond kMaxOffers, those past their
  // deadline at `now`.
  std::vector<Offer> Park(Offer offer, Clock::time_point now);
  // The offer of that address, taken out; nothing when none waits or it is past its
  // deadline at `now` (then it is taken out too, and dropped).
  std::optional<Offer> Take(const std::u16string& address, Clock::time_point now);
  // The offers past their deadline at `now`, taken out.
  std::vector<Offer> TakeExpired(Clock::time_point now);
  std::vector<Offer> TakeAll();
  size_t Count();

 private:
  std::mutex m_lock;
  std::list<Offer> m_offers;  // oldest first
};
