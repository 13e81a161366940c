/*
 * Gives every caller the same lock object, built on first use.
 */
#include "sends_in_flight.hpp"

namespace kirrow_core::payments {

SendsInFlight& sends_in_flight() {
  static SendsInFlight sends;
  return sends;
}

}  // namespace kirrow_core::payments
