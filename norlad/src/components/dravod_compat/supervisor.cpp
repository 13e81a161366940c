/*
 * Runs dravod as a child process and restarts it until a shutdown is requested.
 * supervise_legacy_node checks the settings and prepares the datadir, then loops: spawn, wait for
 * exit or shutdown, back off, spawn again. ShutdownFlag interrupts the delays and the wait on the
 * child. The child's output goes through two pipes to forwarders that clean it and log it line by
 * line. LEGACY_CHILD_PID publishes the running child, so that terminate_abandoned_legacy_child can
 * still stop it when the supervisor was cut off.
 */
#include "norlad/components/dravod_compat/supervisor.hpp"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <thread>

#include "components/dravod_compat/fs_util.hpp"
#include "norlad/components/dravod_compat/checks.hpp"
#include "norlad/components/dravod_compat/datadir.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/utf8.hpp"
#include "platform/native_lock.hpp"
#include "platform/runtime/thread_group.hpp"
#include "platform/thread_annotations.hpp"

extern char** environ;

namespace norlad::components::dravod_compat::supervisor {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using detail::os_error;

// The child not yet known to be reaped, or 0 for none. It is stored after a spawn and cleared
// after the reap; when termination fails it stays set, so the abandoned-child path can still find
// the process.
std::atomic<std::uint32_t> LEGACY_CHILD_PID{0};

namespace {

// How often a running child is polled for its exit where the kernel offers no pid descriptor (before Linux
// 5.3); with one, the child's exit and a shutdown request wake the wait at once.
constexpr auto kChildPoll = std::chrono::milliseconds(20);

// A descriptor that turns readable when the process exits; -1 when the kernel has none to give.
class PidFd {
 public:
  explicit PidFd(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  PidFd(const PidFd&) = delete;
  PidFd& operator=(const PidFd&) = delete;
  ~PidFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool valid() const { return fd_ >= 0; }
  // Waits until the process exits, `other` (when not -1) turns readable, or `timeout` passes.
  void wait(std::chrono::milliseconds timeout, int other = -1) const {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {other, POLLIN, 0}};
    // Clamped to what poll accepts: at most INT_MAX, and at least 0, since a negative value would
    // mean waiting forever. The outcome of poll is ignored; callers find out what happened through
    // waitpid and the flag.
    const auto ms = std::min<std::chrono::milliseconds::rep>(timeout.count(), std::numeric_limits<int>::max());
    (void)::poll(fds, other >= 0 ? 2 : 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(ms, 0)));
  }

 private:
  int fd_;
};

// The time left until `deadline`, rounded up to whole milliseconds so a wait never ends just short of it.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
  const auto now = Clock::now();
  if (deadline <= now) return std::chrono::milliseconds(0);
  // INT_MAX milliseconds is roughly 24.8 days. When that runs out the caller's loop simply waits
  // again, so "no deadline" still holds.
  if (deadline == Clock::time_point::max()) return std::chrono::milliseconds(std::numeric_limits<int>::max());
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

// An empty argument leaves its gauge alone. The supervisor uses this to clear "active" at its end
// without touching the other two.
void set_gauges(std::optional<double> active, std::optional<double> disabled, std::optional<double> exhausted) {
  if (active) platform::metrics::set_gauge(kGaugeActive, {}, *active);
  if (disabled) platform::metrics::set_gauge(kGaugeDisabled, {}, *disabled);
  if (exhausted) platform::metrics::set_gauge(kGaugeExhausted, {}, *exhausted);
}

std::string secs_text(config::Duration d) { return config::format_duration(d); }

// Decodes a waitpid status: a child that returned 1 gives "exit status: 1", one ended by SIGKILL
// gives "signal: 9".
std::string status_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "status: " + std::to_string(status);
}

enum class WaitOutcome { Exited, Shutdown, Error };

