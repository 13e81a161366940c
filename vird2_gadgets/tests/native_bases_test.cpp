// The fixed-base catalogue holds the pool library's own bases: the in-circuit value commitment and
// spend-authorisation key randomisation give exactly what the node and wallet compute natively.
#include <cstdint>
#include <optional>

#include <corvantile/corvantile.hpp>

#include "ecc_test_support.hpp"
#include "reddsa/curve.hpp"
#include "reddsa/reddsa.hpp"
#include "tesmara/note.hpp"
#include "tesmara/value.hpp"
#include "vird2_gadgets/ecc.hpp"

namespace {

using namespace ecc_test;
using tesmara::i128;

constexpr std::uint32_t kNativeBasesK = 11;

MoraviAffine affine(const marso_curves::MoraviPoint& p) { return marso_curves::moravi_point_to_affine(p); }

// Gives one value a region of its own and returns its cell, so the tests can feed the gadgets
// assigned cells as a larger circuit would.
PlonkResult<CellF> load(Layouter& l, const Column& col, const Fp& v) {
  return l.lay_out_region("load", [&](RegionHandle& r) {
    return r.put_advice("load", col, 0, [&] { return Value<Fp>::known(v); });
  });
}

// The catalogue is addressed by kind and index, so a swapped index would still yield a valid point
// but the wrong one. Comparing each entry with the native base catches that.
TEST(NativeBases, CatalogueEntriesAreThePoolLibraryBases) {
  struct Case {
    const char* role;
    FixedBase base;
    MoraviAffine native;
  };
  const MoraviAffine spend_auth = affine(reddsa::redmoravi_spend_auth_base_point());
  // The indices of the two stored blinding bases are crossed: full-width entry 0 is stored_r(1)
  // and entry 1 is stored_r(0). The spend-auth point appears under all three kinds and must be the
  // same point in each.
  const Case cases[] = {
      {"CommitIvk blinding", EccFixedBases::full_width(0), ::corvantile::stored_r(1)},
      {"NoteCommit blinding", EccFixedBases::full_width(1), ::corvantile::stored_r(0)},
      {"value-commitment R", EccFixedBases::full_width(2), affine(tesmara::value_commit_r())},
      {"spend-auth G (full width)", EccFixedBases::full_width(3), spend_auth},
      {"nullifier K", EccFixedBases::base_field(0), affine(tesmara::tesmara_nullifier_base())},
      {"spend-auth G (base field)", EccFixedBases::base_field(1), spend_auth},
      {"value-commitment V", EccFixedBases::short_signed(0), affine(tesmara::value_commit_v())},
      {"spend-auth G (short)", EccFixedBases::short_signed(1), spend_auth},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixed_base_point(c.base), c.native) << c.role;
    // With the identity as base, each scalar would give the same product and the multiplication
    // would bind or hide nothing.
    EXPECT_FALSE(c.native.is_identity_vartime()) << c.role;
  }
  // The stored G encoding and the hash-to-curve point agree.
  EXPECT_EQ(reddsa::MoraviCurve::point_to_bytes(reddsa::redmoravi_spend_auth_base_point()),
            reddsa::redmoravi_spend_auth_base());
}

