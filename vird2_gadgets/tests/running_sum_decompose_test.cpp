// The 3-bit running-sum decomposition and the bit helpers beneath it.
#include "ecc_test_support.hpp"
#include "vird2_gadgets/utilities/lookup_range_check.hpp"

using vird2_gadgets::RunningSumConfig;
using vird2_proofs::Layouter;
using vird2_proofs::PlonkStatus;
using vird2_proofs::RegionHandle;
using vird2_proofs::Value;
using vird2_proofs::Column;
using vird2_proofs::ConstraintSystem;
using vird2_proofs::Fp;

namespace {

using ecc_test::pow2;

// Builds one constraint system with a witness column for alpha and the running-sum gate. Each
// run() lays alpha out in a new mock assignment and returns the failures, an empty list meaning
// that the circuit accepts.
struct DecomposeCircuit {
  std::shared_ptr<ConstraintSystem> cs = std::make_shared<ConstraintSystem>();
  RunningSumConfig config;
  Column input;
  DecomposeCircuit() {
    input = cs->new_advice_column();
    cs->enable_copy_constraints(input);
    const Column constants = cs->new_fixed_column();
    cs->allow_constants(constants);
    const auto q = cs->new_selector();
    config = vird2_gadgets::setup_running_sum(*cs, q, cs->new_advice_column());
  }
  // alpha witnessed, then decomposed in a region at the given offset.
  std::vector<std::string> run(const Value<Fp>& alpha, std::size_t bits, std::size_t windows, std::size_t offset,
                               vird2_gadgets::RunningSum* out = nullptr,
                               std::shared_ptr<ecc_test::MockAssignment>* keep = nullptr) const {
    auto mock = std::make_shared<ecc_test::MockAssignment>(8, *cs);
    const PlonkStatus st = vird2_proofs::single_pass_lay_out(*mock, cs->constants, [&](Layouter& l) -> PlonkStatus {
      auto a = vird2_gadgets::load_private_value(l, input, alpha);
      if (!a.ok()) return platform::err(std::move(a).error());
      return l.lay_out_region("decompose", [&](RegionHandle& r) -> PlonkStatus {
        auto zs = vird2_gadgets::decompose_copied_alpha(config, r, offset, a.value(), true, bits, windows);
        if (!zs.ok()) return platform::err(std::move(zs).error());
        // Stored during layout, before any constraint is checked, so callers can read the running
        // sum even when verification then fails, as in the 2^64 case.
        if (out) *out = std::move(zs).value();
        return {};
      });
    });
    if (keep) *keep = mock;
    // A one-entry list, so callers that only test for emptiness count a layout error as a failure
    // too.
    if (!st.ok()) return {"layout error"};
    return ecc_test::mock_verify(*cs, *mock);
  }
};

}  // namespace

TEST(RunningSumDecompose, WindowsRecomposeTheElement) {
  const DecomposeCircuit c;
  const std::uint64_t u = ecc_test::rng()();
  struct Case {
    Fp alpha;
    std::size_t bits, windows, offset;
    bool passes;
  };
  // Twenty-two 3-bit windows span 66 bits, so 2^64 would fit them; it fails because the windows
  // come from its low 64 bits, which are all zero, leaving z_22 = 2^64 / 8^22 = 1/4 in the field.
  // For 255 bits, 85 windows fit exactly.
  const std::vector<Case> cases = {
      {Fp::from_u64(u), 64, 22, 0, true},
      {Fp::from_u64(~std::uint64_t{0}), 64, 22, 3, true},
      {Fp::zero(), 64, 22, 0, true},
      {ecc_test::rand_fp(), 255, 85, 1, true},
      {-Fp::one(), 255, 85, 0, true},
      {pow2(64), 64, 22, 0, false},  // z_22 is not zero
  };
  for (const Case& k : cases) {
    vird2_gadgets::RunningSum zs;
    std::shared_ptr<ecc_test::MockAssignment> mock;
    const auto failures = c.run(Value<Fp>::known(k.alpha), k.bits, k.windows, k.offset, &zs, &mock);
    EXPECT_EQ(failures.empty(), k.passes) << k.bits << "/" << k.offset;
    ASSERT_EQ(zs.size(), k.windows + 1);
    // alpha = sum k_i 8^i + 8^n z_n, with each k_i = z_i - 8 z_(i+1) in 0..7.
    Fp acc = Fp::zero(), weight = Fp::one();
    for (std::size_t i = 0; i < k.windows; ++i) {
      const Fp w = zs[i].value.get() - Fp::from_u64(8) * zs[i + 1].value.get();
      EXPECT_TRUE(w.to_canonical()[0] < 8 && w.to_canonical()[1] == 0);
      acc = acc + w * weight;
      weight = weight * Fp::from_u64(8);
    }
    // The weighted sum telescopes to z_0, so this proves that z_0 is alpha whatever the later
    // values are, and it holds in the failing case too. The later z_i are pinned by the range test
    // on w.
    EXPECT_EQ(acc + weight * zs.back().value.get(), k.alpha);
    EXPECT_EQ(mock->selector_rows(c.config.q_range_check), k.windows);
    // The row is absolute, so this expects the region to start at row 0.
    EXPECT_TRUE(mock->selectors[c.config.q_range_check.index][k.offset]);
  }
}

