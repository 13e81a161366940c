/*
 * Gives each background job a closure that runs the component's blocking loop on the calling
 * thread and returns when that loop does. Where a component knows nothing of stop tokens, a small
 * adapter class stands between: it waits in long turns with the token in hand and reports a stop
 * as "no more" or false, which the component sees as the end of its input. Values that a body must
 * move or modify sit behind shared pointers, because the closures are not mutable. Bodies that
 * move such a value out are good for one run. The health endpoint differs from the rest in that it
 * starts before its body exists, so that a start failure reaches the caller.
 */
#include "commands/start_tasks.hpp"

#include <atomic>

#include "norlad/components/health/health.hpp"
#include "norlad/components/metrics/endpoint.hpp"
#include "norlad/components/notify/notify.hpp"
#include "norlad/components/sync/end_of_support.hpp"
#include "norlad/application/application.hpp"

namespace norlad::commands::tasks {

namespace {

// The waits end on their channel or on the task's stop; this only bounds one turn of their loops.
constexpr std::chrono::hours kWaitTurn{24};

class StoppableTips final : public components::notify::TipChanges {
 public:
  StoppableTips(norla_state::service::chain_tip::ChainTipChange change, std::stop_token stop)
      : change_(std::move(change)), stop_(std::move(stop)) {}
  // Empty means that no further tip will come, either because the wait reported an error or
  // because the task is stopping.
  std::optional<components::notify::Tip> wait_for_tip_change() override {
    while (!stop_.stop_requested()) {
      auto r = change_.wait_for_tip_change_for(kWaitTurn, stop_);
      // No result means that the turn ended without news, so the loop condition looks at the stop
      // again. An error result, by contrast, ends the wait.
      if (!r) continue;
      if (!r->ok()) return std::nullopt;
      return tip_of(r->value());
    }
    return std::nullopt;
  }
  std::optional<components::notify::Tip> last_tip_change() override {
    auto a = change_.last_tip_change();
    if (!a) return std::nullopt;
    return tip_of(*a);
  }

 private:
  static components::notify::Tip tip_of(const norla_state::service::chain_tip::TipChangeAction& a) {
    return components::notify::Tip{a.hash().bytes, a.height().value};
  }
  norla_state::service::chain_tip::ChainTipChange change_;
  std::stop_token stop_;
};

class StoppableSync final : public components::notify::SyncProgress {
 public:
  StoppableSync(components::sync::SyncStatus status, std::stop_token stop)
      : status_(std::move(status)), stop_(std::move(stop)) {}
  // True only if the wait succeeds; a failed wait and a stop both give false, so the caller cannot
  // tell them apart.
  bool wait_until_close_to_tip() override {
    while (!stop_.stop_requested()) {
      auto r = status_.wait_until_close_to_tip_for(kWaitTurn, stop_);
      if (r) return r->ok();
    }
    return false;
  }

 private:
  components::sync::SyncStatus status_;
  std::stop_token stop_;
};

class StoppableTipBlocks final : public components::metrics::TipBlockChanges {
 public:
  StoppableTipBlocks(norla_state::service::chain_tip::ChainTipChange change, std::stop_token stop)
      : change_(std::move(change)), stop_(std::move(stop)) {}
  // Gives only changes that have a block time. The other ends are as in StoppableTips.
  std::optional<components::metrics::TipBlock> wait_for_tip_change() override {
    while (!stop_.stop_requested()) {
      auto r = change_.wait_for_tip_change_for(kWaitTurn, stop_);
      if (!r) continue;
      if (!r->ok()) return std::nullopt;
      const auto& a = r->value();
      std::optional<norla_state::service::chain_tip::DateTime> time;
      // An action that carries its block supplies the time itself; otherwise the time is asked of
      // the latest tip.
      if (const auto* b = a.advance_block()) time = b->time;
      else time = change_.latest().chain_tip_block_time();
      // Without a time this change is dropped and the next one is awaited, rather than ending the
      // stream.
      if (!time) continue;
      return components::metrics::TipBlock{std::chrono::time_point_cast<std::chrono::system_clock::duration>(*time),
                                           a.height().value};
    }
    return std::nullopt;
  }

