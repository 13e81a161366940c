#pragma once
// Making a change of the state visible: the backup first (in the synchronous write mode), then a copy of
// the non-finalized state on its watch channel, then the new best tip.
#include <filesystem>
#include <optional>

#include "norla_state/service/chain_tip.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "norla_state/service/non_finalized_state/backup.hpp"
#include "norla_state/service/non_finalized_state/non_finalized_state.hpp"
#include "norla_state/service/watch_receiver.hpp"

namespace norla_state::service::non_finalized_state {

using chain_tip::ChainTipSender;
using chain_tip::TipBlock;

// The height of the published tip; none when the state is completely empty. The backup keeps the files of
// `waiting_backup_files`; `backup_failing` carries whether its last update failed (`update_backup_now`).
std::optional<Height> publish_latest_chain(const NonFinalizedState& state, const FinalizedDatabase& finalized,
                                           ChainTipSender& tip_sender, WatchSender<NonFinalizedState>& state_sender,
                                           const std::optional<std::filesystem::path>& backup_dir,
                                           const backup::WaitingBackupFiles* waiting_backup_files = nullptr,
                                           bool* backup_failing = nullptr);

}  // namespace norla_state::service::non_finalized_state
