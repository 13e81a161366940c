/*
 * Times the witness layout of one Poseidon hash over the words 1, 2 and 3. The constraint system
 * is configured once before the loop and is only read afterwards. Each iteration makes a new
 * witness collector, lays the message out in its own region, starts a three-word hash and feeds it
 * the message cells. The digest value leaves the layout callback through a captured variable,
 * because the callback itself can return only a status.
 */
#include <benchmark/benchmark.h>

#include "vird2_gadgets/poseidon/hash.hpp"
#include "vird2_proofs/witness.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace gadget_poseidon_bench {

using namespace vird2_gadgets::poseidon;
using vird2_proofs::Value;

namespace {

struct Setup {
  vird2_proofs::ConstraintSystem cs;
  PoseidonChipConfig pow5;
  Column message;
  Setup() {
    std::array<Column, kWidth> state, rc_a, rc_b;
    for (auto& c : state) c = cs.new_advice_column();
    const Column sbox = cs.new_advice_column();
    message = cs.new_advice_column();
    for (auto& c : rc_a) c = cs.new_fixed_column();
    for (auto& c : rc_b) c = cs.new_fixed_column();
    const Column constants = cs.new_fixed_column();
    // The message cells are assigned outside the hash's own regions, so tying them to its state
    // needs equality on this column.
    cs.enable_copy_constraints(message);
    cs.enable_copy_constraints(constants);
    cs.allow_constants(constants);
    pow5 = configure_poseidon_chip(cs, state, sbox, rc_a, rc_b);
  }
};

// The prover's layout of one hash of three words (message region, initial state, two blocks).
void BM_PoseidonHash3Synthesis(benchmark::State& state) {
  const Setup s;
  const std::array<Fp, 3> m = {Fp::from_u64(1), Fp::from_u64(2), Fp::from_u64(3)};
  for (auto _ : state) {
    // Created inside the loop, so its construction counts towards the measured time, unlike in a
    // benchmark that reuses one back end.
    vird2_proofs::WitnessCollector w(8, s.cs, {});
    Value<Fp> out;
    const auto st = vird2_proofs::single_pass_lay_out(w, s.cs.constants, [&](Layouter& l) -> vird2_proofs::PlonkStatus {
      auto cells = l.lay_out_region("m", [&](vird2_proofs::RegionHandle& r)
                                            -> PlonkResult<std::array<AssignedCell<Fp>, 3>> {
        std::array<AssignedCell<Fp>, 3> c;
        for (std::size_t i = 0; i < 3; ++i) {
          // Word i goes to row i of the region: value 1 at row 0, 2 at row 1 and 3 at row 2.
          auto a = r.put_advice("m", s.message, i, [&] { return Value<Fp>::known(m[i]); });
          if (!a.ok()) return platform::err(std::move(a).error());
          c[i] = a.value();
        }
        return c;
      });
      if (!cells.ok()) return platform::err(std::move(cells).error());
      // The length 3 is part of the hash's type and matches the three-cell array passed below. The
      // state is moved into poseidon_hash, so h cannot be used for a second hash.
      auto h = poseidon_hash_init<3>(PoseidonChip{s.pow5}, l);
      if (!h.ok()) return platform::err(std::move(h).error());
      auto d = poseidon_hash(std::move(h).value(), l, cells.value());
      if (!d.ok()) return platform::err(std::move(d).error());
      out = d.value().value;
      return {};
    });
    if (!st.ok()) state.SkipWithError("layout failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PoseidonHash3Synthesis)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace gadget_poseidon_bench
