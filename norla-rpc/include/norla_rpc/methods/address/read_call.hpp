#pragma once
// How the method bodies reach the read-state service: one call per request on the caller's own copy of
// the handle, failing with the service's own error.
#include <functional>

#include "norla_state/request.hpp"
#include "norla_state/response.hpp"
#include "norla_state/service/read.hpp"

namespace norla_rpc {

using ReadStateCall = std::function<norla_state::service::read::ReadResult<norla_state::response::ReadResponse>(
    norla_state::request::ReadRequest)>;

}  // namespace norla_rpc

namespace norla_rpc {

// A read-state answer of another kind than asked: a broken invariant, never an error object.
[[noreturn]] void unexpected_state_response(const norla_state::ReadResponse& answer);

}  // namespace norla_rpc
