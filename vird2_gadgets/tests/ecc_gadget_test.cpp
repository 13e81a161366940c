// Gadget operations: chip checks, the value-commitment combination, and misuse.
#include "ecc_test_support.hpp"
#include "vird2_gadgets/ecc.hpp"

namespace {

using namespace ecc_test;

// The circuit has 2^11 = 2048 rows.
constexpr std::uint32_t kGadgetK = 11;

// Places v in a region of its own, at row 0 of the column, and returns the assigned cell. The
// gadgets below take their base-field scalars, magnitudes and signs as such cells, not as bare
// values. A failure is passed on as a result for the caller to check.
PlonkResult<CellF> load(Layouter& l, const Column& col, const Fp& v) {
  return l.lay_out_region("load", [&](RegionHandle& r) {
    return r.put_advice("load", col, 0, [&] { return Value<Fp>::known(v); });
  });
}

TEST(EccGadget, ValueCommitmentCombinesShortAndFullWidthProducts) {
  // [sign * v] (short entry 0) + [rcv] (full-width entry 2), in that order.
  const std::uint64_t v = 1234567;
  const Fq rcv = rand_fq();
  // Filled inside the synthesis closure and compared only after the run, once the status is known
  // to be good.
  MoraviAffine out;
  const Outcome o = run_mock(kGadgetK, [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
    auto m = load(l, chip.config.advices[0], Fp::from_u64(v));
    // The sign travels in a cell of its own as 1 or -1, apart from the magnitude. With -1 here the
    // product is [-1234567] of the short base.
    auto s = load(l, chip.config.advices[1], -Fp::one());
    if (!m.ok() || !s.ok()) return platform::err(PlonkError::of(PlonkError::Kind::Synthesis));
    const GadgetFixedBaseShort vbase{chip, EccFixedBases::short_signed(0)};
    // mul returns a pair: the product point first, then the scalar it used. Only the point is
    // needed here.
    auto value = vbase.mul(l, GadgetScalarFixedShort::from_cells(chip, m.value(), s.value()));
    if (!value.ok()) return platform::err(std::move(value).error());
    const GadgetFixedBaseFull rbase{chip, EccFixedBases::full_width(2)};
    auto blind = rbase.mul(l, GadgetScalarFixed::from_value(chip, Value<Fq>::known(rcv)));
    if (!blind.ok()) return platform::err(std::move(blind).error());
    // Both operands were built on the same chip, which the gadgets require; operands of two
    // different chips stop synthesis.
    auto cv = value.value().first.add(l, blind.value().first);
    if (!cv.ok()) return platform::err(std::move(cv).error());
    out = cell_point(cv.value().inner);
    return {};
  });
  // A good status says only that synthesis finished. Constraints that do not hold are listed in
  // failures, so both have to be checked.
  ASSERT_TRUE(o.status.ok());
  EXPECT_TRUE(o.failures.empty()) << ::testing::PrintToString(o.failures);
  // Repeats the sum outside the circuit. The sign of -1 appears as the negated scalar -v in Fq.
  const MoraviAffine expect = add_native(mul_native(fixed_base_point(EccFixedBases::short_signed(0)), -Fq::from_u64(v)),
                                         mul_native(fixed_base_point(EccFixedBases::full_width(2)), rcv));
  EXPECT_EQ(out, expect);
}

// Runs every operation in one circuit, so the regions also have to fit beside each other. Results
// are unwrapped on the spot because these inputs are valid; a failure would stop the test at that
// call.
TEST(EccGadget, PointOperationsMatchNativeArithmetic) {
  const MoraviAffine p = rand_point(), q = rand_point();
  const Fp alpha = rand_fp(), beta = rand_fp();
  MoraviAffine sum, prod, base_field, reuse_a, reuse_b;
  const Outcome o = run_mock(kGadgetK, [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
    auto pn = GadgetNonIdPoint::witness(chip, l, Value<MoraviAffine>::known(p)).value();
    auto qp = GadgetPoint::witness(chip, l, Value<MoraviAffine>::known(q)).value();
    sum = cell_point(pn.add(l, qp).value().inner);
    // The same point may be used again.
    auto again = qp.add(l, pn).value();
    // Adding in the other order must give the same point, and it uses qp and pn a second time.
    EXPECT_EQ(cell_point(again.inner), sum);
    auto a = load(l, chip.config.advices[0], alpha).value();
    auto [product, scalar] = pn.mul(l, GadgetScalarVar::from_base(chip, a)).value();
    // The scalar handed back is the very cell that was loaded, so later uses stay bound to the
    // same alpha and not to a second witness of it.
    EXPECT_EQ(scalar.inner.cell.cell, a.cell);
    prod = cell_point(product.inner);
    auto b = load(l, chip.config.advices[1], beta).value();
    base_field = cell_point(GadgetFixedBaseField{chip, EccFixedBases::base_field(0)}.mul(l, b).value().inner);
    // One full-width base multiplied twice by fresh scalars.
    const GadgetFixedBaseFull base{chip, EccFixedBases::full_width(1)};
    // Each multiplication gets a scalar of its own, because using a returned full-width scalar
    // again is not implemented.
    reuse_a = cell_point(base.mul(l, GadgetScalarFixed::from_value(chip, Value<Fq>::known(Fq::from_u64(3)))).value().first.inner);
    reuse_b = cell_point(base.mul(l, GadgetScalarFixed::from_value(chip, Value<Fq>::known(Fq::from_u64(5)))).value().first.inner);
    return {};
  });
  ASSERT_TRUE(o.status.ok());
  EXPECT_TRUE(o.failures.empty()) << ::testing::PrintToString(o.failures);
  EXPECT_EQ(sum, add_native(p, q));
  // alpha is an Fp element while native multiplication takes an Fq scalar, so it is converted
  // first.
  EXPECT_EQ(prod, mul_native(p, fp_as_fq(alpha)));
  EXPECT_EQ(base_field, mul_native(fixed_base_point(EccFixedBases::base_field(0)), fp_as_fq(beta)));
  const MoraviAffine g = fixed_base_point(EccFixedBases::full_width(1));
  EXPECT_EQ(reuse_a, mul_native(g, Fq::from_u64(3)));
  EXPECT_EQ(reuse_b, mul_native(g, Fq::from_u64(5)));
}

// Wrong use of the gadgets ends in a panic, not in a returned PlonkError. In each case the set-up
// calls are valid and only the last call is at fault, so its result is discarded.
TEST(EccGadget, MisuseStopsSynthesis) {
  const MoraviAffine p = rand_point();
  struct Case {
    const char* name;
    std::function<void(const EccChip&, Layouter&)> body;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"operands of two chips",
       [&](const EccChip& chip, Layouter& l) {
         EccChip other = chip;
         // The copy differs from chip in its version alone. That is enough to make the chips
         // unequal, and the expected text comes from printing the second one.
         other.circuit_version = EccCircuitVersion::InsecureUnanchoredBase;
         auto pn = GadgetNonIdPoint::witness(chip, l, Value<MoraviAffine>::known(p)).value();
         auto a = load(l, chip.config.advices[0], Fp::one()).value();
         (void)pn.mul(l, GadgetScalarVar::from_base(other, a));
       },
       "circuit_version: InsecureUnanchoredBase"},
      {"full-width variable scalar",
       [&](const EccChip& chip, Layouter& l) {
         auto pn = GadgetNonIdPoint::witness(chip, l, Value<MoraviAffine>::known(p)).value();
         (void)pn.mul(l, GadgetScalarVar{chip, EccVarScalar::full_width()});
       },
       "not yet implemented"},
      {"reused full-width scalar",
       [&](const EccChip& chip, Layouter& l) {
         const GadgetFixedBaseFull base{chip, EccFixedBases::full_width(0)};
         // The first multiplication has to succeed, since it supplies the scalar that is then
         // passed in again.
         auto first = base.mul(l, GadgetScalarFixed::from_value(chip, Value<Fq>::known(Fq::one()))).value();
         (void)base.mul(l, first.second);
       },
       "not yet implemented: unimplemented for vird2_gadgets v0.1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_PANIC(run_mock(kGadgetK,
                          [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
                            c.body(chip, l);
                            // Reached only if the body did not stop. The run then ends normally
                            // and EXPECT_PANIC fails.
                            return {};
                          }),
                 c.text);
  }
}

