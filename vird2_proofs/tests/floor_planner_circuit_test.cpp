/*
 * Lays one small multiplication circuit out with both floor planners and checks that they agree,
 * first on raw cells and then through keys and proofs. The circuit carries its planner choice and
 * a switch for unknown witnesses, so one description serves key generation and proving. One back
 * end records selectors, fixed cells and copies, another records advice, and a helper joins the
 * two to recheck the constraints by hand. Agreement alone would not show that a layout is right,
 * so satisfaction and verification are tested too.
 */
#include <random>

#include "vird2_proofs_test_support/floor_planner_test_backend.hpp"
#include "vird2_proofs/msm.hpp"
#include "vird2_proofs/prover.hpp"
#include "vird2_proofs/verifier.hpp"

using namespace vird2_proofs;
using vird2_test::fp;

namespace {

enum class Planner { SinglePass, V1 };

// x * y = z rows under one selector, an instance input, a constant, copies between regions and a
// lookup of the last product into a table of 0..15. The regions are opened with strictly falling
// advice area, so that both planners put them at the same rows and must produce the same keys.
struct MulChain {
  struct Config {
    Column a, b, c, instance, constant;
    Selector s_mul, q_lookup;
    TableColumn table;
  };
  static Config configure(ConstraintSystem& cs) {
    Config k{};
    k.a = cs.new_advice_column();
    k.b = cs.new_advice_column();
    k.c = cs.new_advice_column();
    k.instance = cs.new_instance_column();
    k.constant = cs.new_fixed_column();
    // Every column here is an end of some copy: x comes from the instance into a, z0 goes from c
    // to a, and the constants 2 and 1 go to a and b.
    for (const Column& col : {k.a, k.b, k.c, k.instance, k.constant}) cs.enable_copy_constraints(col);
    cs.constants.push_back(k.constant);
    k.s_mul = cs.new_selector();
    // A complex selector, because it is multiplied into a lookup input; a simple one may only
    // switch gates.
    k.q_lookup = cs.new_complex_selector();
    k.table = cs.new_table_column();
    add_gate(cs, "mul", [&](GateCells& r) {
      Expression s = r.use_selector(k.s_mul);
      return SelectedConstraints{std::move(s), {r.query_cell(k.a, 0) * r.query_cell(k.b, 0) - r.query_cell(k.c, 0)}};
    });
    declare_lookup(cs, [&](GateCells& r) {
      std::vector<std::pair<Expression, TableColumn>> v;
      // On a row where the selector is 0 the input is 0, which is itself a table entry, so rows
      // outside the lookup pass.
      v.emplace_back(r.use_selector(k.q_lookup) * r.query_cell(k.c, 0), k.table);
      return v;
    });
    return k;
  }

  // With instance x = 5 the defaults give 5 * 1 = 5, then 5 * 3 = 15, and 2 * 1 = 2. The output 15
  // is also the largest table entry, so b1 = 4 would already break the lookup.
  Planner planner = Planner::SinglePass;
  bool known = true;
  std::uint64_t b0 = 1, b1 = 3, b2 = 1;  // instance x: z = x*b0, then (z*b1), then 2 * b2

  // Keeps the planner and the multipliers and clears only the flag, so the layout stays the same
  // while each value made by w is unknown.
  MulChain without_witnesses() const { return {planner, false, b0, b1, b2}; }

  Value<Fp> w(std::uint64_t v) const { return known ? Value<Fp>::known(fp(v)) : Value<Fp>(); }

