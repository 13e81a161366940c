#pragma once
// The store side of the witness repair: the block ranges whose commitment-tree data is missing for
// the witness of some unspent note, so that the caller can have them scanned again.
#include <cstdint>
#include <optional>
#include <vector>

#include "dravo_protocol/network.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite::wallet {

// A block range with the largest end-of-block tree size in it.
struct MissingWitnessRange {
  std::uint32_t start = 0;  // lowest height
  std::uint32_t end = 0;    // highest height + 1
  std::uint64_t max_tree_size = 0;
  friend bool operator==(const MissingWitnessRange&, const MissingWitnessRange&) = default;
};

// The blocks whose end-of-block tree size for the pool lies in the span of positions of the tree
// address (level, index); none when no stored block does.
[[nodiscard]] StoreResult<std::optional<MissingWitnessRange>> block_range_for_tree_address(
    sql::Connection& conn, ShieldedPool pool, std::uint8_t level, std::uint64_t index);

// Velmont ranges first, then Tesmara, then Harvenel, as found (repeats kept). AccountUnknown without an
// account.
[[nodiscard]] StoreResult<std::vector<MissingWitnessRange>> missing_witness_ranges(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, std::uint32_t anchor_height);

}  // namespace dravo_client_sqlite::wallet
