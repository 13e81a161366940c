#include <benchmark/benchmark.h>

#include <vector>

#include "velmont_crypto/drp32.hpp"
#include "velmont_crypto/generators.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace keys_bench {

using namespace velmont_crypto;

namespace {
ExtendedSpendingKey bench_key() {
  std::vector<std::uint8_t> seed(32, 0x5b);
  return *velmont_derive_child(*velmont_extsk_master(seed), 32 | kHardened);
}
Diversifier first_valid(const DiversifierKey& dk) { return velmont_dk_find_diversifier(dk, DiversifierIndex{})->second; }
}  // namespace

// Address of a known-valid diversifier: recoding of ivk, diversify hash, one multiplication, encoding.
static void BM_velmont_ivk_address(benchmark::State& st) {
  auto k = bench_key();
  const auto& ivk = k.expsk().fvk().vk.ivk();
  Diversifier d = first_valid(k.dk());
  for (auto _ : st) benchmark::DoNotOptimize(velmont_ivk_address(ivk, d));
}
BENCHMARK(BM_velmont_ivk_address);

// The same from the index: FF1 first.
static void BM_velmont_ivk_address_at(benchmark::State& st) {
  auto k = bench_key();
  const auto& ivk = k.expsk().fvk().vk.ivk();
  auto j = velmont_dk_find_diversifier(k.dk(), DiversifierIndex{})->first;
  for (auto _ : st) benchmark::DoNotOptimize(velmont_ivk_address_at(k.dk(), ivk, j));
}
BENCHMARK(BM_velmont_ivk_address_at);

// One try of the diversifier search: FF1 of the index and the group hash.
static void BM_velmont_dk_diversifier(benchmark::State& st) {
  auto k = bench_key();
  std::uint64_t j = 0;
  for (auto _ : st) benchmark::DoNotOptimize(velmont_dk_diversifier(k.dk(), DiversifierIndex::from_u64(j++)));
}
BENCHMARK(BM_velmont_dk_diversifier);

static void BM_velmont_dfvk_default_address(benchmark::State& st) {
  auto dfvk = velmont_full_viewing_key(bench_key());
  for (auto _ : st) benchmark::DoNotOptimize(velmont_dfvk_default_address(dfvk));
}
BENCHMARK(BM_velmont_dfvk_default_address);

// Ownership of a change address: the external try fails, the internal keys are derived and tried.
static void BM_velmont_dfvk_decrypt_diversifier_internal(benchmark::State& st) {
  auto dfvk = velmont_full_viewing_key(bench_key());
  auto change = velmont_dfvk_change_address(dfvk).second;
  for (auto _ : st) benchmark::DoNotOptimize(velmont_dfvk_decrypt_diversifier(dfvk, change));
}
BENCHMARK(BM_velmont_dfvk_decrypt_diversifier_internal);

static void BM_velmont_dfvk_scoped_ivk_internal(benchmark::State& st) {
  auto dfvk = velmont_full_viewing_key(bench_key());
  for (auto _ : st) benchmark::DoNotOptimize(velmont_dfvk_scoped_ivk(dfvk, Scope::Internal));
}
BENCHMARK(BM_velmont_dfvk_scoped_ivk_internal);

static void BM_velmont_full_viewing_key(benchmark::State& st) {
  auto k = bench_key();
  for (auto _ : st) benchmark::DoNotOptimize(velmont_full_viewing_key(k));
}
BENCHMARK(BM_velmont_full_viewing_key);

// ivk from (ak, nk): the encoding of nk and CRH_ivk.
static void BM_velmont_viewing_key_ivk(benchmark::State& st) {
  auto k = bench_key();
  const auto& vk = k.expsk().fvk().vk;
  for (auto _ : st) benchmark::DoNotOptimize(velmont_viewing_key_from_parts(vk.ak(), vk.nk()));
}
BENCHMARK(BM_velmont_viewing_key_ivk);

static void BM_velmont_crh_ivk(benchmark::State& st) {
  auto k = bench_key();
  const auto& vk = k.expsk().fvk().vk;
  for (auto _ : st) benchmark::DoNotOptimize(velmont_crh_ivk(vk.ak().bytes().bytes, vk.nk_bytes()));
}
BENCHMARK(BM_velmont_crh_ivk);

