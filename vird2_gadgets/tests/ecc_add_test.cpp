// Point witnessing, complete addition and incomplete addition inside circuits.
#include "ecc_test_support.hpp"

namespace {

using namespace ecc_test;
using vird2_proofs::assigned_evaluate;

constexpr std::uint32_t kAddK = 11;

// A missing point becomes an unknown value, so the same synthesis body serves with and without a
// witness.
PlonkResult<EccAssignedPoint> witness(const EccChip& chip, Layouter& l, const std::optional<MoraviAffine>& p) {
  return witness_point(chip, l, p ? Value<MoraviAffine>::known(*p) : Value<MoraviAffine>::unknown());
}

TEST(EccWitnessPoint, IdentityAndCurvePointsAreAcceptedOffCurvePairsAreNot) {
  const MoraviAffine p = rand_point();
  struct Case {
    const char* name;
    MoraviAffine point;
    // Selects the non-identity witness, whose gate has a plain on_curve constraint and so leaves
    // no way out for zero coordinates.
    bool non_id;
    std::vector<std::string> failing;  // constraints expected to fail
  };
  // For a given x the curve holds just y and -y, so y + 1 is off the curve unless y = -1/2, which
  // a random point has with negligible chance.
  const MoraviAffine off{p.x, p.y + Fp::one()};
  // Each constraint of the plain gate excuses one zero coordinate. An off-curve point with no zero
  // breaks both; (0, y) satisfies "x == 0 v on_curve" through its x and breaks just the one for y.
  const std::vector<Case> cases = {
      {"curve point", p, false, {}},
      {"identity", MoraviAffine{}, false, {}},
      {"curve point, non-identity", p, true, {}},
      {"off-curve", off, false, {"x == 0 v on_curve", "y == 0 v on_curve"}},
      {"off-curve, non-identity", off, true, {"on_curve"}},
      {"x = 0 only", MoraviAffine{Fp::zero(), p.y}, false, {"y == 0 v on_curve"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run_mock(kAddK, [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
      if (c.non_id) {
        auto r = witness_point_non_id(chip, l, Value<MoraviAffine>::known(c.point));
        if (!r.ok()) return platform::err(std::move(r).error());
        EXPECT_EQ(cell_point(r.value().to_point()), c.point);
        return {};
      }
      auto r = witness(chip, l, c.point);
      if (!r.ok()) return platform::err(std::move(r).error());
      EXPECT_EQ(cell_point(r.value()), c.point);
      // Only (0, 0) is the identity, written in the zero form; (0, y) stays plain.
      const auto form =
          c.point == MoraviAffine{} ? vird2_proofs::Assigned::Kind::Zero : vird2_proofs::Assigned::Kind::Trivial;
      EXPECT_EQ(r.value().x.value.get().kind, form);
      EXPECT_EQ(r.value().y.value.get().kind, form);
      return {};
    });
    // An off-curve point still lays out without an error; it is the gate that rejects it, so the
    // failures are examined separately.
    ASSERT_TRUE(o.status.ok());
    // The count is compared as well as the names, which rules out failures that the case doesn't
    // list.
    EXPECT_EQ(o.failures.size(), c.failing.size()) << ::testing::PrintToString(o.failures);
    for (const auto& f : c.failing)
      EXPECT_TRUE(fails(o.failures, c.non_id ? "witness non-identity point" : "witness point", f)) << f;
  }
}

TEST(EccWitnessPoint, TheIdentityIsWitnessedAsZeroVariantsOtherPointsAsPlainValues) {
  using K = Assigned::Kind;
  const MoraviAffine p = rand_point();
  // Comparing points can't show in which form a zero coordinate is stored, so the kind of each
  // cell is checked next to the point's value.
  for (const auto& [point, kind] : {std::pair{MoraviAffine{}, K::Zero}, std::pair{p, K::Trivial}}) {
    const Outcome o = run_mock(kAddK, [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
      auto r = witness(chip, l, point);
      if (!r.ok()) return platform::err(std::move(r).error());
      EXPECT_EQ(r.value().x.value.get().kind, kind);
      EXPECT_EQ(r.value().y.value.get().kind, kind);
      EXPECT_EQ(cell_point(r.value()), point);
      return {};
    });
    ASSERT_TRUE(o.status.ok());
  }
}

// The refusal comes during synthesis, before any gate is checked, so the test looks at the status
// and not at a list of failures.
TEST(EccWitnessPoint, NonIdentityWitnessRefusesTheIdentity) {
  const Outcome o = run_mock(kAddK, [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
    auto r = witness_point_non_id(chip, l, Value<MoraviAffine>::known(MoraviAffine{}));
    if (!r.ok()) return platform::err(std::move(r).error());
    return {};
  });
  ASSERT_FALSE(o.status.ok());
  EXPECT_EQ(o.status.error().kind, PlonkError::Kind::Synthesis);
}

// P + Q through the chip, compared with the native sum; returns the failures.
CompleteAddConfig g_add_config;

// Lays out one addition and returns the broken constraints. out is written just when the sum is
// known, so it keeps its old value in a run without points. As a side effect g_add_config receives
// the chip's addition columns, which a caller needs to find the sum's cells afterwards; keep
// receives the whole outcome for the same purpose.
std::vector<std::string> add_case(const std::optional<MoraviAffine>& p, const std::optional<MoraviAffine>& q,
                                  MoraviAffine* out, Outcome* keep = nullptr) {
  const Outcome o = run_mock(kAddK, [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
    g_add_config = chip.config.add;
    auto pa = witness(chip, l, p);
    auto qa = witness(chip, l, q);
    if (!pa.ok() || !qa.ok()) return platform::err(PlonkError::of(PlonkError::Kind::Synthesis));
    auto r = complete_add_region(chip.config.add, l, pa.value(), qa.value());
    if (!r.ok()) return platform::err(std::move(r).error());
    if (out && r.value().x.value.is_known()) *out = cell_point(r.value());
    return {};
  });
  EXPECT_TRUE(o.status.ok());
  if (keep) *keep = o;
  return o.failures;
}

TEST(EccCompleteAdd, EveryCaseMatchesTheNativeSum) {
  const MoraviAffine p = rand_point(), q = rand_point();
  const MoraviAffine id{};
  struct Case {
    const char* name;
    MoraviAffine a, b;
  };
  // The cases cover different x, equal points, equal x with opposite y, and the identity on either
  // side or on both. Complete addition has to accept them all with one gate.
  const std::vector<Case> cases = {
      {"P + Q", p, q}, {"P + P", p, p}, {"P + (-P)", p, -p}, {"O + Q", id, q}, {"P + O", p, id}, {"O + O", id, id},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at (1, 1) because a default point is the identity. If the sum were never written, "O
    // + O" and "P + (-P)" would otherwise still match.
    MoraviAffine r{Fp::one(), Fp::one()};
    const auto failures = add_case(c.a, c.b, &r);
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
    EXPECT_EQ(r, add_native(c.a, c.b));
  }
}

// A sum is held as a ratio, which postpones the inversion. The chain feeds such sums back in as
// the first operand, as both operands and next to a plain point, so each of these paths must cope
// with a ratio.
TEST(EccCompleteAdd, SumsOfSumsStayRationalUntilEvaluated) {
  const MoraviAffine p = rand_point(), q = rand_point(), s = rand_point();
  MoraviAffine r;
  const Outcome o = run_mock(kAddK, [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
    auto pa = witness(chip, l, p).value();
    auto qa = witness(chip, l, q).value();
    auto sa = witness(chip, l, s).value();
    auto pq = complete_add_region(chip.config.add, l, pa, qa).value();
    EXPECT_EQ(pq.x.value.get().kind, Assigned::Kind::Rational);
    auto pqp = complete_add_region(chip.config.add, l, pq, pa).value();   // (P + Q) + P
    auto dbl = complete_add_region(chip.config.add, l, pqp, pqp).value();  // doubling a ratio
    // Despite its name, neg holds the last sum, 2((P + Q) + P) + S, and not a negation. The native
    // steps below follow the same order.
    auto neg = complete_add_region(chip.config.add, l, dbl, sa).value();
    r = cell_point(neg);
    return {};
  });
  ASSERT_TRUE(o.status.ok());
  EXPECT_TRUE(o.failures.empty()) << ::testing::PrintToString(o.failures);
  const MoraviAffine pqp = add_native(add_native(p, q), p);
  EXPECT_EQ(r, add_native(add_native(pqp, pqp), s));
}

// Each case has the input shape under which the named constraint ties down the sum's x, so a wrong
// x has to break that very constraint.
TEST(EccCompleteAdd, AWrongSumFailsTheGate) {
  const MoraviAffine p = rand_point(), q = rand_point();
  const MoraviAffine id{};
  struct Case {
    const char* name;
    MoraviAffine a, b;
    std::string constraint;
  };
  const std::vector<Case> cases = {
      {"P + Q", p, q, "3a"}, {"O + Q", id, q, "4a"}, {"P + O", p, id, "5a"}, {"P + (-P)", p, -p, "6a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o;
    MoraviAffine r;
    // Must come before the search below: this call fills g_add_config and gives o the assignment
    // that is then altered.
    ASSERT_TRUE(add_case(c.a, c.b, &r, &o).empty());
    // Move the sum's x cell (x_qr on the row after the only q_add row) off its value.
    auto& a = *o.assignment;
    std::size_t row = 0;
    while (!a.selectors[g_add_config.q_add.index][row]) ++row;
    // Adding one always gives a different field element. For P + (-P) the sum is the identity, so
    // x goes from 0 to 1.
    a.advice[g_add_config.x_qr.index][row + 1] = Assigned::trivial(r.x + Fp::one());
    const auto f = mock_verify(*o.cs, a);
    EXPECT_TRUE(fails(f, "complete addition", c.constraint)) << ::testing::PrintToString(f);
  }
}

// P + P is a special case for the values, yet it must give the same selectors and as many copies
// as a run that knows nothing about its points. Otherwise keys made without a witness wouldn't
// fit.
TEST(EccCompleteAdd, UnknownValuesLayOutTheSameCells) {
  const MoraviAffine p = rand_point();
  Outcome known, unknown;
  add_case(p, p, nullptr, &known);
  add_case(std::nullopt, std::nullopt, nullptr, &unknown);
  EXPECT_EQ(known.assignment->selectors, unknown.assignment->selectors);
  ASSERT_EQ(known.assignment->copies.size(), unknown.assignment->copies.size());
  // Two points with two coordinates each are copied into the addition, which makes four.
  EXPECT_EQ(known.assignment->copies.size(), 4u);
}

TEST(EccIncompleteAdd, DistinctPointsAddExceptionalOnesAreRefused) {
  const MoraviAffine p = rand_point(), q = rand_point();
  struct Case {
    const char* name;
    MoraviAffine a, b;
    bool refused;
  };
  // P + P and P + (-P) both have equal x-coordinates, for which the incomplete formula would
  // divide by x_q - x_p = 0. They are refused during synthesis and not left to the gate.
  const std::vector<Case> cases = {{"P + Q", p, q, false}, {"P + P", p, p, true}, {"P + (-P)", p, -p, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MoraviAffine r;
    const Outcome o = run_mock(kAddK, [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
      auto pa = witness_point_non_id(chip, l, Value<MoraviAffine>::known(c.a)).value();
      auto qa = witness_point_non_id(chip, l, Value<MoraviAffine>::known(c.b)).value();
      auto sum = l.lay_out_region("incomplete", [&](RegionHandle& reg) {
        return incomplete_add_assign(chip.config.add_incomplete, pa, qa, 0, reg);
      });
      if (!sum.ok()) return platform::err(std::move(sum).error());
      r = cell_point(sum.value().to_point());
      return {};
    });
    if (c.refused) {
      ASSERT_FALSE(o.status.ok());
      EXPECT_EQ(o.status.error().kind, PlonkError::Kind::Synthesis);
      // A refused addition has no sum, so r was never set and the checks below don't apply.
      continue;
    }
    ASSERT_TRUE(o.status.ok());
    EXPECT_TRUE(o.failures.empty()) << ::testing::PrintToString(o.failures);
    EXPECT_EQ(r, add_native(c.a, c.b));
    // Shows that the gate is really active: with the sum's y raised by one, the y_r constraint has
    // to fail.
    EXPECT_TRUE(fails(o.tamper(r.y, r.y + Fp::one()), "incomplete addition", "y_r"));
  }
}

TEST(EccCompleteAdd, ProofOfAdditionsVerifies) {
  const MoraviAffine p = rand_point(), q = rand_point();
  ecc_test::ProofCircuit circuit;
  circuit.synth = [&](const EccChip& chip, Layouter& l, bool w) -> PlonkStatus {
    // w is false while the keys are made, and the points are then left out. p and q are captured
    // by reference and outlive the circuit.
    auto pa = witness(chip, l, w ? std::optional(p) : std::nullopt);
    if (!pa.ok()) return platform::err(std::move(pa).error());
    auto qa = witness(chip, l, w ? std::optional(q) : std::nullopt);
    if (!qa.ok()) return platform::err(std::move(qa).error());
    auto s = complete_add_region(chip.config.add, l, pa.value(), qa.value());
    if (!s.ok()) return platform::err(std::move(s).error());
    // The sum is added to itself, so the proof also covers a doubling whose input is the output of
    // an earlier addition.
    return complete_add_region(chip.config.add, l, s.value(), s.value()).ok() ? PlonkStatus{}
                                                                             : platform::err(PlonkError::of(PlonkError::Kind::Synthesis));
  };
  const PlonkStatus st = keygen_prove_verify(kAddK, circuit);
  EXPECT_TRUE(st.ok()) << vird2_proofs::debug(st.error());
}

}  // namespace

namespace {

using namespace ecc_test;

// Repeats the off-curve case of the mock test with a real proof. The witness function lays the
// point out without complaint, so it's left to the curve constraints to make the proof fail.
TEST(EccWitnessPoint, ProofOfAnOffCurvePointFailsVerification) {
  const MoraviAffine p = rand_point();
  const MoraviAffine off{p.x, p.y + Fp::one()};
  ecc_test::ProofCircuit circuit;
  circuit.synth = [&](const EccChip& chip, Layouter& l, bool w) -> PlonkStatus {
    auto r = witness_point(chip, l, w ? Value<MoraviAffine>::known(off) : Value<MoraviAffine>::unknown());
    return r.ok() ? PlonkStatus{} : platform::err(std::move(r).error());
  };
  const PlonkStatus st = keygen_prove_verify(11, circuit);
  ASSERT_FALSE(st.ok());
  // The kind matters: a Synthesis error would mean that the point was refused during layout and
  // that the constraints were never put to the test.
  EXPECT_EQ(st.error().kind, PlonkError::Kind::ConstraintSystemFailure);
}

}  // namespace
