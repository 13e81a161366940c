// The sync tasks' own store paths for a whole transaction (mempool and data requests) over a real wallet
// file: without a known chain tip they store nothing and say why.
#include "wallet/ll_write.hpp"

#include <gtest/gtest.h>

#include "../database/wallet_ops_fixture.hpp"
#include "dravo_primitives/serialize.hpp"
#include "kirrow_core/sync/node_data_requests.hpp"
#include "kirrow_core/sync/wallet_store.hpp"

namespace kirrow_core::sync {
namespace {

using Paths = database::testing::WalletOpsFixture;

// Builds a transaction with one transparent input and one output of 30,000. The 25-byte script
// keeps 0x31 in its middle twenty bytes, 3 to 22, between the fixed bytes at both ends.
std::shared_ptr<const dravo_primitives::Transaction> transparent_tx() {
  dravo_primitives::TransactionData d;
  d.version = dravo_primitives::TxVersion::v5();
  d.consensus_branch_id = dravo_primitives::BranchId::Nu5;
  d.expiry_height = 300;
  dravo_primitives::TransparentBundle tb;
  dravo_primitives::TxIn in;
  in.prevout.txid.fill(0x31);
  tb.vin.push_back(in);
  dravo_primitives::TxOut out;
  out.value = 30'000;
  std::vector<std::uint8_t> script(25, 0x31);
  script[0] = 0x76;
  script[1] = 0xa9;
  script[2] = 0x14;
  script[23] = 0x88;
  script[24] = 0xac;
  out.script_pubkey.bytes = std::move(script);
  tb.vout.push_back(out);
  d.transparent_bundle = tb;
  auto tx = dravo_primitives::compute_txid(std::move(d));
  // Throws because gtest's fatal assertions work only in functions that return void.
  if (!tx) throw std::runtime_error("test transaction does not serialize");
  return std::make_shared<const dravo_primitives::Transaction>(std::move(*tx));
}

TEST_F(Paths, MempoolAndDataRequestTransactionsNeedAKnownChainTip) {
  create(1, 0);
  const auto tx = transparent_tx();
  Hash32 id{};
  std::copy(tx->txid().bytes.begin(), tx->txid().bytes.end(), id.begin());
  WalletSyncStore sync_store(c);
  WalletDataRequestStore requests(c);
  const auto from_mempool = [&] { return sync_store.store_mempool_transaction(MempoolTx{id, tx}); };
  // The empty height hands the transaction over as unmined, which matches the mempool path.
  const auto from_request = [&] { return requests.decrypt_and_store_tx(FetchedTx{id, tx, std::nullopt}); };

  // The two lambdas have different types, so std::function gives them a common one for the list.
  for (const auto& store : {std::function(from_mempool), std::function(from_request)}) {
    auto r = store();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "Chain height unknown; please call `update_chain_tip`");
    // Checked after each path, so a refused call may not leave a partly written transaction
    // behind.
    EXPECT_EQ(rows("SELECT count(*) FROM transactions"), std::vector<std::string>{"0"});
  }
  // The tip is all that changes between the loops, so the earlier refusals were due to it alone.
  // The second path then hands in the same transaction again and must succeed too.
  ASSERT_TRUE(database::write_wallet_chain_tip(c, 100).ok());
  for (const auto& store : {std::function(from_mempool), std::function(from_request)}) {
    auto r = store();
    EXPECT_TRUE(r.ok()) << r.error().text;
  }
}

}  // namespace
}  // namespace kirrow_core::sync
