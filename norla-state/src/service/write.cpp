/*
 * Runs the single thread that writes blocks to the state, first checkpoint-verified blocks
 * straight into the database, then contextually checked blocks into in-memory chains whose oldest
 * blocks move to the database. Requests arrive over channels and are handled one at a time, so the
 * task's own members need no lock; only the handle's fields are shared with other threads and
 * guarded. The first phase ends when its channel closes or the database refuses a write, and the
 * second runs until its own channel closes. A refused database write is remembered, and later
 * requests are answered with it instead of being carried out.
 */
#include "norla_state/service/write.hpp"

#include <list>
#include <unordered_map>

#include "norla_state/constants.hpp"
#include "norla_state/service/check/check.hpp"
#include "norla_state/service/non_finalized_state/rebind.hpp"
#include "norla_state/service/non_finalized_state/publish.hpp"
#include "norla_state/service/read.hpp"
#include "norla_state/service/zavi_check.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"
#include "platform/runtime/capture_exception.hpp"
#include "platform/thread_annotations.hpp"
#include "platform/thread_name.hpp"

namespace norla_state::service::write {

namespace fsd = finalized_state;
using chain_tip::TipBlock;

// The recent-chain checks come first, so a block that fails them is never handed to either commit
// call. A parent equal to the finalized tip means the block starts a new chain on the database;
// any other parent has to be found among the in-memory chains.
platform::Status<ValidateContextError> validate_and_commit_non_finalized(const fsd::FinalizedDatabase& finalized,
                                                                         NonFinalizedState& non_finalized,
                                                                         const SemanticallyVerifiedBlock& prepared) {
  if (auto st = check::block_is_valid_for_recent_chain(prepared, finalized, non_finalized); !st.ok()) return st;
  if (prepared.block->header->previous_block_hash == finalized.tip_hash_or_zero())
    return non_finalized.commit_new_chain(prepared, finalized);
  return non_finalized.commit_block(prepared, finalized);
}

// ---- BlockWriteHandle ----

struct SpawnAccess {
  static void start(BlockWriteHandle& h, std::function<void()> body) {
    // The thread holds the handle by reference and writes to it after the body ends, so the handle
    // must outlive the thread; its destructor ensures this by joining. An exception of the body is
    // captured because one that escaped a std::thread would end the process.
    h.thread_ = std::thread([&h, body = std::move(body)] {
      platform::set_thread_name("block write");
      std::exception_ptr caught = platform::runtime::capture_exception(body);
      platform::MutexLock g(h.lock_);
      // Stored under the same lock as the finished flag, so whoever sees the task finished can
      // also see its exception.
      h.panic_ = caught;
      h.finished_ = true;
      h.changed_.notify_all();
    });
  }
  static void fail(BlockWriteHandle& h, std::string failure) {
    platform::MutexLock g(h.lock_);
    // Followers can learn of the failure while the thread is still running, since it goes on
    // answering requests afterwards.
    h.write_failure_ = std::move(failure);
    h.changed_.notify_all();
  }
};

BlockWriteHandle::~BlockWriteHandle() {
  // Waits for the task to end, which requires its request channels to close, and does not rethrow
  // a captured exception; join() is the way to get that.
  if (thread_.joinable()) thread_.join();
}

void BlockWriteHandle::join() {
  {
    platform::MutexLock g(lock_);
    if (joined_) return;
    // The first caller claims the join, and a later one returns at once, without waiting and
    // without the exception. The lock is released before joining because the thread takes it to
    // record its end, and holding it here would deadlock.
    joined_ = true;
  }
  if (thread_.joinable()) thread_.join();
  check_for_panics();
}

void BlockWriteHandle::check_for_panics() {
  std::exception_ptr p;
  {
    platform::MutexLock g(lock_);
    // Null while the task runs or after a normal end. The pointer is copied and not cleared, so
    // repeated calls rethrow the same exception, and the rethrow happens outside the lock.
    p = panic_;
  }
  if (p) std::rethrow_exception(p);
}

bool BlockWriteHandle::is_finished() const {
  platform::MutexLock g(lock_);
  return finished_;
}

std::optional<std::string> BlockWriteHandle::write_failure() const {
  platform::MutexLock g(lock_);
  return write_failure_;
}

std::optional<std::string> BlockWriteHandle::wait_for_write_failure(const std::stop_token& stop) const {
  platform::UniqueMutexLock g(lock_);
  // The finished flag is part of the condition so that a waiter does not hang when the task ends
  // without a failure. An empty result therefore means a normal end or a requested stop, not just
  // that nothing has gone wrong yet.
  changed_.wait(g, stop, [&]() REQUIRES(lock_) { return write_failure_.has_value() || finished_; });
  return write_failure_;
}

// ---- the checkpoint commit step ----

platform::Result<std::pair<CheckpointVerifiedBlock, fsd::NoteCommitmentTrees>, BlockCommitError> commit_checkpoint_block(
    FinalizedState& finalized, QueuedCheckpointBlock queued, std::optional<fsd::NoteCommitmentTrees> previous_trees,
    const std::function<void(const CheckpointVerifiedBlock&)>& published) {
  static const auto finalized_count = platform::metrics::counter("state.checkpoint.finalized.block.count");
  static const auto finalized_height = platform::metrics::gauge("state.checkpoint.finalized.block.height");
  static const auto verified_height = platform::metrics::gauge("dravo.chain.verified.block.height");
  static const auto verified_total = platform::metrics::counter("dravo.chain.verified.block.total");
  static const auto error_count = platform::metrics::counter("state.checkpoint.error.block.count");
  static const auto error_height = platform::metrics::gauge("state.checkpoint.error.block.height");

  // Taken before the queued block is moved into the commit, because the callback and the returned
  // pair still need it.
  CheckpointVerifiedBlock block = queued.block;  // shares the block itself
  const double height = static_cast<double>(block.block.height.value);
  auto r = finalized.commit_finalized_block(fsd::FinalizableBlock(std::move(queued.block)), previous_trees,
                                            "commit checkpoint-verified request");
  if (!r.ok()) {
    error_count.increment();
    error_height.set(height);
    // A database failure keeps its own kind, since the caller's loop stops writing on it but only
    // resets the queue on other errors. The others carry no validation error object, so their text
    // travels in the detail field.
    BlockCommitError e = r.error().kind == fsd::CommitError::Kind::DatabaseWrite
                             ? BlockCommitError::database_write_failed(r.error().message)
                             : BlockCommitError::validate_context(nullptr);
    e.detail = r.error().message;
    answer(queued.responder, platform::err(e));
    return platform::err(std::move(e));
  }
  finalized_count.increment();
  finalized_height.set(height);
  verified_height.set(height);
  verified_total.increment();
  // Runs before the answer, so a requester that reads the tip right after being answered already
  // finds this block there.
  if (published) published(block);
  answer(queued.responder, CommitResult(r.value().first));
  // The trees go back to the caller, which passes them in as the previous trees of the next
  // commit.
  return std::pair{std::move(block), std::move(r.value().second)};
}

// ---- the task ----

namespace {

constexpr const char* kResetClosed = "StateService closed the block reset channel. Is Norla shutting down?";

// Errors of refused blocks by hash, oldest first, at most REJECTED_BLOCK_ERRORS_LIMIT.
class RejectedBlockErrors {
 public:
  // The pointer leads into the list entry and is valid only until that entry is erased or pushed
  // out, so a caller must copy the error before inserting another.
  const ValidateContextError* find(const BlockHash& h) const {
    auto it = index_.find(h);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  void insert(const BlockHash& h, ValidateContextError e) {
    // Removing an older entry first keeps one entry per hash and makes a repeated refusal count as
    // the newest.
    erase(h);
    order_.emplace_back(h, std::move(e));
    index_.emplace(h, std::prev(order_.end()));
    if (order_.size() > REJECTED_BLOCK_ERRORS_LIMIT) {
      // The index entry goes first because its key is read from the list's front element. One
      // removal is enough, as an insert adds at most one entry: at the limit the list grows to
      // limit + 1 and drops back.
      index_.erase(order_.front().first);
      order_.pop_front();
    }
  }
  void erase(const BlockHash& h) {
    auto it = index_.find(h);
    if (it == index_.end()) return;
    order_.erase(it->second);
    index_.erase(it);
  }
  std::size_t size() const { return order_.size(); }

 private:
  std::list<std::pair<BlockHash, ValidateContextError>> order_;
  // Storing iterators is sound because a std::list iterator stays valid until its own element is
  // erased; both containers must change together.
  std::unordered_map<BlockHash, std::list<std::pair<BlockHash, ValidateContextError>>::iterator, BlockHashHasher> index_;
};

// An aggregate that is filled by position where the task is spawned, so adding or moving a field
// here means changing that initializer too.
struct BlockWriteTask {
  NonFinalizedState non_finalized;
  FinalizedState finalized;
  std::optional<std::filesystem::path> backup_dir;
  chain_tip::ChainTipSender chain_tip_sender;
  UnboundedReceiver<QueuedCheckpointBlock> finalized_rx;
  UnboundedReceiver<BlockWriteMessage> non_finalized_rx;
  UnboundedSender<ResetToFinalizedTip> reset_tx;
  UnboundedSender<NonFinalizedOutcome> rejected_tx;
  WatchSender<NonFinalizedState> state_tx;
  // Trees after the last database commit, shared by both phases. They are moved out for each
  // commit and put back only on success, so a failed commit leaves this empty.
  std::optional<fsd::NoteCommitmentTrees> previous_trees;
  BlockWriteHandle* handle = nullptr;  // outlives the thread: its end joins it
  // The database failure after which nothing more is written: every later request is answered with it.
  std::optional<std::string> write_failure;
  // The chain of the last validated block proposal, kept for its mined form (null: nothing is kept).
  std::shared_ptr<non_finalized_state::RebindCandidateSlot> rebind_candidate_chain;
  // What the last successful mining-candidate check validated, for the next commit of that block.
  std::optional<non_finalized_state::PrecomputedTreeUpdate> kept_candidate;
  // The backed-up blocks the restore left waiting for a parent, whose files the backup keeps.
  non_finalized_state::backup::WaitingBackupFiles waiting_backup_files;
  // In the synchronous write mode: the last update of the backup failed.
  bool backup_failing = false;

