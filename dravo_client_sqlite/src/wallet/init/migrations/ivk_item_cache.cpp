// Replaces the accounts' full-viewing-key item caches by UNIQUE incoming-viewing-key item caches, so that
// a second account sharing an incoming viewing key item with a stored one is refused.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dravo_keys/unified_keys.hpp"
#include "platform/log.hpp"
#include "velmont_crypto/keys.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/fixed_batch.hpp"
#include "wallet/init/schema_helpers.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {

// Rebuilds the accounts table so that each account's incoming viewing key items sit in their own
// columns under unique indexes. The work runs in a fixed order: read and decode all stored keys
// into memory, swap in the new table, fill the cache columns row by row, then create the indexes.
// Account ids are copied unchanged, and they are what links the caches held in memory to the new
// rows. An error at any step is returned at once and ends the migration.
constexpr std::string_view kIvkItemCacheTarget = "dravo_client_sqlite::wallet::init::migrations::ivk_item_cache";

// 0 derived, 1 imported; -1 no legacy address index.
constexpr std::string_view kIvkItemCacheRebuild = R"(
CREATE TABLE accounts_new (
    id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
    name TEXT,
    uuid BLOB NOT NULL,
    account_kind INTEGER NOT NULL DEFAULT 0,
    key_source TEXT,
    hd_seed_fingerprint BLOB,
    hd_account_index INTEGER,
    ufvk TEXT,
    uivk TEXT NOT NULL,
    tesmara_ivk_item_cache BLOB,
    velmont_ivk_item_cache BLOB,
    p2pkh_ivk_item_cache BLOB,
    p2sh_ivk_item_cache BLOB,
    birthday_height INTEGER NOT NULL,
    birthday_velmont_tree_size INTEGER,
    birthday_tesmara_tree_size INTEGER,
    recover_until_height INTEGER,
    has_spend_key INTEGER NOT NULL DEFAULT 1,
    dravod_legacy_address_index INTEGER NOT NULL DEFAULT -1,
    CHECK (
        (
            account_kind = 0
            AND hd_seed_fingerprint IS NOT NULL
            AND hd_account_index IS NOT NULL
            AND ufvk IS NOT NULL
        )
        OR (
            account_kind = 1
            AND (hd_seed_fingerprint IS NULL) = (hd_account_index IS NULL)
        )
    ),
    CHECK (NOT (p2pkh_ivk_item_cache IS NOT NULL AND p2sh_ivk_item_cache IS NOT NULL))
);
INSERT INTO accounts_new (
    id, name, uuid, account_kind, key_source, hd_seed_fingerprint, hd_account_index, ufvk, uivk,
    birthday_height, birthday_velmont_tree_size, birthday_tesmara_tree_size, recover_until_height,
    has_spend_key, dravod_legacy_address_index
)
SELECT id, name, uuid, account_kind, key_source, hd_seed_fingerprint, hd_account_index, ufvk, uivk,
       birthday_height, birthday_velmont_tree_size, birthday_tesmara_tree_size, recover_until_height,
       has_spend_key, COALESCE(dravod_legacy_address_index, -1)
FROM accounts;
PRAGMA legacy_alter_table = ON;
DROP TABLE accounts;
ALTER TABLE accounts_new RENAME TO accounts;
PRAGMA legacy_alter_table = OFF;
)";

// Dropping the old table dropped its indexes too, so the full set is created here. SQLite treats
// NULLs in a unique index as distinct, so accounts that lack an item do not collide. That is also
// why the legacy address index is stored as -1 and not NULL: two rows (S, 0, NULL) would both be
// accepted in hd_account, while a second (S, 0, -1) is refused.
constexpr std::string_view kIndexes = R"(
CREATE UNIQUE INDEX accounts_uuid ON accounts (uuid);
CREATE UNIQUE INDEX accounts_ufvk ON accounts (ufvk);
CREATE UNIQUE INDEX accounts_uivk ON accounts (uivk);
CREATE UNIQUE INDEX hd_account ON accounts (hd_seed_fingerprint, hd_account_index, dravod_legacy_address_index);
CREATE UNIQUE INDEX accounts_tesmara_ivk ON accounts (tesmara_ivk_item_cache);
CREATE UNIQUE INDEX accounts_velmont_ivk ON accounts (velmont_ivk_item_cache);
CREATE UNIQUE INDEX accounts_p2pkh_ivk ON accounts (p2pkh_ivk_item_cache);
CREATE UNIQUE INDEX accounts_p2sh_ivk ON accounts (p2sh_ivk_item_cache);
)";

// Holds one account's items between the decoding pass and the update pass; an empty optional means
// that the key has no such item.
struct Caches {
  std::int64_t account_id = 0;
  std::optional<sql::Blob> tesmara;
  std::optional<sql::Blob> velmont;
  std::optional<sql::Blob> p2pkh;
};

