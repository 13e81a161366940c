// Every account gets the external transparent addresses below its first stored one.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/transparent_gap_support.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
constexpr std::string_view kEnsureDefaultAddressRangeTarget =
    "dravo_client_sqlite::wallet::init::migrations::ensure_default_address_range";

class EnsureDefaultAddressRangeMigration final : public BasicMigration {
 public:
  // The range in the description is half-open: a default index of 3 covers 0, 1 and 2, and a
  // default index of 0 leaves nothing to add.
  explicit EnsureDefaultAddressRangeMigration(dravo_protocol::WalletNetwork network)
      : BasicMigration(ids::ensure_default_address_range, {ids::transparent_gap_limit_handling},
                       "Ensures the existence of transparent addresses in the range 0..<default_address_idx>"),
        network_(network) {}

  // The helper works on the connection of the caller's transaction, and its result is returned
  // unchanged, so a failure there fails the migration.
  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kEnsureDefaultAddressRangeTarget, "Filling the default transparent address range");
    return m3::ensure_default_transparent_range(tx.conn(), network_);
  }

 private:
  dravo_protocol::WalletNetwork network_;
};
}  // namespace

// Passes on just the network, the one part of the context that this migration needs.
std::unique_ptr<SchemaMigration> make_ensure_default_address_range(const MigrationContext& ctx) {
  return std::make_unique<EnsureDefaultAddressRangeMigration>(ctx.network);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