static void BM_velmont_expand_spending_key(benchmark::State& st) {
  std::array<std::uint8_t, 32> sk{};
  for (auto _ : st) {
    benchmark::DoNotOptimize(velmont_expand_spending_key(sk));
    sk[0]++;
  }
}
BENCHMARK(BM_velmont_expand_spending_key);

static void BM_velmont_derive_child(benchmark::State& st) {
  auto k = bench_key();
  std::uint32_t i = 0;
  for (auto _ : st) benchmark::DoNotOptimize(velmont_derive_child(k, kHardened | i++));
}
BENCHMARK(BM_velmont_derive_child);

// Trial decryption's key agreement with a prepared ivk; the base is prepared per output.
static void BM_velmont_ka_agree_prepared(benchmark::State& st) {
  auto ivk = velmont_prepare_ivk(bench_key().expsk().fvk().vk.ivk().ivk);
  const auto& epk = GEN_NOTE_COMMIT_RANDOMNESS().p;
  for (auto _ : st) benchmark::DoNotOptimize(velmont_ka_agree_prepared(ivk, velmont_prepare_base(epk)));
}
BENCHMARK(BM_velmont_ka_agree_prepared);

// Constant-time multiplication kernels: the regular signed-digit windows against double-and-add.
static void BM_velmont_mul_prepared(benchmark::State& st) {
  auto s = bench_key().expsk().nsk();
  auto base = velmont_prepare_base(GEN_PROOF_KEY().p);
  for (auto _ : st) benchmark::DoNotOptimize(velmont_mul_prepared(velmont_prepare_scalar(s), base));
}
BENCHMARK(BM_velmont_mul_prepared);

// The batch forms for one base: the whole affine table and the split one (half the doublings per product),
// and what each costs to prepare per base; the split table pays from the second scalar on.
static void BM_velmont_mul_prepared_affine(benchmark::State& st) {
  const auto ps = velmont_prepare_scalar(bench_key().expsk().nsk());
  const ExtendedPoint p = GEN_PROOF_KEY().p;
  const auto base = velmont_prepare_affine_bases(std::span<const ExtendedPoint>(&p, 1));
  for (auto _ : st) benchmark::DoNotOptimize(velmont_mul_prepared(ps, base[0]));
}
BENCHMARK(BM_velmont_mul_prepared_affine);
static void BM_velmont_mul_prepared_split(benchmark::State& st) {
  const auto ps = velmont_prepare_scalar(bench_key().expsk().nsk());
  const ExtendedPoint p = GEN_PROOF_KEY().p;
  const auto base = velmont_prepare_split_affine_bases(std::span<const ExtendedPoint>(&p, 1));
  for (auto _ : st) benchmark::DoNotOptimize(velmont_mul_prepared(ps, base[0]));
}
BENCHMARK(BM_velmont_mul_prepared_split);
static void BM_velmont_prepare_affine_bases_64(benchmark::State& st) {
  const std::vector<ExtendedPoint> points(64, GEN_PROOF_KEY().p);
  for (auto _ : st) benchmark::DoNotOptimize(velmont_prepare_affine_bases(points));
}
BENCHMARK(BM_velmont_prepare_affine_bases_64);
static void BM_velmont_prepare_split_affine_bases_64(benchmark::State& st) {
  const std::vector<ExtendedPoint> points(64, GEN_PROOF_KEY().p);
  for (auto _ : st) benchmark::DoNotOptimize(velmont_prepare_split_affine_bases(points));
}
BENCHMARK(BM_velmont_prepare_split_affine_bases_64);

static void BM_velmont_proof_key_mul_fixed(benchmark::State& st) {
  auto s = bench_key().expsk().nsk();
  for (auto _ : st) benchmark::DoNotOptimize(velmont_proof_key_mul(s));
}
BENCHMARK(BM_velmont_proof_key_mul_fixed);

static void BM_ternak_point_mul_double_and_add(benchmark::State& st) {
  auto s = bench_key().expsk().nsk();
  const auto& p = GEN_PROOF_KEY().p;
  for (auto _ : st) benchmark::DoNotOptimize(ternak::ternak_point_mul(p, s));
}
BENCHMARK(BM_ternak_point_mul_double_and_add);

}  // namespace keys_bench
