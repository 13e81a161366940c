// The addresses of an account move to their own table, one row per diversified unified address; the
// stored addresses are checked against the stored viewing key first.
#include <optional>
#include <string>
#include <variant>

#include "dravo_keys/address.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_transparent/address.hpp"
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/early_account_keys.hpp"
#include "wallet/init/migrations/support/shared.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
constexpr std::string_view kAddressesTableTarget = "dravo_client_sqlite::wallet::init::migrations::addresses_table";

// The address, transparent_address columns of the old accounts table have no place in
// accounts_new, which keeps just the account number and its key. The diversification constraint
// lets an account hold many addresses but refuses a second row for the same diversifier index.
constexpr std::string_view kAddressesTableCreate = R"(CREATE TABLE addresses (
    account INTEGER NOT NULL,
    diversifier_index_be BLOB NOT NULL,
    address TEXT NOT NULL,
    cached_transparent_receiver_address TEXT,
    FOREIGN KEY (account) REFERENCES accounts(account),
    CONSTRAINT diversification UNIQUE (account, diversifier_index_be)
);
CREATE TABLE accounts_new (
    account INTEGER PRIMARY KEY,
    ufvk TEXT NOT NULL
);)";

// The foreign key of addresses refers to accounts by name, so the new table has to take over
// exactly that name. Dropping the old table also discards its address columns, which is why the
// rows must have been moved before this runs.
constexpr std::string_view kAddressesTableReplaceAccounts = R"(DROP TABLE accounts;
ALTER TABLE accounts_new RENAME TO accounts;)";

// Rebuilds each account from its viewing key and uses the stored addresses as evidence only: a row
// whose addresses disagree with its key stops the migration instead of being carried over.
class AddressesTableMigration final : public BasicMigration {
 public:
  // The network is copied out of the context, so the migration does not depend on the context
  // staying alive.
  explicit AddressesTableMigration(const MigrationContext& ctx)
      : BasicMigration(ids::addresses_table, {ids::ufvk_support},
                       "Adds the addresses table for tracking diversified UAs"),
        network_(ctx.network) {}

  // Creates the new tables, moves the accounts one at a time, then swaps the accounts tables. The
  // first error returns at once and leaves the swap undone; ending the transaction is left to the
  // caller.
  MigrationResult up(sql::Transaction& tx) override {
    auto& c = tx.conn();
    platform::log::debug(kAddressesTableTarget, "Creating the addresses table");
    BRELM_TRY_VOID(c.execute_batch(kAddressesTableCreate));
    // The walk reads the old accounts table while move_account writes only to the two new ones, so
    // the inserts cannot disturb it.
    BRELM_TRY(select, c.prepare("SELECT account, ufvk, address, transparent_address FROM accounts"));
    for (;;) {
      BRELM_TRY(more, select.step());
      if (!more) break;
      BRELM_TRY_VOID(move_account(c, select.row()));
    }
    // The SELECT must have been stepped to its end by now, since SQLite refuses to drop a table
    // that a running statement still reads. With no accounts the loop ends at once and an empty
    // table is swapped in.
    BRELM_TRY_VOID(c.execute_batch(kAddressesTableReplaceAccounts));
    return platform::Unit{};
  }

 private:
  // Checks the whole stored row before its first insert.
  MigrationResult move_account(sql::Connection& c, const sql::Row& row) {
    BRELM_TRY(account, row.get<std::uint32_t>(0));
    // Valid indices fit in 31 bits: 2147483647 passes and 2147483648 (0x80000000) is rejected.
    if (account >= 0x80000000u) return platform::err(MigrationError::corrupted_data("Invalid DRP-32 account index."));
    platform::log::trace(kAddressesTableTarget, "Moving the account's default address", {{"account", account}});
    BRELM_TRY(ufvk_text, row.get<std::string>(1));
    auto parsed = dravo_keys::parse_ufvk_for_network(network_, ufvk_text);
    if (!parsed.ok()) return platform::err(MigrationError::corrupted_data(parsed.error().message()));
    const auto& ufvk = parsed.value();

    BRELM_TRY(stored, row.get<std::string>(2));
    auto decoded = dravo_keys::decode_address_for_network(network_, stored);
    if (!decoded) return platform::err(undecodable(stored));
    // The decoder can return other kinds of address, and get_if gives null for those, so a valid
    // address of the wrong kind is reported apart from one that does not decode.
    const auto* unified = std::get_if<dravo_keys::UnifiedAddress>(&*decoded);
    if (unified == nullptr)
      return platform::err(MigrationError::corrupted_data("Address in accounts table was not a Unified Address."));
    // The pair holds the default address and the diversifier index it was found at; the index is
    // needed for the error text here and for the new row below.
    BRELM_TRY(expected, early::default_unified_address(ufvk));
    if (!(*unified == expected.first))
      return platform::err(MigrationError::corrupted_data(
          "Decoded UA " + stored + " does not match the UFVK's default address " +
          dravo_keys::encode_address_string(expected.first, network_) + " at " +
          early::diversifier_index_debug(expected.second) + "."));

    // A NULL here skips the comparison, even when the key does have a default transparent address.
    BRELM_TRY(stored_transparent, row.get<std::optional<std::string>>(3));
    if (stored_transparent) {
      auto t = dravo_keys::decode_address_for_network(network_, *stored_transparent);
      if (!t) return platform::err(undecodable(*stored_transparent));
      const auto* transparent = std::get_if<dravo_transparent::TransparentAddress>(&*t);
      if (transparent == nullptr)
        return platform::err(MigrationError::corrupted_data(
            "Address in transparent_address column of accounts table was not a transparent address."));
      // A key without a default transparent address cannot explain a stored one, so that case
      // counts as a mismatch too.
      const auto default_transparent = early::default_transparent_address(ufvk);
      if (!default_transparent || !(*default_transparent == *transparent))
        return platform::err(MigrationError::corrupted_data(
            "Decoded transparent address " + *stored_transparent + " is not the default transparent address."));
    }

    // The key is written back from its parsed form, not copied as the stored text.
    BRELM_TRY(encoded_ufvk, early::encode_ufvk_any_revision(ufvk, network_));
    BRELM_TRY_VOID(c.execute("INSERT INTO accounts_new (account, ufvk) VALUES (:account, :ufvk)",
                             {{":account", account}, {":ufvk", encoded_ufvk}}));

    BRELM_TRY(address, early::default_unified_address(ufvk));
    // Stays empty, and is stored as NULL, when the unified address has no transparent receiver.
    // The value comes from the address itself and not from the old transparent_address column.
    std::optional<std::string> receiver;
    if (address.first.transparent)
      receiver = dravo_transparent::encode_transparent_address(*address.first.transparent, network_);
    BRELM_TRY(insert, c.prepare_cached(
                          "INSERT INTO addresses (account, diversifier_index_be, address, "
                          "cached_transparent_receiver_address) "
                          "VALUES (:account, :diversifier_index_be, :address, :cached_transparent_receiver_address)"));
    BRELM_TRY_VOID(insert->bind_named({{":account", account},
                                       {":diversifier_index_be", early::diversifier_index_be(address.second)},
                                       {":address", dravo_keys::encode_address_string(address.first, network_)},
                                       {":cached_transparent_receiver_address", receiver}}));
    BRELM_TRY_VOID(insert->execute());
    return platform::Unit{};
  }

  dravo_protocol::WalletNetwork network_;
};
}  // namespace

std::unique_ptr<SchemaMigration> make_addresses_table(const MigrationContext& ctx) {
  return std::make_unique<AddressesTableMigration>(ctx);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
