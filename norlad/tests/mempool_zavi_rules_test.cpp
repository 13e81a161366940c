// The production network's zAVI rules as the mempool reads them, answered by the state library for real
// carriers: the kinds, keys and predicates of each, the activation heights, the tip flag over a cache of
// real zAVI states, and the storage admitting, refusing and re-checking zAVI transactions with them.
#include <gtest/gtest.h>

#include "brelm_zavi/zavi_state.hpp"
#include "commands/mempool_zavi_rules.hpp"
#include "commands/start_mempool.hpp"
#include "mempool_test_fixture.hpp"
#include "norla_chain/parameters/builder.hpp"
#include "platform/sha256.hpp"
#include "norla_state/zavi/block_state.hpp"
#include "norlad/components/mempool/storage.hpp"
#include "zavi_carriers.hpp"

namespace {

using namespace mempool_test;
using namespace zavi_carriers;
namespace nz = norla_state::zavi;
namespace chain_tip = norla_state::service::chain_tip;
using norla_chain::parameters::Network;
using norlad::commands::StateZaviRules;
using Kind = ZaviRules::TransactionKind;
using NS = NonStandardTransactionError;

constexpr std::uint32_t kTime = 1'300'000'000;

ZaviConflictKey key(std::uint8_t kind, std::uint8_t fill) {
  ZaviConflictKey k;
  k.kind = kind;
  std::fill_n(k.payload.begin(), 32, fill);
  return k;
}

nz::SharedZaviState production_state() {
  auto compiled = brelm_zavi::compile_btc_policy(brelm_zavi::builtin_btc_policy());
  auto state = brelm_zavi::mainnet_spv_state(compiled.value());
  return std::make_shared<const brelm_zavi::ZaviState>(std::move(state).value());
}

norla_chain::block::Hash block_hash(std::uint8_t n) {
  norla_chain::block::Hash h;
  h.bytes.fill(n);
  return h;
}

chain_tip::TipBlock tip_block(std::uint8_t hash, std::uint32_t height, std::uint8_t previous) {
  chain_tip::TipBlock t;
  t.hash = block_hash(hash);
  t.height = norla_chain::block::Height(height);
  t.previous_block_hash = block_hash(previous);
  return t;
}

VerifiedMempoolTx verified_of(const tx::SharedTransaction& t) {
  VerifiedMempoolTx v;
  auto& a = v.accepted;
  a.unmined.transaction = t;
  a.unmined.id.kind = UnminedTxKey::Kind::Legacy;
  a.unmined.id.id = t->hash();
  a.unmined.encoded_size = 300;
  a.unmined.drp317_fee = *norla_chain::Amount<norla_chain::NonNegative>::from_i64(1000);
  a.fee = *norla_chain::Amount<norla_chain::NonNegative>::from_i64(1000);
  a.logical_actions = 2;
  a.weight_ratio = 1.0f;
  return v;
}

UnminedTxKey legacy_key(const tx::SharedTransaction& t) {
  UnminedTxKey k;
  k.id = t->hash();
  return k;
}

TEST(ProductionZaviRules, KindsKeysAndPredicatesOfRealCarriers) {
  const StateZaviRules rules(nullptr, std::nullopt);
  // The deposit's outpoint: its transaction id in display order, then output index 1, little-endian.
  ZaviConflictKey outpoint;
  outpoint.kind = 0;
  const auto txid = platform::sha256d(deposit_transaction());
  std::copy(txid.rbegin(), txid.rend(), outpoint.payload.begin());
  outpoint.payload[32] = 1;
  const Bytes deposit = deposit_message();
  Bytes truncated = header_batch();
  truncated.pop_back();
  struct Case {
    const char* name;
    tx::SharedTransaction t;
    Kind kind;
    std::optional<std::vector<ZaviConflictKey>> keys;  // none: refused
    bool publication, trigger;
    std::optional<std::uint64_t> deposit_size;
  };
  const Case cases[] = {
      {"header batch", carrier(header_batch(), 20), Kind::Other, {{ZaviConflictKey{}}}, true, true, std::nullopt},
      // Its headers read; whether they prove work is the state's check.
      {"header batch failing its work", carrier(header_batch(true), 20), Kind::Other, {{ZaviConflictKey{}}}, true,
       true, std::nullopt},
      {"deposit proof", carrier(deposit, 20), Kind::Other, {{outpoint}}, true, false, deposit.size()},
      {"utxo transfer", carrier(transfer_payload(), 100, 100'000), Kind::Gated, {{key(1, 0x07)}}, false, false,
       std::nullopt},
      // Beside a Harvenel fee a header batch is no publication, and the classifier refuses it.
      {"header batch in a fee envelope", carrier(header_batch(), 20, 100'000), Kind::NotZavi, std::nullopt, false,
       false, std::nullopt},
      {"truncated header batch", carrier(truncated, 20), Kind::NotZavi, std::nullopt, false, false, std::nullopt},
      {"plain data", carrier(Bytes{'d', 'a', 't', 'a'}, 20), Kind::NotZavi, {{}}, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rules.transaction_kind(*c.t), c.kind) << c.name;
    EXPECT_EQ(rules.is_service_publication(*c.t), c.publication) << c.name;
    EXPECT_EQ(rules.recheck_trigger(*c.t), c.trigger) << c.name;
    EXPECT_EQ(rules.deposit_payload_size(*c.t), c.deposit_size) << c.name;
    auto keys = rules.conflict_keys(*c.t);
    ASSERT_EQ(keys.ok(), c.keys.has_value()) << c.name;
    if (keys.ok()) {
      EXPECT_EQ(*keys, *c.keys) << c.name;
    }
  }
}

TEST(ProductionZaviRules, ActivationHeightsAndThePolicy) {
  const StateZaviRules rules(nullptr, std::nullopt);
  EXPECT_TRUE(rules.policy_configured());
  for (std::uint32_t h : {0u, 1u, 2u, 1'000'000u}) {
    EXPECT_EQ(rules.active_at(h), h >= 1) << h;
    EXPECT_EQ(rules.secondary_active_at(h), h >= 1) << h;
  }
}

// The flag says whether the tip block moved the Bitcoin chain forward over its parent; anything the rules
// cannot tell reads false, which drops more publications, never fewer.
TEST(ProductionZaviRules, TipFlagReadsTheStatesOfTheTipAndItsParent) {
  const nz::SharedZaviState parent = production_state();
  const std::vector<nz::TransactionPtr> batch{carrier(header_batch(), 20)};
  const nz::SharedZaviState advanced = nz::apply_zavi_block(parent, 2, kTime, batch, {}).value();
  auto cache = std::make_shared<nz::ZaviStateCache>();
  cache->insert_cached_state(block_hash(1), 1, parent);
  cache->insert_cached_state(block_hash(2), 2, advanced);
  cache->insert_cached_state(block_hash(3), 2, parent);  // a block without headers

  auto [sender, watcher, change] = chain_tip::chain_tip_new(std::nullopt, Network::brelm());
  const StateZaviRules rules(cache, watcher);
  const StateZaviRules without_cache(nullptr, watcher);
  EXPECT_FALSE(rules.tip_flag(block_hash(2)));  // no tip yet
  sender.set_best_non_finalized_tip(tip_block(2, 2, 1));
  EXPECT_TRUE(rules.tip_flag(block_hash(2)));
  EXPECT_FALSE(without_cache.tip_flag(block_hash(2)));
  EXPECT_FALSE(rules.tip_flag(block_hash(3)));  // not the tip
  sender.set_best_non_finalized_tip(tip_block(3, 2, 1));
  EXPECT_FALSE(rules.tip_flag(block_hash(3)));
  sender.set_best_non_finalized_tip(tip_block(4, 2, 1));  // a tip whose state was never derived
  EXPECT_FALSE(rules.tip_flag(block_hash(4)));
}

struct ProductionStorage : ::testing::Test {
  std::shared_ptr<nz::ZaviStateCache> cache = std::make_shared<nz::ZaviStateCache>();
  std::tuple<chain_tip::ChainTipSender, chain_tip::LatestTipWatcher, chain_tip::ChainTipChange> tip =
      chain_tip::chain_tip_new(std::nullopt, Network::brelm());
  std::shared_ptr<ZaviRules> rules = norlad::commands::node_zavi_rules(Network::brelm(), cache, std::get<1>(tip));
  FakeScripts scripts;
  Config config;
  Storage storage{config, scripts, *rules, StorageOptions{.eviction_seed = 3}};

  void SetUp() override { storage.verified_set().set_zavi_rules_enabled(true); }
  platform::Result<UnminedTxKey, MempoolError> insert(const tx::SharedTransaction& t) {
    return storage.insert_verified(verified_of(t), {}, 10);
  }
  // A block at height 5 after the tip `previous`, mining `mined`.
  RemovedIds grow(std::vector<tx::SharedTransaction> mined, std::uint8_t hash, std::uint8_t previous) {
    std::vector<tx::SharedTransaction> block{make_tx({.id = 200u + hash, .outputs = {pay()}, .coinbase = true})};
    block.insert(block.end(), mined.begin(), mined.end());
    TxHashSet ids;
    for (const auto& t : block) ids.insert(t->hash());
    BlockContext ctx;
    ctx.last_seen_tip_hash = block_hash(previous);
    ctx.previous_block_hash = block_hash(previous);
    ctx.block_hash = block_hash(hash);
    std::get<0>(tip).set_best_non_finalized_tip(tip_block(hash, 5, previous));
    return storage.remove_mined_and_conflicting(ids, block, ctx);
  }
};

TEST_F(ProductionStorage, OneHeaderBatchAtATimeAndOneSpendOfAUtxo) {
  const auto batch = carrier(header_batch(), 20);
  ASSERT_TRUE(insert(batch).ok());
  // Another batch would publish headers beside the first: refused, whatever its headers.
  for (const auto& other : {carrier(header_batch(), 21), carrier(header_batch(true), 22)}) {
    auto r = insert(other);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), MempoolError::storage_effects_tip(StorageEffectsTipError::SpendConflict));
  }
  const auto transfer = carrier(transfer_payload(), 100, 100'000);
  ASSERT_TRUE(insert(transfer).ok());
  // The same utxo spent again, by a transfer of another fee.
  auto again = insert(carrier(transfer_payload(), 100, 200'000));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), MempoolError::storage_effects_tip(StorageEffectsTipError::SpendConflict));
  // A deposit proof conflicts with neither.
  EXPECT_TRUE(insert(carrier(deposit_message(), 20)).ok());
  EXPECT_EQ(storage.verified_set().size(), 3u);
}

TEST_F(ProductionStorage, AMinedHeaderBatchDropsThePublicationsThatNoLongerApply) {
  const auto batch = carrier(header_batch(), 20);
  const auto deposit = carrier(deposit_message(), 21);
  const auto transfer = carrier(transfer_payload(), 100, 100'000);
  for (const auto& t : {batch, deposit, transfer}) ASSERT_TRUE(insert(t).ok());

  // A block without headers leaves the publications alone.
  EXPECT_TRUE(grow({make_tx({.id = 30, .outputs = {pay()}})}, 10, 9).invalidated.empty());
  EXPECT_EQ(storage.verified_set().size(), 3u);

  // A block whose header batch extends the parent's Bitcoin chain: the pending batch is stale, the
  // deposit proof still stands.
  const nz::SharedZaviState parent = production_state();
  const std::vector<nz::TransactionPtr> mined_batch{carrier(header_batch(), 30)};
  cache->insert_cached_state(block_hash(10), 4, parent);
  cache->insert_cached_state(block_hash(11), 5, nz::apply_zavi_block(parent, 5, kTime, mined_batch, {}).value());
  auto moved = grow({mined_batch[0]}, 11, 10);
  EXPECT_EQ(moved.invalidated, UnminedTxKeySet{legacy_key(batch)});
  EXPECT_EQ(storage.lookup_rejection(legacy_key(batch)), std::nullopt);  // not remembered

  // One whose Bitcoin progress the state cannot show: the deposit proof goes too; the transfer stays.
  auto unknown = grow({carrier(header_batch(), 31)}, 12, 11);
  EXPECT_EQ(unknown.invalidated, UnminedTxKeySet{legacy_key(deposit)});
  EXPECT_TRUE(storage.verified_set().contains(transfer->hash()));
}

// Elsewhere zAVI carriers are ordinary transactions: the output rules judge their data output.
TEST(ProductionZaviRules, RegtestJudgesCarriersByTheOutputRules) {
  auto [sender, watcher, change] = chain_tip::chain_tip_new(std::nullopt, Network::brelm());
  const auto regtest = norla_chain::parameters::new_regtest({}).value();
  const auto rules = norlad::commands::node_zavi_rules(regtest, std::make_shared<nz::ZaviStateCache>(), watcher);
  EXPECT_EQ(rules->transaction_kind(*carrier(header_batch(), 20)), Kind::NotZavi);
  EXPECT_FALSE(rules->active_at(1));
  FakeScripts scripts;
  Config config;
  Storage storage{config, scripts, *rules, StorageOptions{.eviction_seed = 3}};
  auto r = storage.insert_verified(verified_of(carrier(header_batch(), 20)), {}, 10);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), MempoolError::non_standard_transaction(NS::of(NS::Kind::DataCarrierTooLarge)));
}

}  // namespace
