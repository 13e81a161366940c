/*
 * Supplies a node run with its process-wide pieces: a shutdown signal source, installed before its
 * descriptor is handed out, and the naming options.
 */
#include "norlad/components/runtime/runtime.hpp"

#include "norlad/components/runtime/signal.hpp"

namespace norlad::components::runtime {

SignalSource process_signals() {
  ShutdownSignal::install();
  return SignalSource{ShutdownSignal::fd(), [] { return ShutdownSignal::try_take().has_value(); }};
}

RunOptions node_run_options() {
  RunOptions options;
  options.log_target = kLogTarget;
  options.program = "Norla";
  return options;
}

}  // namespace norlad::components::runtime
