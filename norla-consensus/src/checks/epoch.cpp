/*
 * Finds the span of heights around a block over which the same upgrade and the same Tesmara
 * soft-fork state apply.
 */
#include "norla_consensus/checks/epoch.hpp"

#include "platform/panic.hpp"

namespace norla_consensus::checks {

VerificationEpoch verification_epoch(const norla_chain::parameters::Network& network, std::uint32_t height,
                                     norla_chain::DateTime time) {
  const auto& activations = network.activation_map();
  auto above = activations.upper_bound(height);
  if (above == activations.begin()) platform::panic("every height has a current network upgrade");
  const auto at = std::prev(above);
  VerificationEpoch e;
  e.start = at->first;
  e.upgrade = at->second;
  if (above != activations.end()) e.next_boundary = above->first;
  std::optional<std::uint32_t> disable;
  if (network.is_mainnet()) {
    disable = 3'363'426;
  } else {
    disable = network.parameters()->temporary_tesmara_disabling_soft_fork_height();
  }
  // Splits an upgrade's span at the disabling height. With a span of 100 to 200 and disable at
  // 150, height 149 gets start 100 and boundary 150, while height 150 gets start 150 and boundary
  // 200.
  if (disable && e.start <= *disable && (!e.next_boundary || *e.next_boundary > *disable)) {
    if (height < *disable) {
      e.next_boundary = *disable;
    } else {
      e.start = *disable;
    }
  }
  e.parameters = network.shared_parameters();
  e.time = time;
  e.height = height;
  return e;
}

}  // namespace norla_consensus::checks
