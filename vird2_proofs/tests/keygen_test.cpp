/*
 * Exercises key generation from a circuit layout to the verifying and proving keys. SmallCircuit
 * and cs_with_rotations supply a full circuit and a bare constraint system; a layout callback
 * records selectors, fixed cells and copies into a KeygenRecorder, and the keys are compared with
 * values recomputed in the tests. Later tests cover the row budget, the recorder's error rules,
 * error texts, the pinned text whose hash becomes the transcript scalar, and commitments to
 * instance columns. Generating a proving key consumes a verifying key, so small_keys builds two.
 */
#include "platform/blake2.hpp"
#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/keygen.hpp"
#include "vird2_proofs/transcript.hpp"

using namespace vird2_proofs;
using vird2_test::fp;

namespace {

using St = platform::Status<PlonkError>;

// Wraps a known number as the closure from which a cell's value is taken; v is captured by copy,
// so the closure stays valid after this function returns.
Assignment::ValueFn value(std::uint64_t v) {
  return [v] { return std::optional<Assigned>(Assigned::trivial(fp(v))); };
}

// A few gates over three advice columns, a fixed column, a lookup into a small table, an instance
// column, a constant column and copies between all of them.
struct SmallCircuit {
  struct Config {
    Column a, b, c, f, constant, instance;
    Selector s_mul, s_add, q_lookup;
    TableColumn table;
  };
  // Creation order fixes the indices the tests rely on: f, constant and the table column become
  // fixed columns 0, 1 and 2, with the columns made from selectors after them. Reordering the
  // calls breaks the value checks on the proving key.
  static Config configure(ConstraintSystem& cs) {
    Config k{};
    k.a = cs.new_advice_column();
    k.b = cs.new_advice_column();
    k.c = cs.new_advice_column();
    k.f = cs.new_fixed_column();
    k.constant = cs.new_fixed_column();
    k.instance = cs.new_instance_column();
    // These five columns form the permutation, hence the five permutation commitments expected
    // later. f and the table column are left out, so a copy touching them would be refused.
    for (const Column& col : {k.a, k.b, k.c, k.instance, k.constant}) cs.enable_copy_constraints(col);
    cs.constants.push_back(k.constant);
    k.s_mul = cs.new_selector();
    k.s_add = cs.new_selector();
    k.q_lookup = cs.new_complex_selector();
    k.table = cs.new_table_column();
    // The gate is s_mul * (a * b - c) within one row. The lambda captures k by reference, so the
    // columns and the selector must be assigned before this call.
    add_gate(cs, "mul", [&](GateCells& r) {
      Expression s = r.use_selector(k.s_mul);
      return SelectedConstraints{std::move(s), {r.query_cell(k.a, 0) * r.query_cell(k.b, 0) - r.query_cell(k.c, 0)}};
    });
    // Ties a row to the next one, since b is read at rotation 1. With f[r] = r + 1, row 1 demands
    // a[1] + 2 = b[2].
    add_gate(cs, "add fixed", [&](GateCells& r) {
      Expression s = r.use_selector(k.s_add);
      return SelectedConstraints{std::move(s), {r.query_cell(k.a, 0) + r.query_cell(k.f, 0) - r.query_cell(k.b, 1)}};
    });
    declare_lookup(cs, [&](GateCells& r) {
      std::vector<std::pair<Expression, TableColumn>> v;
      // With the selector off the looked-up value is 0, so 0 has to be in the table; its row 0
      // supplies it.
      v.emplace_back(r.use_selector(k.q_lookup) * r.query_cell(k.c, 0), k.table);
      return v;
    });
    return k;
  }
  // Even rows get the mul selector and odd rows the add selector. The layout needs k = 4 with its
  // 10 usable rows: at k = 3 two rows would be usable, too few for the six table entries.
  St lay_out(const Config& k, Assignment& as, std::vector<Column> constants) const {
    EXPECT_EQ(constants, std::vector<Column>{k.constant});
    for (std::size_t r = 0; r < 4; ++r) {
      BRELM_TRY_VOID(as.record_selector(r % 2 ? k.s_add : k.s_mul, r));
      BRELM_TRY_VOID(as.record_fixed(k.f, r, value(r + 1)));
      // The witness is unknown during key generation, so the closure gives no value. That is
      // accepted for advice, while a fixed cell without a value is a synthesis error.
      BRELM_TRY_VOID(as.record_advice(k.a, r, [] () -> std::optional<Assigned> { return std::nullopt; }));
      // Chains neighbouring rows: c[0] equals b[1], and so on up to c[3] equals b[4].
      BRELM_TRY_VOID(as.record_copy(k.b, r + 1, k.c, r));
    }
    BRELM_TRY_VOID(as.record_selector(k.q_lookup, 2));
    for (std::size_t r = 0; r < 6; ++r) BRELM_TRY_VOID(as.record_fixed(k.table.inner, r, value(r)));
    // The rows after the six entries are padded with a value already in the table, so padding
    // admits no new lookup value.
    BRELM_TRY_VOID(as.fill_fixed_from_row(k.table.inner, 6, Assigned::trivial(fp(0))));
    // A constant is enforced in two steps: 7 goes into a fixed cell, then a copy ties a[3] to that
    // cell.
    BRELM_TRY_VOID(as.record_fixed(constants[0], 0, value(7)));
    BRELM_TRY_VOID(as.record_copy(k.constant, 0, k.a, 3));
    // Reading the instance succeeds but yields no value, because the keys must not depend on
    // public inputs; ok() and has_value() therefore answer different questions.
    auto inst = as.read_instance(k.instance, 0);
    if (!inst.ok()) return platform::err(std::move(inst).error());
    EXPECT_FALSE(inst.value().has_value());
    return as.record_copy(k.instance, 0, k.a, 0);
  }
};
static_assert(KeygenCircuit<SmallCircuit>);

struct SmallKeys {
  VerifyingKey vk;
  ProvingKey pk;
};
// generate_proving_key takes ownership of the verifying key it is given, so a second one is built
// and the caller can compare vk with pk.vk. ADD_FAILURE is usable here where ASSERT macros are
// not, since those need a function returning void.
SmallKeys small_keys(const CommitmentParams& params) {
  auto vk = generate_verifying_key(params, SmallCircuit{});
  if (!vk.ok()) ADD_FAILURE() << debug(vk.error());
  auto vk2 = generate_verifying_key(params, SmallCircuit{});
  auto pk = generate_proving_key(params, std::move(vk2).value(), SmallCircuit{});
  if (!pk.ok()) ADD_FAILURE() << debug(pk.error());
  return {std::move(vk).value(), std::move(pk).value()};
}

// Built on first use and kept until the program ends, so the returned reference stays valid across
// tests.
const CommitmentParams& params4() {
  static const CommitmentParams p = new_commitment_params(4);
  return p;
}

// Configuration with one advice column queried at `rotations` distinct rotations.
ConstraintSystem cs_with_rotations(int rotations) {
  ConstraintSystem cs;
  const Column a = cs.new_advice_column();
  const Column f = cs.new_fixed_column();
  cs.enable_copy_constraints(a);
  add_gate(cs, "rotations", [&](GateCells& r) {
    Expression e = r.query_cell(f, 0);
    // Builds f + a[0] + a[1] and so on. A sum keeps the gate at degree 1, so the tests vary the
    // number of queries, which drives the blinding rows, and not the degree.
    for (int i = 0; i < rotations; ++i) e = e + r.query_cell(a, i);
    return std::vector<Constraint>{std::move(e)};
  });
  return cs;
}

}  // namespace

