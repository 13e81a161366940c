// Storing trial-decrypted transactions into a real wallet file, with transparent transactions: what is not
// the wallet's is not stored, payments to the wallet are stored with the queue entries that follow, the fee
// of a spender is filled in once the spent output is known, and one funding account is chosen.
#include <gtest/gtest.h>

#include "../notes/note_fixture.hpp"
#include "dravo_primitives/serialize.hpp"
#include "wallet_write_fixture.hpp"
#include "wallet/scanning/locators.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"
#include "dravo_client_sqlite/wallet/transparent/receivers.hpp"

namespace dravo_client_sqlite::wallet::ll_test {
namespace decrypted_transaction_test {

using testing::dump_rows;
using Rows = std::vector<std::string>;
using DecryptedTx = dravo_client_backend::decrypt::DecryptedTx<ll::AccountUuid>;

// A pay-to-public-key-hash script whose 20 hash bytes are all the same. The tests use it for a
// payee outside the wallet.
dravo_transparent::Script p2pkh_to(std::uint8_t fill) {
  std::array<std::uint8_t, 20> h{};
  h.fill(fill);
  return dravo_transparent::transparent_address_script_bytes(dravo_transparent::TransparentAddress::public_key_hash(h));
}

// A V5 transaction spending the outpoints and paying (script, value) pairs.
dravo_primitives::Transaction tx_of(std::vector<dravo_transparent::OutPoint> spends,
                                    std::vector<std::pair<dravo_transparent::Script, std::uint64_t>> pays) {
  // Fills in a transparent bundle and nothing else. Shielded outputs are not part of the
  // transaction in these tests; they are handed over as already decrypted, next to it.
  dravo_primitives::TransactionData d;
  d.version = dravo_primitives::TxVersion::v5();
  d.consensus_branch_id = dravo_primitives::BranchId::Nu5;
  dravo_primitives::TransparentBundle tb;
  for (const auto& o : spends) {
    dravo_primitives::TxIn in;
    in.prevout = o;
    tb.vin.push_back(in);
  }
  for (auto& [script, value] : pays) {
    dravo_primitives::TxOut out;
    out.value = value;
    out.script_pubkey = script;
    tb.vout.push_back(out);
  }
  d.transparent_bundle = tb;
  // The id is computed from the contents, so a transaction has to be built before another can
  // spend it, and two that should differ within a test need different inputs or outputs.
  auto tx = dravo_primitives::compute_txid(std::move(d));
  EXPECT_TRUE(tx.ok());
  return std::move(tx).value();
}

// Names an output of a transaction built here, which links a spender to its source.
dravo_transparent::OutPoint outpoint(const dravo_primitives::Transaction& tx, std::uint32_t index) {
  return dravo_transparent::OutPoint{tx.txid().bytes, index};
}

// An outpoint of a transaction the wallet has never seen, so the value it spends is unknown. The
// id reads the same in either byte order: a fill of 0x99 gives 64 nines in hex.
dravo_transparent::OutPoint foreign(std::uint8_t fill) {
  dravo_transparent::OutPoint o;
  o.txid.fill(fill);
  return o;
}

class StoreDecrypted : public ::testing::Test {
 protected:
  // Prepares a migrated wallet with two accounts, their gap addresses, a chain tip and one
  // transparent script for each account. It uses EXPECT because the ASSERT macros do not compile
  // in a constructor.
  StoreDecrypted() {
    db_.migrate_ok({});
    // Gives seeds 0x41 and 0x42, with the number n also passed on to the account's row.
    for (std::uint8_t n : {1, 2}) {
      auto keys = testing::derive_keys(network_, testing::test_seed(static_cast<std::uint8_t>(0x40 + n)), 0);
      auto row = testing::derived_row(keys, 0, n);
      accounts_.push_back({keys, testing::insert_account(conn(), row), row.uuid});
      // The external gap window, so that the default transparent address has its row.
      SqliteWalletWrite w(conn(), network_, {});
      EXPECT_TRUE(ll::generate_gap_addresses(w, {}, row.uuid, 0, ll::gap_address_request()).ok());
    }
    // A chain tip, which the sync tasks have before they store transactions (stored ones parse against it).
    EXPECT_TRUE(update_chain_tip(conn(), network_, 500).ok());
    // Read after the gap addresses were generated, since those supply the receivers listed here.
    // An account may own several; the first one met fills its script and later ones are skipped.
    auto owners = get_transparent_receiver_owners(conn(), network_);
    EXPECT_TRUE(owners.ok());
    for (const auto& [addr, owner] : owners.value())
      for (std::size_t i = 0; i < accounts_.size(); ++i)
        if (owner.account == accounts_[i].uuid && !scripts_[i]) scripts_[i] = transparent_address_script_bytes(addr);
    EXPECT_TRUE(scripts_[0] && scripts_[1]);
  }
  sql::Connection& conn() { return db_.conn(); }
  Rows rows(std::string_view q) { return dump_rows(conn(), q); }
  // Stores a transaction with no decrypted outputs and no mined height, so just its transparent
  // side counts. The record holds a pointer to tx, which must stay alive during the call. The
  // default tip equals the one set by the constructor.
  StoreResult<platform::Unit> store(const dravo_primitives::Transaction& tx, std::uint32_t tip = 500) {
    DecryptedTx d;
    d.transaction = &tx;
    return store_decrypted_transaction(conn(), network_, {}, tip, d);
  }
  // Upper-case digits, as SQLite's hex() writes them, and in stored byte order, not the reversed
  // order in which ids are commonly shown. The byte 0xAB becomes "AB".
  std::string txid_hex(const dravo_primitives::Transaction& tx) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (auto b : tx.txid().bytes) {
      s += digits[b >> 4];
      s += digits[b & 15];
    }
    return s;
  }

