#pragma once
// Why the state gave no mining-candidate subscription: one struct per kind. `message()` is the answer's
// debug form the precompute task's warning has always shown.
#include <string>
#include <string_view>

#include "norla_rpc/json.hpp"
#include "norla_state/service/read.hpp"
#include "platform/error_kinds.hpp"

namespace norla_rpc {

namespace candidate_subscription_error {
// The read service failed the request.
struct Read {
  static constexpr std::string_view kName = "Read";
  norla_state::service::read::ReadError cause;
  std::string message() const { return "Err(" + debug_quote(cause.message) + ")"; }
};
// The state answered with another response, or one without a listener.
struct UnexpectedResponse {
  static constexpr std::string_view kName = "UnexpectedResponse";
  std::string message() const { return "Ok(unexpected response)"; }
};
}  // namespace candidate_subscription_error

using CandidateSubscriptionError =
    platform::ErrorKinds<candidate_subscription_error::Read, candidate_subscription_error::UnexpectedResponse>;

}  // namespace norla_rpc
