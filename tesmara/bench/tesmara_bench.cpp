#include <benchmark/benchmark.h>

#include "tesmara/value.hpp"

namespace {

using namespace tesmara;

void BM_ValueCommitment(benchmark::State& state) {
  const ValueCommitTrapdoor rcv(Fq::from_u64(0x1234567890abcdefULL) * Fq::from_u64(0xfedcba0987654321ULL));
  std::int64_t v = -123456789;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ValueCommitment::derive(ValueSum::from_i64(v), rcv));
    ++v;
  }
}
BENCHMARK(BM_ValueCommitment);

}  // namespace
