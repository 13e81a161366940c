/*
 * Times the Output and Spend circuits in three stages: synthesis with a witness, synthesis of the
 * bare shape, and a full Groth16 proof, plus one run of Spend key generation. Witnessed circuits
 * come from the fixtures and are copied for each iteration, because synthesis and proving consume
 * the circuit they are given. The proving benchmarks share parameters that are generated on first
 * use and kept for the process.
 */
#include <benchmark/benchmark.h>

#include "../tests/circuit_witness.hpp"
#include "groth16/generator.hpp"
#include "groth16/prover.hpp"
#include "karvel/test_cs.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace circuit_bench {

using namespace circuit_witness;

namespace {

// The local static runs generation once, on the first call, from a circuit without a witness. The
// object is never deleted, so the reference stays valid until the process exits.
const groth16::Groth16Parameters& output_params() {
  static const groth16::Groth16Parameters* p = [] {
    OutputCircuit blank;
    return new groth16::Groth16Parameters(groth16::generate_random_parameters(std::move(blank)).value());
  }();
  return *p;
}
const groth16::Groth16Parameters& spend_params() {
  static const groth16::Groth16Parameters* p = [] {
    SpendCircuit blank;
    return new groth16::Groth16Parameters(groth16::generate_random_parameters(std::move(blank)).value());
  }();
  return *p;
}

// Synthesis as the prover runs it: values, A/B/C evaluations and densities recorded.
template <class Fixture>
void synthesize_into_recorder(benchmark::State& st, const Fixture& f) {
  for (auto _ : st) {
    // synthesize consumes its circuit, so each iteration needs its own copy; the copy is part of
    // the measured time.
    auto circuit = f.circuit;
    // A fresh recorder per iteration keeps assignments from piling up. The constant one has to be
    // its first input, ahead of whatever the circuit allocates.
    groth16::AssignmentRecorder rec;
    (void)rec.alloc_input([] { return std::string("one"); }, []() -> karvel::R1csResult<Scalar> { return Scalar::one(); });
    if (!std::move(circuit).synthesize(rec).ok()) st.SkipWithError("synthesis failed");
    benchmark::DoNotOptimize(rec.a.data());
  }
}

// Key generation's view: shapes only, no values.
template <class Circuit>
void synthesize_shape(benchmark::State& st) {
  for (auto _ : st) {
    Circuit blank;
    karvel::ShapeConstraintSystem cs;
    if (!std::move(blank).synthesize(cs).ok()) st.SkipWithError("synthesis failed");
    benchmark::DoNotOptimize(cs.num_constraints());
  }
}

template <class Fixture>
void prove(benchmark::State& st, const Fixture& f, const groth16::Groth16Parameters& params) {
  for (auto _ : st) {
    auto circuit = f.circuit;
    auto proof = groth16::prove_groth16(std::move(circuit), params);
    // SkipWithError does not leave the loop body; the rest of this iteration still runs and then
    // the loop ends.
    if (!proof.ok()) st.SkipWithError("proving failed");
    benchmark::DoNotOptimize(proof);
  }
}

}  // namespace

static void BM_velmont_output_synthesis(benchmark::State& st) { synthesize_into_recorder(st, make_output(1, 1000)); }
BENCHMARK(BM_velmont_output_synthesis)->Unit(benchmark::kMillisecond);

static void BM_velmont_spend_synthesis(benchmark::State& st) { synthesize_into_recorder(st, make_spend(2, 1000, 77)); }
BENCHMARK(BM_velmont_spend_synthesis)->Unit(benchmark::kMillisecond);

static void BM_velmont_output_shape(benchmark::State& st) { synthesize_shape<OutputCircuit>(st); }
BENCHMARK(BM_velmont_output_shape)->Unit(benchmark::kMillisecond);

static void BM_velmont_spend_shape(benchmark::State& st) { synthesize_shape<SpendCircuit>(st); }
BENCHMARK(BM_velmont_spend_shape)->Unit(benchmark::kMillisecond);

static void BM_velmont_output_prove(benchmark::State& st) {
  // Fetched before the timed loop, so first-use key generation is not counted as proving time.
  const auto& params = output_params();
  prove(st, make_output(3, 1000), params);
}
// Wall-clock time also covers work done on other threads, which the main thread's CPU time would
// miss.
BENCHMARK(BM_velmont_output_prove)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_velmont_spend_prove(benchmark::State& st) {
  const auto& params = spend_params();
  prove(st, make_spend(4, 1000, 77), params);
}
BENCHMARK(BM_velmont_spend_prove)->Unit(benchmark::kMillisecond)->UseRealTime();

// One-party parameter generation of the Spend circuit (setup cost of the tests).
static void BM_velmont_spend_parameters(benchmark::State& st) {
  for (auto _ : st) {
    SpendCircuit blank;
    benchmark::DoNotOptimize(groth16::generate_random_parameters(std::move(blank)));
  }
}
// Fixed at one iteration, so the library does not repeat the generation to calibrate.
BENCHMARK(BM_velmont_spend_parameters)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace circuit_bench
