#pragma once
// The first SIGINT or SIGTERM starts the graceful shutdown. Handlers are installed once and stay
// installed: later signals are absorbed, not fatal.
#include <optional>
#include <string_view>

namespace platform::runtime {

struct ShutdownSignalKind {
  int kind;               // 2 (SIGINT) or 15 (SIGTERM)
  std::string_view name;  // "SIGINT" or "SIGTERM"
};

// What the program does with the first signal beyond logging it: mark itself as shutting down. Set before
// `install`; `log_target` must outlive the process (a literal).
struct ShutdownSignalHooks {
  const char* log_target = "platform::signal";
  void (*on_first)() = nullptr;
  // The first word of the log line ("received SIGTERM, starting shutdown"); programs word it their way.
  const char* received = "received";
  // A refused registration panics naming its signal and the system's reason, each signal registered on
  // its own, instead of ending the process with the one plain message.
  bool name_refused_signal = false;
  // When set, the log line is written inside an INFO span "sig" of this target with the fields `kind` and
  // `name` of the signal.
  const char* span_target = nullptr;
};

class ShutdownSignal {
 public:
  static void set_hooks(ShutdownSignalHooks hooks);
  // Installs the handlers (idempotent); a failed registration ends the process with "Failed to
  // register signal handler".
  static void install();
  // A descriptor that becomes readable when a signal is pending, for the runtime's poll loop.
  static int fd();
  // Takes a pending signal without waiting: when both are pending, one of them at random. On
  // success the hook runs and "received {}, starting shutdown" is logged.
  static std::optional<ShutdownSignalKind> try_take();
  // Blocks until a signal arrives, then as `try_take`.
  static ShutdownSignalKind wait();
};

}  // namespace platform::runtime
