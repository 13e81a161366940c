#pragma once
// The block verifier router: the node's single entry for verifying blocks. A block whose coinbase height is
// at or below the highest checkpoint the checkpoint verifier handles goes there; every other block, and
// every block proposal above that height, gets full semantic verification.
//
// Initialisation builds the whole verification stack: the Corvantile table warm-up, the check of the stored
// chain against the checkpoint list, both transaction verifiers, both block verifiers, and the hand-over of
// the mempool to the verifiers once the node has created it.
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "norla_consensus/block/semantic_verifier.hpp"
#include "norla_consensus/checkpoint/verifier.hpp"
#include "norla_consensus/error/block_error.hpp"
#include "norla_consensus/service/service.hpp"
#include "norla_consensus/transaction/verifier.hpp"
#include "platform/runtime/worker_threads.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_consensus::router {

using block::RequestKind;
using Request = block::Request;
using Answer = platform::Result<BlockHash, RouterError>;
using norla_chain::parameters::CheckpointList;
using norla_chain::parameters::Network;

struct ConsensusConfig {
  // consensus.checkpoint_sync
  bool checkpoint_sync = true;
};

class BlockVerifierRouter {
 public:
  BlockVerifierRouter(std::unique_ptr<checkpoint::CheckpointVerifier> checkpoint,
                      std::unique_ptr<block::SemanticBlockVerifier> block, Height max_checkpoint_height);

  // The checkpoint verifier's answer comes once the state commits the block.
  [[nodiscard]] std::future<Answer> call(Request request);
  // The same, handing the answer, ready, to `then` on the thread that gives it (a verifier's worker, or
  // this one before returning), for a caller that must not block a thread of its own on the future.
  using Then = std::function<void(std::future<Answer>)>;
  void call(Request request, Then then);
  // The same, waited for.
  [[nodiscard]] Answer verify(Request request);

  Height max_checkpoint_height() const noexcept { return max_checkpoint_height_; }
  checkpoint::CheckpointVerifier& checkpoint_verifier() { return *checkpoint_; }
  block::SemanticBlockVerifier& block_verifier() { return *block_; }

 private:
  // Requests reach the checkpoint verifier one at a time; it guards no field (that verifier locks its own).
  platform::Mutex m_;
  std::unique_ptr<checkpoint::CheckpointVerifier> checkpoint_;
  std::unique_ptr<block::SemanticBlockVerifier> block_;
  Height max_checkpoint_height_;
  // Full verifications run here, a thread reused between blocks rather than one per block; last, so that
  // it joins them before the verifiers they use go.
  platform::runtime::WorkerThreads workers_;
};

struct Initialized {
  std::shared_ptr<BlockVerifierRouter> router;
  std::shared_ptr<transaction::MempoolTransactionVerifier> mempool_verifier;
  // Ends after the stored chain was compared with every reachable checkpoint and the warm-up finished; a
  // chain that disagrees with a checkpoint ends it with a fatal failure (rethrown by get()).
  std::future<void> checkpoint_validation;
  Height max_checkpoint_height;
};

struct InitOptions {
  transaction::TransactionChecks checks = transaction::default_transaction_checks();
  block::BlockVerifierOptions block_options;
  bool warm_tables = true;
};

// Builds the verification stack. `mempool_setup` is where the node sends the mempool once it exists (or
// closes it when there will be none). A state that fails the start-up tip request is fatal.
[[nodiscard]] Initialized init(const ConsensusConfig& config, const Network& network, SharedStateService state,
                               std::shared_ptr<Handover<SharedMempoolService>> mempool_setup, InitOptions options = {});

// Compares the stored best chain with every checkpoint, in height order, until the state runs out of blocks.
void validate_state_checkpoints(const SharedStateService& state, const CheckpointList& list, bool checkpoint_sync);

}  // namespace norla_consensus::router
