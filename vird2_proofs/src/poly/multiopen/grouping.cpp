/*
 * Groups the verifier's queries through build_query_sets, as the prover does, and reports its
 * failure as Rejected.
 */
#include "vird2_proofs/multiopen_verifier.hpp"

namespace vird2_proofs {

platform::Result<OpeningGroups, OpeningFailure> group_opening_queries(std::span<const VerifierQuery> queries) {
  auto sets = build_query_sets(queries);
  if (!sets) return platform::err(OpeningFailure::Rejected);
  return std::move(*sets);
}

}  // namespace vird2_proofs
