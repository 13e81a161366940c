/*
 * Times single BIP 32 derivation steps: a public child, a hardened private child and a transparent
 * address. Parent keys come from a fixed seed before the timed loop, which then derives at a
 * rising index.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "dravo_transparent/keys.hpp"
#include "min_of.hpp"

namespace {
// Its own namespace keeps these file-local names apart from the other files of a batched build.
namespace bip32_bench {

using namespace dravo_transparent;

void BM_Bip32PublicChild(benchmark::State& state) {
  const std::vector<std::uint8_t> seed(32, 7);
  const auto acct = to_account_pubkey(account_priv_key_from_seed(dravo_protocol::WalletNetwork::main(), seed, 0).value());
  std::uint32_t i = 0;
  for (auto _ : state) {
    // Public derivation works only for non-hardened indices, so the mask clears bit 31; after
    // 0x7FFFFFFF the index returns to 0.
    auto c = platform::bip32_derive_public_child(acct.key, i++ & 0x7FFFFFFF);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_Bip32PublicChild)->ComputeStatistics("min", min_of);

void BM_Bip32PrivateHardenedChild(benchmark::State& state) {
  const std::vector<std::uint8_t> seed(32, 7);
  const auto master = platform::bip32_master_key(seed).value();
  std::uint32_t i = 0;
  for (auto _ : state) {
    // The hardened bit sits above the masked counter, so i = 5 gives 0x80000005.
    auto c = platform::bip32_derive_private_child(master, platform::kBip32Hardened | (i++ & 0x7FFFFFFF));
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_Bip32PrivateHardenedChild)->ComputeStatistics("min", min_of);

void BM_TransparentAddressFromIvk(benchmark::State& state) {
  const std::vector<std::uint8_t> seed(32, 7);
  const auto acct = to_account_pubkey(account_priv_key_from_seed(dravo_protocol::WalletNetwork::main(), seed, 0).value());
  // The scope child is derived once here, leaving only the index child and its address in the
  // timing.
  const auto ivk = derive_transparent_external_ivk(acct).value();
  std::uint32_t i = 0;
  for (auto _ : state) {
    auto a = transparent_address_from_pubkey(ivk, drp32::NonHardenedChildIndex::from_u32(i++ & 0x7FFFFFFF));
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_TransparentAddressFromIvk)->ComputeStatistics("min", min_of);

}  // namespace bip32_bench
}  // namespace