// Waits for the child's exit or a shutdown request, whichever comes first.
WaitOutcome wait_child_or_shutdown(LegacyChild& child, const ShutdownFlag& shutdown, int* status, int* error) {
  const PidFd exit_fd(child.pid);
  for (;;) {
    // Checked ahead of the flag, so a child that had already exited on entry is reported as Exited
    // even if a shutdown is pending. A result of 0 means it is still running.
    const pid_t r = ::waitpid(child.pid, status, WNOHANG);
    if (r == child.pid) {
      // From here on the kernel may give the pid to another process. terminate_legacy_child reads
      // this mark to avoid signalling it.
      child.reaped = true;
      return WaitOutcome::Exited;
    }
    if (r < 0 && errno != EINTR) {
      *error = errno;
      return WaitOutcome::Error;
    }
    // Both descriptors are needed for a single blocking poll. If either is missing, the loop falls
    // back to waiting on the flag in kChildPoll steps and asking waitpid in between.
    if (exit_fd.valid() && shutdown.readable_fd() >= 0) {
      if (shutdown.requested()) return WaitOutcome::Shutdown;
      exit_fd.wait(std::chrono::milliseconds(std::numeric_limits<int>::max()), shutdown.readable_fd());
      // When the exit and the request arrive together, shutdown wins and the child is still
      // unreaped; terminate_legacy_child collects it.
      if (shutdown.requested()) return WaitOutcome::Shutdown;
    } else if (shutdown.wait_for(kChildPoll)) {
      return WaitOutcome::Shutdown;
    }
  }
}

}  // namespace

// ---- shutdown flag ----

ShutdownFlag::ShutdownFlag() : event_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ShutdownFlag::~ShutdownFlag() {
  if (event_fd_ >= 0) ::close(event_fd_);
}

void ShutdownFlag::request() {
  {
    platform::MutexLock lock(mu_);
    // Set before the descriptor becomes readable, so a thread woken through poll finds requested()
    // true. The lock ends before notify_all, so woken waiters can take it right away.
    requested_ = true;
  }
  cv_.notify_all();
  // Left readable for good: every later wait on it returns at once.
  if (event_fd_ >= 0) {
    // An eventfd takes writes of exactly eight bytes, hence the 64-bit integer.
    const std::uint64_t one = 1;
    (void)!::write(event_fd_, &one, sizeof one);
  }
}

bool ShutdownFlag::requested() const {
  platform::MutexLock lock(mu_);
  return requested_;
}

// True when shutdown was requested, false when the time ran out. The predicate absorbs spurious
// wakeups, so false does mean the full duration has passed.
bool ShutdownFlag::wait_for(config::Duration d) const {
  platform::NativeUniqueLock lock(mu_);
  if (requested_) return true;
  // Guard the deadline computation against durations near the type's maximum.
  const auto cap = std::chrono::duration_cast<config::Duration>(std::chrono::hours(24 * 365 * 100));
  return cv_.wait_for(lock.native(), d > cap ? cap : d, [&]() REQUIRES(mu_) { return requested_; });
}

// True means "stop", the same sense as wait_for. The flag is checked before the duration, so a
// zero delay still notices a pending request.
bool sleep_unless_shutdown(config::Duration d, const ShutdownFlag& shutdown) {
  if (shutdown.requested()) return true;
  if (d.count() <= 0) return false;
  return shutdown.wait_for(d);
}

// ---- settings and command line ----

SupervisorLaunchSettings make_launch_settings(const Config& config, fs::path program, const fs::path& state_cache_dir,
                                              const config::SocketAddr& connect,
                                              norla_chain::parameters::NetworkKind kind) {
  SupervisorLaunchSettings s;
  s.program = std::move(program);
  // The extra argument comes first because dravod itself receives those arguments; the directory
  // prepared here and the one named on its command line must agree.
  if (auto inferred = datadir::infer_extra_arg_path(config.dravod_extra_args, "datadir"))
    s.datadir = *inferred;
  else if (config.dravod_datadir)
    s.datadir = *config.dravod_datadir;
  else
    s.datadir = state_cache_dir / "dravod-compat-dravod";
  s.extra_args = config.dravod_extra_args;
  s.startup_delay = config.startup_delay;
  s.restart_backoff = config.restart_backoff;
  s.restart_backoff_max = config.restart_backoff_max;
  s.restart_reset_after = config.restart_reset_after;
  s.shutdown_grace_period = config.shutdown_grace_period;
  s.connect = connect;
  s.network_kind = kind;
  return s;
}

std::vector<std::string> legacy_command_line(const SupervisorLaunchSettings& settings) {
  // legacy_node_args takes a Config, so one is built with just the extra arguments filled in; the
  // rest of it stays at its defaults.
  Config c;
  c.dravod_extra_args = settings.extra_args;
  return legacy_node_args(c, settings.network_kind, settings.datadir, settings.connect);
}

