// Deposit receivers: one forward derivation, and recognition of a receiver of this wallet and of a
// foreign one (rejected after the FF1 decryption alone).
#include <benchmark/benchmark.h>

#include <array>

#include "brelm_zavi/deposit_keys.hpp"

namespace {

using namespace brelm_zavi;

const DepositRootKey& root() {
  static const DepositRootKey r = derive_deposit_root_key(std::array<std::uint8_t, 64>{1, 2, 3}, Hash32{7});
  return r;
}
const Hash32 kPolicy{0x42};

void BM_DepositReceiverAt(benchmark::State& state) {
  std::uint32_t index = 0;
  for (auto _ : state) benchmark::DoNotOptimize(deposit_receiver_at(root(), kPolicy, index++));
}
BENCHMARK(BM_DepositReceiverAt);

void BM_RecognizeOwnReceiver(benchmark::State& state) {
  const DepositReceiver r = deposit_receiver_at(root(), kPolicy, 12345).value();
  for (auto _ : state) benchmark::DoNotOptimize(recognize_deposit_receiver(root(), kPolicy, r));
}
BENCHMARK(BM_RecognizeOwnReceiver);

void BM_RecognizeForeignReceiver(benchmark::State& state) {
  const DepositReceiver r = deposit_receiver_at(root(), Hash32{0x43}, 12345).value();
  for (auto _ : state) benchmark::DoNotOptimize(recognize_deposit_receiver(root(), kPolicy, r));
}
BENCHMARK(BM_RecognizeForeignReceiver);

}  // namespace