TEST(Keygen, VerifyingAndProvingKeysAgree) {
  const CommitmentParams& params = params4();
  const SmallKeys keys = small_keys(params);
  const VerifyingKey& vk = keys.vk;
  const ProvingKey& pk = keys.pk;

  // Three own fixed columns (f, constant, table) and the selector columns after them.
  ASSERT_GT(vk.fixed_commitments.size(), 3u);
  // Selectors have become fixed columns by now, so the column count includes them, while
  // num_selectors still reports the three declared.
  EXPECT_EQ(vk.cs.num_fixed_columns, vk.fixed_commitments.size());
  EXPECT_EQ(vk.cs.num_selectors, 3u);
  ASSERT_EQ(pk.fixed_column_values.size(), vk.fixed_commitments.size());
  for (std::size_t i = 0; i < pk.fixed_column_values.size(); ++i) {
    // Ties the forms of one column together: the commitment and the coefficients both come from
    // the row values, and the coset form comes from the coefficients.
    EXPECT_EQ(vk.fixed_commitments[i],
              marso_curves::sorna_point_to_affine(params_commit_lagrange(params, pk.fixed_column_values[i].values, fp(1))));
    EXPECT_EQ(pk.fixed_column_coefficients[i], vk.domain.lagrange_to_coeff_form(pk.fixed_column_values[i]));
    EXPECT_EQ(pk.fixed_column_cosets[i], vk.domain.coeff_to_extended_form(pk.fixed_column_coefficients[i]));
  }
  // The recorded fixed values: f on rows 0..3, the table filled to the last usable row, the constant.
  const std::size_t usable = 16 - blinding_count(vk.cs) - 1;
  for (std::size_t r = 0; r < 16; ++r) {
    // Rows that were not recorded read as zero: column 0 holds 1, 2, 3, 4 and then zeros. The
    // table's zero padding looks the same as untouched rows here.
    EXPECT_EQ(pk.fixed_column_values[0][r], fp(r < 4 ? r + 1 : 0)) << r;
    EXPECT_EQ(pk.fixed_column_values[1][r], fp(r == 0 ? 7 : 0)) << r;
    EXPECT_EQ(pk.fixed_column_values[2][r], fp(r < 6 ? r : 0)) << r;
  }
  EXPECT_EQ(usable, 10u);
  // Copies reached the permutation key: the same assembly commits to the verifying key's points.
  ASSERT_EQ(vk.permutation.commitments.size(), 5u);
  for (std::size_t c = 0; c < 5; ++c)
    EXPECT_EQ(vk.permutation.commitments[c],
              marso_curves::sorna_point_to_affine(params_commit(params, pk.permutation.permutation_coefficients[c].values, fp(1))));
  // pk.vk came from a separate run, so equal scalars also show that key generation repeats
  // exactly.
  EXPECT_EQ(pk.vk.transcript_scalar, vk.transcript_scalar);
  EXPECT_EQ(vk.cs_degree, constraint_system_degree(vk.cs));
  // A selector times two advice cells in the mul gate already gives degree 3; replacing selectors
  // by fixed columns may raise it, so this is a lower bound.
  EXPECT_GE(vk.cs_degree, 3u);

  // Selectors are gone from the compressed system; its queries are fixed queries.
  const std::string text = pinned_text(pinned_view(vk));
  EXPECT_EQ(text.find("Selector("), std::string::npos);
  EXPECT_EQ(vk.transcript_scalar, verifying_key_digest(vk.domain, vk.fixed_commitments, vk.permutation, vk.cs));
}

