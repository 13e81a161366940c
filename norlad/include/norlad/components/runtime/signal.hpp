#pragma once
// The node's shutdown signals: the platform's, which also mark the node as shutting down.
#include "platform/runtime/signal.hpp"

namespace norlad::components::runtime {

using platform::runtime::ShutdownSignalKind;

class ShutdownSignal {
 public:
  // Installs the handlers (idempotent) with the node's hooks.
  static void install();
  static int fd() { return platform::runtime::ShutdownSignal::fd(); }
  static std::optional<ShutdownSignalKind> try_take() { return platform::runtime::ShutdownSignal::try_take(); }
  static ShutdownSignalKind wait() {
    install();
    return platform::runtime::ShutdownSignal::wait();
  }
};

}  // namespace norlad::components::runtime
