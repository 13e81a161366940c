#pragma once
// One read request of a view to the node's read service, for callers that need a request the view has no
// operation for (the subtree lists, for instance). Kept apart from chain_view.hpp: the state's request and
// response families pull in the node's chain types.
#include "kirrow_chain/chain_view.hpp"
#include "norla_state/request.hpp"
#include "norla_state/response.hpp"

namespace kirrow_chain {

// Through a fresh copy of the view's read-service handle; a failure of the service is `Backend`.
[[nodiscard]] ChainResult<norla_state::ReadResponse> request(const ChainView& view, norla_state::ReadRequest request);

}  // namespace kirrow_chain
