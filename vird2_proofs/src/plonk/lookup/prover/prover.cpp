/*
 * Carries out the prover's side of a lookup, from permuted columns to openings.
 * lookup_permute_columns sorts the input and lines the table up against it, and
 * lookup_grand_product_with accumulates the row ratios into z and commits to it. The last two
 * functions write the evaluations at x and its neighbours and list the matching openings. Random
 * values come from the caller's draw, so the order of the calls decides which value lands where.
 */
#include <algorithm>
#include <map>

#include "marso_curves/arithmetic/fields.hpp"
#include "vird2_proofs/lookup_prover.hpp"

namespace vird2_proofs {

namespace {
// The sort and the map share this order, so equal values form one run and share one count.
struct CanonicalLess {
  bool operator()(const Fp& a, const Fp& b) const { return detail::point_order_key(a) < detail::point_order_key(b); }
};
}  // namespace

// Gives a sorted input column and a reordered table in which the first row of each run of equal
// inputs holds that same value. With input 2,1,2,1,1 and table 1,2,3,4,5, ordered as integers, a
// is 1,1,1,2,2 and s starts as 1,_,_,2,_. The leftovers 3,4,5 fill rows 4,2,1, giving s =
// 1,5,4,2,3.
platform::Result<std::pair<Polynomial<Fp, LagrangeCoeff>, Polynomial<Fp, LagrangeCoeff>>, PlonkError>
lookup_permute_columns(const EvaluationDomain& domain, std::size_t blinding, const Polynomial<Fp, LagrangeCoeff>& input,
                       const Polynomial<Fp, LagrangeCoeff>& table, const std::function<Fp()>& draw) {
  const std::size_t n = static_cast<std::size_t>(domain.n());
  BRELM_ASSERT(n > blinding, "blinding rows within the domain");
  // Usable rows: n = 8 with 2 blinding rows leaves u = 5, and the 3 draws per column below restore
  // the length to 8.
  const std::size_t u = n - (blinding + 1);
  std::vector<Fp> a(input.values.begin(), input.values.begin() + static_cast<std::ptrdiff_t>(std::min(u, input.size())));
  std::sort(a.begin(), a.end(), CanonicalLess{});
  std::map<Fp, std::uint32_t, CanonicalLess> counts;
  for (std::size_t i = 0; i < std::min(u, table.size()); ++i) ++counts[table.values[i]];
  std::vector<Fp> s(u, Fp::zero());
  std::vector<std::size_t> repeated;
  for (std::size_t r = 0; r < a.size(); ++r) {
    if (r == 0 || a[r] != a[r - 1]) {
      s[r] = a[r];
      auto it = counts.find(a[r]);
      // An input value absent from the table has no valid arrangement, so this is an error for the
      // caller rather than a panic.
      if (it == counts.end()) return platform::err(PlonkError::of(PlonkError::Kind::ConstraintSystemFailure));
      BRELM_ASSERT(it->second > 0, "*count > 0");
      --it->second;
    } else {
      repeated.push_back(r);
    }
  }
  // With u values in both columns, the unused table entries are as many as the repeated rows, so
  // the stack must run out exactly when the counts do.
  for (const auto& [value, count] : counts)
    for (std::uint32_t c = 0; c < count; ++c) {
      if (repeated.empty()) platform::panic("called `Option::unwrap()` on a `None` value");
      s[repeated.back()] = value;
      repeated.pop_back();
    }
  BRELM_ASSERT(repeated.empty(), "repeated_input_rows.is_empty()");
  for (std::size_t i = 0; i <= blinding; ++i) a.push_back(draw());
  for (std::size_t i = 0; i <= blinding; ++i) s.push_back(draw());
  assert_eq(a.size(), n, "vird2_proofs/src/plonk/lookup/prover");
  assert_eq(s.size(), n, "vird2_proofs/src/plonk/lookup/prover");
  return std::pair{domain.lagrange_form_from_values(std::move(a)), domain.lagrange_form_from_values(std::move(s))};
}

namespace detail {

platform::Result<LookupCommitted, PlonkError> lookup_grand_product_with(
    PermutedLookup permuted, const CommitmentParams& params, const EvaluationDomain& domain, std::size_t blinding,
    const Fp& beta, const Fp& gamma, PolyEvaluator<ExtendedLagrangeCoeff>& evaluator,
    const std::function<Fp()>& draw, TranscriptWriter& transcript) {
  const std::size_t n = static_cast<std::size_t>(domain.n());
  const auto& ap = permuted.permuted_input.values;
  const auto& sp = permuted.permuted_table.values;
  const auto& A = permuted.compressed_input.values;
  const auto& S = permuted.compressed_table.values;
  std::vector<Fp> P(n, Fp::zero());
  // P first holds the denominators so that one batch inversion covers the column; the second pass
  // multiplies in the compressed input and table factors.
  parallel_chunk_apply(P, [&](std::span<Fp> chunk, std::uint64_t start) {
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = (beta + ap[start + i]) * (gamma + sp[start + i]);
  });
  (void)marso_curves::batch_invert_fields<Fp>(P);
  parallel_chunk_apply(P, [&](std::span<Fp> chunk, std::uint64_t start) {
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      chunk[i] *= A[start + i] + beta;
      chunk[i] *= S[start + i] + gamma;
    }
  });
  std::vector<Fp> z;
  z.reserve(n);
  z.push_back(Fp::one());
  // Fills rows 0 to n - blinding - 1. For n = 8 and blinding = 2 the last is z[5], the product of
  // P[0] to P[4]; rows 6 and 7 are random.
  for (std::size_t i = 1; i < n - blinding; ++i) z.push_back(z.back() * P[i - 1]);
  for (std::size_t i = 0; i < blinding; ++i) z.push_back(draw());
  assert_eq(z.size(), n, "vird2_proofs/src/plonk/lookup/prover");
  const Polynomial<Fp, LagrangeCoeff> zl = domain.lagrange_form_from_values(std::move(z));
  const Fp blind = draw();
  const SornaAffine c = marso_curves::sorna_point_to_affine(params_commit_lagrange(params, zl.values, blind));
  Polynomial<Fp, Coeff> zc = domain.lagrange_to_coeff_form(zl);
  const PolyHandle leaf = store_polynomial(evaluator, domain.coeff_to_extended_form(zc));
  if (auto e = transcript.write_point(c)) return platform::err(transcript_error(*e));
  return LookupCommitted{std::move(permuted), std::move(zc), leaf, blind};
}

}  // namespace detail

