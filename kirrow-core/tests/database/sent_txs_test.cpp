// Storing the transactions that creation built: one transaction for the batch, each classified.
#include <gtest/gtest.h>

#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "dravo_primitives/serialize.hpp"
#include "wallet_ops_fixture.hpp"

namespace kirrow_core::database {
namespace sent_txs_test {

using SentTxs = testing::WalletOpsFixture;

// The fill byte goes into the spent output's id and into the key hash, so transactions with
// different fills have different ids. The expiry height is a parameter because tests sort by it.
dravo_primitives::Transaction transparent_tx(std::uint8_t fill, std::uint32_t expiry) {
  dravo_primitives::TransactionData d;
  d.version = dravo_primitives::TxVersion::v5();
  d.consensus_branch_id = dravo_primitives::BranchId::Nu5;
  d.expiry_height = expiry;
  dravo_primitives::TransparentBundle tb;
  dravo_primitives::TxIn in;
  in.prevout.txid.fill(fill);
  tb.vin.push_back(in);
  dravo_primitives::TxOut out;
  out.value = 30'000;
  // The 25 bytes are 3 leading script bytes, the 20-byte hash and 2 closing bytes. Only indexes 0
  // to 2, 23 and 24 are overwritten, so 3 to 22 keep the fill.
  std::vector<std::uint8_t> script(25, fill);  // P2PKH to a key hash of the fill byte
  script[0] = 0x76;
  script[1] = 0xa9;
  script[2] = 0x14;
  script[23] = 0x88;
  script[24] = 0xac;
  out.script_pubkey.bytes = std::move(script);
  tb.vout.push_back(out);
  d.transparent_bundle = tb;
  // The id is computed from the finished data, which is moved in, so every field has to be set
  // before this call.
  auto tx = dravo_primitives::compute_txid(std::move(d));
  if (!tx) throw std::runtime_error("test transaction does not serialize");
  return std::move(*tx);
}

// Describes a built transaction to the store. It keeps a pointer to tx, so the transaction must
// outlive the returned value; the tests hold each one in a local variable. The target height 101
// fits the tip of 100 that they set first.
store::CreatedTransaction created(const dravo_primitives::Transaction& tx, const store::AccountUuid& account) {
  store::CreatedTransaction c;
  c.created = {1714564800, 0, 0};
  c.tx = &tx;
  c.account = account;
  c.fee = 10'000;
  c.target_height = 101;
  return c;
}

TEST_F(SentTxs, EachStoredTransactionGetsItsKindAndAFailureStoresNone) {
  const auto acct = create(1);
  // The tip must be stored before the batch: the classifier below is expected to be given 101, the
  // height after it.
  ASSERT_TRUE(write_wallet_chain_tip(c, 100).ok());
  // The expiry heights differ so that the query below, sorted by expiry, lists a (69,120) before b
  // (103,680).
  const auto a = transparent_tx(0x11, 69'120);
  const auto b = transparent_tx(0x22, 103'680);
  const std::vector batch{created(a, acct.account.uuid), created(b, acct.account.uuid)};
  std::vector<std::optional<std::uint32_t>> heights;
  std::size_t keys = 0;
  // Takes the place of the real classifier: it records the height and the number of viewing keys
  // it is given, and picks the shape by transaction id. This tests what the write passes in and
  // stores without having to build shielded bundles.
  auto shape_of = [&](const dravo_primitives::Transaction& tx, const auto& ufvks, std::optional<std::uint32_t> h) {
    heights.push_back(h);
    keys = ufvks.size();
    TransactionShape s;
    s.migration_expiry = true;
    if (tx.txid() == a.txid()) {  // a crossing of 5,000,000 dribs
      s.tesmara_actions = 2;
      s.harvenel_actions = 1;
      s.single_harvenel_output = true;
      s.harvenel_output_value = 5'000'000;
    } else {  // a migration step
      s.tesmara_actions = 16;
      s.all_tesmara_outputs_internal = true;
    }
    return s;
  };
  auto r = write_wallet_sent_txs(c, batch, shape_of);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(heights, (std::vector<std::optional<std::uint32_t>>{101, 101}));  // the height after the tip
  // One account was created, so one viewing key is passed.
  EXPECT_EQ(keys, 1u);
  // The store writes its own column codes: 3 for a crossing, 2 for a migration step.
  EXPECT_EQ(rows("SELECT drp318_kind FROM transactions ORDER BY expiry_height"), (std::vector<std::string>{"3", "2"}));

  // A batch whose second transaction fails leaves the first unstored too.
  const auto d = transparent_tx(0x33, 200);
  const auto e = transparent_tx(0x44, 200);
  // The default account id belongs to no account in this wallet.
  auto unknown_sender = created(e, store::AccountUuid{});
  std::array<std::uint8_t, 20> h{};
  h.fill(0x44);
  // The output repeats what the transaction pays: index 0, 30,000, to the key hash made of 0x44.
  // The sender is thus the only thing wrong with this entry.
  unknown_sender.outputs.push_back(
      {store::ExternalRecipient{dravo_address::ParsedAddress::p2pkh(db.network().network_type(), h),
                                store::OutputPool::Transparent},
       0, 30'000, std::nullopt});
  // The valid transaction comes first on purpose. With the failing one in front, the count would
  // stay the same even if each transaction were stored by itself.
  const std::vector failing{created(d, acct.account.uuid), unknown_sender};
  const auto before = rows("SELECT count(*) FROM transactions");
  auto refused = write_wallet_sent_txs(c, failing, shape_of);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), dravo_client_sqlite::WalletStoreError::Kind::AccountUnknown);
  EXPECT_EQ(rows("SELECT count(*) FROM transactions"), before);
}

TEST_F(SentTxs, TheListingShowsTheStoredTransactionsAndReportsFailuresAsRpcErrors) {
  const auto acct = create(1);
  ASSERT_TRUE(write_wallet_chain_tip(c, 100).ok());
  const auto a = transparent_tx(0x11, 300);
  auto paying = created(a, acct.account.uuid);
  std::array<std::uint8_t, 20> h{};
  // The same byte as the transaction's fill, so the recipient matches the key hash in its script.
  h.fill(0x11);
  paying.outputs.push_back(
      {store::ExternalRecipient{dravo_address::ParsedAddress::p2pkh(db.network().network_type(), h),
                                store::OutputPool::Transparent},
       0, 30'000, std::nullopt});
  const std::vector batch{paying};
  // An empty shape is enough here, as this test is about the listing and not the kind.
  ASSERT_TRUE(write_wallet_sent_txs(c, batch, [](const auto&, const auto&, auto) { return TransactionShape{}; }).ok());
  // Its change comes back to the account's transparent receiver, so the account sees it.
  exec("INSERT INTO transparent_received_outputs (transaction_id, output_index, account_id, address, script, value_drib, "
       "address_id) SELECT t.id_tx, 1, 1, a.cached_transparent_receiver_address, x'00', 50, a.id FROM transactions t, "
       "addresses a WHERE a.cached_transparent_receiver_address IS NOT NULL LIMIT 1;");
  // Schema and row count are noted before the first listing and compared at the end, so a listing
  // that changed either, whether it succeeded or failed, would be noticed.
  const auto schema_before = testing::schema(db.path());
  const auto before = rows("SELECT count(*) FROM transactions");
  auto r = json_rpc::z_listtransactions(c, {json_rpc::account_uuid_text(acct.account.uuid)});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(rows("SELECT count(*) FROM v_transactions"), (std::vector<std::string>{"1"}));
  ASSERT_EQ(r.value().array.size(), 1u);
  EXPECT_EQ(r.value().array[0].find("txid")->string, a.txid().to_string());
  EXPECT_EQ(r.value().array[0].find("fee_paid")->uint, 10'000u);
  // A stored row the listing cannot show fails the call with the database's code and the row's fault.
  ASSERT_FALSE(rows("UPDATE transactions SET fee = 2100000000000001 RETURNING id_tx").empty());
  // No account is given this time, so the listing is not narrowed to one. The fee just stored is
  // beyond what the amount type accepts, and the whole call fails instead of leaving that row out.
  auto failed = json_rpc::z_listtransactions(c, {});
  ASSERT_TRUE(!failed.ok());
  EXPECT_EQ(failed.error().code, -20);
  EXPECT_NE(failed.error().message.find("Invalid fee value 2100000000000001: Overflow"), std::string::npos)
      << failed.error().message;
  EXPECT_EQ(rows("SELECT count(*) FROM transactions"), before);
  EXPECT_EQ(testing::schema(db.path()), schema_before);
}

}  // namespace sent_txs_test
}  // namespace kirrow_core::database