 private:
  norla_state::service::chain_tip::ChainTipChange change_;
  std::stop_token stop_;
};

}  // namespace

TaskHandle::Body tip_block_delay(norla_state::service::chain_tip::ChainTipChange chain_tip_change) {
  // Captures of a non-mutable lambda are const, so the change could not be moved out of one
  // directly; through the pointer it can. A second run would find it moved from.
  auto change = std::make_shared<norla_state::service::chain_tip::ChainTipChange>(std::move(chain_tip_change));
  return [change](std::stop_token st) -> TaskHandle::Value {
    StoppableTipBlocks tips(std::move(*change), st);
    components::metrics::tip_block_delay_task(tips);
    return std::string("()");
  };
}

TaskHandle::Body delete_old_databases(norla_state::Config config, norla_chain::parameters::Network network) {
  // The stop token is ignored: once the cleanup has begun, this body has no means of cutting it
  // short.
  return [config = std::move(config), network = std::move(network)](std::stop_token) -> TaskHandle::Value {
    norla_state::old_database_cleanup_task(config, network);
    return std::string("()");
  };
}

TaskHandle::Body chain_progress(std::chrono::nanoseconds ready_max_tip_age, components::sync::SyncStatus sync_status,
                                norla_state::service::chain_tip::LatestTipWatcher latest_chain_tip,
                                components::sync::progress::ChainTipMetricsSender metrics,
                                norla_chain::parameters::Network network,
                                components::sync::progress::BestPeerHeight best_peer_height) {
  auto sender = std::make_shared<components::sync::progress::ChainTipMetricsSender>(std::move(metrics));
  // The default capture copies only what the body names, so the moved-from `metrics` parameter
  // stays out and the sender is reached through its pointer.
  return [=](std::stop_token st) -> TaskHandle::Value {
    components::sync::progress::sync_progress_task(ready_max_tip_age, sync_status, latest_chain_tip,
                                                   std::move(*sender), network, components::sync::progress::TICK, st,
                                                   best_peer_height);
    return std::string("()");
  };
}

TaskHandle::Body end_of_support(norla_chain::parameters::Network network,
                                norla_state::service::chain_tip::LatestTipWatcher latest_chain_tip) {
  return [=](std::stop_token st) -> TaskHandle::Value {
    components::sync::end_of_support::end_of_support_task(network, latest_chain_tip,
                                                          application::release_version().to_string(), {}, st);
    return std::string("()");
  };
}

TaskHandle::Body block_notify(std::string command, components::sync::SyncStatus sync_status,
                              norla_state::service::chain_tip::ChainTipChange chain_tip_change) {
  auto change = std::make_shared<norla_state::service::chain_tip::ChainTipChange>(std::move(chain_tip_change));
  return [command = std::move(command), sync_status, change](std::stop_token st) -> TaskHandle::Value {
    components::notify::BlockNotifier notifier(command);
    StoppableTips tips(std::move(*change), st);
    StoppableSync sync(sync_status, st);
    const auto e = components::notify::run_block_notify_task(notifier, tips, sync);
    // There is no successful end: whenever the notifier returns, its result is wrapped as a task
    // failure, which the supervisor turns into an exit error for a slot of the Result kind.
    return platform::err(TaskFailure(task_failure::BlockNotify{e}));
  };
}

platform::Result<TaskHandle::Body, components::runtime::ListenerError> health_endpoints(
    const components::health::Config& config, norla_chain::parameters::Network network,
    components::sync::SyncStatus sync_status, norla_state::service::chain_tip::LatestTipWatcher latest_chain_tip,
    ProgressReceiver progress, norla_network::SharedAddressBook address_book) {
  using components::health::ChainTipMetrics;
  // Holds default metrics until the body's first turn publishes real ones, since the endpoint is
  // started before that.
  auto watch = std::make_shared<components::health::Watch<ChainTipMetrics>>(ChainTipMetrics{});
  auto count_peers = [book = std::move(address_book)] {
    // The clock is read on every call, so which peers count as recently live is judged at the time
    // of asking.
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    return static_cast<std::uint64_t>(book.recently_live_peers(now).size());
  };
  auto endpoint = components::health::HealthEndpoint::start(
      config, network, [sync_status] { return sync_status.is_close_to_tip(); }, watch, std::move(count_peers));
  if (!endpoint.ok()) return platform::err(endpoint.error());
  std::shared_ptr<components::health::HealthEndpoint> served = std::move(endpoint).value();
  // Shared because reading and waiting go through the receiver from a const closure.
  auto receiver = std::make_shared<ProgressReceiver>(std::move(progress));
  TaskHandle::Body body = [served, watch, receiver, latest_chain_tip](std::stop_token st) -> TaskHandle::Value {
    while (!st.stop_requested()) {
      // Reading and publishing come before the wait, so the endpoint gets the current values at
      // once instead of after the next change.
      const auto m = receiver->borrow_and_update();
      ChainTipMetrics h;
      h.tip_known = latest_chain_tip.chain_tip_height() ? 1 : 0;
      // An estimate of 12 is published as 12, but a missing one as 0, the same as for a node that
      // has caught up.
      h.blocks_behind = static_cast<std::int64_t>(m.estimated_blocks_behind.value_or(0));
      h.last_tip_advance = m.last_height_change;
      watch->publish(h);
      auto changed = receiver->changed_for(kWaitTurn, st);
      // An error means the metrics channel will bring nothing more, so serving ends too. An empty
      // result just starts another turn, which publishes again.
      if (changed && !changed->ok()) break;
    }
    // Both ways out of the loop pass here. The explicit stop matters because the closure still
    // holds the endpoint after the body returns, so returning alone would not destroy it.
    served->stop();
    return std::string("()");
  };
  return body;
}

}  // namespace norlad::commands::tasks
