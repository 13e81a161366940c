#pragma once
// Start-up connections to the initial peers: the configured and cached peers are resolved, checked and
// registered in the address book, a working set of at most the initial target size is dialled 100 ms apart,
// and the new connections go to the peer set.
#include <chrono>
#include <optional>
#include <stop_token>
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

// How long the re-add task may gather and register the initial peers.
inline constexpr std::chrono::seconds REINITIALIZE_PEERS_TIMEOUT{15};

// The configured and cached peers resolved and checked; each valid one is registered in the address book (until
// the book fails, or until `give_up` passes when one is given), and a random working set of at most
// `peerset_initial_target_size` of them is returned.
[[nodiscard]] platform::Result<PeerAddrSet, InitialPeersError> prepare_initial_peers(
    const Config& config, Resolver& resolver, const RetryWait& wait, const AddressBookService& address_book,
    std::optional<Instant> give_up = std::nullopt);

// Whether re-adding the initial peers can find anything: the network has initial peer host names, or the
// peer cache is on and may be read (the main network, or one whose peers need not be local).
bool can_reseed(const Config& config);

// The crawler's re-add task: the initial peers registered again within REINITIALIZE_PEERS_TIMEOUT (the working
// set is not used), then demand for the ready addresses, at most `outbound_limit`. Returns the ready count.
std::size_t readd_initial_peers(const Config& config, Resolver& resolver, const std::stop_token& stop,
                                const AddressBookService& address_book, const CandidateSet& candidates,
                                DemandSender demand, std::size_t outbound_limit);

// Resolution errors (for example an entry without a valid port) come back unchanged as the error; so does a
// peer set or address book that has gone.
[[nodiscard]] platform::Result<InitialConnectionsResult, InitialPeersError> add_initial_peers(
    const Config& config, Resolver& resolver, const RetryWait& wait, const Dialer& dialer,
    NewPeerChannel& new_peers, const AddressBookService& address_book, const SleepFor& sleep);

}  // namespace norla_network::peer_set
