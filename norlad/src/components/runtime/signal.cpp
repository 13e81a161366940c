/*
 * Installs the shared platform shutdown signal under the node's log names, setting the hooks first
 * so that even the first signal marks the chain diagnostics as shutting down.
 */
#include "norlad/components/runtime/signal.hpp"

#include "norla_chain/diagnostic/task.hpp"

namespace norlad::components::runtime {

void ShutdownSignal::install() {
  platform::runtime::ShutdownSignal::set_hooks({.log_target = "norlad::signal",
                                                .on_first = [] { norla_chain::diagnostic::set_shutting_down(); },
                                                .span_target = "norlad::components::runtime::imp"});
  platform::runtime::ShutdownSignal::install();
}

}  // namespace norlad::components::runtime