// Builds v * V + rcv * R from two fixed-base multiplications and one addition, then compares the
// point with the native commitment for the same sum and trapdoor.
TEST(NativeBases, InCircuitValueCommitmentEqualsTheNativeOne) {
  const i128 max = tesmara::kValueSumBound;
  // Covers zero, both signs and both ends of the allowed range. The cast comes before the shift
  // because 2^63 does not fit a signed 64-bit integer.
  const i128 values[] = {0, 1, -1, 1234567, -987654321, max, -max, static_cast<i128>(1) << 63};
  for (const i128 v : values) {
    const tesmara::ValueSum sum = tesmara::ValueSum::from_i128(v).value();
    // The circuit takes the signed sum as two field elements, loaded below as separate cells and
    // passed together to the short scalar.
    const auto form = tesmara::value_sum_circuit_form(sum).value();
    const tesmara::ValueCommitTrapdoor rcv(rand_fq());
    MoraviAffine in_circuit;
    const Outcome o = run_mock(kNativeBasesK, [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
      auto m = load(l, chip.config.advices[0], form.first);
      auto s = load(l, chip.config.advices[1], form.second);
      if (!m.ok() || !s.ok()) return platform::err(PlonkError::of(PlonkError::Kind::Synthesis));
      const GadgetFixedBaseShort vbase{chip, EccFixedBases::short_signed(0)};
      // The multiplication returns a pair, of which only the point in first is used.
      auto value = vbase.mul(l, GadgetScalarFixedShort::from_cells(chip, m.value(), s.value()));
      if (!value.ok()) return platform::err(std::move(value).error());
      const GadgetFixedBaseFull rbase{chip, EccFixedBases::full_width(2)};
      auto blind = rbase.mul(l, GadgetScalarFixed::from_value(chip, Value<Fq>::known(rcv.inner())));
      if (!blind.ok()) return platform::err(std::move(blind).error());
      // For v = 0 the first product is the identity, so this addition has to accept an identity
      // operand.
      auto cv = value.value().first.add(l, blind.value().first);
      if (!cv.ok()) return platform::err(std::move(cv).error());
      // Set as the last step of the closure, so it holds a real result only if the status is ok;
      // the ASSERT below has to come before the comparison.
      in_circuit = cell_point(cv.value().inner);
      return {};
    });
    // The detour through long double is there because std::to_string has no overload for 128-bit
    // integers; the label may be rounded and serves only for messages.
    const auto label = std::to_string(static_cast<long double>(v));
    ASSERT_TRUE(o.status.ok()) << label;
    EXPECT_TRUE(o.failures.empty()) << label << ": " << ::testing::PrintToString(o.failures);
    EXPECT_EQ(in_circuit, affine(tesmara::value_commitment_derive(sum, rcv).inner())) << label;
  }
}

// Computes rk = alpha * G + ak in the circuit. The native side gets there twice, by randomising
// the verification key and by randomising the signing key, which agree because (ask + alpha) * G =
// ask * G + alpha * G.
TEST(NativeBases, InCircuitSpendAuthRandomisationEqualsReddsa) {
  using reddsa::redmoravi::SpendAuthSigningKey;
  for (int i = 0; i < 3; ++i) {
    const SpendAuthSigningKey ask = SpendAuthSigningKey::from_scalar(rand_fq());
    const auto ak = ask.verification_key();
    // The first round uses alpha = 1, where the result is simply ak + G; the others use random
    // scalars.
    const Fq alpha = i == 0 ? Fq::one() : rand_fq();
    MoraviAffine rk;
    const Outcome o = run_mock(kNativeBasesK, [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
      // The key is witnessed as a non-identity point, which a key made from a random scalar is
      // except with negligible probability.
      auto akp = GadgetNonIdPoint::witness(chip, l, Value<MoraviAffine>::known(affine(ak.point())));
      if (!akp.ok()) return platform::err(std::move(akp).error());
      const GadgetFixedBaseFull g{chip, EccFixedBases::full_width(3)};
      auto ag = g.mul(l, GadgetScalarFixed::from_value(chip, Value<Fq>::known(alpha)));
      if (!ag.ok()) return platform::err(std::move(ag).error());
      auto sum = ag.value().first.add(l, akp.value());
      if (!sum.ok()) return platform::err(std::move(sum).error());
      rk = cell_point(sum.value().inner);
      return {};
    });
    ASSERT_TRUE(o.status.ok());
    EXPECT_TRUE(o.failures.empty()) << ::testing::PrintToString(o.failures);
    EXPECT_EQ(rk, affine(reddsa::reddsa_randomize_verification_key(ak, alpha).point())) << i;
    // The randomised signing key signs for exactly that point.
    EXPECT_EQ(rk, affine(ask.randomize(alpha).verification_key().point())) << i;
  }
}

}  // namespace
