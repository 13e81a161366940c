/*
 * Computes the values that all constraints take at the challenge x, using the evaluations read
 * from the proof. constraint_values walks the proofs and, for each, sends gate, permutation and
 * lookup values to the sink in that order. The sink folds them by position, so reordering or
 * skipping a value changes the folded result. Gates and lookups share expression_evaluate, which
 * replaces each column query by its claimed evaluation.
 */
#include "vird2_proofs/verifier.hpp"

namespace vird2_proofs {

namespace {
const Fp& eval_at(std::span<const Fp> list, std::size_t i) {
  if (i >= list.size()) platform::panic("index out of bounds (vird2_proofs/src/plonk/verifier)");
  return list[i];
}

void gate_values(const ConstraintInputs& in, const ProofEvaluations& proof, const ConstraintSink& sink) {
  for (const Gate& g : in.vk->cs.gates)
    for (const Expression& p : g.polynomials) sink(expression_evaluate(p, in.fixed, proof.advice, proof.instance));
}

// Emits the two boundary values, then the links between neighbouring sets, then one product term
// per chunk of columns. Three sets with three chunks give 2 + 2 + 3 = 7 values.
void permutation_values(const ConstraintInputs& in, const ProofEvaluations& proof, const ConstraintSink& sink) {
  const VerifyingKey& vk = *in.vk;
  const std::size_t chunk_len = permutation_chunk_len(vk);
  const std::vector<PermutationProductSet>& sets = proof.permutation->sets;
  const std::size_t k = sets.size();
  if (k == 0) return;
  const Fp first = in.l_0 * (Fp::one() - sets.front().at_x);
  const Fp& z_last = sets.back().at_x;
  // z^2 - z vanishes only for 0 and 1, so the last set's product must end on one of these.
  const Fp last = (z_last.square() - z_last) * in.l_last;
  sink(first);
  sink(last);
  for (std::size_t i = 1; i < k; ++i) {
    // Each set except the last needs its value at the last usable row, because the following set
    // has to start from it in row 0.
    if (!sets[i - 1].at_last) platform::panic("called `Option::unwrap()` on a `None` value");
    sink((sets[i].at_x - *sets[i - 1].at_last) * in.l_0);
  }
  const std::span<const Column> columns = vk.cs.permutation.columns;
  const std::span<const Fp> perm = in.permutation_fixed->fixed_evals;
  // Rounded up so that a partial chunk counts: 7 columns in chunks of 3 make 3 chunks.
  const std::size_t column_chunks = (columns.size() + chunk_len - 1) / chunk_len;
  const std::size_t value_chunks = (perm.size() + chunk_len - 1) / chunk_len;
  const std::size_t terms = std::min({k, column_chunks, value_chunks});
  for (std::size_t c = 0; c < terms; ++c) {
    // The fold step of the copy-constraint argument, started from zero, is the chunk's term alone.
    const PermutationSetEval set{sets[c].at_x, sets[c].at_next};
    sink(permutation_set_terms(Fp::zero(), std::span(&set, 1), columns, perm, chunk_len, c, proof.advice, in.fixed,
                               proof.instance, vk.cs, in.beta, in.gamma, in.x, Fp::zero(), in.l_last, in.l_blind));
  }
}

void lookup_values(const ConstraintInputs& in, const ProofEvaluations& proof, const ConstraintSink& sink) {
  const std::vector<LookupArgument>& lookups = in.vk->cs.lookups;
  const std::size_t pairs = std::min(lookups.size(), proof.lookups.size());
  // Zero on the last usable row and on the blinding rows, which frees those rows from the product
  // and ordering rules below.
  const Fp active = Fp::one() - (in.l_last + in.l_blind);
  for (std::size_t i = 0; i < pairs; ++i) {
    const LookupEvaluations& r = proof.lookups[i];
    const LookupArgument& a = lookups[i];
    const Fp input = lookup_compress(a.input_expressions, in.theta, in.fixed, proof.advice, proof.instance);
    const Fp table = lookup_compress(a.table_expressions, in.theta, in.fixed, proof.advice, proof.instance);
    const Fp z = r.product_at_x;
    const Fp v1 = in.l_0 * (Fp::one() - z);
    const Fp v2 = in.l_last * (z.square() - z);
    const Fp left = r.product_at_next * (r.input_at_x + in.beta) * (r.table_at_x + in.gamma);
    const Fp right = z * (input + in.beta) * (table + in.gamma);
    const Fp v3 = (left - right) * active;
    const Fp diff = r.input_at_x - r.table_at_x;
    // Row 0 has no earlier input to repeat, so there the permuted input must equal the permuted
    // table entry.
    const Fp v4 = in.l_0 * diff;
    // Elsewhere the permuted input either matches the table entry of its row or repeats the input
    // of the row before.
    const Fp v5 = diff * (r.input_at_x - r.input_at_prev) * active;
    for (const Fp& v : {v1, v2, v3, v4, v5}) sink(v);
  }
}
}  // namespace

// Evaluations are stored in query order, so the query index alone finds them and the column and
// rotation arguments are ignored.
Fp expression_evaluate(const Expression& e, std::span<const Fp> fixed, std::span<const Fp> advice,
                       std::span<const Fp> instance) {
  return fold_expression<Fp>(
      e, [](const Fp& c) { return c; },
      [](const Selector&) -> Fp { platform::panic("virtual selectors are removed during optimization"); },
      [&](std::size_t q, std::size_t, Rotation) { return eval_at(fixed, q); },
      [&](std::size_t q, std::size_t, Rotation) { return eval_at(advice, q); },
      [&](std::size_t q, std::size_t, Rotation) { return eval_at(instance, q); }, [](Fp a) { return -a; },
      [](Fp a, Fp b) { return a + b; }, [](Fp a, Fp b) { return a * b; }, [](Fp a, const Fp& k) { return a * k; });
}

Fp lookup_compress(std::span<const Expression> exprs, const Fp& theta, std::span<const Fp> fixed,
                   std::span<const Fp> advice, std::span<const Fp> instance) {
  Fp acc = Fp::zero();
  for (const Expression& e : exprs) {
    const Fp v = expression_evaluate(e, fixed, advice, instance);
    // Horner's rule in theta: expressions e0, e1, e2 compress to e0*theta^2 + e1*theta + e2, and
    // an empty list to zero.
    acc = acc * theta + v;
  }
  return acc;
}

void constraint_values(const ConstraintInputs& in, const ConstraintSink& sink) {
  for (const ProofEvaluations& proof : in.proofs) {
    gate_values(in, proof, sink);
    permutation_values(in, proof, sink);
    lookup_values(in, proof, sink);
  }
}

}  // namespace vird2_proofs
