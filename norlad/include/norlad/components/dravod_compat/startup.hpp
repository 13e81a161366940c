#pragma once
// Entry points for the start command: the gossip peer list, the legacy node's connect address, the
// supervisor's shutdown wait and gauges, and the supervisor run on a thread of its own.
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "norlad/components/dravod_compat/config.hpp"
#include "norlad/components/dravod_compat/supervisor.hpp"
#include "platform/result.hpp"

namespace norlad::components::dravod_compat {

inline constexpr std::string_view kStartLogTarget = "norlad::commands::start";

// Peers that receive pinned block gossip: empty when the mode is off, the configured list, or the two
// loopback addresses (warning when p2p_connect_addr is not loopback).
std::vector<config::IpAddr> gossip_peer_ips(const Config& config);

// p2p_connect_addr, else the node's own listener with an unspecified IP replaced by loopback.
config::SocketAddr legacy_connect_addr(const Config& config, const config::SocketAddr& local_listener);

// shutdown_grace_period + 30 s (saturating) when the node supervises the legacy node, else none.
std::optional<config::Duration> supervisor_shutdown_wait(const Config& config);

// Mode on without supervision: gauges active 0, disabled 1, exhausted 0, and the info event.
void mark_supervision_disabled();

// The supervisor on its own thread. The start command watches `finished()` with its other tasks and, while
// the node runs, reports the task's end with `take_result_and_report`; at node shutdown it calls `shutdown`
// with supervisor_shutdown_wait. A task not finished by then is abandoned, and a child it still runs is left
// for supervisor::terminate_abandoned_legacy_child after the runtime has shut down.
class LegacySupervisorTask {
 public:
  using Body = std::function<platform::Status<supervisor::SupervisorError>(supervisor::SupervisorLaunchSettings,
                                                                           const supervisor::ShutdownFlag&)>;
  // Logs "dravod-compat mode enabled" with the connect address and starts supervise_legacy_node.
  static std::unique_ptr<LegacySupervisorTask> spawn(supervisor::SupervisorLaunchSettings settings);
  // The same, running `body` in place of supervise_legacy_node.
  static std::unique_ptr<LegacySupervisorTask> spawn_with(supervisor::SupervisorLaunchSettings settings, Body body);
  // Dropping the handle of a running task counts as a shutdown request (the flag's sender is gone).
  ~LegacySupervisorTask();
  LegacySupervisorTask(const LegacySupervisorTask&) = delete;
  LegacySupervisorTask& operator=(const LegacySupervisorTask&) = delete;

  bool finished() const;
  // Sets the shutdown flag (warning when the task has already ended, so the request reaches nobody) and
  // waits up to `timeout`; true when the task finished in time, otherwise logs that the child handle is
  // abandoned.
  bool shutdown(config::Duration timeout);
  // The task's result once finished (a panic is the Panicked kind); while the node runs, its end switches
  // supervision off (gauges active 0, disabled 1) and logs the matching warning.
  platform::Status<supervisor::SupervisorError> take_result_and_report();

  struct State;

 private:
  LegacySupervisorTask() = default;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace norlad::components::dravod_compat
