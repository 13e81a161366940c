// The retrieval and spend-search queues, seeded from stored raw transactions.
#include <gtest/gtest.h>

#include "dravo_primitives/io.hpp"
#include "dravo_primitives/serialize.hpp"
#include "dravo_primitives/transaction.hpp"
#include "m3_chain_support.hpp"
#include "wallet/init/migrations/all.hpp"

namespace dravo_client_sqlite::testing {
namespace tx_retrieval_queue_test {

using namespace m3t;
namespace dp = dravo_primitives;
namespace dt = dravo_transparent;
namespace mig = wallet::init::migrations;

// A transaction in the two forms a row of the transactions table needs: its serialized bytes and
// the id computed from the same data.
struct BuiltTx {
  sql::Blob raw;
  sql::Blob txid;
};

// Turns an address into the script that pays it. The address is decoded for the test network, so
// one encoded for another network does not work here.
dt::Script pay_to(const std::string& address) {
  return dt::transparent_address_script_bytes(dt::decode_transparent_address(test_network(), address).value());
}

// Serializes a version 5 transaction that has only a transparent bundle and computes its id from
// the same data, so raw and txid agree. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value.
BuiltTx build(std::vector<dt::TxIn> vin, std::vector<dt::TxOut> vout) {
  dp::TransactionData data;
  data.version = dp::TxVersion::v5();
  data.consensus_branch_id = dravo_protocol::BranchId::Nu5;
  data.transparent_bundle = dp::TransparentBundle{std::move(vin), std::move(vout)};
  BuiltTx out;
  dp::VecSink sink(out.raw);
  EXPECT_TRUE(dp::write_transaction(data, sink).ok());
  auto tx = dp::compute_txid(data);
  EXPECT_TRUE(tx.ok());
  out.txid.assign(tx->txid().bytes.begin(), tx->txid().bytes.end());
  return out;
}

// Spends from an id made of one repeated byte, which stands for a funding transaction the wallet
// has not stored. The tests find it again in the queue as txid_of with the same byte.
dt::TxIn spend(std::uint8_t txid_fill, std::uint32_t index) {
  dt::TxIn in;
  in.prevout.txid.fill(txid_fill);
  in.prevout.index = index;
  return in;
}
// Spends an output of a transaction built earlier, linking the two. The whole id is copied, so it
// must not be longer than the prevout's txid field.
dt::TxIn spend(const sql::Blob& txid, std::uint32_t index) {
  dt::TxIn in;
  std::copy(txid.begin(), txid.end(), in.prevout.txid.begin());
  in.prevout.index = index;
  return in;
}

// Gives each test a wallet migrated to just before the queues exist, with two accounts from the
// same seed: row 1 has the keys in a, row 2 those in b. Tests add transactions first and then run
// the migration, because the queues are filled from what is stored at that moment.
class TxRetrievalQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    a = keys_of(test_network(), 1, 0);
    b = keys_of(test_network(), 1, 1);
    // Every parent, and the migrations the registry orders before it.
    db.migrate_ok({ids::account_spend_key_flag, ids::ephemeral_addresses, ids::ensure_tesmara_ua_receiver,
                   ids::tesmara_shardtree, ids::nullifier_map});
    add_account(db.conn(), 1, a.ufvk_text, a.uivk_text);
    add_account(db.conn(), 2, b.ufvk_text, b.uivk_text);
  }
  // Optional values left out are stored as NULL: no raw bytes, not mined, no known expiry, or not
  // created by this wallet.
  void add_tx(std::int64_t id, const sql::Blob& txid, const std::optional<sql::Blob>& raw,
              std::optional<std::int64_t> mined, std::optional<std::int64_t> expiry = std::nullopt,
              std::optional<std::string> created = std::nullopt) {
    exec(db.conn(),
         "INSERT INTO transactions (id_tx, txid, raw, mined_height, expiry_height, created) "
         "VALUES (:id, :txid, :raw, :mined, :expiry, :created)",
         {{":id", id}, {":txid", txid}, {":raw", raw}, {":mined", mined}, {":expiry", expiry}, {":created", created}});
  }
  TempWalletDb db;
  Keys a, b;
};

