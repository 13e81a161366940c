// trial_decrypt_batch of 200 outputs with 4 keys per pool against 200 x 4 single trial decryptions (the
// same work one output and one key at a time). Outputs go to the last key so that every key is tried, and
// one in ten to nobody. The Foreign variants send every output to nobody, as most of a scanned chain is:
// there the key agreements are all the work. Counters: outputs per second on the one thread the call runs on.
#include <benchmark/benchmark.h>

#include "../tests/support/outputs.hpp"
#include "marso_curves/ctmul.hpp"
#include "marso_curves/ctmul_affine.hpp"

namespace {

using namespace note_encryption_test;
using namespace dravo_note_encryption::batch;
using tesmara::NoteVersion;

constexpr std::size_t kOutputs = 200;
constexpr std::size_t kKeys = 4;

struct VelmontFixture {
  std::vector<VelmontWallet> wallets;
  std::vector<VelmontPreparedIvk> ivks;
  std::vector<VelmontCase> cases;
  std::vector<VelmontBatchItem> items;
  explicit VelmontFixture(bool foreign = false) {
    SeededRandom rng(1);
    for (std::uint8_t t = 1; t <= kKeys + 1; ++t) wallets.push_back(VelmontWallet::from_tag(t));
    for (std::size_t j = 0; j < kKeys; ++j) ivks.push_back(wallets[j].ivk);
    for (std::size_t i = 0; i < kOutputs; ++i)
      cases.push_back(velmont_output(foreign || i % 10 == 9 ? wallets[kKeys] : wallets[kKeys - 1], i, false, rng,
                                     std::nullopt));
    for (const auto& c : cases) items.push_back({VelmontDomain{Drp212Enforcement::On}, c.view()});
  }
};

struct TesmaraFixture {
  std::vector<TesmaraWallet> wallets;
  std::vector<TesmaraPreparedIvk> ivks;
  std::vector<TesmaraCase> cases;
  std::vector<TesmaraBatchItem> items;
  explicit TesmaraFixture(NoteVersion kind, bool foreign = false) {
    SeededRandom rng(2);
    for (std::size_t t = 0; t <= kKeys; ++t) wallets.push_back(TesmaraWallet::random(rng));
    for (std::size_t j = 0; j < kKeys; ++j) ivks.push_back(wallets[j].ivk);
    for (std::size_t i = 0; i < kOutputs; ++i)
      cases.push_back(tesmara_output(foreign || i % 10 == 9 ? wallets[kKeys] : wallets[kKeys - 1], i, kind, rng,
                                     std::nullopt));
    for (const auto& c : cases) items.push_back({c.domain, c.view()});
  }
};

template <class F>
void batch(benchmark::State& state, const F& f) {
  for (auto _ : state) benchmark::DoNotOptimize(trial_decrypt_batch(f.ivks, f.items));
  state.counters["outputs/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kOutputs),
                                                   benchmark::Counter::kIsRate);
}

template <class F>
void single(benchmark::State& state, const F& f) {
  for (auto _ : state) {
    for (const auto& it : f.items) {
      for (const auto& k : f.ivks) {
        auto d = trial_decrypt_full_output(it.domain, k, it.output);
        benchmark::DoNotOptimize(d);
        if (d) break;
      }
    }
  }
  state.counters["outputs/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kOutputs),
                                                   benchmark::Counter::kIsRate);
}

const VelmontFixture& velmont() {
  static const VelmontFixture f;
  return f;
}
const TesmaraFixture& tesmara_pool() {
  static const TesmaraFixture f(NoteVersion::V1);
  return f;
}
const TesmaraFixture& harvenel_pool() {
  static const TesmaraFixture f(NoteVersion::V2);
  return f;
}

const VelmontFixture& velmont_foreign() {
  static const VelmontFixture f(true);
  return f;
}
const TesmaraFixture& tesmara_foreign() {
  static const TesmaraFixture f(NoteVersion::V1, true);
  return f;
}

void BM_VelmontBatch(benchmark::State& s) { batch(s, velmont()); }
void BM_VelmontSingle(benchmark::State& s) { single(s, velmont()); }
void BM_TesmaraBatch(benchmark::State& s) { batch(s, tesmara_pool()); }
void BM_TesmaraSingle(benchmark::State& s) { single(s, tesmara_pool()); }
void BM_HarvenelBatch(benchmark::State& s) { batch(s, harvenel_pool()); }
void BM_HarvenelSingle(benchmark::State& s) { single(s, harvenel_pool()); }

void BM_VelmontForeignBatch(benchmark::State& s) { batch(s, velmont_foreign()); }
void BM_VelmontForeignSingle(benchmark::State& s) { single(s, velmont_foreign()); }
void BM_TesmaraForeignBatch(benchmark::State& s) { batch(s, tesmara_foreign()); }
void BM_TesmaraForeignSingle(benchmark::State& s) { single(s, tesmara_foreign()); }

BENCHMARK(BM_VelmontBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VelmontSingle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TesmaraBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TesmaraSingle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HarvenelBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HarvenelSingle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VelmontForeignBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VelmontForeignSingle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TesmaraForeignBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TesmaraForeignSingle)->Unit(benchmark::kMillisecond);

}  // namespace

