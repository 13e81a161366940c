// Every stored transparent output gets the account whose transparent receiver it was paid to.
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dravo_keys/address.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/keys.hpp"
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/early_account_keys.hpp"
#include "wallet/init/store_error_conversion.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Fills a new account column on utxos, then rebuilds the table so that the column becomes
// mandatory. The up step reads the account ids, and for each one collect_receivers gathers the
// transparent receivers from its stored unified addresses and from its viewing key. Every output
// whose address text equals one of those receivers is marked with the account. The marking must be
// finished before the rebuild: an output that matched no account still holds NULL, and copying it
// into the NOT NULL column fails and stops the migration.
constexpr std::string_view kAddUtxoAccountTarget = "dravo_client_sqlite::wallet::init::migrations::add_utxo_account";

// SQLite cannot add NOT NULL to an existing column, so the rows are copied into a new table that
// declares it. The copy names its columns, which makes it independent of their order in the old
// table, where the added column sits last. Existing id_utxo values are carried over.
constexpr std::string_view kAddUtxoAccountRebuild = R"(CREATE TABLE utxos_new (
    id_utxo INTEGER PRIMARY KEY,
    received_by_account INTEGER NOT NULL,
    address TEXT NOT NULL,
    prevout_txid BLOB NOT NULL,
    prevout_idx INTEGER NOT NULL,
    script BLOB NOT NULL,
    value_drib INTEGER NOT NULL,
    height INTEGER NOT NULL,
    spent_in_tx INTEGER,
    FOREIGN KEY (received_by_account) REFERENCES accounts(account),
    FOREIGN KEY (spent_in_tx) REFERENCES transactions(id_tx),
    CONSTRAINT tx_outpoint UNIQUE (prevout_txid, prevout_idx)
);
INSERT INTO utxos_new (
    id_utxo, received_by_account, address,
    prevout_txid, prevout_idx, script,
    value_drib, height, spent_in_tx)
SELECT
    id_utxo, received_by_account, address,
    prevout_txid, prevout_idx, script,
    value_drib, height, spent_in_tx
FROM utxos;)";

// Runs as a separate batch after the copy has succeeded, since dropping the old table discards the
// only other copy of the rows.
constexpr std::string_view kAddUtxoAccountReplace = R"(DROP TABLE utxos;
ALTER TABLE utxos_new RENAME TO utxos;)";

// Matches on text, so the receiver has to be encoded for the same network as the stored address.
constexpr std::string_view kUpdate = "UPDATE utxos SET received_by_account = :account WHERE address = :address";

// The receivers of one account and the child index each was found at; a later find replaces an earlier.
using Receivers = std::map<dravo_transparent::TransparentAddress, std::uint32_t>;

class AddUtxoAccountMigration final : public BasicMigration {
 public:
  explicit AddUtxoAccountMigration(const MigrationContext& ctx)
      : BasicMigration(ids::add_utxo_account, {ids::receive_transparent_utxos, ids::addresses_table},
                       "Adds an identifier for the account that received a UTXO to the utxos table"),
        network_(ctx.network) {}

  MigrationResult up(sql::Transaction& tx) override {
    auto& c = tx.conn();
    platform::log::debug(kAddUtxoAccountTarget, "Adding the receiving account to utxos");
    // Nullable for now: SQLite refuses to add a NOT NULL column without a non-NULL default, and
    // the right account is not known yet at this point.
    BRELM_TRY_VOID(c.execute_batch("ALTER TABLE utxos ADD COLUMN received_by_account INTEGER;"));

    // The ids are read in full, and the statement closed, before the per-account queries and
    // updates begin.
    std::vector<std::uint32_t> accounts;
    {
      BRELM_TRY(select, c.prepare("SELECT account FROM accounts"));
      for (;;) {
        BRELM_TRY(more, select.step());
        if (!more) break;
        BRELM_TRY(account, select.row().get<std::uint32_t>(0));
        // Account indices use 31 bits, the top bit being the hardened marker: 0x7FFFFFFF is
        // accepted, 0x80000000 is refused.
        if (account >= 0x80000000u)
          return platform::err(MigrationError::corrupted_data("Unexpected DRP-32 account index."));
        accounts.push_back(account);
      }
    }
    for (const std::uint32_t account : accounts) {
      BRELM_TRY(receivers, collect_receivers(c, account));
      platform::log::trace(kAddUtxoAccountTarget, "Marking the account's transparent outputs",
                           {{"account", account}, {"receivers", receivers.size()}});
      for (const auto& [receiver, index] : receivers) {
        (void)index;
        // A receiver that was never paid simply matches no rows, which is not an error.
        BRELM_TRY_VOID(c.execute(kUpdate, {{":account", account},
                                           {":address", dravo_transparent::encode_transparent_address(receiver, network_)}}));
      }
    }

    platform::log::debug(kAddUtxoAccountTarget, "Rebuilding utxos with a mandatory account");
    BRELM_TRY_VOID(c.execute_batch(kAddUtxoAccountRebuild));
    BRELM_TRY_VOID(c.execute_batch(kAddUtxoAccountReplace));
    return platform::Unit{};
  }