TEST(RunningSumDecompose, TooManyWindowsAndMisfitCountsStop) {
  const DecomposeCircuit c;
  // For 64 bits, 22 windows cover 66 and are accepted, but 23 would cover 69; for 255 bits, 86
  // would cover 258. Both leave at least one whole window spare and are refused.
  EXPECT_THROW(c.run(Value<Fp>::known(Fp::one()), 64, 23, 0), platform::Panic);
  EXPECT_THROW(c.run(Value<Fp>::known(Fp::one()), 255, 86, 0), platform::Panic);
  // 21 windows fit the bound but not a known 64-bit word; unknown alpha lays out regardless.
  EXPECT_THROW(c.run(Value<Fp>::known(Fp::one()), 64, 21, 0), platform::Panic);
  vird2_gadgets::RunningSum zs;
  c.run(Value<Fp>(), 64, 21, 0, &zs);
  EXPECT_EQ(zs.size(), 22u);
  EXPECT_FALSE(zs.back().value.is_known());
}

TEST(RunningSumDecompose, GateRejectsAWindowOutOfRange) {
  const DecomposeCircuit c;
  vird2_gadgets::RunningSum zs;
  std::shared_ptr<ecc_test::MockAssignment> mock;
  ASSERT_TRUE(c.run(Value<Fp>::known(Fp::from_u64(0x1234)), 64, 22, 0, &zs, &mock).empty());
  // z_1 lowered by one makes window 0 exceed 7; raised, window 0 goes negative.
  std::size_t row = 0;
  while (!mock->selectors[c.config.q_range_check.index][row]) ++row;
  ASSERT_EQ(mock->cell(c.config.z, row + 1), zs[1].value.get());
  // For 0x1234 = 4660, z_1 is 582 and window 0 is 4660 - 8 * 582 = 4; the two changes make it 12
  // and -4. Window 1 goes from 6 to 5 or 7, still in range, so window 0 alone breaks the gate.
  for (const Fp delta : {-Fp::one(), Fp::one()}) {
    const auto saved = mock->advice[c.config.z.index][row + 1];
    // Computed from zs[1] and not from the cell, so the two changes never add up.
    mock->advice[c.config.z.index][row + 1] = vird2_proofs::Assigned::trivial(zs[1].value.get() + delta);
    EXPECT_TRUE(ecc_test::fails(ecc_test::mock_verify(*c.cs, *mock), "range check"));
    mock->advice[c.config.z.index][row + 1] = saved;
  }
}

TEST(BitRangeHelpers, RangesAndWindows) {
  const Fp e = ecc_test::rand_fp();
  EXPECT_EQ(vird2_gadgets::bit_range_value(e, 0, 255), e);
  // The end bit is exclusive, so 5 to 5 is an empty range and gives zero.
  EXPECT_EQ(vird2_gadgets::bit_range_value(e, 5, 5), Fp::zero());
  // 2^254 + 2^250 exceeds the modulus, so the bits are read from a value below 2^254.
  EXPECT_EQ(vird2_gadgets::bit_range_value(pow2(253) + pow2(250), 250, 255), Fp::from_u64(9));
  EXPECT_EQ(vird2_gadgets::bit_range_value(pow2(254), 254, 255), Fp::one());
  EXPECT_THROW((void)vird2_gadgets::bit_range_value(e, 0, 256), platform::Panic);

  struct Case {
    Fp value;
    std::size_t bits, width;
    std::vector<std::uint8_t> expect_prefix;
    std::size_t count;
  };
  // Windows are listed from the least significant up: 0b101110 in 2-bit windows is 10, 11, 10. A
  // partial top window counts, so 64 bits at width 3 make 22.
  const std::vector<Case> cases = {
      {Fp::one(), 64, 3, {1, 0, 0}, 22},
      {Fp::from_u64(0xAB), 8, 8, {0xAB}, 1},
      {Fp::from_u64(0b101110), 6, 2, {0b10, 0b11, 0b10}, 3},
  };
  for (const Case& k : cases) {
    const auto w = vird2_gadgets::split_windows(k.value, k.bits, k.width);
    ASSERT_EQ(w.size(), k.count);
    for (std::size_t i = 0; i < k.expect_prefix.size(); ++i) EXPECT_EQ(w[i], k.expect_prefix[i]);
  }
  // 2^63 in 3-bit windows: window 21 holds bit 63 alone.
  const auto top = vird2_gadgets::split_windows(Fp::from_u64(std::uint64_t{1} << 63), 64, 3);
  for (std::size_t i = 0; i < 22; ++i) EXPECT_EQ(top[i], i == 21 ? 1 : 0);
  // 255-bit windows recompose the element.
  const auto all = vird2_gadgets::split_windows(e, 255, 3);
  ASSERT_EQ(all.size(), 85u);
  Fp acc = Fp::zero();
  // Horner's rule from the top window down; i is tested before it is lowered, so window 0 is still
  // visited.
  for (std::size_t i = all.size(); i-- > 0;) acc = acc * Fp::from_u64(8) + Fp::from_u64(all[i]);
  EXPECT_EQ(acc, e);
  EXPECT_THROW((void)vird2_gadgets::split_windows(e, 64, 9), platform::Panic);
}

TEST(RunningSumDecompose, TextFormListsEveryFieldInOrder) {
  const DecomposeCircuit c;
  const std::string text = vird2_gadgets::debug(c.config);
  EXPECT_EQ(text.rfind("RunningSumConfig { q_range_check: ", 0), 0u) << text;
  const std::string tail = ", _marker: PhantomData<marso_curves::fields::fp::Fp> }";
  // Without this check a short text would make the unsigned subtraction below wrap.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_NE(text.find(", z: Column { "), std::string::npos) << text;
}