  void run();

 private:
  void stop_writing(const std::string& failure);
  // Tells the handle's followers (the node) once the callers in hand have their answers.
  void report_failure();
  void answer_failed(BlockWriteMessage& message);
  bool finalized_phase();
  void commit(BlockWriteMessage::Commit c, RejectedBlockErrors& rejected);
  platform::Status<ValidateContextError> commit_contextually_verified(ContextuallyVerifiedBlock block);
  void finalize_excess_blocks();
  void check_mining_candidate(BlockWriteMessage::CheckMiningCandidate m);
  bool send_removed_block_hashes();
  std::optional<Height> publish() {
    // In the synchronous write mode the backup is brought up to date before anything is published.
    return non_finalized_state::publish_latest_chain(non_finalized, finalized.db(), chain_tip_sender, state_tx,
                                                     backup_dir, &waiting_backup_files, &backup_failing);
  }
  void report(NonFinalizedOutcome::Tag tag, const BlockHash& h) {
    // A closed receiver is tolerated: the outcome is dropped and writing goes on.
    if (!rejected_tx.is_closed()) (void)rejected_tx.send(NonFinalizedOutcome{tag, h});
  }
};

// True means that run() may continue, either because the queue closed or because a database write
// failed and the waiting requests need answers. False means the reset channel is closed and the
// task should end.
bool BlockWriteTask::finalized_phase() {
  while (auto queued = finalized_rx.recv()) {
    if (reset_tx.is_closed()) {
      platform::log::info(kWriteTarget, kResetClosed);
      return false;
    }
    const auto tip = finalized.db().tip_height();
    // The height is widened before adding one so that the largest value cannot wrap and the range
    // check below works. An empty database expects height 0. With a tip at 99, block 100 is taken;
    // if it fails, a queued 101 does not match and is skipped.
    std::uint64_t expected = tip ? static_cast<std::uint64_t>(tip->value) + 1 : 0;
    if (expected > Height::MAX_VALUE) platform::panic("committed heights are valid");
    // A descendant of a failed block: dropped unanswered; the state service resends from the reset.
    if (queued->block.block.height.value != expected) continue;

    auto trees = std::move(previous_trees);
    // A moved-from std::optional still holds a value, so it is emptied explicitly to keep used-up
    // trees from being passed on.
    previous_trees.reset();
    auto r = commit_checkpoint_block(finalized, std::move(*queued), std::move(trees), [&](const CheckpointVerifiedBlock& b) {
      chain_tip_sender.set_finalized_tip(TipBlock::from_checkpoint_verified(b));
    });
    if (r.ok()) {
      previous_trees = std::move(r.value().second);
      continue;
    }
    if (r.error().kind == BlockCommitError::Kind::DatabaseWriteFailed) {
      // Leaves the loop without a reset, because resent blocks could not be written either; run()
      // then answers what is still queued.
      stop_writing(r.error().detail);
      return true;
    }
    // Read again after the failure, so the reset names the tip the database really has. The
    // service then knows from which block to resend.
    const auto now = finalized.db().tip_height_and_hash();
    platform::log::info(kWriteTarget, "committing a block to the finalized state failed, resetting state queue",
                        {{"error", r.error().debug()},
                         {"last_valid_height", now ? "Some(" + now->first.debug() + ")" : std::string("None")},
                         {"last_valid_hash", now ? "Some(" + now->second.debug() + ")" : std::string("None")}});
    if (reset_tx.is_closed()) {
      platform::log::info(kWriteTarget, kResetClosed);
      return false;
    }
    (void)reset_tx.send(ResetToFinalizedTip{now ? std::optional<Height>(now->first) : std::nullopt,
                                            now ? now->second : BlockHash{}});
  }
  return true;
}

bool BlockWriteTask::send_removed_block_hashes() {
  // Tells whether at least one hash was reported. Taking the hashes clears the pending set, and a
  // block that left one chain but still sits in another is not reported as rejected.
  bool kept = false;
  for (const auto& h : non_finalized.take_evicted_block_hashes()) {
    if (non_finalized.any_chain_contains(h)) continue;
    kept = true;
    report(NonFinalizedOutcome::Tag::Rejected, h);
  }
  return kept;
}

void BlockWriteTask::finalize_excess_blocks() {
  // Each pass moves one root block from memory to the database and measures the best chain anew.
  for (;;) {
    const auto best = non_finalized.best_chain();
    if (!best) return;
    const std::size_t len = best->len();
    // Above the limit a root is always moved. At or below it, one is moved only while the chain is
    // longer than the floor, an index budget is set and the entries exceed it, so memory pressure
    // cannot shorten the chain below the floor.
    if (len <= NON_FINALIZED_BLOCK_LIMIT) {
      if (len <= NON_FINALIZED_BLOCK_FLOOR || !non_finalized.max_index_entries ||
          non_finalized.index_entries() <= *non_finalized.max_index_entries)
        return;
    }
    auto root = non_finalized.finalize();
    auto trees = std::move(previous_trees);
    previous_trees.reset();
    auto r = finalized.commit_finalized_block(root, trees, "commit contextually-verified request");
    if (!r.ok() && r.error().kind == fsd::CommitError::Kind::DatabaseWrite) {
      // The root left the in-memory state but not for the database: nothing is published from here on,
      // so the backup keeps it for the next start.
      stop_writing(r.error().message);
      return;
    }
    if (!r.ok()) {
      // Any other error would mean that memory and database disagree about a block already
      // accepted, and there is no requester here to refuse, so the task stops hard.
      platform::panic("unexpected finalized block commit error: note commitment and history trees were already "
                      "checked by the non-finalized state");
    }
    previous_trees = std::move(r.value().second);
  }
}

// Only logs and records the failure. Followers of the handle are not told here, because the
// request in progress must get its answer first; code that may have caused a failure has to test
// write_failure afterwards.
void BlockWriteTask::stop_writing(const std::string& failure) {
  platform::log::error(kWriteTarget, "the state stopped writing blocks: its database refused a write; Norla is shutting down",
                       {{"path", finalized.db().db().path().string()}, {"error", failure}});
  write_failure = failure;
}

void BlockWriteTask::report_failure() {
  // Does nothing without a recorded failure, so it can be called unconditionally.
  if (handle != nullptr && write_failure) SpawnAccess::fail(*handle, *write_failure);
}

// Needs a recorded failure, since it reads the text without testing for it. The static_assert in
// the last branch makes a new message kind fail to compile until it is given an answer here.
void BlockWriteTask::answer_failed(BlockWriteMessage& message) {
  std::visit(
      [&](auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, BlockWriteMessage::Commit>) {
          answer(m.responder, platform::err(BlockCommitError::database_write_failed(*write_failure)));
        } else if constexpr (std::is_same_v<T, BlockWriteMessage::Invalidate>) {
          (void)m.responder.send(InvalidateResult(
              platform::err(InvalidateError{InvalidateError::Kind::NonFinalized, *write_failure})));
        } else if constexpr (std::is_same_v<T, BlockWriteMessage::Reconsider>) {
          (void)m.responder.send(ReconsiderResult(
              platform::err(ReconsiderError{ReconsiderError::Kind::NonFinalized, *write_failure})));
        } else {
          static_assert(std::is_same_v<T, BlockWriteMessage::CheckMiningCandidate>);
          (void)m.responder.send(read::MiningCandidateAnswer{});
        }
      },
      message.message);
}

// The steps run in a fixed order: decide, remember a refusal, publish, report, finalize, answer.
// Moving the answer ahead of publishing would let a caller read a tip without its own block.
void BlockWriteTask::commit(BlockWriteMessage::Commit c, RejectedBlockErrors& rejected) {
  static const auto committed_count = platform::metrics::counter("state.full_verifier.committed.block.count");
  static const auto verified_total = platform::metrics::counter("dravo.chain.verified.block.total");
  static const auto committed_height = platform::metrics::gauge("state.full_verifier.committed.block.height");
  static const auto verified_height = platform::metrics::gauge("dravo.chain.verified.block.height");

  const BlockHash child = c.block.hash;
  const BlockHash parent = c.block.block->header->previous_block_hash;
  platform::Status<ValidateContextError> result;
  // A child of a refused block gets its parent's error without being checked, and is then recorded
  // itself, so refusal spreads down a line: if A is refused, B on A fails with A's error, and so
  // does C on B.
  if (const auto* parent_error = rejected.find(parent)) {
    result = platform::err(*parent_error);
  } else if (c.contextually_verified) {
    // This path makes no use of the kept candidate, and the commit changes the chains it was
    // validated on.
    kept_candidate.reset();
    result = commit_contextually_verified(std::move(*c.contextually_verified));
  } else {
    // The kept candidate serves this commit only, whichever block it was validated for: the commit uses it
    // when it is this very block on the same trees.
    non_finalized.precomputed_tree_update = std::move(kept_candidate);
    // Empties the moved-from optional. The copy handed to the state is cleared after the commit
    // too, whether or not it succeeded, so no later block meets it.
    kept_candidate.reset();
    result = validate_and_commit_non_finalized(finalized.db(), non_finalized, c.block);
    non_finalized.precomputed_tree_update.reset();
  }

  if (!result.ok()) {
    // Stored before the answer, so children that are already waiting in the channel are refused
    // when their turn comes.
    rejected.insert(child, result.error());
    report(NonFinalizedOutcome::Tag::Rejected, child);
    answer(c.responder,
           platform::err(BlockCommitError::validate_context(std::make_shared<const ValidateContextError>(result.error()))));
    return;
  }
  // A block refused earlier can be accepted on a later try; a leftover entry would then condemn
  // its children.
  rejected.erase(child);
  send_removed_block_hashes();
  const auto height = publish();
  if (!height) platform::panic("just successfully inserted a non-finalized block above");
  report(NonFinalizedOutcome::Tag::Committed, child);
  // The block's answer waits for the finalization it causes: when the database refuses that write, this
  // caller is the first to learn it, before the node is told to stop.
  finalize_excess_blocks();
  if (write_failure) {
    answer(c.responder, platform::err(BlockCommitError::database_write_failed(*write_failure)));
    report_failure();
    return;
  }
  answer(c.responder, CommitResult(child));
  if (rebind_candidate_chain) {
    // Drops the kept proposal chain once the best chain has moved past it, so it does not hold
    // memory for a block that is no longer wanted.
    if (const auto best = non_finalized.best_chain(); best && !best->is_empty())
      non_finalized_state::clear_rebind_candidate_if_behind(*rebind_candidate_chain, best->non_finalized_tip_height());
  }
  // Covers hashes evicted since the first pass, above all during finalization. A second publish is
  // made only if one of them was reported.
  if (send_removed_block_hashes()) (void)publish();
  committed_count.increment();
  verified_total.increment();
  committed_height.set(static_cast<double>(height->value));
  verified_height.set(static_cast<double>(height->value));
}

// A block that already passed the contextual checks (a mined block proposal) is only added: its
// transactions, spends and anchors were checked against the same ancestors, which its parent hash fixes.
// When the proposal's own chain was kept and the block differs from its tip only in the proof of work,
// that chain takes the block as its tip and keeps every index.
platform::Status<ValidateContextError> BlockWriteTask::commit_contextually_verified(ContextuallyVerifiedBlock block) {
  // Hash, height and parent are copied now because the block is moved away before their last use.
  const BlockHash hash = block.hash;
  const Height height = block.height;
  const BlockHash parent = block.block->header->previous_block_hash;
  // Invalidation depends on requests and not on ancestors, so it can have happened after the block
  // passed its checks; it is tested again here.
  for (const auto& [h, blocks] : non_finalized.invalidated_blocks())
    for (const auto& b : *blocks)
      if (b.hash == hash) return platform::err(ValidateContextError::block_previously_invalidated(hash));

  std::shared_ptr<const non_finalized_state::Chain> updated;
  std::optional<BlockHash> replaced;  // the tip a rebinding replaced
  if (parent == finalized.db().tip_hash_or_zero()) {
    // On an empty database the tip hash is only a placeholder, so a match with it must not be
    // taken for a real parent.
    if (!finalized.db().tip_height()) platform::panic("a validated proposal has a finalized parent");
    // The chain is changed as a local value and becomes shared and const only after the push
    // succeeds. A failed push returns before anything is inserted into the state.
    non_finalized_state::Chain chain = take_or_clone(non_finalized.new_chain_on_finalized_tip(finalized.db()));
    auto pushed = chain.push_in_place(std::move(block));
    if (!pushed.ok()) return pushed;
    updated = std::make_shared<const non_finalized_state::Chain>(std::move(chain));
  } else {
    auto parent_chain = non_finalized.parent_chain(parent);
    if (!parent_chain.ok()) return platform::err(std::move(parent_chain).error());
    std::shared_ptr<const non_finalized_state::Chain> kept;
    // Sets kept only when the stored proposal fits this block. If it stays null, the block is
    // pushed onto the parent's chain in the ordinary way.
    if (rebind_candidate_chain) take_rebind_candidate(*rebind_candidate_chain, block, **parent_chain, kept);
    if (kept) {
      non_finalized_state::Chain chain = take_or_clone(std::move(kept));
      // Roots finalized since the proposal was kept.
      while (chain.non_finalized_root_height() < (*parent_chain)->non_finalized_root_height()) (void)chain.pop_root();
      auto old_tip = non_finalized_state::rebind_tip(chain, std::move(block));
      if (!old_tip.ok()) return platform::err(std::move(old_tip).error());
      // Remembered so that the state cached for the proposal can be reused under the mined block's
      // hash.
      replaced = old_tip.value()->hash;
      updated = std::make_shared<const non_finalized_state::Chain>(std::move(chain));
    } else {
      non_finalized_state::Chain chain = take_or_clone(std::move(*parent_chain));
      auto pushed = chain.push_in_place(std::move(block));
      if (!pushed.ok()) return pushed;
      updated = std::make_shared<const non_finalized_state::Chain>(std::move(chain));
    }
  }

  if (non_finalized.network().is_production() && non_finalized.zavi_block_check) {
    // The rebound tip differs from the replaced one only in its proof of work, so it has the same zAVI state.
    const bool aliased = replaced && alias_cached_state(finalized.db().zavi_state_cache(), height, *replaced, hash);
    // If nothing was rebound, or the cached state could not be aliased, the full check runs. It
    // works on the updated chain before insertion, so a failure leaves the block out of the state.
    if (!aliased) {
      auto z = non_finalized.zavi_block_check(finalized.db(), *updated, height, hash);
      if (!z.ok()) return z;
    }
  }
  // The predicate picks out a chain that ends at the parent, which the updated chain continues by
  // one block. For a block that branches off below a tip it may match none.
  non_finalized.insert_with_fork_limit(std::move(updated),
                                       [&](const non_finalized_state::Chain& c) { return c.non_finalized_tip_hash() == parent; });
  non_finalized.update_metrics_for_committed_block(height, hash);
  return {};
}

void BlockWriteTask::check_mining_candidate(BlockWriteMessage::CheckMiningCandidate m) {
  auto checked = service::check_mining_candidate(non_finalized, finalized.db(), m.block);
  if (!checked.ok()) {
    // The check's error is not passed on, and the candidate kept before stays.
    (void)m.responder.send(read::MiningCandidateAnswer{});
    return;
  }
  // Replaces any earlier candidate, so at most one is held. It is stored before the answer goes
  // out, though the commit that uses it could not overtake it anyway, as both run on this thread.
  kept_candidate = std::move(checked.value().validated);
  (void)m.responder.send(std::move(checked.value().answer));
}

// Runs the phases in order: checkpoint blocks, hand-over, then messages. The early returns skip
// the database shutdown at the end, which belongs only to a message channel that closed normally.
void BlockWriteTask::run() {
  if (!finalized_phase()) return;  // early end: the finalized state's own release applies
  if (write_failure) {
    // Followers are told before the queue is drained, because draining lasts until the senders are
    // gone and could otherwise hold the news back.
    report_failure();
    // Blocks still queued for the finalized state learn why they will not be written.
    while (auto queued = finalized_rx.recv())
      answer(queued->responder, platform::err(BlockCommitError::database_write_failed(*write_failure)));
  }

  // Hand-over.
  if (reset_tx.is_closed()) {
    platform::log::info(kWriteTarget, kResetClosed);
    return;
  }
  auto root_height = [&]() -> std::optional<Height> {
    const auto best = non_finalized.best_chain();
    if (!best || best->is_empty()) return std::nullopt;
    return best->non_finalized_root_height();
  };
  // The in-memory state handed to the task may already exceed the limits, so it is trimmed before
  // the first message. Comparing root heights shows whether that moved anything; if not, nothing
  // needs publishing.
  const auto before = root_height();
  finalize_excess_blocks();
  report_failure();
  if (!write_failure && root_height() != before) {
    send_removed_block_hashes();
    (void)publish();
  }

  RejectedBlockErrors rejected;
  while (auto message = non_finalized_rx.recv()) {
    // After a failure the loop keeps receiving until the channel closes, so callers get an error
    // instead of waiting for a reply that never comes.
    if (write_failure) {
      answer_failed(*message);
      continue;
    }
    std::visit(
        [&](auto& m) {
          using T = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<T, BlockWriteMessage::Commit>) {
            commit(std::move(m), rejected);
          } else if constexpr (std::is_same_v<T, BlockWriteMessage::CheckMiningCandidate>) {
            check_mining_candidate(std::move(m));
          } else if constexpr (std::is_same_v<T, BlockWriteMessage::Invalidate>) {
            platform::log::info(kWriteTarget, "invalidating a block in the non-finalized state",
                                {{"hash", m.hash.to_string()}});
            // Evicted hashes are reported and the state is published even if the invalidation
            // failed; the error only changes the answer.
            auto r = non_finalized.invalidate_block(m.hash);
            InvalidateResult out = r.ok() ? InvalidateResult(r.value())
                                          : InvalidateResult(platform::err(InvalidateError{
                                                InvalidateError::Kind::NonFinalized, r.error().message()}));
            // Published before the answer, as a commit is: a caller that reads the tip next sees the change.
            send_removed_block_hashes();
            (void)publish();
            (void)m.responder.send(std::move(out));
          } else {
            static_assert(std::is_same_v<T, BlockWriteMessage::Reconsider>);
            platform::log::info(kWriteTarget, "reconsidering a block in the non-finalized state",
                                {{"hash", m.hash.to_string()}});
            auto r = non_finalized.reconsider_block(m.hash, finalized.db());
            ReconsiderResult out = r.ok() ? ReconsiderResult(std::move(r).value())
                                          : ReconsiderResult(platform::err(ReconsiderError{
                                                ReconsiderError::Kind::NonFinalized, r.error().message()}));
            send_removed_block_hashes();
            (void)publish();
            (void)m.responder.send(std::move(out));
          }
        },
        message->message);
  }
  // Reached once the message senders are gone and the queue is empty, so no further write can
  // follow from this task.
  finalized.db().shutdown(true);
}

}  // namespace

