/*
 * Reads and writes stored blocks and works out note commitment tree sizes and height ranges from
 * them. Metadata lookups share one path: a query fetches a raw row, and a decoder then checks it
 * and settles the tree size of each pool. Writing a block first reads the stored hash, so that a
 * different block at the same height is refused, and afterwards links the transactions mined
 * there. The last two functions run statements prepared by the caller and reset them after reading
 * a row, so one statement can serve many calls.
 */
#include "dravo_client_sqlite/wallet/chain/blocks.hpp"

#include <string>

#include "platform/log.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/shard_heights.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/legacy_tree.hpp"
#include "dravo_client_sqlite/wallet/chain/rewind.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"
#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

using dravo_protocol::NetworkUpgrade;
using platform::Unit;

// A kind outside the listed ones becomes "Other" and does not fail, as the text only serves error
// messages.
std::string io_kind_text(LegacyTreeIoError::Kind k) {
  switch (k) {
    case LegacyTreeIoError::Kind::InvalidInput: return "InvalidInput";
    case LegacyTreeIoError::Kind::InvalidData: return "InvalidData";
    case LegacyTreeIoError::Kind::UnexpectedEof: return "UnexpectedEof";
  }
  return "Other";
}

// Carries the message twice, plain and inside a debug form: InvalidData with message x gives
// Custom { kind: InvalidData, error: "x" }.
WalletStoreError legacy_io_error(LegacyTreeIoError::Kind kind, const std::string& message) {
  return WalletStoreError::io(message, "Custom { kind: " + io_kind_text(kind) + ", error: \"" + message + "\" }");
}

// Reads by position, so each query that feeds it must select height, hash, Velmont size, Velmont
// tree, Tesmara size and Harvenel size in this order. The three sizes may be NULL. Lengths and
// contents are not judged here; decode_block_metadata does that.
sql::SqlResult<RawBlockRow> read_raw_block_row(const sql::Row& r) {
  RawBlockRow raw;
  auto h = r.get<std::uint32_t>(0);
  if (!h) return platform::err(std::move(h).error());
  raw.height = *h;
  auto hash = r.get<sql::Blob>(1);
  if (!hash) return platform::err(std::move(hash).error());
  raw.hash = std::move(*hash);
  auto vs = r.get<std::optional<std::uint32_t>>(2);
  if (!vs) return platform::err(std::move(vs).error());
  raw.velmont_size = *vs;
  auto vt = r.get<sql::Blob>(3);
  if (!vt) return platform::err(std::move(vt).error());
  raw.velmont_tree = std::move(*vt);
  auto ts = r.get<std::optional<std::uint32_t>>(4);
  if (!ts) return platform::err(std::move(ts).error());
  raw.tesmara_size = *ts;
  auto hs = r.get<std::optional<std::uint32_t>>(5);
  if (!hs) return platform::err(std::move(hs).error());
  raw.harvenel_size = *hs;
  return raw;
}

// Reads at most one row and gives an empty result when there is none. The query text must follow
// the column order of read_raw_block_row.
StoreResult<std::optional<BlockMetadata>> one_block(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                                    const std::string& sql, sql::Params params) {
  auto cached = conn.prepare_cached(sql);
  if (!cached) return db_err(std::move(cached));
  // Points into the handle held by cached, so it must not be used after cached is gone.
  auto* const st = &**cached;
  if (auto b = st->bind_named(params); !b) return db_err(std::move(b));
  auto more = st->step();
  if (!more) return db_err(std::move(more));
  if (!*more) return std::optional<BlockMetadata>{};
  auto raw = read_raw_block_row(st->row());
  // The row is copied into raw before this reset, which ends access to its columns. Resetting
  // ahead of the error check leaves the cached statement ready for its next user on both paths.
  st->reset();
  if (!raw) return db_err(std::move(raw));
  BRELM_TRY(m, decode_block_metadata(network, *raw));
  return std::optional<BlockMetadata>(m);
}

