/*
 * Covers reading transactions back from the wallet database: parsing stored bytes, finding
 * spenders of a transaction's outputs, and listing transactions. Parsing needs a height to pick
 * the consensus branch, and the tests fix the order in which candidates are tried: mined height,
 * stored expiry, the transaction's own expiry, then the chain tip. Rows are written through the
 * functions of rows.hpp or by plain SQL, then read through the functions under test. Several tests
 * build up state step by step, so the order of their statements matters.
 */
#include <gtest/gtest.h>

#include <array>

#include "migration_fixture.hpp"
#include "tx_fixture.hpp"
#include "dravo_client_sqlite/wallet/transactions/rows.hpp"
#include "dravo_client_sqlite/wallet/transactions/read.hpp"

namespace dravo_client_sqlite::wallet {
namespace transactions_read_test {

using K = WalletStoreError::Kind;
using testing::dump_rows;

// Inserts one account and one address by SQL, both with id 1. Received outputs in the tests below
// refer to these ids and to the address text a1, so the values must stay in step.
class TransactionsRead : public ::testing::Test {
 protected:
  TransactionsRead() {
    db_.migrate_ok({});
    const auto r = conn().execute_batch(
        "INSERT INTO accounts (id, uuid, account_kind, uivk, birthday_height, has_spend_key) VALUES "
        "(1, x'00000000000000000000000000000001', 1, 'u1', 1, 0);"
        "INSERT INTO addresses (id, account_id, key_scope, diversifier_index_be, address, receiver_flags) VALUES "
        "(1, 1, 0, x'0000000000000000000000', 'a1', 1);");
    EXPECT_TRUE(r.ok()) << r.error().text();
  }
  sql::Connection& conn() { return db_.conn(); }
  testing::TempWalletDb db_;
  const dravo_protocol::WalletNetwork network_ = testing::test_network();
};

TEST_F(TransactionsRead, StoredTransactionBranchHeight) {
  TxIdBytes unknown{};
  unknown.fill(0xEE);
  // A txid with no row is an empty result, not an error.
  EXPECT_FALSE(read_stored_transaction(conn(), network_, unknown).value().has_value());
  TxIdBytes placeholder{};
  placeholder.fill(0xAB);
  testing::insert_block(conn(), 80);
  // This row has a position but no raw bytes, so there is nothing to parse and it reads the same
  // as an unknown txid.
  ASSERT_TRUE(insert_mined_transaction(conn(), {placeholder, 1}, 80).ok());
  EXPECT_FALSE(read_stored_transaction(conn(), network_, placeholder).value().has_value());

  const auto no_expiry = testing::transparent_tx(1, 0, 10, 0);
  const auto with_expiry = testing::transparent_tx(2, 0, 10, 200);
  const auto mined = testing::transparent_tx(3, 0, 10, 200);
  for (const auto* tx : {&no_expiry, &with_expiry, &mined})
    ASSERT_TRUE(store_transaction_row(conn(), *tx, std::nullopt, std::nullopt, std::nullopt, 10).ok());
  // Only the third transaction gets a mined height. It also has an expiry of 200, which lets the
  // later check show that the mined height wins.
  ASSERT_TRUE(insert_mined_transaction(conn(), {mined.txid().bytes, 0}, 80).ok());

  // No height at all: the branch is unknown.
  const auto unknown_branch = read_stored_transaction(conn(), network_, no_expiry.txid().bytes);
  ASSERT_FALSE(unknown_branch.ok());
  EXPECT_EQ(unknown_branch.error().text(),
            "Data DB is corrupted: Consensus branch ID not known, cannot parse this transaction until it is mined");
  // The range end is exclusive, so 0 to 151 puts the tip at 150.
  ASSERT_TRUE(conn().execute_batch("INSERT INTO scan_queue VALUES (0, 151, 10)").ok());
  struct Case {
    const dravo_primitives::Transaction* tx;
    std::uint32_t height;
  };
  // Without an expiry the tip 150 is used, an expiry of 200 goes before the tip, and a mined
  // height of 80 goes before the expiry.
  for (const auto& c : {Case{&no_expiry, 150}, Case{&with_expiry, 200}, Case{&mined, 80}}) {
    const auto got = read_stored_transaction(conn(), network_, c.tx->txid().bytes);
    ASSERT_TRUE(got.ok()) << got.error().text();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->first, c.height);
    EXPECT_EQ((*got)->second.txid(), c.tx->txid());
  }
  // A stored expiry of 0 or NULL counts as none: the transaction's own expiry decides, before the tip.
  for (const char* stored : {"0", "NULL"}) {
    // With the stored column out of play the height could come from the bytes or from the tip.
    // Getting 200 and not 150 shows that the bytes are consulted first.
    ASSERT_TRUE(conn()
                    .execute(std::string("UPDATE transactions SET expiry_height = ") + stored + " WHERE txid = :t",
                             {{":t", with_expiry.txid().bytes}})
                    .ok());
    const auto got = read_stored_transaction(conn(), network_, with_expiry.txid().bytes);
    ASSERT_TRUE(got.ok() && got->has_value()) << stored;
    EXPECT_EQ((*got)->first, 200u) << stored;
    EXPECT_EQ((*got)->second.txid(), with_expiry.txid()) << stored;
  }
  // Bytes that do not parse are the reader's error.
  ASSERT_TRUE(conn().execute("UPDATE transactions SET raw = x'0500' WHERE txid = :t", {{":t", mined.txid().bytes}}).ok());
  const auto broken = read_stored_transaction(conn(), network_, mined.txid().bytes);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind(), K::Io);
}

