/*
 * Times key generation and the proving steps that follow it. A synthetic circuit with two gates, a
 * lookup and row-to-row copies supplies the keys, and the same circuit is then proved. Two further
 * benchmarks run the inner-product opening and the multi-point opening alone on random
 * polynomials. Seeds are fixed and shared inputs are prepared before the timed loops.
 */
#include <benchmark/benchmark.h>

#include "vird2_proofs/keygen.hpp"

using namespace vird2_proofs;

namespace {

using St = platform::Status<PlonkError>;

// A multiplication gate, an addition gate over a fixed column, a lookup into a 256-row table and a
// copy between consecutive rows on every used row.
struct BenchCircuit {
  struct Config {
    Column a, b, c, f;
    Selector s_mul, s_add, q_lookup;
    TableColumn table;
  };
  static Config configure(ConstraintSystem& cs) {
    Config k{};
    k.a = cs.new_advice_column();
    k.b = cs.new_advice_column();
    k.c = cs.new_advice_column();
    k.f = cs.new_fixed_column();
    for (const Column& col : {k.a, k.b, k.c}) cs.enable_copy_constraints(col);
    k.s_mul = cs.new_selector();
    k.s_add = cs.new_selector();
    // A complex selector, because it is multiplied into a lookup input; simple selectors may not
    // be used there.
    k.q_lookup = cs.new_complex_selector();
    k.table = cs.new_table_column();
    add_gate(cs, "mul", [&](GateCells& r) {
      Expression s = r.use_selector(k.s_mul);
      return SelectedConstraints{std::move(s), {r.query_cell(k.a, 0) * r.query_cell(k.b, 0) - r.query_cell(k.c, 0)}};
    });
    add_gate(cs, "add", [&](GateCells& r) {
      Expression s = r.use_selector(k.s_add);
      // Reads b from the next row, so a row with this gate on needs one after it.
      return SelectedConstraints{std::move(s), {r.query_cell(k.a, 0) + r.query_cell(k.f, 0) - r.query_cell(k.b, 1)}};
    });
    declare_lookup(cs, [&](GateCells& r) {
      std::vector<std::pair<Expression, TableColumn>> v;
      // With the selector off the input is 0, so the table must contain 0; lay_out puts it in row
      // 0.
      v.emplace_back(r.use_selector(k.q_lookup) * r.query_cell(k.c, 0), k.table);
      return v;
    });
    return k;
  }
  St lay_out(const Config& k, Assignment& as, std::vector<Column>) const {
    // Stops one row early because the copy reaches row r + 1.
    for (std::size_t r = 0; r + 1 < rows; ++r) {
      // Even rows use the multiplication gate and odd rows the addition gate, with a lookup on
      // every third row. Row 6 has mul and lookup, row 7 add alone, row 9 add and lookup.
      BRELM_TRY_VOID(as.record_selector(r % 2 ? k.s_add : k.s_mul, r));
      if (r % 3 == 0) BRELM_TRY_VOID(as.record_selector(k.q_lookup, r));
      const Fp v = Fp::from_u64(r + 1);
      BRELM_TRY_VOID(as.record_fixed(k.f, r, [v] { return std::optional<Assigned>(Assigned::trivial(v)); }));
      BRELM_TRY_VOID(as.record_copy(k.c, r, k.a, r + 1));
    }
    for (std::size_t r = 0; r < 256; ++r) {
      const Fp v = Fp::from_u64(r);
      BRELM_TRY_VOID(as.record_fixed(k.table.inner, r, [v] { return std::optional<Assigned>(Assigned::trivial(v)); }));
    }
    // Rows from 256 on repeat 0, a value already in the table, so the filling admits no new lookup
    // value.
    return as.fill_fixed_from_row(k.table.inner, 256, Assigned::trivial(Fp::zero()));
  }
  // Rows used by the gates; the caller must keep this within the usable rows and the table needs
  // at least 256 rows of its own.
  std::size_t rows;
};

void BM_keygen(benchmark::State& state, std::uint32_t k, bool proving) {
  const CommitmentParams params = new_commitment_params(k);
  // For k = 10 this is 1024 - 16 = 1008 rows, which leaves the last 16 free of gates.
  const BenchCircuit circuit{(std::size_t{1} << k) - 16};
  for (auto _ : state) {
    auto vk = generate_verifying_key(params, circuit);
    if (!vk.ok()) state.SkipWithError("key generation failed");
    if (proving) {
      // The proving key takes over the verifying key by move, so each iteration makes a new one
      // and this variant's time covers both steps.
      auto pk = generate_proving_key(params, std::move(vk).value(), circuit);
      benchmark::DoNotOptimize(pk.ok());
    } else {
      benchmark::DoNotOptimize(vk.ok());
    }
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_keygen, vk_k10, 10, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_keygen, vk_and_pk_k10, 10, true)->Unit(benchmark::kMillisecond);

#include <random>

#include "vird2_proofs/multiopen.hpp"
#include "vird2_proofs/prover.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace keygen_bench {

namespace {

// The same seed gives the same coefficients, so runs stay comparable; callers pass different seeds
// to get different polynomials.
std::vector<Fp> bench_fps(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 r(seed);
  std::vector<Fp> v(n);
  for (Fp& x : v) x = marso_curves::random_field_element<Fp>(r);
  return v;
}

// The opening that ends every proof, at the action circuit's size.
void BM_prove_inner_product(benchmark::State& state, std::uint32_t k) {
  const CommitmentParams params = new_commitment_params(k);
  const std::vector<Fp> poly = bench_fps(std::size_t{1} << k, 1);
  std::mt19937_64 rng(2);
  for (auto _ : state) {
    // A new transcript per iteration, so that proof bytes do not pile up and every run starts from
    // the same transcript state.
    TranscriptWriter w;
    benchmark::DoNotOptimize(prove_inner_product(params, rng, w, poly, Fp::one(), Fp::from_u64(5)));
  }
}

// Twelve polynomials over three point sets.
void BM_prove_multi_opening(benchmark::State& state, std::uint32_t k) {
  const CommitmentParams params = new_commitment_params(k);
  std::vector<Polynomial<Fp, Coeff>> polys;
  for (std::uint64_t i = 0; i < 12; ++i) polys.push_back({bench_fps(std::size_t{1} << k, 10 + i)});
  // The queries keep pointers into polys, so polys must be complete by now: a later push_back
  // could move its elements.
  std::vector<ProverOpeningQuery> q;
  const Fp x = Fp::from_u64(7), xw = Fp::from_u64(8), xi = Fp::from_u64(9);
  for (std::size_t i = 0; i < polys.size(); ++i) {
    // Every polynomial is opened at x, indices 1, 4, 7, 10 also at xw, and 2, 5, 8, 11 also at xi.
    // That makes 20 queries, with four polynomials in each of the sets {x}, {x, xw} and {x, xi}.
    q.push_back({x, {&polys[i], Fp::one()}});
    if (i % 3 == 1) q.push_back({xw, {&polys[i], Fp::one()}});
    if (i % 3 == 2) q.push_back({xi, {&polys[i], Fp::one()}});
  }
  std::mt19937_64 rng(3);
  for (auto _ : state) {
    TranscriptWriter w;
    benchmark::DoNotOptimize(prove_multi_opening(params, rng, w, q));
  }
}

// Proof creation for the key-generation circuit (its advice cells left zero: the timing is the
// same as for a satisfying witness).
void BM_prove_circuit(benchmark::State& state, std::uint32_t k) {
  const CommitmentParams params = new_commitment_params(k);
  const BenchCircuit circuit{(std::size_t{1} << k) - 16};
  // Both keys are made before the loop, so only proof creation is timed.
  auto vk = generate_verifying_key(params, circuit);
  auto pk = generate_proving_key(params, std::move(vk).value(), circuit);
  const std::vector<BenchCircuit> circuits = {circuit};
  // One entry for the one circuit, and empty because the circuit has no instance column.
  const std::vector<InstanceEntry> instances = {{}};
  // Keeps running across iterations, so successive proofs draw different randomness.
  std::mt19937_64 rng(4);
  for (auto _ : state) {
    TranscriptWriter w;
    auto st = prove_circuits<BenchCircuit>(params, pk.value(), circuits, instances, rng, w);
    if (!st.ok()) state.SkipWithError("proof creation failed");
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_prove_circuit, k10, 10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_prove_inner_product, k11, 11)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_prove_multi_opening, k11, 11)->Unit(benchmark::kMillisecond);

}  // namespace keygen_bench