// A pool without an activation height, or a height below it, has an empty tree.
std::optional<std::uint32_t> pool_size_at(const dravo_protocol::WalletNetwork& network, NetworkUpgrade upgrade,
                                          std::uint32_t height, std::optional<std::uint32_t> stored) {
  // With activation at 100, height 99 gives 0 whatever is stored, while height 100 with a NULL
  // size stays empty, meaning that the size is unknown and not that it is zero.
  const auto a = network.activation_height(upgrade);
  if (!a || height < *a) return 0u;
  return stored;
}

}  // namespace

// Turns a raw row into checked metadata. The Velmont size must be settled one way or another or
// the call fails, whereas the other two pools may end up with an unknown size.
StoreResult<BlockMetadata> decode_block_metadata(const dravo_protocol::WalletNetwork& network, const RawBlockRow& row) {
  BlockMetadata m;
  m.height = row.height;
  // A recorded size wins, and the legacy tree bytes are then not parsed at all. Only rows without
  // a size go through the tree.
  if (row.velmont_size) {
    m.velmont_tree_size = row.velmont_size;
  } else {
    // A single zero byte is what upsert_block puts in this column for a new row. Without a size
    // beside it, there is nothing to count leaves from.
    if (row.velmont_tree.size() == 1 && row.velmont_tree[0] == 0)
      return platform::err(WalletStoreError::corrupted_data(
          "One of either the Velmont tree size or the legacy Velmont commitment tree must be present."));
    auto tree = decode_legacy_commitment_tree(std::span<const std::uint8_t>(row.velmont_tree));
    if (!tree) return platform::err(legacy_io_error(tree.error().kind, tree.error().message));
    // No writer stores a right leaf without a left one, nor more leaves than 32 bits count: damage.
    if (tree->right && !tree->left)
      return platform::err(WalletStoreError::corrupted_data("legacy Velmont commitment tree at height " +
                                                            std::to_string(row.height) +
                                                            " has a right leaf but no left leaf"));
    // The leaf count is held in 64 bits until the bound is checked; narrowed at once, 4294967296
    // leaves would turn into 0.
    const std::uint64_t size = tree->size();
    if (size > 0xFFFFFFFFull)
      return platform::err(WalletStoreError::corrupted_data("legacy Velmont commitment tree at height " +
                                                            std::to_string(row.height) + " holds too many leaves"));
    m.velmont_tree_size = static_cast<std::uint32_t>(size);
  }
  // The copy below writes as many bytes as the blob holds, so the length has to be settled before
  // it.
  if (row.hash.size() != 32) {
    const std::string msg = "Invalid block hash length: " + std::to_string(row.hash.size());
    return platform::err(legacy_io_error(LegacyTreeIoError::Kind::InvalidData, msg));
  }
  std::copy(row.hash.begin(), row.hash.end(), m.hash.begin());
  m.tesmara_tree_size = pool_size_at(network, NetworkUpgrade::Nu5, row.height, row.tesmara_size);
  m.harvenel_tree_size = pool_size_at(network, NetworkUpgrade::Nu6_3, row.height, row.harvenel_size);
  return m;
}

StoreResult<std::optional<BlockMetadata>> block_metadata(sql::Connection& conn,
                                                         const dravo_protocol::WalletNetwork& network,
                                                         std::uint32_t block_height) {
  const auto span = platform::log::info_span(kWalletLogTarget, "block_metadata", {{"block_height", block_height}});
  const auto entered = span.enter();
  return one_block(conn, network,
                   "SELECT height, hash, velmont_commitment_tree_size, velmont_tree, tesmara_commitment_tree_size, "
                   "harvenel_commitment_tree_size FROM blocks WHERE height = :block_height",
                   {{":block_height", block_height}});
}

