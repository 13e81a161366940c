#pragma once
// The cached answer to peers' address requests, refreshed from the address book at most every 10 minutes
// without ever waiting for the address book's lock.
#include <chrono>
#include <memory>

#include "norlad/components/inbound/neighbours.hpp"
#include "platform/clock.hpp"

namespace norlad::components::inbound::cached_peer_addr_response {

inline constexpr std::chrono::seconds REFRESH_INTERVAL{600};
inline constexpr std::chrono::seconds EXPIRY_DELAY{600};

class CachedPeerAddrResponse {
 public:
  // Starts with Nil and due at once; refreshes are timed by `clock`'s steady time.
  explicit CachedPeerAddrResponse(std::shared_ptr<AddressSource> address_book,
                                  std::shared_ptr<const platform::Clock> clock = platform::system_clock());

  // Refreshes the answer when due; keeps the old one while the lock is busy or the book is empty, until it
  // expires.
  void try_refresh();
  // Always Nil or Peers.
  NetworkResponse value() const { return answer_; }

 private:
  std::shared_ptr<AddressSource> address_book_;
  std::shared_ptr<const platform::Clock> clock_;
  NetworkResponse answer_;
  platform::Clock::time_point refresh_time_;
};

}  // namespace norlad::components::inbound::cached_peer_addr_response