// The rules straight on the bytes: a version 5 transaction keeps the branch and id of its bytes whether
// a mined height or its own expiry picks the height; the fallback comes last, and a read failure keeps
// the reader's kind.
TEST_F(TransactionsRead, ParseStoredTransactionRules) {
  using dravo_primitives::BranchId;
  constexpr std::uint32_t kExpiry = 300;
  const BranchId at_expiry = dravo_protocol::branch_id_for_height(network_, kExpiry);
  dravo_primitives::TransactionData data = testing::transparent_tx(4, 0, 10, kExpiry).data();
  // Picks a branch that differs from the one the height would give. If the parser took the branch
  // from the height, the comparisons below would fail.
  data.consensus_branch_id = at_expiry == BranchId::Nu5 ? BranchId::Nu6 : BranchId::Nu5;
  const auto raw = dravo_primitives::transaction_to_bytes(data).value();

  // The three optional arguments are the mined height, the stored expiry and the fallback. With
  // all of them absent, the expiry of 300 inside the bytes supplies the height.
  auto own = parse_stored_transaction(network_, raw, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(own.ok()) << own.error().text();
  EXPECT_EQ(own->first, kExpiry);
  EXPECT_EQ(own->second.data().consensus_branch_id, data.consensus_branch_id);
  // The id is recomputed from the original data, so a branch swapped during parsing would also
  // show up here, as a version 5 id commits to the branch.
  EXPECT_EQ(own->second.txid(), dravo_primitives::compute_txid(data).value().txid());

  // The mined height 80 wins over the stored expiry 300, yet the branch still comes from the
  // bytes.
  auto mined = parse_stored_transaction(network_, raw, 80, kExpiry, std::nullopt);
  ASSERT_TRUE(mined.ok()) << mined.error().text();
  EXPECT_EQ(mined->first, 80u);
  EXPECT_EQ(mined->second.data().consensus_branch_id, data.consensus_branch_id);

  // A version 4 transaction with no expiry anywhere needs the fallback height.
  dravo_primitives::TransactionData v4_data;
  v4_data.version = dravo_primitives::TxVersion::v4();
  const auto v4 = dravo_primitives::transaction_to_bytes(v4_data).value();
  // A stored expiry of 0 means none and the default transaction has none either. Without a
  // fallback no height is left, and the result is an error, not a guessed branch.
  auto none = parse_stored_transaction(network_, v4, std::nullopt, 0, std::nullopt);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind(), K::CorruptedData);
  auto fallback = parse_stored_transaction(network_, v4, std::nullopt, 0, 150);
  ASSERT_TRUE(fallback.ok()) << fallback.error().text();
  EXPECT_EQ(fallback->first, 150u);
  EXPECT_EQ(fallback->second.data().consensus_branch_id, dravo_protocol::branch_id_for_height(network_, 150));

  auto broken = parse_stored_transaction(network_, std::vector<std::uint8_t>{0x05, 0x00}, 80, std::nullopt, std::nullopt);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind(), K::Io);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the message free to change.
  EXPECT_EQ(broken.error().debug_string().rfind("Io(IoError { kind: UnexpectedEof, message: ", 0), 0u)
      << broken.error().debug_string();
}

