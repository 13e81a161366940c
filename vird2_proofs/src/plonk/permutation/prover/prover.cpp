/*
 * Proves that cells joined by copies hold equal values, using running products over sets of
 * columns. permutation_products_with builds and commits one z per set, and
 * permutation_quotient_terms states the rules these must satisfy. The remaining functions evaluate
 * and open the products and the key's label columns. Consecutive sets are chained: the value z
 * reaches at the last usable row starts the next set.
 */
#include "vird2_proofs/permutation_prover.hpp"

#include <algorithm>

#include "marso_curves/arithmetic/fields.hpp"

namespace vird2_proofs {

namespace {

template <class T>
const T& column_of(std::span<const T> advice, std::span<const T> fixed, std::span<const T> instance, const Column& c) {
  std::span<const T> list = c.column_type == ColumnType::Advice ? advice
                            : c.column_type == ColumnType::Fixed ? fixed
                                                                 : instance;
  if (c.index >= list.size()) platform::panic("index out of bounds (vird2_proofs/src/plonk/permutation/prover)");
  return list[c.index];
}

// Limits the columns per set so that the step rule stays within cs_degree. For degree 5 a set has
// 3 columns: three factors, times z, times the active-row selector, make 5.
std::size_t set_length(const ProvingKey& pk) {
  if (pk.vk.cs_degree < 3) platform::panic("assertion failed: pk.vk.cs_degree >= 3");
  return pk.vk.cs_degree - 2;
}

}  // namespace

// Multiplies x by omega^r, using the inverse root for negative r: r = -3 gives x * omega_inv^3.
// Widening to 64 bits before the negation lets the lowest value of a narrower Rotation negate
// without overflow.
Fp rotate_point(const EvaluationDomain& domain, const Fp& x, Rotation r) {
  const std::int64_t r64 = r;
  return r < 0 ? x * domain.omega_inv().pow_u64_vartime(static_cast<std::uint64_t>(-r64))
               : x * domain.omega().pow_u64_vartime(static_cast<std::uint64_t>(r64));
}

namespace detail {

// For each set, z multiplies up the ratio of (v + beta * own label + gamma) to (v + beta *
// permuted label + gamma) over the set's columns, row by row. Sets run in sequence, as each needs
// the carry and the delta power left by the one before; the work on rows within a set is split
// into parallel chunks.
platform::Result<PermutationProducts, PlonkError> permutation_products_with(
    const CommitmentParams& params, const ProvingKey& pk, const PermutationArgument& argument,
    std::span<const Polynomial<Fp, LagrangeCoeff>> sigmas, const ColumnValues& columns, const Fp& beta,
    const Fp& gamma, PolyEvaluator<ExtendedLagrangeCoeff>& evaluator, const std::function<Fp()>& draw,
    TranscriptWriter& transcript) {
  const std::size_t L = set_length(pk);
  const std::size_t b = blinding_count(pk.vk.cs);
  const EvaluationDomain& domain = pk.vk.domain;
  const std::size_t n = static_cast<std::size_t>(params.n);
  BRELM_ASSERT(n > b, "blinding rows within the domain");
  const std::size_t u = n - b - 1;
  const std::size_t C = argument.columns.size();
  // Rounds up, so a short set takes the remainder: 7 columns in sets of 3 make sets of 3, 3 and 1.
  const std::size_t S = std::min((C + L - 1) / L, (sigmas.size() + L - 1) / L);
  const Fp omega = domain.omega();

  PermutationProducts out;
  Fp carry = Fp::one();
  Fp D = Fp::one();
  for (std::size_t s = 0; s < S; ++s) {
    const std::size_t first = s * L;
    const std::size_t cols = std::min(first + L, C) - first;
    // The bound S keeps first below sigmas.size(), so this subtraction cannot wrap.
    const std::size_t pairs = std::min(cols, sigmas.size() - first);
    // Starts at one because m is built by multiplication: permuted-label factors first, then one
    // batch inversion, then the own-label factors.
    std::vector<Fp> m(n, Fp::one());
    for (std::size_t j = 0; j < pairs; ++j) {
      const auto& v = column_of(columns.advice, columns.fixed, columns.instance, argument.columns[first + j]).values;
      const auto& sigma = sigmas[first + j].values;
      parallel_chunk_apply(m, [&](std::span<Fp> chunk, std::uint64_t start) {
        for (std::size_t i = 0; i < chunk.size(); ++i)
          chunk[i] *= beta * sigma[start + i] + gamma + v[start + i];
      });
    }
    (void)marso_curves::batch_invert_fields<Fp>(m);
    for (std::size_t j = 0; j < cols; ++j) {
      const auto& v = column_of(columns.advice, columns.fixed, columns.instance, argument.columns[first + j]).values;
      const Fp d = D;
      parallel_chunk_apply(m, [&](std::span<Fp> chunk, std::uint64_t start) {
        // Chunks begin at different rows, so each derives its own starting power; one starting at
        // row 1024 begins with d * omega^1024.
        Fp w = d * omega.pow_u64_vartime(start);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
          chunk[i] *= w * beta + gamma + v[start + i];
          w *= omega;
        }
      });
      // D keeps growing across sets, so a column's label depends on its place in the whole
      // argument and not on its place in the set.
      D *= marso_curves::fp_consts::kDelta;
    }
    std::vector<Fp> z(n);
    z[0] = carry;
    for (std::size_t i = 1; i < n; ++i) z[i] = z[i - 1] * m[i - 1];
    // The last b rows are overwritten with random values. With n = 8 and b = 2 these are rows 6
    // and 7, leaving z[5], which is z[u], as the last real product.
    for (std::size_t i = n - b; i < n; ++i) z[i] = draw();
    // Must be read before z is moved into the polynomial below.
    carry = z[u];
    const Fp blind = draw();
    const SornaPoint commitment = params_commit_lagrange(params, z, blind);
    Polynomial<Fp, Coeff> coeffs = domain.lagrange_to_coeff_form(domain.lagrange_form_from_values(std::move(z)));
    const PolyHandle leaf = store_polynomial(evaluator, domain.coeff_to_extended_form(coeffs));
    if (auto e = transcript.write_point(marso_curves::sorna_point_to_affine(commitment)))
      return platform::err(transcript_error(*e));
    out.sets.push_back(GrandProductSet{std::move(coeffs), leaf, blind});
  }
  return out;
}

}  // namespace detail

