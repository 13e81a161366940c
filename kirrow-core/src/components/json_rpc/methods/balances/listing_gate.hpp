#pragma once
// The listing gate of the per-call stack: the calls whose rows grow with the wallet take turns.
#include <cstddef>
#include <string_view>

namespace kirrow_core::json_rpc {

// Listing calls that run at once; more wait for a turn (their wait counts against their time limit, and
// ends when their client leaves). Each may read the whole wallet, so a pile of them would take every core
// and keep the database's shared lock, and the writes every other call then queues behind, held.
inline constexpr std::size_t kConcurrentListings = 2;

// z_listtransactions, z_listunspent, z_listaccounts and listaddresses.
bool is_listing(std::string_view method);

}  // namespace kirrow_core::json_rpc
