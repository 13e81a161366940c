// Moves the Velmont tree from the legacy per-block serialized trees and per-note witnesses into the
// shard store: block tree sizes, note positions, the frontiers of the last blocks as checkpoints, the
// witnesses' nodes, and a scan queue that records what was already scanned.
#include <algorithm>
#include <limits>
#include <set>

#include "dravo_client_sqlite/wallet/commitment_tree/pool_shard_store.hpp"
#include "platform/log.hpp"
#include "shardtree/legacy.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/shard_tree_tables.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Builds a shard store from the serialized trees and witnesses already in the wallet database. The
// up step adds columns and tables, loads a tree over the new tables, fills it from the blocks and
// then from the witnesses, and flushes it once. Sizes and note positions go straight to SQL as
// rows are read, while tree nodes and checkpoints reach the database at that flush. The scan queue
// comes last, from the lowest and highest block heights read near the start. A failure returns at
// once, so the steps after it do not run.
constexpr std::string_view kShardtreeSupportTarget = "dravo_client_sqlite::wallet::init::migrations::shardtree_support";

using commitment_tree::VelmontNodeHash;
// The wallet's Velmont tree over an in-memory copy of its store, loaded once and written back once.
using VelmontTree = commitment_tree::CachingPoolTree<VelmontNodeHash>;

constexpr std::uint32_t kMaxHeight = std::numeric_limits<std::uint32_t>::max();
// Counted back from the highest block with both ends included: with a top height of 1000, blocks
// 900 to 1000 pass the test in migrate_tree_data, which is 101 heights.
constexpr std::uint32_t kFrontierDepth = 100;
// This value and the next are stored as they are in scan_queue.priority, so changing them would
// make new rows disagree with databases already migrated.
constexpr std::int64_t kIgnoredPriority = 0;
constexpr std::int64_t kScannedPriority = 10;

// The test subtracts instead of adding, so it cannot overflow itself: for 4294967290 and 100 the
// limit is 4294967195, which is exceeded, and the result is 4294967295.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) { return a > kMaxHeight - b ? kMaxHeight : a + b; }

// Stored bytes that do not parse are the SQL layer's conversion failure of that column.
sql::SqlError conversion_failure(std::size_t length, const incrementalmerkletree::IoError& e) {
  return sql::SqlError::sqlite(20, 20,
                               "Conversion error from type Blob of " + std::to_string(length) + " bytes: " + e.message);
}

MigrationError tree_error(const std::string& debug) { return MigrationError::commitment_tree(debug); }

class ShardtreeSupportMigration final : public BasicMigration {
 public:
  explicit ShardtreeSupportMigration(dravo_protocol::WalletNetwork network)
      : BasicMigration(ids::shardtree_support, {ids::velmont_received_notes_rename},
                       "Adds support for storing note commitment tree data with the shard tree library."),
        network_(network) {}

