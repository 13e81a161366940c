/*
 * Runs the prover for a batch of circuits that share one proving key, turning instances and
 * synthesised advice into commitments, evaluations and an opening proof on the transcript. The
 * phases alternate between committing and squeezing a challenge: theta comes after the advice,
 * beta and gamma after the permuted lookups, y after the grand products and the random polynomial,
 * and x after the quotient. A challenge depends on what was absorbed before it, so moving a step
 * across a squeeze changes the protocol. Randomness comes from one caller-supplied stream, which
 * makes the order of draws part of the result too. An error returns at once and leaves the
 * transcript with whatever it had already taken in.
 */
#include "vird2_proofs/prover.hpp"

namespace vird2_proofs {

namespace detail {

namespace {

// The caller's generator behind one type, so every step draws from the same stream in order.
struct WordRng {
  // Not owned: the function must outlive this object. Copies of WordRng share the pointer and so
  // continue the same stream instead of replaying it.
  const std::function<std::uint64_t()>* next;
  std::uint64_t operator()() const { return (*next)(); }
};

// One circuit's instance columns in their three forms, and the handles of the cosets.
struct InstanceSet {
  std::vector<Polynomial<Fp, LagrangeCoeff>> values;
  std::vector<Polynomial<Fp, Coeff>> coeffs;
  std::vector<Polynomial<Fp, ExtendedLagrangeCoeff>> cosets;
  std::vector<PolyHandle> leaves;
};

// One circuit's advice columns (values after blinding) in their three forms, one blinding factor per
// column, and the handles of the cosets.
struct AdviceSet {
  std::vector<Polynomial<Fp, LagrangeCoeff>> values;
  std::vector<Polynomial<Fp, Coeff>> coeffs;
  std::vector<Polynomial<Fp, ExtendedLagrangeCoeff>> cosets;
  std::vector<Fp> blinds;
  std::vector<PolyHandle> leaves;
};

// Converts the points to affine form as a batch, then hands them to the transcript in input order.
// With absorb_only they affect later challenges but add no proof bytes. The identity point is
// refused by the transcript, and points before the failing one stay absorbed.
platform::Status<PlonkError> write_points(TranscriptWriter& t, const std::vector<SornaPoint>& proj, bool absorb_only) {
  std::vector<SornaAffine> aff(proj.size(), SornaAffine{});
  marso_curves::sorna_batch_normalize(proj, aff);
  for (const SornaAffine& p : aff)
    if (auto e = absorb_only ? t.absorb_point(p) : t.write_point(p)) return platform::err(transcript_error(*e));
  return {};
}

void write_all(TranscriptWriter& t, const std::vector<Fp>& v) {
  for (const Fp& s : v) t.write_scalar(s);
}

}  // namespace

// Needs one instance entry per circuit, each with one span per instance column. lay_out is called
// once for each circuit, in index order, to fill its advice.
platform::Status<PlonkError> prove_circuits_with(const CommitmentParams& params, const ProvingKey& pk,
                                                 std::size_t circuits, std::span<const InstanceEntry> instances,
                                                 const ProverLayOut& lay_out,
                                                 const std::function<std::uint64_t()>& next_word,
                                                 TranscriptWriter& transcript) {
  const ConstraintSystem& cs = pk.vk.cs;
  const EvaluationDomain& domain = pk.vk.domain;
  const std::size_t n = static_cast<std::size_t>(params.n);
  // The shape checks come before the first absorb, so a malformed call leaves the transcript
  // untouched.
  if (circuits != instances.size()) return platform::err(PlonkError::of(PlonkError::Kind::InvalidInstances));
  for (const InstanceEntry& e : instances)
    if (e.size() != cs.num_instance_columns) return platform::err(PlonkError::of(PlonkError::Kind::InvalidInstances));
  // Ties the challenges to this verifying key, which is why it goes in before any commitment.
  transcript.absorb_scalar(pk.vk.transcript_scalar);
  const std::size_t blinding = blinding_count(cs);
  // Rows from usable to n - 1 are kept back from circuit data. With n = 16 and blinding = 5,
  // usable is 10, so rows 0 to 9 hold values and the last 6 are reserved.
  const std::size_t usable = n - (blinding + 1);
  WordRng rng{&next_word};
  const auto random = [&rng] { return marso_curves::random_field_element<Fp>(rng); };

  // Instances: committed with blind one, absorbed only.
  std::vector<InstanceSet> inst(circuits);
  for (std::size_t c = 0; c < circuits; ++c) {
    std::vector<SornaPoint> commitments;
    for (const auto& col : instances[c]) {
      std::vector<Fp> v(n, Fp::zero());
      assert_eq(v.size(), static_cast<std::size_t>(domain.n()), "vird2_proofs/src/plonk/prover");
      // A column may fill the usable rows exactly. Shorter columns keep the zeros v was created
      // with.
      if (col.size() > usable) return platform::err(PlonkError::of(PlonkError::Kind::InstanceTooLarge));
      std::copy(col.begin(), col.end(), v.begin());
      // The blind is a fixed value, so anyone who knows the column can recompute this commitment,
      // and it need not be stored in the proof. It has to be computed before v is moved away
      // below.
      commitments.push_back(params_commit_lagrange(params, v, Fp::one()));
      inst[c].values.push_back(domain.lagrange_form_from_values(std::move(v)));
    }
    BRELM_TRY_VOID(write_points(transcript, commitments, true));
    inst[c].coeffs = domain.polys_to_coeff(inst[c].values);
    inst[c].cosets = domain.polys_to_extended(inst[c].coeffs);
  }

  // Advice: synthesis, blinding rows, blinds, commitments written.
  std::vector<AdviceSet> adv(circuits);
  for (std::size_t c = 0; c < circuits; ++c) {
    WitnessCollector witness(params.k, cs, instances[c]);
    BRELM_TRY_VOID(lay_out(c, witness, cs.constants));
    adv[c].values = witness.advice_values();
    // Replaces the reserved rows with random values, column by column. This has to precede the
    // commitments and the coefficient conversion so that both describe the same blinded column.
    for (auto& col : adv[c].values)
      for (std::size_t r = usable; r < n; ++r) col.values[r] = random();
    // The blinds are drawn after the random rows of the circuit's columns and before the next
    // circuit begins. Interleaving them would assign different random words to each.
    for (std::size_t j = 0; j < adv[c].values.size(); ++j) adv[c].blinds.push_back(random());
    std::vector<SornaPoint> commitments;
    for (std::size_t j = 0; j < adv[c].values.size(); ++j)
      commitments.push_back(params_commit_lagrange(params, adv[c].values[j].values, adv[c].blinds[j]));
    BRELM_TRY_VOID(write_points(transcript, commitments, false));
    adv[c].coeffs = domain.polys_to_coeff(adv[c].values);
    adv[c].cosets = domain.polys_to_extended(adv[c].coeffs);
  }

  // The extended registry: fixed, advice, instance, permutation cosets, then the three indicators.
  PolyEvaluator<ExtendedLagrangeCoeff> ctx;
  // A handle records a position in this registry, so the handles kept here are what later
  // expressions use to find their polynomials.
  const std::vector<PolyHandle> fixed_leaves = store_polynomials(ctx, std::span(pk.fixed_column_cosets));
  for (auto& a : adv) a.leaves = store_polynomials(ctx, std::span<const Polynomial<Fp, ExtendedLagrangeCoeff>>(a.cosets));
  for (auto& i : inst) i.leaves = store_polynomials(ctx, std::span<const Polynomial<Fp, ExtendedLagrangeCoeff>>(i.cosets));
  const std::vector<PolyHandle> sigma_leaves = store_polynomials(ctx, std::span(pk.permutation.permutation_cosets));
  const PolyHandle l0 = store_polynomial(ctx, pk.first_row_selector);
  const PolyHandle l_blind = store_polynomial(ctx, pk.blinding_rows_selector);
  const PolyHandle l_last = store_polynomial(ctx, pk.last_row_selector);

  // The Lagrange-basis registry, read by the lookups' compression: fixed values, then the advice
  // values of every circuit, then the instance values of every circuit.
  PolyEvaluator<LagrangeCoeff> rows;
  const std::vector<PolyHandle> fixed_rows = store_polynomials(rows, std::span(pk.fixed_column_values));
  std::vector<std::vector<PolyHandle>> advice_rows(circuits), instance_rows(circuits);
  for (std::size_t c = 0; c < circuits; ++c)
    advice_rows[c] = store_polynomials(rows, std::span<const Polynomial<Fp, LagrangeCoeff>>(adv[c].values));
  for (std::size_t c = 0; c < circuits; ++c)
    instance_rows[c] = store_polynomials(rows, std::span<const Polynomial<Fp, LagrangeCoeff>>(inst[c].values));

  // A view holds handles into two registries: the first three members index rows, the last three
  // index ctx. Since a handle is a plain index, using one with the wrong registry would silently
  // select another polynomial.
  std::vector<ColumnViews> views;
  for (std::size_t c = 0; c < circuits; ++c)
    views.push_back(ColumnViews{fixed_rows, advice_rows[c], instance_rows[c], fixed_leaves, adv[c].leaves,
                                inst[c].leaves});

  // Squeezed once and shared by the whole batch, after the advice of the last circuit has been
  // committed.
  const Fp theta = transcript.challenge_scalar();
  std::vector<std::vector<PermutedLookup>> permuted(circuits);
  for (std::size_t c = 0; c < circuits; ++c) {
    auto p = commit_permuted_lookups(std::span<const LookupArgument>(cs.lookups), params, domain, theta, rows, views[c],
                                     ctx, lookup_permuter(domain, blinding, rng), rng, transcript);
    if (!p.ok()) return platform::err(std::move(p).error());
    permuted[c] = std::move(p).value();
  }
  // Two squeezes in a row give different values, because a squeeze itself changes the transcript
  // state.
  const Fp beta = transcript.challenge_scalar();
  const Fp gamma = transcript.challenge_scalar();
  // The permutation products of the whole batch come first, and the lookup products follow in a
  // separate loop. Merging the loops would reorder the transcript.
  std::vector<PermutationProducts> products;
  for (std::size_t c = 0; c < circuits; ++c) {
    auto p = permutation_commit_grand_products(params, pk, cs.permutation, pk.permutation.permutation_values,
                                               ColumnValues{adv[c].values, pk.fixed_column_values, inst[c].values},
                                               beta, gamma, ctx, rng, transcript);
    if (!p.ok()) return platform::err(std::move(p).error());
    products.push_back(std::move(p).value());
  }
  std::vector<std::vector<LookupCommitted>> lookups(circuits);
  for (std::size_t c = 0; c < circuits; ++c)
    for (PermutedLookup& p : permuted[c]) {
      // Consumes the permuted lookup, so the entries of permuted are spent after this loop.
      auto l = lookup_commit_grand_product(std::move(p), params, domain, blinding, beta, gamma, ctx, rng, transcript);
      if (!l.ok()) return platform::err(std::move(l).error());
      lookups[c].push_back(std::move(l).value());
    }
  auto random_committed = vanishing_commit_random(params, domain, rng, transcript);
  if (!random_committed.ok()) return platform::err(std::move(random_committed).error());
  // Becomes the folding challenge for the constraints, so it may be drawn only once the
  // polynomials they refer to are fixed.
  const Fp y = transcript.challenge_scalar();

  std::vector<PermutationProductOpenings> perm_openings;
  std::vector<std::vector<PolyExpr>> perm_terms, lookup_terms(circuits);
  for (std::size_t c = 0; c < circuits; ++c) {
    // Splits the result into the part needed later for evaluation and opening, and the constraint
    // terms that go into the quotient. No transcript is passed, so this step writes nothing.
    auto [openings, terms] = permutation_quotient_terms(std::move(products[c]), pk, cs.permutation,
                                                        ColumnLeaves{adv[c].leaves, fixed_leaves, inst[c].leaves},
                                                        sigma_leaves, l0, l_blind, l_last, beta, gamma);
    perm_openings.push_back(std::move(openings));
    perm_terms.push_back(std::move(terms));
  }
  std::vector<std::vector<LookupConstructed>> lookup_openings(circuits);
  for (std::size_t c = 0; c < circuits; ++c)
    for (LookupCommitted& l : lookups[c]) {
      auto [constructed, terms] = lookup_constraints(std::move(l), beta, gamma, l0, l_blind, l_last);
      lookup_openings[c].push_back(std::move(constructed));
      for (PolyExpr& t : terms) lookup_terms[c].push_back(std::move(t));
    }
  // The position of a term in this list matters, because the constraints are combined under the
  // single challenge y.
  std::vector<PolyExpr> stream = quotient_expression_stream(cs, views, perm_terms, lookup_terms);
  // Takes over ctx and the expression stream. The handles collected above have no registry to
  // refer to after this call.
  auto constructed = vanishing_construct(std::move(random_committed).value(), params, domain, std::move(ctx),
                                         std::move(stream), y, rng, transcript);
  if (!constructed.ok()) return platform::err(std::move(constructed).error());

  const Fp x = transcript.challenge_scalar();
  // Computed once here and handed to vanishing_evaluate, which uses it to join the quotient
  // pieces.
  const Fp xn = x.pow_u64_vartime(n);
  // The evaluations are written without labels, so their order is the format: instance values of
  // the whole batch, then advice values of the whole batch, then fixed values, then the random
  // polynomial, permutation and lookup values.
  for (std::size_t c = 0; c < circuits; ++c) write_all(transcript, evaluate_queries(cs.instance_queries, inst[c].coeffs, domain, x));
  for (std::size_t c = 0; c < circuits; ++c) write_all(transcript, evaluate_queries(cs.advice_queries, adv[c].coeffs, domain, x));
  write_all(transcript, evaluate_queries(cs.fixed_queries, pk.fixed_column_coefficients, domain, x));
  auto vanishing = vanishing_evaluate(std::move(constructed).value(), x, xn, domain, transcript);
  if (!vanishing.ok()) return platform::err(std::move(vanishing).error());
  permutation_key_evaluate_at_x(pk.permutation.permutation_coefficients, x, transcript);
  for (std::size_t c = 0; c < circuits; ++c) permutation_evaluate_at_x(perm_openings[c], pk, x, transcript);
  for (std::size_t c = 0; c < circuits; ++c)
    for (const LookupConstructed& l : lookup_openings[c]) lookup_evaluate_at_x(l, domain, x, transcript);

  std::vector<CircuitOpenings> openings;
  // Keeps a pointer to an element of perm_openings, which must therefore not grow or be destroyed
  // until the opening proof is finished.
  for (std::size_t c = 0; c < circuits; ++c)
    openings.push_back({inst[c].coeffs, adv[c].coeffs, adv[c].blinds, &perm_openings[c], lookup_openings[c]});
  // The queries point at polynomials held by inst, adv, pk, the opening lists and vanishing, so
  // these have to stay alive and unmoved until prove_multi_opening returns.
  const std::vector<ProverOpeningQuery> queries = proof_opening_queries(pk, openings, vanishing.value(), x);
  if (prove_multi_opening(params, rng, transcript, queries)) return platform::err(PlonkError::of(PlonkError::Kind::Opening));
  return {};
}

}  // namespace detail

}  // namespace vird2_proofs