// Five scalars go out in the order z(x), z(omega x), a(x), a(x / omega), s(x), and a reader must
// take them in that order.
void lookup_evaluate_at_x(const LookupConstructed& l, const EvaluationDomain& domain, const Fp& x,
                          TranscriptWriter& transcript) {
  const Fp x_prev = x * domain.omega_inv(), x_next = x * domain.omega();
  transcript.write_scalar(evaluate_coeffs_at(l.product_poly.values, x));
  transcript.write_scalar(evaluate_coeffs_at(l.product_poly.values, x_next));
  transcript.write_scalar(evaluate_coeffs_at(l.permuted_input_poly.values, x));
  transcript.write_scalar(evaluate_coeffs_at(l.permuted_input_poly.values, x_prev));
  transcript.write_scalar(evaluate_coeffs_at(l.permuted_table_poly.values, x));
}

// The order matches lookup_queries on the verifier side. The queries point into l, so l must
// outlive them.
std::vector<ProverOpeningQuery> lookup_opening_queries(const LookupConstructed& l, const EvaluationDomain& domain,
                                                       const Fp& x) {
  const Fp x_prev = x * domain.omega_inv(), x_next = x * domain.omega();
  return {{x, {&l.product_poly, l.product_blind}},
          {x, {&l.permuted_input_poly, l.permuted_input_blind}},
          {x, {&l.permuted_table_poly, l.permuted_table_blind}},
          {x_prev, {&l.permuted_input_poly, l.permuted_input_blind}},
          {x_next, {&l.product_poly, l.product_blind}}};
}

}  // namespace vird2_proofs
