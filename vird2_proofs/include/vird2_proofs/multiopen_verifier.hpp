#pragma once
// Verifier side of the multi-point opening: the opening queries of a proof are grouped by point
// set, combined with the challenges x1 .. x4 into one claim at x3, and handed to the commitment
// opening verifier.
#include <span>
#include <vector>

#include "platform/result.hpp"
#include "vird2_proofs/commitment_verifier.hpp"
#include "vird2_proofs/query_sets.hpp"

namespace vird2_proofs {

// One opening claim: the commitment (a point or an Msm held by the caller, by address) opens at
// point to eval. Two queries name the same commitment exactly when they refer to the same object.
using VerifierQuery = VerifierOpeningQuery;
inline VerifierQuery query_at_point(const SornaAffine& commitment, const Fp& point, const Fp& eval) {
  return {point, CommitmentRef{0, &commitment}, eval};
}
inline VerifierQuery query_at_msm(const Msm& commitment, const Fp& point, const Fp& eval) {
  return {point, CommitmentRef{1, &commitment}, eval};
}

using OpeningGroups = QuerySets<CommitmentRef, Fp>;
// Rejected when one commitment is queried twice at one point, whatever the values.
[[nodiscard]] platform::Result<OpeningGroups, OpeningFailure> group_opening_queries(
    std::span<const VerifierQuery> queries);

// Draws x1 and x2, reads q' and draws x3, reads one value per point set and draws x4, then runs
// the commitment opening verifier on the combined claim. msm: the caller's starting sum.
[[nodiscard]] platform::Result<Guard, OpeningFailure> multiopen_verify(const CommitmentParams& params,
                                                                     TranscriptReader& transcript,
                                                                     std::span<const VerifierQuery> queries,
                                                                     Msm msm);

}  // namespace vird2_proofs