config::Duration restart_delay(config::Duration backoff, config::Duration backoff_max, std::uint32_t restart_count) {
  // The factor doubles per restart: counts 0 and 1 give 1, 2 gives 2, 3 gives 4, 32 gives 2^31.
  // Above 32 it stays at 2^32 - 1, which keeps the shift within range. With a 1 s backoff and a 60
  // s maximum, count 4 waits 8 s and count 7 waits 60 s instead of 64.
  const std::uint64_t m = restart_count == 0   ? 1
                          : restart_count <= 32 ? (std::uint64_t{1} << (restart_count - 1))
                                                : std::uint64_t{0xFFFFFFFF};
  const auto b = backoff.count();
  const auto max = std::numeric_limits<config::Duration::rep>::max();
  // The division tests for overflow before the multiplication happens; a product that would not
  // fit becomes the largest duration and is then cut to backoff_max.
  config::Duration product =
      b > 0 && static_cast<std::uint64_t>(b) > static_cast<std::uint64_t>(max) / m
          ? config::Duration(max)
          : config::Duration(static_cast<config::Duration::rep>(static_cast<std::uint64_t>(b) * m));
  return product < backoff_max ? product : backoff_max;
}

// ---- child output ----

namespace {
// Printable ASCII and tabs. Such a line holds no escape or control character, so sanitizing would
// return it unchanged.
bool plain_output_line(std::string_view line) {
  for (unsigned char c : line)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  return true;
}
}  // namespace

