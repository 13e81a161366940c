/*
 * Replays the proof's transcript, derives the challenges, checks the constraints at x and gathers
 * all claimed evaluations as opening queries. drive_plonk_proof does this shared work and leaves
 * the last step to a callback: verify_plonk_proof evaluates the resulting Msm at once, while
 * prepare_plonk_proof returns it unevaluated. The batch check prepares every proof, weights each
 * Msm by a hash-derived scalar and evaluates only their sum. Reads, absorptions and challenges
 * share one transcript state, so their order is part of the protocol.
 */
#include "vird2_proofs/verifier.hpp"

#include "marso_curves/arithmetic/fields.hpp"
#include "marso_curves/msm.hpp"
#include "vird2_proofs/circuit/function_ref.hpp"

namespace vird2_proofs {

namespace {
using Kind = PlonkError::Kind;

// Turns an index beyond the list, such as a query naming a column without a commitment, into a
// panic instead of undefined behaviour.
template <class T>
const T& item(const std::vector<T>& list, std::size_t i) {
  if (i >= list.size()) platform::panic("index out of bounds (vird2_proofs/src/plonk/verifier)");
  return list[i];
}

// Commits to each public input column and returns affine points grouped per proof. All entries are
// checked for column count and length before the first commitment, so malformed input is refused
// before any curve work.
platform::Result<std::vector<std::vector<SornaAffine>>, PlonkError> commit_instances(
    const CommitmentParams& params, const VerifyingKey& vk, std::span<const InstanceEntry> instances) {
  for (const InstanceEntry& e : instances)
    if (e.size() != vk.cs.num_instance_columns) return platform::err(PlonkError::of(Kind::InvalidInstances));
  const std::uint64_t b = blinding_row_count(vk.cs);
  // The blinding rows and one further row are not available to instances: n = 2048 with b = 5
  // allows 2042 values. The comparison keeps the unsigned subtraction from wrapping when n is too
  // small.
  const std::uint64_t longest = params.n > b + 1 ? params.n - (b + 1) : 0;
  for (const InstanceEntry& e : instances)
    for (const std::span<const Fp>& col : e)
      if (col.size() > longest) return platform::err(PlonkError::of(Kind::InstanceTooLarge));

  std::size_t total = 0;
  for (const InstanceEntry& e : instances) total += e.size();
  std::vector<std::vector<SornaAffine>> out;
  out.reserve(instances.size());
  // A handful of points is converted one at a time. From four columns on, a single batch
  // normalization shares the field inversion, and the counts then restore the grouping per proof.
  if (total < 4) {
    for (const InstanceEntry& e : instances) {
      std::vector<SornaAffine> cols;
      for (const std::span<const Fp>& col : e)
        cols.push_back(marso_curves::sorna_point_to_affine(params_commit_instance(params, col)));
      out.push_back(std::move(cols));
    }
    return out;
  }
  std::vector<SornaPoint> projective;
  std::vector<std::size_t> counts;
  projective.reserve(total);
  for (const InstanceEntry& e : instances) {
    counts.push_back(e.size());
    for (const std::span<const Fp>& col : e) projective.push_back(params_commit_instance(params, col));
  }
  std::vector<SornaAffine> normalized(total, SornaAffine{});
  marso_curves::sorna_batch_normalize_vartime(projective, normalized);
  return split_instance_commitments(normalized, counts);
}

}  // namespace

std::uint64_t blinding_row_count(const ConstraintSystem& cs) { return blinding_count(cs); }

// Evaluates the Lagrange polynomials of rows first to last at x, in that order, by l_i(x) = w^i *
// (x^n - 1) / (n * (x - w^i)), where w generates the domain. Negative rotations count back from
// the end, so -1 is row n - 1.
std::vector<Fp> lagrange_values_range(const EvaluationDomain& domain, const Fp& x, const Fp& xn, Rotation first,
                                      Rotation last) {
  std::vector<Fp> omegas, denominators;
  for (std::int64_t r = first; r <= last; ++r) {
    omegas.push_back(rotate_point(domain, Fp::one(), static_cast<Rotation>(r)));
    denominators.push_back(x - omegas.back());
  }
  (void)marso_curves::batch_invert_fields<Fp>(denominators);
  // This factor does not depend on the row, so it is computed once; the loop adds the inverted
  // denominator and the row's own power of w.
  const Fp common = (xn - Fp::one()) * domain.inv_n();
  for (std::size_t i = 0; i < denominators.size(); ++i) denominators[i] = denominators[i] * common * omegas[i];
  return denominators;
}

// Consumes msm and returns it with the opening's terms, still unevaluated. Any failure inside the
// multiopen check is reported as Opening, without its cause.
platform::Result<Msm, PlonkError> open_queries(const CommitmentParams& params, TranscriptReader& transcript,
                                               std::span<const VerifierQuery> queries, Msm msm) {
  auto guard = multiopen_verify(params, transcript, queries, std::move(msm));
  if (!guard.ok()) return platform::err(PlonkError::of(Kind::Opening));
  return into_msm(std::move(guard).value());
}

// Two outcomes stay distinct here: an opening that cannot be processed gives Opening, and one that
// is processed but whose final Msm fails evaluation gives ConstraintSystemFailure.
platform::Status<PlonkError> check_opening(const CommitmentParams& params, TranscriptReader& transcript,
                                           std::span<const VerifierQuery> queries, Msm msm) {
  auto final_msm = open_queries(params, transcript, queries, std::move(msm));
  if (!final_msm.ok()) return platform::err(std::move(final_msm).error());
  if (!std::move(final_msm).value().evaluate()) return platform::err(PlonkError::of(Kind::ConstraintSystemFailure));
  return {};
}

namespace {
// Everything up to the opening stage; finish receives the ordered query list while the records it
// refers to are still alive, and its result is the driver's.
using FinishOpening = FnRef<platform::Status<PlonkError>(std::span<const VerifierQuery>)>;
platform::Status<PlonkError> drive_plonk_proof(const CommitmentParams& params, const VerifyingKey& vk,
                                               std::span<const InstanceEntry> instances, TranscriptReader& transcript,
                                               FinishOpening finish) {
  const ConstraintSystem& cs = vk.cs;
  const std::size_t proofs = instances.size();
  auto committed = commit_instances(params, vk, instances);
  if (!committed.ok()) return platform::err(std::move(committed).error());
  const std::vector<std::vector<SornaAffine>> instance_commitments = std::move(committed).value();

  // The key and the public inputs enter the transcript before the first challenge, which binds
  // every challenge to the statement being proved.
  transcript.absorb_scalar(vk.transcript_scalar);
  for (const auto& cols : instance_commitments)
    for (const SornaAffine& c : cols)
      if (auto e = transcript.absorb_point(c)) return platform::err(transcript_error(*e));

  auto advice = read_advice_commitments(vk, transcript, proofs);
  if (!advice.ok()) return platform::err(std::move(advice).error());
  const std::vector<std::vector<SornaAffine>> advice_commitments = std::move(advice).value();
  // theta is drawn after the advice commitments, so the advice columns are fixed before the prover
  // learns how lookup expressions are compressed.
  const Fp theta = transcript.challenge_scalar();

  auto permuted = read_per_proof<std::vector<LookupPermutedCommitments>>(
      proofs, [&]() -> platform::Result<std::vector<LookupPermutedCommitments>, PlonkError> {
        return read_per_proof<LookupPermutedCommitments>(cs.lookups.size(),
                                                         [&] { return read_lookup_permuted_commitments(transcript); });
      });
  if (!permuted.ok()) return platform::err(std::move(permuted).error());
  // beta and gamma follow the permuted lookup commitments and precede the product commitments,
  // since the products are built from both challenges.
  const Fp beta = transcript.challenge_scalar();
  const Fp gamma = transcript.challenge_scalar();

  auto products = read_per_proof<PermutationProductCommitments>(
      proofs, [&] { return read_permutation_product_commitments(vk, transcript); });
  if (!products.ok()) return platform::err(std::move(products).error());
  std::vector<std::vector<LookupCommitments>> lookup_committed;
  lookup_committed.reserve(proofs);
  for (const auto& per_proof : permuted.value()) {
    // The callback takes no index, so i advances by one with each call and pairs every product
    // commitment with its permuted commitments.
    std::size_t i = 0;
    auto r = read_per_proof<LookupCommitments>(
        per_proof.size(), [&] { return read_lookup_product_commitment(per_proof[i++], transcript); });
    if (!r.ok()) return platform::err(std::move(r).error());
    lookup_committed.push_back(std::move(r).value());
  }

  auto random = vanishing_read_random_commitment(transcript);
  if (!random.ok()) return platform::err(std::move(random).error());
  // y comes after all commitments that the constraints depend on, and x only after the quotient
  // pieces, so the quotient cannot be fitted to the evaluation point.
  const Fp y = transcript.challenge_scalar();
  auto pieces = vanishing_read_pieces(random.value(), vk, transcript);
  if (!pieces.ok()) return platform::err(std::move(pieces).error());
  const Fp x = transcript.challenge_scalar();

  // Evaluations carry no labels in the proof. Instance, advice, fixed, random, permutation and
  // lookup values are told apart by this reading order alone.
  auto instance_evals = read_instance_evaluations(vk, transcript, proofs);
  if (!instance_evals.ok()) return platform::err(std::move(instance_evals).error());
  auto advice_evals = read_advice_evaluations(vk, transcript, proofs);
  if (!advice_evals.ok()) return platform::err(std::move(advice_evals).error());
  auto fixed = read_scalars(transcript, cs.fixed_queries.size());
  if (!fixed.ok()) return platform::err(transcript_error(fixed.error()));
  const std::vector<Fp> fixed_evals = std::move(fixed).value();
  auto opened = vanishing_read_random_value(std::move(pieces).value(), transcript);
  if (!opened.ok()) return platform::err(std::move(opened).error());
  auto perm_fixed = read_permutation_fixed_evaluations(vk.permutation, transcript);
  if (!perm_fixed.ok()) return platform::err(std::move(perm_fixed).error());
  std::vector<PermutationProductEvaluations> perm_evals;
  perm_evals.reserve(proofs);
  for (PermutationProductCommitments& c : products.value()) {
    auto e = read_permutation_product_evaluations(std::move(c), transcript);
    if (!e.ok()) return platform::err(std::move(e).error());
    perm_evals.push_back(std::move(e).value());
  }
  std::vector<std::vector<LookupEvaluations>> lookup_evals;
  lookup_evals.reserve(proofs);
  for (const auto& per_proof : lookup_committed) {
    std::size_t i = 0;
    auto r = read_per_proof<LookupEvaluations>(per_proof.size(),
                                               [&] { return read_lookup_evaluations(per_proof[i++], transcript); });
    if (!r.ok()) return platform::err(std::move(r).error());
    lookup_evals.push_back(std::move(r).value());
  }

  // x^n by k squarings, then the Lagrange values of the last usable row, the blinding rows and row 0.
  Fp xn = x;
  for (std::uint32_t i = 0; i < params.k; ++i) xn = xn.square();
  const std::uint64_t b = blinding_row_count(cs);
  // The range runs from -(b + 1) to 0 and yields b + 2 values. With b = 5 these are rotations -6
  // to 0: l[0] is the last usable row, l[1] to l[5] are the blinding rows and l[6] is row 0.
  const std::vector<Fp> l = lagrange_values_range(vk.domain, x, xn, -static_cast<Rotation>(b + 1), 0);
  assert_eq(l.size(), static_cast<std::size_t>(b + 2), "vird2_proofs/src/plonk/verifier");
  Fp l_blind = Fp::zero();
  // One sum covers all blinding rows, because the constraints switch them off together.
  for (std::size_t i = 1; i <= b; ++i) l_blind += l[i];

  const std::vector<std::vector<Fp>>& inst_e = instance_evals.value();
  const std::vector<std::vector<Fp>>& adv_e = advice_evals.value();
  std::vector<ProofEvaluations> per_proof;
  per_proof.reserve(proofs);
  // The records point into perm_evals, so that vector must not grow or move until the claim has
  // been computed.
  for (std::size_t p = 0; p < proofs; ++p)
    per_proof.push_back(ProofEvaluations{adv_e[p], inst_e[p], &perm_evals[p], lookup_evals[p]});
  ConstraintInputs in;
  in.vk = &vk;
  in.fixed = fixed_evals;
  in.permutation_fixed = &perm_fixed.value();
  in.proofs = per_proof;
  in.l_0 = l.back();
  in.l_last = l.front();
  in.l_blind = l_blind;
  in.theta = theta;
  in.beta = beta;
  in.gamma = gamma;
  in.x = x;
  // Runs the constraint evaluation over all proofs at once: a single y-fold spans them, and a
  // single quotient answers for them together.
  const VanishingClaim claim = vanishing_claim(std::move(opened).value(), params, in, y, xn);

  // Each proof contributes its instance, advice, permutation and lookup queries; the fixed
  // columns, the permutation's fixed part and the vanishing argument are shared by all proofs and
  // follow once.
  std::vector<VerifierQuery> queries;
  for (std::size_t p = 0; p < proofs; ++p) {
    for (std::size_t q = 0; q < cs.instance_queries.size(); ++q) {
      const auto& [column, rotation] = cs.instance_queries[q];
      // The column index selects the commitment and q selects the evaluation. A column queried at
      // rotations 0 and 1 therefore gives two queries on the same commitment, at x and at w*x.
      queries.push_back(query_at_point(item(instance_commitments[p], column.index), rotate_point(vk.domain, x, rotation),
                                       item(inst_e[p], q)));
    }
    for (std::size_t q = 0; q < cs.advice_queries.size(); ++q) {
      const auto& [column, rotation] = cs.advice_queries[q];
      queries.push_back(query_at_point(item(advice_commitments[p], column.index), rotate_point(vk.domain, x, rotation),
                                       item(adv_e[p], q)));
    }
    permutation_product_queries(perm_evals[p], vk, x, queries);
    for (const LookupEvaluations& e : lookup_evals[p]) lookup_queries(e, vk, x, queries);
  }
  for (std::size_t q = 0; q < cs.fixed_queries.size(); ++q) {
    const auto& [column, rotation] = cs.fixed_queries[q];
    queries.push_back(query_at_point(item(vk.fixed_commitments, column.index), rotate_point(vk.domain, x, rotation),
                                     item(fixed_evals, q)));
  }
  permutation_fixed_queries(perm_fixed.value(), vk.permutation, x, queries);
  vanishing_queries(claim, x, queries);
  return finish(std::span<const VerifierQuery>(queries));
}
}  // namespace

// Does all the work of verification except the final evaluation. Success here is not yet a valid
// proof: the caller still has to evaluate the returned Msm, alone or in a combination.
platform::Result<Msm, PlonkError> prepare_plonk_proof(const CommitmentParams& params, const VerifyingKey& vk, Msm msm,
                                                      std::span<const InstanceEntry> instances,
                                                      TranscriptReader& transcript) {
  std::optional<Msm> prepared;
  auto finish = [&](std::span<const VerifierQuery> queries) -> platform::Status<PlonkError> {
    // msm is moved away here, so the callback can run only once; the driver calls it as its last
    // step.
    auto r = open_queries(params, transcript, queries, std::move(msm));
    if (!r.ok()) return platform::err(std::move(r).error());
    prepared.emplace(std::move(r).value());
    return {};
  };
  auto driven = drive_plonk_proof(params, vk, instances, transcript, finish);
  if (!driven.ok()) return platform::err(std::move(driven).error());
  // The optional is filled whenever the driver succeeds, since its status is the callback's own.
  return std::move(*prepared);
}

platform::Status<PlonkError> verify_plonk_proof(const CommitmentParams& params, const VerifyingKey& vk, Msm msm,
                                                std::span<const InstanceEntry> instances,
                                                TranscriptReader& transcript) {
  auto finish = [&](std::span<const VerifierQuery> queries) {
    return check_opening(params, transcript, queries, std::move(msm));
  };
  return drive_plonk_proof(params, vk, instances, transcript, finish);
}

inline constexpr std::string_view kBatchPersonal = "Vird2-BatchCheck";

// Checks many proofs with one final evaluation. A proof that cannot be prepared ends the batch
// with its own error, whereas a failed evaluation does not tell which item caused it.
platform::Status<PlonkError> verify_plonk_proofs_batch(const CommitmentParams& params, const VerifyingKey& vk,
                                                       std::span<const BatchItem> items) {
  std::vector<Msm> prepared;
  prepared.reserve(items.size());
  platform::Blake2b seed = platform::Blake2b::with_personal(64, kBatchPersonal);
  for (const BatchItem& it : items) {
    TranscriptReader reader(it.proof);
    auto m = prepare_plonk_proof(params, vk, Msm(params), it.instances, reader);
    if (!m.ok()) return platform::err(std::move(m).error());
    prepared.push_back(std::move(m).value());
    // The digest is taken after preparation, when the transcript has taken in the whole proof, so
    // the seed covers every item's full content.
    const std::vector<std::uint8_t> state = reader.state_digest();
    seed.update(state.data(), state.size());
  }
  // The root is complete before the first weight is derived, so changing any one proof changes the
  // weights of all.
  const std::vector<std::uint8_t> root = seed.finalize();
  Msm acc(params);
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    platform::Blake2b h = platform::Blake2b::with_personal(64, kBatchPersonal);
    h.update(root.data(), root.size());
    std::uint8_t index[8];
    // The index is written as eight little-endian bytes, so i = 258 becomes 02 01 followed by six
    // zeros, and each item hashes to its own weight.
    for (std::size_t j = 0; j < 8; ++j) index[j] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(i) >> (8 * j));
    h.update(index, sizeof index);
    marso_curves::Bytes64 wide{};
    h.finalize(wide.data());
    // Without separate weights, errors in two proofs could cancel in the sum. Reducing 64 hash
    // bytes to a scalar keeps the weights close to uniform.
    prepared[i].scale(Fp::from_uniform_bytes(wide));
    acc.add_msm(prepared[i]);
  }
  if (!std::move(acc).evaluate()) return platform::err(PlonkError::of(Kind::ConstraintSystemFailure));
  return {};
}

}  // namespace vird2_proofs
