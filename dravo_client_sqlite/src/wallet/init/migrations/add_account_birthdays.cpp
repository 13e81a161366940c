// Every account gets a birthday height: the lowest scanned block, or the Velmont activation height when
// nothing was scanned yet.
#include <string>

#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
constexpr std::string_view kAddAccountBirthdaysTarget =
    "dravo_client_sqlite::wallet::init::migrations::add_account_birthdays";

class AddAccountBirthdaysMigration final : public BasicMigration {
 public:
  explicit AddAccountBirthdaysMigration(dravo_protocol::WalletNetwork network)
      : BasicMigration(ids::add_account_birthdays, {ids::shardtree_support},
                       "Adds a birthday height for each account."),
        network_(network) {}

  MigrationResult up(sql::Transaction& tx) override {
    const std::uint32_t activation =
        network_.activation_height(dravo_protocol::NetworkUpgrade::Velmont).value_or(0);
    platform::log::debug(kAddAccountBirthdaysTarget, "Adding account birthday heights");
    // A scalar subquery: an UPDATE ... FROM over the aggregate would join a single blocks row to a
    // single account and leave the others without a birthday.
    const std::string batch =
        "ALTER TABLE accounts ADD COLUMN birthday_height INTEGER;\n"
        "UPDATE accounts SET birthday_height = (SELECT MIN(blocks.height) FROM blocks);\n"
        "UPDATE accounts SET birthday_height = " +
        std::to_string(activation) +
        " WHERE birthday_height IS NULL;\n"
        "CREATE TABLE accounts_new (\n"
        "    account INTEGER PRIMARY KEY,\n"
        "    ufvk TEXT NOT NULL,\n"
        "    birthday_height INTEGER NOT NULL,\n"
        "    recover_until_height INTEGER\n"
        ");\n"
        "INSERT INTO accounts_new (account, ufvk, birthday_height)\n"
        "SELECT account, ufvk, birthday_height FROM accounts;\n"
        "PRAGMA legacy_alter_table = ON;\n"
        "DROP TABLE accounts;\n"
        "ALTER TABLE accounts_new RENAME TO accounts;\n"
        "PRAGMA legacy_alter_table = OFF;";
    BRELM_TRY_VOID(tx.conn().execute_batch(batch));
    return platform::Unit{};
  }

 private:
  dravo_protocol::WalletNetwork network_;
};
}  // namespace

std::unique_ptr<SchemaMigration> make_add_account_birthdays(const MigrationContext& ctx) {
  return std::make_unique<AddAccountBirthdaysMigration>(ctx.network);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
