#pragma once
// Why the legacy-node supervisor stopped for good, or could not stop its child. `message()` is the text the
// supervisor task has always ended with; the start command logs it and the node goes on without it.
#include <string>
#include <string_view>

#include "norlad/components/dravod_compat/check_error.hpp"
#include "norlad/components/dravod_compat/datadir_error.hpp"
#include "norlad/components/dravod_compat/os_error_text.hpp"
#include "platform/error_kinds.hpp"

namespace norlad::components::dravod_compat::supervisor {

namespace terminate_error {
// Waiting for the child after SIGTERM failed with `os_error` (errno).
struct WaitFailed {
  static constexpr std::string_view kName = "WaitFailed";
  int os_error = 0;
  std::string message() const {
    return "failed waiting for dravod-compat dravod shutdown: " + dravod_compat::detail::os_error_text(os_error);
  }
  std::string debug() const { return "WaitFailed { os_error: " + std::to_string(os_error) + " }"; }
};
// SIGKILL after the grace period could not be sent.
struct KillFailed {
  static constexpr std::string_view kName = "KillFailed";
  int os_error = 0;
  std::string message() const {
    return "failed to kill dravod-compat dravod child: " + dravod_compat::detail::os_error_text(os_error);
  }
  std::string debug() const { return "KillFailed { os_error: " + std::to_string(os_error) + " }"; }
};
}  // namespace terminate_error

using TerminateError = platform::ErrorKinds<terminate_error::WaitFailed, terminate_error::KillFailed>;

namespace supervisor_error {
// The settings break a rule of the section (peer selection, restart waits).
struct Check {
  static constexpr std::string_view kName = "Check";
  LegacyCheckError cause;
  std::string message() const { return cause.message(); }
  std::string debug() const { return "Check(" + cause.debug() + ")"; }
};
// The data directory or its configuration could not be prepared.
struct Datadir {
  static constexpr std::string_view kName = "Datadir";
  datadir::DatadirError cause;
  std::string message() const { return cause.message(); }
  std::string debug() const { return "Datadir(" + cause.debug() + ")"; }
};
// The child could not be stopped on shutdown.
struct Terminate {
  static constexpr std::string_view kName = "Terminate";
  TerminateError cause;
  std::string message() const { return cause.message(); }
  std::string debug() const { return "Terminate(" + cause.debug() + ")"; }
};
// After a failed wait the child could not be reaped; a restart could run two legacy nodes on one datadir.
struct UnreapedAfterWaitError {
  static constexpr std::string_view kName = "UnreapedAfterWaitError";
  TerminateError cause;
  std::string message() const {
    return "could not reap dravod-compat dravod after a wait error (" + cause.message() +
           "); stopping supervision to avoid running two instances on one datadir";
  }
  std::string debug() const { return "UnreapedAfterWaitError(" + cause.debug() + ")"; }
};
// The task's result was asked for before it finished.
struct StillRunning {
  static constexpr std::string_view kName = "StillRunning";
  std::string message() const { return "dravod-compat supervisor is still running"; }
};
// The task did not return: it panicked (or threw). `join_err` says how, with the panic's message.
struct Panicked {
  static constexpr std::string_view kName = "Panicked";
  std::string join_err;
  std::string message() const { return join_err; }
};
}  // namespace supervisor_error

using SupervisorError =
    platform::ErrorKinds<supervisor_error::Check, supervisor_error::Datadir, supervisor_error::Terminate,
                         supervisor_error::UnreapedAfterWaitError, supervisor_error::StillRunning,
                         supervisor_error::Panicked>;

}  // namespace norlad::components::dravod_compat::supervisor
