/*
 * Produces the SQL text of three views per pool that relate note commitment shards to the block
 * ranges waiting in scan_queue. The first view joins shards to overlapping ranges, and the other
 * two select from it, so it must exist when they are queried. The pool name becomes part of view
 * and table names and has to be a plain identifier.
 */
#include "wallet/init/migrations/support/shard_scan_range_views.hpp"

#include "dravo_client_sqlite/wallet/commitment_tree/pool_shard_store.hpp"

namespace dravo_client_sqlite::wallet::init::migrations::support {

namespace {
// Scan priority codes written into the view texts.
constexpr int kScannedPriority = 10;
}  // namespace

std::string shard_scan_ranges_view(std::string_view pool, std::optional<std::uint32_t> activation) {
  const std::string p(pool);
  // Used as start height for a shard with no earlier end height. With NULL the overlap test cannot
  // be true, so such a shard yields no rows.
  const std::string a = activation ? std::to_string(*activation) : std::string("NULL");
  const std::string sh = std::to_string(int{commitment_tree::kShardHeight});
  // Queue ranges exclude their end, while shard heights include both ends. A shard from height 150
  // to 180 matches a range starting at 180 but not one ending at 150. A NULL end height means the
  // shard is still open, so any range ending after its start matches.
  return "CREATE VIEW v_" + p + "_shard_scan_ranges AS\n"
         "SELECT\n"
         "    shard.shard_index,\n"
         "    shard.shard_index << " + sh + " AS start_position,\n"
         "    (shard.shard_index + 1) << " + sh + " AS end_position_exclusive,\n"
         "    IFNULL(prev_shard.subtree_end_height, " + a + ") AS subtree_start_height,\n"
         "    shard.subtree_end_height,\n"
         "    shard.contains_marked,\n"
         "    scan_queue.block_range_start,\n"
         "    scan_queue.block_range_end,\n"
         "    scan_queue.priority\n"
         "FROM " + p + "_tree_shards shard\n"
         "LEFT OUTER JOIN " + p + "_tree_shards prev_shard\n"
         "    ON shard.shard_index = prev_shard.shard_index + 1\n"
         "INNER JOIN scan_queue ON\n"
         "    (subtree_start_height < scan_queue.block_range_end AND\n"
         "    (\n"
         "        scan_queue.block_range_start <= shard.subtree_end_height OR\n"
         "        shard.subtree_end_height IS NULL\n"
         "    ))";
}

// Keeps ranges with a priority above the scanned code that end after the earliest account
// birthday. For birthday 500, a range ending at 500 is dropped and one ending at 501 stays.
// Without accounts the minimum is NULL and no rows come out.
std::string shard_unscanned_ranges_view(std::string_view pool) {
  const std::string p(pool);
  return "CREATE VIEW v_" + p + "_shard_unscanned_ranges AS\n"
         "WITH wallet_birthday AS (SELECT MIN(birthday_height) AS height FROM accounts)\n"
         "SELECT\n"
         "    shard_index,\n"
         "    start_position,\n"
         "    end_position_exclusive,\n"
         "    subtree_start_height,\n"
         "    subtree_end_height,\n"
         "    contains_marked,\n"
         "    block_range_start,\n"
         "    block_range_end,\n"
         "    priority\n"
         "FROM v_" + p + "_shard_scan_ranges\n"
         "INNER JOIN wallet_birthday\n"
         "WHERE priority > " + std::to_string(kScannedPriority) + "\n"
         "AND block_range_end > wallet_birthday.height";
}

// Collapses the ranges of a shard into one row with the highest priority: ranges at 10 and 40 give
// 40. A shard that overlaps no queued range has no row at all, because the first view uses an
// inner join.
std::string shards_scan_state_view(std::string_view pool) {
  const std::string p(pool);
  return "CREATE VIEW v_" + p + "_shards_scan_state AS\n"
         "SELECT\n"
         "    shard_index,\n"
         "    start_position,\n"
         "    end_position_exclusive,\n"
         "    subtree_start_height,\n"
         "    subtree_end_height,\n"
         "    contains_marked,\n"
         "    MAX(priority) AS max_priority\n"
         "FROM v_" + p + "_shard_scan_ranges\n"
         "GROUP BY\n"
         "    shard_index,\n"
         "    start_position,\n"
         "    end_position_exclusive,\n"
         "    subtree_start_height,\n"
         "    subtree_end_height,\n"
         "    contains_marked";
}

}  // namespace dravo_client_sqlite::wallet::init::migrations::support