  testing::TempWalletDb db_;
  const dravo_protocol::WalletNetwork network_ = testing::test_network();
  std::vector<testing::StoredAccount> accounts_;
  // One script per account, at the same position as in accounts_.
  std::array<std::optional<dravo_transparent::Script>, 2> scripts_;
};

TEST_F(StoreDecrypted, ATransactionOfNoConcernIsNotStoredAndItsRequestIsDropped) {
  // Neither side touches the wallet: the input is unknown and the payee's hash is not one of its
  // own.
  const auto tx = tx_of({foreign(0x99)}, {{p2pkh_to(0x77), 5000}});
  // Queued beforehand so that its removal can be seen. The request has been answered even though
  // nothing is stored.
  ASSERT_TRUE(queue_transaction_retrieval(conn(), tx.txid().bytes, std::nullopt).ok());
  ASSERT_EQ(rows("SELECT COUNT(*) FROM tx_retrieval_queue"), Rows{"1"});
  auto r = store(tx);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(rows("SELECT COUNT(*) FROM transactions"), Rows{"0"});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tx_retrieval_queue"), Rows{"0"});
}

TEST_F(StoreDecrypted, AnUnminedPaymentToATransparentAddressIsStoredAndAsksForItsStatus) {
  const auto tx = tx_of({foreign(0x99)}, {{*scripts_[0], 7000}, {p2pkh_to(0x77), 1}});
  // UINT32_MAX is 4294967295; one more would wrap round to 0 in 32 bits.
  auto r = store(tx, UINT32_MAX);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // The input's value is unknown: no fee. The tip is the largest height: the observed height stays there.
  EXPECT_EQ(rows("SELECT fee IS NULL, min_observed_height, mined_height IS NULL, drp318_kind FROM transactions"),
            Rows{"1|4294967295|1|1"});
  // The second output, worth 1, goes to a foreign script and gets no row, although its transaction
  // is stored.
  EXPECT_EQ(rows("SELECT output_index, value_drib, account_id FROM transparent_received_outputs"),
            Rows{"0|7000|" + std::to_string(accounts_[0].id)});
  // A status request for it, and enhancement requests for the transaction its input spends.
  EXPECT_EQ(rows("SELECT hex(txid), query_type FROM tx_retrieval_queue ORDER BY query_type, txid"),
            (Rows{txid_hex(tx) + "|0", std::string(64, '9') + "|1"}));
}

// The two are stored in reverse order: the spender comes first, while the value of its input
// cannot yet be known.
TEST_F(StoreDecrypted, ASpendersFeeIsFilledInWhenTheOutputItSpendsIsStored) {
  const auto source = tx_of({foreign(0x55)}, {{*scripts_[0], 10'000}});
  const auto spender = tx_of({outpoint(source, 0)}, {{*scripts_[1], 9'000}});
  // Stored because it pays the second account. That its input belongs to the first one is not
  // known until the source arrives.
  ASSERT_TRUE(store(spender).ok());
  EXPECT_EQ(rows("SELECT fee IS NULL FROM transactions"), Rows{"1"});
  auto r = store(source);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // The spender's fee becomes 10,000 - 9,000 = 1,000. The source keeps a null fee, as its own
  // input is still unknown. Row ids follow the order of storing, so the spender is listed first.
  EXPECT_EQ(rows("SELECT hex(txid), IFNULL(fee, 'NULL') FROM transactions ORDER BY id_tx"),
            (Rows{txid_hex(spender) + "|1000", txid_hex(source) + "|NULL"}));
}

TEST_F(StoreDecrypted, TwoFundingAccountsSendFromTheSmallestUuid) {
  const auto source = tx_of({foreign(0x55)}, {{*scripts_[0], 10'000}, {*scripts_[1], 20'000}});
  ASSERT_TRUE(store(source).ok());
  // Spends one output of each account: 10,000 + 20,000 in and 29,000 out leaves a fee of 1,000.
  const auto spend = tx_of({outpoint(source, 0), outpoint(source, 1)}, {{p2pkh_to(0x77), 29'000}});
  auto r = store(spend);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // The choice goes by uuid and not by row id, so the expected account is worked out from the
  // uuids.
  const auto& smallest = accounts_[0].uuid < accounts_[1].uuid ? accounts_[0] : accounts_[1];
  EXPECT_EQ(rows("SELECT s.output_pool, s.from_account_id, s.value, t.fee FROM sent_notes s "
                 "JOIN transactions t ON t.id_tx = s.transaction_id"),
            Rows{"0|" + std::to_string(smallest.id) + "|29000|1000"});
  // It spends the wallet's outputs: no status request.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tx_retrieval_queue WHERE query_type = 0 AND txid = x'" + txid_hex(spend) + "'"),
            Rows{"0"});
}

using VelmontOut = dravo_client_backend::decrypt::DecryptedShieldedOutput<velmont_crypto::Note, ll::AccountUuid>;
using dravo_client_backend::decrypt::TransferType;

// One funded transaction carries three kinds of output, so the rows can be compared side by side;
// a second one without wallet funds shows what is then left out.
TEST_F(StoreDecrypted, ShieldedOutputsBecomeNotesAndSentOutputsByTransferType) {
  const auto source = tx_of({foreign(0x55)}, {{*scripts_[0], 10'000}});
  ASSERT_TRUE(store(source).ok());
  const auto& a = accounts_[0];
  const auto& b = accounts_[1];
  const auto stranger = testing::derive_keys(network_, testing::test_seed(0x60), 0);
  dravo_protocol::MemoBytes memo;
  memo.bytes[0] = 'h';
  // Funded by a (it spends a's output): b receives, a takes change, and a pays a stranger.
  const auto funded = tx_of({outpoint(source, 0)}, {});
  DecryptedTx d;
  d.transaction = &funded;
  d.velmont_outputs.push_back(VelmontOut{0, testing::velmont_note(b.keys, false, 3000, 1), b.uuid, memo,
                                         TransferType::incoming(scan::Scope::External), std::nullopt});
  // Change is marked by the internal scope, and the note is made with the matching flag set to
  // true.
  d.velmont_outputs.push_back(VelmontOut{1, testing::velmont_note(a.keys, true, 4000, 2), a.uuid, memo,
                                         TransferType::incoming(scan::Scope::Internal), std::nullopt});
  // For an outgoing output the account is the sender, a, though the note itself belongs to the
  // stranger.
  d.velmont_outputs.push_back(VelmontOut{2, testing::velmont_note(stranger, false, 2000, 3), a.uuid, memo,
                                         TransferType::outgoing(), std::nullopt});
  auto r = store_decrypted_transaction(conn(), network_, {}, 500, d);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const std::string ia = std::to_string(a.id), ib = std::to_string(b.id);
  // Output 2 is missing here: the stranger's note is not one the wallet received.
  EXPECT_EQ(rows("SELECT output_index, account_id, is_change FROM velmont_received_notes ORDER BY 1"),
            (Rows{"0|" + ib + "|0", "1|" + ia + "|1"}));
  // Each output gets a sent row from a. The payment to b has both an account and an address, the
  // change has a's account but no address, and the stranger has an address but no account.
  EXPECT_EQ(rows("SELECT output_index, from_account_id, IFNULL(to_account_id, 'NULL'), to_address IS NOT NULL, value "
                 "FROM sent_notes ORDER BY 1"),
            (Rows{"0|" + ia + "|" + ib + "|1|3000", "1|" + ia + "|" + ia + "|0|4000", "2|" + ia + "|NULL|1|2000"}));
  // b's payment names the address b received it at; the stranger's is its receiver encoded alone.
  const auto b_address = rows("SELECT a.address FROM velmont_received_notes n JOIN addresses a ON a.id = n.address_id "
                              "WHERE n.output_index = 0");
  // The expected text comes from the address row linked to b's received note, so both tables must
  // name the same address.
  EXPECT_EQ(rows("SELECT to_address FROM sent_notes WHERE output_index = 0"), b_address);
  const auto stranger_addr = dravo_address::ParsedAddress::velmont(
      network_.network_type(), velmont_crypto::velmont_payment_address_to_bytes(
                                   testing::velmont_note(stranger, false, 2000, 3).recipient()));
  EXPECT_EQ(rows("SELECT to_address FROM sent_notes WHERE output_index = 2"),
            Rows{dravo_address::encode_parsed_address(stranger_addr)});

  // Not funded by the wallet: b's receipt is a note and nothing more.
  const auto unfunded = tx_of({foreign(0x66)}, {});
  DecryptedTx u;
  u.transaction = &unfunded;
  u.velmont_outputs.push_back(VelmontOut{0, testing::velmont_note(b.keys, false, 1500, 4), b.uuid, memo,
                                         TransferType::incoming(scan::Scope::External), std::nullopt});
  ASSERT_TRUE(store_decrypted_transaction(conn(), network_, {}, 500, u).ok());
  // Two notes from the funded transaction plus this one make three, while the sent rows stay at
  // the three they were.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM velmont_received_notes"), Rows{"3"});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM sent_notes"), Rows{"3"});
}

TEST_F(StoreDecrypted, AnOutgoingTesmaraProtocolNoteNamesThePoolOfItsNoteVersion) {
  using TesmaraOut = dravo_client_backend::decrypt::DecryptedShieldedOutput<tesmara::Note, ll::AccountUuid>;
  const auto& a = accounts_[0];
  const auto stranger = testing::derive_keys(network_, testing::test_seed(0x61), 0);
  // The input is unknown to the wallet, yet sent rows are expected: an outgoing output already
  // names its sending account, unlike the unfunded receipt in the test above.
  const auto sent = tx_of({foreign(0x67)}, {});
  DecryptedTx d;
  d.transaction = &sent;
  // Both outputs have index 0, each in its own list, so the pool is what keeps their sent rows
  // apart.
  d.tesmara_outputs.push_back(TesmaraOut{0, testing::tesmara_note(stranger, false, 2000, 5, 0, tesmara::NoteVersion::V1),
                                         a.uuid, {}, TransferType::outgoing(), std::nullopt});
  d.harvenel_outputs.push_back(TesmaraOut{0, testing::tesmara_note(stranger, false, 3000, 6, 0, tesmara::NoteVersion::V2),
                                          a.uuid, {}, TransferType::outgoing(), std::nullopt});
  auto r = store_decrypted_transaction(conn(), network_, {}, 500, d);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // The V1 note is filed under pool 3 and the V2 note under pool 4. Neither has a receiving
  // account, since the stranger is not in the wallet.
  EXPECT_EQ(rows("SELECT output_pool, value, IFNULL(to_account_id, 'NULL') FROM sent_notes ORDER BY output_pool"),
            (Rows{"3|2000|NULL", "4|3000|NULL"}));
}

TEST_F(StoreDecrypted, AMinedPaymentRecordsItsHeightAndAsksNoStatus) {
  const auto tx = tx_of({foreign(0x98)}, {{*scripts_[1], 8000}});
  DecryptedTx d;
  d.transaction = &tx;
  // Below the tip of 500, so the expected 400 in both columns can come only from the mined height
  // and not from the tip.
  d.mined_height = 400;
  auto r = store_decrypted_transaction(conn(), network_, {}, 500, d);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(rows("SELECT mined_height, min_observed_height FROM transactions"), Rows{"400|400"});
  // Counts type 0 alone; the mined height already answers what a status request would ask.
  // Requests of type 1 are left out of the count.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tx_retrieval_queue WHERE query_type = 0"), Rows{"0"});
}

}  // namespace decrypted_transaction_test
}  // namespace dravo_client_sqlite::wallet::ll_test
