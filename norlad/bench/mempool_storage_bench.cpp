// The mempool storage's hot paths: inserting verified transactions, and removing a block's mined ones.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "commands/mempool_zavi_rules.hpp"
#include "norlad/components/mempool/storage.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace mempool_storage_bench {

namespace {

// Reduces the values of a benchmark's repetitions to the smallest, the one least disturbed by
// other work on the machine. The vector must not be empty, since the iterator is dereferenced
// unchecked.
double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

namespace tx = norla_chain::transaction;
namespace tp = norla_chain::transparent;
using namespace norlad::components::mempool;

// Gives fixed answers without looking at the scripts, so script checks neither reject a
// transaction nor add noticeable time to the storage's own work.
class BenchScripts final : public ScriptPolicy {
 public:
  std::optional<LockTemplate> classify_lock_script(std::span<const std::uint8_t>) const override {
    return LockTemplate{LockTemplate::Kind::PubKeyHash, 0};
  }
  bool is_push_only(std::span<const std::uint8_t>) const override { return true; }
  bool inputs_pass_policy(const tx::Transaction&, std::span<const tp::Output>) const override { return true; }
};

// Puts n into the first four bytes, lowest first, and the tag into the last: n = 258 gives 02 01
// 00 00. Different n never collide under one tag, and different tags never collide at all.
tx::Hash hash_of(std::uint32_t n, std::uint8_t tag) {
  tx::Hash h;
  for (int i = 0; i < 4; ++i) h.bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
  h.bytes[31] = tag;
  return h;
}

// One input spending an outside outpoint, two outputs.
VerifiedMempoolTx make(std::uint32_t n) {
  tx::TransactionData d;
  d.version = tx::TxVersion::v5();
  tx::TransparentBundle t;
  tx::TxIn in;
  // Tag 0xEE keeps these outpoints apart from the transaction ids, which use 0x01, so no
  // transaction spends another one of the set, and no two spend the same output.
  in.prevout.hash = hash_of(n, 0xEE).bytes;
  in.script_sig = {0x01, 0x01};
  t.vin.push_back(in);
  std::vector<std::uint8_t> script(25, 0x11);
  t.vout.push_back(tx::TxOut{100'000, script});
  t.vout.push_back(tx::TxOut{200'000, script});
  d.transparent_bundle = std::move(t);
  VerifiedMempoolTx v;
  // The id is made up from n, not computed from the data; the same value must go into id.id below
  // so that both name one transaction.
  v.accepted.unmined.transaction = std::make_shared<const tx::Transaction>(hash_of(n, 0x01), std::move(d));
  v.accepted.unmined.id.id = hash_of(n, 0x01);
  v.accepted.unmined.encoded_size = 250;
  // The dereference relies on 10,000 being a valid non-negative amount.
  v.accepted.unmined.drp317_fee = *norla_chain::Amount<norla_chain::NonNegative>::from_i64(10'000);
  v.accepted.fee = v.accepted.unmined.drp317_fee;
  v.accepted.logical_actions = 2;
  return v;
}

// Argument: the cost limit. 10,000 transactions cost 100,000,000, so the default limit evicts 2,000 of them.
void BM_StorageInsert10000(benchmark::State& state) {
  Config config;
  config.tx_cost_limit = static_cast<std::uint64_t>(state.range(0));
  BenchScripts scripts;
  NoZaviRules zavi;
  // Built before the loop, so making the transactions is not timed.
  std::vector<VerifiedMempoolTx> txs;
  for (std::uint32_t i = 0; i < 10'000; ++i) txs.push_back(make(i));
  for (auto _ : state) {
    // A new storage for each pass, since the inserts fill it; its construction and destruction are
    // inside the timed region. The fixed seed keeps runs comparable.
    Storage storage(config, scripts, zavi, StorageOptions{.eviction_seed = 1, .clock = {}});
    for (const auto& v : txs) {
      auto r = storage.insert_verified(v, {}, 100);
      benchmark::DoNotOptimize(r);
    }
    benchmark::DoNotOptimize(storage.verified_set().size());
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
// The second limit is twice the total cost of 100,000,000, so that case inserts without evicting.
BENCHMARK(BM_StorageInsert10000)->Arg(80'000'000)->Arg(200'000'000)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);

// The same ordinary transactions under the production network's zAVI rules, which read each one's zAVI
// records (none) for its keys and its standardness.
void BM_StorageInsert10000ProductionZavi(benchmark::State& state) {
  // The default cost limit applies, so the case to compare with is the 80,000,000 one above.
  Config config;
  BenchScripts scripts;
  const norlad::commands::StateZaviRules zavi(nullptr, std::nullopt);
  std::vector<VerifiedMempoolTx> txs;
  for (std::uint32_t i = 0; i < 10'000; ++i) txs.push_back(make(i));
  for (auto _ : state) {
    Storage storage(config, scripts, zavi, StorageOptions{.eviction_seed = 1, .clock = {}});
    // Set before the first insert of each pass, because the switch belongs to the storage's
    // verified set, which is new each time.
    storage.verified_set().set_zavi_rules_enabled(true);
    for (const auto& v : txs) {
      auto r = storage.insert_verified(v, {}, 100);
      benchmark::DoNotOptimize(r);
    }
    benchmark::DoNotOptimize(storage.verified_set().size());
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_StorageInsert10000ProductionZavi)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);

// A block mining 2,000 of 10,000 mempool transactions.
void BM_RemoveMinedOfBlock(benchmark::State& state) {
  BenchScripts scripts;
  NoZaviRules zavi;
  std::vector<VerifiedMempoolTx> txs;
  for (std::uint32_t i = 0; i < 10'000; ++i) txs.push_back(make(i));
  std::vector<tx::SharedTransaction> block;
  TxHashSet mined;
  // Every fifth transaction, 0, 5, up to 9,995, makes 2,000. The block and the id set are filled
  // together because the removal takes both and they must describe the same transactions.
  for (std::uint32_t i = 0; i < 10'000; i += 5) {
    block.push_back(txs[i].accepted.unmined.transaction);
    mined.insert(txs[i].mined_id());
  }
  for (auto _ : state) {
    // Removal uses up the filled storage, so each pass fills another one with the clock stopped.
    state.PauseTiming();
    auto storage = std::make_unique<Storage>(Config{}, scripts, zavi, StorageOptions{.eviction_seed = 1, .clock = {}});
    for (const auto& v : txs) (void)storage->insert_verified(v, {}, 100);
    state.ResumeTiming();
    storage->verified_set().dependency_graph().forget_mined_parents(mined);
    auto removed = storage->remove_mined_and_conflicting(mined, block, {});
    storage->prune_tip_rejections();
    benchmark::DoNotOptimize(removed);
    // Destroying the storage is kept out of the result too, which is why it sits in a pointer that
    // can be reset here; the clock runs again before the pass ends.
    state.PauseTiming();
    storage.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RemoveMinedOfBlock)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);

}  // namespace

}  // namespace mempool_storage_bench