  MigrationResult up(sql::Transaction& tx) override {
    auto& c = tx.conn();
    platform::log::debug(kShardtreeSupportTarget, "Adding new columns");
    // Nothing in this migration fills tesmara_commitment_tree_size, so it is left NULL in existing
    // blocks.
    BRELM_TRY_VOID(c.execute_batch(
        "ALTER TABLE blocks ADD COLUMN velmont_commitment_tree_size INTEGER;\n"
        "ALTER TABLE blocks ADD COLUMN tesmara_commitment_tree_size INTEGER;\n"
        "ALTER TABLE velmont_received_notes ADD COLUMN commitment_tree_position INTEGER;"));
    platform::log::debug(kShardtreeSupportTarget, "Creating tables for shard persistence");
    BRELM_TRY_VOID(c.execute_batch(support::shard_and_cap_tables("velmont")));
    platform::log::debug(kShardtreeSupportTarget, "Creating tables for checkpoint persistence");
    BRELM_TRY_VOID(c.execute_batch(support::checkpoint_tables("velmont")));

    struct Range {
      std::uint32_t low, high;
    };
    // MIN and MAX without GROUP BY give one row even for an empty table, with both values NULL.
    // That becomes an empty range, which later means no frontiers and no scan queue rows.
    BRELM_TRY(range, c.query_row<std::optional<Range>>(
                         "SELECT MIN(height), MAX(height) FROM blocks", {},
                         [](const sql::Row& r) -> sql::SqlResult<std::optional<Range>> {
                           BRELM_TRY(lo, r.get<std::optional<std::uint32_t>>(0));
                           BRELM_TRY(hi, r.get<std::optional<std::uint32_t>>(1));
                           if (!lo || !hi) return std::optional<Range>();
                           return std::optional<Range>(Range{*lo, *hi});
                         }));

    // Loading works on the shard and checkpoint tables, so it has to come after the batches that
    // create them.
    auto loaded = commitment_tree::load_caching_store(
        commitment_tree::PoolShardStore<VelmontNodeHash>(c, commitment_tree::kVelmontPrefix));
    if (!loaded) return platform::err(tree_error("Storage(" + loaded.error().debug_string() + ")"));
    VelmontTree tree(std::move(loaded).value(), commitment_tree::kCheckpointLimit);

    BRELM_TRY_VOID(migrate_tree_data(c, tree, range ? std::optional<std::uint32_t>(range->high) : std::nullopt));
    BRELM_TRY_VOID(migrate_witness_data(c, tree));

    // into_store consumes the tree, so nothing can be inserted after this point. Without the flush
    // the shards and checkpoints would be lost, while the sizes and positions written through SQL
    // would remain.
    auto flushed = std::move(tree).into_store().flush();
    if (!flushed) return platform::err(tree_error("Storage(" + flushed.error().debug_string() + ")"));

    platform::log::debug(kShardtreeSupportTarget, "Creating table for scan queue");
    BRELM_TRY_VOID(c.execute_batch(
        "CREATE TABLE scan_queue (\n"
        "    block_range_start INTEGER NOT NULL,\n"
        "    block_range_end INTEGER NOT NULL,\n"
        "    priority INTEGER NOT NULL,\n"
        "    CONSTRAINT range_start_uniq UNIQUE (block_range_start),\n"
        "    CONSTRAINT range_end_uniq UNIQUE (block_range_end),\n"
        "    CONSTRAINT range_bounds_order CHECK (\n"
        "        block_range_start < block_range_end\n"
        "    )\n"
        ");"));

    if (range) {
      // A range excludes its end, so one is added to take in the highest block.
      const std::uint32_t end = saturating_add(range->high, 1);
      // Heights from activation up to the first stored block are queued as ignored. With
      // activation at 400 and blocks 500 to 520, the rows are 400 to 500 ignored and 500 to 521
      // scanned. If activation is at or above the lowest block, min makes the range empty and no
      // row is written for it.
      if (auto a = network_.activation_height(dravo_protocol::NetworkUpgrade::Velmont))
        BRELM_TRY_VOID(insert_scan_range(c, std::min(*a, range->low), range->low, kIgnoredPriority));
      BRELM_TRY_VOID(insert_scan_range(c, range->low, end, kScannedPriority));
    }
    return platform::Unit{};
  }

 private:
  static MigrationResult insert_scan_range(sql::Connection& c, std::uint32_t start, std::uint32_t end,
                                           std::int64_t priority) {
    // An empty range would break the range_bounds_order check and fail the migration, so it is
    // skipped and counts as success.
    if (start >= end) return platform::Unit{};
    BRELM_TRY_VOID(c.execute(
        "INSERT INTO scan_queue (block_range_start, block_range_end, priority) "
        "VALUES (:block_range_start, :block_range_end, :priority)",
        {{":block_range_start", start}, {":block_range_end", end}, {":priority", priority}}));
    return platform::Unit{};
  }