// Removes terminal escape sequences and control characters, keeping tabs and other text: ESC
// "[31mred" ESC "[0m" becomes "red". An unfinished sequence drops the rest of the line. The
// decoder does not validate its input; forward_child_output passes it lines already checked as
// UTF-8.
std::string sanitize_child_output_line(std::string_view line) {
  if (plain_output_line(line)) return std::string(line);
  // Works on code points so that C1 controls (U+0080..U+009F) can be told from other text.
  std::string out;
  std::size_t i = 0;
  auto next = [&](std::size_t at, std::uint32_t* cp) -> std::size_t {
    const auto c = static_cast<unsigned char>(line[at]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // Keeps a sequence cut off at the end of the line from being read past it.
    if (at + len > line.size()) len = line.size() - at;
    std::uint32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // Each continuation byte adds its low six bits: for C3 A9, 3 shifted left by six, combined
    // with 0x29, gives 0xE9, which lies above the C1 range and is kept.
    for (std::size_t k = 1; k < len; ++k) v = (v << 6) | (static_cast<unsigned char>(line[at + k]) & 0x3F);
    *cp = v;
    return len;
  };
  while (i < line.size()) {
    std::uint32_t cp = 0;
    const std::size_t len = next(i, &cp);
    if (cp == 0x1B) {
      if (i + 1 >= line.size()) break;  // a trailing ESC drops the rest
      const char kind = line[i + 1];
      std::size_t j = i + 2;
      // Parameters run until a final byte from 0x40 to 0x7E. In ESC "[31m" the digits are skipped,
      // "m" ends the sequence, and copying resumes after it.
      if (kind == '[') {
        while (j < line.size() && !(line[j] >= 0x40 && line[j] <= 0x7E)) ++j;
        if (j >= line.size()) break;
        i = j + 1;
      } else if (kind == ']') {
        bool closed = false;
        while (j < line.size()) {
          // This kind of sequence ends with BEL or with ESC and a backslash; both terminators are
          // consumed.
          if (line[j] == 0x07) {
            closed = true;
            ++j;
            break;
          }
          if (line[j] == 0x1B && j + 1 < line.size() && line[j + 1] == '\\') {
            closed = true;
            j += 2;
            break;
          }
          ++j;
        }
        if (!closed) break;
        i = j;
      } else {
        std::uint32_t ignored = 0;
        // Any other escape is ESC plus one character. The whole code point is skipped, so no stray
        // continuation bytes remain.
        i += 1 + next(i + 1, &ignored);
      }
      continue;
    }
    if (cp == '\t' || !((cp < 0x20) || (cp >= 0x7F && cp <= 0x9F))) out.append(line.substr(i, len));
    i += len;
  }
  return out;
}

// Owns fd and closes it on return. Bytes after the last line feed stay in pending until the next
// read, so "ab\nc" followed by "d\n" logs "ab" and "cd".
void forward_child_output(int fd, std::string_view stream) {
  const bool is_err = stream == "stderr";
  std::string pending;
  char buf[8192];
  auto emit = [&](std::string_view line) -> bool {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!platform::is_valid_utf8(line)) return false;
    // Plain lines, the common case, are logged as they are, without a copy.
    std::string cleaned;
    // cleaned is declared outside this expression because text may point into it until the log
    // call is done.
    const std::string_view text = plain_output_line(line) ? line : (cleaned = sanitize_child_output_line(line));
    if (is_err)
      platform::log::error(kLogTarget, text, {{"stream", stream}});
    else
      platform::log::info(kLogTarget, text, {{"stream", stream}});
    return true;
  };
  bool at_end = false;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    at_end = n == 0;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    bool ok = true;
    for (std::size_t nl; ok && (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      ok = emit(std::string_view(pending).substr(start, nl - start));
    // Drops the handled lines in one go after the inner loop; erasing per line would move the
    // remaining bytes each time.
    pending.erase(0, start);
    if (!ok) break;
  }
  // A last line without a line feed is still a line; after a read error or a bad line nothing more is logged.
  if (at_end && !pending.empty()) (void)emit(pending);
  ::close(fd);
}

// ---- child process ----

platform::Result<LegacyChild, SpawnError> spawn_legacy_child(const SupervisorLaunchSettings& settings) {
  // argv holds pointers into args and program, so both must stay alive and unchanged until the
  // spawn call returns.
  const std::vector<std::string> args = legacy_command_line(settings);
  const std::string program = settings.program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int out[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  auto fail = [&](SpawnError e) {
    for (int fd : {out[0], out[1], err_pipe[0], err_pipe[1]})
      if (fd >= 0) ::close(fd);
    return platform::err(std::move(e));
  };
  // Close-on-exec keeps the original pipe ends out of dravod; it gets just the duplicates made as
  // descriptors 1 and 2, where dup2 clears that flag. A leaked write end would keep the forwarders
  // from seeing end of stream.
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(spawn_error::Pipe{errno});
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(spawn_error::Pipe{errno});

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null, so a read by the child gets end of file at once instead of taking
  // the node's input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // A program path without a slash is looked up in PATH, as the configuration check resolved it.
  pid_t pid = 0;
  const int rc = program.find('/') == std::string::npos
                     ? ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                     : ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number rather than setting errno. After success the parent
  // closes its own write ends, since a reader sees end of stream only when no writer is left.
  if (rc != 0) return fail(spawn_error::Spawn{rc});
  ::close(out[1]);
  ::close(err_pipe[1]);
  // The forwarders own themselves and end at end of stream, which may come long after the child's exit: a
  // process the child left behind can hold its output open. Neither a restart nor a shutdown waits for them.
  platform::runtime::spawn_self_owned([fd = out[0]] { forward_child_output(fd, "stdout"); });
  platform::runtime::spawn_self_owned([fd = err_pipe[0]] { forward_child_output(fd, "stderr"); });
  return LegacyChild{pid, false};
}

// Sends SIGTERM, waits up to grace, then sends SIGKILL and reaps. Success means the child is gone
// and marked reaped. After an error it may still be running, so the caller must not start another.
platform::Status<TerminateError> terminate_legacy_child(LegacyChild& child, config::Duration grace) {
  const pid_t pid = child.pid;
  // A reaped pid may already belong to another process, so it must not be signalled.
  if (pid > 0 && !child.reaped) {
    platform::log::info(kLogTarget, "sending SIGTERM to dravod-compat dravod child",
                        {{"pid", pid}, {"grace_period", secs_text(grace)}});
    if (::kill(pid, SIGTERM) != 0)
      platform::log::warn(kLogTarget, "failed to send SIGTERM to dravod-compat dravod child",
                          {{"pid", pid}, {"error", os_error(errno)}});
  } else {
    platform::log::warn(kLogTarget, "dravod-compat dravod child has no usable process id; cannot send SIGTERM");
  }
  const auto start = Clock::now();
  if (child.reaped) {
    // Its exit was seen already: that is the exit the wait would report.
    platform::log::info(kLogTarget, "dravod-compat dravod exited cleanly after SIGTERM",
                        {{"pid", pid}, {"elapsed", secs_text(Clock::now() - start)}});
    return {};
  }
  // Beyond a year the deadline counts as unlimited, which avoids overflow when adding grace to the
  // current time.
  const auto deadline = grace > std::chrono::hours(24 * 365) ? Clock::time_point::max() : start + grace;
  const PidFd exit_fd(pid);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      child.reaped = true;
      platform::log::info(kLogTarget, "dravod-compat dravod exited cleanly after SIGTERM",
                          {{"pid", pid}, {"elapsed", secs_text(Clock::now() - start)}});
      return {};
    }
    if (r < 0 && errno != EINTR)
      return platform::err(TerminateError(terminate_error::WaitFailed{errno}));
    // Tested after waitpid, so an exit right at the deadline still counts as a clean stop. A zero
    // grace checks once and goes straight to SIGKILL.
    if (Clock::now() >= deadline) break;
    if (exit_fd.valid()) {
      exit_fd.wait(left_until(deadline));
    } else {
      std::this_thread::sleep_for(kChildPoll);
    }
  }
  platform::log::warn(kLogTarget,
                      "dravod-compat dravod did not exit after SIGTERM, sending kill; an interrupted shutdown can lose "
                      "un-flushed chainstate",
                      {{"pid", pid}, {"grace_period", secs_text(grace)}});
  if (::kill(pid, SIGKILL) != 0) return platform::err(TerminateError(terminate_error::KillFailed{errno}));
  int status = 0;
  // Blocks without a deadline, since SIGKILL cannot be caught or ignored. A wait interrupted by a
  // signal is repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  child.reaped = true;
  return {};
}

