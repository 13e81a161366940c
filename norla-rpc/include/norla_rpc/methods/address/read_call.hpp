#pragma once
// How the address, tree and zAVI method bodies reach the read-state service: one call per request on the
// caller's own copy of the handle, failing with the service error's display text.
#include <functional>
#include <string>

#include "norla_state/request.hpp"
#include "norla_state/response.hpp"
#include "platform/result.hpp"

namespace norla_rpc {

using ReadStateCall =
    std::function<platform::Result<norla_state::ReadResponse, std::string>(norla_state::ReadRequest)>;

}  // namespace norla_rpc

namespace norla_rpc {

// A read-state answer of another kind than asked: a broken invariant, never an error object.
[[noreturn]] void unexpected_state_response(const norla_state::ReadResponse& answer);

}  // namespace norla_rpc
