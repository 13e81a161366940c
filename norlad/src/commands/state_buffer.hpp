#pragma once
// The state service shared by the node's components: requests are taken one at a time in arrival order
// (the service owns its queues without locks), and each answer is waited for outside the lock, so a commit
// that waits for its parent never holds up the requests behind it. An answer not ready at once is waited for
// on a thread reused between requests, unless the caller waits for it itself (`call_and_wait`), as the block
// verifier does for its commits.
#include <cstddef>
#include <memory>
#include <mutex>

#include "norla_consensus/service/service.hpp"
#include "norla_state/service/state_service.hpp"
#include "platform/runtime/worker_threads.hpp"
#include "platform/thread_annotations.hpp"

namespace norlad::commands {

class BufferedState final : public norla_consensus::StateService {
 public:
  BufferedState(std::unique_ptr<norla_state::service::StateService> service, std::size_t bound);
  [[nodiscard]] std::future<norla_consensus::StateResult> call(norla_consensus::StateRequest request) override;
  // The answer, waited for on the caller's thread.
  [[nodiscard]] norla_consensus::StateResult call_and_wait(norla_consensus::StateRequest request) override;
  std::size_t bound() const noexcept { return bound_; }
  // Drops the service at the node's stop: every queued block and output wait is answered with a failure,
  // so a verification that waits for a parent which will never come ends instead of holding up the
  // shutdown; later requests fail at once.
  void shut_down();

 private:
  // Hands the request to the service in arrival order; its answer is waited for outside the lock.
  norla_state::service::ResponseFuture submit(norla_consensus::StateRequest request);
  // The answer; while it is not there the service is polled now and then, since a block queued in its
  // checkpoint mode waits for a hand-over that only a poll or a later request makes.
  norla_consensus::StateResult wait_for(norla_state::service::ResponseFuture f);
  // First, so that it goes after the service: the service's shutdown answers every request still waiting
  // (with a failure), and only then are the waits joined. The waits hold their answer's future, not this.
  platform::runtime::WorkerThreads waits_;
  platform::Mutex mu_;
  std::unique_ptr<norla_state::service::StateService> service_ GUARDED_BY(mu_);
  std::size_t bound_;
};

}  // namespace norlad::commands
