/*
 * Starts the state in read-only form, either on the calling thread or on a thread of its own. The
 * background form shares one slot between that thread and the handle: the thread fills the slot
 * under its lock and signals, the two `join` forms wait for the signal, and `try_join` only looks.
 * A result can be taken once, and a second attempt panics.
 */
#include "norla_state/service/read_only.hpp"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include "platform/panic.hpp"
#include "platform/runtime/thread_group.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/native_lock.hpp"

namespace norla_state::service {

namespace nfs = non_finalized_state;

// A failed open is returned as an error here, where the read-write start-up panics. The caller
// gets the sending side of the watch channel along with the service that reads from it.
ReadOnlyInitResult init_read_only(const Config& config, const norla_chain::parameters::Network& network) {
  auto opened = finalized_state::FinalizedState::open(config, network, true);
  if (!opened.ok()) return platform::err(opened.error());
  finalized_state::FinalizedDatabase db = opened.value().db();
  auto [sender, receiver] = watch_channel<nfs::NonFinalizedState>(nfs::NonFinalizedState(network));
  // No write side publishes candidates here: the read service makes its own channel.
  read::ReadStateService read_service(db, std::move(receiver));
  return ReadOnlyState{std::move(read_service), std::move(db), std::move(sender)};
}

namespace {
std::atomic<std::uint64_t> g_next_task_id{1};
}

ReadOnlyInitHandle spawn_init_read_only(Config config, norla_chain::parameters::Network network) {
  ReadOnlyInitHandle handle;
  const std::uint64_t id = g_next_task_id.fetch_add(1);
  auto body = [shared = handle.shared_, config = std::move(config), network = std::move(network), id]() mutable {
    std::optional<ReadOnlyInitHandle::Joined> joined;
    try {
      joined.emplace(init_read_only(config, network));
    } catch (const platform::Panic&) {
      // The panic is kept as a `JoinError` with the task's id, so whoever joins sees a failed
      // result instead of waiting for one that never comes.
      joined.emplace(platform::err(norla_chain::diagnostic::JoinError{id, std::current_exception()}));
    }
    {
      platform::MutexLock g(shared->lock);
      shared->result = std::move(joined);
    }
    shared->done.notify_all();
  };
  try {
    // Nothing waits for the thread itself, only for its result: it owns itself and is joined when it ends.
    platform::runtime::spawn_self_owned(platform::log::in_current_span(std::move(body)));
  } catch (const std::system_error&) {
    platform::panic("failed to spawn the read-only state start-up thread");
  }
  return handle;
}

std::optional<ReadOnlyInitHandle::Joined> ReadOnlyInitHandle::try_join() {
  platform::MutexLock g(shared_->lock);
  if (!shared_->result) return std::nullopt;
  if (shared_->taken) platform::panic("the read-only state start-up result was already taken");
  shared_->taken = true;
  // Moving out of an optional leaves it engaged, so `result` still looks present afterwards;
  // `taken` is what marks it as spent.
  return std::move(shared_->result);
}

ReadOnlyInitHandle::Joined ReadOnlyInitHandle::join() {
  platform::NativeUniqueLock g(shared_->lock);
  shared_->done.wait(g.native(), [&]() REQUIRES(shared_->lock) { return shared_->result.has_value(); });
  if (shared_->taken) platform::panic("the read-only state start-up result was already taken");
  shared_->taken = true;
  return std::move(*shared_->result);
}

std::optional<ReadOnlyInitHandle::Joined> ReadOnlyInitHandle::join(std::stop_token stop) {
  platform::NativeUniqueLock g(shared_->lock);
  // The wait gives false only when a stop was requested and there is still no result. Nothing is
  // taken in that case, so the handle can be joined again.
  if (!shared_->done.wait(g.native(), stop, [&]() REQUIRES(shared_->lock) { return shared_->result.has_value(); })) return std::nullopt;
  if (shared_->taken) platform::panic("the read-only state start-up result was already taken");
  shared_->taken = true;
  return std::move(*shared_->result);
}

}  // namespace norla_state::service