 private:
  // Stored addresses are read first and the key's default address is added after them. A stored
  // address that is not unified, or that has no diversifier index, ends the migration instead of
  // being skipped.
  platform::Result<Receivers, MigrationError> collect_receivers(sql::Connection& c, std::uint32_t account) {
    Receivers receivers;
    {
      BRELM_TRY(select, c.prepare("SELECT address, diversifier_index_be FROM addresses WHERE account = :account"));
      BRELM_TRY_VOID(select.bind_named({{":account", account}}));
      for (;;) {
        BRELM_TRY(more, select.step());
        if (!more) break;
        const sql::Row row = select.row();
        BRELM_TRY(address, row.get<std::string>(0));
        BRELM_TRY(index_be, row.get<std::optional<sql::Blob>>(1));
        auto stored_index = early::diversifier_index_from_be(index_be);
        if (!stored_index) return platform::err(migration_error_from_store_error(stored_index.error()));
        const auto& index = stored_index.value();
        if (!index)
          return platform::err(MigrationError::corrupted_data(
              "Only derived (not imported) addresses are supported as of this migration."));
        auto decoded = dravo_keys::decode_address_for_network(network_, address);
        if (!decoded) return platform::err(MigrationError::corrupted_data("Not a valid Dravo recipient address"));
        const auto* unified = std::get_if<dravo_keys::UnifiedAddress>(&*decoded);
        if (unified == nullptr)
          return platform::err(
              MigrationError::corrupted_data("Addresses table contains " + address + " which is not a unified address"));
        // Tested before the index is narrowed to 32 bits, so an address without a transparent
        // receiver may have a larger diversifier index. With such a receiver, the index must also
        // be a non-hardened child index, below 0x80000000.
        if (!unified->transparent) continue;
        const auto j = early::diversifier_index_as_u32(*index);
        if (!j)
          return platform::err(MigrationError::corrupted_data("Unable to get diversifier for transparent address."));
        if (*j >= 0x80000000u)
          return platform::err(MigrationError::corrupted_data("Unexpected hardened index for transparent address."));
        receivers[*unified->transparent] = *j;
      }
    }

    BRELM_TRY(ufvk_text, c.query_value<std::optional<std::string>>("SELECT ufvk FROM accounts WHERE account = :account",
                                                                   {{":account", account}}));
    // An account without a full viewing key is still served by the receivers found in its stored
    // addresses.
    if (!ufvk_text) return receivers;
    auto ufvk = dravo_keys::parse_ufvk_for_network(network_, *ufvk_text);
    if (!ufvk.ok()) return platform::err(MigrationError::corrupted_data(ufvk.error().message()));
    // Null when the viewing key has no transparent part; the stored receivers are then the whole
    // result.
    if (const auto* key = early::transparent_account_key(ufvk.value())) {
      auto ivk = dravo_transparent::derive_transparent_external_ivk(*key);
      if (!ivk.ok())
        return platform::err(
            MigrationError::corrupted_data("Unexpected error in migration: " + std::string(ivk.error().message())));
      // Adds the default address even if no row in the addresses table contains it, so outputs
      // paid to it are still matched. If it is already in the map, only its index is replaced.
      const auto [address, child] = dravo_transparent::transparent_default_address(ivk.value());
      receivers[address] = child.value();
    }
    return receivers;
  }

  // Used both to decode the stored addresses and keys and to encode receivers for the update.
  dravo_protocol::WalletNetwork network_;
};
}  // namespace

std::unique_ptr<SchemaMigration> make_add_utxo_account(const MigrationContext& ctx) {
  return std::make_unique<AddUtxoAccountMigration>(ctx);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
