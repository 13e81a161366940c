#pragma once
// The legacy-node supervisor: runs the legacy node as a child pinned to the local node, forwards its
// output to the log, restarts it with a doubling delay, and stops it with SIGTERM, a grace period and a
// final SIGKILL. It runs on a thread of its own; its end never stops the node.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norla_chain/parameters/network_kind.hpp"
#include "norlad/components/dravod_compat/config.hpp"
#include "norlad/components/dravod_compat/spawn_error.hpp"
#include "norlad/components/dravod_compat/supervisor_error.hpp"
#include "platform/result.hpp"
#include "platform/thread_annotations.hpp"

namespace norlad::components::dravod_compat::supervisor {

inline constexpr std::string_view kLogTarget = "norlad::components::dravod_compat::supervisor";
inline constexpr std::string_view kGaugeActive = "dravod.compat.supervisor.active";
inline constexpr std::string_view kGaugeDisabled = "dravod.compat.supervisor.disabled";
inline constexpr std::string_view kGaugeExhausted = "dravod.compat.supervisor.exhausted";

// The running child's process id, 0 when none; the runtime-shutdown path takes it with a swap so the
// child is stopped at most once there.
extern std::atomic<std::uint32_t> LEGACY_CHILD_PID;

struct SupervisorLaunchSettings {
  std::filesystem::path program;
  std::filesystem::path datadir;
  std::vector<std::string> extra_args;
  config::Duration startup_delay{};
  config::Duration restart_backoff{};
  config::Duration restart_backoff_max{};
  config::Duration restart_reset_after{};
  config::Duration shutdown_grace_period{};
  config::SocketAddr connect;
  norla_chain::parameters::NetworkKind network_kind = norla_chain::parameters::NetworkKind::Mainnet;
};

// Builds the settings from the section: the data directory is the -datadir= of the extra arguments,
// else `dravod_datadir`, else `state_cache_dir`/dravod-compat-dravod.
SupervisorLaunchSettings make_launch_settings(const Config& config, std::filesystem::path program,
                                              const std::filesystem::path& state_cache_dir,
                                              const config::SocketAddr& connect,
                                              norla_chain::parameters::NetworkKind kind);

// A one-way shutdown flag (false until requested); closing the sender side counts as a request.
class ShutdownFlag {
 public:
  ShutdownFlag();
  ShutdownFlag(const ShutdownFlag&) = delete;
  ShutdownFlag& operator=(const ShutdownFlag&) = delete;
  ~ShutdownFlag();

  void request();
  bool requested() const;
  // Waits up to `d`; true when shutdown was requested (before or during the wait).
  bool wait_for(config::Duration d) const;
  // A descriptor that turns readable once shutdown is requested, for a wait that also watches a child's
  // exit; -1 when the system gave none.
  int readable_fd() const { return event_fd_; }

 private:
  mutable platform::Mutex mu_;
  mutable std::condition_variable cv_;
  bool requested_ GUARDED_BY(mu_) = false;
  int event_fd_ = -1;
};

// A started child: its pid and whether it has been reaped. Its output forwarders are not part of it: they
// own themselves and may outlive it until they reach the end of their streams.
struct LegacyChild {
  pid_t pid = 0;
  bool reaped = false;
};

// The legacy node's argument vector (program excluded); never a shell string.
std::vector<std::string> legacy_command_line(const SupervisorLaunchSettings& settings);

// Starts the child with stdin on /dev/null and stdout/stderr forwarded to the log by self-owned threads.
[[nodiscard]] platform::Result<LegacyChild, SpawnError> spawn_legacy_child(const SupervisorLaunchSettings& settings);

// Printable ASCII and tabs pass unchanged; otherwise terminal escape sequences and control characters go.
std::string sanitize_child_output_line(std::string_view line);

// Reads a child stream line by line and logs each line (stderr at error level); returns at end of
// stream, a read error or a line that is not UTF-8. Closes `fd`.
void forward_child_output(int fd, std::string_view stream);

// True when shutdown was requested, false when `d` passed.
bool sleep_unless_shutdown(config::Duration d, const ShutdownFlag& shutdown);

// SIGTERM, wait up to `grace`, then SIGKILL and a final wait.
[[nodiscard]] platform::Status<TerminateError> terminate_legacy_child(LegacyChild& child, config::Duration grace);

// After the supervisor thread was abandoned: stops a still-recorded child, polling every 200 ms.
void terminate_abandoned_legacy_child(config::Duration grace);

// The restart delay after `restart_count` consecutive restarts (n >= 1): backoff * 2^(n-1), the
// multiplier capped at 2^32-1, the product saturating, at most `backoff_max`.
config::Duration restart_delay(config::Duration backoff, config::Duration backoff_max, std::uint32_t restart_count);

// The supervisor; blocks until shutdown or a fatal error.
[[nodiscard]] platform::Status<SupervisorError> supervise_legacy_node(SupervisorLaunchSettings settings,
                                                                      const ShutdownFlag& shutdown);

}  // namespace norlad::components::dravod_compat::supervisor
