/*
 * Drives a witness collector over a small circuit with one advice, one fixed and one instance
 * column, and checks which error each bad row, column or value gives. It then reads back the
 * assigned advice column and the public inputs.
 */
#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/witness.hpp"

using namespace vird2_proofs;
using vird2_test::fp;

TEST(WitnessCollector, RowsValuesAndInstances) {
  ConstraintSystem cs;
  const Column a = cs.new_advice_column();
  const Column f = cs.new_fixed_column();
  cs.new_instance_column();
  const Selector s = cs.new_selector();
  const std::vector<Fp> inputs = {fp(11), fp(12)};
  const std::span<const Fp> slices[] = {inputs};
  WitnessCollector w(3, cs, slices);  // 8 rows, blinding 5: rows 0 and 1 usable
  ASSERT_EQ(w.usable_end, 2u);
  using K = PlonkError::Kind;
  const auto kind = [](const platform::Status<PlonkError>& st) {
    return st.ok() ? std::optional<K>() : st.error().kind;
  };
  const auto val = [](Assigned x) { return [x] { return std::optional<Assigned>(x); }; };
  bool ran = false;
  // Row 2 equals usable_end, so it is the first row refused.
  const platform::Status<PlonkError> late = w.record_advice(a, 2, [&] {
    ran = true;
    return std::optional<Assigned>(Assigned::trivial(fp(1)));
  });
  EXPECT_EQ(kind(late), K::NotEnoughRowsAvailable);
  EXPECT_EQ(late.error().current_k, 3u);
  EXPECT_FALSE(ran);  // the row is checked before the value is produced
  // The same empty value gives two errors: row 1 is usable, so the missing value is reported,
  // while row 5 fails on the row first.
  EXPECT_EQ(kind(w.record_advice(a, 1, [] { return std::optional<Assigned>(); })), K::Synthesis);
  EXPECT_EQ(kind(w.record_advice(a, 5, [] { return std::optional<Assigned>(); })), K::NotEnoughRowsAvailable);
  // The circuit has one advice column, so index 4 is out of bounds even at a usable row.
  EXPECT_EQ(kind(w.record_advice(advice_column(4), 0, val(Assigned::trivial(fp(1))))), K::BoundsFailure);
  // Key generation's operations are accepted anywhere and change nothing.
  EXPECT_TRUE(w.record_selector(s, 7).ok());
  EXPECT_TRUE(w.record_fixed(f, 7, [] { return std::optional<Assigned>(); }).ok());
  EXPECT_TRUE(w.record_copy(a, 7, f, 6).ok());

  ASSERT_TRUE(w.record_advice(a, 0, val(Assigned::trivial(fp(4)))).ok());
  ASSERT_TRUE(w.record_advice(a, 0, val(Assigned::rational(fp(6), fp(3)))).ok());  // second value wins
  ASSERT_TRUE(w.record_advice(a, 1, val(Assigned::rational(fp(6), fp(0)))).ok());
  const auto v = w.advice_values();
  ASSERT_EQ(v.size(), 1u);
  // Row 0 holds 6/3 = 2, row 1 holds 6/0, which evaluates to zero, and the unassigned rows up to
  // 2^3 stay zero.
  EXPECT_EQ(v[0].values, (std::vector<Fp>{fp(2), fp(0), fp(0), fp(0), fp(0), fp(0), fp(0), fp(0)}));

  auto i1 = w.read_instance(instance_column(0), 1);
  ASSERT_TRUE(i1.ok());
  EXPECT_EQ(i1.value(), std::optional<Fp>(fp(12)));
  // Row 2 is refused as unusable, whereas column 1 does not exist.
  EXPECT_EQ(w.read_instance(instance_column(0), 2).error().kind, K::NotEnoughRowsAvailable);
  EXPECT_EQ(w.read_instance(instance_column(1), 0).error().kind, K::BoundsFailure);
  const std::vector<Fp> one = {fp(1)};
  const std::span<const Fp> short_slices[] = {one};
  WitnessCollector w2(3, cs, short_slices);
  EXPECT_EQ(w2.read_instance(instance_column(0), 1).error().kind, K::BoundsFailure);  // beyond the inputs given
}
