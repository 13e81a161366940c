#pragma once
// The scan queue: the stored, non-overlapping block ranges with their priorities that drive scanning,
// and the chain-height queries read from it. The queue also records the chain tip: its highest end is
// one past the tip last reported.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "dravo_protocol/network.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_range.hpp"
#include "dravo_client_sqlite/wallet/chain/depths.hpp"

namespace dravo_client_sqlite::wallet {

using dravo_protocol::WalletNetwork;
using Height = std::uint32_t;

// At most this many blocks above the highest scanned one are queued as Verify after a tip change.
inline constexpr Height kVerifyLookahead = 10;
inline constexpr unsigned kShardHeight = 16;

// Ten times the priority's position.
std::int64_t scan_priority_code(ScanPriority p);
// CorruptedData "scan priority not recognized: <code>" for any other code.
StoreResult<ScanPriority> scan_priority_from_code(std::int64_t code);

// A row of (block_range_start, block_range_end, priority).
StoreResult<ScanRange> read_scan_range_row(const sql::Row& row);

// Writes the ranges in order, skipping empty ones; every entry is logged at trace level.
StoreResult<platform::Unit> insert_scan_queue_rows(sql::Connection& conn, std::span<const ScanRange> ranges);

// The raw (start, end, code) of the stored range containing `height`; QueryReturnedNoRows when there is
// none. `pool` is Tesmara or Harvenel (the parameter is named after the pool's initial tree height).
sql::SqlResult<std::tuple<Height, Height, std::int64_t>> find_scan_range_at_height(sql::Connection& conn,
                                                                                 ShieldedPool pool, Height height);

// The flattened ranges of a tree.
std::vector<ScanRange> spanning_tree_into_ranges(SpanningTree tree);

// Merges `new_ranges` into the stored rows overlapping or touching `query` and writes the result in
// their place. Runs inside the caller's write transaction.
StoreResult<platform::Unit> replace_scan_queue_ranges(sql::Connection& conn, BlockRange query,
                                                      std::span<const ScanRange> new_ranges,
                                                      bool overwrite_scanned);

// A rescan request: every range with the one priority, over the span from the smallest start to the
// largest end. No ranges, no change.
StoreResult<platform::Unit> queue_scan_ranges(sql::Connection& conn, std::span<const BlockRange> ranges,
                                              ScanPriority priority, bool overwrite_scanned);

// --- reads ---

// The highest end minus one, none for an empty queue.
sql::SqlResult<std::optional<Height>> chain_tip_height(sql::Connection& conn);
sql::SqlResult<std::optional<Height>> next_block_height(sql::Connection& conn);
// The lowest account birthday.
sql::SqlResult<std::optional<Height>> wallet_birthday(sql::Connection& conn);
// The lowest and highest stored block heights (inclusive).
sql::SqlResult<std::optional<std::pair<Height, Height>>> block_height_extrema(sql::Connection& conn);
// The end of the first Scanned range minus one, when that range starts at or below the birthday.
sql::SqlResult<std::optional<Height>> fully_scanned_height(sql::Connection& conn);
// The mined height of a transaction, when at or below the recorded tip; ChainHeightUnknown without one.
StoreResult<std::optional<Height>> mined_height_at_tip(sql::Connection& conn,
                                                       const std::array<std::uint8_t, 32>& txid);
// Ranges at or above `min_priority`, most urgent first, higher ends first within a priority.
StoreResult<std::vector<ScanRange>> suggest_scan_ranges(sql::Connection& conn, ScanPriority min_priority);
// The lower of the Velmont and Tesmara checkpoints at least `depth` below `chain_tip`.
StoreResult<std::optional<Height>> max_checkpointed_height(sql::Connection& conn, Height chain_tip, Height depth);

// --- writers ---

// Cuts the queue so that it ends at new_tip + 1 (saturating).
sql::SqlResult<platform::Unit> delete_scan_ranges(sql::Connection& conn, Height new_tip);

// A note found by the scanner: its pool (0 Velmont, 1 Tesmara, any other Harvenel) and tree position.
struct NotePosition {
  std::uint8_t pool = 0;
  std::uint64_t position = 0;
};

// Marks `scanned` Scanned and queues, as FoundNote, the blocks still needed to complete the subtrees
// holding the notes found in it; then stabilises witnesses below the pruning floor.
StoreResult<platform::Unit> record_scanned_range(sql::Connection& conn, const WalletNetwork& network,
                                                 BlockRange scanned, std::span<const NotePosition> notes);

// Queues the blocks up to a new chain tip and the incomplete last shard.
StoreResult<platform::Unit> update_chain_tip(sql::Connection& conn, const WalletNetwork& network, Height new_tip);

}  // namespace dravo_client_sqlite::wallet
