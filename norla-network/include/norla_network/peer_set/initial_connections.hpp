#pragma once
// Start-up connections to the initial peers: the configured and cached peers are resolved, checked and
// registered in the address book, a working set of at most the initial target size is dialled 100 ms apart,
// and the new connections go to the peer set.
#include <chrono>
#include <functional>
#include <string>

#include "norla_network/address_book_updater.hpp"
#include "norla_network/initial_peers.hpp"
#include "norla_network/peer_set/crawler.hpp"

namespace norla_network::peer_set {

inline constexpr std::chrono::milliseconds INITIAL_DIAL_SPACING{100};

struct InitialPeersError {
  std::string message;
};

struct InitialConnectionsResult {
  OpenConnectionCounter outbound;
  std::size_t successes = 0;
  std::size_t errors = 0;
};

// Resolution errors (for example an entry without a valid port) come back unchanged as the error; so does a
// peer set or address book that has gone.
[[nodiscard]] platform::Result<InitialConnectionsResult, InitialPeersError> add_initial_peers(
    const Config& config, Resolver& resolver, const RetryWait& wait, const Dialer& dialer,
    NewPeerChannel& new_peers, const AddressBookService& address_book, const SleepFor& sleep);

}  // namespace norla_network::peer_set
