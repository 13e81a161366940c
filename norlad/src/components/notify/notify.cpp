#include "norlad/components/notify/notify.hpp"
#include "platform/hex.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/log.hpp"
#include "platform/runtime/thread_group.hpp"
#include "platform/native_lock.hpp"
#include "platform/thread_annotations.hpp"

extern char** environ;

namespace norlad::components::notify {

struct BlockNotifier::State {
  Observer observer;
  mutable platform::Mutex mu;
  mutable std::condition_variable idle;
  std::size_t running GUARDED_BY(mu) = 0;
  // The waiters. They share this state, so it goes with the last of them when the notifier has gone
  // first; that waiter is then adopted and joined once it returns.
  platform::runtime::ThreadGroup waiters;

  // Runs inside the command's span, which carries its hash and height.
  void report(const RunOutcome& o) {
    if (!o.started) {
      platform::log::warn(kLogTarget, "failed to spawn block notify command",
                          {{"rendered", o.rendered}, {"error", o.error}});
    } else if (!o.error.empty()) {
      platform::log::warn(kLogTarget, "failed to wait on block notify command",
                          {{"rendered", o.rendered}, {"error", o.error}});
    } else if (o.wait_status && *o.wait_status != 0) {
      const int s = *o.wait_status;
      const std::string status = WIFEXITED(s)   ? "exit status: " + std::to_string(WEXITSTATUS(s))
                                 : WIFSIGNALED(s) ? "signal: " + std::to_string(WTERMSIG(s))
                                                  : "wait status: " + std::to_string(s);
      platform::log::warn(kLogTarget, "block notify command exited non-zero",
                          {{"rendered", o.rendered}, {"status", status}});
    }
    if (observer) observer(o);
  }
};

std::string_view message(BlockNotifyError e) {
  return e == BlockNotifyError::TipChange ? "chain tip sender was dropped" : "sync status sender was dropped";
}

std::string display_hash(const norla_chain::parameters::BlockHash& hash) {
  return platform::hex_encode_reversed(hash);
}

std::string render_command(std::string_view command, const norla_chain::parameters::BlockHash& hash) {
  const std::string h = display_hash(hash);
  std::string out;
  out.reserve(command.size() + 64);
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (command[i] == '%' && i + 1 < command.size() && command[i + 1] == 's') {
      out += h;
      ++i;
    } else {
      out.push_back(command[i]);
    }
  }
  return out;
}

BlockNotifier::BlockNotifier(std::string command, Observer observer, std::string shell)
    : command_(std::move(command)), shell_(std::move(shell)), state_(std::make_shared<State>()) {
  state_->observer = std::move(observer);
}

BlockNotifier::~BlockNotifier() = default;

bool BlockNotifier::run_block_notify_command(const norla_chain::parameters::BlockHash& hash, norla_chain::parameters::Height height) {
  RunOutcome outcome;
  outcome.rendered = render_command(command_, hash);
  const std::string shown = display_hash(hash);
  const platform::log::Span span = platform::log::info_span(
      "norlad::components::notify", "block_notify_command", {{"hash", shown}, {"height", height}});
  const platform::log::SpanGuard entered = span.enter();

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // A process group of its own: a Ctrl-C aimed at the node's group does not reach the command.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> argv = {shell_.data(), const_cast<char*>("-c"), outcome.rendered.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, shell_.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    outcome.error = std::strerror(rc);
    state_->report(outcome);
    return false;
  }
  outcome.started = true;
  {
    platform::MutexLock lock(state_->mu);
    ++state_->running;
  }
  // The waiter owns the child; it outlives this notifier if it has to.
  state_->waiters.spawn([state = state_, pid, outcome = std::move(outcome), span]() mutable {
    const platform::log::SpanGuard in_span = span.enter();
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      outcome.error = std::strerror(errno);
    } else {
      outcome.wait_status = status;
    }
    state->report(outcome);
    platform::MutexLock lock(state->mu);
    if (--state->running == 0) state->idle.notify_all();
  });
  return true;
}

void BlockNotifier::wait_idle() const {
  platform::NativeUniqueLock lock(state_->mu);
  state_->idle.wait(lock.native(), [this]() REQUIRES(state_->mu) { return state_->running == 0; });
}

BlockNotifyError run_block_notify_task(BlockNotifier& notifier, TipChanges& tips, SyncProgress& sync) {
  platform::log::info(kLogTarget, "initializing block notify task");
  for (;;) {
    std::optional<Tip> tip = tips.wait_for_tip_change();
    if (!tip) return BlockNotifyError::TipChange;
    if (!sync.wait_until_close_to_tip()) return BlockNotifyError::SyncStatus;
    // Tips that came in while syncing are not notified one by one: only the newest.
    while (auto newer = tips.last_tip_change()) tip = newer;
    notifier.run_block_notify_command(tip->hash, tip->height);
  }
}

}  // namespace norlad::components::notify
