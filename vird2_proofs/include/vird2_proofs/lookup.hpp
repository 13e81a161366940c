#pragma once
// Prover-side records of a lookup argument and its five constraint expressions.
#include <array>
#include <utility>

#include "vird2_proofs/polyexpr.hpp"

namespace vird2_proofs {

// The lookup's state after its permuted columns were committed.
struct PermutedLookup {
  Polynomial<Fp, LagrangeCoeff> compressed_input;
  Polynomial<Fp, LagrangeCoeff> compressed_table;
  PolyExpr compressed_input_expression;
  PolyExpr compressed_table_expression;
  Polynomial<Fp, LagrangeCoeff> permuted_input;
  Polynomial<Fp, LagrangeCoeff> permuted_table;
  Polynomial<Fp, Coeff> permuted_input_poly;
  Polynomial<Fp, Coeff> permuted_table_poly;
  PolyHandle permuted_input_leaf;
  PolyHandle permuted_table_leaf;
  Fp permuted_input_blind;
  Fp permuted_table_blind;
};

// ... and after its grand product was committed.
struct LookupCommitted {
  PermutedLookup permuted;
  Polynomial<Fp, Coeff> product_poly;
  PolyHandle product_leaf;
  Fp product_blind;
};

struct LookupConstructed {
  Polynomial<Fp, Coeff> permuted_input_poly;
  Fp permuted_input_blind;
  Polynomial<Fp, Coeff> permuted_table_poly;
  Fp permuted_table_blind;
  Polynomial<Fp, Coeff> product_poly;
  Fp product_blind;
};

// The five constraints: first-row start, last-row boolean, the product step on active rows, the
// first-row equality of the permuted columns, and the permuted input's repeat-or-match rule.
std::pair<LookupConstructed, std::array<PolyExpr, 5>> lookup_constraints(LookupCommitted committed, const Fp& beta,
                                                                         const Fp& gamma, PolyHandle l0,
                                                                         PolyHandle l_blind, PolyHandle l_last);

}  // namespace vird2_proofs

#include <functional>

#include "vird2_proofs/circuit.hpp"
#include "vird2_proofs/commitment.hpp"
#include "vird2_proofs/transcript.hpp"

namespace vird2_proofs {

// The circuit's columns as handles: of their row values in the Lagrange-basis registry and of their
// coset values in the extended registry, each table indexed by column index.
struct ColumnViews {
  std::span<const PolyHandle> fixed_values, advice_values, instance_values;
  std::span<const PolyHandle> fixed_leaves, advice_leaves, instance_leaves;
};

// A constraint-system expression as a graph over one registry's handles, one table per column kind.
// A selector is a broken invariant here: compression removes them.
PolyExpr graph_from_expression(const Expression& e, std::span<const PolyHandle> fixed,
                               std::span<const PolyHandle> advice, std::span<const PolyHandle> instance);
// acc * theta + e over the expressions in order: the coset graph (left unevaluated) and the row
// values (evaluated over the Lagrange-basis registry).
std::pair<PolyExpr, Polynomial<Fp, LagrangeCoeff>> lookup_compress(std::span<const Expression> exprs,
                                                                   const PolyEvaluator<LagrangeCoeff>& rows,
                                                                   const ColumnViews& cols,
                                                                   const EvaluationDomain& domain, const Fp& theta);

// Builds the permuted (input, table) pair from the compressed pair; it may draw from the generator.
using PermuteLookupPair = std::function<platform::Result<
    std::pair<Polynomial<Fp, LagrangeCoeff>, Polynomial<Fp, LagrangeCoeff>>, PlonkError>(
    const Polynomial<Fp, LagrangeCoeff>& input, const Polynomial<Fp, LagrangeCoeff>& table)>;

template <class Rng>
platform::Result<PermutedLookup, PlonkError> commit_permuted_lookup(
    const LookupArgument& lookup, const CommitmentParams& params, const EvaluationDomain& domain, const Fp& theta,
    const PolyEvaluator<LagrangeCoeff>& rows, const ColumnViews& cols, PolyEvaluator<ExtendedLagrangeCoeff>& coset_ctx,
    const PermuteLookupPair& permute, Rng& rng, TranscriptWriter& transcript) {
  auto [in_expr, in_values] = lookup_compress(lookup.input_expressions, rows, cols, domain, theta);
  auto [tb_expr, tb_values] = lookup_compress(lookup.table_expressions, rows, cols, domain, theta);
  auto permuted = permute(in_values, tb_values);
  if (!permuted.ok()) return platform::err(std::move(permuted).error());
  auto [p_in, p_tb] = std::move(permuted).value();
  Polynomial<Fp, Coeff> in_coeff = domain.lagrange_to_coeff_form(p_in);
  const Fp in_blind = marso_curves::random_field_element<Fp>(rng);
  const SornaAffine in_c = marso_curves::sorna_point_to_affine(params_commit_lagrange(params, p_in.values, in_blind));
  Polynomial<Fp, Coeff> tb_coeff = domain.lagrange_to_coeff_form(p_tb);
  const Fp tb_blind = marso_curves::random_field_element<Fp>(rng);
  const SornaAffine tb_c = marso_curves::sorna_point_to_affine(params_commit_lagrange(params, p_tb.values, tb_blind));
  if (auto e = transcript.write_point(in_c)) return platform::err(transcript_error(*e));
  if (auto e = transcript.write_point(tb_c)) return platform::err(transcript_error(*e));
  const PolyHandle in_leaf = store_polynomial(coset_ctx, domain.coeff_to_extended_form(in_coeff));
  const PolyHandle tb_leaf = store_polynomial(coset_ctx, domain.coeff_to_extended_form(tb_coeff));
  return PermutedLookup{std::move(in_values), std::move(tb_values), std::move(in_expr),  std::move(tb_expr),
                        std::move(p_in),      std::move(p_tb),      std::move(in_coeff), std::move(tb_coeff),
                        in_leaf,              tb_leaf,              in_blind,            tb_blind};
}

// Every lookup in declaration order; the first failure ends the run and is returned instead of the list.
template <class Rng>
platform::Result<std::vector<PermutedLookup>, PlonkError> commit_permuted_lookups(
    std::span<const LookupArgument> lookups, const CommitmentParams& params, const EvaluationDomain& domain,
    const Fp& theta, const PolyEvaluator<LagrangeCoeff>& rows, const ColumnViews& cols,
    PolyEvaluator<ExtendedLagrangeCoeff>& coset_ctx, const PermuteLookupPair& permute, Rng& rng,
    TranscriptWriter& transcript) {
  std::vector<PermutedLookup> out;
  out.reserve(lookups.size());
  for (const LookupArgument& lookup : lookups) {
    auto p = commit_permuted_lookup(lookup, params, domain, theta, rows, cols, coset_ctx, permute, rng, transcript);
    if (!p.ok()) return platform::err(std::move(p).error());
    out.push_back(std::move(p).value());
  }
  return out;
}

}  // namespace vird2_proofs
