#include "vird2_proofs/verifier.hpp"

namespace vird2_proofs {

namespace {
const Fp& eval_at(std::span<const Fp> list, std::size_t i) {
  if (i >= list.size()) platform::panic("index out of bounds (vird2_proofs/src/plonk/verifier)");
  return list[i];
}

// A permutation column's value at rotation 0, from the current proof's or the shared evaluations.
Fp column_value(const ConstraintSystem& cs, const Column& c, std::span<const Fp> fixed, std::span<const Fp> advice,
                std::span<const Fp> instance) {
  switch (c.column_type) {
    case ColumnType::Advice:
      return eval_at(advice, cs.get_advice_query_index(c, 0));
    case ColumnType::Fixed:
      return eval_at(fixed, cs.get_fixed_query_index(c, 0));
    case ColumnType::Instance:
      break;
  }
  return eval_at(instance, cs.get_instance_query_index(c, 0));
}

void permutation_values(const ConstraintInputs& in, const ProofEvaluations& proof, const ConstraintSink& sink) {
  const VerifyingKey& vk = *in.vk;
  const std::size_t chunk_len = permutation_chunk_len(vk);
  const std::vector<PermutationProductSet>& sets = proof.permutation->sets;
  const std::size_t k = sets.size();
  if (k == 0) return;
  const Fp active = Fp::one() - (in.l_last + in.l_blind);
  const Fp first = in.l_0 * (Fp::one() - sets.front().at_x);
  const Fp& z_last = sets.back().at_x;
  const Fp last = (z_last.square() - z_last) * in.l_last;
  sink(first);
  sink(last);
  for (std::size_t i = 1; i < k; ++i) {
    if (!sets[i - 1].at_last) platform::panic("called `Option::unwrap()` on a `None` value");
    sink((sets[i].at_x - *sets[i - 1].at_last) * in.l_0);
  }
  const std::span<const Column> columns = vk.cs.permutation.columns;
  const std::span<const Fp> perm = in.permutation_fixed->fixed_evals;
  const std::size_t column_chunks = (columns.size() + chunk_len - 1) / chunk_len;
  const std::size_t value_chunks = (perm.size() + chunk_len - 1) / chunk_len;
  const std::size_t terms = std::min({k, column_chunks, value_chunks});
  const Fp& delta = marso_curves::fp_consts::kDelta;
  for (std::size_t c = 0; c < terms; ++c) {
    const std::size_t begin = c * chunk_len;
    const std::size_t m_c = std::min(chunk_len, columns.size() - begin);
    const std::size_t m_p = std::min(chunk_len, perm.size() - begin);
    std::vector<Fp> values;
    values.reserve(m_c);
    for (std::size_t j = 0; j < m_c; ++j)
      values.push_back(column_value(vk.cs, columns[begin + j], in.fixed, proof.advice, proof.instance));
    Fp left = sets[c].at_next;
    for (std::size_t j = 0; j < std::min(m_c, m_p); ++j) left *= values[j] + in.beta * perm[begin + j] + in.gamma;
    Fp right = sets[c].at_x;
    Fp d = in.beta * in.x * delta.pow_u64_vartime(static_cast<std::uint64_t>(c) * static_cast<std::uint64_t>(chunk_len));
    for (std::size_t j = 0; j < m_c; ++j) {
      right *= values[j] + d + in.gamma;
      d *= delta;
    }
    sink((left - right) * active);
  }
}

void lookup_values(const ConstraintInputs& in, const ProofEvaluations& proof, const ConstraintSink& sink) {
  const std::vector<LookupArgument>& lookups = in.vk->cs.lookups;
  const std::size_t pairs = std::min(lookups.size(), proof.lookups.size());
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
    const Fp v4 = in.l_0 * diff;
    const Fp v5 = diff * (r.input_at_x - r.input_at_prev) * active;
    for (const Fp& v : {v1, v2, v3, v4, v5}) sink(v);
  }
}
}  // namespace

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
    acc = acc * theta + v;
  }
  return acc;
}

void constraint_values(const ConstraintInputs& in, const ConstraintSink& sink) {
  for (const ProofEvaluations& proof : in.proofs) {
    for (const Gate& g : in.vk->cs.gates)
      for (const Expression& p : g.polynomials) sink(expression_evaluate(p, in.fixed, proof.advice, proof.instance));
    permutation_values(in, proof, sink);
    lookup_values(in, proof, sink);
  }
}

}  // namespace vird2_proofs
