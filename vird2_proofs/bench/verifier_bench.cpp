/*
 * Times proof verification and the multi-scalar accumulator beneath it. A shared setup creates the
 * keys and eight proofs once; the benchmarks then check one proof, all eight in turn, or all eight
 * as a batch. Two more build and evaluate an accumulator of many terms. Verification and
 * evaluation run in a one-thread pool, which makes their timings comparable.
 */
#include <benchmark/benchmark.h>

#include "../tests/verifier_circuits.hpp"
#include "marso_curves/hashtocurve.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace verifier_bench {

using namespace vird2_proofs;
using namespace vird2_test;

namespace {

// A k = 10 chain circuit filling 900 rows, and eight proofs of it with different public inputs.
struct Setup {
  // Declared first because the constructor body needs the keys to make the proofs.
  Keys<ChainCircuit> keys = make_keys(10, ChainCircuit{900});
  // Held by pointer so that each object keeps its address while the vector grows.
  std::vector<std::unique_ptr<OwnedInstances>> instances;
  std::vector<std::vector<std::uint8_t>> proofs;
  Setup() {
    ThreadPool pool(3);
    pool.install([&] {
      for (std::uint64_t i = 0; i < 8; ++i) {
        instances.push_back(std::make_unique<OwnedInstances>(
            std::vector<std::vector<std::vector<Fp>>>{{{fp(i % 3)}}}));
        proofs.push_back(make_proof(keys, {ChainCircuit{900}}, instances.back()->entries, 100 + i));
      }
    });
  }
};
const Setup& setup() {
  static const Setup s;
  return s;
}

template <class F>
void one_thread(F&& body) {
  // Parallel work started from the body stays in this pool, so the time does not depend on the
  // machine's core count.
  ThreadPool pool(1);
  pool.install(body);
}

}  // namespace

static void BM_verify_k10(benchmark::State& state) {
  // The first call creates all the proofs, in the setup's own pool; it stands before the timed
  // loop to keep that cost out.
  const Setup& s = setup();
  one_thread([&] {
    for (auto _ : state) {
      TranscriptReader r(s.proofs[0]);
      // The verifier gets an empty accumulator and a reader at the start of the proof each time,
      // as both are used up by a run.
      const auto st = verify_plonk_proof(s.keys.params, s.keys.pk.vk, Msm(s.keys.params), s.instances[0]->entries, r);
      if (!st.ok()) state.SkipWithError("proof rejected");
    }
  });
}
BENCHMARK(BM_verify_k10)->Unit(benchmark::kMillisecond);

static void BM_verify_k10_eight_one_by_one(benchmark::State& state) {
  const Setup& s = setup();
  one_thread([&] {
    for (auto _ : state)
      for (std::size_t i = 0; i < 8; ++i) {
        TranscriptReader r(s.proofs[i]);
        const auto st =
            verify_plonk_proof(s.keys.params, s.keys.pk.vk, Msm(s.keys.params), s.instances[i]->entries, r);
        if (!st.ok()) state.SkipWithError("proof rejected");
      }
  });
}
BENCHMARK(BM_verify_k10_eight_one_by_one)->Unit(benchmark::kMillisecond);

static void BM_verify_k10_batch_of_eight(benchmark::State& state) {
  const Setup& s = setup();
  std::vector<BatchItem> items;
  // The list is built once, outside the timing. One iteration covers eight proofs, just as in the
  // one-by-one benchmark, so the two times compare directly.
  for (std::size_t i = 0; i < 8; ++i) items.push_back({s.instances[i]->entries, s.proofs[i]});
  one_thread([&] {
    for (auto _ : state) {
      const auto st = verify_plonk_proofs_batch(s.keys.params, s.keys.pk.vk, items);
      if (!st.ok()) state.SkipWithError("batch rejected");
    }
  });
}
BENCHMARK(BM_verify_k10_batch_of_eight)->Unit(benchmark::kMillisecond);

// 1,024 distinct points with random scalars: building the accumulator, and its evaluation.
namespace {
struct Terms {
  // The small size keeps the parameters' own generators few next to the 1,024 added terms.
  CommitmentParams params = new_commitment_params(1);
  std::vector<SornaAffine> points;
  std::vector<Fp> scalars;
  Terms() {
    const auto h = marso_curves::sorna_hash_to_curve("vird2-bench-points");
    for (std::uint32_t i = 0; i < 1024; ++i) {
      // The index goes in as two little-endian bytes: 1023 becomes 255, 3. With one byte the
      // messages would repeat after 256.
      const std::uint8_t msg[4] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0, 0};
      points.push_back(marso_curves::sorna_point_to_affine(h(std::span<const std::uint8_t>(msg, 4))));
      scalars.push_back(marso_curves::random_field_element<Fp>(vird2_test::rng()));
    }
  }
};
const Terms& terms() {
  static const Terms t;
  return t;
}
}  // namespace

static void BM_msm_add_terms_1024(benchmark::State& state) {
  const Terms& t = terms();
  for (auto _ : state) {
    // Starts empty in every iteration, so growing the accumulator is part of the measurement.
    Msm m(t.params);
    for (std::size_t i = 0; i < t.points.size(); ++i) m.add_term(t.scalars[i], t.points[i]);
    benchmark::DoNotOptimize(m.point_terms().size());
  }
}
BENCHMARK(BM_msm_add_terms_1024)->Unit(benchmark::kMicrosecond);

static void BM_msm_evaluate_1024(benchmark::State& state) {
  const Terms& t = terms();
  Msm m(t.params);
  for (std::size_t i = 0; i < t.points.size(); ++i) m.add_term(t.scalars[i], t.points[i]);
  one_thread([&] {
    for (auto _ : state) benchmark::DoNotOptimize(Msm(m).evaluate());  // a copy per run: evaluation consumes
  });
}
BENCHMARK(BM_msm_evaluate_1024)->Unit(benchmark::kMillisecond);

}  // namespace verifier_bench
