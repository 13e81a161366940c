#pragma once
// The services the syncer and its side tasks talk to, each behind a small interface that the node adapts
// (the peer set with its middleware, the block verifier router, the state's read queries). Every call
// first waits for the service's readiness; answers arrive through a pending response, so a caller can give
// up on a peer that never answers. Tests use fakes.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "norla_chain/block/hash.hpp"
#include "norla_network/protocol/internal/request.hpp"
#include "platform/channel/notifier.hpp"
#include "platform/result.hpp"

namespace norlad::components::sync {

using BlockHash = norla_chain::block::Hash;
using Height = norla_chain::block::Height;
using norla_network::NetworkRequest;
using norla_network::NetworkResponse;
using norla_network::PeerSocketAddr;
using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// An error that crossed a service layer: its display text and its debug text. Decisions that look into an
// error's kind search the debug text (for example for "NotFound").
struct BoxedError {
  // The concrete types that decisions recover: the runtime's elapsed-time error and the service
  // middleware's per-request time-out.
  enum class Type : std::uint8_t { Other = 0, DeadlineElapsed = 1, RequestTimedOut = 2 };
  std::string message;
  std::string debug;
  Type type = Type::Other;
  static BoxedError of(std::string text) { return BoxedError{text, text, Type::Other}; }
  static BoxedError with_debug(std::string message, std::string debug) {
    return BoxedError{std::move(message), std::move(debug), Type::Other};
  }
  // "deadline has elapsed"
  static BoxedError deadline_elapsed() { return BoxedError{"deadline has elapsed", "Elapsed(())", Type::DeadlineElapsed}; }
  // "request timed out"
  static BoxedError request_timed_out() { return BoxedError{"request timed out", "Elapsed(())", Type::RequestTimedOut}; }
};

using NetworkResult = platform::Result<NetworkResponse, BoxedError>;

// One request's answer, which may never come.
class PendingResponse {
 public:
  virtual ~PendingResponse() = default;
  // The answer once it has arrived by `deadline`; none while it is still pending.
  virtual std::optional<NetworkResult> wait_until(Instant deadline) = 0;
};

// An answer that is already there.
std::shared_ptr<PendingResponse> ready_response(NetworkResult result);

// A request/response service of the network layer (the peer set behind its middleware).
class NetworkService {
 public:
  virtual ~NetworkService() = default;
  // Waits until the service takes a request, at most until `deadline`: true when ready, false when still not
  // ready at the deadline; an error when the service failed for good.
  [[nodiscard]] virtual platform::Result<bool, BoxedError> ready_until(Instant deadline) = 0;
  // Only after the service reported ready.
  virtual std::shared_ptr<PendingResponse> call(NetworkRequest request) = 0;
  // Asks the service to also tell `n` whenever its readiness may have changed (room for a call, a failure),
  // for a caller that waits on several sources at once and only asks `ready_until` without waiting; false
  // when the service cannot tell, and the caller must wait in `ready_until`.
  virtual bool notify_readiness(std::shared_ptr<platform::channel::Notifier> n) {
    (void)n;
    return false;
  }
};

}  // namespace norlad::components::sync
