// One wallet of the oldest schema carried through the first nine migrations in one run.
#include <gtest/gtest.h>

#include "dravo_primitives/serialize.hpp"
#include "dravo_primitives/transaction.hpp"
#include "early_chain_support.hpp"

namespace dravo_client_sqlite::testing {
namespace early_chain_test {

using namespace early;
namespace dp = dravo_primitives;

// Serializes a version 5 transaction with one transparent input and one transparent output, for
// the raw column of a stored transaction. It carries no shielded part, so its fee is simply the
// value of the spent output minus `out_value`.
std::string spend_literal(std::uint8_t prevout_fill, std::uint64_t out_value) {
  dp::TransactionData data;
  data.version = dp::TxVersion::v5();
  data.consensus_branch_id = dp::BranchId::Nu5;
  dp::TransparentBundle bundle;
  dp::TxIn in;
  // The fill byte repeated over the whole txid has to match the hash stored with a UTXO. The test
  // passes 0xcc, the byte that also makes up `funding`, and this is how the 1000 spent can be
  // found.
  in.prevout.txid.fill(prevout_fill);
  in.script_sig.bytes = {0x51};
  bundle.vin.push_back(in);
  dp::TxOut out;
  out.value = out_value;
  out.script_pubkey.bytes = {0x51};
  bundle.vout.push_back(out);
  data.transparent_bundle = bundle;
  return "x'" + hex(dp::transaction_to_bytes(data).value()) + "'";
}

TEST(EarlyChain, OldestWalletReachesTheVelmontNoteTable) {
  const auto network = test_network();
  const auto a0 = account_keys(network, seed_of(3), 0);
  const auto a1 = account_keys(network, seed_of(3), 1);
  const std::string funding = "x'" + hex(std::vector<std::uint8_t>(32, 0xcc)) + "'";

  TempWalletDb db;
  // Stops early on purpose: the rows below must be written in the column layout of this schema,
  // before the later migrations reshape the tables.
  db.migrate_ok({ids::receive_transparent_utxos});
  auto& c = db.conn();
  // Account 0 holds a plain Velmont address and account 1 a unified one, so both old address forms
  // are carried along. Transaction 2 spends UTXO 1, sends 60 and 10 to account 1's addresses and
  // returns 20 to account 0 as change, which at this point exists only as a received note. The
  // first sent memo is f6 followed by 511 zero bytes, 512 in all.
  exec(c, "INSERT INTO accounts VALUES (0, 'old', '" + a0.velmont_default + "'), (1, 'old', '" + a1.ua_text + "');"
          "INSERT INTO blocks VALUES (10, x'0a', 1000, x''), (11, x'0b', 1100, x'');"
          "INSERT INTO transactions (id_tx, txid, block, tx_index, expiry_height, raw) VALUES "
          "  (1, x'01', 10, 0, 0, NULL),"
          "  (2, x'02', 11, 0, 0, " + spend_literal(0xcc, 900) + ");"
          "INSERT INTO utxos VALUES (1, '" + a0.transparent_default + "', " + funding + ", 0, x'76', 1000, 10, 2),"
          "                         (2, '" + a1.ua_transparent + "', x'dd', 0, x'76', 50, 11, NULL);"
          "INSERT INTO received_notes VALUES (1, 1, 0, 1, x'00', 400, x'00', x'f1', 0, NULL, NULL),"
          "                                  (2, 2, 1, 0, x'00', 20, x'00', x'f2', 1, NULL, NULL);"
          "INSERT INTO velmont_witnesses VALUES (1, 1, 10, x'aa');"
          "INSERT INTO sent_notes VALUES (1, 2, 0, 0, '" + a1.velmont_default + "', 60, x'f6" + std::string(1022, '0') + "'),"
          "                              (2, 2, 2, 0, '" + a1.transparent_default + "', 10, NULL);");

  // The key column holds only the text 'old', so the real viewing keys expected below have to be
  // derived from the seed. It must be the seed behind a0 and a1.
  db.migrate_ok({ids::velmont_received_notes_rename}, seed_of(3));

  EXPECT_EQ(dump_rows(c, "SELECT account, ufvk FROM accounts ORDER BY account"),
            (std::vector<std::string>{"0|" + a0.ufvk_text, "1|" + a1.ufvk_text}));
  // Account 0 started with a Velmont address and ends with its default unified address, just like
  // account 1.
  EXPECT_EQ(dump_rows(c, "SELECT account, diversifier_index_be, address, cached_transparent_receiver_address FROM addresses ORDER BY account"),
            (std::vector<std::string>{"0|" + index_be_text(a0.ua_index) + "|" + a0.ua_text + "|" + a0.ua_transparent,
                                      "1|" + index_be_text(a1.ua_index) + "|" + a1.ua_text + "|" + a1.ua_transparent}));
  // The owner is worked out from the address of each UTXO. The two rows cover both ways to match:
  // UTXO 1 pays the external key's default address, UTXO 2 the transparent receiver of a unified
  // address.
  EXPECT_EQ(dump_rows(c, "SELECT id_utxo, received_by_account FROM utxos ORDER BY id_utxo"),
            (std::vector<std::string>{"1|0", "2|1"}));
  // 1000 in, 900 out.
  EXPECT_EQ(dump_rows(c, "SELECT id_tx, fee FROM transactions ORDER BY id_tx"), (std::vector<std::string>{"1|NULL", "2|100"}));
  // The empty memo is gone, the pools follow the recipients, and the change output is booked to its account.
  EXPECT_EQ(dump_rows(c, "SELECT tx, output_pool, output_index, from_account, to_address, to_account, value, memo FROM sent_notes ORDER BY tx, output_pool, output_index"),
            (std::vector<std::string>{"2|0|2|0|" + a1.transparent_default + "|NULL|10|NULL",
                                      "2|2|0|0|" + a1.velmont_default + "|NULL|60|NULL", "2|2|1|0|NULL|0|20|NULL"}));
  // Note ids must survive the move to the renamed table, since the witness row checked next still
  // refers to note 1 by its id.
  EXPECT_EQ(dump_rows(c, "SELECT id_note, tx, account, value, nf FROM velmont_received_notes ORDER BY id_note"),
            (std::vector<std::string>{"1|1|1|400|x'f1'", "2|2|0|20|x'f2'"}));
  EXPECT_EQ(dump_rows(c, "SELECT * FROM velmont_witnesses"), (std::vector<std::string>{"1|1|10|x'aa'"}));
  // Account 0 spent its 1000-drib UTXO in transaction 2 without the view knowing (spends of UTXOs come later):
  // it sees the change it received; account 1 its note and its UTXO (whose transaction is not stored).
  EXPECT_EQ(dump_rows(c, "SELECT account_id, id_tx, account_balance_delta, fee_paid, has_change, sent_note_count FROM v_transactions ORDER BY account_id, id_tx"),
            (std::vector<std::string>{"0|2|20|100|1|2", "1|1|400|NULL|0|0"}));
  // One row per applied migration, counted over both runs: those up to receive_transparent_utxos
  // and those of the second call.
  EXPECT_EQ(dump_rows(c, "SELECT count(*) FROM dadozir_migrations"), (std::vector<std::string>{"9"}));
}

}  // namespace early_chain_test
}  // namespace dravo_client_sqlite::testing
