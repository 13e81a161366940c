/*
 * Reads a lookup's commitments and evaluations from the transcript and turns them into opening
 * queries. The permuted commitments are read first, the product commitment is joined to them, and
 * the evaluations are then read against the joined set. Transcript failures come back as
 * PlonkError, and a failed read ends its function at once.
 */
#include "vird2_proofs/verifier.hpp"

namespace vird2_proofs {

platform::Result<PermutedLookupCommitments, PlonkError> read_permuted_lookup_commitments(const LookupArgument&,
                                                                                          TranscriptReader& reader) {
  // Input comes before table; swapping the two reads would exchange the commitments without
  // raising an error.
  auto input = reader.read_point();
  if (!input.ok()) return platform::err(transcript_error(input.error()));
  auto table = reader.read_point();
  if (!table.ok()) return platform::err(transcript_error(table.error()));
  return PermutedLookupCommitments{input.value(), table.value()};
}

platform::Result<LookupPermutedCommitments, PlonkError> read_lookup_permuted_commitments(TranscriptReader& reader) {
  // The argument parameter is unnamed and unread, so an empty LookupArgument serves.
  return read_permuted_lookup_commitments(LookupArgument{}, reader);
}

platform::Result<LookupCommitments, PlonkError> read_lookup_product_commitment(
    const LookupPermutedCommitments& permuted, TranscriptReader& reader) {
  auto z = reader.read_point();
  if (!z.ok()) return platform::err(transcript_error(z.error()));
  return LookupCommitments{permuted.permuted_input_commitment, permuted.permuted_table_commitment, z.value()};
}

platform::Result<LookupEvaluations, PlonkError> read_lookup_evaluations(const LookupCommitments& committed,
                                                                        TranscriptReader& reader) {
  auto e = lookup_read_evaluations(committed, reader);
  if (!e.ok()) return platform::err(transcript_error(e.error()));
  return std::move(e).value();
}

// Appends five queries in the same point and polynomial order as lookup_opening_queries: three at
// x, then the input at x / omega and the product at omega x.
void lookup_queries(const LookupEvaluations& e, const VerifyingKey& vk, const Fp& x, std::vector<VerifierQuery>& out) {
  const Fp x_prev = rotate_point(vk.domain, x, -1);
  const Fp x_next = rotate_point(vk.domain, x, 1);
  const LookupCommittedView& c = e.committed;
  out.push_back(query_at_point(c.product_commitment, x, e.product_at_x));
  out.push_back(query_at_point(c.permuted_input_commitment, x, e.input_at_x));
  out.push_back(query_at_point(c.permuted_table_commitment, x, e.table_at_x));
  out.push_back(query_at_point(c.permuted_input_commitment, x_prev, e.input_at_prev));
  out.push_back(query_at_point(c.product_commitment, x_next, e.product_at_next));
}

}  // namespace vird2_proofs
