// View migrations after the default transparent address range, each checked on the rows it reports.
#include <gtest/gtest.h>

#include "late_chain_fixture.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::testing {
namespace late_chain_views_test {

namespace ids = wallet::init::migrations::ids;
using Rows = std::vector<std::string>;

// Account 1 received two equal notes in tx 1 (one at address 10) and spent one in tx 2, which also pays
// change back to it and an external address; tx 3 is unmined with expiry 5 (below the tip 10); tx 4 is
// unmined with expiry 0 (never expires).
constexpr std::string_view kHistory = R"(
INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (9, x'00', 900, x'00'), (10, x'00', 1000, x'00');
INSERT INTO transactions (id_tx, txid, block, mined_height, expiry_height, fee) VALUES
    (1, x'01', 9, 9, 0, NULL), (2, x'02', 10, 10, 30, 10), (3, x'03', NULL, NULL, 5, NULL),
    (4, x'04', NULL, NULL, 0, NULL);
INSERT INTO addresses (id, account_id, key_scope, diversifier_index_be, address, receiver_flags) VALUES
    (10, 1, 0, x'0000000000000000000003', 'ua-three', 12),
    (11, 1, 1, x'0000000000000000000000', 'ua-internal', 12);
INSERT INTO velmont_received_notes VALUES
    (1, 1, 0, 1, x'00', 500, x'00', x'a1', 0, NULL, 1, 0, 10),
    (2, 1, 1, 1, x'00', 500, x'00', x'a2', 0, x'f6', 2, 0, NULL),
    (3, 2, 1, 1, x'00', 90, x'00', x'a3', 1, NULL, 3, 1, 11),
    (4, 3, 0, 1, x'00', 1, x'00', x'a4', 0, x'f601', 4, 0, NULL),
    (5, 4, 0, 1, x'00', 2, x'00', x'a5', 0, NULL, 5, 0, NULL);
INSERT INTO velmont_received_note_spends VALUES (1, 2);
INSERT INTO sent_notes VALUES (1, 2, 2, 0, 1, 'ua-external', NULL, 400, x'aa'), (2, 2, 2, 1, 1, NULL, 1, 90, NULL);
)";

// The history is loaded before the migration runs, so the rebuilt views are read over rows that
// already existed. Of the two unmined transactions only tx 3 counts as expired: its expiry 5 is
// behind the tip at 10, while expiry 0 in tx 4 sets no limit.
TEST(LateChainViews, ExpiredUnminedFollowsTheTransactionsOwnMinedHeight) {
  LateChainDb db;
  db.add_account(1, 0x11);
  db.exec(kHistory);
  db.apply({ids::expired_unmined_fix});
  // For tx 2 the delta is 90 received minus 500 spent, or -410, which already includes the fee:
  // 500 - 400 - 10 = 90. That 90 is change, so received_note_count stays 0, and sent_note_count
  // covers just the external payment. memo_count passes over NULL and the single byte F6 of note
  // 2, but counts F601 in tx 3 and the sent AA in tx 2.
  EXPECT_EQ(db.rows("SELECT hex(txid), mined_height, account_balance_delta, total_spent, total_received, fee_paid, "
                    "has_change, sent_note_count, received_note_count, memo_count, block_time, expired_unmined, "
                    "spent_note_count, is_shielding FROM v_transactions ORDER BY txid"),
            (Rows{"01|9|1000|0|1000|NULL|0|0|2|0|900|0|0|0", "02|10|-410|500|90|10|1|1|0|1|1000|0|1|0",
                  "03|NULL|1|0|1|NULL|0|0|1|1|NULL|1|0|0", "04|NULL|2|0|2|NULL|0|0|1|0|NULL|0|0|0"}));
  // A block row for an unmined transaction's expiry height does not make it mined.
  db.exec("INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (5, x'00', 500, x'00');");
  // The chain tip is still 10 after the insert, so the added row at height 5 is the only thing
  // that could have changed the answer.
  EXPECT_EQ(db.rows("SELECT expired_unmined FROM v_transactions WHERE txid = x'03'"), Rows{"1"});
  // The change in tx 2 is stored both as received note 3 and as sent note 2, yet must come out as
  // one row. At this stage note 1 shows no address although it is linked to address 10. SQLite's
  // hex() turns NULL into an empty string, hence the rows that end in a bare separator.
  EXPECT_EQ(db.rows("SELECT hex(txid), output_pool, output_index, to_address, value, is_change, hex(memo) "
                    "FROM v_tx_outputs ORDER BY txid, output_index"),
            (Rows{"01|2|0|NULL|500|0|", "01|2|1|NULL|500|0|F6", "02|2|0|ua-external|400|0|AA",
                  "02|2|1|NULL|90|1|", "03|2|0|NULL|1|0|F601", "04|2|0|NULL|2|0|"}));
}