// The length is taken from the array type, so the same helper serves items of different sizes.
template <std::size_t N>
sql::Blob blob(const std::array<std::uint8_t, N>& a) {
  return sql::Blob(a.begin(), a.end());
}

// The raw items of the key: diversifier key then incoming viewing key for the shielded pools, chain code
// then compressed public key for P2PKH. A P2SH transparent item gives no cache here.
Caches caches_of(std::int64_t id, const dravo_keys::UnifiedIncomingViewingKey& uivk) {
  Caches c;
  c.account_id = id;
  if (uivk.tesmara) c.tesmara = blob(uivk.tesmara->to_bytes());
  if (uivk.velmont) c.velmont = blob(velmont_crypto::velmont_ivk_to_bytes64(*uivk.velmont));
  // The transparent part is a variant: get_if yields null when it holds another alternative, and
  // p2pkh then stays empty.
  if (const auto* t = std::get_if<dravo_transparent::TransparentIncomingViewingKey>(&uivk.transparent))
    c.p2pkh = blob(t->to_bytes());
  return c;
}

class IvkItemCacheMigration final : public BasicMigration {
 public:
  // The network is needed because the stored keys are text encodings that are parsed for one given
  // network.
  explicit IvkItemCacheMigration(const dravo_protocol::WalletNetwork& network)
      : BasicMigration(ids::ivk_item_cache, {ids::standalone_p2sh_addresses},
                       "Replaces FVK item cache columns with IVK item cache columns for collision detection."),
        network_(network) {}

  MigrationResult up(sql::Transaction& tx) override {
    // Every key is decoded before the schema changes, so a bad one leaves the table untouched.
    std::vector<Caches> caches;
    BRELM_TRY(select, tx.conn().prepare("SELECT id, ufvk, uivk FROM accounts"));
    for (;;) {
      BRELM_TRY(more, select.step());
      if (!more) break;
      const sql::Row r = select.row();
      BRELM_TRY(id, r.get<std::int64_t>(0));
      BRELM_TRY(ufvk_text, r.get<std::optional<std::string>>(1));
      BRELM_TRY(uivk_text, r.get<std::string>(2));
      // The full viewing key is preferred, and the incoming key is derived from it; the uivk
      // column is not parsed in that case. A NULL ufvk is the case of an account known only by its
      // incoming key, which the CHECK on the new table allows only for account_kind 1.
      if (ufvk_text) {
        auto ufvk = dravo_keys::parse_ufvk_for_network(network_, *ufvk_text);
        if (!ufvk) return platform::err(ufvk_parse_failure(id, ufvk.error().message()));
        caches.push_back(caches_of(id, dravo_keys::ufvk_to_uivk(*ufvk)));
      } else {
        auto uivk = dravo_keys::parse_uivk_for_network(network_, uivk_text);
        if (!uivk) return platform::err(uivk_parse_failure(id, uivk.error().message()));
        caches.push_back(caches_of(id, *uivk));
      }
    }
    // Lets go of the finished query before the rebuild, since SQLite refuses to drop a table that
    // an open statement is still reading.
    select = sql::Statement();

    if (auto r = fixed_batch::run_phase(tx, kIvkItemCacheTarget, "Rebuilding accounts with IVK item caches",
                                        kIvkItemCacheRebuild);
        !r)
      return r;
    // The copy in the rebuild leaves the cache columns out, so they are NULL in every row until
    // this loop fills them.
    for (const auto& c : caches) {
      platform::log::trace(kIvkItemCacheTarget, "Storing IVK item caches", {{"account_id", c.account_id}});
      auto r = tx.conn().execute(
          "UPDATE accounts SET tesmara_ivk_item_cache = :tesmara_ivk, velmont_ivk_item_cache = :velmont_ivk, "
          "p2pkh_ivk_item_cache = :p2pkh_ivk WHERE id = :account_id",
          {{":tesmara_ivk", c.tesmara}, {":velmont_ivk", c.velmont}, {":p2pkh_ivk", c.p2pkh},
           {":account_id", c.account_id}});
      if (!r) return platform::err(std::move(r).error());
    }
    // Runs last so that the unique indexes are checked against the filled caches. If two stored
    // accounts already share an item, creating the index fails and the migration returns that
    // error.
    return fixed_batch::run_phase(tx, kIvkItemCacheTarget, "Creating the account key indexes", kIndexes);
  }

 private:
  // Kept by value, so the migration does not depend on how long the context it was made from
  // lives.
  dravo_protocol::WalletNetwork network_;
};

}  // namespace

std::unique_ptr<SchemaMigration> make_ivk_item_cache(const MigrationContext& ctx) {
  return std::make_unique<IvkItemCacheMigration>(ctx.network);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
