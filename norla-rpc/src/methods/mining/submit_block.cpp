/*
 * Takes a submitted block from bytes to an outcome: parse it, hand it to the verifier router, wait
 * a limited time for the verdict, then announce a committed block and map a refusal to an outcome.
 * The router answers through a sink that feeds a one-shot channel, and a PendingCommit holds the
 * receiving end. If the wait runs out, the caller is told the result is inconclusive and the same
 * PendingCommit passes to SubmitFollowUps, which announces a late commit in the background.
 */
#include "norla_rpc/methods/mining/submit_block.hpp"

#include <algorithm>

#include "norla_consensus/error/checkpoint_error.hpp"
#include "norla_consensus/router/router.hpp"
#include "norla_state/service/commit_error.hpp"
#include "platform/channel/oneshot.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"

namespace norla_rpc {
namespace {

constexpr std::string_view kTarget = "norla_rpc::methods";

using norla_state::service::BlockCommitError;

bool commit_source_is_duplicate(const BlockCommitError& e) { return e.kind == BlockCommitError::Kind::Duplicate; }

// Called only where submit_block returns an outcome; the paths that return an RpcError are not
// counted, nor is a late commit.
void count(SubmitOutcome outcome) {
  platform::metrics::increment_counter(kSubmitBlockOutcomesMetric, {{"outcome", submit_outcome_label(outcome)}});
}

// Without a router error, as when the request was dropped, the text is in the verdict's own error
// field.
std::string refusal_text(const CommitVerdict& v) { return v.router_error ? v.router_error->message() : v.error; }

// Consumes the future, so it can be called once per answer. A router error leaves the kind at the
// default of CommitVerdict. Only std::future_error becomes a verdict; anything else thrown by the
// answer leaves this function and is stored as a fault by the sink.
CommitVerdict verdict_of(std::future<norla_consensus::router::Answer>& answer) {
  CommitVerdict v;
  try {
    auto a = answer.get();
    if (a.ok()) {
      v.kind = CommitVerdict::Kind::Committed;
      v.hash = a.value();
    } else {
      v.router_error = a.error();
    }
  } catch (const std::future_error& e) {
    v.error = e.what();  // the router dropped the request
  }
  return v;
}

// What the router's answer came to, or what taking it threw.
struct TakenAnswer {
  CommitVerdict verdict;
  // Null unless taking the answer threw, in which case the verdict means nothing.
  std::exception_ptr fault;
};

// The router hands its answer to the sink on its own thread, which turns it into a one-shot value a waiter
// (or a stop) can wake on. An answer the router defers runs there, where a future's timed wait would only
// ever see it deferred.
class RouterPendingCommit final : public PendingCommit {
 public:
  explicit RouterPendingCommit(platform::channel::OneshotReceiver<TakenAnswer> rx) : verdict_rx_(std::move(rx)) {}
  // Returns nothing when the limit passes or a stop comes first, and may then be called again. The
  // channel delivers only one value, so the result is kept for later calls. There is no lock:
  // callers must take turns, as submit_block does by finishing its wait before it hands the object
  // to follow.
  std::optional<CommitVerdict> wait_for(std::chrono::nanoseconds limit, const std::stop_token& stop) override {
    if (!verdict_ && !fault_) {
      auto got = verdict_rx_.recv_for(limit, stop);
      if (!got) return std::nullopt;
      if (!got->ok()) {
        // The router let go of the sink without answering.
        verdict_.emplace();
        verdict_->error = "the verification ended without an answer";
      } else if (got->value().fault) {
        fault_ = got->value().fault;
      } else {
        verdict_ = std::move(got->value().verdict);
      }
    }
    // What taking the answer threw (a panic or a failed call of the router's answer) belongs to the caller,
    // every time it asks.
    if (fault_) std::rethrow_exception(fault_);
    return verdict_;
  }

 private:
  platform::channel::OneshotReceiver<TakenAnswer> verdict_rx_;
  // At most one of the verdict and the fault is set, and once set it stays.
  std::optional<CommitVerdict> verdict_;
  std::exception_ptr fault_;
};

class RouterCommitter final : public BlockCommitter {
 public:
  explicit RouterCommitter(std::shared_ptr<norla_consensus::router::BlockVerifierRouter> router) : router_(std::move(router)) {}
  std::shared_ptr<PendingCommit> commit(std::shared_ptr<const norla_chain::block::Block> block) override {
    // The two halves belong to one channel: the router gets the sink and the caller keeps the
    // receiver.
    auto commit = pending_router_commit();
    router_->call(norla_consensus::router::Request::commit(std::move(block)), std::move(commit.answer));
    return std::move(commit.pending);
  }

