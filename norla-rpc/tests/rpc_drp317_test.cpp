#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain_test_support/tx_fixtures.hpp"
#include "norla_rpc/methods/types/get_block_template/drp317.hpp"

using namespace norla_rpc;

namespace drp317_test {

namespace tx = norla_chain::transaction;
using norla_chain::parameters::Network;
using norla_chain::parameters::NetworkUpgrade;

MinerSetup transparent_miner() {
  tx::MinerAddress a;
  a.kind = tx::MinerAddress::Kind::Transparent;
  a.transparent = norla_chain::transparent::TransparentAddress{
      norla_chain::transparent::TransparentAddress::Kind::PayToPublicKeyHash,
      norla_chain::transparent::NetworkKind::Mainnet, {}};
  a.transparent->hash.fill(0x33);
  MinerSetup m;
  m.address = a;
  m.coinbase_data = coinbase_data_bytes(std::string("pool"));
  return m;
}

std::uint32_t height_of(NetworkUpgrade u, const Network& n) {
  return *norla_chain::parameters::network_upgrade_activation_height(u, n) + 10;
}

// A transparent transaction told apart by `tag`, paying 10000 against a conventional fee of 10000 (or 1000
// when it does not pay). `size` replaces the measured size when given.
tx::AcceptedMempoolTx mempool_tx(std::uint8_t tag, bool pays = true, float weight = 1.0f, std::uint64_t size = 0) {
  tx::TransactionData d;
  d.version = tx::TxVersion::v4();
  d.transparent_bundle.emplace();
  tx::Hash prev{};
  prev.bytes.fill(tag);
  d.transparent_bundle->vin.push_back({{prev.bytes, 0}, {0x51}, 0xFFFFFFFF});
  d.transparent_bundle->vout.push_back({1000, {0x76, 0xa9, 0x14, tag, 0x88, 0xac}});
  tx::AcceptedMempoolTx a;
  a.unmined = tx::unmined_tx_new(std::make_shared<const tx::Transaction>(tx::Transaction::from_data(std::move(d))));
  if (size != 0) a.unmined.encoded_size = size;
  a.unmined.drp317_fee = *norla_chain::Amount<norla_chain::NonNegative>::from_i64(10000);
  a.fee = *norla_chain::Amount<norla_chain::NonNegative>::from_i64(pays ? 10000 : 1000);
  a.weight_ratio = weight;
  return a;
}

// A paying transaction with a Tesmara bundle of `actions` actions (counted one more, as blocks count them).
tx::AcceptedMempoolTx shielded_tx(std::size_t actions) {
  tx_fixtures::Rng r(actions + 7);
  tx::AcceptedMempoolTx a;
  a.unmined = tx::unmined_tx_new(std::make_shared<const tx::Transaction>(tx::Transaction::from_data(tx_fixtures::v5(r, actions))));
  a.unmined.drp317_fee = *norla_chain::Amount<norla_chain::NonNegative>::from_i64(10000);
  a.fee = a.unmined.drp317_fee;
  return a;
}

TxId id_of(const tx::AcceptedMempoolTx& t) { return t.unmined.id.mined_id().bytes; }

std::vector<TxId> ids(const std::vector<tx::AcceptedMempoolTx>& v) {
  std::vector<TxId> out;
  for (const auto& t : v) out.push_back(id_of(t));
  return out;
}

std::size_t position(const std::vector<TxId>& v, const tx::AcceptedMempoolTx& t) {
  return static_cast<std::size_t>(std::find(v.begin(), v.end(), id_of(t)) - v.begin());
}

struct Drp317Fixture {
  Network net = Network::mainnet();
  std::uint32_t height = height_of(NetworkUpgrade::Nu5, net);
  MinerSetup miner = transparent_miner();
  CoinbaseCache cache;

  std::vector<TxId> select(std::vector<tx::AcceptedMempoolTx> txs, DependencyGraph g = {}) {
    auto r = select_mempool_transactions(net, height, miner, std::move(txs), std::move(g), &cache, false, std::nullopt);
    EXPECT_TRUE(r.ok()) << (r.ok() ? std::string() : r.error().message());
    return r.ok() ? ids(*r) : std::vector<TxId>{};
  }
  std::uint64_t coinbase_size() { return cache.get(height, 0, std::nullopt)->data.size(); }
};

}  // namespace drp317_test

using namespace drp317_test;

TEST(RpcDrp317, FeeZeroCoinbaseIsReservedThroughTheCache) {
  Drp317Fixture f;
  // An empty mempool gives an empty selection and still leaves the fee-0 coinbase in the cache.
  EXPECT_TRUE(f.select({}).empty());
  ASSERT_TRUE(f.cache.get(f.height, 0, std::nullopt).has_value());

  // A cached entry is used as it is: one whose signature operations pass the block's gives no room at all.
  auto entry = *f.cache.get(f.height, 0, std::nullopt);
  entry.sigops = kMaxBlockSigops + 1;
  CoinbaseCache crowded;
  crowded.prepare(f.height, std::nullopt);
  crowded.insert(f.height, 0, std::nullopt, entry);
  auto r = select_mempool_transactions(f.net, f.height, f.miner, {mempool_tx(1)}, {}, &crowded, false, std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());

  // Without a cache the coinbase is built for the call; its failure is the selection's error.
  r = select_mempool_transactions(f.net, f.height, f.miner, {mempool_tx(1)}, {}, nullptr, false, std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->size(), 1u);
  MinerSetup long_data = f.miner;
  long_data.coinbase_data.assign(200, 0x41);
  r = select_mempool_transactions(f.net, f.height, long_data, {mempool_tx(1)}, {}, nullptr, false, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("coinbase script exceeds the limit"), std::string::npos) << r.error().message();
}

