#include <benchmark/benchmark.h>

#include "brelm_zavi/deposit_right.hpp"

using namespace brelm_zavi;

// One crediting into a tree that already holds `range(0)` leaves: the nonce, the commitment, the frontier
// append and the root.
static void BM_CreditPrivateDeposit(benchmark::State& state) {
  CompiledBtcPolicy base;
  const Hash32 e{0xE0}, f{0x0F};
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    Hash32 t{1};
    t[1] = static_cast<std::uint8_t>(i);
    t[2] = static_cast<std::uint8_t>(i >> 8);
    (void)credit_private_deposit(base, e, t, 0, f, 1000);
  }
  Hash32 t{2};
  for (auto _ : state) {
    CompiledBtcPolicy s = base;
    benchmark::DoNotOptimize(credit_private_deposit(s, e, t, 0, f, 1000).ok());
  }
}
BENCHMARK(BM_CreditPrivateDeposit)->Arg(0)->Arg(255);

static void BM_DepositRightNodeHash(benchmark::State& state) {
  marso_curves::Fp a = marso_curves::Fp::from_u64(1), b = marso_curves::Fp::from_u64(2);
  for (auto _ : state) {
    a = deposit_right_node_hash(3, a, b);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_DepositRightNodeHash);
