#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "kirrow_core/application/application.hpp"
#include "kirrow_core/application/errors.hpp"
#include "platform/log.hpp"

namespace kirrow_core::application {
namespace runner_test {

// Runs `body` under the runner in a child process: `ready` is written once the body runs, then the child
// gets `sig` (0: none). Returns the child's exit status.
// With `err`, the child's standard error (its log at info level) is collected there.
int run_in_child(std::function<CommandResult(std::stop_token, int ready)> body, int sig,
                 std::chrono::milliseconds bound, std::string* err = nullptr) {
  int ready[2];
  int log[2] = {-1, -1};
  // Close-on-exec: a program another thread of this process starts meanwhile must not hold the write ends,
  // or the reads below wait for that program instead of the child.
  if (::pipe2(ready, O_CLOEXEC) != 0 || (err != nullptr && ::pipe2(log, O_CLOEXEC) != 0)) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    if (err != nullptr) {
      ::close(log[0]);
      ::dup2(log[1], STDERR_FILENO);
      (void)platform::log::set_filter("info");
    }
    const int fd = ready[1];
    std::_Exit(run_async_command([&](std::stop_token st) { return body(st, fd); }, false, RunnerOptions{bound}));
  }
  ::close(ready[1]);
  char c;
  if (::read(ready[0], &c, 1) == 1 && sig != 0) ::kill(pid, sig);
  ::close(ready[0]);
  if (err != nullptr) {
    ::close(log[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(log[0], buf, sizeof buf)) > 0;) err->append(buf, static_cast<std::size_t>(n));
    ::close(log[0]);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

void announce(int fd) { (void)!::write(fd, "r", 1); }

TEST(Runner, OutcomesBecomeExitStatuses) {
  const auto ok = [](std::stop_token, int fd) -> CommandResult {
    announce(fd);
    return platform::Unit{};
  };
  const auto fails = [](std::stop_token, int fd) -> CommandResult {
    announce(fd);
    return platform::err(error_with_message(ErrorKind::Generic, "nope"));
  };
  EXPECT_EQ(run_in_child(ok, 0, RUNTIME_SHUTDOWN_TIMEOUT), 0);
  EXPECT_EQ(run_in_child(fails, 0, RUNTIME_SHUTDOWN_TIMEOUT), 1);
}

TEST(Runner, ASignalStopsACommandThatHonoursItsStopToken) {
  const auto waits = [](std::stop_token st, int fd) -> CommandResult {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    announce(fd);
    cv.wait(lock, st, [] { return false; });
    // Whatever the body says after the signal, the signal decides the outcome.
    return platform::err(error_with_message(ErrorKind::Generic, "interrupted"));
  };
  for (int sig : {SIGINT, SIGTERM}) {
    std::string err;
    EXPECT_EQ(run_in_child(waits, sig, RUNTIME_SHUTDOWN_TIMEOUT, &err), 0);
    const std::string name = sig == SIGINT ? "SIGINT" : "SIGTERM";
    EXPECT_NE(err.find("Received " + name + ", starting shutdown"), std::string::npos) << err;
  }
}

TEST(Runner, ATaskThatIgnoresTheStopIsAbandonedAfterTheBound) {
  // The body never returns; only the bounded shutdown lets the process end.
  const auto stuck = [](std::stop_token, int fd) -> CommandResult {
    announce(fd);
    for (;;) ::pause();
  };
  EXPECT_EQ(run_in_child(stuck, SIGTERM, std::chrono::milliseconds(50)), 0);
}

TEST(Runner, WorkerThreadsCarryTheWalletsPrefix) {
  const auto named = [](std::stop_token, int fd) -> CommandResult {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    announce(fd);
    return std::string_view(name).starts_with(kWorkerThreadPrefix) ? CommandResult(platform::Unit{})
                                                                    : platform::err(error_from_kind(ErrorKind::Generic));
  };
  EXPECT_EQ(run_in_child(named, 0, RUNTIME_SHUTDOWN_TIMEOUT), 0);
}

}  // namespace runner_test
}  // namespace kirrow_core::application
