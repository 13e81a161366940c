/*
 * Wraps a result that is already known as a pending response: waiting ignores the deadline and
 * returns a copy at once, so repeated waits give the same result.
 */
#include "norlad/components/sync/neighbours.hpp"

namespace norlad::components::sync {

namespace {
class ReadyResponse final : public PendingResponse {
 public:
  explicit ReadyResponse(NetworkResult r) : result_(std::move(r)) {}
  std::optional<NetworkResult> wait_until(Instant) override { return result_; }

 private:
  NetworkResult result_;
};
}  // namespace

std::shared_ptr<PendingResponse> ready_response(NetworkResult result) {
  return std::make_shared<ReadyResponse>(std::move(result));
}

}  // namespace norlad::components::sync