// Two migrations run in turn on one database, so the second is checked on top of the view left by
// the first.
TEST(LateChainViews, OutputsReportTheirAddressesThenKeyScopesAndTrust) {
  LateChainDb db;
  db.add_account(1, 0x11);
  db.exec(kHistory);
  db.apply({ids::tx_outputs_addresses});
  // A received note takes its address and diversifier index from its linked addresses row: note 1
  // gives ua-three, note 3 gives ua-internal. Note 2 has no link and reports neither. The external
  // payment has its address from sent_notes and therefore no index.
  EXPECT_EQ(db.rows("SELECT hex(txid), output_index, to_address, hex(diversifier_index_be) FROM v_tx_outputs "
                    "ORDER BY txid, output_index"),
            (Rows{"01|0|ua-three|0000000000000000000003", "01|1|NULL|", "02|0|ua-external|",
                  "02|1|ua-internal|0000000000000000000000", "03|0|NULL|", "04|0|NULL|"}));

  db.apply({ids::tx_outputs_key_scope});
  db.exec("UPDATE transactions SET trust_status = 1 WHERE id_tx = 2;");
  // Rows is a vector, so this fixes the column order as well as the names.
  EXPECT_EQ(db.columns("v_tx_outputs"),
            (Rows{"transaction_id", "txid", "tx_mined_height", "tx_trust_status", "output_pool", "output_index",
                  "from_account_uuid", "to_account_uuid", "to_address", "diversifier_index_be", "value", "is_change",
                  "memo", "recipient_key_scope"}));
  // The key scope is NULL wherever no address is linked, and 0 or 1 for addresses 10 and 11.
  // Transactions whose trust_status is not set read 0 here, whereas v_transactions reports NULL
  // for them.
  EXPECT_EQ(db.rows("SELECT transaction_id, tx_mined_height, tx_trust_status, output_index, to_address, "
                    "recipient_key_scope, is_change FROM v_tx_outputs ORDER BY transaction_id, output_index"),
            (Rows{"1|9|0|0|ua-three|0|0", "1|9|0|1|NULL|NULL|0", "2|10|1|0|ua-external|NULL|0",
                  "2|10|1|1|ua-internal|1|1", "3|NULL|0|0|NULL|NULL|0", "4|NULL|0|0|NULL|NULL|0"}));
}

TEST(LateChainViews, SpendsCarryTheirAccountAndTransactionsTheirTrustMark) {
  LateChainDb db;
  db.add_account(1, 0x11);
  db.exec(kHistory);
  // A transparent output of 40 arrives in tx 1 and is spent in tx 3, which gives the spend view a
  // second pool.
  db.exec("INSERT INTO transparent_received_outputs VALUES (1, 1, 5, 1, 't', x'76', 40, NULL, 10);"
          "INSERT INTO transparent_received_output_spends VALUES (1, 3);");
  db.apply({ids::spends_with_account});
  // Both spent outputs have id 1 in their own tables, so only the pool tells them apart. The spend
  // rows inserted hold just an output and a transaction; the last column, the account, has to come
  // from the received output.
  EXPECT_EQ(db.rows("SELECT * FROM v_received_output_spends ORDER BY pool"), (Rows{"0|1|3|1", "2|1|2|1"}));

  db.apply({ids::transaction_trust_status});
  db.exec("UPDATE transactions SET trust_status = 1 WHERE id_tx = 3;");
  // The transparent output moves two deltas: tx 1 rises from 1000 to 1040, and tx 3 falls from 1
  // to 1 - 40 = -39.
  EXPECT_EQ(db.rows("SELECT hex(txid), trust_status, account_balance_delta FROM v_transactions ORDER BY txid"),
            (Rows{"01|NULL|1040", "02|NULL|-410", "03|1|-39", "04|NULL|2"}));
}