TEST_F(TransactionsRead, SpendersOfTransparentOutputsOnce) {
  const auto funding = testing::transparent_tx(1, 0, 1000);
  const auto spender = testing::transparent_tx(2, 0, 900, 300);
  const auto own = testing::transparent_tx(3, 0, 800, 300);
  const auto f = store_transaction_row(conn(), funding, std::nullopt, std::nullopt, std::nullopt, 10).value();
  const auto s = store_transaction_row(conn(), spender, std::nullopt, std::nullopt, std::nullopt, 10).value();
  // The fee of 100 is what sets this spender apart: its values are already known, so it is not
  // waiting for the funding transaction.
  const auto o = store_transaction_row(conn(), own, 100, std::nullopt, std::nullopt, 10).value();
  // Two outputs of the same funding transaction are recorded so that one spender can consume both.
  const auto r = conn().execute(
      "INSERT INTO transparent_received_outputs (id, transaction_id, output_index, account_id, address, script, "
      "value_drib, address_id) VALUES (1, :f, 0, 1, 'a1', x'00', 500, 1), (2, :f, 1, 1, 'a1', x'00', 500, 1)",
      {{":f", f}});
  ASSERT_TRUE(r.ok()) << r.error().text();
  // The first spender appears for outputs 1 and 2 and must still be returned once. The other one
  // also spends output 1 but is dropped because of its fee.
  ASSERT_TRUE(conn().execute("INSERT INTO transparent_received_output_spends VALUES (1, :s), (2, :s), (1, :o)",
                             {{":s", s}, {":o", o}}).ok());
  const auto got = transactions_spending_outputs_of(conn(), network_, f);
  ASSERT_TRUE(got.ok()) << got.error().text();
  ASSERT_EQ(got->size(), 1u);  // the wallet's own (with a fee) is left out
  EXPECT_EQ((*got)[0].first, s);
  EXPECT_EQ((*got)[0].second.txid(), spender.txid());
}

// A spender of an output the transaction paid to another address (the wallet's payment to someone who
// pays it back from that output) waits for the transaction's values as much: found once it is stored,
// unless its fee is known; spenders of another transaction's outputs are not.
TEST_F(TransactionsRead, SpendersOfOutputsPaidElsewhere) {
  const auto funding = testing::transparent_tx(1, 0, 1000);
  // The funding transaction has a fee itself. That does not matter to the search, which looks at
  // the fee of the spender.
  const auto f = store_transaction_row(conn(), funding, 100, std::nullopt, std::nullopt, 10).value();
  struct Case {
    const char* name;
    std::uint8_t fill;
    std::optional<std::uint64_t> fee;
    bool spends_funding;
    bool found;
  } cases[] = {
      {"fee unknown", 2, std::nullopt, true, true},
      {"fee known", 3, 300, true, false},
      {"spends another transaction's output", 4, std::nullopt, false, false},
  };
  std::vector<std::int64_t> expected;
  for (const auto& c : cases) {
    const auto tx = testing::transparent_tx(c.fill, 0, 900, 300);
    const auto id = store_transaction_row(conn(), tx, c.fee, std::nullopt, std::nullopt, 10).value();
    std::array<std::uint8_t, 32> prevout{};
    // No received output is recorded in this test, so the link can be found only by the previous
    // txid in the spend map. The 0xEE pattern stands for some other transaction.
    if (c.spends_funding) prevout = funding.txid().bytes;
    else prevout.fill(0xEE);
    ASSERT_TRUE(conn().execute("INSERT INTO transparent_spend_map (spending_transaction_id, prevout_txid, "
                               "prevout_output_index) VALUES (:s, :p, 1)",
                               {{":s", id}, {":p", prevout}}).ok());
    if (c.found) expected.push_back(id);
  }
  const auto got = transactions_spending_outputs_of(conn(), network_, f);
  ASSERT_TRUE(got.ok()) << got.error().text();
  std::vector<std::int64_t> ids;
  for (const auto& [id, tx] : *got) ids.push_back(id);
  // One id is expected, that of the first case. Comparing whole lists also catches extra results.
  EXPECT_EQ(ids, expected);
}

