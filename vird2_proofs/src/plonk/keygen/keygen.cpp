/*
 * Generates verifying and proving keys by running a circuit's layout against a recorder instead of
 * real witness data. The recorder keeps fixed values, selector switches and copies, and ignores
 * advice. lay_out_for_keys then turns fractions into field elements and compresses selectors into
 * further fixed columns, and both key builders start from that result. The proving key repeats the
 * layout rather than reading it from the verifying key, so it must be given the same parameters,
 * constraint system and layout.
 */
#include "vird2_proofs/keygen.hpp"

#include <algorithm>

#include "marso_curves/msm.hpp"

namespace vird2_proofs {

namespace {

PlonkError rows_error(std::uint32_t k) { return PlonkError::not_enough_rows(k); }

// There are 2^k rows, so k = 4 gives 16; k must be smaller than the bit width of size_t.
std::size_t rows_of(std::uint32_t k) { return std::size_t{1} << k; }

}  // namespace

// Takes the largest number of distinct queries on an advice column, at least 3, and adds 2. Counts
// of 1 and 4 give 6, and a system without advice gives 5.
std::size_t blinding_count(const ConstraintSystem& cs) {
  std::size_t m = 1;
  for (std::size_t c : cs.advice_query_counts) m = std::max(m, c);
  return std::max<std::size_t>(3, m) + 2;
}

// With the smallest blinding count of 5 this is 8 rows, so k must be at least 3.
std::size_t minimum_rows(const ConstraintSystem& cs) { return blinding_count(cs) + 3; }

// Fixed cells start as zero and selectors as off, so cells the layout never touches have a defined
// value. The usable range stops before the blinding rows and one more row: with 16 rows and 5
// blinding rows it ends at 10, leaving rows 0 to 9.
KeygenRecorder::KeygenRecorder(std::uint32_t k_, const ConstraintSystem& cs)
    : k(k_),
      fixed(cs.num_fixed_columns, std::vector<Assigned>(rows_of(k_), Assigned::trivial(Fp::zero()))),
      permutation(rows_of(k_), cs.permutation),
      selectors(cs.num_selectors, std::vector<bool>(rows_of(k_), false)),
      usable_range{0, rows_of(k_) - blinding_count(cs) - 1} {
  // lay_out_for_keys reports too few rows as an error before it constructs a recorder; for other
  // callers this is a precondition.
  BRELM_ASSERT(rows_of(k_) >= minimum_rows(cs), "n >= minimum rows");
}

platform::Status<PlonkError> KeygenRecorder::record_selector(const Selector& s, std::size_t row) {
  if (!usable(row)) return platform::err(rows_error(k));
  BRELM_ASSERT(s.index < selectors.size(), "selector of this constraint system");
  // Selectors are only ever switched on, so enabling one twice on a row has no further effect.
  selectors[s.index][row] = true;
  return {};
}

platform::Result<std::optional<Fp>, PlonkError> KeygenRecorder::read_instance(const Column&, std::size_t row) {
  if (!usable(row)) return platform::err(rows_error(k));
  // No instance values exist during key generation, so a valid row yields an empty optional rather
  // than an error.
  return std::optional<Fp>{};
}

// Advice belongs to the witness, so value is never called and neither column nor row is checked.
platform::Status<PlonkError> KeygenRecorder::record_advice(const Column&, std::size_t, const ValueFn&) { return {}; }

platform::Status<PlonkError> KeygenRecorder::record_fixed(const Column& c, std::size_t row, const ValueFn& value) {
  if (!usable(row)) return platform::err(rows_error(k));
  // The value is computed after the row check, so a bad row fails without running the closure. A
  // closure that yields nothing becomes a Synthesis error.
  const std::optional<Assigned> v = value();
  if (!v) return platform::err(PlonkError::of(PlonkError::Kind::Synthesis));
  if (c.index >= fixed.size() || row >= fixed[c.index].size())
    return platform::err(PlonkError::of(PlonkError::Kind::BoundsFailure));
  fixed[c.index][row] = *v;
  return {};
}

platform::Status<PlonkError> KeygenRecorder::record_copy(const Column& left, std::size_t left_row,
                                                         const Column& right, std::size_t right_row) {
  if (!usable(left_row) || !usable(right_row)) return platform::err(rows_error(k));
  return permutation_assembly_copy(permutation, left, left_row, right, right_row);
}

// Fills from from_row up to the end of the usable range and leaves later rows untouched. With 16
// rows and 5 blinding rows, from_row 4 writes rows 4 to 9.
platform::Status<PlonkError> KeygenRecorder::fill_fixed_from_row(const Column& c, std::size_t from_row,
                                                                 std::optional<Assigned> value) {
  if (!usable(from_row)) return platform::err(rows_error(k));
  if (c.index >= fixed.size()) return platform::err(PlonkError::of(PlonkError::Kind::BoundsFailure));
  if (!value) return platform::err(PlonkError::of(PlonkError::Kind::Synthesis));
  std::fill(fixed[c.index].begin() + static_cast<std::ptrdiff_t>(from_row),
            fixed[c.index].begin() + static_cast<std::ptrdiff_t>(usable_range.end), *value);
  return {};
}

std::vector<std::vector<Fp>> invert_fixed_fractions(const std::vector<std::vector<Assigned>>& columns) {
  // Running products of the non-zero denominators, one inversion, then back to front. Fixed
  // values are public, so the zero tests branch.
  std::vector<Fp> prefix;
  Fp acc = Fp::one();
  for (const auto& col : columns)
    for (const Assigned& a : col)
      if (a.kind == Assigned::Kind::Rational && !a.den.is_zero().to_bool_vartime()) {
        prefix.push_back(acc);
        acc *= a.den;
      }
  // Zero denominators were skipped, so acc is non-zero and has an inverse; without any fractions
  // it is simply one.
  Fp inv = acc.invert().value;
  std::vector<std::vector<Fp>> out(columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c) out[c].resize(columns[c].size());
  std::size_t slot = prefix.size();
  // Must visit cells in exactly the reverse of the first pass, since slot walks back through
  // prefix one fraction at a time.
  for (std::size_t c = columns.size(); c-- > 0;)
    for (std::size_t r = columns[c].size(); r-- > 0;) {
      const Assigned& a = columns[c][r];
      switch (a.kind) {
        case Assigned::Kind::Zero:
          out[c][r] = Fp::zero();
          break;
        case Assigned::Kind::Trivial:
          out[c][r] = a.num;
          break;
        case Assigned::Kind::Rational:
          // Has to match the test of the first pass, or slot would fall out of step. A fraction
          // with denominator zero counts as zero.
          if (a.den.is_zero().to_bool_vartime()) {
            out[c][r] = Fp::zero();
          } else {
            --slot;
            // For denominators 2 and 5, prefix is 1, 2 and inv starts as 1/10. The last cell gets
            // 1/10 * 2 = 1/5, then inv becomes 1/10 * 5 = 1/2, which times 1 serves the first
            // cell.
            out[c][r] = a.num * (inv * prefix[slot]);
            inv *= a.den;
          }
          break;
      }
    }
  return out;
}

namespace {

// Result of one layout run. Here fixed holds the circuit's own fixed columns first, followed by
// those made from selectors.
struct LaidOut {
  KeygenRecorder recorder;
  ConstraintSystem cs;  // compressed
  std::vector<std::vector<Fp>> fixed;
};

platform::Result<LaidOut, PlonkError> lay_out_for_keys(const CommitmentParams& params, ConstraintSystem cs,
                                                       const LayOut& lay_out) {
  // Checked first because the recorder subtracts the blinding rows from the row count, which would
  // wrap around if there were too few.
  if (params.n < minimum_rows(cs)) return platform::err(rows_error(params.k));
  KeygenRecorder recorder(params.k, cs);
  // Runs before cs is moved into compress_selectors, as the layout reads its constants; a layout
  // error ends key generation here.
  BRELM_TRY_VOID(lay_out(recorder, cs.constants));
  std::vector<std::vector<Fp>> fixed = invert_fixed_fractions(recorder.fixed);
  auto [compressed, value_columns] = compress_selectors(std::move(cs), recorder.selectors);
  for (auto& v : value_columns) {
    assert_eq(v.size(), static_cast<std::size_t>(params.n), "vird2_proofs/src/plonk/keygen");
    fixed.push_back(std::move(v));
  }
  return LaidOut{std::move(recorder), std::move(compressed), std::move(fixed)};
}

// Builds a column that is one on rows from to to - 1 and zero elsewhere, then takes it through
// coefficient form to extended form.
Polynomial<Fp, ExtendedLagrangeCoeff> row_indicator(const EvaluationDomain& domain, std::size_t from,
                                                    std::size_t to) {
  std::vector<Fp> v(static_cast<std::size_t>(domain.n()), Fp::zero());
  for (std::size_t r = from; r < to; ++r) v[r] = Fp::one();
  return domain.coeff_to_extended_form(domain.lagrange_to_coeff_form(domain.lagrange_form_from_values(std::move(v))));
}

}  // namespace

// Returns one commitment per column in the same order. The blind is always one, so nothing random
// enters the result. The points are converted to affine form together at the end.
std::vector<SornaAffine> fixed_commitments(std::span<const std::vector<Fp>> columns, const CommitmentParams& params) {
  std::vector<SornaPoint> proj;
  proj.reserve(columns.size());
  for (const auto& col : columns) proj.push_back(params_commit_lagrange_public(params, col, Fp::one()));
  std::vector<SornaAffine> out(proj.size(), SornaAffine{});
  marso_curves::sorna_batch_normalize(proj, out);
  return out;
}

platform::Result<VerifyingKey, PlonkError> generate_verifying_key_with(const CommitmentParams& params,
                                                                       ConstraintSystem cs, const LayOut& lay_out) {
  // The domain is sized from the degree before selector compression, while the degree stored in
  // the key is computed later from the compressed system.
  const EvaluationDomain domain(static_cast<std::uint32_t>(constraint_system_degree(cs)), params.k);
  auto laid = lay_out_for_keys(params, std::move(cs), lay_out);
  if (!laid.ok()) return platform::err(std::move(laid).error());
  LaidOut& l = laid.value();
  PermutationVerifyingKey permutation =
      permutation_build_vk(std::move(l.recorder.permutation), params, domain, l.cs.permutation);
  std::vector<SornaAffine> fixed = fixed_commitments(l.fixed, params);
  const std::size_t degree = constraint_system_degree(l.cs);
  // The digest covers the domain, commitments, permutation and compressed system, so it is
  // computed once all are final and before they are moved into the key.
  const Fp scalar = verifying_key_digest(domain, fixed, permutation, l.cs);
  return VerifyingKey{domain, std::move(fixed), std::move(permutation), std::move(l.cs), degree, scalar};
}

platform::Result<ProvingKey, PlonkError> generate_proving_key_with(const CommitmentParams& params, VerifyingKey vk,
                                                                   ConstraintSystem cs, const LayOut& lay_out) {
  // Read now because cs is moved into the layout on the next line.
  const std::size_t blinding = blinding_count(cs);
  auto laid = lay_out_for_keys(params, std::move(cs), lay_out);
  if (!laid.ok()) return platform::err(std::move(laid).error());
  LaidOut& l = laid.value();
  // This reference points into vk, so vk must not be moved until the final return.
  const EvaluationDomain& domain = vk.domain;

  std::vector<Polynomial<Fp, LagrangeCoeff>> values;
  values.reserve(l.fixed.size());
  for (auto& col : l.fixed) values.push_back(domain.lagrange_form_from_values(std::move(col)));
  std::vector<Polynomial<Fp, Coeff>> coefficients = domain.polys_to_coeff(values);
  std::vector<Polynomial<Fp, ExtendedLagrangeCoeff>> cosets = domain.polys_to_extended(coefficients);
  PermutationProvingKey permutation =
      permutation_build_pk(std::move(l.recorder.permutation), params, domain, l.cs.permutation);
  const std::size_t n = static_cast<std::size_t>(domain.n());
  // The three indicators mark the first row, the blinding rows and the row just before those. With
  // 16 rows and 5 blinding rows these are row 0, rows 11 to 15 and row 10, so the last one sits
  // right after the usable range.
  auto first = row_indicator(domain, 0, 1);
  auto blind = row_indicator(domain, n - blinding, n);
  auto last = row_indicator(domain, n - blinding - 1, n - blinding);
  return ProvingKey{std::move(vk),           std::move(first),  std::move(blind),       std::move(last),
                    std::move(values),       std::move(coefficients), std::move(cosets), std::move(permutation)};
}

}  // namespace vird2_proofs
