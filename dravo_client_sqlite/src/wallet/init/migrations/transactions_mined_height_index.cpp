// The scan links every stored transaction of a block to its block row by `mined_height`; without an index
// each block's link reads the whole table, so a wallet with many transactions scans ever more slowly.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
constexpr std::string_view kMinedHeightIndexTarget =
    "dravo_client_sqlite::wallet::init::migrations::transactions_mined_height_index";

class TransactionsMinedHeightIndexMigration final : public BasicMigration {
 public:
  TransactionsMinedHeightIndexMigration()
      : BasicMigration(ids::transactions_mined_height_index, {ids::broadcast_rejection},
                       "Indexes the transactions table by mined height.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kMinedHeightIndexTarget, "Indexing transactions by mined_height");
    BRELM_TRY_VOID(
        tx.conn().execute_batch("CREATE INDEX idx_transactions_mined_height ON transactions (mined_height);"));
    return platform::Unit{};
  }

  // The index is only ever made here, so dropping it undoes the step.
  MigrationResult down(sql::Transaction& tx) override {
    BRELM_TRY_VOID(tx.conn().execute_batch("DROP INDEX idx_transactions_mined_height;"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_transactions_mined_height_index(const MigrationContext&) {
  return std::make_unique<TransactionsMinedHeightIndexMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
