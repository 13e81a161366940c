#pragma once
// The first SIGINT or SIGTERM starts the graceful shutdown. Handlers are installed once and stay
// installed: later signals are absorbed, not fatal.
#include <optional>
#include <string_view>

namespace norlad::components::runtime {

struct ShutdownSignalKind {
  int kind;               // 2 (SIGINT) or 15 (SIGTERM)
  std::string_view name;  // "SIGINT" or "SIGTERM"
};

class ShutdownSignal {
 public:
  // Installs the handlers (idempotent); a failed registration ends the process with "Failed to
  // register signal handler".
  static void install();
  // A descriptor that becomes readable when a signal is pending, for the runtime's poll loop.
  static int fd();
  // Takes a pending signal without waiting: when both are pending, one of them at random. On
  // success the process is marked as shutting down and "received {}, starting shutdown" is logged.
  static std::optional<ShutdownSignalKind> try_take();
  // Blocks until a signal arrives, then as `try_take`.
  static ShutdownSignalKind wait();
};

}  // namespace norlad::components::runtime
