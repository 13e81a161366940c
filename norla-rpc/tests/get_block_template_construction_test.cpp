/*
 * Checks how block templates are assembled from fixed chain values and hand-made mempool
 * transactions. The helpers supply a transparent miner, a chain state for a wanted height and
 * transactions with chosen inputs and fees. Several tests build the coinbase directly with
 * new_coinbase_template and require the template to carry the same bytes, so they check the
 * arguments passed to the builder and not the encoding. Others look into the coinbase cache, the
 * logged errors, the panics and the commitment roots.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "norla_chain/block/merkle.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_rpc/methods/types/get_block_template/construction.hpp"
#include "platform/log.hpp"

namespace {

using namespace norla_rpc;
namespace tx = norla_chain::transaction;
using norla_chain::parameters::Network;
using norla_chain::parameters::NetworkUpgrade;
using norla_chain::transparent::NetworkKind;

tx::MinerAddress transparent_address() {
  tx::MinerAddress a;
  a.kind = tx::MinerAddress::Kind::Transparent;
  a.transparent = norla_chain::transparent::TransparentAddress{
      norla_chain::transparent::TransparentAddress::Kind::PayToPublicKeyHash, NetworkKind::Mainnet, {}};
  a.transparent->hash.fill(0x33);
  return a;
}

MinerSetup transparent_miner() {
  MinerSetup m;
  m.address = transparent_address();
  m.coinbase_data = coinbase_data_bytes(std::string("pool"));
  return m;
}

// A version 4 transparent transaction spending the given outpoints.
tx::AcceptedMempoolTx mempool_tx(std::vector<std::pair<tx::Hash, std::uint32_t>> spends, std::int64_t fee, std::uint8_t tag) {
  tx::TransactionData d;
  d.version = tx::TxVersion::v4();
  d.transparent_bundle.emplace();
  for (const auto& [h, i] : spends) d.transparent_bundle->vin.push_back({{h.bytes, i}, {0x51}, 0xFFFFFFFF});
  // Two outputs, so that a child can spend index 0 and index 1 of the same parent. The tag gives
  // each fixture its own script.
  for (int k = 0; k < 2; ++k) d.transparent_bundle->vout.push_back({1000, {0x76, 0xa9, 0x14, tag, 0x88, 0xac}});
  auto shared = std::make_shared<const tx::Transaction>(tx::Transaction::from_data(std::move(d)));
  tx::AcceptedMempoolTx a;
  a.unmined = tx::unmined_tx_new(shared);
  a.fee = *norla_chain::Amount<norla_chain::NonNegative>::from_i64(fee);
  // These two counts are what the template entry should add up: 1 + 2 = 3 sigops.
  a.script_sigop_count = 1;
  a.spent_sigop_count = 2;
  return a;
}

const Hash32 kNoAuthDigest = [] {
  Hash32 f;
  f.fill(0xFF);
  return f;
}();

tx::Hash chain_output(std::uint8_t b) {
  tx::Hash h;
  h.bytes.fill(b);
  return h;
}

// Describes a chain whose next block is next_height, so the tip is one lower. A next_height of 0
// would wrap around.
TemplateChainInfo chain_at(const Network& net, std::uint32_t next_height) {
  TemplateChainInfo c;
  c.tip_hash.fill(0xAB);
  c.tip_height = next_height - 1;
  c.chain_history_root = Hash32{};
  c.chain_history_root->fill(0x42);
  (void)net;
  // In the compact form the first byte, 0x1f, is a length of 31 bytes and 0x07ffff are the leading
  // ones. The 32-byte target thus starts 00 07 ff ff, which the first test checks.
  c.expected_difficulty = norla_chain::work::CompactDifficulty(0x1f07ffff);
  c.cur_time = 1'700'000'100;
  // The current time lies 100 seconds after the minimum and well before the maximum, so it should
  // come through unclamped.
  c.min_time = 1'700'000'000;
  c.max_time = 1'700'007'200;
  return c;
}

// Ten blocks past the activation, to keep clear of special cases at the activation height itself.
std::uint32_t nu5_height(const Network& n) {
  return *norla_chain::parameters::network_upgrade_activation_height(NetworkUpgrade::Nu5, n) + 10;
}

TEST(GetBlockTemplateConstruction, TransparentMinerWithoutTransactions) {
  const Network net = Network::mainnet();
  CoinbaseCache cache;
  const MinerSetup miner = transparent_miner();
  const std::uint32_t h = nu5_height(net);
  const auto chain = chain_at(net, h);
  // The values are arbitrary but distinctive: the builder should hand the id back as given, not
  // compute one.
  LongPollId lp{h - 1, 7, chain.max_time, 0, 0};
  auto t = build_block_template({net, cache, miner}, chain, lp, {}, std::nullopt);
  ASSERT_TRUE(t.ok()) << t.error().message;

  EXPECT_EQ(t->height, h);
  EXPECT_EQ(t->previous_block_hash, chain.tip_hash);
  EXPECT_EQ(t->version, 4u);
  EXPECT_EQ(t->bits, 0x1f07ffffu);
  EXPECT_EQ(t->target, chain.expected_difficulty.to_expanded()->value().to_be_bytes());
  EXPECT_EQ(t->target[0], 0x00);  // most significant byte first
  EXPECT_EQ(t->target[1], 0x07);
  EXPECT_EQ(t->cur_time, chain.cur_time);
  EXPECT_EQ(t->min_time, chain.min_time);
  EXPECT_EQ(t->max_time, chain.max_time);
  EXPECT_EQ(t->capabilities, std::vector<std::string>{"proposal"});
  EXPECT_EQ(t->mutable_fields, std::vector<std::string>{"time"});
  EXPECT_EQ(t->nonce_range, "00000000ffffffff");
  EXPECT_EQ(t->sigop_limit, 20000u);
  EXPECT_EQ(t->size_limit, 2000000u);
  EXPECT_EQ(t->long_poll_id, lp);
  EXPECT_FALSE(t->submit_old.has_value());
  EXPECT_TRUE(t->transactions.empty());

  // The coinbase is the builder's own output for fee 0, and the roots cover it alone.
  auto direct = tx::new_coinbase_template(net, h, miner, {}, false, {});
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(t->coinbase_txn.data, direct->data);
  EXPECT_TRUE(t->coinbase_txn.required);
  // With a single transaction the merkle tree is one leaf, so the root equals the coinbase hash
  // itself.
  EXPECT_EQ(t->default_roots.merkle_root, t->coinbase_txn.hash.bytes);
  // The authorising data root goes through the tree function even for one leaf, so it is not
  // compared with the digest directly.
  EXPECT_EQ(t->default_roots.auth_data_root,
            norla_chain::block::auth_data_root_from_leaves({t->coinbase_txn.authdigest.bytes}).bytes);
  EXPECT_EQ(t->default_roots.chain_history_root, *chain.chain_history_root);
  EXPECT_NE(t->default_roots.block_commitments_hash, Hash32{});
  // Three more fields of the template must repeat the block commitments hash.
  for (const auto* v : {&t->block_commitments_hash, &t->light_client_root_hash, &t->final_velmont_root_hash})
    EXPECT_EQ(*v, t->default_roots.block_commitments_hash);

  // Only the last argument differs from the first call, so it alone can account for the field
  // being present.
  auto with_submit_old = build_block_template({net, cache, miner}, chain, lp, {}, true);
  ASSERT_TRUE(with_submit_old.ok());
  EXPECT_EQ(with_submit_old->submit_old, std::optional<bool>(true));
}

TEST(GetBlockTemplateConstruction, TransactionsKeepOrderWithInBlockDependencies) {
  const Network net = Network::mainnet();
  CoinbaseCache cache;
  const MinerSetup miner = transparent_miner();
  const std::uint32_t h = nu5_height(net);

  auto a = mempool_tx({{chain_output(1), 0}}, 1000, 1);
  // Two outputs of the same parent are listed once.
  auto b = mempool_tx({{a.unmined.transaction->hash(), 0}, {a.unmined.transaction->hash(), 1}}, 2000, 2);
  // The inputs name b before a, yet the expected list is 1, 2: positions come out in ascending
  // order. The chain output is not in the template and adds no dependency.
  auto c = mempool_tx({{chain_output(2), 3}, {b.unmined.transaction->hash(), 1}, {a.unmined.transaction->hash(), 1}}, 3000, 3);
  auto d = mempool_tx({{chain_output(3), 0}}, 500, 4);
  // A parent placed later contributes nothing.
  auto e = mempool_tx({{d.unmined.transaction->hash(), 0}}, 500, 5);
  // Here e stands before its parent d, which makes d a later entry when e is examined.
  std::vector<tx::AcceptedMempoolTx> selected = {a, b, c, e, d};

  auto t = build_block_template({net, cache, miner}, chain_at(net, h), {}, selected, std::nullopt);
  ASSERT_TRUE(t.ok()) << t.error().message;
  ASSERT_EQ(t->transactions.size(), 5u);
  // Positions count from one, with the coinbase outside the list: a is 1 and b is 2. So b depends
  // on 1, c on 1 and 2, and e on nothing.
  const std::vector<std::vector<std::uint32_t>> depends = {{}, {1}, {1, 2}, {}, {}};
  for (std::size_t i = 0; i < selected.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& entry = t->transactions[i];
    EXPECT_EQ(entry.hash, selected[i].unmined.transaction->hash());
    EXPECT_EQ(entry.depends, depends[i]);
    EXPECT_FALSE(entry.required);
    EXPECT_EQ(entry.fee.value(), selected[i].fee.value());
    EXPECT_EQ(entry.sigops, 3u);
    EXPECT_EQ(entry.authdigest.bytes, kNoAuthDigest);  // version 4 has none
    EXPECT_EQ(entry.data, tx::transaction_to_bytes(*selected[i].unmined.transaction).bytes());
  }

  // The coinbase is built for the total of the miner fees.
  auto direct = tx::new_coinbase_template(net, h, miner, *norla_chain::Amount<norla_chain::NonNegative>::from_i64(7000), false, {});
  ASSERT_TRUE(direct.ok());
  // The fees 1000, 2000, 3000, 500 and 500 add up to 7000, so equal bytes show that every entry
  // was counted once.
  EXPECT_EQ(t->coinbase_txn.data, direct->data);

  // The coinbase must come first and the others in template order, because the merkle root depends
  // on the order of its leaves.
  std::vector<std::array<std::uint8_t, 32>> ids = {t->coinbase_txn.hash.bytes};
  for (const auto& s : selected) ids.push_back(s.unmined.transaction->hash().bytes);
  EXPECT_EQ(t->default_roots.merkle_root, norla_chain::block::merkle_root_from_ids(ids).bytes);
}

TEST(GetBlockTemplateConstruction, CoinbaseComesFromTheCacheForTheSameKey) {
  const Network net = Network::mainnet();
  CoinbaseCache cache;
  const MinerSetup miner = transparent_miner();
  const std::uint32_t h = nu5_height(net);
  const auto chain = chain_at(net, h);

  auto first = build_block_template({net, cache, miner}, chain, {}, {}, std::nullopt);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(cache.size(), 1u);
  auto second = build_block_template({net, cache, miner}, chain, {}, {}, std::nullopt);
  ASSERT_TRUE(second.ok());
  // Equal bytes alone do not prove a hit, since a rebuild could give the same result; the marked
  // entry below settles it.
  EXPECT_EQ(second->coinbase_txn.data, first->coinbase_txn.data);

  // A hit copies the cached entry instead of building: a marked entry shows through.
  auto marked = first->coinbase_txn;
  marked.sigops = 12345;
  // Uses the key of the first build, height h with fee 0 and no reserve, so the marked copy takes
  // the place of that entry.
  cache.insert(h, 0, std::nullopt, marked);
  auto third = build_block_template({net, cache, miner}, chain, {}, {}, std::nullopt);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third->coinbase_txn.sigops, 12345u);

  // Another fee is a miss and gets its own entry.
  auto fourth = build_block_template({net, cache, miner}, chain, {}, {mempool_tx({{chain_output(9), 0}}, 77, 9)}, std::nullopt);
  ASSERT_TRUE(fourth.ok());
  EXPECT_NE(fourth->coinbase_txn.sigops, 12345u);
  // One entry for fee 0 and one for fee 77; the marked insert above did not add another.
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_TRUE(cache.get(h, 77, std::nullopt).has_value());
}

TEST(GetBlockTemplateConstruction, CoinbaseBuilderFailureIsRpcErrorAndNothingIsCached) {
  const Network net = Network::mainnet();
  CoinbaseCache cache;
  MinerSetup miner = transparent_miner();
  // Only the kind changes and the rest of the address stays valid, so the refusal must come from
  // the kind.
  miner.address.kind = tx::MinerAddress::Kind::Tex;
  auto t = build_block_template({net, cache, miner}, chain_at(net, nu5_height(net)), {}, {}, std::nullopt);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), (RpcError{-1, "Address not supported for miner rewards"}));
  // A failed build must leave no entry, or later calls with the same key would be served from it.
  EXPECT_EQ(cache.size(), 0u);
}

// The error events of the template builder, captured for one test.
struct ErrorCapture final : platform::log::Subscriber {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> errors;  // target, message
  void span_fields(std::string&, const platform::log::Field*, std::size_t) const override {}
  void on_event(const platform::log::EventRecord& e) override {
    // Other levels are dropped so that the exact comparison of the captured list is not upset by
    // unrelated messages.
    if (e.level != platform::log::Level::Error) return;
    std::lock_guard lock(mu);
    errors.emplace_back(std::string(e.target), std::string(e.message));
  }
};

// A miner output that cannot be added is an error event with the builder's text, then the next receiver
// is tried: a Velmont receiver without proving parameters falls back to the transparent one.
TEST(GetBlockTemplateConstruction, FailedMinerOutputsAreLoggedAsErrors) {
  const Network net = Network::mainnet();
  const std::uint32_t h = nu5_height(net);
  auto capture = std::make_shared<ErrorCapture>();
  // The subscriber is process-wide, so it must be taken down again before this test can return.
  platform::log::set_subscriber(capture);
  MinerSetup miner = transparent_miner();
  miner.address.kind = tx::MinerAddress::Kind::Unified;
  miner.address.velmont.emplace().fill(0x01);
  CoinbaseCache cache;
  auto fallback = build_block_template({net, cache, miner}, chain_at(net, h), {}, {}, std::nullopt);
  miner.address.kind = tx::MinerAddress::Kind::Velmont;
  // Without a transparent receiver there is nothing left to fall back to, so the second build has
  // to fail.
  miner.address.transparent.reset();
  // The cache key holds height, fee and reserve but not the miner. With the first cache this build
  // would be a hit and the builder would not run.
  CoinbaseCache other;
  auto none = build_block_template({net, other, miner}, chain_at(net, h), {}, {}, std::nullopt);
  // Done before the assertions, because a failing ASSERT returns at once and would leave the
  // capture installed for later tests.
  platform::log::set_subscriber(nullptr);

  ASSERT_TRUE(fallback.ok()) << fallback.error().message;
  // The finished coinbase is parsed again to show that the transaction really went out without a
  // Velmont bundle.
  EXPECT_FALSE(tx::read_chain_transaction(fallback->coinbase_txn.data)->data().velmont_bundle.has_value());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "Could not construct output with miner reward");
  const std::pair<std::string, std::string> logged{"norla_rpc::methods::types::get_block_template",
                                                   "Failed to add Velmont output: invalid Velmont payment address"};
  // The same pair twice: one error from the build that fell back and one from the build that
  // failed.
  EXPECT_EQ(capture->errors, (std::vector<std::pair<std::string, std::string>>{logged, logged}));
}

TEST(GetBlockTemplateConstruction, InvariantFailuresPanicWithTheirMessages) {
  const Network net = Network::mainnet();
  CoinbaseCache cache;
  const MinerSetup miner = transparent_miner();
  const std::uint32_t h = nu5_height(net);
  // Passes if the call throws platform::Panic with the text somewhere in its message. A normal
  // return is recorded as a failure, but the remaining cases still run.
  auto expect_panic = [](auto&& f, const std::string& text) {
    try {
      f();
      ADD_FAILURE() << "no panic, expected " << text;
    } catch (const platform::Panic& p) {
      EXPECT_NE(std::string(p.what()).find(text), std::string::npos) << p.what();
    }
  };
  auto at_max = chain_at(net, h);
  // The template is for the block after the tip, and no valid height follows this one.
  at_max.tip_height = 0x7FFFFFFF;
  expect_panic([&] { (void)build_block_template({net, cache, miner}, at_max, {}, {}, std::nullopt); },
               "chain tip must be below Height::MAX");
  // Each case starts from a fresh valid chain state, so exactly one invariant is broken at a time.
  auto no_root = chain_at(net, h);
  no_root.chain_history_root.reset();
  expect_panic([&] { (void)build_block_template({net, cache, miner}, no_root, {}, {}, std::nullopt); },
               "history root is required for block templates");
  auto bad_bits = chain_at(net, h);
  bad_bits.expected_difficulty = norla_chain::work::CompactDifficulty(0);
  expect_panic([&] { (void)build_block_template({net, cache, miner}, bad_bits, {}, {}, std::nullopt); },
               "state always returns a valid difficulty value");
}

TEST(GetBlockTemplateConstruction, PastTheReissuanceHeightTheCoinbaseCarriesTheReissuance) {
  // The main network's reissuance height is built in; the default test network's is calculated.
  for (const Network& net : {Network::mainnet(), Network::default_testnet()}) {
    const auto r = norla_chain::parameters::reissuance_height(net);
    ASSERT_TRUE(r.has_value()) << net.display_name();
    // Takes the first height at which the rule holds and the one after it, so an off-by-one at the
    // boundary would show.
    for (const std::uint32_t h : {*r, *r + 1}) {
      // A new cache for each height and network, so the lookups at the end can only see the entry
      // of this build.
      CoinbaseCache cache;
      const MinerSetup miner = transparent_miner();
      auto chain = chain_at(net, h);
      // The same amount goes to the direct builder call below; equal bytes show that the pool
      // reached the coinbase.
      chain.nsm_pool = 10'000'000'000;
      auto t = build_block_template({net, cache, miner}, chain, {}, {}, std::nullopt);
      ASSERT_TRUE(t.ok()) << net.display_name() << " " << h << ": " << t.error().message;
      auto direct = tx::new_coinbase_template(net, h, miner, {}, true,
                                              *norla_chain::Amount<norla_chain::NonNegative>::from_i64(10'000'000'000));
      ASSERT_TRUE(direct.ok());
      EXPECT_EQ(t->coinbase_txn.data, direct->data) << net.display_name() << " " << h;
      // The entry is cached under the reserve it was built with.
      EXPECT_TRUE(cache.get(h, 0, chain.nsm_pool).has_value());
      // The reserve is part of the key: a lookup without it must miss, or a coinbase made for one
      // reserve could be served for another.
      EXPECT_FALSE(cache.get(h, 0, std::nullopt).has_value());
    }
  }
}

// Calls compute_template_roots directly with no history root at the exact activation height. Both
// hashes must then be zero instead of causing the panic that build_block_template raises when the
// root is missing at a later height.
TEST(GetBlockTemplateConstruction, LundersetActivationWithoutHistoryRootHasZeroCommitments) {
  const Network net = Network::mainnet();
  const std::uint32_t h = *norla_chain::parameters::network_upgrade_activation_height(NetworkUpgrade::Lunderset, net);
  tx::TemplateTransaction coinbase;
  coinbase.hash = chain_output(5);
  coinbase.authdigest.bytes.fill(0xFF);
  auto roots = compute_template_roots(net, h, coinbase, std::nullopt, {});
  EXPECT_EQ(roots.chain_history_root, Hash32{});
  EXPECT_EQ(roots.block_commitments_hash, Hash32{});
  // The transaction list is empty, so the coinbase hash is the only leaf and also the root.
  EXPECT_EQ(roots.merkle_root, coinbase.hash.bytes);
}

}  // namespace
