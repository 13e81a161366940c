// Accounts keyed by a unified full viewing key derived from the wallet seed; the seed is proven to be
// the wallet's by re-deriving every account's stored address. Sent notes gain their output pool.
#include <optional>
#include <string>
#include <variant>

#include "dravo_keys/address.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_transparent/address.hpp"
#include "platform/log.hpp"
#include "velmont_crypto/drp32.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/early_account_keys.hpp"
#include "wallet/init/migrations/support/shared.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Rebuilds the accounts table and then sent_notes, each by filling a table with a _new name,
// dropping the old one and renaming. For each account the seed yields a spending key and from it a
// viewing key, and the stored address must equal the default address of that key before the row is
// written. The first account to pass marks the seed as belonging to the wallet, which changes how
// later mismatches are reported. The sent_notes half needs no seed: it reads the pool from the
// table, or works it out by decoding each recipient address.
constexpr std::string_view kUfvkSupportTarget = "dravo_client_sqlite::wallet::init::migrations::ufvk_support";

// Built under a temporary name so the old accounts table can still be read while this one fills.
// Since ufvk is NOT NULL, an account whose key cannot be encoded has no way into the new table.
constexpr std::string_view kCreateAccountsNew = R"(CREATE TABLE accounts_new (
    account INTEGER PRIMARY KEY,
    ufvk TEXT NOT NULL,
    address TEXT,
    transparent_address TEXT
);)";

// The drop has to come first, because the rename needs the name accounts to be free.
constexpr std::string_view kUfvkSupportReplaceAccounts = R"(DROP TABLE accounts;
ALTER TABLE accounts_new RENAME TO accounts;)";

// The pool is part of the uniqueness rule because outputs are numbered per pool: a transparent
// output 0 and a Velmont output 0 of the same transaction are two different notes and must both
// fit.
constexpr std::string_view kCreateSentNotesNew = R"(CREATE TABLE sent_notes_new (
    id_note INTEGER PRIMARY KEY,
    tx INTEGER NOT NULL,
    output_pool INTEGER NOT NULL,
    output_index INTEGER NOT NULL,
    from_account INTEGER NOT NULL,
    address TEXT NOT NULL,
    value INTEGER NOT NULL,
    memo BLOB,
    FOREIGN KEY (tx) REFERENCES transactions(id_tx),
    FOREIGN KEY (from_account) REFERENCES accounts(account),
    CONSTRAINT tx_output UNIQUE (tx, output_pool, output_index)
);)";

constexpr std::string_view kReplaceSentNotes = R"(DROP TABLE sent_notes;
ALTER TABLE sent_notes_new RENAME TO sent_notes;)";

constexpr std::int64_t kPoolTransparent = 0;

// Keeps the network and the seed from the context, since up receives nothing but the transaction.
class UfvkSupportMigration final : public BasicMigration {
 public:
  explicit UfvkSupportMigration(const MigrationContext& ctx)
      : BasicMigration(ids::ufvk_support, {ids::initial_schema}, "Add support for unified full viewing keys"),
        network_(ctx.network),
        seed_(ctx.seed) {}

  // Accounts are swapped before sent_notes_new is created, so its foreign key on accounts(account)
  // names the rebuilt table. Any failing step returns at once, and each old table is dropped only
  // after all its rows have been copied.
  MigrationResult up(sql::Transaction& tx) override {
    auto& c = tx.conn();
    platform::log::debug(kUfvkSupportTarget, "Rebuilding accounts around unified full viewing keys");
    BRELM_TRY_VOID(c.execute_batch(kCreateAccountsNew));
    BRELM_TRY_VOID(rewrite_accounts(c));
    BRELM_TRY_VOID(c.execute_batch(kUfvkSupportReplaceAccounts));

    platform::log::debug(kUfvkSupportTarget, "Rebuilding sent_notes with the output pool");
    BRELM_TRY_VOID(c.execute_batch(kCreateSentNotesNew));
    BRELM_TRY(has_pool, sent_notes_has_output_pool(c));
    // A table that already has output_pool is copied in one statement with its pool codes
    // unchanged. No address is decoded on this path, so the checks in copy_sent_notes_with_pool do
    // not apply to it.
    if (has_pool) {
      BRELM_TRY_VOID(c.execute(
          "INSERT INTO sent_notes_new (id_note, tx, output_pool, output_index, from_account, address, value, memo) "
          "SELECT id_note, tx, output_pool, output_index, from_account, address, value, memo FROM sent_notes"));
    } else {
      BRELM_TRY_VOID(copy_sent_notes_with_pool(c));
    }
    BRELM_TRY_VOID(c.execute_batch(kReplaceSentNotes));
    return platform::Unit{};
  }