// MAX over an empty table yields one NULL, and a join on NULL matches nothing. An empty table
// therefore gives no row and an empty result, not a row with a NULL height.
StoreResult<std::optional<BlockMetadata>> latest_block_metadata(sql::Connection& conn,
                                                                const dravo_protocol::WalletNetwork& network) {
  return one_block(conn, network,
                   "SELECT blocks.height, hash, velmont_commitment_tree_size, velmont_tree, "
                   "tesmara_commitment_tree_size, harvenel_commitment_tree_size FROM blocks "
                   "JOIN (SELECT MAX(height) AS height FROM blocks) blocks_max ON blocks.height = blocks_max.height",
                   {});
}

// Empty in two cases: no height counts as fully scanned yet, or no block is stored at that height.
StoreResult<std::optional<BlockMetadata>> block_fully_scanned(sql::Connection& conn,
                                                              const dravo_protocol::WalletNetwork& network) {
  const auto span = platform::log::info_span(kWalletLogTarget, "block_fully_scanned");
  const auto entered = span.enter();
  auto h = fully_scanned_height(conn);
  if (!h) return db_err(std::move(h));
  if (!*h) return std::optional<BlockMetadata>{};
  return block_metadata(conn, network, **h);
}

// Reads the hash alone, so it still answers for a row whose tree data block_metadata would reject.
// upsert_block relies on it to detect a conflict.
StoreResult<std::optional<BlockHash>> block_hash_at_height(sql::Connection& conn, std::uint32_t height) {
  auto cached = conn.prepare_cached("SELECT hash FROM blocks WHERE height = ?");
  if (!cached) return db_err(std::move(cached));
  auto* const st = &**cached;
  // Bound parameters count from 1, unlike the columns read below, which count from 0.
  if (auto b = st->bind(1, sql::value_of(height)); !b) return db_err(std::move(b));
  auto more = st->step();
  if (!more) return db_err(std::move(more));
  if (!*more) return std::optional<BlockHash>{};
  auto blob = st->row().get<sql::Blob>(0);
  st->reset();
  if (!blob) return db_err(std::move(blob));
  // The writer stores 32 bytes; any other length is damage.
  if (blob->size() != 32)
    return platform::err(WalletStoreError::corrupted_data("Invalid block hash at height " + std::to_string(height)));
  BlockHash out;
  std::copy(blob->begin(), blob->end(), out.begin());
  return std::optional<BlockHash>(out);
}

// Storing the same block again overwrites its time, sizes and counts. A different hash at a stored
// height is refused, so after a chain reorganisation the old block must be removed before the new
// one is written. No transaction is opened here; unless the caller holds one, a failure in the
// last step leaves the block row in place.
StoreResult<Unit> upsert_block(sql::Connection& conn, const BlockRow& b) {
  BRELM_TRY(stored, block_hash_at_height(conn, b.height));
  if (stored && !std::equal(stored->begin(), stored->end(), b.hash.begin()))
    return platform::err(WalletStoreError::block_conflict(b.height));
  // The x'00' tree value is used only for a new row. The update branch does not name velmont_tree,
  // so a legacy tree already stored for the block survives a rescan.
  auto up = conn.prepare_cached(
      "INSERT INTO blocks (height, hash, time, velmont_commitment_tree_size, velmont_output_count, velmont_tree, "
      "tesmara_commitment_tree_size, tesmara_action_count, harvenel_commitment_tree_size, harvenel_action_count) "
      "VALUES (:height, :hash, :block_time, :velmont_commitment_tree_size, :velmont_output_count, x'00', "
      ":tesmara_commitment_tree_size, :tesmara_action_count, :harvenel_commitment_tree_size, :harvenel_action_count) "
      "ON CONFLICT (height) DO UPDATE SET hash = :hash, time = :block_time, "
      "velmont_commitment_tree_size = :velmont_commitment_tree_size, velmont_output_count = :velmont_output_count, "
      "tesmara_commitment_tree_size = :tesmara_commitment_tree_size, tesmara_action_count = :tesmara_action_count, "
      "harvenel_commitment_tree_size = :harvenel_commitment_tree_size, harvenel_action_count = :harvenel_action_count");
  if (!up) return db_err(std::move(up));
  if (auto r = (*up)->bind_named({{":height", b.height},
                                  {":hash", b.hash},
                                  {":block_time", b.block_time},
                                  {":velmont_commitment_tree_size", b.velmont_commitment_tree_size},
                                  {":velmont_output_count", b.velmont_output_count},
                                  {":tesmara_commitment_tree_size", b.tesmara_commitment_tree_size},
                                  {":tesmara_action_count", b.tesmara_action_count},
                                  {":harvenel_commitment_tree_size", b.harvenel_commitment_tree_size},
                                  {":harvenel_action_count", b.harvenel_action_count}});
      !r)
    return db_err(std::move(r));
  if (auto r = (*up)->execute(); !r) return db_err(std::move(r));
  // Runs after the insert so that the block column refers to a row that exists. Transactions may
  // have learned their mined height before this block was stored, and this is where they get
  // linked to it.
  auto link = conn.prepare_cached("UPDATE transactions SET block = :height WHERE mined_height = :height");
  if (!link) return db_err(std::move(link));
  if (auto r = (*link)->bind(":height", sql::value_of(b.height)); !r) return db_err(std::move(r));
  if (auto r = (*link)->execute(); !r) return db_err(std::move(r));
  return Unit{};
}

