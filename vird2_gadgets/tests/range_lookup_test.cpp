// The lookup range check: running-sum words, the strict bound and the short (bit-shift) form.
#include "ecc_test_support.hpp"
#include "vird2_gadgets/utilities/lookup_range_check.hpp"
#include "vird2_proofs/circuit/alternate_form.hpp"

using vird2_gadgets::LookupRangeCheckConfig;
using vird2_gadgets::RunningSum;
using vird2_proofs::Layouter;
using vird2_proofs::PlonkStatus;
using vird2_proofs::Value;
using vird2_proofs::Column;
using vird2_proofs::ConstraintSystem;
using vird2_proofs::Fp;

namespace {

// The circuit shared by the range check tests: one running-sum column, a constants column and the
// lookup table. It is configured once, and each run lays its synthesis out on an assignment of its
// own.
struct RangeCircuit {
  std::shared_ptr<ConstraintSystem> cs = std::make_shared<ConstraintSystem>();
  LookupRangeCheckConfig config;
  Column constants;
  RangeCircuit() {
    // The creation order matters for the text test at the end: this is advice column 0, the
    // constants are fixed column 0, and the table column that follows becomes fixed column 1.
    const Column z = cs->new_advice_column();
    constants = cs->new_fixed_column();
    cs->allow_constants(constants);
    config = vird2_gadgets::setup_lookup_range_check(*cs, z, cs->new_table_column());
  }
  // Lays the synthesis out after the table and returns the failures (or a note of the layout error).
  std::vector<std::string> run(const std::function<PlonkStatus(Layouter&)>& synth,
                               std::shared_ptr<ecc_test::MockAssignment>* keep = nullptr) const {
    auto mock = std::make_shared<ecc_test::MockAssignment>(11, *cs);
    // The table is loaded before the synthesis, because the lookups are checked against its rows
    // in the same assignment.
    const PlonkStatus st = vird2_proofs::single_pass_lay_out(*mock, cs->constants, [&](Layouter& l) -> PlonkStatus {
      BRELM_TRY_VOID(vird2_gadgets::load_range_table(l, config.table_idx));
      return synth(l);
    });
    // Handed over before the status is looked at, so the caller can inspect the assignment even
    // when the layout failed.
    if (keep) *keep = mock;
    // A layout error becomes a single entry that does not begin with "lookup". A test that expects
    // a lookup failure therefore cannot pass because of it.
    if (!st.ok()) return {"layout error"};
    return ecc_test::mock_verify(*cs, *mock);
  }
};

using ecc_test::pow2;

// Tells whether some failure begins with the given prefix; an empty list gives false.
bool any_failure_starts(const std::vector<std::string>& f, const std::string& prefix) {
  for (const auto& s : f)
    if (s.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace

TEST(RangeLookup, ShortCheckAcceptsExactlyTheValuesBelowTheBound) {
  struct Case {
    std::size_t bits;
    Fp value;
    bool passes;
  };
  // Values on both sides of each bound 2^bits. The check looks up the value and also the value
  // times 2^(10 - bits). For 5 bits, 31 * 32 = 992 is in the 1024-entry table, while 32 * 32 =
  // 1024 is not. With 0 bits the factor is 1024, so zero alone passes.
  const std::vector<Case> cases = {
      {5, Fp::from_u64(31), true},    {5, Fp::from_u64(32), false},  {9, Fp::from_u64(511), true},
      {9, Fp::from_u64(512), false},  {4, Fp::from_u64(15), true},   {4, Fp::from_u64(16), false},
      {10, Fp::from_u64(1023), true}, {10, Fp::from_u64(1024), false}, {1, Fp::one(), true},
      {1, Fp::from_u64(2), false},    {0, Fp::zero(), true},         {0, Fp::one(), false},
      {5, -Fp::one(), false},  // a wrapped "negative" value
  };
  const RangeCircuit c;
  for (const Case& k : cases) {
    std::shared_ptr<ecc_test::MockAssignment> mock;
    const auto failures = c.run(
        [&](Layouter& l) -> PlonkStatus {
          auto cell = vird2_gadgets::check_witnessed_short(c.config, l, Value<Fp>::known(k.value), k.bits);
          if (!cell.ok()) return platform::err(std::move(cell).error());
          // A value out of range is still laid out and given back unchanged. The rejection comes
          // from verifying the constraints and not from the gadget's result.
          EXPECT_EQ(cell.value().value.get(), k.value);
          return {};
        },
        &mock);
    EXPECT_EQ(failures.empty(), k.passes) << k.bits << " bits, " << vird2_proofs::debug(k.value);
    if (!k.passes) {
      EXPECT_TRUE(any_failure_starts(failures, "lookup")) << k.bits;
    }
    // Rows after the table: the element, its shifted copy, 2^-bits.
    std::size_t row = 0;
    while (!mock->selectors[c.config.q_bitshift.index][row]) ++row;
    // The bit-shift selector sits on the middle one of three rows in the same column, so the
    // element is one row above it and the inverse power one row below.
    EXPECT_EQ(mock->cell(c.config.running_sum, row - 1), k.value);
    // For 1 bit the factor is 2^9 = 512: the value 1 gives 512, which is in the table, and 2 gives
    // 1024, which is not.
    EXPECT_EQ(mock->cell(c.config.running_sum, row), k.value * pow2(10 - static_cast<unsigned>(k.bits)));
    EXPECT_EQ(mock->cell(c.config.running_sum, row + 1) * pow2(static_cast<unsigned>(k.bits)), Fp::one());
  }
  // Eleven bits is more than one 10-bit table word can hold, and 2^(10 - 11) is no whole shift, so
  // the gadget has to panic and not just give an error.
  EXPECT_THROW(c.run([&](Layouter& l) -> PlonkStatus {
    (void)vird2_gadgets::check_witnessed_short(c.config, l, Value<Fp>::known(Fp::one()), 11);
    return {};
  }),
               platform::Panic);
}

TEST(RangeLookup, ShortCheckGateTiesTheShiftedCopy) {
  const RangeCircuit c;
  std::shared_ptr<ecc_test::MockAssignment> mock;
  // The untouched layout must pass first, so that the failure after the edit can be put down to
  // the edited cell.
  ASSERT_TRUE(c.run([&](Layouter& l) -> PlonkStatus {
                 return vird2_gadgets::check_witnessed_short(c.config, l, Value<Fp>::known(Fp::from_u64(20)), 5).ok()
                            ? PlonkStatus{}
                            : platform::err(vird2_proofs::PlonkError::of(vird2_proofs::PlonkError::Kind::Synthesis));
               }, &mock).empty());
  // A shifted copy that is in the table but not 20 * 32 breaks the gate.
  std::size_t row = 0;
  while (!mock->selectors[c.config.q_bitshift.index][row]) ++row;
  // The value 5 is itself a table entry, so the lookup on this row still holds and the gate has to
  // notice that 5 is not 20 * 32 = 640.
  mock->advice[c.config.running_sum.index][row] = vird2_proofs::Assigned::trivial(Fp::from_u64(5));
  EXPECT_TRUE(ecc_test::fails(ecc_test::mock_verify(*c.cs, *mock), "Short lookup bitshift"));
}

TEST(RangeLookup, RunningSumWordsAndTheStrictBound) {
  struct Case {
    std::size_t words;
    Fp value;
    bool strict;
    bool passes;
  };
  // Each word takes 10 bits. For 2^30 in three words all three words are 0 and the rest z_3 is 1:
  // the strict form requires that rest to be zero and fails, the other form accepts it. With zero
  // words z_0 is the rest itself, so strict means that the value is zero.
  const std::vector<Case> cases = {
      {1, Fp::from_u64(1023), true, true},
      {1, Fp::from_u64(1024), true, false},
      {3, pow2(30) - Fp::one(), true, true},
      {3, pow2(30), true, false},
      {3, pow2(30), false, true},  // z_3 = 1 is left to the caller
      {25, pow2(250) - Fp::one(), true, true},
      {25, pow2(250), true, false},
      {0, Fp::zero(), true, true},
      {0, Fp::one(), true, false},
  };
  const RangeCircuit c;
  for (const Case& k : cases) {
    RunningSum zs;
    const auto failures = c.run([&](Layouter& l) -> PlonkStatus {
      auto r = vird2_gadgets::check_witnessed_words(c.config, l, Value<Fp>::known(k.value), k.words, k.strict);
      if (!r.ok()) return platform::err(std::move(r).error());
      zs = std::move(r).value();
      return {};
    });
    EXPECT_EQ(failures.empty(), k.passes) << k.words << " words";
    // The running sum holds z_0 to z_n, one entry more than the words, and does so in the failing
    // cases too. The calls to front and back below rely on this.
    ASSERT_EQ(zs.size(), k.words + 1);
    EXPECT_EQ(zs.front().value.get(), k.value);
    // z_n is the value shifted right by 10n bits.
    Fp shifted = vird2_gadgets::bit_range_value(k.value, 10 * k.words, 255);
    // For 2^250 in 25 words, dropping the low 250 bits leaves 1, the rest that makes the strict
    // case fail.
    EXPECT_EQ(zs.back().value.get(), shifted);
  }
  // Twenty-six words would cover 260 bits, more than a 255-bit field element has, so the call has
  // to panic.
  EXPECT_THROW(c.run([&](Layouter& l) -> PlonkStatus {
    (void)vird2_gadgets::check_witnessed_words(c.config, l, Value<Fp>::known(Fp::one()), 26, true);
    return {};
  }),
               platform::Panic);
}

TEST(RangeLookup, CopiedAndUnknownElementsKeepTheLayout) {
  const RangeCircuit c;
  std::shared_ptr<ecc_test::MockAssignment> known, unknown;
  // Makes the same synthesis for a known or an unknown value. The inner closure copies v, which is
  // a parameter of this call, and refers to c, which lives as long as the test.
  auto synth = [&](const Value<Fp>& v) {
    return [&c, v](Layouter& l) -> PlonkStatus {
      auto cell = vird2_gadgets::load_private_value(l, c.config.running_sum, v);
      if (!cell.ok()) return platform::err(std::move(cell).error());
      // Thirteen words cover 130 bits. A random field element is usually larger, so the check is
      // not strict and the rest is left in the last running sum.
      auto r = vird2_gadgets::check_copied_words(c.config, l, cell.value(), 13, false);
      if (!r.ok()) return platform::err(std::move(r).error());
      // Cutting the value to its low 6 bits keeps it below 64, so the short check holds for the
      // known element whatever was drawn.
      auto s = vird2_gadgets::check_witnessed_short(c.config, l, v.map([](const Fp& x) {
        return vird2_gadgets::bit_range_value(x, 0, 6);
      }), 6);
      if (!s.ok()) return platform::err(std::move(s).error());
      return {};
    };
  };
  EXPECT_TRUE(c.run(synth(Value<Fp>::known(ecc_test::rand_fp())), &known).empty());
  // The failures of this run are ignored: without witness values the constraints cannot be judged,
  // and the test compares only the selectors and the number of copies.
  c.run(synth(Value<Fp>()), &unknown);
  EXPECT_EQ(known->selectors, unknown->selectors);
  EXPECT_EQ(known->copies.size(), unknown->copies.size());
  // The 13 words need one lookup each, and the short check adds two, for the element and for its
  // shifted copy.
  EXPECT_EQ(known->selector_rows(c.config.q_lookup), 13u + 2u);
  // The running selector marks only the 13 rows of the running sum, so the two lookups of the
  // short check must be laid out with it off.
  EXPECT_EQ(known->selector_rows(c.config.q_running), 13u);
}

TEST(RangeLookup, TextFormListsEveryFieldInOrder) {
  const RangeCircuit c;
  const std::string text = vird2_gadgets::debug(c.config);
  std::size_t at = 0;
  for (const char* field : {"LookupRangeCheckConfig { q_lookup: ", ", q_running: ", ", q_bitshift: ", ", running_sum: ",
                            ", table_idx: TableColumn { inner: ", ", _marker: PhantomData<marso_curves::fields::fp::Fp> }"}) {
    // Each search starts at the previous match, so a field that came earlier in the text than its
    // predecessor would not be found.
    const std::size_t next = text.find(field, at);
    ASSERT_NE(next, std::string::npos) << field << " in " << text;
    at = next;
  }
  // The last match must reach the end of the text, so nothing may follow the marker field.
  EXPECT_EQ(text.size() - at, std::string(", _marker: PhantomData<marso_curves::fields::fp::Fp> }").size());
}

TEST(RangeLookup, AlternateTextFormHasOneFieldPerLine) {
  const RangeCircuit c;
  // Pins line breaks, indentation and trailing commas exactly. The selector indexes 0, 1 and 2
  // show the order of creation, and the flag differs between q_bitshift and the two selectors used
  // by the lookup.
  EXPECT_EQ(vird2_proofs::debug_alternate(c.config),
            "LookupRangeCheckConfig {\n"
            "    q_lookup: Selector(\n        0,\n        false,\n    ),\n"
            "    q_running: Selector(\n        1,\n        false,\n    ),\n"
            "    q_bitshift: Selector(\n        2,\n        true,\n    ),\n"
            "    running_sum: Column {\n        index: 0,\n        column_type: Advice,\n    },\n"
            "    table_idx: TableColumn {\n        inner: Column {\n            index: 1,\n"
            "            column_type: Fixed,\n        },\n    },\n"
            "    _marker: PhantomData<marso_curves::fields::fp::Fp>,\n"
            "}");
}