// Returns the terms in a set order: the first product starts at 1, the last one ends at 0 or 1,
// each later set starts where its predecessor ended, and then one step rule per set. With no sets
// there are no terms.
std::pair<PermutationProductOpenings, std::vector<PolyExpr>> permutation_quotient_terms(
    PermutationProducts products, const ProvingKey& pk, const PermutationArgument& argument,
    const ColumnLeaves& columns, std::span<const PolyHandle> sigmas, PolyHandle first_row, PolyHandle blinding_rows,
    PolyHandle last_row, const Fp& beta, const Fp& gamma) {
  const std::size_t b = blinding_count(pk.vk.cs);
  // Turning back b + 1 rows from row 0 reaches the last usable row: for n = 8 and b = 2, rotation
  // -3 lands on row 5.
  const Rotation r_last = -static_cast<Rotation>(b + 1);
  if (pk.vk.cs_degree < 3) platform::panic("chunk size must be non-zero");
  const std::size_t L = pk.vk.cs_degree - 2;
  PermutationProductOpenings openings;
  for (const auto& s : products.sets) openings.sets.emplace_back(s.poly, s.blind);

  const auto& sets = products.sets;
  const std::size_t S = sets.size();
  const auto z = [&](std::size_t s, Rotation r) { return PolyExpr::leaf(sets[s].extended.index, r); };
  const auto leaf = [](PolyHandle l) { return PolyExpr::leaf(l); };
  const PolyExpr one = PolyExpr::constant(Fp::one());
  std::vector<PolyExpr> terms;
  if (S > 0) {
    terms.push_back(PolyExpr::product(PolyExpr::diff(one, z(0, 0)), leaf(first_row)));
    terms.push_back(PolyExpr::product(PolyExpr::diff(PolyExpr::product(z(S - 1, 0), z(S - 1, 0)), z(S - 1, 0)),
                                      leaf(last_row)));
  }
  for (std::size_t s = 1; s < S; ++s)
    terms.push_back(PolyExpr::product(PolyExpr::diff(z(s, 0), z(s - 1, r_last)), leaf(first_row)));
  // The step rule is switched off on the last and blinding rows, where z's next value is random or
  // wraps round to row 0.
  const PolyExpr active = PolyExpr::diff(one, PolyExpr::sum(leaf(last_row), leaf(blinding_rows)));
  const std::size_t C = argument.columns.size();
  for (std::size_t s = 0; s < S; ++s) {
    const std::size_t first = s * L;
    const std::size_t cols = std::min(first + L, C) - first;
    // Here S comes from the products and not from sigmas, so the guard stops the subtraction
    // wrapping when there are fewer sigmas.
    const std::size_t pairs = std::min(cols, sigmas.size() > first ? sigmas.size() - first : 0);
    PolyExpr left = z(s, 1);
    for (std::size_t j = 0; j < pairs; ++j) {
      const PolyExpr v = leaf(column_of(columns.advice, columns.fixed, columns.instance, argument.columns[first + j]));
      left = PolyExpr::product(
          std::move(left),
          PolyExpr::sum(PolyExpr::sum(v, PolyExpr::product(PolyExpr::constant(beta), leaf(sigmas[first + j]))),
                        PolyExpr::constant(gamma)));
    }
    PolyExpr right = z(s, 0);
    // Resumes the delta power at the set's first column, matching the running D in
    // permutation_products_with.
    Fp d = beta * marso_curves::fp_consts::kDelta.pow_u64_vartime(static_cast<std::uint64_t>(s * L));
    for (std::size_t j = 0; j < cols; ++j) {
      const PolyExpr v = leaf(column_of(columns.advice, columns.fixed, columns.instance, argument.columns[first + j]));
      right = PolyExpr::product(std::move(right),
                                PolyExpr::sum(PolyExpr::sum(v, PolyExpr::linear(d)), PolyExpr::constant(gamma)));
      d *= marso_curves::fp_consts::kDelta;
    }
    terms.push_back(PolyExpr::product(PolyExpr::diff(std::move(left), std::move(right)), active));
  }
  return {std::move(openings), std::move(terms)};
}