// Finds the blocks in which a subtree's leaves were added, by the tree size recorded at the end of
// each block. The start is inclusive and the end is exclusive.
StoreResult<SubtreeBlockRange> subtree_block_range(sql::Connection& conn, ShieldedPool pool,
                                                   std::uint64_t subtree_index, std::uint8_t subtree_level) {
  const std::string p(commitment_tree::pool_table_prefix(pool));
  auto st = conn.prepare_cached("SELECT MIN(height), MAX(height), MAX(" + p + "_commitment_tree_size) FROM blocks WHERE " +
                                p + "_commitment_tree_size BETWEEN :min_tree_size AND :max_tree_size");
  if (!st) return db_err(std::move(st));
  // Sizes are leaf counts, hence the plus one: index 2 at level 16 covers sizes 131073 to 196608.
  // The arithmetic is done in 128 bits because a 64-bit shift would drop high bits before the
  // range check could see them. The level must be below 128 for the shift to be defined.
  const unsigned __int128 lo = (static_cast<unsigned __int128>(subtree_index) << subtree_level) + 1;
  const unsigned __int128 hi = (static_cast<unsigned __int128>(subtree_index) + 1) << subtree_level;
  // Bounds past 2^63 - 1 do not fit SQLite's integer: a DbError, never a wrapped value.
  if (lo > INT64_MAX || hi > INT64_MAX)
    return platform::err(WalletStoreError(sql::SqlError::of_kind(sql::SqlError::Kind::IntegralValueOutOfRange)));
  if (auto b = (*st)->bind_named({{":min_tree_size", static_cast<std::int64_t>(lo)},
                                  {":max_tree_size", static_cast<std::int64_t>(hi)}});
      !b)
    return db_err(std::move(b));
  auto more = (*st)->step();
  if (!more) return db_err(std::move(more));
  SubtreeBlockRange out;
  // Aggregates without grouping return one row even when no block matches, so a missing subtree
  // shows as NULLs in the columns below and not as a missing row.
  if (!*more) return out;
  const sql::Row row = (*st)->row();
  auto min_h = row.get<std::optional<std::uint32_t>>(0);
  auto max_h = row.get<std::optional<std::uint32_t>>(1);
  auto max_size = row.get<std::optional<std::uint64_t>>(2);
  (*st)->reset();
  if (!min_h) return db_err(std::move(min_h));
  if (!max_h) return db_err(std::move(max_h));
  if (!max_size) return db_err(std::move(max_size));
  out.found = *min_h && *max_h && *max_size;
  out.start = min_h->value_or(0);
  // For sizes up to 196608, a highest block 500 that ends at 196000 leaves the subtree open and
  // gives an end of 502. Ending at exactly 196608 gives 501. The sum is made in 64 bits, and an
  // end that does not fit in 32 bits leaves the field at its initial value.
  if (*max_h && *max_size) {
    std::uint64_t end = **max_h;
    if (**max_size < static_cast<std::uint64_t>(hi)) end += 1;  // its last leaf lies in the next block
    end += 1;
    if (end <= 0xFFFFFFFFull) out.end = static_cast<std::uint32_t>(end);
  }
  return out;
}

