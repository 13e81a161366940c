/*
 * Looks up block heights in the shard and checkpoint tables of one shielded pool and uses them to
 * widen a scanned block range. The pool's prefix is spliced into the SQL text, because SQL cannot
 * bind a table name, while heights and indices are bound as parameters. An absent row or a NULL
 * height becomes an empty optional and a database failure becomes a WalletStoreError, so callers
 * can tell an unknown height from a failed read.
 */
#include "dravo_client_sqlite/wallet/commitment_tree/shard_heights.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "dravo_client_sqlite/wallet/commitment_tree/pool_shard_store.hpp"

namespace dravo_client_sqlite::wallet::commitment_tree {

namespace {

// Moves the value out of a column read, or wraps its SQL error in the wallet's error type.
template <class T>
HeightResult<T> db(sql::SqlResult<T> r) {
  if (!r) return platform::err(WalletStoreError::db(std::move(r).error()));
  return std::move(r).value();
}

}  // namespace

std::string_view pool_table_prefix(ShieldedPool pool) {
  switch (pool) {
    case ShieldedPool::Velmont:
      return kVelmontPrefix;
    case ShieldedPool::Tesmara:
      return kTesmaraPrefix;
    case ShieldedPool::Harvenel:
      return kHarvenelPrefix;
  }
  platform::panic("unknown shielded pool");
}

HeightResult<std::optional<std::uint32_t>> max_shard_end_height(sql::Connection& conn, ShieldedPool pool) {
  // MAX skips NULL, so shards without a recorded end do not count. With no shards at all it still
  // yields one row holding NULL, which reads as an empty optional.
  auto st =
      conn.prepare("SELECT MAX(subtree_end_height) FROM " + std::string(pool_table_prefix(pool)) + "_tree_shards");
  if (!st) return platform::err(WalletStoreError::db(std::move(st).error()));
  auto more = st->step();
  if (!more) return platform::err(WalletStoreError::db(std::move(more).error()));
  if (!*more) return std::optional<std::uint32_t>();
  return db(st->row().get<std::optional<std::uint32_t>>(0));
}

// Stretches the scanned range to cover the shards from the lowest to the highest index given, and
// never shrinks it. With scanned 100..120, a previous shard ending at 80, a birthday of 90 and a
// highest shard ending at 150, the result is 90..151. An empty index set gives no range.
HeightResult<std::optional<BlockRange>> widen_range_to_subtrees(sql::Connection& conn, BlockRange scanned,
                                                                const std::set<std::uint64_t>& shard_indices,
                                                                ShieldedPool pool,
                                                                std::optional<std::uint32_t> fallback_start,
                                                                std::optional<std::uint32_t> wallet_birthday) {
  auto st = conn.prepare_cached("SELECT subtree_end_height FROM " + std::string(pool_table_prefix(pool)) +
                                "_tree_shards WHERE shard_index = :shard_index");
  if (!st) return platform::err(WalletStoreError::db(std::move(st).error()));
  if (shard_indices.empty()) return std::optional<BlockRange>();
  // No row reads like a NULL end height: the shard's end is not known.
  auto end_height = [&](std::uint64_t index) -> HeightResult<std::optional<std::uint32_t>> {
    // SQLite integers are signed 64 bit, so a larger index cannot be a stored key and counts as a
    // shard with no known end.
    if (index > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::optional<std::uint32_t>();
    if (auto b = (*st)->bind(":shard_index", sql::value_of(index)); !b)
      return platform::err(WalletStoreError::db(std::move(b).error()));
    auto more = (*st)->step();
    if (!more) return platform::err(WalletStoreError::db(std::move(more).error()));
    if (!*more) return std::optional<std::uint32_t>();
    auto v = (*st)->row().get<std::optional<std::uint32_t>>(0);
    (*st)->reset();
    return db(std::move(v));
  };
  const std::uint64_t lowest = *shard_indices.begin(), highest = *shard_indices.rbegin();
  std::optional<std::uint32_t> lower;
  if (lowest > 0) {
    // The block that completed the previous shard can also hold the first leaves of this one, so
    // its height is the start with nothing added.
    BRELM_TRY(h, end_height(lowest - 1));
    lower = h;
  } else {
    lower = fallback_start;
  }
  // The birthday limits how far back the shard may pull the start; scanned.start itself stays even
  // if it is lower.
  if (lower && wallet_birthday) lower = std::max(*lower, *wallet_birthday);
  BRELM_TRY(upper_end, end_height(highest));
  std::optional<std::uint32_t> upper;
  // The range end is exclusive, hence one past the shard's last block. At the largest 32-bit
  // height it stays put, as adding one would wrap to 0.
  if (upper_end) upper = *upper_end == std::numeric_limits<std::uint32_t>::max() ? *upper_end : *upper_end + 1;
  BlockRange out{lower ? std::min(scanned.start, *lower) : scanned.start,
                 upper ? std::max(scanned.end, *upper) : scanned.end};
  return std::optional<BlockRange>(out);
}

HeightResult<std::optional<std::uint32_t>> latest_checkpoint_within_depth(sql::Connection& conn, ShieldedPool pool,
                                                                          std::uint32_t chain_tip,
                                                                          std::uint32_t depth) {
  // Finds the newest checkpoint at least depth blocks below the tip: tip 1000 and depth 10 accept
  // ids up to 990. A depth beyond the tip gives 0 instead of wrapping to a huge ceiling.
  const std::uint32_t ceiling = depth > chain_tip ? 0 : chain_tip - depth;
  auto st = conn.prepare("SELECT checkpoint_id FROM " + std::string(pool_table_prefix(pool)) +
                         "_tree_checkpoints WHERE checkpoint_id <= :max_checkpoint_height "
                         "ORDER BY checkpoint_id DESC LIMIT 1");
  if (!st) return platform::err(WalletStoreError::db(std::move(st).error()));
  if (auto b = st->bind(":max_checkpoint_height", sql::value_of(ceiling)); !b)
    return platform::err(WalletStoreError::db(std::move(b).error()));
  auto more = st->step();
  if (!more) return platform::err(WalletStoreError::db(std::move(more).error()));
  if (!*more) return std::optional<std::uint32_t>();
  auto v = st->row().get<std::uint32_t>(0);
  if (!v) return platform::err(WalletStoreError::db(std::move(v).error()));
  return std::optional<std::uint32_t>(*v);
}

}  // namespace dravo_client_sqlite::wallet::commitment_tree