// The target height is recovered from the expiry height as expiry minus 40, and kept only when the
// result is above zero. Expiry 41 gives 1, while 40 would give 0 and stays NULL, as does an expiry
// of 0. Row 4 has a large enough expiry but no creation time, so it gets no target either.
TEST_F(TxRetrievalQueue, TargetHeightsOfCreatedTransactions) {
  add_tx(1, txid_of(1), std::nullopt, std::nullopt, 0, "2026-01-01");
  add_tx(2, txid_of(2), std::nullopt, std::nullopt, 40, "2026-01-01");
  add_tx(3, txid_of(3), std::nullopt, std::nullopt, 41, "2026-01-01");
  add_tx(4, txid_of(4), std::nullopt, std::nullopt, 100);  // not created by the wallet
  db.migrate_ok({ids::tx_retrieval_queue});
  auto& c = db.conn();
  EXPECT_EQ(dump_rows(c, "SELECT id_tx, target_height FROM transactions ORDER BY id_tx"),
            (Rows{"1|NULL", "2|NULL", "3|1", "4|NULL"}));
  // A transaction without raw data queues nothing.
  EXPECT_TRUE(dump_rows(c, "SELECT * FROM tx_retrieval_queue").empty());
  EXPECT_TRUE(dump_rows(c, "SELECT * FROM transparent_spend_search_queue").empty());
  EXPECT_TRUE(dump_rows(c, "SELECT * FROM transparent_spend_map").empty());
  EXPECT_EQ(column_names(c, "tx_retrieval_queue"), (Rows{"txid", "query_type", "dependent_transaction_id"}));
}

