// Received Velmont and Tesmara notes get a flag for a witness that can no longer change: the note's leaf
// lies in a complete shard that ended at or below the pruning floor and has nothing left to scan.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/log.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/fixed_batch.hpp"
#include "wallet/init/store_error_conversion.hpp"
#include "wallet/table_prefix.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {

constexpr std::string_view kWitnessStabilizedTarget =
    "dravo_client_sqlite::wallet::init::migrations::witness_stabilized";
// Checkpoints kept below the tip; a shard ending below that depth is past any rewind.
constexpr std::uint32_t kPruningDepth = 99;
constexpr std::int64_t kShardHeight = 16;

constexpr std::string_view kWitnessStabilizedColumns = R"(
ALTER TABLE velmont_received_notes ADD COLUMN witness_stabilized INTEGER NOT NULL DEFAULT 0;
ALTER TABLE tesmara_received_notes ADD COLUMN witness_stabilized INTEGER NOT NULL DEFAULT 0;
CREATE INDEX idx_velmont_received_notes_witness_stabilized ON velmont_received_notes (witness_stabilized);
CREATE INDEX idx_tesmara_received_notes_witness_stabilized ON tesmara_received_notes (witness_stabilized);
)";

// Frozen copy of the store's stabilisation statement, as the two note tables stand at this point.
constexpr std::string_view kMarkTemplate =
    "UPDATE {}_received_notes SET witness_stabilized = 1 "
    "WHERE witness_stabilized = 0 AND commitment_tree_position IS NOT NULL "
    "AND EXISTS ( SELECT 1 FROM {}_tree_shards shard "
    "WHERE shard.subtree_end_height IS NOT NULL AND shard.subtree_end_height <= :pruning_floor "
    "AND (commitment_tree_position >> :shard_height) = shard.shard_index "
    "AND shard.shard_index NOT IN ( SELECT shard_index FROM v_{}_shard_unscanned_ranges ) )";

// The highest stored block's height, checked as the store's block reader checks it: a block that has
// neither a Velmont tree size nor a legacy tree is corrupted data, and a hash that is not 32 bytes is
// the reader's invalid-data error.
platform::Result<std::optional<std::uint32_t>, MigrationError> latest_block_height(sql::Connection& conn) {
  struct Latest {
    std::uint32_t height;
    std::size_t hash_len;
    bool placeholder_tree;
  };
  auto row = conn.query_optional<Latest>(
      "SELECT blocks.height, hash, velmont_commitment_tree_size, velmont_tree FROM blocks "
      "JOIN (SELECT MAX(height) AS height FROM blocks) blocks_max ON blocks.height = blocks_max.height",
      {}, [](const sql::Row& r) -> sql::SqlResult<Latest> {
        auto height = r.get<std::uint32_t>(0);
        if (!height) return platform::err(std::move(height).error());
        auto hash = r.get<sql::Blob>(1);
        if (!hash) return platform::err(std::move(hash).error());
        auto size = r.get<std::optional<std::uint64_t>>(2);
        if (!size) return platform::err(std::move(size).error());
        auto tree = r.get<std::optional<sql::Blob>>(3);
        if (!tree) return platform::err(std::move(tree).error());
        const bool placeholder = !*size && (!*tree || (tree->value().size() == 1 && tree->value()[0] == 0));
        return Latest{*height, hash->size(), placeholder};
      });
  if (!row) return platform::err(MigrationError(std::move(row).error()));
  if (!*row) return std::optional<std::uint32_t>{};
  if ((*row)->placeholder_tree)
    return platform::err(MigrationError::corrupted_data(
        "One of either the Velmont tree size or the legacy Velmont commitment tree must be present."));
  if ((*row)->hash_len != 32)
    return platform::err(migration_error_from_store_error(
        WalletStoreError::io("Invalid block hash length: " + std::to_string((*row)->hash_len))));
  return std::optional<std::uint32_t>((*row)->height);
}

class WitnessStabilizedMigration final : public BasicMigration {
 public:
  WitnessStabilizedMigration()
      : BasicMigration(ids::witness_stabilized, {ids::account_deletion_cascades, ids::harvenel_shardtree},
                       "Adds witness_stabilized flag to received notes for durable spendability.") {}

  MigrationResult up(sql::Transaction& tx) override {
    if (auto r = fixed_batch::run_phase(tx, kWitnessStabilizedTarget, "Adding witness_stabilized to the note tables",
                                        kWitnessStabilizedColumns);
        !r)
      return r;
    auto latest = latest_block_height(tx.conn());
    if (!latest) return platform::err(std::move(latest).error());
    if (!*latest) return platform::Unit{};
    const std::uint32_t floor = **latest < kPruningDepth ? 0 : **latest - kPruningDepth;
    for (std::string_view prefix : {"velmont", "tesmara"}) {
      auto marked = tx.conn().execute(with_table_prefix(kMarkTemplate, prefix),
                                      {{":pruning_floor", floor}, {":shard_height", kShardHeight}});
      if (!marked) return platform::err(std::move(marked).error());
      platform::log::debug(kWitnessStabilizedTarget, "Marked stable witnesses",
                           {{"pool", prefix}, {"pruning_floor", floor}, {"notes", *marked}});
    }
    return platform::Unit{};
  }
};

}  // namespace

std::unique_ptr<SchemaMigration> make_witness_stabilized(const MigrationContext&) {
  return std::make_unique<WitnessStabilizedMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
