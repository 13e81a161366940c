/*
 * Connects node startup and shutdown to the dravod supervisor. The address helpers choose where
 * dravod connects and which peers get block gossip. LegacySupervisorTask runs the supervisor on
 * its own thread; handle and thread share a State, in which the thread stores its result and sets
 * done under the mutex. The owner polls finished, then calls take_result_and_report, or calls
 * shutdown to request a stop and wait for a limited time. Destroying the handle earlier requests
 * the stop and leaves the thread to the runtime.
 */
#include "norlad/components/dravod_compat/startup.hpp"

#include <stdexcept>

#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/runtime/thread_group.hpp"
#include "platform/native_lock.hpp"
#include "platform/panic.hpp"
#include "platform/thread_annotations.hpp"
#include "platform/thread_name.hpp"

namespace norlad::components::dravod_compat {

namespace sv = supervisor;

std::vector<config::IpAddr> gossip_peer_ips(const Config& config) {
  if (!config.enabled) return {};
  // A configured list is used as it is and replaces the loopback defaults, so it must name
  // loopback itself if that is still wanted.
  if (!config.block_gossip_peer_ips.empty()) return config.block_gossip_peer_ips;
  config::IpAddr v4, v6;
  v4.ip[0] = 127;
  v4.ip[3] = 1;
  v6.is_v6 = true;
  v6.ip[15] = 1;
  if (config.p2p_connect_addr && !config.p2p_connect_addr->is_loopback())
    platform::log::warn(kStartLogTarget,
                        "dravod_compat.p2p_connect_addr is not loopback, but dravod_compat.block_gossip_peer_ips "
                        "defaults to loopback only; if the sidecar connects from a non-loopback IP, set "
                        "block_gossip_peer_ips to that IP or it will not receive pinned block gossip",
                        {{"p2p_connect_addr", config.p2p_connect_addr->to_string()}});
  return {v4, v6};
}

config::SocketAddr legacy_connect_addr(const Config& config, const config::SocketAddr& local_listener) {
  if (config.p2p_connect_addr) return *config.p2p_connect_addr;
  config::SocketAddr a = local_listener;
  const std::size_t n = a.is_v6 ? 16 : 4;
  bool unspecified = true;
  for (std::size_t i = 0; i < n; ++i) unspecified = unspecified && a.ip[i] == 0;
  if (unspecified) {
    if (a.is_v6)
      a.ip[15] = 1;
    else
      a.ip = {127, 0, 0, 1};
  }
  return a;
}

// Empty when there is no supervisor to wait for. The supervisor may use up the whole grace period
// before it kills and reaps the child, so the wait must be longer: a grace of 300 s gives 330 s.
// Near the type's maximum the sum is clamped instead of overflowing.
std::optional<config::Duration> supervisor_shutdown_wait(const Config& config) {
  if (!config.enabled || !config.manage_dravod) return std::nullopt;
  const config::Duration extra = std::chrono::seconds(30);
  const auto g = config.shutdown_grace_period;
  return g > config::Duration::max() - extra ? config::Duration::max() : g + extra;
}

void mark_supervision_disabled() {
  platform::metrics::set_gauge(sv::kGaugeActive, {}, 0);
  platform::metrics::set_gauge(sv::kGaugeDisabled, {}, 1);
  platform::metrics::set_gauge(sv::kGaugeExhausted, {}, 0);
  platform::log::info(kStartLogTarget, "dravod-compat mode enabled: dravod supervision disabled");
}

// Shared with the supervisor thread, so that an abandoned thread outlives the handle safely.
struct LegacySupervisorTask::State {
  sv::ShutdownFlag flag;
  platform::Mutex mu;
  std::condition_variable cv;
  // Set together with result under mu and never cleared, so once it is true, result is final.
  bool done GUARDED_BY(mu) = false;
  platform::Status<sv::SupervisorError> result GUARDED_BY(mu);
};

std::unique_ptr<LegacySupervisorTask> LegacySupervisorTask::spawn(sv::SupervisorLaunchSettings settings) {
  return spawn_with(std::move(settings), sv::supervise_legacy_node);
}

std::unique_ptr<LegacySupervisorTask> LegacySupervisorTask::spawn_with(sv::SupervisorLaunchSettings settings,
                                                                        Body body) {
  std::unique_ptr<LegacySupervisorTask> task(new LegacySupervisorTask());
  task->state_ = std::make_shared<State>();
  // Reads settings before the lambda below moves from them; logging after the thread starts would
  // use a moved-from value.
  platform::log::info(kStartLogTarget, "dravod-compat mode enabled", {{"connect", settings.connect.to_string()}});
  // The thread holds its own shared_ptr to State and owns the settings and body, so nothing it
  // touches depends on the handle. The lambda is mutable so that it can move the settings into
  // body.
  task->thread_ = std::thread([st = task->state_, s = std::move(settings), body = std::move(body)]() mutable {
    platform::set_thread_name("dravod watch");
    // The task's owner catches what ends it without a result: the node goes on without supervision.
    auto panicked = [](std::string_view message) {
      return platform::Status<sv::SupervisorError>(platform::err(sv::SupervisorError(sv::supervisor_error::Panicked{
          "task dravod-compat supervisor panicked with message \"" + std::string(message) + "\""})));
    };
    platform::Status<sv::SupervisorError> r = [&] {
      try {
        return platform::catch_panic([&] { return body(std::move(s), st->flag); },
                                     [&](const platform::Panic& p) { return panicked(p.message()); });
      } catch (const std::runtime_error& e) {  // the supervisor's own failures (threads, processes, files)
        return panicked(e.what());
      }
    }();
    platform::MutexLock lock(st->mu);
    st->result = std::move(r);
    st->done = true;
    st->cv.notify_all();
  });
  return task;
}

LegacySupervisorTask::~LegacySupervisorTask() {
  if (!thread_.joinable()) return;
  // The thread has stored its result and has little left to do, so this join returns promptly.
  if (finished()) {
    thread_.join();
    return;
  }
  // The flag's sender goes with the handle: the supervisor takes that as a shutdown request. The thread is
  // not waited for here (a bounded wait, if any, was `shutdown`'s); it stays owned and is joined with the
  // runtime's abandoned threads.
  state_->flag.request();
  platform::runtime::abandon_thread(std::move(thread_));
}

bool LegacySupervisorTask::finished() const {
  platform::MutexLock lock(state_->mu);
  return state_->done;
}

// Returns true once the supervisor has stored its result, false on timeout. It does not join:
// after true, take_result_and_report or the destructor does; after false the thread still runs,
// and the destructor hands it over.
bool LegacySupervisorTask::shutdown(config::Duration timeout) {
  platform::log::info(kStartLogTarget, "requesting dravod-compat supervisor shutdown",
                      {{"dravod_compat_shutdown_timeout", config::format_duration(timeout)}});
  // A task that has ended holds no receiver any more.
  if (finished())
    platform::log::warn(kStartLogTarget, "dravod-compat supervisor shutdown request was not delivered");
  state_->flag.request();
  platform::NativeUniqueLock lock(state_->mu);
  // One year. Adding a near-maximum timeout to the current time inside wait_for could overflow and
  // end the wait at once.
  const auto cap = std::chrono::duration_cast<config::Duration>(std::chrono::hours(24 * 365));
  if (state_->cv.wait_for(lock.native(), timeout > cap ? cap : timeout,
                          [&]() REQUIRES(state_->mu) { return state_->done; }))
    return true;
  platform::log::warn(kStartLogTarget,
                      "dravod-compat supervisor did not finish before shutdown timeout; abandoning child process handle",
                      {{"dravod_compat_shutdown_timeout", config::format_duration(timeout)}});
  return false;
}

// Meant for a supervisor that ended without being asked to, so a successful result is logged as a
// warning too. Before the end it returns StillRunning and changes nothing.
platform::Status<sv::SupervisorError> LegacySupervisorTask::take_result_and_report() {
  if (!finished()) return platform::err(sv::SupervisorError(sv::supervisor_error::StillRunning{}));
  if (thread_.joinable()) thread_.join();
  platform::metrics::set_gauge(sv::kGaugeActive, {}, 0);
  platform::metrics::set_gauge(sv::kGaugeDisabled, {}, 1);
  // Copies the result under the lock, so the logging below runs without it and a repeated call
  // returns the same value.
  platform::Status<sv::SupervisorError> r = [&] {
    platform::MutexLock lock(state_->mu);
    return state_->result;
  }();
  if (r.ok())
    platform::log::warn(kStartLogTarget,
                        "dravod-compat supervisor task exited unexpectedly in supervision mode; continuing without "
                        "dravod supervision");
  else if (const auto* p = r.error().get_if<sv::supervisor_error::Panicked>())
    platform::log::warn(kStartLogTarget,
                        "dravod-compat supervisor task panicked in supervision mode; continuing without dravod "
                        "supervision",
                        {{"join_err", p->join_err}});
  else
    platform::log::warn(kStartLogTarget,
                        "dravod-compat supervisor task failed in supervision mode; continuing without dravod supervision",
                        {{"err", r.error().message()}});
  return r;
}

}  // namespace norlad::components::dravod_compat
