#include "norlad/components/runtime/signal.hpp"

#include "norla_chain/diagnostic/task.hpp"

namespace norlad::components::runtime {

void ShutdownSignal::install() {
  platform::runtime::ShutdownSignal::set_hooks({"norlad::signal", [] { norla_chain::diagnostic::set_shutting_down(); }});
  platform::runtime::ShutdownSignal::install();
}

}  // namespace norlad::components::runtime
