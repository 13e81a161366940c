// Synthesis of one variable-base and one full-width fixed-base multiplication with the single-pass
// planner, against the prover's witness collection and against key generation's recorder.
#include <benchmark/benchmark.h>

#include <random>

#include "marso_curves/msm.hpp"
#include "vird2_gadgets/ecc.hpp"
#include "vird2_proofs/keygen.hpp"
#include "vird2_proofs/witness.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace ecc_bench {

namespace {

// The chip's names, and the circuit names (Column, Selector, ...) of its enclosing namespace.
using namespace vird2_gadgets;
using namespace vird2_gadgets::ecc;
using vird2_proofs::ConstraintSystem;
using vird2_proofs::PlonkStatus;

// Same value as the action circuit's kCircuitK. Both back ends are built with it, so their timings
// are for one circuit size.
constexpr std::uint32_t kK = 11;

struct Setup {
  ConstraintSystem cs;
  EccConfig config;
  Setup() {
    std::array<Column, 10> advices;
    for (auto& a : advices) {
      a = cs.new_advice_column();
      // Equality is needed on the advice columns because cells move between regions:
      // variable_base, for instance, witnesses alpha in a region of its own before the
      // multiplication uses it.
      cs.enable_copy_constraints(a);
    }
    std::array<Column, 8> lagrange;
    for (auto& l : lagrange) l = cs.new_fixed_column();
    // The first Lagrange column also serves for constants. The planner receives it through
    // s.cs.constants, so a layout that fixes cells to constants depends on this call.
    cs.allow_constants(lagrange[0]);
    const auto table = cs.new_table_column();
    // The range check shares the last advice column with the ECC chip instead of getting an
    // eleventh. It must be set up first, since its configuration is an argument of
    // EccChip::configure.
    config = EccChip::configure(cs, advices, lagrange, vird2_gadgets::setup_lookup_range_check(cs, advices[9], table));
  }
};

// Configured on first use and then shared read-only by the synthesis benchmarks; run calls it
// before its loop, so configuration is not timed.
const Setup& setup() {
  static const Setup s;
  return s;
}

// The back end is built once: laying the same circuit out again assigns the same cells, so each
// iteration measures the synthesis alone.
template <class Body>
void run(benchmark::State& state, bool keygen, Body&& body) {
  // Both back ends are constructed whichever one is measured, but outside the loop. The body is a
  // callable taking the chip, the layouter and a flag that says whether witness values are known.
  const Setup& s = setup();
  const EccChip chip = EccChip::construct(s.config, EccCircuitVersion::AnchoredBase);
  vird2_proofs::KeygenRecorder rec(kK, s.cs);
  vird2_proofs::WitnessCollector w(kK, s.cs, {});
  for (auto _ : state) {
    PlonkStatus st;
    if (keygen) {
      // Key generation has no witness, so the body runs with false and its values are unknown. The
      // regions laid out must not depend on that flag, or the keys would describe a different
      // circuit from the one proved.
      st = vird2_proofs::single_pass_lay_out(rec, s.cs.constants, [&](Layouter& l) { return body(chip, l, false); });
    } else {
      st = vird2_proofs::single_pass_lay_out(w, s.cs.constants, [&](Layouter& l) { return body(chip, l, true); });
      // Makes the collected advice observable, so the compiler cannot drop the writes that produce
      // it.
      benchmark::DoNotOptimize(w.advice.data());
    }
    if (!st.ok()) state.SkipWithError("synthesis failed");
  }
}

// Witnesses the base point, then alpha in a separate region, and multiplies the two cells. The
// static base and alpha are computed on the first call only, so later iterations do not pay for
// them. The first failing step returns its error and skips the rest.
PlonkStatus variable_base(const EccChip& chip, Layouter& l, bool witness) {
  static const MoraviAffine base = marso_curves::moravi_point_to_affine(
      marso_curves::moravi_point_mul_vartime(marso_curves::moravi_generator(), Fq::from_u64(0x1234567)));
  static const Fp alpha = Fp::from_u64(0xfeedface).pow_u64_vartime(17);
  auto b = GadgetNonIdPoint::witness(chip, l, witness ? Value<MoraviAffine>::known(base) : Value<MoraviAffine>::unknown());
  if (!b.ok()) return platform::err(std::move(b).error());
  auto a = l.lay_out_region("alpha", [&](RegionHandle& r) {
    return r.put_advice("alpha", chip.config.advices[0], 0,
                        [&] { return witness ? Value<Fp>::known(alpha) : Value<Fp>::unknown(); });
  });
  if (!a.ok()) return platform::err(std::move(a).error());
  // The scalar is an already assigned base-field cell, which is why alpha is an Fp here while
  // full_width takes an Fq.
  auto r = b.value().mul(l, GadgetScalarVar::from_base(chip, a.value()));
  return r.ok() ? PlonkStatus{} : platform::err(std::move(r).error());
}

// The base is a circuit constant picked by index, so only the scalar is a witness. It goes in as a
// value, without a region of its own beforehand as alpha has.
PlonkStatus full_width(const EccChip& chip, Layouter& l, bool witness) {
  static const Fq k = Fq::from_u64(0xabcdef).pow_u64_vartime(29);
  const GadgetFixedBaseFull base{chip, EccFixedBases::full_width(2)};
  auto r = base.mul(l, GadgetScalarFixed::from_value(chip, witness ? Value<Fq>::known(k) : Value<Fq>::unknown()));
  return r.ok() ? PlonkStatus{} : platform::err(std::move(r).error());
}

// Each body is run twice, once per back end, so a pair differs only in the recorder used and in
// whether the values are known.
void BM_variable_base_mul_synthesis(benchmark::State& state) { run(state, false, variable_base); }
void BM_variable_base_mul_keygen_synthesis(benchmark::State& state) { run(state, true, variable_base); }
void BM_full_width_fixed_mul_synthesis(benchmark::State& state) { run(state, false, full_width); }
void BM_full_width_fixed_mul_keygen_synthesis(benchmark::State& state) { run(state, true, full_width); }
void BM_fixed_base_lagrange_coeffs(benchmark::State& state) {
  // The base point is fetched before the loop, leaving only the coefficient computation in the
  // timing.
  const MoraviAffine g = fixed_base_point(EccFixedBases::full_width(2));
  for (auto _ : state) benchmark::DoNotOptimize(fixed_base_lagrange_coeffs(g, kNumWindows));
}

BENCHMARK(BM_variable_base_mul_synthesis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_variable_base_mul_keygen_synthesis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_full_width_fixed_mul_synthesis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_full_width_fixed_mul_keygen_synthesis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fixed_base_lagrange_coeffs)->Unit(benchmark::kMillisecond);
void BM_fixed_base_window_table(benchmark::State& state) {
  // Same base and window count as the Lagrange coefficient benchmark, so the two times can be
  // compared directly.
  const MoraviAffine g = fixed_base_point(EccFixedBases::full_width(2));
  for (auto _ : state) benchmark::DoNotOptimize(compute_window_table(g, kNumWindows));
}
BENCHMARK(BM_fixed_base_window_table)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace ecc_bench
