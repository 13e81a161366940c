// Whole-node throughput on chains mined in-process (chain_fixture.hpp): blocks with shielded
// transactions through the semantic verifier and the commit to a fresh state, and
// sendrawtransaction through the JSON-RPC method table to the answer that the mempool took the
// transaction. The chain and every transaction are built and proved before anything is timed.
#include <benchmark/benchmark.h>

#include <exception>

#include "chain_fixture.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace chain_verification_bench {

namespace {

using namespace chain_bench;

Fixture* fixture_or_skip(benchmark::State& st, Pool pool) {
  try {
    return &fixture(pool);
  } catch (const std::runtime_error& e) {
    st.SkipWithError(e.what());
    return nullptr;
  }
}

const char* pool_name(Pool p) { return p == Pool::Velmont ? "Velmont" : "Harvenel"; }

// The verified blocks of one replay onto a fresh state: the coinbase-only prefix that matures the
// coinbases is committed untimed, then `timed` is. With `cached` false every verification cache is emptied
// first, as for blocks that arrive without their transactions having been seen; with it true the
// transactions' proofs and scripts are remembered from the mempool, as on a node that relayed them.
void replay(benchmark::State& st, const Fixture& f, const std::vector<SharedBlock>& untimed,
            const std::vector<SharedBlock>& timed, std::size_t timed_transactions, bool cached) {
  std::size_t blocks = 0, transactions = 0;
  for (auto _ : st) {
    st.PauseTiming();
    bool paused = true;
    try {
      auto target = std::make_unique<VerifiedState>(f.net);
      for (const auto& b : untimed) target->commit(b);
      if (!cached) norla_consensus::cache::clear_verification_caches();
      st.ResumeTiming();
      paused = false;
      for (const auto& b : timed) target->commit(b);
      st.PauseTiming();
      paused = true;
      target.reset();  // the state's shutdown is not part of the commit
    } catch (const std::runtime_error& e) {
      if (paused) st.ResumeTiming();
      st.SkipWithError(e.what());
      break;
    }
    st.ResumeTiming();
    blocks += timed.size();
    transactions += timed_transactions;
  }
  st.counters["blocks"] = benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kIsRate);
  st.counters["transactions"] = benchmark::Counter(static_cast<double>(transactions), benchmark::Counter::kIsRate);
}

// Blocks of shielded transactions (plus the coinbase), verified and committed: Harvenel on regtest (pool 0),
// Velmont on the Velmont test network (pool 1).
void BM_VerifyAndCommitShieldedBlocks(benchmark::State& st) {
  const auto pool = static_cast<Pool>(st.range(0));
  const bool cached = st.range(1) != 0;
  const Fixture* f = fixture_or_skip(st, pool);
  if (f == nullptr) return;
  replay(st, *f, f->prefix, f->shielded, f->shielded_transactions, cached);
  st.SetLabel(std::string(pool_name(pool)) + ", " + std::to_string(f->shielded.size()) + " blocks, " +
              std::to_string(f->shielded_transactions) + " transactions, " +
              (cached ? "proofs cached" : "caches emptied"));
}
BENCHMARK(BM_VerifyAndCommitShieldedBlocks)
    ->ArgNames({"pool", "cached"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// The coinbase-only blocks of regtest's prefix, for comparison: the per-block cost without shielded work.
void BM_VerifyAndCommitCoinbaseBlocks(benchmark::State& st) {
  const Fixture* f = fixture_or_skip(st, Pool::Harvenel);
  if (f == nullptr) return;
  replay(st, *f, {}, f->prefix, f->prefix.size(), false);
  st.SetLabel(std::to_string(f->prefix.size()) + " blocks");
}
BENCHMARK(BM_VerifyAndCommitCoinbaseBlocks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// sendrawtransaction of a transaction never seen before, from the request to the txid answer (given
// once the mempool verified and stored it). Every iteration sends its own transaction.
void send_each(benchmark::State& st, Fixture& f, const std::vector<std::string>& hexes) {
  if (static_cast<std::size_t>(st.max_iterations) > hexes.size()) {
    st.SkipWithError("fewer prepared transactions than iterations");
    return;
  }
  std::vector<std::string> ids;
  for (const auto& h : hexes) ids.push_back(parse_hex(h)->hash().to_hex());
  norla_consensus::cache::clear_verification_caches();
  std::size_t i = 0;
  for (auto _ : st) {
    std::string answered;
    try {
      answered = f.node->send(hexes[i]);
    } catch (const std::runtime_error& e) {
      st.SkipWithError(e.what());
      break;
    }
    if (answered != ids[i]) {
      st.SkipWithError(("answered " + answered + " for " + ids[i]).c_str());
      break;
    }
    ++i;
  }
  st.counters["transactions"] = benchmark::Counter(static_cast<double>(i), benchmark::Counter::kIsRate);
}

// One transparent input, one P2PKH output (regtest).
void BM_SendRawTransactionTransparent(benchmark::State& st) {
  if (Fixture* f = fixture_or_skip(st, Pool::Harvenel)) send_each(st, *f, f->spare_transparent);
}
BENCHMARK(BM_SendRawTransactionTransparent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

// One transparent input, one shielded output: a Harvenel bundle on regtest (pool 0), a Velmont bundle on
// the Velmont test network (pool 1).
void BM_SendRawTransactionShielded(benchmark::State& st) {
  const auto pool = static_cast<Pool>(st.range(0));
  if (Fixture* f = fixture_or_skip(st, pool)) {
    send_each(st, *f, f->spare_shielded);
    st.SetLabel(pool_name(pool));
  }
}
BENCHMARK(BM_SendRawTransactionShielded)
    ->ArgName("pool")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kSpareShielded);

}  // namespace

}  // namespace chain_verification_bench