// Writes z at x and omega x for each set, plus the last-row value for all but the final set, since
// no later set links to that one. Three sets give 3 + 3 + 2 = 8 scalars, in the order
// read_permutation_product_evaluations reads them.
void permutation_evaluate_at_x(const PermutationProductOpenings& openings, const ProvingKey& pk, const Fp& x,
                               TranscriptWriter& transcript) {
  const EvaluationDomain& d = pk.vk.domain;
  const Rotation r_last = -static_cast<Rotation>(blinding_count(pk.vk.cs) + 1);
  const Fp x_next = rotate_point(d, x, 1), x_last = rotate_point(d, x, r_last);
  for (std::size_t s = 0; s < openings.sets.size(); ++s) {
    const auto& z = openings.sets[s].first.values;
    transcript.write_scalar(evaluate_coeffs_at(z, x));
    transcript.write_scalar(evaluate_coeffs_at(z, x_next));
    if (s + 1 < openings.sets.size()) transcript.write_scalar(evaluate_coeffs_at(z, x_last));
  }
}

// The queries point into openings, which must outlive them. Their order is the same as in
// permutation_product_queries.
std::vector<ProverOpeningQuery> permutation_opening_queries(const PermutationProductOpenings& openings,
                                                            const ProvingKey& pk, const Fp& x) {
  const EvaluationDomain& d = pk.vk.domain;
  const Rotation r_last = -static_cast<Rotation>(blinding_count(pk.vk.cs) + 1);
  const Fp x_next = rotate_point(d, x, 1), x_last = rotate_point(d, x, r_last);
  std::vector<ProverOpeningQuery> q;
  for (const auto& [z, blind] : openings.sets) {
    q.push_back({x, {&z, blind}});
    q.push_back({x_next, {&z, blind}});
  }
  // Goes backwards and skips the final set: three sets yield index 1, then 0. With one set or none
  // the body does not run.
  for (std::size_t s = openings.sets.size(); s-- > 1;) {
    const auto& [z, blind] = openings.sets[s - 1];
    q.push_back({x_last, {&z, blind}});
  }
  return q;
}

void permutation_key_evaluate_at_x(std::span<const Polynomial<Fp, Coeff>> sigmas, const Fp& x,
                                   TranscriptWriter& transcript) {
  for (const auto& s : sigmas) transcript.write_scalar(evaluate_coeffs_at(s.values, x));
}

std::vector<ProverOpeningQuery> permutation_key_opening_queries(std::span<const Polynomial<Fp, Coeff>> sigmas,
                                                                const Fp& x) {
  std::vector<ProverOpeningQuery> q;
  // The blind is one because permutation_build_vk commits the label columns with that blind.
  for (const auto& s : sigmas) q.push_back({x, {&s, Fp::one()}});
  return q;
}

}  // namespace vird2_proofs
