// Accounts become rows of their own; the tables that name accounts follow, spend marks move into
// junction tables.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "drp32/drp32.hpp"
#include "migration_fixture.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet_keys_and_notes.hpp"

namespace dravo_client_sqlite::testing {
namespace full_account_ids_test {

namespace ids = wallet::init::migrations::ids;
using Rows = std::vector<std::string>;
using wallet::init::MigrationError;

// Every test migrates to these ids first, which leaves accounts keyed by its old account column.
// insert_account and the raw INSERTs below are written against that shape and would not fit the
// new one.
const std::vector<Uuid> kParents = {ids::receiving_key_scopes, ids::add_account_birthdays,
                                    ids::equal_value_notes_fix, ids::wallet_summary_support};

// ASSERT_TRUE in a void helper leaves only the helper. The failure is recorded, but the calling
// test runs on, so later mismatches in the same test may merely follow from the SQL printed here.
void exec(TempWalletDb& w, const std::string& sql) {
  auto r = w.conn().execute_batch(sql);
  ASSERT_TRUE(r.ok()) << r.error().text() << "\n" << sql;
}

// The key text is derived from both the fill byte and the account number. A row therefore matches
// filled_seed(n) only when it was inserted with seed_fill n, and the seed tests steer their
// outcome through this.
void insert_account(TempWalletDb& w, std::uint32_t account, std::uint8_t seed_fill, std::uint32_t birthday) {
  auto r = w.conn().execute("INSERT INTO accounts (account, ufvk, birthday_height) VALUES (:a, :k, :b)",
                            {{":a", account}, {":k", test_ufvk_text(test_network(), seed_fill, account)},
                             {":b", birthday}});
  ASSERT_TRUE(r.ok()) << r.error().text();
}

// Runs the step alone (no runner) with the given seed; its refusal, or none when it did not refuse.
std::optional<MigrationError> refusal_of_step(TempWalletDb& w, platform::SecretVec seed) {
  // No random source is passed, so this helper suits only a step that can do without one.
  wallet::init::MigrationContext ctx{test_network(), std::make_shared<const platform::SecretVec>(std::move(seed)),
                                     nullptr};
  auto m = wallet::init::migrations::make_full_account_ids(ctx);
  auto tx = w.conn().transaction();
  // A transaction that does not open also gives nullopt. The callers assert that a refusal is
  // present, so this case fails the test too instead of passing unnoticed.
  if (!tx.ok()) return std::nullopt;
  // The step works in a transaction that this helper never commits, whatever the result is.
  auto r = m->up(*tx);
  if (r.ok()) return std::nullopt;
  return r.error();
}

std::string hex_of(const std::array<std::uint8_t, 32>& b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    // The high half goes first and the digits are lower case, as in the blobs dump_rows prints.
    // For 0xa1, the shift gives 10, 'a', and the mask on the next line gives 1, '1'.
    s.push_back(kHex[c >> 4]);
    s.push_back(kHex[c & 15]);
  }
  return s;
}

TEST(FullAccountIdsMigration, ConvertsSeedAccountsAndTheirReferences) {
  TempWalletDb w;
  w.migrate_ok(kParents);
  // The numbers 0 and 5 leave a gap on purpose of the check: the ids expected below are again 0
  // and 5, so a step that renumbered accounts would break every reference to account 5.
  insert_account(w, 0, 1, 100);
  insert_account(w, 5, 1, 200);
  // Transaction 2 spends note 1 (50) and utxo 1 (70), which gives the -120 expected for x'22' in
  // v_transactions. Note 2 and utxo 2 keep NULL spend marks. Both utxos come from x'33', which has
  // no transactions row, yet the view is expected to list it with 70 + 80 = 150. Account 5 is used
  // by an address, a note and a sent note, so each kind of reference is followed.
  exec(w,
       "INSERT INTO blocks (height, hash, time, velmont_tree, velmont_commitment_tree_size, velmont_output_count, "
       "tesmara_commitment_tree_size, tesmara_action_count) VALUES (100, x'64', 1000, x'000000', 10, 3, 4, 1), "
       "(101, x'65', 1010, x'000000', 12, 2, NULL, NULL);"
       "INSERT INTO transactions (id_tx, txid, block) VALUES (1, x'11', 100), (2, x'22', 101);"
       "INSERT INTO addresses VALUES (5, zeroblob(11), 'ua5', 't5');"
       "INSERT INTO velmont_received_notes (id_note, tx, output_index, account, diversifier, value, rcm, nf, "
       "is_change, memo, spent, commitment_tree_position, recipient_key_scope) VALUES "
       "(1, 1, 0, 0, x'00', 50, x'00', x'a1', 0, NULL, 2, 7, 1), (2, 1, 1, 5, x'00', 60, x'00', x'a2', 0, x'41', NULL, 8, 0);"
       "INSERT INTO utxos (id_utxo, received_by_account, address, prevout_txid, prevout_idx, script, value_drib, "
       "height, spent_in_tx) VALUES (1, 0, 't0', x'33', 0, x'', 70, 99, 2), (2, 0, 't0', x'33', 1, x'', 80, 99, NULL);"
       "INSERT INTO sent_notes (tx, output_pool, output_index, from_account, to_address, to_account, value, memo) "
       "VALUES (2, 2, 0, 0, NULL, 5, 20, NULL);"
       "INSERT INTO velmont_witnesses (note, block, witness) VALUES (1, 100, x'00');");

  // The fill byte must be the 1 used for both accounts above, otherwise the step refuses the seed.
  w.migrate_ok({ids::full_account_ids}, filled_seed(1));
  const auto fp = drp32::seed_fingerprint_from_seed(filled_seed(1).span());
  ASSERT_TRUE(fp);
  const std::string f = "x'" + hex_of(fp->bytes) + "'";
  // The birthday tree sizes are those before the birthday block. Block 100 ends at 10 velmont
  // leaves after adding 3, so 7, and at 4 tesmara leaves after adding 1, so 3. Account 5 was born
  // at 200, which has no blocks row, so both of its sizes stay NULL.
  EXPECT_EQ(dump_rows(w.conn(),
                      "SELECT id, account_kind, hd_seed_fingerprint, hd_account_index, length(tesmara_fvk_item_cache), "
                      "length(velmont_fvk_item_cache), length(p2pkh_fvk_item_cache), birthday_height, "
                      "birthday_velmont_tree_size, birthday_tesmara_tree_size, recover_until_height FROM accounts "
                      "ORDER BY id"),
            (Rows{"0|0|" + f + "|0|96|128|65|100|7|3|NULL", "5|0|" + f + "|5|96|128|65|200|NULL|NULL|NULL"}));
  // The stored UFVK text is kept as it was; the UIVK is the one it derives.
  auto uivk_of = [&](std::uint32_t a) {
    // The expected viewing key is computed from the test key itself, not read back from the table,
    // so a wrong derivation in the step cannot agree with itself.
    auto t = dravo_keys::encode_uivk_for_network(dravo_keys::ufvk_to_uivk(test_ufvk(test_network(), 1, a)),
                                                 test_network(), dravo_address::Revision::R0);
    return t.value();
  };
  EXPECT_EQ(dump_rows(w.conn(), "SELECT ufvk, uivk FROM accounts ORDER BY id"),
            (Rows{test_ufvk_text(test_network(), 1, 0) + "|" + uivk_of(0),
                  test_ufvk_text(test_network(), 1, 5) + "|" + uivk_of(5)}));

  EXPECT_EQ(dump_rows(w.conn(), "SELECT * FROM addresses"), (Rows{"5|x'0000000000000000000000'|ua5|t5"}));
  EXPECT_EQ(dump_rows(w.conn(), "SELECT id, account_id, commitment_tree_position, recipient_key_scope, memo "
                                "FROM velmont_received_notes ORDER BY id"),
            (Rows{"1|0|7|1|NULL", "2|5|8|0|x'41'"}));
  // Only a non-NULL spend mark becomes a junction row, here note 1 spent by transaction 2. Note 2
  // was unspent and must leave no row.
  EXPECT_EQ(dump_rows(w.conn(), "SELECT * FROM velmont_received_note_spends"), (Rows{"1|2"}));
  EXPECT_EQ(dump_rows(w.conn(), "SELECT id, received_by_account_id, value_drib FROM utxos ORDER BY id"),
            (Rows{"1|0|70", "2|0|80"}));
  // The same rule for utxos: output 1 was spent in transaction 2, and output 2 contributes
  // nothing.
  EXPECT_EQ(dump_rows(w.conn(), "SELECT * FROM transparent_received_output_spends"), (Rows{"1|2"}));
  EXPECT_EQ(dump_rows(w.conn(), "SELECT id, from_account_id, to_account_id FROM sent_notes"), (Rows{"1|0|5"}));
  // The table held a row before the step, so this shows that it is dropped even when it is not
  // empty.
  EXPECT_TRUE(dump_rows(w.conn(), "SELECT name FROM sqlite_master WHERE name = 'velmont_witnesses'").empty());
  // The views read the new names: account 0 received 50 in tx 1 and spent it and an output in tx 2.
  EXPECT_EQ(dump_rows(w.conn(), "SELECT account_id, txid, account_balance_delta, sent_note_count FROM v_transactions "
                                "ORDER BY account_id, txid"),
            (Rows{"0|x'11'|50|0", "0|x'22'|-120|1", "0|x'33'|150|0", "5|x'11'|60|0"}));
  // Outputs of x'11' have no sent_notes row, so their sender is NULL. The output of x'22' has a
  // sender but a NULL recipient, although its sent note names account 5: no received note exists
  // for that transaction.
  EXPECT_EQ(dump_rows(w.conn(), "SELECT txid, output_pool, output_index, from_account_id, to_account_id FROM "
                                "v_tx_outputs WHERE output_pool = 2 ORDER BY txid, output_index"),
            (Rows{"x'11'|2|0|NULL|0", "x'11'|2|1|NULL|5", "x'22'|2|0|0|NULL"}));

  // The kind decides which key columns must be set.
  const std::string insert = "INSERT INTO accounts (account_kind, hd_seed_fingerprint, hd_account_index, ufvk, uivk, "
                             "birthday_height) VALUES ";
  // Kind 1 with a fingerprint but no account index is refused, as the two go together. On the next
  // line kind 0 is refused because it lacks a ufvk.
  EXPECT_FALSE(w.conn().execute_batch(insert + "(1, x'01', NULL, NULL, 'u1', 1);").ok());
  EXPECT_FALSE(w.conn().execute_batch(insert + "(0, x'01', 9, NULL, 'u2', 1);").ok());
  // Both rows leave the fingerprint, index and ufvk NULL. SQLite treats NULLs as distinct in a
  // unique index, so they do not collide there; only their uivk has to differ.
  EXPECT_TRUE(w.conn().execute_batch(insert + "(1, NULL, NULL, NULL, 'u3', 1), (1, NULL, NULL, NULL, 'u4', 1);").ok());
  // This repeats 'u4' from the line above, so the unique index on uivk refuses it.
  EXPECT_FALSE(w.conn().execute_batch(insert + "(1, NULL, NULL, NULL, 'u4', 1);").ok());
}

TEST(FullAccountIdsMigration, AnEmptyWalletNeedsNoSeed) {
  TempWalletDb w;
  w.migrate_ok(kParents);
  // No seed is passed, and the step must still succeed, since there is no account whose key would
  // have to be checked against one.
  w.migrate_ok({ids::full_account_ids});
  EXPECT_EQ(dump_rows(w.conn(), "SELECT name FROM pragma_table_info('accounts')"),
            (Rows{"id", "account_kind", "hd_seed_fingerprint", "hd_account_index", "ufvk", "uivk",
                  "tesmara_fvk_item_cache", "velmont_fvk_item_cache", "p2pkh_fvk_item_cache", "birthday_height",
                  "birthday_velmont_tree_size", "birthday_tesmara_tree_size", "recover_until_height"}));
  // Indexes that SQLite creates by itself for UNIQUE constraints have a NULL sql column. Filtering
  // on it leaves just those made by a CREATE INDEX.
  EXPECT_EQ(dump_rows(w.conn(), "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name IN "
                                "('accounts', 'addresses', 'velmont_received_notes', 'sent_notes', 'utxos') "
                                "AND sql IS NOT NULL ORDER BY name"),
            (Rows{"accounts_ufvk", "accounts_uivk", "addresses_accounts", "hd_account", "sent_notes_from_account",
                  "sent_notes_to_account", "sent_notes_tx", "utxos_received_by_account",
                  "velmont_received_notes_account", "velmont_received_notes_tx"}));
}

// The first account decides whether the seed is the wallet's; a later mismatch is damage.
TEST(FullAccountIdsMigration, SeedOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> accounts;  // (account, seed fill)
    // Empty means that no seed is handed over at all, which is a different outcome from a seed
    // that does not fit.
    std::optional<std::uint8_t> seed;
    MigrationError::Kind kind;
    std::string text;
  };
  // In the second case account 0 was made with fill 1 and the seed has fill 2, so the seed itself
  // is turned down. In the third, account 0 fits seed 1 and the seed is accepted, after which
  // account 1, made with fill 2, can only be bad data.
  const std::vector<Case> cases = {
      {"no seed", {{0, 1}}, std::nullopt, MigrationError::Kind::SeedRequired,
       "The wallet seed is required in order to update the database."},
      {"a foreign seed", {{0, 1}}, 2, MigrationError::Kind::SeedNotRelevant,
       "The provided seed is not relevant to any derived accounts in the database."},
      {"a later account of another seed", {{0, 1}, {1, 2}}, 1, MigrationError::Kind::CorruptedData,
       "Wallet database is corrupted: UFVK does not match expected value."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempWalletDb w;
    w.migrate_ok(kParents);
    for (const auto& [a, s] : c.accounts) insert_account(w, a, s, 1);
    std::optional<platform::SecretVec> seed;
    if (c.seed) seed = filled_seed(*c.seed);
    auto r = w.migrate({ids::full_account_ids}, std::move(seed));
    const auto* e = failed_step(r);
    // This has to be fatal, because the pointer is dereferenced on the next lines.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind(), c.kind);
    EXPECT_EQ(e->text(), c.text);
    // Nothing of the step stays.
    EXPECT_EQ(dump_rows(w.conn(), "SELECT name FROM pragma_table_info('accounts') WHERE name = 'account'"),
              (Rows{"account"}));
  }
}

// Each row is checked as it is read: a fault of an earlier row is reported before a later row is read.
TEST(FullAccountIdsMigration, RowFaultsInReadingOrder) {
  struct Case {
    const char* name;
    std::string rows;  // inserted into the accounts table of the time
    MigrationError::Kind kind;
    std::string text;
  };
  // A valid key, so that in each case the only faults are the ones its name gives.
  const std::string good = test_ufvk_text(test_network(), 1, 0);
  // The first and third cases hold the same two faults in opposite rows, and the expected error
  // changes with them. A step that read all rows before checking any would report the unreadable
  // birthday both times. The index 2147483648 is one above the largest value that fits in 31 bits.
  const std::vector<Case> cases = {
      {"a UFVK that does not parse, before a later birthday that cannot be read",
       "INSERT INTO accounts (account, ufvk, birthday_height) VALUES (0, 'no key', 1), (1, '" + good + "', -5);",
       MigrationError::Kind::CorruptedData, "Wallet database is corrupted: Bad UFVK"},
      {"an account index of 2^31", "INSERT INTO accounts (account, ufvk, birthday_height) VALUES (2147483648, '" +
                                        good + "', 1);",
       MigrationError::Kind::CorruptedData, "Wallet database is corrupted: Bad account index"},
      {"a birthday that cannot be read, before a later bad UFVK",
       "INSERT INTO accounts (account, ufvk, birthday_height) VALUES (0, '" + good + "', -5), (1, 'no key', 1);",
       MigrationError::Kind::DbError, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempWalletDb w;
    w.migrate_ok(kParents);
    exec(w, c.rows);
    // The step itself: the runner's key check would refuse the bad UFVK before any migration.
    const auto e = refusal_of_step(w, filled_seed(1));
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind(), c.kind);
    // An empty text means that only the kind is compared, as for the database error in the last
    // case.
    if (!c.text.empty()) {
      EXPECT_EQ(e->text(), c.text);
    }
  }
}

// The runner refuses such seeds at its entry; the step itself answers any seed with a result.
TEST(FullAccountIdsMigration, SeedsOfAnyLengthGiveAResult) {
  // The fill byte is the one the account's key was made with, yet each length must come out as not
  // relevant. Length 0 counts as a seed that was given, so it does not yield SeedRequired.
  for (std::size_t length : {0u, 16u, 31u, 253u, 300u}) {
    SCOPED_TRACE(length);
    TempWalletDb w;
    w.migrate_ok(kParents);
    insert_account(w, 0, 1, 1);
    const std::vector<std::uint8_t> bytes(length, 1);
    const auto e = refusal_of_step(w, platform::SecretVec(std::span<const std::uint8_t>(bytes)));
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind(), MigrationError::Kind::SeedNotRelevant);
  }
}

}  // namespace full_account_ids_test
}  // namespace dravo_client_sqlite::testing
