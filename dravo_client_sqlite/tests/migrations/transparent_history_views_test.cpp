// The history views from the transparent-history fix to the equal-value fix, one migration at a time
// over the same wallet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migration_fixture.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet_keys_and_notes.hpp"

namespace dravo_client_sqlite::testing {
namespace transparent_history_views_test {

namespace ids = wallet::init::migrations::ids;
using Rows = std::vector<std::string>;

constexpr const char* kHistory =
    "SELECT txid, mined_height, account_balance_delta, received_note_count, sent_note_count, memo_count, "
    "expired_unmined FROM v_transactions ORDER BY txid";

TEST(TransparentHistoryViewMigrations, EachStepFixesItsOwnFault) {
  TempWalletDb w;
  w.migrate_ok({ids::velmont_memo_consistency});
  ASSERT_TRUE(w.conn()
                  .execute("INSERT INTO accounts (account, ufvk) VALUES (0, :k)",
                           {{":k", test_ufvk_text(test_network(), 1, 0)}})
                  .ok());
  auto r = w.conn().execute_batch(
      "INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (100, x'64', 1000, x'000000'), "
      "(101, x'65', 1010, x'000000');"
      "INSERT INTO transactions (id_tx, txid, block, tx_index, expiry_height) VALUES "
      "(1, x'11', 100, 0, 0), (2, x'22', 101, 1, 0), (3, x'44', NULL, NULL, 0);"
      // Two notes of equal value in one transaction, and one more that the unmined tx 3 spends.
      "INSERT INTO velmont_received_notes (id_note, tx, output_index, account, diversifier, value, rcm, nf, "
      "is_change, memo, spent) VALUES "
      "(1, 1, 0, 0, x'00', 5, x'00', x'a1', 0, NULL, NULL), (2, 1, 1, 0, x'00', 5, x'00', x'a2', 0, NULL, NULL), "
      "(3, 1, 2, 0, x'00', 9, x'00', x'a3', 0, NULL, 3);"
      // A transparent output whose funding transaction the wallet never stored, spent by tx 2.
      "INSERT INTO utxos (id_utxo, received_by_account, address, prevout_txid, prevout_idx, script, value_drib, "
      "height, spent_in_tx) VALUES (1, 0, 't1', x'33', 0, x'', 7, 99, 2);"
      // The empty memo is no memo; any other is.
      "INSERT INTO sent_notes (tx, output_pool, output_index, from_account, to_address, value, memo) VALUES "
      "(3, 2, 0, 0, 'z1', 3, x'f6'), (3, 2, 1, 0, 'z2', 4, x'f6aa');");
  ASSERT_TRUE(r.ok()) << r.error().text();

  // Before: keyed by transaction row, so the unstored funding transaction is missing, and an expiry of 0
  // counts as expired.
  EXPECT_EQ(dump_rows(w.conn(), kHistory), (Rows{"x'11'|100|14|2|0|0|0", "x'44'|NULL|-9|0|2|1|1"}));

  w.migrate_ok({ids::transparent_history_fix});
  EXPECT_EQ(dump_rows(w.conn(), kHistory),
            (Rows{"x'11'|100|14|2|0|0|0", "x'33'|99|7|1|0|0|NULL", "x'44'|NULL|-9|0|2|1|0"}));
  const char* kOutputsSql = "SELECT sql FROM sqlite_master WHERE name = 'v_tx_outputs'";
  EXPECT_NE(dump_rows(w.conn(), kOutputsSql).at(0).find("false AS is_change"), std::string::npos);

  w.migrate_ok({ids::legacy_boolean_literals});
  EXPECT_EQ(dump_rows(w.conn(), kOutputsSql).at(0).find("false"), std::string::npos);
  EXPECT_EQ(dump_rows(w.conn(), "SELECT txid, output_pool, output_index, from_account, to_account, to_address, "
                                "value, is_change FROM v_tx_outputs ORDER BY txid, output_pool, output_index"),
            (Rows{"x'11'|2|0|NULL|0|NULL|5|0", "x'11'|2|1|NULL|0|NULL|5|0", "x'11'|2|2|NULL|0|NULL|9|0",
                  "x'33'|0|0|NULL|0|t1|7|0", "x'44'|2|0|0|NULL|z1|3|0", "x'44'|2|1|0|NULL|z2|4|0"}));

  // The spent transparent output now counts against the transaction that spent it.
  w.migrate_ok({ids::spent_utxo_history});
  EXPECT_EQ(dump_rows(w.conn(), kHistory), (Rows{"x'11'|100|14|2|0|0|0", "x'22'|101|-7|0|0|0|0",
                                                 "x'33'|99|7|1|0|0|NULL", "x'44'|NULL|-9|0|2|1|0"}));

  // The two notes of equal value are no longer merged.
  w.migrate_ok({ids::equal_value_notes_fix});
  EXPECT_EQ(dump_rows(w.conn(), kHistory), (Rows{"x'11'|100|19|3|0|0|0", "x'22'|101|-7|0|0|0|0",
                                                 "x'33'|99|7|1|0|0|NULL", "x'44'|NULL|-9|0|2|1|0"}));
}

}  // namespace transparent_history_views_test
}  // namespace dravo_client_sqlite::testing
