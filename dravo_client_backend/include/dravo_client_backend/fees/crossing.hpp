#pragma once
// The canonical crossing test over the anchor-bucket rule.
#include "dravo_client_backend/fees/drp318.hpp"
#include "dravo_client_backend/proposal.hpp"

namespace dravo_client_backend::fees {

// One Tesmara note in, one Harvenel payment of a denomination value, no change outside one Tesmara
// entry, anchored at a bucket height of `rule`, paying exactly `expected_fee`.
bool is_canonical_crossing(const ProposalStep& step, const AnchorBucketRule& rule, Dribs expected_fee);

}  // namespace dravo_client_backend::fees
