#include "dravo_client_backend/fees/crossing.hpp"

#include "dravo_client_backend/data_api/step_rules.hpp"

namespace dravo_client_backend::fees {

bool is_canonical_crossing(const ProposalStep& step, const AnchorBucketRule& rule, Dribs expected_fee) {
  if (!step.anchor_height || !is_bucket_height(rule, *step.anchor_height)) return false;
  // The anchor is judged above; a window of one block accepts it and leaves the shape to the shared test.
  return data_api::is_canonical_crossing(step, data_api::CrossingWindow{std::nullopt, 1}, expected_fee);
}

}  // namespace dravo_client_backend::fees
