// Deposit-right proving (which verifies its fresh proof before answering) and verification, with the
// process's keys already built.
#include <benchmark/benchmark.h>

#include "brelm_token_primitives/deposit_right_keys.hpp"
#include "brelm_token_primitives/deposit_right_proof.hpp"
#include "platform/panic.hpp"

namespace {

using namespace brelm_token_primitives;
using marso_curves::Fp;

DepositRightWitness witness() {
  DepositRightWitness w;
  for (std::size_t i = 0; i < w.siblings.size(); ++i) w.siblings[i] = Fp::from_u64(1000 + 17 * i).to_bytes();
  w.secret = platform::SecretBytes<32>(Fp::from_u64(0x5EC2E7).to_bytes());
  w.nonce = Fp::from_u64(0x0DDBA11).to_bytes();
  w.value_blind = platform::SecretBytes<32>(marso_curves::Fq::from_u64(0xB11D).to_bytes());
  w.amount = 150'000'000;
  w.position = 0xA5A5A5A5u;
  return w;
}

void warm_keys() {
  if (!deposit_right_proving_key().ok()) platform::panic("deposit-right keys failed: " + deposit_right_proving_key().error().message());
}

void BM_deposit_right_prove(benchmark::State& state) {
  warm_keys();
  const DepositRightWitness w = witness();
  const Bytes32 binding{7};
  for (auto _ : state) {
    auto proof = prove_deposit_right(w, binding);
    if (!proof.ok()) state.SkipWithError(proof.error().message().c_str());
    benchmark::DoNotOptimize(proof);
  }
}
BENCHMARK(BM_deposit_right_prove)->Unit(benchmark::kMillisecond);

void BM_deposit_right_verify(benchmark::State& state) {
  warm_keys();
  const DepositRightWitness w = witness();
  const Bytes32 binding{7};
  const auto proof = prove_deposit_right(w, binding).value();
  const DepositRightPublic public_values = deposit_right_public_values(w).value();
  for (auto _ : state) {
    auto st = verify_deposit_right(public_values, binding, proof);
    if (!st.ok()) state.SkipWithError(st.error().message().c_str());
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_deposit_right_verify)->Unit(benchmark::kMillisecond);

}  // namespace
