#pragma once
// The long-running sync tasks: the steady-state task follows the node's tip block by block; the
// history-recovery task scans the queued ranges below the recovery boundary. Each runs on a thread of its
// own and returns once its stop token is triggered; every wait is stop-aware.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "kirrow_core/sync/backoff.hpp"
#include "platform/clock.hpp"
#include "kirrow_core/sync/ports.hpp"
#include "kirrow_core/sync/status.hpp"
#include "platform/channel/notifier.hpp"

namespace kirrow_core::sync {

// State the sync tasks share.
struct SyncShared {
  DataNotify data_notify;
  RecoveryBoundary recovery_boundary;
  SyncStatusWatch status;
  ScanWake scan_wake;
  // Raised each time the steady-state task reaches the node's tip anew (a new tip, a reorganisation, a
  // recovered node) and when the node's mempool answers again after an outage: the moments to hand the
  // node the wallet's stored transactions it does not hold.
  DataNotify resend_wake;
  // Notified when the steady-state task reaches a tip that the node itself confirms as its best (not only
  // the local read state, which trails the node after a start), for any number of waiters that only need to
  // know the node's tip was reached once (the proving-cache warm-up).
  std::shared_ptr<platform::channel::Notifier> reached_node_tip = std::make_shared<platform::channel::Notifier>();
};

struct TaskEnd {
  enum class Kind : std::uint8_t { Stopped, ConsensusDivergence };
  Kind kind = Kind::Stopped;
  std::uint32_t height = 0;  // ConsensusDivergence: where the chain reached the divergence height
  friend bool operator==(const TaskEnd&, const TaskEnd&) = default;
};

// A wallet stopped for consensus divergence exits with this status and message.
inline constexpr int CONSENSUS_DIVERGENCE_EXIT = 3;
inline constexpr const char* CONSENSUS_DIVERGENCE_STOPPED = "stopped: consensus divergence";

// The four-line warning logged when the chain reaches the divergence height.
std::string consensus_divergence_warning(std::uint32_t height);

struct DivergenceRecovery {
  bool active = false;
  std::uint32_t observed_at = 0;
  std::uint64_t attempts = 0;
};
inline constexpr std::uint32_t DIVERGENCE_DEPTHS[] = {1, 100, 288, 1152, 4608, 18432};
inline constexpr std::uint64_t DIVERGENCE_ATTEMPTS = 6;

// Rolls the wallet back one step deeper on each divergence of its note commitment tree, never below the
// birthday; fails with WalletTreeDiverged once the attempts are spent or the tip cannot be lowered.
SyncResult<BlockRef> roll_back_diverged_tree(SyncStore& store, const BlockRef& tip, DivergenceRecovery& rec);

// Where the steady-state task resumes after a conflict at `conflict_height`: the fork point below it,
// after truncating to it. WalletDivergedBelowBirthday names the wallet's birthday when the wallet holds
// no block just below the conflict.
SyncResult<BlockRef> recover_from_conflict(SyncChain& chain, SyncStore& store, std::uint32_t conflict_height);

struct TaskOptions {
  std::shared_ptr<const platform::Clock> clock = platform::system_clock();
  std::chrono::milliseconds idle_delay{500};
  std::chrono::milliseconds recovery_idle{30000};
  std::uint32_t batch_size = DEFAULT_RECOVER_BATCH_SIZE;
  // Called at the end of every pass with the wallet tip reached (a test's sync point).
  std::function<void(const BlockRef&)> on_pass;
};

SyncResult<TaskEnd> steady_state(SyncChain& chain, SyncStore& store, SyncShared& shared, BlockRef initial_tip,
                                 std::optional<std::uint32_t> divergence_height, const std::stop_token& stop,
                                 const TaskOptions& options = {});

SyncResult<TaskEnd> recover_history(SyncChain& chain, SyncStore& store, SyncShared& shared,
                                    std::optional<std::uint32_t> divergence_height, const std::stop_token& stop,
                                    const TaskOptions& options = {});

// What start-up hands to the long-running tasks: the tip it pinned and the initial recovery boundary.
struct InitialHandOver {
  BlockRef tip;
  std::uint32_t boundary = 0;
};

// The first queued range worth scanning at start-up: clipped to the tip, a Verify range whole, any other
// range above Scanned only from the recent window start `w` on.
std::optional<ScanRange> select_initial_scan_range(const std::vector<ScanRange>& queue, std::uint32_t tip,
                                                   std::uint32_t w);

// Start-up's reconciliation, on the pinned Brelm chain only: a wallet holding blocks is rewound to the
// highest of them on the node's best chain (once the local read state has caught up with the validator),
// and `rolled_back_to` published; WalletDivergedBelowBirthday when none is found down to the birthday.
// Gives the view it pinned (none when it did not run), which start-up scans with first.
SyncResult<std::unique_ptr<SyncView>> reconcile_wallet_tip(SyncChain& chain, SyncStore& store, SyncShared& shared,
                                                           const std::stop_token& stop);

// Start-up: reconciles the wallet tip (above), stores the node's subtree roots of the three pools, then
// pins a view and records its tip, scans the most urgent range of the recent
// window (in batches) or else the tip block, publishes the fully scanned height and hands over.
SyncResult<InitialHandOver> initialize_sync(SyncChain& chain, SyncStore& store, SyncShared& shared,
                                            std::optional<std::uint32_t> divergence_height,
                                            const std::stop_token& stop, const TaskOptions& options = {});

// "1s", "15s", "200ms".
std::string compact_duration(std::chrono::milliseconds d);

}  // namespace kirrow_core::sync