 private:
  // Walks the old table row by row. The query sets no order, so the account that first proves the
  // seed is whichever row SQLite returns first.
  MigrationResult rewrite_accounts(sql::Connection& c) {
    BRELM_TRY(select, c.prepare("SELECT account, address FROM accounts"));
    bool seed_is_relevant = false;
    for (;;) {
      BRELM_TRY(more, select.step());
      // Testing for the end of the rows before testing the seed lets a wallet without accounts
      // migrate with no seed at all.
      if (!more) return platform::Unit{};
      if (!seed_) return platform::err(MigrationError::seed_required());
      const sql::Row row = select.row();
      BRELM_TRY(account, row.get<std::uint32_t>(0));
      // Account ids must stay below 2^31: 2147483647 is accepted and 2147483648 is rejected before
      // any key is derived from it.
      if (account >= 0x80000000u) return platform::err(MigrationError::corrupted_data("Account ID is invalid"));
      platform::log::trace(kUfvkSupportTarget, "Checking account against the seed", {{"account", account}});
      BRELM_TRY_VOID(rewrite_account(c, account, row, seed_is_relevant));
      // Reached only when the account's address matched. With accounts 0 and 1 read in that order,
      // a mismatch on 0 reports an irrelevant seed, while a mismatch on 1 reports corrupted data,
      // as the seed has by then been proven on 0.
      seed_is_relevant = true;
    }
  }

  // `row` is the account's row; its address is read once the key is derived.
  MigrationResult rewrite_account(sql::Connection& c, std::uint32_t account, const sql::Row& row,
                                  bool seed_is_relevant) {
    // The spending key lives only in this scope; its key types wipe themselves when released.
    std::optional<dravo_keys::UnifiedFullViewingKey> derived;
    {
      auto usk = dravo_keys::usk_from_seed(network_, seed_->span(), account);
      if (!usk.ok()) {
        // The same derivation failure has two readings: after an earlier match the seed is known
        // to be right, so the data is blamed; before one, the seed is.
        if (seed_is_relevant) return platform::err(MigrationError::corrupted_data("Unable to derive spending key from seed."));
        return platform::err(MigrationError::seed_not_relevant());
      }
      // Only the viewing key leaves the block; everything below works from it.
      derived = dravo_keys::usk_to_ufvk(usk.value());
    }
    const auto& ufvk = *derived;

    BRELM_TRY(stored, row.get<std::string>(1));
    auto decoded = dravo_keys::decode_address_for_network(network_, stored);
    if (!decoded) return platform::err(undecodable(stored));
    if (const auto* velmont = std::get_if<velmont_crypto::PaymentAddress>(&*decoded)) {
      // Must precede the dereference below, as the Velmont part of a viewing key is optional.
      if (!ufvk.velmont)
        return platform::err(MigrationError::corrupted_data(
            "Derivation should have produced a UFVK containing a Velmont component."));
      // The index is where the default address was found; it is used only in the error text.
      const auto [index, expected] = velmont_crypto::velmont_dfvk_default_address(*ufvk.velmont);
      if (!(*velmont == expected)) {
        if (!seed_is_relevant) return platform::err(MigrationError::seed_not_relevant());
        // Same bytes in another type: the debug formatter takes the index type of the early key
        // helpers.
        early::DiversifierIndex j;
        j.bytes = index.bytes;
        return platform::err(MigrationError::corrupted_data(
            "Decoded Velmont address " + stored + " does not match the ufvk's Velmont address " +
            dravo_keys::encode_address_for_network(dravo_keys::WalletAddress(expected), network_) + " at " +
            early::diversifier_index_debug(j) + "."));
      }
    } else if (const auto* unified = std::get_if<dravo_keys::UnifiedAddress>(&*decoded)) {
      // Yields the address paired with its diversifier index; if no default address can be made,
      // that error is returned as it is.
      BRELM_TRY(expected, early::default_unified_address(ufvk));
      if (!(*unified == expected.first)) {
        if (!seed_is_relevant) return platform::err(MigrationError::seed_not_relevant());
        return platform::err(MigrationError::corrupted_data(
            "Decoded unified address " + stored + " does not match the ufvk's default address " +
            dravo_keys::encode_address_string(expected.first, network_) + " at " +
            early::diversifier_index_debug(expected.second) + "."));
      }
    } else {
      return platform::err(MigrationError::corrupted_data(
          "Address field value decoded to a transparent address; should have been Velmont or unified."));
    }

    // What gets stored is derived from the key, not copied from the old row. An account that held
    // a plain Velmont address therefore ends up with the default unified address of the same key.
    BRELM_TRY(ufvk_text, early::encode_ufvk_any_revision(ufvk, network_));
    BRELM_TRY(address, early::default_unified_address(ufvk));
    std::optional<std::string> transparent;
    // Stays empty when the key gives no transparent address, which the nullable column allows.
    if (auto t = early::default_transparent_address(ufvk))
      transparent = dravo_transparent::encode_transparent_address(*t, network_);
    BRELM_TRY_VOID(c.execute(
        "INSERT INTO accounts_new (account, ufvk, address, transparent_address) "
        "VALUES (:account, :ufvk, :address, :transparent_address)",
        {{":account", account},
         {":ufvk", ufvk_text},
         {":address", dravo_keys::encode_address_string(address.first, network_)},
         {":transparent_address", transparent}}));
    return platform::Unit{};
  }

