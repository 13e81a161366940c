// Whole-node throughput on a regtest chain mined in-process (regtest_chain_fixture.hpp): blocks with
// shielded (Harvenel) transactions through the semantic verifier and the commit to a fresh state, and
// sendrawtransaction through the JSON-RPC method table to the answer that the mempool took the
// transaction. The chain and every transaction are built and proved before anything is timed.
#include <benchmark/benchmark.h>

#include <exception>

#include "regtest_chain_fixture.hpp"

namespace {

using namespace regtest_bench;

Fixture* fixture_or_skip(benchmark::State& st) {
  try {
    return &fixture();
  } catch (const std::exception& e) {
    st.SkipWithError(e.what());
    return nullptr;
  }
}

// The verified blocks of one replay onto a fresh state: the coinbase-only prefix that matures the
// coinbases is committed untimed, then `timed` is. With `cached` false every verification cache is emptied
// first, as for blocks that arrive without their transactions having been seen; with it true the
// transactions' proofs and scripts are remembered from the mempool, as on a node that relayed them.
void replay(benchmark::State& st, const std::vector<SharedBlock>& untimed, const std::vector<SharedBlock>& timed,
            std::size_t timed_transactions, bool cached) {
  const Fixture* f = fixture_or_skip(st);
  if (f == nullptr) return;
  std::size_t blocks = 0, transactions = 0;
  for (auto _ : st) {
    st.PauseTiming();
    bool paused = true;
    try {
      auto target = std::make_unique<VerifiedState>(f->net);
      for (const auto& b : untimed) target->commit(b);
      if (!cached) norla_consensus::cache::clear_verification_caches();
      st.ResumeTiming();
      paused = false;
      for (const auto& b : timed) target->commit(b);
      st.PauseTiming();
      paused = true;
      target.reset();  // the state's shutdown is not part of the commit
    } catch (const std::exception& e) {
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

// Blocks of Harvenel transactions (plus the coinbase), verified and committed.
void BM_VerifyAndCommitShieldedBlocks(benchmark::State& st) {
  const Fixture* f = fixture_or_skip(st);
  if (f == nullptr) return;
  replay(st, f->prefix, f->shielded, f->shielded_transactions, st.range(0) != 0);
  st.SetLabel(std::to_string(f->shielded.size()) + " blocks, " + std::to_string(f->shielded_transactions) +
              " transactions" + (st.range(0) != 0 ? ", proofs cached" : ", caches emptied"));
}
BENCHMARK(BM_VerifyAndCommitShieldedBlocks)->ArgName("cached")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The coinbase-only blocks of the prefix, for comparison: the per-block cost without shielded work.
void BM_VerifyAndCommitCoinbaseBlocks(benchmark::State& st) {
  const Fixture* f = fixture_or_skip(st);
  if (f == nullptr) return;
  replay(st, {}, f->prefix, f->prefix.size(), false);
  st.SetLabel(std::to_string(f->prefix.size()) + " blocks");
}
BENCHMARK(BM_VerifyAndCommitCoinbaseBlocks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// sendrawtransaction of a transaction never seen before, from the request to the txid answer (given
// once the mempool verified and stored it). Every iteration sends its own transaction.
void send_each(benchmark::State& st, const std::vector<std::string>& hexes) {
  Fixture* f = fixture_or_skip(st);
  if (f == nullptr) return;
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
      answered = f->node->send(hexes[i]);
    } catch (const std::exception& e) {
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

void BM_SendRawTransactionTransparent(benchmark::State& st) {
  const Fixture* f = fixture_or_skip(st);
  if (f != nullptr) send_each(st, f->spare_transparent);
}
BENCHMARK(BM_SendRawTransactionTransparent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

void BM_SendRawTransactionHarvenel(benchmark::State& st) {
  const Fixture* f = fixture_or_skip(st);
  if (f != nullptr) send_each(st, f->spare_harvenel);
}
BENCHMARK(BM_SendRawTransactionHarvenel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kSpareHarvenel);

}  // namespace
