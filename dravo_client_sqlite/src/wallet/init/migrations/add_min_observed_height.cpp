// Every transaction record gets a minimum observation height, never above its mined height, and a column
// for the height at which an unmined transaction was confirmed to have expired.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/fixed_batch.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {

constexpr std::string_view kAddMinObservedHeightTarget =
    "dravo_client_sqlite::wallet::init::migrations::add_min_observed_height";

// The height that follows the wallet's chain tip (the scan queue's end minus one), or none when nothing
// is queued.
sql::SqlResult<std::optional<std::uint32_t>> height_after_tip(sql::Connection& conn) {
  auto max_end = conn.query_value<std::optional<std::uint32_t>>("SELECT MAX(block_range_end) FROM scan_queue");
  if (!max_end) return platform::err(std::move(max_end).error());
  if (!*max_end) return std::optional<std::uint32_t>{};
  const std::uint32_t tip = **max_end == 0 ? 0 : **max_end - 1;
  return std::optional<std::uint32_t>(tip == std::numeric_limits<std::uint32_t>::max() ? tip : tip + 1);
}

// h is computed here, not read from stored text, so it is formatted into the statement.
std::string rebuild_batch(std::uint32_t h) {
  const std::string hs = std::to_string(h);
  return R"(
PRAGMA legacy_alter_table = ON;
CREATE TABLE transactions_new (
    id_tx INTEGER PRIMARY KEY,
    txid BLOB NOT NULL UNIQUE,
    created TEXT,
    block INTEGER,
    mined_height INTEGER,
    tx_index INTEGER,
    expiry_height INTEGER,
    raw BLOB,
    fee INTEGER,
    target_height INTEGER,
    min_observed_height INTEGER NOT NULL,
    confirmed_unmined_at_height INTEGER,
    FOREIGN KEY (block) REFERENCES blocks(height),
    CONSTRAINT height_consistency CHECK (block IS NULL OR mined_height = block),
    CONSTRAINT min_observed_consistency CHECK (mined_height IS NULL OR min_observed_height <= mined_height),
    CONSTRAINT confirmed_unmined_consistency CHECK (confirmed_unmined_at_height IS NULL OR mined_height IS NULL)
);
INSERT INTO transactions_new
SELECT id_tx, txid, created, block, mined_height, tx_index, expiry_height, raw, fee, target_height,
       MIN(IFNULL(target_height, )" +
         hs + "), IFNULL(mined_height, " + hs + "), " + hs + R"(),
       NULL -- no transactions are initially confirmed as having expired without being mined
FROM transactions;
DROP TABLE transactions;
ALTER TABLE transactions_new RENAME TO transactions;
PRAGMA legacy_alter_table = OFF;
)";
}

class AddMinObservedHeightMigration final : public BasicMigration {
 public:
  explicit AddMinObservedHeightMigration(const dravo_protocol::WalletNetwork& network)
      : BasicMigration(ids::add_min_observed_height, {ids::transparent_outputs_address_column},
                       "Adds minimum observation height to transaction records."),
        network_(network) {}

  MigrationResult up(sql::Transaction& tx) override {
    auto after_tip = height_after_tip(tx.conn());
    if (!after_tip) return platform::err(std::move(after_tip).error());
    const std::uint32_t h =
        after_tip->value_or(network_.activation_height(dravo_protocol::NetworkUpgrade::Velmont).value_or(0));
    return fixed_batch::run_phase(tx, kAddMinObservedHeightTarget,
                                  "Rebuilding transactions with minimum observation heights", rebuild_batch(h));
  }

 private:
  dravo_protocol::WalletNetwork network_;
};

}  // namespace

std::unique_ptr<SchemaMigration> make_add_min_observed_height(const MigrationContext& ctx) {
  return std::make_unique<AddMinObservedHeightMigration>(ctx.network);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
