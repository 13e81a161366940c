// The in-circuit commit-ivk derivation against the native one, and its canonicity gate.
#include <corvantile/corvantile.hpp>

#include "corvantile_test_support.hpp"
#include "vird2_gadgets/note_commit/y_canonical.hpp"

using namespace corv_test;

namespace {

// Each run in this file uses this one size, so layouts and results can be compared with each
// other.
constexpr std::uint32_t kCommitIvkK = 11;

using ecc_test::pow2;

// ak and nk are base-field elements that become the hashed message. rivk is an element of the
// scalar field Fq and becomes the fixed-base scalar.
struct CommitIvkInputs {
  Fp ak, nk;
  Fq rivk;
};

// Builds the closure that run_mock calls. It copies in and known but keeps out as a bare pointer,
// so the target must outlive the run. With known false the same calls are made on empty values, as
// in key generation.
Synth ivk_synth(const CommitIvkInputs& in, bool known, Value<Fp>* out) {
  return [=](const Config& c, const vird2_gadgets::ecc::EccChip& ecc, Layouter& l) -> PlonkStatus {
    // Generic because ak and nk are Fp while rivk is Fq; the decayed argument type picks the
    // matching Value.
    auto kv = [known](const auto& x) {
      using T = std::decay_t<decltype(x)>;
      return known ? Value<T>::known(x) : Value<T>();
    };
    const vird2_proofs::Column col = c.corv1.witness_pieces;
    auto ak = witness(l, col, kv(in.ak));
    auto nk = witness(l, col, kv(in.nk));
    // A failed witness is reported as a plain Synthesis error, while a failure in the gadget below
    // is passed on unchanged.
    if (!ak.ok() || !nk.ok()) return platform::err(vird2_proofs::PlonkError::of(vird2_proofs::PlonkError::Kind::Synthesis));
    auto ivk = vird2_gadgets::tesmara_commit_ivk_gadget(
        vc::CorvantileChip{c.corv1}, ecc, c.commit_ivk, l, ak.value(), nk.value(),
        vird2_gadgets::ecc::GadgetScalarFixed::from_value(ecc, kv(in.rivk)));
    if (!ivk.ok()) return platform::err(std::move(ivk).error());
    // Written only after the gadget succeeded, so on an error the caller's value stays as it was.
    if (out) *out = ivk.value().value;
    return {};
  };
}

TEST(CommitIvkGadget, EqualsTheNativeDerivation) {
  const Fp pm1 = -Fp::one();
  struct Case {
    const char* name;
    Fp ak, nk;
  };
  // The edge cases sit where canonicity matters. p - 1 is the largest element, 2^254 has only its
  // top bit set, and 2^254 - 2^245 sets the nine bits 245 to 253, so d_0 is 511 while d_1 is 0.
  const Case cases[] = {
      {"random", ecc_test::rand_fp(), ecc_test::rand_fp()},
      {"zeros", Fp::zero(), Fp::zero()},
      {"p - 1 both", pm1, pm1},
      {"2^254 both", pow2(254), pow2(254)},
      {"nk bits 245..253", ecc_test::rand_fp(), pow2(254) - pow2(245)},
  };
  for (const Case& c : cases) {
    const CommitIvkInputs in{c.ak, c.nk, ecc_test::rand_fq()};
    Value<Fp> ivk;
    const MockRun r = run_mock(kCommitIvkK, ivk_synth(in, true, &ivk));
    ASSERT_TRUE(r.status.ok()) << c.name << ": " << vird2_proofs::debug(r.status.error());
    // front() runs only when the expectation fails, so an empty failure list is never read.
    EXPECT_TRUE(r.failures.empty()) << c.name << ": " << r.failures.front();
    const auto native = ::corvantile::tesmara_commit_ivk(in.ak, in.nk, in.rivk);
    // The native function can yield no result, so presence is asserted before value is used.
    ASSERT_EQ(native.present, 1) << c.name;
    ASSERT_TRUE(ivk.is_known());
    EXPECT_EQ(ivk.get(), native.value) << c.name;
  }
}

// Changes one cell at a time in an accepted witness and expects the named constraint to object.
// The run must start with no failures, or a rejection would say nothing about the change.
TEST(CommitIvkGadget, GateRejectsTamperedCells) {
  const MockRun r = run_mock(kCommitIvkK, ivk_synth({ecc_test::rand_fp(), ecc_test::rand_fp(), ecc_test::rand_fq()}, true, nullptr));
  ASSERT_TRUE(r.failures.empty());
  auto& m = *r.mock;
  const auto& cfg = r.config.commit_ivk;
  // Finds the row where the gate is on. The scan depends on the run having enabled that selector
  // at least once.
  std::size_t row = 0;
  while (!m.selectors[cfg.q_commit_ivk_canon.index][row]) ++row;
  // col indexes the gadget's own advices, and row_off is 0 or 1 because the gate spans two rows.
  struct Case {
    std::size_t col, row_off;
    bool set_one;  // set to 1 instead of adding 2 (which no boolean cell survives)
    const char* constraint;
  };
  // Column 4 holds b_1 and d_1, column 3 b_0 and d_0, column 0 ak and nk, column 7 a_prime and
  // b2_c_prime. In the last two cases a top bit of 1 demands that the matching running-sum cell be
  // zero, which random keys practically never give.
  const Case cases[] = {
      {4, 0, false, "b1_bool_check"},
      {4, 1, false, "d1_bool_check"},
      {3, 0, false, "b_decomposition_check"},
      {3, 1, false, "d_decomposition_check"},
      {0, 0, false, "ak_decomposition_check"},
      {0, 1, false, "nk_decomposition_check"},
      {7, 0, false, "a_prime_check"},
      {7, 1, false, "b2_c_prime_check"},
      {4, 0, true, "z13_a_prime"},
      {4, 1, true, "z14_b2_c_prime"},
  };
  for (const Case& k : cases) {
    // A reference into the mock, so the write below changes the witness that mock_verify reads.
    auto& cell = m.advice[cfg.advices[k.col].index][row + k.row_off];
    const auto saved = cell;
    // The stored value may be a fraction, so it is evaluated before 2 is added. A bit of 0 becomes
    // 2, and 2 * (1 - 2) = -2 is not zero.
    cell = vird2_proofs::Assigned::trivial(k.set_one ? Fp::one() : vird2_proofs::assigned_evaluate(saved) + Fp::from_u64(2));
    EXPECT_TRUE(ecc_test::fails(ecc_test::mock_verify(*r.cs, m), "CommitIvk canonicity check", k.constraint))
        << k.constraint;
    // Put back so that the next case again differs from the good witness in one cell.
    cell = saved;
  }
}

// A layout that depended on witness values would give keys that do not fit the proof, so a run
// with values and one without must agree.
TEST(CommitIvkGadget, KeyGenerationLaysOutTheSameRegions) {
  const CommitIvkInputs in{ecc_test::rand_fp(), ecc_test::rand_fp(), ecc_test::rand_fq()};
  Value<Fp> ivk;
  const MockRun known = run_mock(kCommitIvkK, ivk_synth(in, true, nullptr), true);
  const MockRun unknown = run_mock(kCommitIvkK, ivk_synth(in, false, &ivk), true);
  ASSERT_TRUE(unknown.status.ok());
  EXPECT_TRUE(known.failures.empty());
  EXPECT_FALSE(ivk.is_known());
  // Selectors are compared cell by cell, copy constraints only by their number.
  EXPECT_EQ(known.mock->selectors, unknown.mock->selectors);
  EXPECT_EQ(known.mock->copies.size(), unknown.mock->copies.size());
}


// The gate as printed into the verifying key: constraint names, each tree node by node and the cells
// in query order, so a rewrite that keeps the algebra but moves a scaling or a query shows up.
TEST(CommitIvkGadget, GateShape) {
  using vird2_proofs::CellQuery;
  using vird2_proofs::ColumnType;
  using vird2_proofs::Expression;
  using vird2_proofs::Rotation;
  vird2_proofs::ConstraintSystem cs;
  std::array<vird2_proofs::Column, 10> adv;
  for (auto& a : adv) a = cs.new_advice_column();
  // Taken before configuring, so the check below shows that the gate's selector gets the next free
  // index.
  const std::size_t selectors_before = cs.num_selectors;
  const auto cfg = vird2_gadgets::commit_ivk_configure(cs, adv);
  EXPECT_EQ(cfg.q_commit_ivk_canon.index, selectors_before);
  EXPECT_TRUE(cfg.q_commit_ivk_canon.is_simple());
  ASSERT_EQ(cs.gates.size(), 1u);
  const auto& gate = cs.gates[0];
  EXPECT_EQ(gate.name, "CommitIvk canonicity check");
  EXPECT_EQ(gate.constraint_names,
            (std::vector<std::string>{"b1_bool_check", "d1_bool_check", "b_decomposition_check",
                                      "d_decomposition_check", "ak_decomposition_check", "nk_decomposition_check",
                                      "b0_canon_check", "z13_a_check", "a_prime_check", "z13_a_prime",
                                      "c0_canon_check", "z13_c_check", "b2_c_prime_check", "z14_b2_c_prime"}));

  // In order these are ak, nk, a, b, c, d, b_0, b_1, b_2, d_0, d_1, z13_a, a_prime, z13_a_prime,
  // z13_c, b2_c_prime and z14_b2_c_prime. All 17 differ, so in a fresh system position and query
  // index coincide.
  const std::vector<CellQuery> cells{{adv[0], 0}, {adv[0], 1}, {adv[1], 0}, {adv[2], 0}, {adv[1], 1}, {adv[2], 1},
                                     {adv[3], 0}, {adv[4], 0}, {adv[5], 0}, {adv[3], 1}, {adv[4], 1}, {adv[6], 0},
                                     {adv[7], 0}, {adv[8], 0}, {adv[6], 1}, {adv[7], 1}, {adv[8], 1}};
  EXPECT_EQ(gate.cells_used, cells);
  for (std::size_t i = 0; i < cells.size(); ++i)
    EXPECT_EQ(cs.get_advice_query_index(cells[i].column, cells[i].rotation), i) << "query " << i;

  auto q = [&](std::size_t col, Rotation r) {
    return Expression::query(ColumnType::Advice, cs.get_advice_query_index(adv[col], r), adv[col].index, r);
  };
  auto sum = [](Expression a, Expression b) { return Expression::sum(std::move(a), std::move(b)); };
  // Subtraction has no node of its own: it is a sum whose right side is negated, and the expected
  // trees must spell it that way.
  auto sub = [](Expression a, Expression b) { return Expression::sum(std::move(a), Expression::negated(std::move(b))); };
  auto mul = [](Expression a, Expression b) { return Expression::product(std::move(a), std::move(b)); };
  auto sc = [](Expression a, unsigned e) { return Expression::scaled(std::move(a), pow2(e)); };
  auto k = [](const Fp& v) { return Expression::constant(v); };
  auto boolean = [&](Expression w) { return mul(w, sub(k(Fp::one()), w)); };
  const Fp t_p = vird2_gadgets::note_commit::base_field_t_p();
  // This says p = 2^254 + t_p, so a value with bit 254 set is canonical exactly when its low 254
  // bits are below t_p.
  EXPECT_EQ(pow2(254), -t_p);
  const Expression ak = q(0, 0), nk = q(0, 1), a = q(1, 0), b = q(2, 0), c = q(1, 1), d = q(2, 1);
  const Expression b_0 = q(3, 0), b_1 = q(4, 0), b_2 = q(5, 0), d_0 = q(3, 1), d_1 = q(4, 1);
  const Expression z13_a = q(6, 0), a_prime = q(7, 0), z13_a_prime = q(8, 0);
  const Expression z13_c = q(6, 1), b2_c_prime = q(7, 1), z14_b2_c_prime = q(8, 1);
  // ak splits into 250 + 4 + 1 bits (a, b_0, b_1) and nk into 5 + 240 + 9 + 1 (b_2, c, d_0, d_1).
  // If b_1 is 1, b_0 and z13_a must be 0, which leaves a below 2^130; z13_a_prime = 0 then keeps a
  // + 2^130 - t_p below 2^130, so a < t_p. The nk side does the same with 140 bits.
  const std::vector<Expression> polys{
      boolean(b_1),
      boolean(d_1),
      sub(b, sum(sum(b_0, sc(b_1, 4)), sc(b_2, 5))),
      sub(d, sum(d_0, sc(d_1, 9))),
      sub(sum(sum(a, sc(b_0, 250)), sc(b_1, 254)), ak),
      sub(sum(sum(sum(b_2, sc(c, 5)), sc(d_0, 245)), sc(d_1, 254)), nk),
      mul(b_1, b_0),
      mul(b_1, z13_a),
      sub(sub(sum(a, k(pow2(130))), k(t_p)), a_prime),
      mul(b_1, z13_a_prime),
      mul(d_1, d_0),
      mul(d_1, z13_c),
      sub(sub(sum(sum(b_2, sc(c, 5)), k(pow2(140))), k(t_p)), b2_c_prime),
      mul(d_1, z14_b2_c_prime),
  };
  ASSERT_EQ(gate.polynomials.size(), polys.size());
  for (std::size_t i = 0; i < polys.size(); ++i) {
    // The selector multiplies from the left, so rows where it is off satisfy each constraint.
    const Expression want = mul(Expression::selector(cfg.q_commit_ivk_canon), polys[i]);
    EXPECT_EQ(vird2_proofs::debug(gate.polynomials[i]), vird2_proofs::debug(want)) << gate.constraint_names[i];
    // The selector adds one degree to at most a product of two cells, which gives 3.
    EXPECT_LE(vird2_proofs::expression_degree(gate.polynomials[i]), 3u) << gate.constraint_names[i];
  }
}

}  // namespace
