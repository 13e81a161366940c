#include "commands/state_buffer.hpp"
#include "platform/thread_annotations.hpp"

#include <future>

namespace norlad::commands {

namespace svc = norla_state::service;

namespace {
constexpr std::string_view kStateShutDown = "the state service is shutting down";
// How often a wait for an answer lets the service look again at what it holds (the end of the checkpoint
// mode, for blocks queued while the last checkpoint block was still being written).
constexpr auto kRepoll = std::chrono::milliseconds(100);

// The verifiers look for the state's typed commit errors inside the box, the inbound service for damage.
norla_consensus::StateResult convert(svc::ServiceResult r) {
  if (r.ok()) return std::move(*r);
  const auto& e = r.error().error;
  if (const auto* c = std::get_if<svc::CommitSemanticallyVerifiedError>(&e))
    return platform::err(norla_consensus::BoxError::from(*c));
  if (const auto* k = std::get_if<svc::CommitCheckpointVerifiedError>(&e))
    return platform::err(norla_consensus::BoxError::from(*k));
  if (const auto* d = std::get_if<svc::finalized_state::DatabaseDamage>(&e))
    return platform::err(norla_consensus::BoxError::from(*d));
  return platform::err(norla_consensus::BoxError::text(r.error().message()));
}
}  // namespace

BufferedState::BufferedState(std::unique_ptr<svc::StateService> service, std::size_t bound)
    : service_(std::move(service)), bound_(bound) {}

svc::ResponseFuture BufferedState::submit(norla_consensus::StateRequest request) {
  platform::MutexLock lock(mu_);
  if (!service_) return svc::ResponseFuture::ready(platform::err(svc::ServiceError::other(std::string(kStateShutDown))));
  service_->poll_ready();
  return service_->call(std::move(request));
}

std::future<norla_consensus::StateResult> BufferedState::call(norla_consensus::StateRequest request) {
  auto f = submit(std::move(request));
  if (f.is_complete()) {
    std::promise<norla_consensus::StateResult> p;
    p.set_value(convert(f.get()));
    return p.get_future();
  }
  // The task keeps what the wait throws for the caller's future, as std::async did.
  auto wait = std::make_shared<std::packaged_task<norla_consensus::StateResult()>>(
      [f = std::move(f)]() mutable { return convert(f.get()); });
  auto answered = wait->get_future();
  waits_.run([wait] { (*wait)(); });
  return answered;
}

void BufferedState::shut_down() {
  std::unique_ptr<svc::StateService> dropped;
  {
    platform::MutexLock lock(mu_);
    dropped = std::move(service_);
  }
  // Outside the lock: its shutdown answers the waiting requests, whose waiters may call in again.
  dropped.reset();
}

norla_consensus::StateResult BufferedState::call_and_wait(norla_consensus::StateRequest request) {
  return wait_for(submit(std::move(request)));
}

norla_consensus::StateResult BufferedState::wait_for(svc::ResponseFuture f) {
  for (;;) {
    if (auto r = f.get_for(kRepoll)) return convert(std::move(*r));
    platform::MutexLock lock(mu_);
    // Gone: its drop answers every waiting request.
    if (service_) service_->poll_ready();
  }
}

}  // namespace norlad::commands
