/*
 * Turns SIGINT and SIGTERM into a single shutdown notice that ordinary code can poll for. The
 * handler only writes the signal number into a pipe; try_take() drains that pipe under the mutex,
 * and the first call to find a signal runs the hooks, logs it and returns it. Hooks should be set
 * before install(), which reads them to choose how a refused registration is reported.
 */
#include "platform/runtime/signal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/thread_annotations.hpp"

namespace platform::runtime {

namespace {

platform::Mutex g_mutex;
// Written once under g_mutex by install(); read without it by fd(), wait() and the handler.
int g_pipe[2] = {-1, -1};
bool g_fired GUARDED_BY(g_mutex) = false;  // only the first signal is reported
ShutdownSignalHooks g_hooks GUARDED_BY(g_mutex);

// Async-signal-safe: one byte per delivery; a full pipe drops the byte, which loses nothing since
// only the first delivery matters.
void on_signal(int sig) {
  // The write may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] auto w = ::write(g_pipe[1], &b, 1);
  errno = saved;
}

[[noreturn]] void fatal(const char* msg) {
  std::fprintf(stderr, "%s\n", msg);
  std::abort();
}

ShutdownSignalKind kind_of(int sig) {
  return sig == SIGINT ? ShutdownSignalKind{2, "SIGINT"} : ShutdownSignalKind{15, "SIGTERM"};
}

// Reads every pending byte; returns the signals seen.
std::pair<bool, bool> drain() {
  bool saw_int = false, saw_term = false;
  unsigned char buf[64];
  for (;;) {
    const ssize_t n = ::read(g_pipe[0], buf, sizeof buf);
    // The read end is non-blocking, so an empty pipe gives -1 and ends the loop instead of
    // stalling with g_mutex held.
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == SIGINT) saw_int = true;
      if (buf[i] == SIGTERM) saw_term = true;
    }
  }
  return {saw_int, saw_term};
}

}  // namespace

void ShutdownSignal::set_hooks(ShutdownSignalHooks hooks) {
  platform::MutexLock lock(g_mutex);
  g_hooks = hooks;
}

void ShutdownSignal::install() {
  platform::MutexLock lock(g_mutex);
  if (g_pipe[0] >= 0) return;
  // The pipe comes before the handlers, so on_signal() always has a descriptor to write to.
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) fatal("Failed to register signal handler");
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (g_hooks.name_refused_signal) {
    if (sigaction(SIGINT, &sa, nullptr) != 0)
      platform::panic(std::string("Failed to register signal handler for SIGINT: ") + std::strerror(errno));
    if (sigaction(SIGTERM, &sa, nullptr) != 0)
      platform::panic(std::string("Failed to register signal handler for SIGTERM: ") + std::strerror(errno));
    return;
  }
  if (sigaction(SIGINT, &sa, nullptr) != 0 || sigaction(SIGTERM, &sa, nullptr) != 0)
    fatal("Failed to register signal handler");
}

int ShutdownSignal::fd() { return g_pipe[0]; }

std::optional<ShutdownSignalKind> ShutdownSignal::try_take() {
  platform::MutexLock lock(g_mutex);
  if (g_pipe[0] < 0) return std::nullopt;
  const auto [saw_int, saw_term] = drain();
  // Later signals are still drained above, so the descriptor does not stay readable and keep
  // waking its pollers.
  if (g_fired || (!saw_int && !saw_term)) return std::nullopt;
  int sig = saw_int ? SIGINT : SIGTERM;
  // drain() keeps no arrival order, so when both are pending the low random bit picks one.
  if (saw_int && saw_term) {
    thread_local std::minstd_rand rng{std::random_device{}()};
    sig = (rng() & 1) ? SIGINT : SIGTERM;
  }
  g_fired = true;
  const ShutdownSignalKind k = kind_of(sig);
  platform::log::Span span;
  if (g_hooks.span_target)
    span = platform::log::info_span(g_hooks.span_target, "sig",
                                    {{"kind", std::to_string(k.kind)}, {"name", std::string(k.name)}});
  const platform::log::SpanGuard entered = span.enter();
  // Runs with g_mutex held: other callers of try_take() or set_hooks() wait until the hook
  // returns.
  if (g_hooks.on_first) g_hooks.on_first();
  platform::log::info(g_hooks.log_target, std::string(g_hooks.received) + " " + std::string(k.name) + ", starting shutdown");
  return k;
}

ShutdownSignalKind ShutdownSignal::wait() {
  install();
  for (;;) {
    // Taking comes before polling, and an interrupted poll just loops back here. Once the signal
    // has been taken, a further wait() keeps polling.
    if (auto k = try_take()) return *k;
    pollfd p{g_pipe[0], POLLIN, 0};
    ::poll(&p, 1, -1);
  }
}

}  // namespace platform::runtime