// The one key agreement per output and key that dominates both forms: the constant-time multiplication
// used here against the pool library's windowed form, which is variable time in the ivk digits.
namespace {

void BM_TesmaraKeyAgreementConstantTime(benchmark::State& state) {
  const auto& f = tesmara_pool();
  const auto epk = tesmara::tesmara_point_from_bytes(f.cases[0].epk.bytes).value;
  for (auto _ : state) benchmark::DoNotOptimize(marso_curves::moravi_point_mul(epk, f.ivks[0].ivk));
}
// The same with the key's recoding and the point's tables made beforehand, as the batch uses them.
void BM_TesmaraKeyAgreementConstantTimePrepared(benchmark::State& state) {
  const auto& f = tesmara_pool();
  const tesmara::MoraviPoint epk = tesmara::tesmara_point_from_bytes(f.cases[0].epk.bytes).value;
  const auto tables = marso_curves::moravi_mul_tables_affine(std::span<const tesmara::MoraviPoint>(&epk, 1));
  for (auto _ : state) benchmark::DoNotOptimize(marso_curves::moravi_point_mul_prepared(tables[0], f.ivks[0].recoded));
}
// The same on the comb tables a batch with several keys uses.
void BM_TesmaraKeyAgreementConstantTimeComb(benchmark::State& state) {
  const auto& f = tesmara_pool();
  const tesmara::MoraviPoint epk = tesmara::tesmara_point_from_bytes(f.cases[0].epk.bytes).value;
  const auto tables = marso_curves::moravi_comb_tables_affine(std::span<const tesmara::MoraviPoint>(&epk, 1));
  for (auto _ : state) benchmark::DoNotOptimize(marso_curves::moravi_point_mul_prepared(tables[0], f.ivks[0].recoded));
}
// What each form costs per ephemeral key, paid once for all the keys tried on it.
void BM_TesmaraEpkTablesAffine(benchmark::State& state) {
  const auto& f = tesmara_pool();
  const tesmara::MoraviPoint epk = tesmara::tesmara_point_from_bytes(f.cases[0].epk.bytes).value;
  const std::vector<tesmara::MoraviPoint> epks(64, epk);
  for (auto _ : state) benchmark::DoNotOptimize(marso_curves::moravi_mul_tables_affine(epks));
  state.SetItemsProcessed(state.iterations() * 64);
}
void BM_TesmaraEpkTablesComb(benchmark::State& state) {
  const auto& f = tesmara_pool();
  const tesmara::MoraviPoint epk = tesmara::tesmara_point_from_bytes(f.cases[0].epk.bytes).value;
  const std::vector<tesmara::MoraviPoint> epks(64, epk);
  for (auto _ : state) benchmark::DoNotOptimize(marso_curves::moravi_comb_tables_affine(epks));
  state.SetItemsProcessed(state.iterations() * 64);
}
void BM_TesmaraKeyAgreementWindowedVartime(benchmark::State& state) {
  const auto& f = tesmara_pool();
  const auto epk = tesmara::tesmara_point_from_bytes(f.cases[0].epk.bytes).value;
  const auto tables = tesmara::tesmara_epk_batch_tables(std::span<const tesmara::MoraviPoint>(&epk, 1));
  for (auto _ : state) benchmark::DoNotOptimize(tesmara::tesmara_ka_agree_batch_vartime(tables[0], f.ivks[0].glv));
}
BENCHMARK(BM_TesmaraKeyAgreementConstantTime);
BENCHMARK(BM_TesmaraKeyAgreementConstantTimePrepared);
BENCHMARK(BM_TesmaraKeyAgreementConstantTimeComb);
BENCHMARK(BM_TesmaraEpkTablesAffine);
BENCHMARK(BM_TesmaraEpkTablesComb);
BENCHMARK(BM_TesmaraKeyAgreementWindowedVartime);

}  // namespace
