/*
 * Picks the height up to which checkpoints are used, and turns the current chain tip into the
 * starting checkpoint progress.
 */
#include "norla_consensus/checks/checkpoint_progress.hpp"

#include "norla_chain/parameters/schedule.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"

namespace norla_consensus::checks {

namespace p = norla_chain::parameters;

std::pair<std::shared_ptr<const p::CheckpointList>, norla_chain::block::Height> choose_max_checkpoint_height(
    bool checkpoint_sync, const p::Network& network) {
  auto list = network.checkpoint_list();
  if (checkpoint_sync) return {list, norla_chain::block::Height(list->max_height())};
  const auto worsel = p::network_upgrade_activation_height(p::NetworkUpgrade::Worsel, network);
  if (!worsel) platform::panic("Worsel activation height must be present for both networks");
  // Activation at height 0 has no block before it, so the subtraction is skipped there.
  const p::Height required = *worsel == 0 ? 0 : *worsel - 1;
  // Takes the first checkpoint at or after the block before activation. With activation at 1000,
  // required is 999, and checkpoints at 800 and 1200 give 1200.
  const auto it = list->entries().lower_bound(required);
  if (it == list->entries().end()) platform::panic("hardcoded checkpoint list extends past worsel activation");
  return {list, norla_chain::block::Height(it->first)};
}

CheckpointProgress initial_progress(const p::CheckpointList& list,
                                    std::optional<std::pair<norla_chain::block::Height, norla_chain::block::Hash>> tip) {
  if (!tip) return CheckpointProgress::before_genesis();
  // A tip at or past the last checkpoint counts as finished, and the gauges below are then left
  // untouched.
  if (tip->first.value >= list.max_height()) return CheckpointProgress::final_checkpoint();
  const double h = static_cast<double>(tip->first.value);
  platform::metrics::gauge("checkpoint.verified.height").set(h);
  platform::metrics::gauge("checkpoint.processing.next.height").set(h);
  return CheckpointProgress::initial_tip(tip->first);
}

}  // namespace norla_consensus::checks
