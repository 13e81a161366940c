/*
 * Checks the permutation argument from the verifier's side. Commitments and evaluations are read
 * from the transcript in the prover's order and turned into opening queries, and
 * permutation_set_terms recomputes the step rule of each set from the claimed evaluations. The set
 * length comes from cs_degree, as on the prover's side, so both sides split the columns alike.
 */
#include "vird2_proofs/verifier.hpp"

#include "marso_curves/arithmetic/fields.hpp"

namespace vird2_proofs {

// Degrees below 3 are refused, since the result would be zero or wrap and is used as a divisor.
std::size_t permutation_chunk_len(const VerifyingKey& vk) {
  if (vk.cs_degree < 3) platform::panic("chunk size must be non-zero");
  return vk.cs_degree - 2;
}

platform::Result<PermutationProductCommitments, PlonkError> read_permutation_product_commitments(
    const VerifyingKey& vk, TranscriptReader& reader) {
  const std::size_t s = permutation_chunk_len(vk);
  const std::size_t c = vk.cs.permutation.columns.size();
  // The number of points follows from the key and not from the proof: 7 columns in chunks of 3
  // mean 3 commitments.
  auto points = read_points(reader, (c + s - 1) / s);
  if (!points.ok()) return platform::err(transcript_error(points.error()));
  return PermutationProductCommitments{std::move(points).value()};
}

platform::Result<PermutationFixedEvaluations, PlonkError> read_permutation_fixed_evaluations(
    const PermutationVerifyingKey& key, TranscriptReader& reader) {
  auto evals = read_scalars(reader, key.commitments.size());
  if (!evals.ok()) return platform::err(transcript_error(evals.error()));
  return PermutationFixedEvaluations{std::move(evals).value()};
}

// Reads two scalars per set and a third for each set but the last, whose at_last stays empty. The
// first failed read ends the function with its error.
platform::Result<PermutationProductEvaluations, PlonkError> read_permutation_product_evaluations(
    PermutationProductCommitments commitments, TranscriptReader& reader) {
  PermutationProductEvaluations out;
  const std::size_t k = commitments.product_commitments.size();
  out.sets.reserve(k);
  auto scalar = [&reader]() -> platform::Result<Fp, PlonkError> {
    auto s = reader.read_scalar();
    if (!s.ok()) return platform::err(transcript_error(s.error()));
    return s.value();
  };
  for (std::size_t i = 0; i < k; ++i) {
    auto at_x = scalar();
    if (!at_x.ok()) return platform::err(std::move(at_x).error());
    auto at_next = scalar();
    if (!at_next.ok()) return platform::err(std::move(at_next).error());
    std::optional<Fp> at_last;
    if (i + 1 < k) {
      auto l = scalar();
      if (!l.ok()) return platform::err(std::move(l).error());
      at_last = l.value();
    }
    out.sets.push_back({commitments.product_commitments[i], at_x.value(), at_next.value(), at_last});
  }
  return out;
}

// Appends x and omega x for each set in order, then the last-row queries from the second-last set
// back to the first, as permutation_opening_queries does.
void permutation_product_queries(const PermutationProductEvaluations& e, const VerifyingKey& vk, const Fp& x,
                                 std::vector<VerifierQuery>& out) {
  const Rotation last = -static_cast<Rotation>(blinding_row_count(vk.cs) + 1);
  const Fp x_next = rotate_point(vk.domain, x, 1);
  const Fp x_last = rotate_point(vk.domain, x, last);
  for (const PermutationProductSet& s : e.sets) {
    out.push_back(query_at_point(s.commitment, x, s.at_x));
    out.push_back(query_at_point(s.commitment, x_next, s.at_next));
  }
  for (std::size_t i = e.sets.size(); i-- > 1;) {
    const PermutationProductSet& s = e.sets[i - 1];
    // An empty at_last here means the evaluations were not built by the reader above, which leaves
    // it out just for the final set.
    if (!s.at_last) platform::panic("every set but the last holds its last-row value");
    out.push_back(query_at_point(s.commitment, x_last, *s.at_last));
  }
}

// Evaluations pair with commitments by column index, so the counts must agree before the loop
// indexes both lists.
void permutation_fixed_queries(const PermutationFixedEvaluations& e, const PermutationVerifyingKey& key, const Fp& x,
                               std::vector<VerifierQuery>& out) {
  assert_eq(e.fixed_evals.size(), key.commitments.size(), "vird2_proofs/src/plonk/permutation/verifier");
  for (std::size_t j = 0; j < key.commitments.size(); ++j)
    out.push_back(query_at_point(key.commitments[j], x, e.fixed_evals[j]));
}

// Folds one term per set into acc. The sets may be a slice of the full list: first_set gives the
// index of the first one, while columns and permutation_evals are the full lists, from which the
// chunk is cut by overall set index.
Fp permutation_set_terms(Fp acc, std::span<const PermutationSetEval> sets, std::span<const Column> columns,
                         std::span<const Fp> permutation_evals, std::size_t m, std::size_t first_set,
                         std::span<const Fp> advice_evals, std::span<const Fp> fixed_evals,
                         std::span<const Fp> instance_evals, const ConstraintSystem& cs, const Fp& beta,
                         const Fp& gamma, const Fp& x, const Fp& y, const Fp& l_last, const Fp& l_blind) {
  const Fp active = Fp::one() - (l_last + l_blind);
  // Clamps both ends, so a chunk past the list is empty instead of out of range. For 7 items and m
  // = 3, i = 2 gives one item from position 6, and i = 3 gives none.
  auto chunk_of = [m](auto list, std::size_t i) {
    using S = decltype(list);
    if (m == 0) return S{};
    const std::size_t b = std::min(list.size(), i * m);
    return list.subspan(b, std::min(m, list.size() - b));
  };
  auto at = [](std::span<const Fp> l, std::size_t i) -> const Fp& {
    if (i >= l.size()) platform::panic("index out of bounds (vird2_proofs/src/plonk/permutation/verifier:178)");
    return l[i];
  };
  for (std::size_t s = 0; s < sets.size(); ++s) {
    const std::size_t i = first_set + s;
    const auto cols = chunk_of(columns, i);
    const auto perms = chunk_of(permutation_evals, i);
    std::vector<Fp> vals;
    vals.reserve(cols.size());
    for (const Column& c : cols) {
      // Evaluations are stored by query, not by column, so the column's index at rotation 0 must
      // be looked up first.
      const std::size_t q = cs.get_column_query_index(c, 0);
      vals.push_back(c.column_type == ColumnType::Advice  ? at(advice_evals, q)
                     : c.column_type == ColumnType::Fixed ? at(fixed_evals, q)
                                                          : at(instance_evals, q));
    }
    Fp left = sets[s].z_next;
    for (std::size_t j = 0; j < std::min(vals.size(), perms.size()); ++j) left *= vals[j] + beta * perms[j] + gamma;
    Fp right = sets[s].z;
    // The prover's X becomes the point x here, and i * m skips the columns of earlier sets,
    // including those before first_set.
    Fp d = beta * x * marso_curves::fp_consts::kDelta.pow_u64_vartime(static_cast<std::uint64_t>(i * m));
    for (const Fp& v : vals) {
      right *= v + d + gamma;
      d *= marso_curves::fp_consts::kDelta;
    }
    // Multiplying by y before adding makes the order matter: two sets give acc * y^2 + t0 * y +
    // t1, so a split run must pass acc on and keep the sets in sequence.
    acc = acc * y + (left - right) * active;
  }
  return acc;
}

}  // namespace vird2_proofs