  // Hands each region's result cell to the next, so the order of the regions is fixed. They fill
  // 3, 2 and 1 rows of three advice columns, an area of 9, 6 and 3, and start at rows 0, 3 and 5.
  PlonkStatus synthesize(const Config& k, Layouter& l) const {
    using Row = std::pair<AssignedCell<Fp>, AssignedCell<Fp>>;
    // Region 0, three rows: x (from the instance) * b0 = z0; two filler rows 1 * 1 = 1.
    auto r0 = l.lay_out_region("first", [&](RegionHandle& r) -> PlonkResult<Row> {
      // The gate is on in all three rows, so the filler rows have to hold a true product as well.
      for (std::size_t i = 0; i < 3; ++i) BRELM_TRY_VOID(r.enable_selector(k.s_mul, i));
      auto x = r.put_advice_from_instance("x", k.instance, 0, k.a, 0);
      if (!x.ok()) return platform::err(std::move(x).error());
      auto b = r.put_advice("b", k.b, 0, [&] { return w(b0); });
      if (!b.ok()) return platform::err(std::move(b).error());
      auto z = r.put_advice("z", k.c, 0, [&] { return x.value().value * b.value().value; });
      if (!z.ok()) return platform::err(std::move(z).error());
      for (std::size_t i = 1; i < 3; ++i)
        for (const Column& c : {k.a, k.b, k.c}) {
          auto one = r.put_advice("1", c, i, [&] { return w(1); });
          if (!one.ok()) return platform::err(std::move(one).error());
        }
      return Row{x.value(), z.value()};
    });
    if (!r0.ok()) return platform::err(std::move(r0).error());
    // Region 1, two rows: z0 * b1 = z1; the constant 2 * b2 = z2.
    auto r1 = l.lay_out_region("second", [&](RegionHandle& r) -> PlonkResult<AssignedCell<Fp>> {
      for (std::size_t i = 0; i < 2; ++i) BRELM_TRY_VOID(r.enable_selector(k.s_mul, i));
      auto a = r0.value().second.copy_into_advice("z0", r, k.a, 0);
      if (!a.ok()) return platform::err(std::move(a).error());
      auto b = r.put_advice("b", k.b, 0, [&] { return w(b1); });
      if (!b.ok()) return platform::err(std::move(b).error());
      auto z = r.put_advice("z1", k.c, 0, [&] { return a.value().value * b.value().value; });
      if (!z.ok()) return platform::err(std::move(z).error());
      // The circuit itself fixes this factor: the planner puts 2 in the constants column and ties
      // the cell to it, so a prover cannot pick another value.
      auto two = r.put_advice_constant("two", k.a, 1, fp(2));
      if (!two.ok()) return platform::err(std::move(two).error());
      auto b2v = r.put_advice("b2", k.b, 1, [&] { return w(b2); });
      if (!b2v.ok()) return platform::err(std::move(b2v).error());
      auto z2 = r.put_advice("z2", k.c, 1, [&] { return w(2) * b2v.value().value; });
      if (!z2.ok()) return platform::err(std::move(z2).error());
      return z.value();
    });
    if (!r1.ok()) return platform::err(std::move(r1).error());
    // Region 2, one row: z1 * 1 = z1, looked up in the table.
    auto r2 = l.lay_out_region("third", [&](RegionHandle& r) -> PlonkResult<AssignedCell<Fp>> {
      // The mul gate also binds this row: a is z1 and b is the constant 1, so c must equal z1 and
      // the lookup on c checks the chained product.
      BRELM_TRY_VOID(r.enable_selector(k.s_mul, 0));
      BRELM_TRY_VOID(r.enable_selector(k.q_lookup, 0));
      auto a = r1.value().copy_into_advice("z1", r, k.a, 0);
      if (!a.ok()) return platform::err(std::move(a).error());
      auto one = r.put_advice_constant("one", k.b, 0, fp(1));
      if (!one.ok()) return platform::err(std::move(one).error());
      return r1.value().copy_into_advice("z1 again", r, k.c, 0);
    });
    if (!r2.ok()) return platform::err(std::move(r2).error());
    BRELM_TRY_VOID(l.lay_out_table("table", [&](TableAssigner& t) -> PlonkStatus {
      for (std::size_t i = 0; i < 16; ++i)
        BRELM_TRY_VOID(t.assign_cell("t", k.table, i, [i] { return Value<Fp>::known(fp(i)); }));
      return {};
    }));
    // Makes the last cell public as instance row 1. Row 0 already feeds x, so an instance is the
    // pair of input and output, such as 5 and 15.
    return l.bind_instance(r2.value().cell, k.instance, 1);
  }

