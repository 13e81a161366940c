// A note or output chosen for a transaction under construction can be locked until a height, by an
// owner, so that a second proposal does not select it meanwhile.
#include <array>
#include <string>
#include <string_view>

#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
constexpr std::string_view kNoteLockingTarget = "dravo_client_sqlite::wallet::init::migrations::received_note_locks";

constexpr std::array<std::string_view, 4> kNoteLockingTables = {
    "velmont_received_notes", "tesmara_received_notes", "harvenel_received_notes", "transparent_received_outputs"};

class NoteLockingMigration final : public BasicMigration {
 public:
  NoteLockingMigration()
      : BasicMigration(ids::received_note_locks, {ids::harvenel_note_tables},
                       "Adds lock_expiry_height and lock_owner columns to received note tables for note locking.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kNoteLockingTarget, "Adding note lock columns");
    std::string batch;
    for (auto t : kNoteLockingTables)
      batch += "ALTER TABLE " + std::string(t) + " ADD COLUMN lock_expiry_height INTEGER;\n";
    for (auto t : kNoteLockingTables) batch += "ALTER TABLE " + std::string(t) + " ADD COLUMN lock_owner BLOB;\n";
    BRELM_TRY_VOID(tx.conn().execute_batch(batch));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_received_note_locks(const MigrationContext&) {
  return std::make_unique<NoteLockingMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
