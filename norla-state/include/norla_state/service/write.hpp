#pragma once
// The block write task: the only writer of the chain state. It runs on its own thread, owns the finalized
// state, the non-finalized state and the chain tip sender, and takes its work over two channels from the
// state service: checkpoint-verified blocks first (written straight to the finalized state, strictly in
// height order), then, once the state service closes that channel, semantically verified blocks, the
// invalidate and reconsider requests and the mining-candidate checks. It reports back over a reset channel (a finalized write failed) and a
// channel of committed and rejected block hashes, publishes each change of the non-finalized state on a watch
// channel and tells the chain tip sender the new tip.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "norla_state/checkpoint_verified_block.hpp"
#include "norla_state/contextually_verified_block.hpp"
#include "norla_state/semantically_verified_block.hpp"
#include "norla_state/service/chain_tip.hpp"
#include "norla_state/service/channel.hpp"
#include "norla_state/service/commit_error.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "norla_state/service/mining_candidate.hpp"
#include "norla_state/service/non_finalized_state/backup.hpp"
#include "norla_state/service/non_finalized_state/non_finalized_state.hpp"
#include "norla_state/service/non_finalized_state/rebind.hpp"
#include "norla_state/service/queued_blocks.hpp"
#include "norla_state/service/reply.hpp"
#include "norla_state/service/watch_receiver.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_state::service::write {

using finalized_state::FinalizedState;
using non_finalized_state::NonFinalizedState;

inline constexpr const char* kWriteTarget = "norla_state::service::write";
// A best chain of more blocks than this is always shortened by finalizing its root.
inline constexpr std::size_t NON_FINALIZED_BLOCK_LIMIT = 1000;
// A best chain of this many blocks or fewer is never shortened.
inline constexpr std::size_t NON_FINALIZED_BLOCK_FLOOR = 100;
inline constexpr std::size_t REJECTED_BLOCK_ERRORS_LIMIT = 2000;

// Checks a semantically verified block against the recent chain, then starts a new chain with it when its
// parent is the finalized tip or adds it to the chain that ends at its parent.
[[nodiscard]] platform::Status<ValidateContextError> validate_and_commit_non_finalized(
    const finalized_state::FinalizedDatabase& finalized, NonFinalizedState& non_finalized,
    const SemanticallyVerifiedBlock& prepared);

struct QueuedCheckpointBlock {
  CheckpointVerifiedBlock block;
  CommitResponder responder;
};

struct BlockWriteMessage {
  struct Commit {
    SemanticallyVerifiedBlock block;
    CommitResponder responder;
    // Present for a block that arrived already contextually verified.
    std::unique_ptr<ContextuallyVerifiedBlock> contextually_verified;
  };
  struct Invalidate {
    BlockHash hash;
    OneshotSender<InvalidateResult> responder;
  };
  struct Reconsider {
    BlockHash hash;
    OneshotSender<ReconsiderResult> responder;
  };
  // Check a mining candidate against the current chains; the answer goes to the candidate's publisher.
  struct CheckMiningCandidate {
    std::shared_ptr<const norla_chain::block::Block> block;
    OneshotSender<read::MiningCandidateAnswer> responder;
  };
  std::variant<Commit, Invalidate, Reconsider, CheckMiningCandidate> message;
};

struct ResetToFinalizedTip {
  std::optional<Height> finalized_tip_height;
  // All zero when the finalized state is empty.
  BlockHash finalized_tip_hash;
};

struct NonFinalizedOutcome {
  enum class Tag : std::uint8_t { Rejected = 0, Committed = 1 };
  Tag tag = Tag::Rejected;
  BlockHash hash;
};

struct BlockWriteSenders {
  std::optional<UnboundedSender<BlockWriteMessage>> non_finalized;
  // Present only while checkpoint-verified blocks are written; dropping it starts the hand-over.
  std::optional<UnboundedSender<QueuedCheckpointBlock>> finalized;
};

// The thread's handle, shared by every state service clone; a panic of the thread is raised again by the
// next `check_for_panics` or `join`.
class BlockWriteHandle {
 public:
  ~BlockWriteHandle();
  void join();
  void check_for_panics();
  bool is_finished() const;
  // The database failure that made the task stop writing (it answers every later request with it), once
  // there is one; the text names the database directory.
  std::optional<std::string> write_failure() const;
  // Waits for that failure; none when `stop` is requested or the task ends without one.
  std::optional<std::string> wait_for_write_failure(const std::stop_token& stop) const;

 private:
  friend struct SpawnAccess;
  mutable platform::Mutex lock_;
  mutable std::condition_variable_any changed_;
  std::thread thread_;  // started before the handle is shared; `joined_` admits one joiner
  std::exception_ptr panic_ GUARDED_BY(lock_);
  std::optional<std::string> write_failure_ GUARDED_BY(lock_);
  bool finished_ GUARDED_BY(lock_) = false;
  bool joined_ GUARDED_BY(lock_) = false;
};

struct SpawnedBlockWriteTask {
  BlockWriteSenders senders;
  UnboundedReceiver<ResetToFinalizedTip> reset_receiver;
  UnboundedReceiver<NonFinalizedOutcome> rejected_hash_receiver;
  std::shared_ptr<BlockWriteHandle> handle;
};

// Starts the write thread. `use_finalized_channel` is true exactly when the non-finalized state holds no
// chain at start-up. A mined block proposal takes the chain kept in `rebind_candidate_chain` when it can;
// without a slot every such block extends its parent chain.
SpawnedBlockWriteTask spawn_block_write_task(
    FinalizedState finalized, NonFinalizedState non_finalized, chain_tip::ChainTipSender chain_tip_sender,
    WatchSender<NonFinalizedState> state_sender, std::optional<std::filesystem::path> backup_dir,
    bool use_finalized_channel, std::shared_ptr<non_finalized_state::RebindCandidateSlot> rebind_candidate_chain = nullptr,
    non_finalized_state::backup::WaitingBackupFiles waiting_backup_files = {});

// Writes one checkpoint-verified block with the trees of the previous write, records its metrics, hands
// the written block to `published` (the tip publication) and only then answers its requester, so that a
// requester that hears back reads the new tip; gives the block and the trees after it, or the refusal.
[[nodiscard]] platform::Result<std::pair<CheckpointVerifiedBlock, finalized_state::NoteCommitmentTrees>,
                               BlockCommitError>
commit_checkpoint_block(FinalizedState& finalized, QueuedCheckpointBlock queued,
                        std::optional<finalized_state::NoteCommitmentTrees> previous_trees,
                        const std::function<void(const CheckpointVerifiedBlock&)>& published);

}  // namespace norla_state::service::write