  static platform::Result<bool, MigrationError> sent_notes_has_output_pool(sql::Connection& c) {
    BRELM_TRY(info, c.prepare("PRAGMA TABLE_INFO('sent_notes')"));
    for (;;) {
      BRELM_TRY(more, info.step());
      if (!more) return false;
      BRELM_TRY(name, info.row().get<std::string>(1));
      if (name == "output_pool") return true;
    }
  }

  // Goes row by row because the old table has no pool column, and the pool can be learned only by
  // decoding the address text in code.
  MigrationResult copy_sent_notes_with_pool(sql::Connection& c) {
    BRELM_TRY(select, c.prepare("SELECT id_note, tx, output_index, from_account, address, value, memo FROM sent_notes"));
    BRELM_TRY(insert, c.prepare(
                          "INSERT INTO sent_notes_new (id_note, tx, output_pool, output_index, from_account, address, "
                          "value, memo) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    for (;;) {
      BRELM_TRY(more, select.step());
      if (!more) return platform::Unit{};
      const sql::Row row = select.row();
      BRELM_TRY(id_note, row.get<std::int64_t>(0));
      BRELM_TRY(tx_id, row.get<std::int64_t>(1));
      BRELM_TRY(output_index, row.get<std::int64_t>(2));
      BRELM_TRY(from_account, row.get<std::uint32_t>(3));
      BRELM_TRY(address, row.get<std::string>(4));
      BRELM_TRY(value, row.get<std::int64_t>(5));
      // Read as optional so that a note without a memo keeps NULL instead of turning into an empty
      // blob.
      BRELM_TRY(memo, row.get<std::optional<sql::Blob>>(6));

      auto decoded = dravo_keys::decode_address_for_network(network_, address);
      if (!decoded) return platform::err(undecodable(address));
      // Transparent is the starting value and remains for an address that is neither Velmont nor
      // unified. A unified address can hold receivers for several pools, so it would not settle
      // the pool and is refused.
      std::int64_t pool = kPoolTransparent;
      if (std::holds_alternative<velmont_crypto::PaymentAddress>(*decoded)) {
        pool = kPoolVelmont;
      } else if (std::holds_alternative<dravo_keys::UnifiedAddress>(*decoded)) {
        return platform::err(
            MigrationError::corrupted_data("Unified addresses should not yet appear in the sent_notes table."));
      }
      // The prepared insert is reused for each row, and SQLite refuses new bindings on a statement
      // that has been stepped and not reset.
      insert.reset();
      // The order must follow the column list of the insert, where pool sits between tx and
      // output_index, unlike in the select.
      BRELM_TRY_VOID(insert.bind_positional({id_note, tx_id, pool, output_index, std::int64_t{from_account},
                                             address, value, sql::value_of(memo)}));
      BRELM_TRY_VOID(insert.execute());
    }
  }

  dravo_protocol::WalletNetwork network_;
  // May be empty; rewrite_accounts checks it before rewrite_account dereferences it.
  SeedHolder seed_;
};
}  // namespace

std::unique_ptr<SchemaMigration> make_ufvk_support(const MigrationContext& ctx) {
  return std::make_unique<UfvkSupportMigration>(ctx);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
