// Sync where verification is the work: the regtest chain of shielded_chain.hpp (200 blocks of Harvenel spends,
// proved once and kept outside the checkout) synced by a fresh `norlad` from a peer `norlad` holding it, against
// the same blocks' proofs and signatures verified in batches alone, in-process, by the node's own verifier.
//
// BM_VerifyShieldedChainInBatches gives the processor time of the batches alone (the batch service's batch size,
// one after another, on one thread or two); BM_FreshNodeSyncsShieldedChain gives the syncing node's processor time
// (user and system, from /proc) and wall time from its start-up line to the peer's tip, and, when the first ran
// before it in the same process, the ratios of the two. The syncing node builds the action circuit's verifying
// key from its spawn, beside its start-up and the sync: only what is left of it after the start-up line is counted
// (with the stored Lagrange-basis generators the build, about 0.1 s, mostly ends before that line). The syncing
// node's processors and its `perf` runs (into <prefix>-shielded) are chosen by the environment variables
// sync_nodes.hpp names.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "batch_control/batch.hpp"
#include "dravo_protocol/network.hpp"
#include "norla_chain/transaction/sighash.hpp"
#include "norla_consensus/primitives/vird2.hpp"
#include "norla_consensus/primitives/vird2_backend.hpp"
#include "norla_script/script.hpp"
#include "shielded_chain.hpp"
#include "sync_nodes.hpp"
#include "vird2_proofs/pool.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace shielded_sync_bench {

