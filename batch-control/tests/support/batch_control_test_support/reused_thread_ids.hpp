#pragma once
// Runs a scenario in a process whose next new threads get the ids of threads it has already joined, as the
// kernel does once process ids wrap around (32768 of them by default, soon used up on a busy machine).
// LeakSanitizer looks a live thread up by its id and finds the ended one first: it skips the live thread's
// stack and registers ("not found in registry"), so at exit it reports as leaked whatever heap state only
// that thread's stack reaches. Linux only; the process gets a PID namespace of its own to choose the ids.
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace batch_control::testing {

// Exit codes besides the scenario's own.
inline constexpr int kNoPidNamespace = 77;
inline constexpr int kIdsNotReused = 78;
inline constexpr int kForkFailed = 79;

inline long current_thread_id() { return static_cast<long>(::syscall(SYS_gettid)); }

inline int exit_code_of(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kForkFailed;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Whether this process may make a PID namespace (probed in a child, which touches nothing else).
inline bool pid_namespaces_available() {
  const pid_t p = ::fork();
  if (p < 0) return false;
  if (p == 0) ::_exit(::unshare(CLONE_NEWPID) == 0 ? 0 : 1);
  return exit_code_of(p) == 0;
}

// For a single-threaded caller (a death-test child): in a new PID namespace, runs `prepare` (threads it
// starts keep ids of their own), starts and joins `reused` threads, makes their ids the next ones handed
// out, runs `scenario`, checks that a thread it started took the first of those ids, and leaves through
// std::exit so the exit handlers and the leak check run. Returns that process's exit code (128 + the
// signal when one ended it).
inline int run_with_reused_thread_ids(std::size_t reused, const std::function<void()>& prepare,
                                      const std::function<void()>& scenario) {
  if (::unshare(CLONE_NEWPID) != 0) return kNoPidNamespace;
  const pid_t init = ::fork();  // pid 1 of the namespace; it only waits, since pid 1 ignores abort()
  if (init < 0) return kForkFailed;
  if (init == 0) {
    const pid_t p = ::fork();
    if (p < 0) ::_exit(kForkFailed);
    if (p == 0) {
      prepare();
      std::vector<long> ids(reused, 0);
      {
        std::vector<std::thread> ended;
        for (std::size_t i = 0; i < reused; ++i) ended.emplace_back([&ids, i] { ids[i] = current_thread_id(); });
        for (auto& t : ended) t.join();
      }
      const long first = *std::min_element(ids.begin(), ids.end());
      const int fd = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
      const std::string last = std::to_string(first - 1);
      const bool set = fd >= 0 && ::write(fd, last.data(), last.size()) == static_cast<ssize_t>(last.size());
      if (fd >= 0) ::close(fd);
      if (!set) std::_Exit(kNoPidNamespace);
      scenario();
      long probe = 0;
      std::thread([&probe] { probe = current_thread_id(); }).join();
      if (probe == first) std::_Exit(kIdsNotReused);
      std::exit(0);
    }
    ::_exit(exit_code_of(p));
  }
  return exit_code_of(init);
}

}  // namespace batch_control::testing