 private:
  std::shared_ptr<norla_consensus::router::BlockVerifierRouter> router_;
};

}  // namespace

// Builds the sink for the router and the pending commit that its answer completes.
RouterCommit pending_router_commit() {
  auto [tx, rx] = platform::channel::oneshot<TakenAnswer>();
  // The sink is copyable, as a std::function must be; the sender it shares goes with the last copy, and so
  // closes the channel when the router drops every copy unanswered.
  auto sender = std::make_shared<platform::channel::OneshotSender<TakenAnswer>>(std::move(tx));
  // Catches everything, so a throwing answer reaches the waiter instead of unwinding into the
  // router's thread. The result of the send is ignored because the waiter may already be gone.
  RouterAnswerSink sink = [sender](std::future<norla_consensus::router::Answer> answer) {
    TakenAnswer taken;
    try {
      taken.verdict = verdict_of(answer);
    } catch (...) {
      taken.fault = std::current_exception();
    }
    (void)sender->send(std::move(taken));
  };
  return RouterCommit{std::make_shared<RouterPendingCommit>(std::move(rx)), std::move(sink)};
}

std::shared_ptr<BlockCommitter> router_committer(std::shared_ptr<norla_consensus::router::BlockVerifierRouter> router) {
  return std::make_shared<RouterCommitter>(std::move(router));
}

SubmitFollowUps::~SubmitFollowUps() {
  // Requested first, so a follow-up blocked in wait_for wakes now instead of sitting out its
  // limit.
  stopping_.request_stop();
  tasks_.stop();
}

// Runs after the answer went out: waits for the same verification and announces a late commit. A refused or
// dropped verification is a verdict like any other and a refused send a status, so only a fault throws here,
// and it ends the process through the terminate handler.
void SubmitFollowUps::follow(std::shared_ptr<PendingCommit> pending, std::shared_ptr<MinedBlockSink> mined_blocks,
                             norla_chain::block::Height height, std::chrono::nanoseconds limit) {
  // Counted before the task is handed over, so running_ includes follow-ups that have not started
  // yet.
  running_.fetch_add(1);
  // running_ is captured by reference, so no task may outlive this object.
  tasks_.run([stop = stopping_.get_token(), pending = std::move(pending), mined_blocks = std::move(mined_blocks),
              height, limit, &running = running_] {
    // The destructor lowers the count on every way out, including the early return and a thrown
    // fault.
    struct Ended {
      std::atomic<std::size_t>& running;
      ~Ended() { running.fetch_sub(1); }
    } const ended{running};
    const auto verdict = pending->wait_for(limit, stop);
    // The stop is tested again after the wait, so a commit that arrives during shutdown is not
    // announced.
    if (!verdict || verdict->kind != CommitVerdict::Kind::Committed || stop.stop_requested()) return;
    platform::log::info(kTarget, "submit block accepted after its answer",
                        {{"hash", verdict->hash.to_string()}, {"height", height.value}});
    // The submitter already has its answer, so a failed send has nobody to be reported to.
    if (mined_blocks) (void)mined_blocks->try_send(verdict->hash, height);
  });
}

// These strings are the label values of the outcome metric. The switch has no default case, which
// lets compilers warn about an unhandled enumerator; the last return covers values outside the
// enum.
std::string_view submit_outcome_label(SubmitOutcome outcome) {
  switch (outcome) {
    case SubmitOutcome::Accepted: return "accepted";
    case SubmitOutcome::Duplicate: return "duplicate";
    case SubmitOutcome::DuplicateInconclusive: return "duplicate-inconclusive";
    case SubmitOutcome::Inconclusive: return "inconclusive";
    case SubmitOutcome::Rejected: return "rejected";
  }
  return "rejected";
}

std::string_view submit_outcome_name(SubmitOutcome outcome) {
  switch (outcome) {
    case SubmitOutcome::Accepted: return "Accepted";
    case SubmitOutcome::Duplicate: return "Duplicate";
    case SubmitOutcome::DuplicateInconclusive: return "DuplicateInconclusive";
    case SubmitOutcome::Inconclusive: return "Inconclusive";
    case SubmitOutcome::Rejected: return "Rejected";
  }
  return "Rejected";
}

// Accepted maps to no response at all: the absence of a value is the success answer.
std::optional<SubmitBlockResponse> submit_block_response(SubmitOutcome outcome) {
  switch (outcome) {
    case SubmitOutcome::Accepted: return std::nullopt;
    case SubmitOutcome::Duplicate: return SubmitBlockResponse::Duplicate;
    case SubmitOutcome::DuplicateInconclusive: return SubmitBlockResponse::DuplicateInconclusive;
    case SubmitOutcome::Inconclusive: return SubmitBlockResponse::Inconclusive;
    case SubmitOutcome::Rejected: return SubmitBlockResponse::Rejected;
  }
  return SubmitBlockResponse::Rejected;
}

// Returns the state's message only if the commit failed because the database write failed, and
// nothing for every other error. The same state error can arrive wrapped by the checkpoint
// verifier or by the block verifier, so both wrappings are opened.
std::optional<std::string> router_error_state_failure(const norla_consensus::RouterError& error) {
  using norla_consensus::RouterError;
  using norla_consensus::VerifyBlockError;
  using norla_consensus::VerifyCheckpointError;
  const auto failed = [](const norla_state::service::BlockCommitError& e) -> std::optional<std::string> {
    if (e.kind != norla_state::service::BlockCommitError::Kind::DatabaseWriteFailed) return std::nullopt;
    return e.message();
  };
  if (error.kind == RouterError::Kind::Checkpoint) {
    if (!error.checkpoint || error.checkpoint->kind != VerifyCheckpointError::Kind::CommitCheckpointVerified ||
        !error.checkpoint->source)
      return std::nullopt;
    // The downcast gives null when the source is of another type, which then counts as no state
    // failure.
    const auto* commit = error.checkpoint->source->downcast<norla_state::service::CommitCheckpointVerifiedError>();
    return commit != nullptr ? failed(commit->source) : std::nullopt;
  }
  if (!error.block || error.block->kind != VerifyBlockError::Kind::Commit || !error.block->source) return std::nullopt;
  const auto* commit = error.block->source->downcast<norla_state::service::CommitSemanticallyVerifiedError>();
  return commit != nullptr ? failed(commit->source) : std::nullopt;
}

// A duplicate can be noticed by the checkpoint verifier, by the block verifier or only by the
// state at commit time. The first two have error kinds of their own; the last must be dug out of
// the commit error's source.
bool router_error_is_duplicate(const norla_consensus::RouterError& error) {
  using norla_consensus::RouterError;
  using norla_consensus::VerifyBlockError;
  using norla_consensus::VerifyCheckpointError;
  if (error.kind == RouterError::Kind::Checkpoint) {
    if (!error.checkpoint) return false;
    const auto& c = *error.checkpoint;
    // A request replaced by a newer one is treated as a duplicate, just like a block that is
    // already verified.
    if (c.kind == VerifyCheckpointError::Kind::AlreadyVerified || c.kind == VerifyCheckpointError::Kind::NewerRequest)
      return true;
    if (c.kind == VerifyCheckpointError::Kind::CommitCheckpointVerified && c.source) {
      const auto* commit = c.source->downcast<norla_state::service::CommitCheckpointVerifiedError>();
      return commit != nullptr && commit_source_is_duplicate(commit->source);
    }
    return false;
  }
  if (!error.block) return false;
  const auto& b = *error.block;
  if (b.kind == VerifyBlockError::Kind::Block)
    return b.block && b.block->kind == norla_consensus::BlockError::Kind::AlreadyInChain;
  if (b.kind == VerifyBlockError::Kind::Commit && b.source) {
    const auto* commit = b.source->downcast<norla_state::service::CommitSemanticallyVerifiedError>();
    return commit != nullptr && commit_source_is_duplicate(commit->source);
  }
  return false;
}

// Tries the cache of recent template bodies first and falls back to the full parse on a miss. The
// cache is optional, and a null pointer goes straight to the parse.
platform::Result<norla_chain::block::Block, norla_chain::SerializationError> submitted_block(
    std::span<const std::uint8_t> bytes, const ProposalCache* recent_template_bodies) {
  // The cache refuses oversized input and unreadable headers itself; those take the full parse below.
  if (recent_template_bodies) {
    if (auto fast = recent_template_bodies->lookup(bytes)) return std::move(*fast);
  }
  return norla_chain::block::block_from_bytes(bytes);
}

// Rejection is a normal outcome, while RpcError is for cases without a verdict on the block, or
// where a committed block could not be announced or saved to disk.
platform::Result<SubmitOutcome, RpcError> submit_block(const SubmitBlockHandle& handle, std::span<const std::uint8_t> bytes) {
  // Only a placeholder so the variable outlives the try block; it is either overwritten there or
  // the function returns.
  platform::Result<norla_chain::block::Block, norla_chain::SerializationError> block =
      platform::err(norla_chain::SerializationError());
  try {
    block = submitted_block(bytes, handle.recent_template_bodies.get());
  } catch (const std::exception& e) {
    // An exception while parsing is returned as an error, unlike undecodable bytes, which are a
    // counted rejection.
    return platform::err(RpcError{-1, e.what()});
  }
  if (!block.ok()) {
    platform::log::info(kTarget, "submit block failed: block bytes could not be deserialized into a structurally valid block",
                        {{"error", block.error().message()}});
    count(SubmitOutcome::Rejected);
    return SubmitOutcome::Rejected;
  }

  const auto height = block->coinbase_height();
  if (!height) return platform::err(RpcError{0, "coinbase height not found"});
  // The hash is taken here because the block is moved away below, and the log lines still need it.
  const auto hash = block->hash();

  if (!handle.router) platform::panic("submitblock needs the block verifier router");
  auto shared = std::make_shared<const norla_chain::block::Block>(std::move(*block));
  auto pending = handle.router->commit(std::move(shared));
  // A default stop token can never request a stop, so only the answer or the limit ends this wait.
  auto verdict = pending->wait_for(handle.answer_limit, std::stop_token());

  if (!verdict) {
    platform::log::info(kTarget, "submit block is still being verified, answering before it is committed",
                        {{"block_hash", hash.to_string()}, {"height", height->value}});
    // The verification is not cancelled; the follow-up waits on the same pending commit for up to
    // background_limit.
    handle.follow_ups->follow(std::move(pending), handle.mined_blocks, *height, handle.background_limit);
    count(SubmitOutcome::Inconclusive);
    return SubmitOutcome::Inconclusive;
  }

  switch (verdict->kind) {
    case CommitVerdict::Kind::NotReady:
      return platform::err(RpcError{0, verdict->error});
    case CommitVerdict::Kind::Committed: {
      platform::log::info(kTarget, "submit block accepted",
                          {{"hash", verdict->hash.to_string()}, {"height", height->value}});

      // The block is already committed at this point, so an error from here on does not mean that
      // it was refused.
      if (!handle.mined_blocks)
        return platform::err(RpcError{0, "failed to send mined block to gossip task: channel closed"});
      if (auto sent = handle.mined_blocks->try_send(verdict->hash, *height); !sent.ok())
        return platform::err(RpcError{0, "failed to send mined block to gossip task: " + sent.error().message()});
      // The check is optional and yields a reason only on failure. It runs after the announcement,
      // so a block reported here as not on disk has already been handed to the gossip task.
      if (handle.wait_on_disk) {
        if (auto why = handle.wait_on_disk()) {
          platform::log::error(kTarget, "an accepted block is not on disk: " + *why,
                               {{"hash", verdict->hash.to_string()}, {"height", height->value}});
          return platform::err(RpcError{-1, "block " + verdict->hash.to_string() +
                                                " was accepted but is not on disk, so a restart loses it: " + *why});
        }
      }
      count(SubmitOutcome::Accepted);
      return SubmitOutcome::Accepted;
    }
    case CommitVerdict::Kind::Refused:
      break;
  }
  // The state refusing to write at all (a full disk) is not a verdict on the block: the caller gets the
  // state's error, not a rejection.
  if (verdict->router_error)
    if (auto failure = router_error_state_failure(*verdict->router_error)) return platform::err(RpcError{0, *failure});
  platform::log::info(kTarget, "submit block failed verification",
                      {{"error", refusal_text(*verdict)}, {"block_hash", hash.to_string()}, {"height", height->value}});
  // A refusal without a router error, such as a dropped request, cannot be recognised as a
  // duplicate and counts as rejected.
  const SubmitOutcome outcome = verdict->router_error && router_error_is_duplicate(*verdict->router_error)
                                    ? SubmitOutcome::Duplicate
                                    : SubmitOutcome::Rejected;
  count(outcome);
  return outcome;
}

}  // namespace norla_rpc
