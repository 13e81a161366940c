/*
 * Keeps one labelled gauge series raised by 1 for the last recorded command, lowering the old
 * series before another command raises its own.
 */
#include "norlad/components/metrics/connection_state.hpp"

#include "platform/metrics.hpp"

namespace norlad::components::metrics {

void ConnectionStateGauge::record(std::string_view command) {
  if (last_ && *last_ == command) return;
  erase();
  platform::metrics::gauge(kConnectionStateGauge, {{"command", command}}).add(1.0);
  last_ = std::string(command);
}

void ConnectionStateGauge::erase() {
  if (!last_) return;
  platform::metrics::gauge(kConnectionStateGauge, {{"command", *last_}}).add(-1.0);
  last_.reset();
}

}  // namespace norlad::components::metrics
