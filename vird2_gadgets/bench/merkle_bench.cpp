#include <benchmark/benchmark.h>

#include <random>

#include "vird2_gadgets/corvantile/merkle.hpp"
#include "vird2_proofs/witness.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace merkle_bench {

namespace vc = vird2_gadgets::corvantile;
using vird2_proofs::Column;
using vird2_proofs::Fp;
using vird2_proofs::Layouter;
using vird2_proofs::PlonkStatus;
using vird2_proofs::Value;

namespace {

// Two Merkle chips over ten advice columns, the generator table doubling as the range table.
struct Setup {
  vird2_proofs::ConstraintSystem cs;
  vc::GeneratorTableConfig table;
  vc::MerkleConfig merkle1, merkle2;
  Column leaf_column;
  Setup() {
    std::array<Column, 10> adv;
    for (auto& a : adv) {
      a = cs.new_advice_column();
      cs.enable_copy_constraints(a);
    }
    const Column constants = cs.new_fixed_column();
    cs.allow_constants(constants);
    table = {cs.new_table_column(), cs.new_table_column(), cs.new_table_column()};
    const auto lookup = vird2_gadgets::setup_lookup_range_check(cs, adv[9], table.table_idx);
    const auto c1 = vc::corvantile_configure(cs, {adv[0], adv[1], adv[2], adv[3], adv[4]}, adv[6],
                                             cs.new_fixed_column(), table, lookup);
    const auto c2 = vc::corvantile_configure(cs, {adv[5], adv[6], adv[7], adv[8], adv[9]}, adv[1],
                                             cs.new_fixed_column(), table, lookup);
    merkle1 = vc::merkle_path_configure(cs, c1);
    merkle2 = vc::merkle_path_configure(cs, c2);
    leaf_column = adv[6];
  }
};

// The prover's layout of one 32-level path root (leaf region, then per layer the swap, five piece
// and range-check regions, the 52-word hash and the decomposition), the generator table excluded.
void BM_MerklePath32Synthesis(benchmark::State& state) {
  const Setup s;
  std::mt19937_64 rng(3);
  std::array<Fp, vc::kMerkleDepth> path;
  for (auto& x : path) x = Fp::from_u64(rng());
  const vc::MerklePath mp{{vc::MerkleChip{s.merkle1}, vc::MerkleChip{s.merkle2}}, vc::CircuitHashDomain::MerkleCrh,
                          Value<std::uint32_t>::known(0x5a5a1234u),
                          Value<std::array<Fp, vc::kMerkleDepth>>::known(path)};
  for (auto _ : state) {
    vird2_proofs::WitnessCollector w(12, s.cs, {});
    Value<Fp> root;
    const auto st = vird2_proofs::single_pass_lay_out(w, s.cs.constants, [&](Layouter& l) -> PlonkStatus {
      auto leaf = vird2_gadgets::load_private_value(l, s.leaf_column, Value<Fp>::known(Fp::from_u64(42)));
      if (!leaf.ok()) return platform::err(std::move(leaf).error());
      auto r = vc::merkle_path_root(mp, l, leaf.value());
      if (!r.ok()) return platform::err(std::move(r).error());
      root = r.value().value;
      return {};
    });
    if (!st.ok()) state.SkipWithError("layout failed");
    benchmark::DoNotOptimize(root);
  }
}
BENCHMARK(BM_MerklePath32Synthesis)->Unit(benchmark::kMillisecond);

// The generator table load (1024 rows of three columns), once per synthesis of a circuit.
void BM_GeneratorTableLoad(benchmark::State& state) {
  const Setup s;
  for (auto _ : state) {
    vird2_proofs::WitnessCollector w(12, s.cs, {});
    const auto st = vird2_proofs::single_pass_lay_out(
        w, s.cs.constants, [&](Layouter& l) -> PlonkStatus { return vc::load_generator_table(l, s.table); });
    if (!st.ok()) state.SkipWithError("layout failed");
  }
}
BENCHMARK(BM_GeneratorTableLoad)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace merkle_bench