TEST(RpcDrp317, ByteBudgetLeavesRoomForHeaderCountAndCoinbase) {
  // The exact budget fits and one byte more does not; the short regtest header leaves 1310 bytes more.
  struct Case {
    Network net;
    std::uint32_t height;
    std::uint64_t header;
  };
  const Network main = Network::mainnet();
  const Case cases[] = {{main, height_of(NetworkUpgrade::Nu5, main), 1487}, {Network::default_regtest(), 10, 177}};
  for (const auto& c : cases) {
    Drp317Fixture f;
    f.net = c.net;
    f.height = c.height;
    EXPECT_TRUE(f.select({}).empty());
    const std::uint64_t budget = 2'000'000 - c.header - 3 - f.coinbase_size();
    EXPECT_EQ(f.select({mempool_tx(1, true, 1.0f, budget)}).size(), 1u) << c.header;
    // Too big for the bytes left: dropped, while a smaller later candidate still fits.
    const auto big = mempool_tx(1, true, 1.0f, budget + 1), small = mempool_tx(2, true, 1.0f, 100);
    EXPECT_EQ(f.select({big, small}), ids({small})) << c.header;
  }
}

TEST(RpcDrp317, SelectionRespectsFeesUnpaidActionsAndDependencies) {
  Drp317Fixture f;
  // Zero weights are never drawn.
  EXPECT_TRUE(f.select({mempool_tx(1, true, 0.0f), mempool_tx(2, true, 0.0f)}).empty());

  // Paying transactions come before the low-fee ones; unpaid actions are never taken.
  auto unpaid = mempool_tx(9);
  unpaid.unpaid_action_count = 1;
  const auto low = mempool_tx(2, false);
  auto sel = f.select({mempool_tx(1), low, mempool_tx(3), unpaid});
  ASSERT_EQ(sel.size(), 3u);
  EXPECT_EQ(position(sel, low), 2u);
  EXPECT_EQ(position(sel, unpaid), sel.size());

  // Children: 5 spends from 4 (low fee), 7 spends from 4 and 6; 8 spends from 6 but pays too little.
  const auto t4 = mempool_tx(4, false), t5 = mempool_tx(5), t6 = mempool_tx(6), t7 = mempool_tx(7),
             t8 = mempool_tx(8, false);
  DependencyGraph g;
  g.parents[id_of(t5)] = {id_of(t4)};
  g.parents[id_of(t7)] = {id_of(t4), id_of(t6)};
  g.parents[id_of(t8)] = {id_of(t6)};
  g.dependents[id_of(t4)] = {id_of(t5), id_of(t7)};
  g.dependents[id_of(t6)] = {id_of(t7), id_of(t8)};
  for (int round = 0; round < 20; ++round) {
    sel = f.select({t4, t5, t6, t7, t8}, g);
    ASSERT_EQ(sel.size(), 4u);
    EXPECT_EQ(position(sel, t8), sel.size());
    EXPECT_GT(position(sel, t5), position(sel, t4));
    EXPECT_GT(position(sel, t7), std::max(position(sel, t4), position(sel, t6)));
    EXPECT_EQ(sel.front(), id_of(t6));  // 4 is low-fee: drawn in the second pass
  }
}

TEST(RpcDrp317, ShieldedLimitsApplyFromNu7On) {
  using U = NetworkUpgrade;
  norla_chain::parameters::ConfiguredRegtestParameters cfg;
  cfg.activation_heights = norla_chain::parameters::ConfiguredActivationHeights{}.set(U::Nu5, 1).set(U::Nu7, 20);
  auto nu7 = norla_chain::parameters::new_regtest(cfg);
  ASSERT_TRUE(nu7.ok());
  // 200 actions count 201, so two of them pass the cap of 330 across all pools; one of 100 still follows.
  const auto a = shielded_tx(200), b = shielded_tx(199), small = shielded_tx(100);
  Drp317Fixture f;
  f.net = *nu7;
  f.height = 25;
  for (int round = 0; round < 10; ++round) {
    const auto sel = f.select({a, b, small});
    ASSERT_EQ(sel.size(), 2u);
    EXPECT_NE(position(sel, small), sel.size());
  }
  // Before Nu7 the counts are not tracked.
  f.height = 15;
  EXPECT_EQ(f.select({a, b, small}).size(), 3u);
}

TEST(RpcDrp317, DrawsFollowTheWeights) {
  Drp317Fixture f;
  const auto heavy = mempool_tx(1, true, 9.0f), light = mempool_tx(2, true, 1.0f);
  int heavy_first = 0;
  for (int i = 0; i < 2000; ++i) heavy_first += f.select({heavy, light}).front() == id_of(heavy);
  // Expected 1800 of 2000; far outside chance otherwise.
  EXPECT_GT(heavy_first, 1700);
  EXPECT_LT(heavy_first, 1900);
}