SpawnedBlockWriteTask spawn_block_write_task(FinalizedState finalized, NonFinalizedState non_finalized,
                                             chain_tip::ChainTipSender chain_tip_sender,
                                             WatchSender<NonFinalizedState> state_sender,
                                             std::optional<std::filesystem::path> backup_dir,
                                             bool use_finalized_channel,
                                             std::shared_ptr<non_finalized_state::RebindCandidateSlot> rebind_candidate_chain,
                                             non_finalized_state::backup::WaitingBackupFiles waiting_backup_files) {
  auto [finalized_tx, finalized_rx] = unbounded_channel<QueuedCheckpointBlock>();
  auto [non_finalized_tx, non_finalized_rx] = unbounded_channel<BlockWriteMessage>();
  auto [reset_tx, reset_rx] = unbounded_channel<ResetToFinalizedTip>();
  auto [rejected_tx, rejected_rx] = unbounded_channel<NonFinalizedOutcome>();

  // The initializers follow the declaration order of the task's fields. The null handle is filled
  // in below, as the handle does not exist yet.
  auto task = std::make_shared<BlockWriteTask>(BlockWriteTask{std::move(non_finalized), std::move(finalized),
                                                              std::move(backup_dir), std::move(chain_tip_sender),
                                                              std::move(finalized_rx), std::move(non_finalized_rx),
                                                              std::move(reset_tx), std::move(rejected_tx),
                                                              std::move(state_sender), std::nullopt,
                                                              nullptr, std::nullopt, std::move(rebind_candidate_chain),
                                                              std::nullopt, std::move(waiting_backup_files), false});
  BlockWriteSenders senders;
  senders.non_finalized.emplace(std::move(non_finalized_tx));
  if (use_finalized_channel) senders.finalized.emplace(std::move(finalized_tx));
  // Without a finalized channel the sender is dropped here: the task goes straight to the hand-over.

  auto handle = std::make_shared<BlockWriteHandle>();
  // A raw pointer, because the handle owns the thread and the thread's body owns the task. A
  // shared one could make the thread drop the last reference and join itself. It must be set
  // before the thread starts.
  task->handle = handle.get();
  try {
    // The task logs inside the span that was current where the service started it.
    SpawnAccess::start(*handle, platform::log::in_current_span([task] { task->run(); }));
  } catch (const std::system_error&) {
    platform::panic("failed to spawn thread");
  }
  return SpawnedBlockWriteTask{std::move(senders), std::move(reset_rx), std::move(rejected_rx), std::move(handle)};
}

}  // namespace norla_state::service::write
