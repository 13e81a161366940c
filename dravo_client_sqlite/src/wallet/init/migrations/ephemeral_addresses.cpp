// A table of per-account ephemeral transparent addresses, filled with the first ten of every account
// whose viewing key has a transparent part.
#include "dravo_keys/unified_keys.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/keys.hpp"
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/m3_keys.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Creates the table, gathers the transparent account keys, then derives and inserts addresses
// account by account. The work is split in two passes joined by the accounts vector: the first
// parses viewing keys inside the query callback, the second writes rows. A key that cannot be
// parsed stops the migration before the first insert, and a failed derivation stops it at that
// address.
constexpr std::string_view kEphemeralAddressesTarget =
    "dravo_client_sqlite::wallet::init::migrations::ephemeral_addresses";
// Gives the child indices 0 to 9 for an account.
constexpr std::uint32_t kAddressesPerAccount = 10;

// The last check splits the rows in two. Indices 0 to 0x7FFFFFFF must have an address. The 20
// indices from 0x80000000 to 0x80000013 (0x7FFFFFFF + 20) must have no address and no transaction
// references, and anything beyond is refused. Several such rows can coexist under the UNIQUE
// address constraint because SQLite treats NULLs as distinct. A row marked as used must also be
// marked as seen.
constexpr std::string_view kTable = R"(
CREATE TABLE ephemeral_addresses (
    account_id INTEGER NOT NULL,
    address_index INTEGER NOT NULL,
    -- nullability of this column is controlled by the index_range_and_address_nullity check
    address TEXT,
    used_in_tx INTEGER,
    seen_in_tx INTEGER,
    FOREIGN KEY (account_id) REFERENCES accounts(id),
    FOREIGN KEY (used_in_tx) REFERENCES transactions(id_tx),
    FOREIGN KEY (seen_in_tx) REFERENCES transactions(id_tx),
    PRIMARY KEY (account_id, address_index),
    CONSTRAINT ephemeral_addr_uniq UNIQUE (address),
    CONSTRAINT used_implies_seen CHECK (
        used_in_tx IS NULL OR seen_in_tx IS NOT NULL
    ),
    CONSTRAINT index_range_and_address_nullity CHECK (
        (address_index BETWEEN 0 AND 0x7FFFFFFF AND address IS NOT NULL) OR
        (
            address_index BETWEEN 0x80000000 AND 0x7FFFFFFF + 20
            AND address IS NULL AND used_in_tx IS NULL AND seen_in_tx IS NULL
        )
    )
) WITHOUT ROWID
)";

// Carries an account from the reading pass to the inserting pass; it exists only for accounts
// whose key has a transparent part.
struct AccountKey {
  std::int64_t id = 0;
  dravo_transparent::TransparentAccountPubKey transparent;
};

class EphemeralAddressesMigration final : public BasicMigration {
 public:
  explicit EphemeralAddressesMigration(dravo_protocol::WalletNetwork network)
      : BasicMigration(ids::ephemeral_addresses, {ids::transparent_outputs_as_notes}, "Record ephemeral addresses for each account."),
        network_(network) {}

  MigrationResult up(sql::Transaction& tx) override {
    auto& conn = tx.conn();
    platform::log::debug(kEphemeralAddressesTarget, "Creating ephemeral_addresses");
    BRELM_TRY_VOID(conn.execute_batch(kTable));

    // Keys are read first so that no statement over accounts is open while rows are inserted.
    std::vector<AccountKey> accounts;
    // The callback can return only an SQL error, so a key decoding error is parked here and
    // returned once the query is over.
    std::optional<MigrationError> failure;
    BRELM_TRY_VOID(conn.query_each("SELECT id, ufvk FROM accounts", {}, [&](const sql::Row& row) -> sql::SqlResult<sql::Unit> {
      auto id = row.get<std::int64_t>(0);
      if (!id) return platform::err(std::move(id).error());
      auto ufvk = row.get<std::optional<std::string>>(1);
      if (!ufvk) return platform::err(std::move(ufvk).error());
      // Accounts without a full viewing key are passed over. After a first failure the remaining
      // rows are skipped too, so the first error is the one reported.
      if (!*ufvk || failure) return sql::Unit{};
      auto key = dravo_keys::parse_ufvk_for_network(network_, **ufvk);
      if (!key) {
        failure = MigrationError::corrupted_data(key.error().message());
        return sql::Unit{};
      }
      // The key is copied out because the parsed viewing key dies with this callback.
      if (const auto* t = std::get_if<dravo_transparent::TransparentAccountPubKey>(&key->transparent)) {
        accounts.push_back(AccountKey{*id, *t});
      }
      return sql::Unit{};
    }));
    if (failure) return platform::err(std::move(*failure));

    for (const auto& account : accounts) {
      // Derived once per account and shared by its ten addresses.
      auto ivk = dravo_transparent::derive_transparent_ephemeral_ivk(account.transparent);
      if (!ivk) return platform::err(MigrationError::corrupted_data("Unexpected failure to derive ephemeral transparent IVK"));
      for (std::uint32_t i = 0; i < kAddressesPerAccount; ++i) {
        const auto index = drp32::NonHardenedChildIndex::from_u32(i);
        auto address = dravo_transparent::transparent_address_from_pubkey(*ivk, index);
        // The failing child index is put into the error, converted to a diversifier index, so the
        // report can tell which address could not be made.
        if (!address) {
          dravo_keys::AddressGenerationError e;
          e.kind = dravo_keys::AddressGenerationError::Kind::InvalidTransparentChildIndex;
          e.index = drp32::diversifier_index_from(index);
          return platform::err(m3::address_generation_error(e));
        }
        platform::log::trace(kEphemeralAddressesTarget, "Storing an ephemeral address",
                             {{"account_id", account.id}, {"address_index", i}});
        // The two transaction columns are left out and so start as NULL, which satisfies
        // used_implies_seen. With indices 0 to 9 and an address present, the row falls under the
        // first branch of the range check.
        BRELM_TRY_VOID(conn.execute(
            "INSERT INTO ephemeral_addresses (account_id, address_index, address) "
            "VALUES (:account_id, :address_index, :address)",
            {{":account_id", account.id},
             {":address_index", i},
             {":address", dravo_transparent::encode_transparent_address(*address, network_)}}));
      }
    }
    return platform::Unit{};
  }

 private:
  dravo_protocol::WalletNetwork network_;
};
}  // namespace

std::unique_ptr<SchemaMigration> make_ephemeral_addresses(const MigrationContext& ctx) {
  return std::make_unique<EphemeralAddressesMigration>(ctx.network);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
