// The in-circuit commit-ivk derivation against the native one, and its canonicity gate.
#include <corvantile/corvantile.hpp>

#include "corvantile_test_support.hpp"

using namespace corv_test;

namespace {

constexpr std::uint32_t kCommitIvkK = 11;

using ecc_test::pow2;

struct CommitIvkInputs {
  Fp ak, nk;
  Fq rivk;
};

Synth ivk_synth(const CommitIvkInputs& in, bool known, Value<Fp>* out) {
  return [=](const Config& c, const vird2_gadgets::ecc::EccChip& ecc, Layouter& l) -> PlonkStatus {
    auto kv = [known](const auto& x) {
      using T = std::decay_t<decltype(x)>;
      return known ? Value<T>::known(x) : Value<T>();
    };
    const vird2_proofs::Column col = c.corv1.witness_pieces;
    auto ak = witness(l, col, kv(in.ak));
    auto nk = witness(l, col, kv(in.nk));
    if (!ak.ok() || !nk.ok()) return platform::err(vird2_proofs::PlonkError::of(vird2_proofs::PlonkError::Kind::Synthesis));
    auto ivk = vird2_gadgets::tesmara_commit_ivk_gadget(
        vc::CorvantileChip{c.corv1}, ecc, c.commit_ivk, l, ak.value(), nk.value(),
        vird2_gadgets::ecc::GadgetScalarFixed::from_value(ecc, kv(in.rivk)));
    if (!ivk.ok()) return platform::err(std::move(ivk).error());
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
    EXPECT_TRUE(r.failures.empty()) << c.name << ": " << r.failures.front();
    const auto native = ::corvantile::tesmara_commit_ivk(in.ak, in.nk, in.rivk);
    ASSERT_EQ(native.present, 1) << c.name;
    ASSERT_TRUE(ivk.is_known());
    EXPECT_EQ(ivk.get(), native.value) << c.name;
  }
}

TEST(CommitIvkGadget, GateRejectsTamperedCells) {
  const MockRun r = run_mock(kCommitIvkK, ivk_synth({ecc_test::rand_fp(), ecc_test::rand_fp(), ecc_test::rand_fq()}, true, nullptr));
  ASSERT_TRUE(r.failures.empty());
  auto& m = *r.mock;
  const auto& cfg = r.config.commit_ivk;
  std::size_t row = 0;
  while (!m.selectors[cfg.q_commit_ivk.index][row]) ++row;
  struct Case {
    std::size_t col, row_off;
    bool set_one;  // set to 1 instead of adding 2 (which no boolean cell survives)
    const char* constraint;
  };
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
    auto& cell = m.advice[cfg.advices[k.col].index][row + k.row_off];
    const auto saved = cell;
    cell = vird2_proofs::Assigned::trivial(k.set_one ? Fp::one() : vird2_proofs::assigned_evaluate(saved) + Fp::from_u64(2));
    EXPECT_TRUE(ecc_test::fails(ecc_test::mock_verify(*r.cs, m), "CommitIvk canonicity check", k.constraint))
        << k.constraint;
    cell = saved;
  }
}

TEST(CommitIvkGadget, KeyGenerationLaysOutTheSameRegions) {
  const CommitIvkInputs in{ecc_test::rand_fp(), ecc_test::rand_fp(), ecc_test::rand_fq()};
  Value<Fp> ivk;
  const MockRun known = run_mock(kCommitIvkK, ivk_synth(in, true, nullptr), true);
  const MockRun unknown = run_mock(kCommitIvkK, ivk_synth(in, false, &ivk), true);
  ASSERT_TRUE(unknown.status.ok());
  EXPECT_TRUE(known.failures.empty());
  EXPECT_FALSE(ivk.is_known());
  EXPECT_EQ(known.mock->selectors, unknown.mock->selectors);
  EXPECT_EQ(known.mock->copies.size(), unknown.mock->copies.size());
}

}  // namespace
