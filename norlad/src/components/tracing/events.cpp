/*
 * Writes one fixed info-level message to the log, under its own target.
 */
#include "norlad/components/tracing/events.hpp"

#include "platform/log.hpp"

namespace norlad::components::tracing {

void log_mempool_change_client_disconnected() {
  platform::log::info(kIndexerMethodsTarget, kMempoolChangeClientDisconnected);
}

}  // namespace norlad::components::tracing
