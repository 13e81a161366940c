#pragma once
#include <functional>
// submitblock: a miner's serialized block, verified and committed through the block verifier router, answered
// within a fixed time with one of the legacy outcome words. An accepted block goes to the block gossip task;
// a verification still running when the answer is due is followed by a background task, so that a block
// committed late is still announced.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "norla_chain/block/block.hpp"
#include "norla_chain/serialization/error.hpp"
#include "norla_consensus/error/block_error.hpp"
#include "norla_rpc/methods/mining/mined_block_error.hpp"
#include "norla_rpc/methods/types/get_block_template/mining.hpp"
#include "norla_rpc/methods/types/node_results.hpp"
#include "platform/result.hpp"
#include "platform/runtime/worker_threads.hpp"

namespace norla_consensus::router {
class BlockVerifierRouter;
}

namespace norla_rpc {

inline constexpr std::string_view kSubmitBlockOutcomesMetric = "rpc.submitblock.outcomes.total";
inline constexpr std::chrono::seconds kSubmitBlockAnswerLimit{30};
inline constexpr std::chrono::seconds kSubmitBlockBackgroundLimit{480};

enum class SubmitOutcome : std::uint8_t { Accepted, Duplicate, DuplicateInconclusive, Inconclusive, Rejected };

// The counter label: "accepted", "duplicate", "duplicate-inconclusive", "inconclusive", "rejected".
std::string_view submit_outcome_label(SubmitOutcome outcome);
// The variant name: "Accepted", "Duplicate", "DuplicateInconclusive", "Inconclusive", "Rejected".
std::string_view submit_outcome_name(SubmitOutcome outcome);
// None for an accepted block (written as null).
std::optional<SubmitBlockResponse> submit_block_response(SubmitOutcome outcome);

// The state's error when the router refused the block only because the state could not write it (its
// database refused the write); none for a verdict on the block itself.
std::optional<std::string> router_error_state_failure(const norla_consensus::RouterError& error);

// Whether the router refused the block only because it already has it (or a newer request for it).
bool router_error_is_duplicate(const norla_consensus::RouterError& error);

// What the verification of one submitted block came to.
struct CommitVerdict {
  enum class Kind : std::uint8_t { Committed, Refused, NotReady };
  Kind kind = Kind::Refused;
  norla_chain::block::Hash hash;                          // Committed
  std::optional<norla_consensus::RouterError> router_error;  // Refused, when the error is the router's own
  std::string error;  // Refused without a router error: its text; NotReady: the readiness error's text
};

// A verification in flight: readiness, the Commit request and its answer together.
class PendingCommit {
 public:
  virtual ~PendingCommit() = default;
  // Waits at most `limit`, less when `stop` is requested; none while it is still running (it can be waited
  // on again, by one waiter at a time).
  virtual std::optional<CommitVerdict> wait_for(std::chrono::nanoseconds limit, const std::stop_token& stop) = 0;
};

// Where the router hands its answer to a commit: once, ready, on whichever thread gives it.
using RouterAnswerSink =
    std::function<void(std::future<platform::Result<norla_chain::block::Hash, norla_consensus::RouterError>>)>;

// A verification in flight behind the router's answer, and the sink the router answers it through. The
// answer wakes a waiter (as does a stop) without a thread of its own taking it; a sink dropped unanswered
// ends the wait with a refusal, and an answer that throws is raised in every waiter.
struct RouterCommit {
  std::shared_ptr<PendingCommit> pending;
  RouterAnswerSink answer;
};
RouterCommit pending_router_commit();

// The block verifier router as submitblock uses it.
class BlockCommitter {
 public:
  virtual ~BlockCommitter() = default;
  virtual std::shared_ptr<PendingCommit> commit(std::shared_ptr<const norla_chain::block::Block> block) = 0;
};

// The node's block verifier router behind the interface: each commit is one Commit request.
std::shared_ptr<BlockCommitter> router_committer(std::shared_ptr<norla_consensus::router::BlockVerifierRouter> router);

// The sending side of the mined-block channel to the block gossip task; never waits.
class MinedBlockSink {
 public:
  virtual ~MinedBlockSink() = default;
  [[nodiscard]] virtual platform::Status<MinedBlockSendError> try_send(const norla_chain::block::Hash& hash,
                                                                       norla_chain::block::Height height) = 0;
};

// Owns the tasks that follow verifications still running when submitblock answered, so that a block
// committed late is still announced. Dropping it stops their waits at once (nothing more is announced) and
// joins them; a task still ends only once the router answered, since a verification cannot be cancelled.
class SubmitFollowUps {
 public:
  SubmitFollowUps() = default;
  SubmitFollowUps(const SubmitFollowUps&) = delete;
  SubmitFollowUps& operator=(const SubmitFollowUps&) = delete;
  ~SubmitFollowUps();

  // Waits up to `limit` for `pending` and sends a late commit to `mined_blocks`.
  void follow(std::shared_ptr<PendingCommit> pending, std::shared_ptr<MinedBlockSink> mined_blocks,
              norla_chain::block::Height height, std::chrono::nanoseconds limit);
  // Follow-up tasks still running.
  std::size_t running() const { return running_.load(); }

 private:
  std::stop_source stopping_;
  std::atomic<std::size_t> running_{0};
  // Reused between follow-ups rather than a thread each; after the stop and the count its tasks use.
  platform::runtime::WorkerThreads tasks_;
};

// The parts of the block template handle submitblock uses; copies share everything. The recent template
// bodies are the last bodies the template machinery built, with their parsed transactions.
struct SubmitBlockHandle {
  std::shared_ptr<BlockCommitter> router;
  std::shared_ptr<MinedBlockSink> mined_blocks;
  std::shared_ptr<const ProposalCache> recent_template_bodies;  // may be null
  std::chrono::nanoseconds answer_limit = kSubmitBlockAnswerLimit;
  std::chrono::nanoseconds background_limit = kSubmitBlockBackgroundLimit;
  // Where a verification still running at the answer is followed; the node's lives with its RPC handler.
  std::shared_ptr<SubmitFollowUps> follow_ups = std::make_shared<SubmitFollowUps>();
  // Waits until the accepted block is on disk (backed up or finalized): none once it is, else why not. A
  // block the node mined may exist nowhere else, so it is not answered as accepted before. Empty: no wait.
  std::function<std::optional<std::string>()> wait_on_disk;
};

// The block behind the bytes: the header read in front of a recent template body that matches the rest
// byte for byte, else the whole bytes parsed; the error is the parse failure.
[[nodiscard]] platform::Result<norla_chain::block::Block, norla_chain::SerializationError> submitted_block(
    std::span<const std::uint8_t> bytes, const ProposalCache* recent_template_bodies);

// The method body. Counts every answered outcome; errors are not counted.
[[nodiscard]] platform::Result<SubmitOutcome, RpcError> submit_block(const SubmitBlockHandle& handle,
                                                                     std::span<const std::uint8_t> bytes);

}  // namespace norla_rpc
