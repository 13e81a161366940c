/*
 * Builds the table definitions for one pool's shard store and adjusts the scan queue when a pool
 * tree is added. The two table functions only return SQL text with the pool prefix spliced in,
 * which the caller has to execute. The other two functions work on `scan_queue` through the
 * connection they are given. The rescan runs several statements and opens no transaction itself,
 * so undoing a partial change after an error is up to the caller's transaction.
 */
#include "wallet/init/migrations/support/shard_tree_tables.hpp"

#include <algorithm>
#include <string>
#include <tuple>

#include "dravo_client_sqlite/wallet/commitment_tree/shard_heights.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"

namespace dravo_client_sqlite::wallet::init::migrations::support {

namespace {
// Used as a floor: rows below it are raised to it, rows at or above it keep their own priority.
constexpr std::int64_t kHistoricPriority = 20;
}  // namespace

// SQLite cannot bind identifiers, so the prefix goes into the text as it is. `root_unique` still
// admits many shards without a root, because NULLs count as distinct there.
std::string shard_and_cap_tables(std::string_view pool) {
  const std::string p(pool);
  return "CREATE TABLE " + p + "_tree_shards (\n"
         "    shard_index INTEGER PRIMARY KEY,\n"
         "    subtree_end_height INTEGER,\n"
         "    root_hash BLOB,\n"
         "    shard_data BLOB,\n"
         "    contains_marked INTEGER,\n"
         "    CONSTRAINT root_unique UNIQUE (root_hash)\n"
         ");\n"
         "CREATE TABLE " + p + "_tree_cap (\n"
         "    cap_id INTEGER PRIMARY KEY,\n"
         "    cap_data BLOB NOT NULL\n"
         ");";
}

std::string checkpoint_tables(std::string_view pool) {
  const std::string p(pool);
  return "CREATE TABLE " + p + "_tree_checkpoints (\n"
         "    checkpoint_id INTEGER PRIMARY KEY,\n"
         "    position INTEGER\n"
         ");\n"
         "CREATE TABLE " + p + "_tree_checkpoint_marks_removed (\n"
         "    checkpoint_id INTEGER NOT NULL,\n"
         "    mark_removed_position INTEGER NOT NULL,\n"
         "    FOREIGN KEY (checkpoint_id) REFERENCES " + p + "_tree_checkpoints(checkpoint_id)\n"
         "    ON DELETE CASCADE,\n"
         "    CONSTRAINT spend_position_unique UNIQUE (checkpoint_id, mark_removed_position)\n"
         ");";
}

// Range ends are exclusive, so a highest end of 101 gives tip 100.
sql::SqlResult<std::optional<std::uint32_t>> scan_queue_tip(sql::Connection& c) {
  auto max_end = c.query_value<std::optional<std::uint32_t>>("SELECT MAX(block_range_end) FROM scan_queue");
  if (!max_end) return platform::err(std::move(max_end).error());
  // MAX over an empty table yields one NULL row, not zero rows.
  if (!*max_end) return std::optional<std::uint32_t>();
  return std::optional<std::uint32_t>(**max_end == 0 ? 0 : **max_end - 1);
}

// With `init_height` 150 inside a range 100 to 200 of priority 10, the queue ends up with 100 to
// 150 at 10 and 150 to 200 at 20.
sql::SqlResult<platform::Unit> rescan_from(sql::Connection& c, ShieldedPool pool, std::uint32_t init_height,
                                           bool raise_when_uncovered) {
  const std::string p(commitment_tree::pool_table_prefix(pool));
  const std::string init_param = ":" + p + "_init_height";
  const std::string end_param = ":" + p + "_initial_range_end";
  struct Range {
    std::uint32_t start;
    std::uint32_t end;
    std::int64_t priority;
  };
  auto found = find_scan_range_at_height(c, pool, init_height);
  if (!found) {
    if (found.error().kind != sql::SqlError::Kind::QueryReturnedNoRows) return platform::err(std::move(found).error());
    if (!raise_when_uncovered) return platform::Unit{};
    auto raised = c.execute("UPDATE scan_queue SET priority = :historic WHERE block_range_start >= " + init_param +
                                " AND priority < :historic",
                            {{":historic", kHistoricPriority}, {init_param, init_height}});
    if (!raised) return platform::err(std::move(raised).error());
    return platform::Unit{};
  }
  const Range r{std::get<0>(*found), std::get<1>(*found), std::get<2>(*found)};
  // The lower part reuses this start, so the old row has to go before the inserts.
  auto del = c.execute("DELETE from scan_queue WHERE block_range_start = :start", {{":start", r.start}});
  if (!del) return platform::err(std::move(del).error());
  constexpr std::string_view kInsert =
      "INSERT INTO scan_queue (block_range_start, block_range_end, priority) "
      "VALUES (:block_range_start, :block_range_end, :priority)";
  // A range starting exactly at `init_height` has no lower part, and inserting one would add an
  // empty range.
  if (r.start < init_height) {
    auto ins = c.execute(kInsert, {{":block_range_start", r.start},
                                   {":block_range_end", init_height},
                                   {":priority", r.priority}});
    if (!ins) return platform::err(std::move(ins).error());
  }
  auto ins = c.execute(kInsert, {{":block_range_start", init_height},
                                 {":block_range_end", r.end},
                                 {":priority", std::max(r.priority, kHistoricPriority)}});
  if (!ins) return platform::err(std::move(ins).error());
  auto raised = c.execute("UPDATE scan_queue SET priority = :historic WHERE block_range_start >= " + end_param +
                              " AND priority < :historic",
                          {{":historic", kHistoricPriority}, {end_param, r.end}});
  if (!raised) return platform::err(std::move(raised).error());
  return platform::Unit{};
}

}  // namespace dravo_client_sqlite::wallet::init::migrations::support
