#pragma once
// The on-disk peer cache: a short list of recently active peer addresses, rewritten periodically from the
// address book and read back by the initial peers at the next start.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "norla_chain/serialization/io_error.hpp"
#include "norla_network/address_book_updater.hpp"
#include "norla_network/config.hpp"
#include "norla_network/initial_peers.hpp"
#include "platform/result.hpp"

namespace norla_network {

inline constexpr std::chrono::seconds PEER_CACHE_FIRST_DELAY{20};
inline constexpr std::chrono::seconds PEER_CACHE_INTERVAL{300};
inline constexpr std::size_t MAX_PEER_CACHE_SIZE = 75;

// At most 75 of the addresses in their real textual form, sorted bytewise, joined by line feeds (no
// trailing one).
std::string peer_cache_text(const PeerAddrSet& peers);

// Writes the cache file atomically (the previous file stays whole on any failure). No file when the cache
// is off; an empty set keeps the previous file.
[[nodiscard]] platform::Status<norla_chain::IoError> update_peer_cache(const Config& config,
                                                                       const PeerAddrSet& peers);

// The first wait: min(20 s, crawl_new_peer_interval) when there is a cache path and no file yet.
std::chrono::nanoseconds peer_cache_first_delay(const Config& config);

// One pass: asks the service for its cacheable peers and rewrites the file. True when the pass succeeded
// with a non-empty list.
bool peer_cache_pass(const Config& config, const AddressBookService& service);

// The task: waits, passes, and waits again (20 s until a pass succeeds with peers, then 300 s). `sleep`
// returns false when the task should stop.
void run_peer_cache_updater(const Config& config, const AddressBookService& service,
                            const std::function<bool(std::chrono::nanoseconds)>& sleep);

}  // namespace norla_network