TEST_F(TransactionsRead, ListingLimitAndOffset) {
  // The blocks go in before the transactions are marked as mined at those heights, as in the other
  // tests.
  testing::insert_block(conn(), 30);
  testing::insert_block(conn(), 20);
  // Three transactions paying the account: mined at 30, mined at 20, and unmined with expiry 0.
  for (int i = 0; i < 3; ++i) {
    const auto tx = testing::transparent_tx(static_cast<std::uint8_t>(10 + i), 0, 100);
    const auto id = store_transaction_row(conn(), tx, 1, std::nullopt, std::nullopt, 10).value();
    // The first two are mined at 30 and 20, so insertion order differs from height order and the
    // sorting becomes visible. The third stays unmined.
    if (i < 2) {
      ASSERT_TRUE(insert_mined_transaction(conn(), {tx.txid().bytes, 0}, i == 0 ? 30 : 20).ok());
    }
    // The listing covers transactions that touch an account, so each one needs an output received
    // by account 1.
    ASSERT_TRUE(conn().execute("INSERT INTO transparent_received_outputs (transaction_id, output_index, account_id, "
                               "address, script, value_drib, address_id) VALUES (:t, 0, 1, 'a1', x'00', 50, 1)",
                               {{":t", id}}).ok());
  }
  // Runs one listing and returns the mined heights in the order delivered, with NULL for an
  // unmined transaction. Column 1 of the listing row is the mined height, so moving that column
  // would break these checks.
  auto heights = [&](std::optional<std::uint32_t> start, std::optional<std::uint32_t> end,
                     std::optional<std::uint32_t> offset, std::optional<std::uint32_t> limit) {
    auto l = prepare_transaction_listing(conn(), std::nullopt, start, end, offset, limit);
    EXPECT_TRUE(l.ok()) << l.error().text();
    std::vector<std::string> out;
    for (;;) {
      auto more = l->listing.step();
      EXPECT_TRUE(more.ok());
      // A failed step has been recorded as a test failure by the line above; leaving the loop here
      // keeps it from running on after an error.
      if (!more.ok() || !*more) break;
      auto h = l->listing.row().get<std::optional<std::uint32_t>>(1);
      out.push_back(h.ok() && *h ? std::to_string(**h) : "NULL");
    }
    return out;
  };
  using V = std::vector<std::string>;
  // Heights ascend and the unmined transaction comes last. The offset and limit below count along
  // this order, so an offset of 1 drops 20 and a limit of 1 keeps 20.
  EXPECT_EQ(heights(std::nullopt, std::nullopt, std::nullopt, std::nullopt), (V{"20", "30", "NULL"}));
  EXPECT_EQ(heights(std::nullopt, std::nullopt, 1, std::nullopt), (V{"30", "NULL"}));
  EXPECT_EQ(heights(std::nullopt, std::nullopt, std::nullopt, 1), (V{"20"}));
  EXPECT_EQ(heights(25, std::nullopt, std::nullopt, std::nullopt), (V{"30", "NULL"}));  // unmined still admitted
  // An upper bound leaves out the unmined transaction, whereas the lower bound above lets it
  // through, since it could still be mined later.
  EXPECT_EQ(heights(std::nullopt, 25, std::nullopt, std::nullopt), (V{"20"}));
  // With no Tesmara notes stored there is nothing to match, and the result is an empty list, not
  // an error.
  EXPECT_TRUE(accounts_spending_nullifiers(conn(), ShieldedPool::Tesmara, std::nullopt).value().empty());
}

}  // namespace transactions_read_test
}  // namespace dravo_client_sqlite::wallet