// Looks at scan coverage and not at notes: true means that no unscanned range starting at or below
// the anchor lies in a shard that spans the anchor. A shard without an end height counts as
// reaching it. With anchor 1000 and an open shard from 900, an unscanned range from 950 gives
// false and one from 1001 gives true.
StoreResult<bool> is_any_spendable(sql::Connection& conn, std::uint32_t anchor_height, ShieldedPool pool) {
  const auto span = platform::log::info_span(kWalletLogTarget, "is_any_spendable");
  const auto entered = span.enter();
  auto v = conn.query_value<bool>(
      "SELECT NOT EXISTS( SELECT 1 FROM v_" + std::string(commitment_tree::pool_table_prefix(pool)) +
          "_shard_unscanned_ranges WHERE :anchor_height BETWEEN subtree_start_height "
          "AND IFNULL(subtree_end_height, :anchor_height) AND block_range_start <= :anchor_height )",
      {{":anchor_height", anchor_height}});
  if (!v) return db_err(std::move(v));
  return *v;
}

// Tries the statement's own value first, then the known size at the upper reference, then a
// straight line between the two references. Empty means that none of them applied.
StoreResult<std::optional<std::uint64_t>> scanned_tree_size_estimate(sql::Statement& statement,
                                                                     const TreeSizeReference& ref,
                                                                     std::uint32_t start_height) {
  if (auto b = statement.bind_named({{":start_height", start_height}, {":scanned_priority", ref.scanned_priority}}); !b)
    return db_err(std::move(b));
  auto more = statement.step();
  if (!more) return db_err(std::move(more));
  if (*more) {
    auto v = statement.row().get<std::optional<std::uint64_t>>(0);
    statement.reset();
    if (!v) return db_err(std::move(v));
    // A row with a NULL value is treated like no row and falls through to the estimates.
    if (*v) return *v;
  }
  if (start_height == ref.upper_height) return ref.upper_value;
  // The strict height comparison also keeps the divisor below from being zero.
  if (ref.lower_value && ref.upper_value && ref.upper_height > ref.lower_height) {
    const std::uint64_t e = *ref.lower_value, f = *ref.upper_value;
    const std::uint64_t span = ref.upper_height - ref.lower_height;
    const std::uint64_t rise = f > e ? f - e : 0;
    const std::uint64_t run = start_height > ref.lower_height ? start_height - ref.lower_height : 0;
    // From size 1000 at height 100 to 3000 at height 200, height 150 gives 1000 + 50 * 2000 / 100
    // = 2000. Multiplying first matters in integer arithmetic, since 50 / 100 would be 0. A start
    // below the lower height gives the lower value, and the minimum caps a start beyond the upper
    // height at the upper value.
    return std::optional<std::uint64_t>(std::min(f, e + (run * rise) / span));
  }
  return std::optional<std::uint64_t>{};
}

// Expects a statement that yields one row, as an aggregate does. No row at all is an error, while
// a NULL value is passed on as an empty result.
StoreResult<std::optional<std::uint64_t>> range_output_sum(sql::Statement& statement, const TreeSizeReference& ref,
                                                           std::uint32_t end_height) {
  if (auto b = statement.bind_named({{":start_height", ref.lower_height},
                                     {":end_height", end_height},
                                     {":scanned_priority", ref.scanned_priority}});
      !b)
    return db_err(std::move(b));
  auto more = statement.step();
  if (!more) return db_err(std::move(more));
  if (!*more) return platform::err(WalletStoreError(sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows)));
  auto v = statement.row().get<std::optional<std::uint64_t>>(0);
  statement.reset();
  if (!v) return db_err(std::move(v));
  return *v;
}

}  // namespace dravo_client_sqlite::wallet
