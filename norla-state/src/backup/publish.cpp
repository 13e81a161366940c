// Publishing the latest chain after a change.
#include "norla_state/service/non_finalized_state/publish.hpp"

#include "norla_state/request.hpp"
#include "norla_state/service/non_finalized_state/backup.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::non_finalized_state {

// Announces a changed state in a fixed order: the optional backup, a snapshot for state watchers,
// then the chain tip. The tip comes from the best non-finalized chain if there is one, otherwise
// from the finalized database. The return value is that tip's height, or empty when neither has a
// block.
std::optional<Height> publish_latest_chain(const NonFinalizedState& state, const FinalizedDatabase& finalized,
                                           ChainTipSender& tip_sender, WatchSender<NonFinalizedState>& state_sender,
                                           const std::optional<std::filesystem::path>& backup_dir,
                                           const backup::WaitingBackupFiles* waiting_backup_files,
                                           bool* backup_failing) {
  const auto best = state.best_chain();
  std::optional<Height> height;
  std::optional<std::pair<Height, BlockHash>> finalized_tip;
  if (best) {
    height = best->non_finalized_tip_height();
  } else {
    // Read once and reused below, so the returned height, the loaded block and its hash belong to
    // the same tip.
    finalized_tip = finalized.tip_height_and_hash();
    if (finalized_tip) height = finalized_tip->first;
  }
  if (backup_dir) backup::update_backup_now(*backup_dir, state, waiting_backup_files, backup_failing);
  state_sender.send(snapshot_copy(state));
  if (best) {
    tip_sender.set_best_non_finalized_tip(TipBlock::from_contextually_verified(*best->tip_block()));
    return height;
  }
  if (!finalized_tip) {
    // Both stores are empty, so the receivers are told that there is no tip.
    tip_sender.switch_to_finalized_tip(std::nullopt);
    return height;
  }
  auto block = finalized.block_at(finalized_tip->first);
  // A finalized tip without a readable block breaks a database invariant, so the process stops
  // rather than announce a wrong tip.
  if (!block.ok() || !*block) platform::panic("the finalized tip must have a complete stored body");
  auto s = request::semantically_verified_block_new(*block, finalized_tip->second);
  tip_sender.switch_to_finalized_tip(TipBlock::from_checkpoint_verified(CheckpointVerifiedBlock{std::move(s)}));
  return height;
}

}  // namespace norla_state::service::non_finalized_state