  PlonkStatus lay_out(const Config& k, Assignment& as, std::vector<Column> constants) const {
    if (planner == Planner::V1) return v1_lay_out_circuit(as, *this, k, std::move(constants));
    return single_pass_lay_out(as, std::move(constants), [&](Layouter& l) { return synthesize(k, l); });
  }
};

constexpr std::uint32_t kK = 6;

// Checks the mul gate, the lookup and every copy cycle on the collected cells, as a verifier would
// find them.
void expect_satisfied(const MulChain::Config& k, const ConstraintSystem& cs, const std::vector<Fp>& instance,
                      const MulChain& circuit) {
  // Two layouts are needed, because neither back end is used for everything: selectors, fixed
  // cells and copies come from this one, run without witnesses, and advice from the collector
  // below.
  KeygenRecorder kg(kK, cs);
  ASSERT_TRUE(circuit.without_witnesses().lay_out(k, kg, cs.constants).ok());
  const std::vector<std::span<const Fp>> inst = {instance};
  WitnessCollector wc(kK, cs, inst);
  ASSERT_TRUE(circuit.lay_out(k, wc, cs.constants).ok());
  const auto adv = invert_fixed_fractions(wc.advice);
  const auto fix = invert_fixed_fractions(kg.fixed);
  for (std::size_t row = 0; row < kg.usable_range.end; ++row) {
    if (kg.selectors[k.s_mul.index][row]) {
      EXPECT_EQ(adv[k.a.index][row] * adv[k.b.index][row], adv[k.c.index][row]) << "mul at row " << row;
    }
    if (kg.selectors[k.q_lookup.index][row]) {
      bool found = false;
      for (std::size_t t = 0; t < kg.usable_range.end; ++t) found |= fix[k.table.inner.index][t] == adv[k.c.index][row];
      EXPECT_TRUE(found) << "lookup at row " << row;
    }
  }
  // Instance cells past the supplied values read as zero, so a copy tied to an unset instance row
  // is compared with 0.
  auto value_at = [&](const Column& c, std::size_t row) {
    switch (c.column_type) {
      case ColumnType::Advice:
        return adv[c.index][row];
      case ColumnType::Fixed:
        return fix[c.index][row];
      case ColumnType::Instance:
        break;
    }
    return row < instance.size() ? instance[row] : Fp::zero();
  };
  const auto& cols = kg.permutation.columns();
  for (std::size_t ci = 0; ci < cols.size(); ++ci)
    for (std::size_t row = 0; row < kg.usable_range.end; ++row) {
      // Comparing each cell with its successor is enough for the whole cycle, since equality
      // carries on around it.
      const PermutationCell next = kg.permutation.next_in_cycle(ci, row);
      EXPECT_EQ(value_at(cols[ci], row), value_at(cols[next.column], next.row))
          << debug(cols[ci]) << " row " << row << " -> " << debug(cols[next.column]) << " row " << next.row;
    }
}

}  // namespace