  // Sizes for every block; frontiers, as checkpoints, only for the blocks the tree can still keep.
  static MigrationResult migrate_tree_data(sql::Connection& c, VelmontTree& tree,
                                           std::optional<std::uint32_t> max_height) {
    BRELM_TRY(select, c.prepare("SELECT height, velmont_tree FROM blocks"));
    BRELM_TRY(update, c.prepare("UPDATE blocks SET velmont_commitment_tree_size = ? WHERE height = ?"));
    for (;;) {
      BRELM_TRY(more, select.step());
      if (!more) break;
      const sql::Row row = select.row();
      BRELM_TRY(height, row.get<std::uint32_t>(0));
      BRELM_TRY(bytes, row.get<sql::Blob>(1));
      // A single tree that does not parse ends the whole migration, and the error carries its byte
      // length.
      auto legacy = incrementalmerkletree::read_legacy_commitment_tree<VelmontNodeHash>(std::span<const std::uint8_t>(bytes));
      if (!legacy) return platform::err(MigrationError(conversion_failure(bytes.size(), legacy.error())));
      if (height % 1000 == 0)
        platform::log::debug(kShardtreeSupportTarget, "Migrating tree data to shardtree", {{"height", height}});
      const std::uint64_t size = legacy->size();
      platform::log::trace(kShardtreeSupportTarget, "Storing Velmont commitment tree size",
                           {{"height", height}, {"size", size}});
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // reset must come before each bind.
      update.reset();
      BRELM_TRY_VOID(update.bind_positional({sql::Value(static_cast<std::int64_t>(size)), sql::value_of(height)}));
      BRELM_TRY_VOID(update.execute());

      auto frontier = legacy->to_frontier().take();
      // A block without a frontier, or one too far below the top, keeps its stored size but gets
      // no checkpoint. The saturating sum stops heights near the type's limit from wrapping and
      // failing the test.
      if (max_height && frontier && saturating_add(height, kFrontierDepth) >= *max_height) {
        platform::log::trace(kShardtreeSupportTarget, "Inserting frontier nodes",
                             {{"height", height}, {"frontier", frontier->debug_string()}});
        // The block height serves as the checkpoint id.
        auto inserted = tree.insert_frontier_nodes(
            std::move(*frontier),
            incrementalmerkletree::Retention<std::uint32_t>::checkpoint(height,
                                                                         incrementalmerkletree::LeafMarking::Reference));
        if (!inserted) return platform::err(tree_error(inserted.error().debug_string()));
      }
    }
    return platform::Unit{};
  }

  // Each note's position is written once, however many witnesses it has; every witness adds its nodes.
  static MigrationResult migrate_witness_data(sql::Connection& c, VelmontTree& tree) {
    platform::log::debug(kShardtreeSupportTarget, "Migrating witness data to shardtree");
    BRELM_TRY(select, c.prepare("SELECT note, block, witness FROM velmont_witnesses"));
    BRELM_TRY(update, c.prepare("UPDATE velmont_received_notes SET commitment_tree_position = :position "
                                "WHERE id_note = :note_id"));
    // Holds leaf positions, not note ids. A note with witnesses at blocks 100, 101 and 102 has one
    // position, so whichever row is read first updates the note, and all three witnesses are still
    // imported.
    std::set<std::uint64_t> written;
    for (;;) {
      BRELM_TRY(more, select.step());
      if (!more) break;
      const sql::Row row = select.row();
      BRELM_TRY(note, row.get<std::int64_t>(0));
      BRELM_TRY(block, row.get<std::uint32_t>(1));
      BRELM_TRY(bytes, row.get<sql::Blob>(2));
      auto witness = incrementalmerkletree::read_incremental_witness<VelmontNodeHash>(std::span<const std::uint8_t>(bytes));
      if (!witness) return platform::err(MigrationError(conversion_failure(bytes.size(), witness.error())));
      const auto position = witness->witnessed_position();
      // A witness over the empty tree witnesses nothing: stored data that no wallet writes.
      if (!position) {
        return platform::err(MigrationError(conversion_failure(
            bytes.size(), {incrementalmerkletree::IoErrorKind::InvalidData,
                           "IncrementalWitness cannot be constructed for the empty tree."})));
      }
      if (written.insert(position->value()).second) {
        update.reset();
        BRELM_TRY_VOID(update.bind_named(
            {{":position", static_cast<std::int64_t>(position->value())}, {":note_id", note}}));
        BRELM_TRY_VOID(update.execute());
      }
      // Runs for repeated positions too, since each witness is imported under its own block
      // height.
      auto imported = shardtree::import_legacy_witness(tree, *witness, block);
      if (!imported) return platform::err(tree_error(imported.error().debug_string()));
    }
    return platform::Unit{};
  }

  // Needed only to look up the Velmont activation height, which sets the start of the ignored
  // range.
  dravo_protocol::WalletNetwork network_;
};
}  // namespace

std::unique_ptr<SchemaMigration> make_shardtree_support(const MigrationContext& ctx) {
  return std::make_unique<ShardtreeSupportMigration>(ctx.network);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