// Goes through key generation, proving and verification, where the other tests only run the mock
// checker.
TEST(EccGadget, ProofUnderTheTwoPassPlannerVerifies) {
  const MoraviAffine p = rand_point();
  const Fp alpha = rand_fp();
  const Fq rcv = rand_fq();
  ProofCircuit circuit;
  circuit.v1 = true;
  // With w false each witness is unknown, yet the same regions are laid out in the same order. The
  // layout must not depend on w, or the keys would describe a different circuit from the one being
  // proved.
  circuit.synth = [&](const EccChip& chip, Layouter& l, bool w) -> PlonkStatus {
    auto pn = GadgetNonIdPoint::witness(chip, l, w ? Value<MoraviAffine>::known(p) : Value<MoraviAffine>::unknown());
    if (!pn.ok()) return platform::err(std::move(pn).error());
    auto a = l.lay_out_region("alpha", [&](RegionHandle& r) {
      return r.put_advice("alpha", chip.config.advices[0], 0,
                          [&] { return w ? Value<Fp>::known(alpha) : Value<Fp>::unknown(); });
    });
    if (!a.ok()) return platform::err(std::move(a).error());
    auto prod = pn.value().mul(l, GadgetScalarVar::from_base(chip, a.value()));
    if (!prod.ok()) return platform::err(std::move(prod).error());
    const GadgetFixedBaseFull base{chip, EccFixedBases::full_width(2)};
    auto blind = base.mul(l, GadgetScalarFixed::from_value(chip, w ? Value<Fq>::known(rcv) : Value<Fq>::unknown()));
    if (!blind.ok()) return platform::err(std::move(blind).error());
    auto sum = prod.value().first.add(l, blind.value().first);
    return sum.ok() ? PlonkStatus{} : platform::err(std::move(sum).error());
  };
  const PlonkStatus st = keygen_prove_verify(kGadgetK, circuit);
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // good status.
  EXPECT_TRUE(st.ok()) << vird2_proofs::debug(st.error());
}

TEST(EccGadget, NotEnoughRowsIsReturnedAsAnError) {
  // At k = 7 the 137-row multiplication region does not fit.
  const MoraviAffine p = rand_point();
  // 2^7 = 128 rows, fewer than the 137 needed. Each step returns its error unchanged, so the kind
  // checked below is the one first reported.
  const Outcome o = run_mock(
      7,
      [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
        auto pn = GadgetNonIdPoint::witness(chip, l, Value<MoraviAffine>::known(p));
        if (!pn.ok()) return platform::err(std::move(pn).error());
        auto a = load(l, chip.config.advices[0], Fp::one());
        if (!a.ok()) return platform::err(std::move(a).error());
        auto r = pn.value().mul(l, GadgetScalarVar::from_base(chip, a.value()));
        return r.ok() ? PlonkStatus{} : platform::err(std::move(r).error());
      },
      EccCircuitVersion::AnchoredBase, false, false);
  // Stops here if synthesis succeeded, because there would be no error to read on the next line.
  ASSERT_FALSE(o.status.ok());
  EXPECT_EQ(o.status.error().kind, PlonkError::Kind::NotEnoughRowsAvailable);
}

}  // namespace