TEST(Keygen, FixedCommitmentsAreLagrangeCommitmentsWithBlindOne) {
  const CommitmentParams params = new_commitment_params(3);
  EXPECT_TRUE(fixed_commitments({}, params).empty());
  const std::vector<std::vector<Fp>> cols = {vird2_test::rand_fps(8), std::vector<Fp>(8, Fp::zero())};
  const auto got = fixed_commitments(cols, params);
  ASSERT_EQ(got.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(got[i], marso_curves::sorna_point_to_affine(params_commit_lagrange(params, cols[i], Fp::one())));
  EXPECT_EQ(got[1], params.blinding_generator);  // a zero column commits to the blinding base alone
}

// The reference keys are built outside the pools, then rebuilt with 1 and 3 threads. Splitting
// work among threads must not change the parameters, the text, the scalar or the cosets.
TEST(Keygen, DeterministicAcrossRunsAndThreadCounts) {
  const SmallKeys ref = small_keys(params4());
  const std::string text = pinned_text(pinned_view(ref.vk));
  for (int threads : {1, 3}) {
    ThreadPool pool(threads);
    pool.install([&] {
      const CommitmentParams params = new_commitment_params(4);
      EXPECT_EQ(params, params4());
      const SmallKeys again = small_keys(params);
      EXPECT_EQ(pinned_text(pinned_view(again.vk)), text);
      EXPECT_EQ(again.vk.transcript_scalar, ref.vk.transcript_scalar);
      EXPECT_EQ(again.pk.fixed_column_cosets, ref.pk.fixed_column_cosets);
      EXPECT_EQ(again.pk.permutation.permutation_cosets, ref.pk.permutation.permutation_cosets);
    });
  }
}

// Checks that the three selector polynomials are 1 on their own rows and 0 elsewhere: row 0, row
// 10, and rows 11 to 15.
TEST(Keygen, RowIndicatorSelectors) {
  const SmallKeys keys = small_keys(params4());
  const ProvingKey& pk = keys.pk;
  const EvaluationDomain& d = pk.vk.domain;
  const std::size_t bc = blinding_count(pk.vk.cs);  // 5: first 10 rows usable, row 10 last, 11..15 blinding
  ASSERT_EQ(bc, 5u);
  struct Case {
    const Polynomial<Fp, ExtendedLagrangeCoeff>* poly;
    std::size_t from, to;
  };
  for (const Case& c : {Case{&pk.first_row_selector, 0, 1}, Case{&pk.last_row_selector, 10, 11},
                        Case{&pk.blinding_rows_selector, 11, 16}}) {
    // Back from the coset to coefficients (the quotient degree pads with zeros) and evaluated on the rows.
    std::vector<Fp> coeffs = d.extended_to_coeff_form(*c.poly);
    for (std::size_t i = 16; i < coeffs.size(); ++i) ASSERT_EQ(coeffs[i], fp(0));
    coeffs.resize(16);
    // Row r is the evaluation point omega^r, and from..to is half open, so {10, 11} means row 10
    // alone.
    for (std::size_t r = 0; r < 16; ++r)
      EXPECT_EQ(evaluate_coeffs_at(coeffs, d.omega().pow_u64_vartime(r)), fp(r >= c.from && r < c.to ? 1 : 0))
          << c.from << " row " << r;
  }
}

TEST(Keygen, RowBudget) {
  struct Case {
    int rotations;
    std::uint32_t k;
    bool ok;
  };
  // m <= 3 needs 8 rows; m = 5 needs 10.
  for (const Case& c : {Case{1, 2, false}, Case{1, 3, true}, Case{3, 3, true}, Case{5, 3, false}, Case{5, 4, true}}) {
    // The callback places no cells, so a refusal comes from the row budget itself. One rotation
    // needs 8 rows: k = 2 offers 4 and fails, k = 3 offers exactly 8. Five rotations need 10, so 8
    // rows fail and 16 pass.
    const CommitmentParams params = new_commitment_params(c.k);
    std::size_t usable = 0;
    auto vk = generate_verifying_key_with(params, cs_with_rotations(c.rotations), [&](Assignment& a, std::vector<Column>) {
      // The cast relies on key generation passing a KeygenRecorder as the Assignment; another type
      // behind this reference would make it undefined behaviour.
      usable = static_cast<KeygenRecorder&>(a).usable_range.end;
      return St{};
    });
    EXPECT_EQ(vk.ok(), c.ok) << c.rotations << " rotations, k = " << c.k;
    if (!vk.ok()) {
      EXPECT_EQ(vk.error().kind, PlonkError::Kind::NotEnoughRowsAvailable);
      EXPECT_EQ(message(vk.error()), "k = " + std::to_string(c.k) +
                                         " is too small for the given circuit. Try using a larger value of k");
    } else if (c.k == 3 && c.rotations == 1) {
      EXPECT_EQ(usable, 2u);  // rows 0 and 1
    }
  }
  // m = 3 at k = 12: usable 0..4089, last row 4090, blinding 4091..4095.
  const ConstraintSystem cs = cs_with_rotations(3);
  KeygenRecorder rec(12, cs);
  EXPECT_EQ(blinding_count(cs), 5u);
  EXPECT_EQ(rec.usable_range.end, 4090u);
}

// Drives a recorder directly, refused calls first and accepted ones after, so the final contents
// also show that refused calls left nothing in the selector and fixed tables.
TEST(Keygen, RecorderRules) {
  const ConstraintSystem cs = cs_with_rotations(1);  // k = 3: rows 0, 1 usable, row 2 the last row
  ConstraintSystem with_sel = cs;
  const Selector s = with_sel.new_selector();
  KeygenRecorder rec(3, with_sel);
  const Column f = fixed_column(0), a = advice_column(0);
  // Gives the error kind, or an empty optional on success, so a call that succeeds unexpectedly
  // compares unequal to the kind wanted.
  const auto kind = [](const St& st) { return st.ok() ? std::optional<PlonkError::Kind>() : st.error().kind; };
  using K = PlonkError::Kind;
  const auto unknown = []() -> std::optional<Assigned> { return std::nullopt; };
  const auto rational = [](std::uint64_t n, std::uint64_t d) {
    return [n, d] { return std::optional<Assigned>(Assigned::rational(fp(n), fp(d))); };
  };

  EXPECT_EQ(kind(rec.record_fixed(f, 2, value(1))), K::NotEnoughRowsAvailable);
  EXPECT_EQ(kind(rec.record_selector(s, 2)), K::NotEnoughRowsAvailable);
  // Both ends of a copy are range-checked, so row 2 is refused on either side.
  EXPECT_EQ(kind(rec.record_copy(a, 0, a, 2)), K::NotEnoughRowsAvailable);
  EXPECT_EQ(kind(rec.record_copy(a, 2, a, 0)), K::NotEnoughRowsAvailable);
  EXPECT_FALSE(rec.read_instance(instance_column(0), 2).ok());
  // The row is in range from here on. A fixed cell without a value gives Synthesis, and column 1
  // gives BoundsFailure because the system has one fixed column.
  EXPECT_EQ(kind(rec.record_fixed(f, 0, unknown)), K::Synthesis);
  EXPECT_EQ(kind(rec.record_fixed(fixed_column(1), 0, value(1))), K::BoundsFailure);
  // f exists and both rows are usable, but copies were enabled for a alone.
  EXPECT_EQ(kind(rec.record_copy(fixed_column(0), 0, a, 1)), K::ColumnNotInPermutation);
  // A row outside is reported before the column is looked at.
  EXPECT_EQ(kind(rec.fill_fixed_from_row(fixed_column(9), 2, Assigned::trivial(fp(1)))), K::NotEnoughRowsAvailable);
  EXPECT_EQ(kind(rec.fill_fixed_from_row(fixed_column(9), 0, Assigned::trivial(fp(1)))), K::BoundsFailure);
  EXPECT_EQ(kind(rec.fill_fixed_from_row(f, 0, std::nullopt)), K::Synthesis);
  bool called = false;
  // Advice is ignored by the recorder: row 7 lies past the usable end and the call still succeeds,
  // with the closure left uncalled.
  EXPECT_TRUE(rec.record_advice(a, 7, [&] { called = true; return std::optional<Assigned>(); }).ok());
  EXPECT_FALSE(called);

  ASSERT_TRUE(rec.record_selector(s, 1).ok());
  EXPECT_EQ(rec.selectors[0], (std::vector<bool>{false, true, false, false, false, false, false, false}));
  ASSERT_TRUE(rec.fill_fixed_from_row(f, 1, Assigned::trivial(fp(9))).ok());  // the last usable row only
  ASSERT_TRUE(rec.record_fixed(f, 0, value(4)).ok());
  ASSERT_TRUE(rec.record_fixed(f, 0, rational(6, 3)).ok());  // the second value wins
  auto vals = invert_fixed_fractions(rec.fixed);
  // 6/3 turns into 2 once the denominators are inverted. The fill from row 1 stopped at the usable
  // end, so rows 2 to 7 stay zero.
  EXPECT_EQ(vals[0], (std::vector<Fp>{fp(2), fp(9), fp(0), fp(0), fp(0), fp(0), fp(0), fp(0)}));

  // Fractions over several columns, a zero denominator among them, one batch inversion.
  const std::vector<std::vector<Assigned>> cols = {
      {Assigned::rational(fp(1), fp(3)), Assigned::zero(), Assigned::rational(fp(5), fp(0))},
      {Assigned::trivial(fp(8)), Assigned::rational(fp(10), fp(4)), Assigned::rational(fp(0), fp(7))}};
  // A zero denominator yields 0, so 5/0 becomes 0 and does not spoil the other results of the
  // shared inversion.
  const auto inv = invert_fixed_fractions(cols);
  const Fp third = fp(3).invert().value, quarter = fp(4).invert().value;
  EXPECT_EQ(inv[0], (std::vector<Fp>{third, fp(0), fp(0)}));
  EXPECT_EQ(inv[1], (std::vector<Fp>{fp(8), fp(10) * quarter, fp(0)}));
}

TEST(Keygen, ErrorsOfTheLayoutPassThrough) {
  const CommitmentParams& params = params4();
  // A copy on a column outside the permutation.
  auto vk = generate_verifying_key_with(params, cs_with_rotations(1), [](Assignment& a, std::vector<Column>) {
    return a.record_copy(fixed_column(0), 0, advice_column(0), 1);
  });
  ASSERT_FALSE(vk.ok());
  EXPECT_EQ(message(vk.error()),
            "Column Column { index: 0, column_type: Fixed } must be included in the permutation. Help: try applying "
            "`meta.enable_equalty` on the column");
  // The planner's own error, unchanged, for both keys.
  const LayOut fail = [](Assignment&, std::vector<Column>) -> St {
    return platform::err(PlonkError::of(PlonkError::Kind::NotEnoughColumnsForConstants));
  };
  auto vk2 = generate_verifying_key_with(params, cs_with_rotations(1), fail);
  ASSERT_FALSE(vk2.ok());
  EXPECT_EQ(vk2.error().kind, PlonkError::Kind::NotEnoughColumnsForConstants);
  auto good = generate_verifying_key(params, SmallCircuit{});
  ASSERT_TRUE(good.ok());
  // The verifying key belongs to a different circuit than the constraint system passed here, yet
  // the layout's error is what comes back.
  auto pk = generate_proving_key_with(params, std::move(good).value(), cs_with_rotations(1), fail);
  ASSERT_FALSE(pk.ok());
  EXPECT_EQ(pk.error().kind, PlonkError::Kind::NotEnoughColumnsForConstants);
}

TEST(Keygen, ErrorMessages) {
  using K = PlonkError::Kind;
  PlonkError table = PlonkError::table_error("Debug");
  // Replaces the text set up by table_error; message() must return this field as it stands.
  table.message_text = "TableColumn { inner: Column { index: 1, column_type: Fixed } } not fully assigned.";
  const std::pair<PlonkError, std::string> cases[] = {
      {PlonkError::of(K::Synthesis), "General synthesis error"},
      {PlonkError::of(K::InvalidInstances), "Provided instances do not match the circuit"},
      {PlonkError::of(K::ConstraintSystemFailure), "The constraint system is not satisfied"},
      {PlonkError::of(K::BoundsFailure), "An out-of-bounds index was passed to the backend"},
      {PlonkError::of(K::Opening), "Multi-opening proof was invalid"},
      {transcript_error(IoError{IoError::Kind::Other, std::string(kInfinityMessage)}),
       "Transcript error: cannot write points at infinity to the transcript"},
      {PlonkError::not_enough_rows(12),
       "k = 12 is too small for the given circuit. Try using a larger value of k"},
      {PlonkError::of(K::InstanceTooLarge), "Instance vectors are larger than the circuit"},
      {PlonkError::of(K::NotEnoughColumnsForConstants),
       "Too few fixed columns are enabled for global constants usage"},
      {PlonkError::column_not_in_permutation(advice_column(3)),
       "Column Column { index: 3, column_type: Advice } must be included in the permutation. Help: try applying "
       "`meta.enable_equalty` on the column"},
      {table, table.message_text},
      {PlonkError::of(K::IllegalHashFromPrivatePoint), "Hashing from private point is disabled"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(message(e), text);
}

namespace {
struct Rendered {
  VerifyingKey vk;
  std::string text;
};
// One advice and one fixed column, no selectors; `swap` registers the two gates in the other order.
Rendered render(bool swap, std::optional<std::size_t> min_degree) {
  ConstraintSystem cs;
  const Column a = cs.new_advice_column();
  const Column f = cs.new_fixed_column();
  cs.minimum_degree = min_degree;
  // Reads of a at rotation -1 share one advice query, and f sits in a separate list, so both gates
  // print query index 0 in either order. Swapping them changes just their place in the gate list.
  auto g1 = [&](GateCells& r) { return std::vector<Constraint>{r.query_cell(f, 0) - r.query_cell(a, -1)}; };
  auto g2 = [&](GateCells& r) { return std::vector<Constraint>{r.query_cell(a, -1) * r.query_cell(a, -1)}; };
  if (swap) {
    add_gate(cs, "two", g2);
    add_gate(cs, "one", g1);
  } else {
    add_gate(cs, "one", g1);
    add_gate(cs, "two", g2);
  }
  auto vk = generate_verifying_key_with(new_commitment_params(3), std::move(cs),
                                        [](Assignment&, std::vector<Column>) { return St{}; });
  // The text has to be taken before the key is moved into the result.
  std::string text = pinned_text(pinned_view(vk.value()));
  return {std::move(vk).value(), std::move(text)};
}
}  // namespace

// Pins the text character by character, because the transcript scalar is a hash of it and a change
// in spacing or field order would give another scalar. omega and extended_k are read from the
// key's domain, and the blinding generator from parameters rebuilt for k = 3.
TEST(PinnedKey, TextForm) {
  const Rendered r = render(false, std::nullopt);
  const CommitmentParams params = new_commitment_params(3);
  const std::string omega = r.vk.domain.omega().to_hex();
  const std::string expected =
      "PinnedVerificationKey { base_modulus: \"0x40000000000000000000000000000000224698fc0994a8dd8c46eb2100000001\", "
      "scalar_modulus: \"0x40000000000000000000000000000000224698fc094cf91b992d30ed00000001\", "
      "domain: PinnedEvaluationDomain { k: 3, extended_k: " + std::to_string(r.vk.domain.extended_k()) +
      ", omega: " + omega + " }, "
      "cs: PinnedConstraintSystem { num_fixed_columns: 1, num_advice_columns: 1, num_instance_columns: 0, "
      "num_selectors: 0, gates: [Sum(Fixed { query_index: 0, column_index: 0, rotation: Rotation(0) }, "
      "Negated(Advice { query_index: 0, column_index: 0, rotation: Rotation(-1) })), "
      "Product(Advice { query_index: 0, column_index: 0, rotation: Rotation(-1) }, "
      "Advice { query_index: 0, column_index: 0, rotation: Rotation(-1) })], "
      "advice_queries: [(Column { index: 0, column_type: Advice }, Rotation(-1))], instance_queries: [], "
      "fixed_queries: [(Column { index: 0, column_type: Fixed }, Rotation(0))], "
      "permutation: Argument { columns: [] }, lookups: [], constants: [], minimum_degree: None }, "
      // The all-zero fixed column commits to the blinding generator, never to the identity.
      "fixed_commitments: [" + params.blinding_generator.to_string() + "], "
      "permutation: VerifyingKey { commitments: [] } }";
  EXPECT_EQ(r.text, expected);
  // 0x plus 64 hex digits, so leading zeros are kept.
  EXPECT_EQ(omega.size(), 66u);
  EXPECT_EQ(r.vk.fixed_commitments.size(), 1u);  // no selectors: no added column

  // The digest: BLAKE2b-512 personalised, over the byte length (u64 LE) then the text, reduced wide.
  platform::Blake2b h = platform::Blake2b::with_personal(64, "Vird2-Verify-Key");
  const std::uint64_t len = r.text.size();
  std::uint8_t le[8];
  // Lowest byte first: a length of 1000, or 0x3E8, gives 0xE8, 0x03 and six zero bytes.
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(len >> (8 * i));
  h.update(le, 8);
  h.update(r.text.data(), r.text.size());
  marso_curves::Bytes64 d{};
  h.finalize(d.data());
  EXPECT_EQ(r.vk.transcript_scalar, Fp::from_uniform_bytes(d));

  EXPECT_THAT(render(false, 5).text, ::testing::HasSubstr("minimum_degree: Some(5) }"));
}

TEST(PinnedKey, GateOrderAndDegreeBindTheScalar) {
  const Rendered base = render(false, std::nullopt);
  const Rendered swapped = render(true, std::nullopt);
  const Rendered degree = render(false, 5);
  EXPECT_NE(base.text, swapped.text);
  EXPECT_NE(base.vk.transcript_scalar, swapped.vk.transcript_scalar);
  EXPECT_NE(base.vk.transcript_scalar, degree.vk.transcript_scalar);
  EXPECT_EQ(base.vk.transcript_scalar, render(false, std::nullopt).vk.transcript_scalar);
}

TEST(InstanceCommitments, PrefixesPadWithZerosAndBlindWithOne) {
  const CommitmentParams& params = params4();
  // One point has many projective forms, so comparisons go through the affine form.
  const auto aff = [](const SornaPoint& p) { return marso_curves::sorna_point_to_affine(p); };
  EXPECT_EQ(aff(params_commit_instance(params, {})), params.blinding_generator);
  // The lengths run from a single value to a full column of 16, where no padding is left to add.
  for (std::size_t len : {1u, 3u, 16u}) {
    const std::vector<Fp> v = vird2_test::rand_fps(len);
    std::vector<Fp> padded = v;
    padded.resize(16, fp(0));
    EXPECT_EQ(aff(params_commit_instance(params, v)), aff(params_commit_lagrange(params, padded, fp(1)))) << len;
  }
  const std::vector<std::vector<Fp>> cols = {{fp(1), fp(2)}, {}, vird2_test::rand_fps(16)};
  const auto proj = commit_instance_columns(params, cols);
  const auto affine = commit_instance_columns_affine(params, cols);
  ASSERT_EQ(proj.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(aff(proj[i]), affine[i]);
  // 17 values exceed the 16 rows; this is a caller error and panics instead of returning a status.
  EXPECT_PANIC((void)params_commit_instance(params, vird2_test::rand_fps(17)),
               "assertion failed: instance.len() <= self.n as usize");
}
