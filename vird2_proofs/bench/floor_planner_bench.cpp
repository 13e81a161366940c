/*
 * Times two ways of laying out the same circuit: the single-pass layouter and the V1 planner. Both
 * run an identical chain of small regions into a new witness collector, so the difference between
 * the timings comes from the planning. The constraint system is built once and shared, outside the
 * timed loops.
 */
#include <benchmark/benchmark.h>

#include "vird2_proofs/circuit/circuit_layer.hpp"
#include "vird2_proofs/witness.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace floor_planner_bench {

using namespace vird2_proofs;

namespace {

constexpr std::uint32_t kK = 12;
constexpr std::size_t kRegions = 1000;  // 4 rows each: 4000 of the 2^12 rows

struct Cfg {
  Column a, b, c, constant;
  Selector s;
};
struct Setup {
  ConstraintSystem cs;
  Cfg k;
  Setup() {
    k.a = cs.new_advice_column();
    k.b = cs.new_advice_column();
    k.c = cs.new_advice_column();
    k.constant = cs.new_fixed_column();
    // The chain ties cells together across regions and to constants, so each column that can take
    // part in a copy is enabled here.
    for (const Column& col : {k.a, k.b, k.c, k.constant}) cs.enable_copy_constraints(col);
    cs.constants.push_back(k.constant);
    k.s = cs.new_selector();
  }
};

// A chain of four-row regions, each copying the previous region's last cell and every tenth one
// tying a cell to a constant.
struct Chain {
  const Cfg* k;
  // When false, the chain starts from an unknown value, and the values computed from it carry no
  // witness.
  bool known = true;
  Chain without_witnesses() const { return {k, false}; }
  PlonkStatus synthesize(const Cfg& c, Layouter& l) const {
    // The default Cell is only a placeholder: region 0 witnesses its first cell, and copying
    // starts at region 1, when prev is a real cell.
    AssignedCell<Fp> prev{known ? Value<Fp>::known(Fp::one()) : Value<Fp>(), Cell{}};
    for (std::size_t i = 0; i < kRegions; ++i) {
      auto last = l.lay_out_region("step", [&](RegionHandle& r) -> PlonkResult<AssignedCell<Fp>> {
        // Works on a copy and leaves prev alone until the region is done, so running the closure
        // again starts from the same cell.
        AssignedCell<Fp> cur = prev;
        for (std::size_t row = 0; row < 4; ++row) {
          BRELM_TRY_VOID(r.enable_selector(c.s, row));
          if (row == 0 && i > 0) {
            auto copy = prev.copy_into_advice("in", r, c.a, 0);
            if (!copy.ok()) return copy;
            cur = copy.value();
          } else {
            auto a = r.put_advice("a", c.a, row, [&] { return cur.value; });
            if (!a.ok()) return a;
            cur = a.value();
          }
          auto b = r.put_advice("b", c.b, row, [&] { return cur.value; });
          if (!b.ok()) return b;
          // b equals cur, so the product is its square. The chain starts at one and therefore
          // stays at one in every row.
          auto out = r.put_advice("c", c.c, row, [&] { return cur.value * b.value().value; });
          if (!out.ok()) return out;
          cur = out.value();
        }
        // Regions 0, 10, ..., 990 bind their last cell, 100 constants in all. The binding to one
        // holds because every product is one.
        if (i % 10 == 0) BRELM_TRY_VOID(r.bind_constant(cur.cell, Fp::one()));
        return cur;
      });
      // The region's result type differs from this function's status, so the error is moved out
      // and wrapped again.
      if (!last.ok()) return platform::err(std::move(last).error());
      prev = last.value();
    }
    return {};
  }
};

const Setup& setup() {
  // Both benchmarks call this before their loop, so building it is not timed.
  static const Setup s;
  return s;
}

void BM_LayOutSinglePass(benchmark::State& state) {
  const Setup& s = setup();
  const Chain chain{&s.k};
  for (auto _ : state) {
    // A new collector for every iteration, since the layout writes into it; its construction is
    // part of the measured time.
    WitnessCollector w(kK, s.cs, {});
    const PlonkStatus st = single_pass_lay_out(w, s.cs.constants, [&](Layouter& l) { return chain.synthesize(s.k, l); });
    if (!st.ok()) state.SkipWithError("layout failed");
    benchmark::DoNotOptimize(w.advice.data());
  }
}
BENCHMARK(BM_LayOutSinglePass)->Unit(benchmark::kMillisecond);

void BM_LayOutV1(benchmark::State& state) {
  const Setup& s = setup();
  const Chain chain{&s.k};
  for (auto _ : state) {
    WitnessCollector w(kK, s.cs, {});
    const PlonkStatus st = v1_lay_out_circuit(w, chain, s.k, s.cs.constants);
    if (!st.ok()) state.SkipWithError("layout failed");
    benchmark::DoNotOptimize(w.advice.data());
  }
}
BENCHMARK(BM_LayOutV1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace floor_planner_bench