// Four stored transactions exercise both queues: outputs that pay the wallet go to the spend
// search, and the inputs decide which transactions are asked for.
TEST_F(TxRetrievalQueue, OutputsToTheWalletAndTheSourcesOfInputs) {
  const auto n = test_network();
  auto& c = db.conn();
  const std::string stored = a.external(n, 3);
  const std::string ephemeral = a.transparent(n, dt::TransparentKeyScope::EPHEMERAL, 4);
  // Comes from a seed that no account in this wallet uses, so outputs paying it must be ignored.
  const std::string foreign = keys_of(n, 9, 0).external(n, 0);
  // Account 2's default address is derived here and never inserted into a table, so finding it in
  // the queue shows that the migration derives it from the account's key as well.
  const auto ivk_b = dt::derive_transparent_external_ivk(b.account_pubkey()).value();
  const std::string default_b = dt::encode_transparent_address(dt::transparent_default_address(ivk_b).first, n);
  exec(c, "INSERT INTO addresses (account_id, diversifier_index_be, address, cached_transparent_receiver_address) "
          "VALUES (1, :j, 'ua', :t)",
       {{":j", index_be(3)}, {":t", stored}});
  exec(c, "INSERT INTO ephemeral_addresses (account_id, address_index, address) VALUES (1, 4, :t)", {{":t", ephemeral}});

  // A funding transaction the wallet stored, mined.
  const BuiltTx funding = build({spend(0x77, 1)}, {dt::TxOut{5000, pay_to(stored)}});
  // Mined, spending the stored funding transaction and an unknown one; its outputs pay a stored address,
  // an unrecognised script, a foreign address, an ephemeral address and an account's default address.
  const BuiltTx paying = build({spend(funding.txid, 0), spend(0x55, 2)},
                               {dt::TxOut{1, pay_to(stored)}, dt::TxOut{2, dt::Script{{0x6a, 0x01, 0x00}}},
                                dt::TxOut{3, pay_to(foreign)}, dt::TxOut{4, pay_to(ephemeral)},
                                dt::TxOut{5, pay_to(default_b)}, dt::TxOut{6, pay_to(stored)}});
  // Unmined and transparent only: its status is asked for.
  const BuiltTx pending = build({spend(paying.txid, 2)}, {dt::TxOut{1, pay_to(foreign)}});
  // A coinbase spends nothing to fetch.
  dt::TxIn null_in;
  // An input with the highest possible index is the null outpoint that marks a coinbase.
  null_in.prevout.index = 0xFFFFFFFF;
  const BuiltTx coinbase = build({null_in}, {dt::TxOut{7, pay_to(foreign)}});
  add_tx(10, funding.txid, funding.raw, 5);
  add_tx(11, paying.txid, paying.raw, 6);
  add_tx(12, pending.txid, pending.raw, std::nullopt);
  add_tx(13, coinbase.txid, coinbase.raw, 7);
  // Transaction 12 yields two requests: its own status, with no dependent, and the status of 11,
  // which it spends. The NULL dependent sorts first in SQLite, so its own request leads the
  // expected rows. Coinbase 13 adds nothing to either queue.
  db.migrate_ok({ids::tx_retrieval_queue});

  // Output indexes are positions in the transaction, so skipping outputs 1 and 2 of transaction 11
  // does not renumber the others. Outputs 0 and 5 pay the same address and both get a row.
  EXPECT_EQ(dump_rows(c, "SELECT address, transaction_id, output_index FROM transparent_spend_search_queue "
                         "ORDER BY transaction_id, output_index"),
            (Rows{stored + "|10|0", stored + "|11|0", ephemeral + "|11|3", default_b + "|11|4", stored + "|11|5"}));
  // Sources: the stored one is a status request, the unknown ones are fetched whole; the unmined
  // transaction asks for its own status.
  EXPECT_EQ(dump_rows(c, "SELECT lower(hex(txid)), query_type, dependent_transaction_id FROM tx_retrieval_queue "
                         "ORDER BY dependent_transaction_id, query_type"),
            (Rows{hex(pending.txid) + "|0|NULL", hex(txid_of(0x77)) + "|1|10", hex(funding.txid) + "|0|11",
                  hex(txid_of(0x55)) + "|1|11", hex(paying.txid) + "|0|12"}));
}

TEST_F(TxRetrievalQueue, UnreadableTransactionIsCorruptedData) {
  // Two bytes cannot even hold the four-byte version header, so parsing stops at once.
  add_tx(1, txid_of(1), sql::Blob{0x05, 0x00}, 3);
  // Rows are handled as they are read: the later row's height that fits no block height is not reached.
  add_tx(2, txid_of(2), sql::Blob{0x05, 0x00}, -1);
  expect_error(db.migrate({ids::tx_retrieval_queue}), MigrationError::Kind::CorruptedData,
               "Could not read serialized transaction data.");
}

TEST_F(TxRetrievalQueue, AccountKeyOfAnotherNetworkIsCorruptedData) {
  const auto main = dravo_protocol::WalletNetwork::main();
  const Keys m = keys_of(main, 4, 0);
  // With the full viewing key cleared, only the incoming key is left to derive addresses from, and
  // that one is encoded for mainnet.
  exec(db.conn(), "UPDATE accounts SET ufvk = NULL, uivk = :u WHERE id = 2", {{":u", m.uivk_text}});
  const BuiltTx t = build({spend(0x55, 0)}, {dt::TxOut{1, pay_to(keys_of(test_network(), 9, 0).external(test_network(), 0))}});
  add_tx(1, t.txid, t.raw, 3);
  // Runs this single step from its factory and checks the step's own error. The text names both
  // networks, the key's and the wallet's.
  expect_step_error(run_up(db, mig::make_tx_retrieval_queue), MigrationError::Kind::CorruptedData,
                    "Network type mismatch: account UIVK is for mainnet but a regtest address was requested.");
}

}  // namespace tx_retrieval_queue_test
}  // namespace dravo_client_sqlite::testing
