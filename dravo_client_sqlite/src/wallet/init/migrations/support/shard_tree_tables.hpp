#pragma once
// The shard-store tables of one pool and the scan-queue changes that come with a new pool tree, as the
// shard-tree migrations create them. Frozen: later schema changes go into new migrations.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite::wallet::init::migrations::support {

// `{pool}_tree_shards` and `{pool}_tree_cap`.
std::string shard_and_cap_tables(std::string_view pool);
// `{pool}_tree_checkpoints` and `{pool}_tree_checkpoint_marks_removed`.
std::string checkpoint_tables(std::string_view pool);

// The chain tip the scan queue knows: its highest range end minus one (0 when that end is 0), none
// when the queue is empty.
sql::SqlResult<std::optional<std::uint32_t>> scan_queue_tip(sql::Connection& c);

// Splits the scan range that holds `init_height` there and gives its upper part and every later range
// at least the Historic priority, so those blocks are scanned again for the new pool. With no range
// holding the height, `raise_when_uncovered` decides whether the ranges from it on are raised anyway.
// The range is found with the scan queue's own look-up at that height. `pool` is Tesmara or Harvenel;
// parameter names carry it (`:{pool}_init_height`, `:{pool}_initial_range_end`).
sql::SqlResult<platform::Unit> rescan_from(sql::Connection& c, ShieldedPool pool, std::uint32_t init_height,
                                           bool raise_when_uncovered);

}  // namespace dravo_client_sqlite::wallet::init::migrations::support
