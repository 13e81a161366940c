// The sync tasks' stores of fetched and mempool transactions over a real wallet file: without a known
// chain tip an unmined transaction cannot be dated, so it is refused and nothing of it is stored.
#include "dravo_client_sqlite/wallet/sqlite_wallet_write.hpp"

#include <gtest/gtest.h>

#include "../database/wallet_ops_fixture.hpp"
#include "dravo_primitives/serialize.hpp"
#include "dravo_transparent/address.hpp"
#include "kirrow_core/sync/node_data_requests.hpp"
#include "kirrow_core/sync/wallet_store.hpp"

namespace kirrow_core::database {
namespace store_without_tip_test {

namespace ks = kirrow_core::sync;
using StoreWithoutTip = testing::WalletOpsFixture;

// One unmined transaction paying 30,000 dribs to the account's first transparent receiver.
std::shared_ptr<const dravo_primitives::Transaction> payment_to(DbConnection& c, const store::AccountUuid& account) {
  const auto receivers = get_transparent_receivers(c, account, false);
  if (!receivers || receivers->empty()) throw std::runtime_error("the account has no transparent receiver");
  dravo_primitives::TransactionData d;
  d.version = dravo_primitives::TxVersion::v5();
  d.consensus_branch_id = dravo_primitives::BranchId::Nu5;
  d.expiry_height = 500;
  dravo_primitives::TransparentBundle tb;
  dravo_primitives::TxIn in;
  in.prevout.txid.fill(0x5a);
  tb.vin.push_back(in);
  dravo_primitives::TxOut out;
  out.value = 30'000;
  out.script_pubkey.bytes = dravo_transparent::transparent_address_script_bytes(receivers->begin()->first).bytes;
  tb.vout.push_back(out);
  d.transparent_bundle = tb;
  auto tx = dravo_primitives::compute_txid(std::move(d));
  if (!tx) throw std::runtime_error("test transaction does not serialize");
  return std::make_shared<const dravo_primitives::Transaction>(std::move(*tx));
}

TEST_F(StoreWithoutTip, FetchedAndMempoolTransactionsNeedAKnownTip) {
  const auto acct = create(1);
  const auto tx = payment_to(c, acct.account.uuid);
  const ks::FetchedTx fetched{tx->txid().bytes, tx, std::nullopt};
  const ks::MempoolTx mempool{tx->txid().bytes, tx};
  ks::WalletDataRequestStore requests(c);
  ks::WalletSyncStore sync(c);
  const std::vector<std::string> none{"0"};
  const std::string unknown = "Chain height unknown; please call `update_chain_tip`";

  struct Path {
    const char* name;
    std::function<ks::StoreRes<platform::Unit>()> store;
  };
  const Path paths[] = {
      {"data request", [&] { return requests.decrypt_and_store_tx(fetched); }},
      {"mempool", [&] { return sync.store_mempool_transaction(mempool); }},
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p.name);
    auto r = p.store();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, unknown);
    EXPECT_EQ(rows("SELECT count(*) FROM transactions"), none);
    EXPECT_EQ(rows("SELECT count(*) FROM transparent_received_outputs"), none);
  }

  // With a tip the same transaction is the wallet's: stored, observed at the height after the tip.
  ASSERT_TRUE(write_wallet_chain_tip(c, 100).ok());
  for (const auto& p : paths) {
    SCOPED_TRACE(p.name);
    auto r = p.store();
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(rows("SELECT min_observed_height FROM transactions"), std::vector<std::string>{"101"});
    EXPECT_EQ(rows("SELECT value_drib FROM transparent_received_outputs"), std::vector<std::string>{"30000"});
  }
}

}  // namespace store_without_tip_test
}  // namespace kirrow_core::database