TEST(FloorPlannerCircuit, BothPlannersLayTheCircuitOutIdentically) {
  ConstraintSystem cs;
  const MulChain::Config k = MulChain::configure(cs);
  const std::vector<Fp> instance = {fp(5), fp(15)};
  const std::vector<std::span<const Fp>> inst = {instance};

  KeygenRecorder kg_single(kK, cs), kg_v1(kK, cs);
  ASSERT_TRUE((MulChain{Planner::SinglePass, false}.lay_out(k, kg_single, cs.constants).ok()));
  ASSERT_TRUE((MulChain{Planner::V1, false}.lay_out(k, kg_v1, cs.constants).ok()));
  EXPECT_EQ(kg_single.selectors, kg_v1.selectors);
  EXPECT_EQ(invert_fixed_fractions(kg_single.fixed), invert_fixed_fractions(kg_v1.fixed));
  const auto& cols = kg_single.permutation.columns();
  for (std::size_t ci = 0; ci < cols.size(); ++ci)
    for (std::size_t row = 0; row < kg_single.permutation.rows(); ++row)
      ASSERT_EQ(kg_single.permutation.cycle_id(ci, row), kg_v1.permutation.cycle_id(ci, row)) << ci << " " << row;
  // The constants 2 and 1 went to rows 0 and 1 of the constants column; the table is padded with 0.
  EXPECT_EQ(invert_fixed_fractions(kg_v1.fixed)[k.constant.index][0], fp(2));
  EXPECT_EQ(invert_fixed_fractions(kg_v1.fixed)[k.constant.index][1], fp(1));
  // The padding repeats the entry 0, so it lets no new value into the lookup; row 15 below holds
  // the last real entry.
  EXPECT_EQ(invert_fixed_fractions(kg_v1.fixed)[k.table.inner.index][kg_v1.usable_range.end - 1], fp(0));
  EXPECT_EQ(invert_fixed_fractions(kg_v1.fixed)[k.table.inner.index][15], fp(15));

  WitnessCollector w_single(kK, cs, inst), w_v1(kK, cs, inst);
  ASSERT_TRUE(MulChain{Planner::SinglePass}.lay_out(k, w_single, cs.constants).ok());
  ASSERT_TRUE(MulChain{Planner::V1}.lay_out(k, w_v1, cs.constants).ok());
  EXPECT_EQ(invert_fixed_fractions(w_single.advice), invert_fixed_fractions(w_v1.advice));

  expect_satisfied(k, cs, instance, MulChain{Planner::SinglePass});
  expect_satisfied(k, cs, instance, MulChain{Planner::V1});
}

TEST(FloorPlannerCircuit, KeysAndProofsFromBothPlanners) {
  const CommitmentParams params = new_commitment_params(kK);
  std::vector<Fp> digests;
  for (Planner p : {Planner::SinglePass, Planner::V1}) {
    // Keys must not depend on private values, so both are generated from a circuit whose witnesses
    // are unknown.
    const MulChain witness_free{p, false};
    auto vk = generate_verifying_key(params, witness_free);
    ASSERT_TRUE(vk.ok()) << debug(vk.error());
    digests.push_back(vk.value().transcript_scalar);
    auto pk = generate_proving_key(params, std::move(vk).value(), witness_free);
    ASSERT_TRUE(pk.ok()) << debug(pk.error());

    const std::vector<Fp> instance = {fp(5), fp(15)};
    const std::vector<InstanceEntry> instances = {{instance}};
    const std::vector<MulChain> circuits = {MulChain{p}};
    std::mt19937_64 rng(3);
    TranscriptWriter tw;
    const PlonkStatus st = prove_circuits<MulChain>(params, pk.value(), circuits, instances, rng, tw);
    ASSERT_TRUE(st.ok()) << debug(st.error());
    const std::vector<std::uint8_t> proof = std::move(tw).finish();
    // Each verification gets its own reader over the same bytes, because reading moves the
    // transcript forward.
    TranscriptReader reader(proof);
    EXPECT_TRUE(verify_plonk_proof(params, pk.value().vk, Msm(params), instances, reader).ok());
    // Another public output does not verify.
    const std::vector<Fp> wrong = {fp(5), fp(16)};
    // The proof is for 5 * 3 = 15, so claiming 16 has to fail although proof and key are
    // unchanged.
    const std::vector<InstanceEntry> wrong_instances = {{wrong}};
    TranscriptReader reader2(proof);
    EXPECT_FALSE(verify_plonk_proof(params, pk.value().vk, Msm(params), wrong_instances, reader2).ok());

    // A witness that makes the looked-up product leave the table still lays out; a missing witness
    // does not.
    const std::vector<MulChain> unknown = {MulChain{p, false}};
    // Keys and instance are the same as in the successful run; only the witness values are
    // missing, so the error comes from laying out the advice.
    TranscriptWriter tw2;
    const PlonkStatus bad = prove_circuits<MulChain>(params, pk.value(), unknown, instances, rng, tw2);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind, PlonkError::Kind::Synthesis);
  }
  EXPECT_EQ(digests[0], digests[1]);
}