namespace {

namespace tx = norla_chain::transaction;
namespace np = norlad_process;
namespace vird2 = norla_consensus::primitives::vird2;
using Clock = std::chrono::steady_clock;
using sync_nodes::Node;

double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

const shielded_chain::Chain* chain_or_skip(benchmark::State& st) {
  try {
    return &shielded_chain::chain();
  } catch (const std::runtime_error& e) {
    st.SkipWithError(e.what());
    return nullptr;
  }
}

// The processor time of the batches alone on one and on two threads, for the sync benchmark's ratios; zero until
// measured.
double g_verify_cpu_s[3] = {0, 0, 0};

// Each Harvenel bundle of the blocks of spends as the transaction verifier hands it to the batch verifier:
// the chain's and the pool library's forms and the signature hash every signature of the bundle signs.
std::vector<vird2::Item> harvenel_items(const shielded_chain::Chain& c) {
  std::vector<vird2::Item> items;
  for (std::size_t i = shielded_chain::kPrefix + 1; i < c.blocks.size(); ++i)
    for (const auto& t : c.blocks[i]->transactions) {
      const auto& d = t->data();
      if (!d.harvenel_bundle) continue;
      auto prepared = norla_script::CachedScriptTransaction::create(
          t, norla_chain::parameters::NetworkUpgrade::Nu7, std::make_shared<const std::vector<norla_chain::transparent::Output>>());
      if (!prepared.ok()) chain_bench::fail("a spend's signing data");
      const auto branch = dravo_protocol::branch_id_from_u32(tx::branch_id_value(d.consensus_branch_id));
      auto library = dravo_primitives::read_transaction(t->to_serialized().bytes(),
                                                        branch.value_or(dravo_protocol::BranchId::Nu5));
      if (!library.ok() || !library->data().harvenel_bundle) chain_bench::fail("a spend in the pool library's form");
      vird2::Item item;
      item.bundle = std::make_shared<const tx::ActionBundle>(*d.harvenel_bundle);
      item.library = std::make_shared<const dravo_primitives::ActionBundle>(*library->data().harvenel_bundle);
      item.sighash = tx::sighash_with_canonical_type((*prepared)->signing(), 1, std::nullopt);
      items.push_back(std::move(item));
    }
  return items;
}

// Every Harvenel proof and signature of the blocks of spends through the node's batch check, in batches of the
// batch service's weight (actions) or of one block's bundles, one after another, in a pool of one thread or of two (as many as the syncing
// node has processors): the pool the whole process shares would spread each batch over every processor here.
void BM_VerifyShieldedChainInBatches(benchmark::State& st) {
  const int threads = static_cast<int>(st.range(0));
  const auto* c = chain_or_skip(st);
  if (c == nullptr) return;
  static const bool keys = [] {
    (void)platform::log::set_filter("warn");
    chain_bench::install_verifying_keys();
    return true;
  }();
  (void)keys;
  const std::vector<vird2::Item> items = harvenel_items(*c);
  // Batches of one block's bundles when asked, as a node that verifies each block as it arrives may flush them.
  const std::size_t weight = st.range(1) != 0 ? items.front().request_weight() * shielded_chain::spends_per_block()
                                              : batch_control::BatchSettings{}.max_items_weight_in_batch;
  std::vector<std::span<const vird2::Item>> batches;
  for (std::size_t i = 0; i < items.size();) {
    std::size_t j = i, w = 0;
    while (j < items.size() && (j == i || w + items[j].request_weight() <= weight)) w += items[j++].request_weight();
    batches.emplace_back(items.data() + i, j - i);
    i = j;
  }
  const auto backend = vird2::pool_library_backend();
  vird2_proofs::ThreadPool pool(threads);
  double cpu = 0;
  for (auto _ : st) {
    const double before = process_cpu_seconds();
    bool valid = true;
    pool.install([&] {
      for (const auto& b : batches) valid = valid && backend->validate(b, vird2::kCrossAddressCircuitVersion);
    });
    cpu += process_cpu_seconds() - before;
    if (!valid) {
      st.SkipWithError("a batch of the chain's spends failed");
      return;
    }
  }
  const double per_run = cpu / static_cast<double>(st.iterations());
  if (threads <= 2 && st.range(1) == 0) g_verify_cpu_s[threads] = per_run;
  st.counters["cpu_s"] = per_run;
  st.counters["bundles"] = static_cast<double>(items.size());
  st.counters["batches"] = static_cast<double>(batches.size());
  if (c->mined_s > 0) st.counters["chain_mined_s"] = c->mined_s;
  st.SetLabel(std::to_string(shielded_chain::kSpendBlocks) + " blocks of " +
              std::to_string(shielded_chain::spends_per_block()) + " Harvenel spends, load " + load_average());
}
BENCHMARK(BM_VerifyShieldedChainInBatches)
    ->ArgNames({"threads", "per_block"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(3);

// The peer: a node given the chain block by block through submitblock, once per process.
struct Peer {
  Node node;
  std::string error;

  explicit Peer(const shielded_chain::Chain& c) {
    node.start(std::nullopt, false);
    if (!node.started()) {
      error = "the peer did not start:\n" + node.process->output();
      return;
    }
    for (std::size_t i = 0; i < c.hex.size(); ++i) {
      const std::string reply = node.call("submitblock", "[\"" + c.hex[i] + "\"]", std::chrono::minutes(2));
      if (reply.find("\"result\":null") == std::string::npos) {
        error = "submitblock at height " + std::to_string(i + 1) + ": " + reply + "\n" + node.process->output_tail();
        return;
      }
    }
    if (node.height() != static_cast<long long>(c.hex.size()))
      error = "the peer holds " + std::to_string(node.height()) + " blocks";
  }
};

void BM_FreshNodeSyncsShieldedChain(benchmark::State& st) {
  const auto* c = chain_or_skip(st);
  if (c == nullptr) return;
  static Peer p(*c);
  if (!p.error.empty()) {
    st.SkipWithError(p.error.c_str());
    return;
  }
  const auto tip = static_cast<long long>(c->hex.size());
  const std::string cpus = sync_nodes::sync_cpus();
  const std::string load = load_average();
  double wall = 0, cpu = 0;
  for (auto _ : st) {
    Node fresh;
    fresh.start(p.node.place.p2p_port, false, cpus);
    if (!fresh.started()) {
      st.SkipWithError(("the fresh node did not start:\n" + fresh.process->output()).c_str());
      return;
    }
    const auto began = Clock::now();
    const double cpu_before = sync_nodes::cpu_seconds(fresh.process->pid());
    sync_nodes::PerfRuns perf(fresh, "shielded", cpus);
    long long height = std::max(0LL, fresh.height());
    const auto limit = began + std::chrono::minutes(20);
    while (height < tip && Clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      height = fresh.height();
    }
    const auto ended = Clock::now();
    cpu += sync_nodes::cpu_seconds(fresh.process->pid()) - cpu_before;
    perf.stop();
    if (height < tip) {
      st.SkipWithError(("the fresh node stopped at height " + std::to_string(height) + "\n" + fresh.process->output_tail())
                           .c_str());
      return;
    }
    wall += std::chrono::duration<double>(ended - began).count();
    st.SetIterationTime(std::chrono::duration<double>(ended - began).count());
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["cpu_s"] = cpu / n;
  st.counters["wall_s"] = wall / n;
  if (g_verify_cpu_s[1] > 0) st.counters["cpu_over_batches_1t"] = cpu / n / g_verify_cpu_s[1];
  if (g_verify_cpu_s[2] > 0) st.counters["cpu_over_batches_2t"] = cpu / n / g_verify_cpu_s[2];
  st.SetLabel(std::to_string(tip) + " blocks, processors " + cpus + ", load " + load);
}
BENCHMARK(BM_FreshNodeSyncsShieldedChain)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)  // each run starts a node: repeat with --benchmark_repetitions
    ->UseManualTime();

}  // namespace

}  // namespace shielded_sync_bench