// Harvenel notes of account 1 in tx 1: note 1 external, note 2 internal; account 1 sent from tx 1 and
// not from tx 2, where another internal note arrived; account 2 received an internal note in tx 1.
constexpr std::string_view kHarvenel = R"(
INSERT INTO transactions (id_tx, txid, block, mined_height, min_observed_height) VALUES
    (1, x'01', NULL, 7, 7), (2, x'02', NULL, NULL, 1);
INSERT INTO addresses (id, account_id, key_scope, diversifier_index_be, address, receiver_flags) VALUES
    (10, 1, 0, x'0000000000000000000004', 'ua-four', 8);
INSERT INTO harvenel_received_notes (id, transaction_id, action_index, account_id, diversifier, value, rho, rseed,
                                     nf, is_change, memo, recipient_key_scope, address_id, note_version) VALUES
    (1, 1, 0, 1, x'00', 10, x'00', x'00', x'b1', 0, NULL, 0, 10, 3),
    (2, 1, 1, 1, x'00', 20, x'00', x'00', x'b2', 0, NULL, 1, NULL, 3),
    (3, 2, 0, 1, x'00', 30, x'00', x'00', x'b3', 0, NULL, 1, NULL, 3),
    (4, 1, 2, 2, x'00', 40, x'00', x'00', x'b4', 0, NULL, 1, NULL, 3);
INSERT INTO harvenel_received_note_spends VALUES (1, 2);
INSERT INTO sent_notes (id, transaction_id, output_pool, output_index, from_account_id, to_address, value)
    VALUES (1, 1, 4, 1, 1, 'ua-self', 20);
)";

TEST(LateChainViews, HarvenelNotesJoinTheOutputSpendAndAddressViews) {
  LateChainDb db;
  db.add_account(1, 0x11);
  db.add_account(2, 0x22);
  // The Harvenel tables have to exist before kHarvenel can fill them, so this migration is applied
  // ahead of the inserts and the view migrations after.
  db.apply({ids::harvenel_note_tables});
  db.exec(kHarvenel);
  db.apply({ids::harvenel_received_output_views, ids::harvenel_address_uses});
  // Note 2 carries sent note 1 because transaction, pool 4 and output index 1 all match. Its
  // is_change is still the stored 0, as harvenel_change_flags is not applied in this test.
  EXPECT_EQ(db.rows("SELECT * FROM v_received_outputs WHERE pool = 4 ORDER BY id_within_pool_table"),
            (Rows{"1|1|4|0|1|10|0|NULL|NULL|10", "2|1|4|1|1|20|0|NULL|1|NULL", "3|2|4|0|1|30|0|NULL|NULL|NULL",
                  "4|1|4|2|2|40|0|NULL|NULL|NULL"}));
  EXPECT_EQ(db.rows("SELECT * FROM v_received_output_spends"), Rows{"4|1|2|1"});
  // Only note 1 has an address_id, so the four notes yield a single use, at height 7.
  EXPECT_EQ(db.rows("SELECT * FROM v_address_uses"), Rows{"10|1|1|7|0|x'0000000000000000000004'|NULL"});
  EXPECT_EQ(db.rows("SELECT address_id, first_use_height FROM v_address_first_use"), Rows{"10|7"});
}

// The notes are all stored with is_change 0, so a 1 can only come from the migration updating
// existing rows.
TEST(LateChainViews, HarvenelChangeNeedsAnInternalKeyAndASendFromTheSameAccount) {
  LateChainDb db;
  db.add_account(1, 0x11);
  db.add_account(2, 0x22);
  db.apply({ids::harvenel_note_tables});
  db.exec(kHarvenel);
  db.apply({ids::harvenel_change_flags});
  // Note 1 fails on its external scope. Note 3 is internal, but tx 2 has no sent_notes row; that
  // account 1 spends note 1 there is not enough. Note 4 is internal and in tx 1, but the send
  // there belongs to account 1, not 2. Only note 2 meets both conditions.
  EXPECT_EQ(db.rows("SELECT id, is_change FROM harvenel_received_notes ORDER BY id"),
            (Rows{"1|0", "2|1", "3|0", "4|0"}));
}

}  // namespace late_chain_views_test
}  // namespace dravo_client_sqlite::testing
