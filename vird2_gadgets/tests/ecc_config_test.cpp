// The chip's configuration: gate order, selectors, chip equality and the configuration checks.
#include "ecc_test_support.hpp"
#include "vird2_gadgets/ecc/chip/mul.hpp"
#include "vird2_proofs/circuit/alternate_form.hpp"

namespace {

using namespace ecc_test;

// Configures one circuit and compares the gate names as an ordered list. The three q_mul names
// occur twice, so neither a set nor a lookup by name could notice a swapped or missing group.
TEST(EccConfig, GatesAreDeclaredInTheirFixedOrder) {
  ConstraintSystem cs;
  (void)configure_test_circuit(cs);
  std::vector<std::string> names;
  for (const auto& g : cs.gates) names.push_back(g.name);
  const std::vector<std::string> expect = {
      "Short lookup bitshift",
      "witness point",
      "witness non-identity point",
      "incomplete addition",
      "complete addition",
      "q_mul_1 == 1 checks",
      "q_mul_2 == 1 checks",
      "q_mul_3 == 1 checks",
      "q_mul_1 == 1 checks",
      "q_mul_2 == 1 checks",
      "q_mul_3 == 1 checks",
      "Decompose scalar for complete bits of variable-base mul",
      "overflow checks",
      "LSB check",
      "range check",
      "Running sum coordinates check",
      "Full-width fixed-base scalar mul",
      "Short fixed-base mul gate",
      "Canonicity checks",
  };
  // Repeated names make position part of a gate's identity, so this checks order, number and
  // spelling together.
  EXPECT_EQ(names, expect);
  // 3 range-check selectors, 2 + 1 + 1, 3 + 3 + 1 + 1 + 1, then 1 + 1 + 1 + 1.
  EXPECT_EQ(cs.num_selectors, 20u);
  // Eight Lagrange columns, the table column and fixed_z.
  EXPECT_EQ(cs.num_fixed_columns, 10u);
  // Gives the number of polynomials in the first gate of that name, so for the q_mul names only
  // the earlier of the two gates is measured. An absent name gives 0, which matches none of the
  // sizes expected below.
  const auto count = [&](const std::string& name) {
    for (const auto& g : cs.gates)
      if (g.name == name) return g.polynomials.size();
    return std::size_t{0};
  };
  EXPECT_EQ(count("complete addition"), 12u);
  EXPECT_EQ(count("q_mul_2 == 1 checks"), 6u);
  EXPECT_EQ(count("q_mul_3 == 1 checks"), 4u);
  EXPECT_EQ(count("Canonicity checks"), 8u);
  // Index 12 counts from zero in the list above and so lands on "overflow checks". A gate inserted
  // before it shifts the index.
  EXPECT_EQ(cs.gates[12].constraint_names,
            (std::vector<std::string>{"s_check", "recovery", "lo_zero", "s_minus_lo_130_check", "canonicity"}));
  // The highest degree: the range check (9 with its selector).
  EXPECT_EQ(vird2_proofs::constraint_system_degree(cs), 9u);
}

// Configures two fresh constraint systems, so equal text shows that the outcome depends on nothing
// carried over from an earlier configuration.
TEST(EccConfig, TwoIdenticalConfigurationsGiveTheSamePinnedText) {
  ConstraintSystem a, b;
  (void)configure_test_circuit(a);
  (void)configure_test_circuit(b);
  EXPECT_EQ(vird2_proofs::pinned_constraint_system(a), vird2_proofs::pinned_constraint_system(b));
  // The overflow gate keeps 2^130 as a product of two constants.
  const std::string text = vird2_proofs::pinned_constraint_system(a);
  // 2^124 * 64 = 2^124 * 2^6 = 2^130. Folding both factors into one constant keeps the value but
  // changes the text, and the search below would then find nothing.
  const std::string p130 = "Product(Constant(" + Fp::from_u64(2).pow_u64_vartime(124).to_hex() + "), Constant(" +
                           Fp::from_u64(64).to_hex() + "))";
  EXPECT_NE(text.find(p130), std::string::npos);
}

// Walks down the expression trees with left() and right() and checks each node's kind before
// reading its children. The paths depend on the exact nesting, so regrouping a gate's factors
// breaks this test even when the polynomial stays equal.
TEST(EccConfig, SmallConstantsAreConstantFactorsNotScalings) {
  // In "complete addition" constraint 2 (2 * y_p * lambda and 3 * (x_p * x_p)) and in the complete-bit
  // k = z_next - 2 * z_prev the constants are constant nodes on the left; a scaling is another circuit.
  using Kind = vird2_proofs::Expression::Kind;
  ConstraintSystem cs;
  (void)configure_test_circuit(cs);
  // Returns a reference into cs.gates, valid while cs lives and its gates are not changed. An
  // unknown name records a failure and falls back to the first gate, so there must be at least
  // one.
  const auto gate = [&](const std::string& name) -> const vird2_proofs::Gate& {
    for (const auto& g : cs.gates)
      if (g.name == name) return g;
    ADD_FAILURE() << name;
    return cs.gates.front();
  };
  // ASSERT leaves only this lambda, not the test, so the caller goes on after a mismatch. The
  // order matters: the node has to be a product before its left side can be judged as a constant.
  const auto expect_constant_factor = [](const vird2_proofs::Expression& product, std::uint64_t c) {
    ASSERT_EQ(product.kind(), Kind::Product);
    ASSERT_EQ(product.left().kind(), Kind::Constant);
    EXPECT_EQ(product.left().value(), Fp::from_u64(c));
  };
  // Product(Selector, Product(1 - A, Sum(Product(Product(2, y_p), lambda), Negated(Product(3, x_p * x_p))))).
  const auto& diff = gate("complete addition").polynomials[1].right().right();
  // diff comes from index 1, the constraint called 2 above. The first right() drops the selector,
  // the second drops the factor 1 - A, and what remains is the sum.
  ASSERT_EQ(diff.kind(), Kind::Sum);
  ASSERT_EQ(diff.left().kind(), Kind::Product);
  expect_constant_factor(diff.left().left(), 2);
  ASSERT_EQ(diff.right().kind(), Kind::Negated);
  // A negated node keeps its single operand on the left, so left() here reaches Product(3, x_p *
  // x_p).
  expect_constant_factor(diff.right().left(), 3);
  // Product(Selector, Product(k, 1 - k)) with k = Sum(z_next, Negated(Product(2, z_prev))).
  const auto& k = gate("Decompose scalar for complete bits of variable-base mul").polynomials[0].right().left();
  // k was reached by dropping the selector with right() and then taking left(), the k of k * (1 -
  // k).
  ASSERT_EQ(k.kind(), Kind::Sum);
  ASSERT_EQ(k.right().kind(), Kind::Negated);
  expect_constant_factor(k.right().left(), 2);
  // The factor beside the 2 has to be z_prev, the query one row up. A rotation of 0 or 1 would
  // double the wrong running sum.
  EXPECT_EQ(k.right().left().right().rotation(), -1);
}

// The two configurations come from separate constraint systems, so equality has to compare column
// and selector values, not the identity of an object.
TEST(EccConfig, ChipEqualityComparesConfigurationAndVersion) {
  ConstraintSystem a, b;
  const EccConfig ca = configure_test_circuit(a).ecc;
  const EccConfig cb = configure_test_circuit(b).ecc;
  const EccChip anchored = EccChip::construct(ca, EccCircuitVersion::AnchoredBase);
  EXPECT_TRUE(ecc_chip_eq(anchored, EccChip::construct(cb, EccCircuitVersion::AnchoredBase)));
  EXPECT_FALSE(ecc_chip_eq(anchored, EccChip::construct(ca, EccCircuitVersion::InsecureUnanchoredBase)));
  EccConfig other = ca;
  // Moves one selector index deep inside a copy. A comparison that skipped the nested mul
  // configuration would still call the chips equal.
  other.mul.q_mul_lsb.index += 1;
  EXPECT_FALSE(ecc_chip_eq(anchored, EccChip::construct(other, EccCircuitVersion::AnchoredBase)));
  EXPECT_EQ(debug(EccCircuitVersion::AnchoredBase), "AnchoredBase");
  EXPECT_EQ(debug(EccCircuitVersion::InsecureUnanchoredBase), "InsecureUnanchoredBase");
  // A value outside the enumeration prints as AnchoredBase, so only the exact
  // InsecureUnanchoredBase value gives the other name.
  EXPECT_EQ(debug(static_cast<EccCircuitVersion>(7)), "AnchoredBase");
  // rfind with position 0 can match only at the very start, which makes this a test for a prefix.
  EXPECT_EQ(debug(anchored).rfind("EccChip { config: EccConfig { advices: [", 0), 0u);
}

// Fixes the multi-line text character by character, including the indentation and the comma after
// each last field. Selectors 0 to 2 are taken by the range check, so the witness-point selectors
// are 3 and 4.
TEST(EccConfig, AlternateTextFormsListFieldsOnePerLine) {
  ConstraintSystem cs;
  const EccConfig config = configure_test_circuit(cs).ecc;
  // The range check's three selectors come first.
  EXPECT_EQ(vird2_proofs::debug_alternate(config.witness_point),
            "Config {\n"
            "    q_point: Selector(\n        3,\n        true,\n    ),\n"
            "    q_point_non_id: Selector(\n        4,\n        true,\n    ),\n"
            "    x: Column {\n        index: 0,\n        column_type: Advice,\n    },\n"
            "    y: Column {\n        index: 1,\n        column_type: Advice,\n    },\n"
            "}");
  for (const auto& [version, last] :
       {std::pair{EccCircuitVersion::AnchoredBase, "    circuit_version: AnchoredBase,\n}"},
        std::pair{EccCircuitVersion::InsecureUnanchoredBase, "    circuit_version: InsecureUnanchoredBase,\n}"}}) {
    const std::string text = vird2_proofs::debug_alternate(EccChip::construct(config, version));
    EXPECT_EQ(text.rfind("EccChip {\n    config: EccConfig {\n        advices: [\n            Column {\n", 0), 0u);
    // Compares only the closing characters, where the version is the last field printed.
    EXPECT_EQ(text.substr(text.size() - std::string(last).size()), last);
    // Every line but the last closes a field with a comma or opens a nested one.
    std::size_t start = 0;
    // Each pass covers the characters from start up to the next newline. The last line has no
    // newline after it, so the loop ends without looking at it, which is how the closing brace is
    // exempted.
    for (std::size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
      // On an empty line this would be the newline before it, which is not among the accepted
      // endings, so blank lines fail too.
      const char tail = text[end - 1];
      EXPECT_TRUE(tail == ',' || tail == '{' || tail == '(' || tail == '[') << text.substr(start, end - start);
    }
  }
}

// Builds one valid configuration, then hands each builder a variant with a clashing column and
// expects the panic that names that clash.
TEST(EccConfig, OverlappingColumnsStopConfiguration) {
  ConstraintSystem cs;
  const TestConfig t = configure_test_circuit(cs);
  const auto& a = t.ecc.advices;
  CompleteAddConfig add = t.ecc.add;
  add.x_qr = a[9];  // the high ladder's z
  EXPECT_PANIC(mul::Config::configure(cs, add, t.ecc.lookup_config, a),
               "incomplete config z cannot overlap with complete addition columns.");
  // Starts again from the valid configuration. Otherwise the x_qr clash would still be there and
  // its message would come first.
  add = t.ecc.add;
  add.y_qr = a[4];  // the high ladder's lambda_1
  EXPECT_PANIC(mul::Config::configure(cs, add, t.ecc.lookup_config, a),
               "incomplete config lambda1 cannot overlap with complete addition columns.");
  std::array<Column, 8> lagrange{};
  for (auto& l : lagrange) l = cs.new_fixed_column();
  // The third argument is an output column of complete addition. The next call passes a[4] in that
  // place, which clears this clash.
  EXPECT_PANIC(mul_fixed::build_mul_fixed_config(cs, lagrange, t.ecc.add.x_qr, a[5], t.ecc.add, t.ecc.add_incomplete),
               "Do not overlap with output columns of add.");
  IncompleteAddConfig inc = t.ecc.add_incomplete;
  // Moves y_p in the incomplete-addition copy alone, so it no longer goes with the y_p of complete
  // addition.
  inc.y_p = a[7];
  EXPECT_PANIC(mul_fixed::build_mul_fixed_config(cs, lagrange, a[4], a[5], t.ecc.add, inc),
               "add and add_incomplete are used internally in mul_fixed.");
  EXPECT_PANIC(mul_fixed::base_field_elem::build_base_field_config(cs, {a[0], a[7], a[8]}, t.ecc.lookup_config,
                                                     t.ecc.mul_fixed_full.super_config),
               "Deconflict canon_advice columns with incomplete addition columns.");
}

TEST(EccUtilities, BitRangesAndWindows) {
  const Fp two = Fp::from_u64(2);
  const Fp x = rand_fp();
  EXPECT_EQ(vird2_gadgets::bit_range_value(x, 0, 255), x);
  // Bits 250 and 253 (2^254 + 2^250 would exceed the modulus).
  EXPECT_EQ(vird2_gadgets::bit_range_value(two.pow_u64_vartime(253) + two.pow_u64_vartime(250), 250, 255), Fp::from_u64(9));
  // -1 is the modulus minus one, whose bit 254 is set, so the one-bit range at the top reads 1.
  EXPECT_EQ(vird2_gadgets::bit_range_value(-Fp::one(), 254, 255), Fp::one());
  // An empty range holds no bits and gives zero whatever x is.
  EXPECT_EQ(vird2_gadgets::bit_range_value(x, 5, 5), Fp::zero());
  EXPECT_PANIC(vird2_gadgets::bit_range_value(x, 0, 256), "assertion failed: bitrange.end <= F::NUM_BITS as usize");
  const auto one = vird2_gadgets::split_windows(Fp::one(), 64, 3);
  // 64 bits in windows of 3 need 22 windows: 21 of them cover bits 0 to 62 and the last holds bit
  // 63 alone.
  ASSERT_EQ(one.size(), 22u);
  EXPECT_EQ(one[0], 1);
  // Bit 63 is the lowest bit of window 21, since 21 * 3 = 63, so that window reads 1.
  const auto top = vird2_gadgets::split_windows(two.pow_u64_vartime(63), 64, 3);
  EXPECT_EQ(top[21], 1);
  EXPECT_PANIC(vird2_gadgets::split_windows(x, 64, 9), "assertion failed: window_num_bits <= 8");
}

}  // namespace