void terminate_abandoned_legacy_child(config::Duration grace) {
  // The exchange takes the pid and clears it in one step, so of several callers just one acts on
  // it.
  const std::uint32_t raw = LEGACY_CHILD_PID.exchange(0);
  if (raw == 0) return;
  // A larger value would turn negative as a pid_t, and kill treats negative numbers as process
  // groups.
  if (raw > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    platform::log::warn(kLogTarget, "abandoned dravod-compat dravod pid does not fit in i32", {{"pid", raw}});
    return;
  }
  const auto pid = static_cast<pid_t>(raw);
  int status = 0;
  // Also true when waitpid fails, for example because the child was reaped elsewhere. Testing it
  // before the SIGTERM avoids signalling a pid that is no longer this child.
  auto exited = [&] { return ::waitpid(pid, &status, WNOHANG) != 0; };  // exited, or the check failed
  if (exited()) return;
  platform::log::info(kLogTarget, "terminating dravod-compat dravod child abandoned by runtime shutdown",
                      {{"pid", pid}, {"grace_period", secs_text(grace)}});
  if (::kill(pid, SIGTERM) != 0) return;
  if (exited()) return;
  const auto deadline =
      grace > std::chrono::hours(24 * 365) ? Clock::time_point::max() : Clock::now() + grace;
  const PidFd exit_fd(pid);
  for (;;) {
    // The deadline can be tested first here because each round ends with exited(), so an exit
    // during the last wait has already been noticed.
    if (Clock::now() >= deadline) {
      platform::log::warn(kLogTarget,
                          "abandoned dravod-compat dravod child did not exit within the grace period; sending SIGKILL "
                          "as a last resort",
                          {{"pid", pid}, {"grace_period", secs_text(grace)}});
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    if (exit_fd.valid()) {
      exit_fd.wait(left_until(deadline));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (exited()) {
      platform::log::info(kLogTarget, "abandoned dravod-compat dravod child exited after SIGTERM", {{"pid", pid}});
      return;
    }
  }
}

// ---- the supervisor ----

platform::Status<SupervisorError> supervise_legacy_node(SupervisorLaunchSettings settings, const ShutdownFlag& shutdown) {
  // These checks and the datadir preparation come before the gauges are set, so a configuration
  // error returns without supervision ever being shown as active.
  if (auto peers = check_extra_args_peer_options(settings.extra_args); !peers.ok())
    return platform::err(SupervisorError(supervisor_error::Check{peers.error()}));
  Config backoff;
  backoff.restart_backoff = settings.restart_backoff;
  backoff.restart_backoff_max = settings.restart_backoff_max;
  if (auto b = check_restart_backoff(backoff); !b.ok())
    return platform::err(SupervisorError(supervisor_error::Check{b.error()}));
  if (auto prepared = datadir::ensure_legacy_datadir_and_conf(settings.datadir, settings.extra_args); !prepared.ok())
    return platform::err(SupervisorError(supervisor_error::Datadir{prepared.error()}));
  set_gauges(1, 0, 0);
  auto finish = [] {
    set_gauges(0, std::nullopt, std::nullopt);
    return platform::Status<SupervisorError>{};
  };
  if (sleep_unless_shutdown(settings.startup_delay, shutdown)) {
    platform::log::info(kLogTarget, "dravod-compat supervisor received shutdown during startup delay");
    return finish();
  }
  std::uint32_t restart_count = 0;
  auto bump = [&] {
    // Stops at the maximum; wrapping to 0 would drop the delay back to its shortest.
    if (restart_count != std::numeric_limits<std::uint32_t>::max()) ++restart_count;
  };
  auto backoff_wait = [&] {
    return sleep_unless_shutdown(restart_delay(settings.restart_backoff, settings.restart_backoff_max, restart_count),
                                 shutdown);
  };
  const std::string connect = settings.connect.to_string();
  for (;;) {
    if (shutdown.requested()) {
      platform::log::info(kLogTarget, "dravod-compat supervisor received shutdown before spawn");
      return finish();
    }
    auto spawned = spawn_legacy_child(settings);
    if (!spawned.ok()) {
      // Counted before the wait, so repeated spawn failures lengthen the delay just as repeated
      // exits do.
      bump();
      platform::log::warn(kLogTarget, "failed to spawn dravod-compat dravod child, retrying after backoff",
                          {{"error", spawned.error().message()}, {"restart_count", restart_count}});
      if (backoff_wait()) {
        platform::log::info(kLogTarget, "dravod-compat supervisor received shutdown during spawn retry backoff");
        return finish();
      }
      continue;
    }
    LegacyChild child = spawned.value();
    const auto started = Clock::now();
    LEGACY_CHILD_PID.store(static_cast<std::uint32_t>(child.pid));
    platform::log::info(kLogTarget, "started dravod-compat dravod child",
                        {{"path", settings.program.string()}, {"datadir", settings.datadir.string()},
                         {"connect", connect}});
    int status = 0, wait_error = 0;
    switch (wait_child_or_shutdown(child, shutdown, &status, &wait_error)) {
      case WaitOutcome::Shutdown: {
        platform::log::info(kLogTarget, "dravod-compat supervisor received shutdown request; terminating dravod child",
                            {{"pid", child.pid}, {"grace_period", secs_text(settings.shutdown_grace_period)}});
        // On failure the published pid is left in place on purpose of the later cleanup:
        // terminate_abandoned_legacy_child can still act on it.
        if (auto t = terminate_legacy_child(child, settings.shutdown_grace_period); !t.ok())
          return platform::err(SupervisorError(supervisor_error::Terminate{t.error()}));
        LEGACY_CHILD_PID.store(0);
        platform::log::info(kLogTarget, "dravod-compat dravod child stopped on shutdown");
        return finish();
      }
      case WaitOutcome::Error: {
        platform::log::error(kLogTarget, "failed waiting on dravod-compat dravod child",
                             {{"error", os_error(wait_error)}});
        platform::log::warn(kLogTarget, "failed waiting on dravod-compat dravod child; terminating it before restart");
        if (auto t = terminate_legacy_child(child, settings.shutdown_grace_period); !t.ok()) {
          set_gauges(0, std::nullopt, std::nullopt);
          // Gives up instead of restarting: the old child may still be alive, and a new one would
          // run beside it on the same datadir.
          return platform::err(SupervisorError(supervisor_error::UnreapedAfterWaitError{t.error()}));
        }
        LEGACY_CHILD_PID.store(0);
        bump();
        break;
      }
      case WaitOutcome::Exited: {
        LEGACY_CHILD_PID.store(0);
        const auto uptime = Clock::now() - started;
        const auto uptime_secs = std::chrono::duration_cast<std::chrono::seconds>(uptime).count();
        // A reset time of zero turns this off. After a long enough run the count returns to 0 and
        // the bump below makes it 1: with a 1 s backoff, a child that failed five times before
        // waits 1 s instead of 32 s.
        if (settings.restart_reset_after.count() != 0 && uptime >= settings.restart_reset_after) {
          platform::log::info(
              kLogTarget, "dravod-compat dravod child had healthy uptime, resetting restart count",
              {{"status", status_text(status)},
               {"child_uptime_secs", uptime_secs},
               {"restart_reset_after_secs",
                std::chrono::duration_cast<std::chrono::seconds>(settings.restart_reset_after).count()},
               {"previous_restart_count", restart_count}});
          restart_count = 0;
        }
        bump();
        platform::log::warn(kLogTarget, "dravod-compat dravod child exited before shutdown, restarting",
                            {{"status", status_text(status)},
                             {"restart_count", restart_count},
                             {"child_uptime_secs", uptime_secs}});
        break;
      }
    }
    // Reached after an exit and after a wait error whose child was terminated; both have raised
    // restart_count already, so the delay reflects the latest failure.
    if (backoff_wait()) {
      platform::log::info(kLogTarget, "dravod-compat supervisor received shutdown during restart backoff");
      return finish();
    }
  }
}

}  // namespace norlad::components::dravod_compat::supervisor
