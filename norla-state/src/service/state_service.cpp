/*
 * Runs the write side of the state: it holds blocks until their parents have been sent, then
 * passes them to the block write thread. While `senders_.finalized` is set, checkpoint blocks go
 * out in parent order and semantically verified blocks wait; once the last checkpoint is written
 * that sender is dropped and the waiting blocks follow through the other one. Resets and
 * rejections come back over two channels, which the methods drain as they run. Other queries go to
 * the read service. The queues are changed without a lock, so calls on one service must not
 * overlap.
 */
#include "norla_state/service/state_service.hpp"

#include <atomic>
#include <cmath>
#include <limits>

#include "norla_chain/block/merkle.hpp"
#include "norla_state/service/work_timer.hpp"
#include "norla_state/service/zavi_check.hpp"
#include "norla_state/service/check/check.hpp"
#include "norla_state/service/non_finalized_state/backup.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"
#include "platform/native_lock.hpp"
#include "platform/runtime/supervisor.hpp"
#include "platform/runtime/worker_threads.hpp"
#include "platform/thread_name.hpp"

namespace norla_state::service {

namespace {

constexpr const char* kServiceTarget = "norla_state::service";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using chain_tip::TipBlock;
using write::BlockWriteMessage;
using write::QueuedCheckpointBlock;

// Gives an immediate refusal the same form as a queued block's reply: the answer is already in the
// channel when the caller gets the receiver.
CommitReceiver answered(CommitResult result) {
  auto [tx, rx] = oneshot<CommitResult>();
  answer(tx, std::move(result));
  return std::move(rx);
}

// Only an empty database gives `nullopt`. A tip whose body is missing or unreadable panics,
// because the chain tip can't be announced without its block.
std::optional<TipBlock> finalized_tip_block(const finalized_state::FinalizedDatabase& db) {
  const auto tip = db.tip_height_and_hash();
  if (!tip) return std::nullopt;
  auto b = db.block_at(tip->first);
  if (!b.ok()) platform::panic("the finalized tip must have a complete stored body: " + b.error().message());
  if (!b.value()) platform::panic("the finalized tip must have a complete stored body");
  auto s = request::semantically_verified_block_new(b.value(), tip->second);
  return TipBlock::from_checkpoint_verified(CheckpointVerifiedBlock{std::move(s)});
}

}  // namespace

// Owned jointly by the task object and its thread. `lock` guards both fields, and `wake` cuts the
// pause between two exports short when `stopping` is set.
struct DatabaseMetricsTask::Shared {
  platform::Mutex lock;
  std::condition_variable wake;
  bool stopping GUARDED_BY(lock) = false;
  std::uint64_t exports GUARDED_BY(lock) = 0;
};

DatabaseMetricsTask::DatabaseMetricsTask(finalized_state::FinalizedDatabase db, std::chrono::nanoseconds interval)
    : shared_(std::make_shared<Shared>()) {
  thread_ = std::thread([shared = shared_, db = std::move(db), interval] {
    platform::set_thread_name("db metrics");
    platform::NativeUniqueLock g(shared->lock);
    while (!shared->stopping) {
      // The lock is released while the metrics are published, so `stop` and `exports` don't have
      // to wait for the database. The first export happens at once, before the first pause.
      g.unlock();
      db.db().publish_database_metrics();
      g.lock();
      ++shared->exports;
      // The predicate is tested before sleeping, so a stop that arrived during the export ends the
      // loop without waiting out the interval.
      shared->wake.wait_for(g.native(), interval, [&]() REQUIRES(shared->lock) { return shared->stopping; });
    }
  });
}

void DatabaseMetricsTask::stop() {
  // After the join the thread is no longer joinable, which makes a second `stop` do nothing. An
  // export already under way is finished before the join returns.
  if (!thread_.joinable()) return;
  {
    platform::MutexLock g(shared_->lock);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  thread_.join();
}

std::uint64_t DatabaseMetricsTask::exports() const {
  platform::MutexLock g(shared_->lock);
  return shared_->exports;
}

std::tuple<StateService, read::ReadStateService, chain_tip::LatestTipWatcher, chain_tip::ChainTipChange>
StateService::init(const Config& config, const norla_chain::parameters::Network& network, Height max_checkpoint_height,
                   std::uint32_t checkpoint_verify_concurrency_limit, std::shared_ptr<const platform::Clock> clock) {
  namespace nfs = non_finalized_state;
  WorkTimer timer = WorkTimer::start();
  auto opened = finalized_state::FinalizedState::open(config, network, false);
  if (!opened.ok()) {
    // A damaged database says exactly what is wrong and what to do; the advice about locks and room is for
    // the opens that fail without saying why.
    if (opened.error().kind == finalized_state::StateOpenError::Kind::Damaged) platform::panic(opened.error().message());
    platform::panic(
        "opening the read-write finalized state database failed; check that the state cache directory is writable "
        "and not locked by another Norla instance, and that there is free disk space: " +
        opened.error().message());
  }
  finalized_state::FinalizedState finalized = std::move(opened).value();
  const auto db = finalized.db();
  timer.finish("opening finalized state database");
  WorkTimer startup = WorkTimer::start();

  const auto finalized_tip = db.tip_height();
  // The backup is only restored once the checkpoints are behind. With a max checkpoint height of
  // 1900, a finalized tip at 1900 or 2000 restores it, while a tip at 1800 or an empty database
  // does not.
  const bool restore = finalized_tip && *finalized_tip >= max_checkpoint_height;
  const auto backup_dir = non_finalized_backup_dir(config, network);
  // Before anything reads, restores or deletes backup files: a finalized state that lost blocks the backup
  // was written on top of would otherwise have the backup task delete the backed-up chain.
  if (backup_dir)
    if (auto lost = nfs::backup::backup_ahead_of_finalized_tip(*backup_dir, db)) platform::panic(*lost);
  const std::string tip_text = finalized_tip ? "Some(" + finalized_tip->debug() + ")" : std::string("None");
  if (backup_dir && !restore) {
    platform::log::info(kServiceTarget,
                        "not restoring the non-finalized state backup, because the finalized tip is absent or below the "
                        "max checkpoint height: Norla will re-download and re-verify the blocks above its finalized tip",
                        {{"finalized_tip_height", tip_text}, {"max_checkpoint_height", max_checkpoint_height.debug()}});
  }

  nfs::NonFinalizedState non_finalized(network);
  // Every block of the production network must leave a valid zAVI state.
  if (network.is_production()) non_finalized.zavi_block_check = &zavi_block_check;
  const bool skip_backup_task = config.debug_skip_non_finalized_state_backup_task;
  nfs::backup::WaitingBackupFiles waiting_backup_files;
  if (backup_dir) {
    const std::string dir_text = backup_dir->string();
    if (restore && skip_backup_task) {
      platform::log::info(kServiceTarget, "restoring non-finalized blocks from backup (sync write mode, backup task skipped)",
                          {{"backup_dir_path", dir_text}});
    } else if (restore) {
      platform::log::info(kServiceTarget, "restoring non-finalized blocks from backup and spawning backup task",
                          {{"backup_dir_path", dir_text}});
    } else {
      platform::log::info(kServiceTarget,
                          "not restoring non-finalized blocks from backup, any backed up blocks that are missing from "
                          "the non-finalized state will be deleted",
                          {{"backup_dir_path", dir_text}, {"spawning_backup_task", skip_backup_task ? "false" : "true"}});
    }
    // The `error_code` form does not throw for a file system error, so the panic below can name
    // the directory. A directory that already exists is not an error.
    std::error_code ec;
    std::filesystem::create_directories(*backup_dir, ec);
    if (ec)
      platform::panic("failed to create non-finalized state backup directory " +
                      finalized_state::quoted_path(*backup_dir) + ": " + ec.message());
    if (restore)
      non_finalized = nfs::backup::restore_backed_up_blocks(std::move(non_finalized), *backup_dir, db, &waiting_backup_files);
    if (non_finalized.chain_count() != 0) {
      const auto best = non_finalized.best_chain();
      if (!best) platform::panic("must have best chain if chain set is not empty");
      platform::log::info(kServiceTarget, "restored blocks from non-finalized backup cache",
                          {{"num_blocks_restored", best->len()}});
    } else if (restore) {
      platform::log::info(kServiceTarget, "no blocks were restored from the non-finalized backup cache");
    }
  }
  // Made after the restore, so readers see the restored chains from the start, and before
  // `non_finalized` is moved into the write thread.
  auto [state_tx, state_rx] = watch_channel<nfs::NonFinalizedState>(non_finalized);
  std::thread backup_task;
  std::shared_ptr<nfs::backup::BackupProgress> backup_progress;
  if (backup_dir && !skip_backup_task) {
    backup_progress = std::make_shared<nfs::backup::BackupProgress>(*backup_dir);
    backup_task = std::thread([dir = *backup_dir, rx = state_rx, waiting = std::move(waiting_backup_files),
                               progress = backup_progress]() mutable {
      platform::set_thread_name("state backup");
      nfs::backup::backup_writer_task(
          dir,
          // A flush that comes while the task waits for a change (every change already written) takes the
          // newest state as it is: the wait looks for one now and then.
          [&rx, &progress]() -> std::optional<nfs::NonFinalizedState> {
            for (;;) {
              if (const auto changed = rx.changed_for(std::chrono::milliseconds(100))) {
                if (!changed->ok()) return std::nullopt;
                return rx.borrow();
              }
              if (progress->pending()) return rx.borrow();
            }
          },
          [&rx]() -> std::optional<nfs::NonFinalizedState> {
            const auto changed = rx.changed_for(std::chrono::nanoseconds(0));
            if (changed && !changed->ok()) return std::nullopt;
            return rx.borrow();
          },
          progress, nfs::backup::BACKUP_PACING_INTERVAL, std::move(waiting));
    });
  }

  // Blocks restored from the backup count as already sent.
  std::vector<std::pair<BlockHash, Height>> restored;
  // Side chains are walked as well as the best chain, so a block that several chains share can
  // appear more than once in this list.
  for (const auto& chain : non_finalized.chain_iter())
    for (const auto& [h, b] : chain->blocks) restored.emplace_back(b->hash, h);

  std::optional<TipBlock> initial;
  // The restored best chain reaches above the finalized tip, so its tip is announced first; the
  // database's tip serves only when nothing was restored.
  if (const auto best = non_finalized.best_chain(); best && !best->is_empty()) {
    initial = TipBlock::from_contextually_verified(*best->tip_block());
  } else {
    initial = finalized_tip_block(db);
  }
  platform::log::info(kServiceTarget, "loaded Norla state cache",
                      {{"chain_tip", initial ? "Some((" + initial->hash.to_string() + ", " + initial->height.debug() + "))"
                                             : std::string("None")}});
  auto [tip_sender, watcher, change] = chain_tip::chain_tip_new(std::move(initial), network);
  if (network.is_production()) watcher.set_keep_alive(std::make_shared<const finalized_state::FinalizedDatabase>(db));

  // Checkpoint blocks are accepted only when no non-finalized chain exists. This must be read
  // before `non_finalized` is moved into the write thread below.
  const bool use_finalized_channel = non_finalized.chain_count() == 0;
  std::optional<std::filesystem::path> write_backup_dir;
  // Backup files have one writer: the backup task when it runs, or else the write thread, which
  // gets the directory only when that task is skipped.
  if (skip_backup_task) write_backup_dir = backup_dir;
  // Validated block proposals leave their chains here for the write task to rebind the tip of.
  auto rebind_candidate_chain = std::make_shared<nfs::RebindCandidateSlot>();
  auto spawned = write::spawn_block_write_task(std::move(finalized), std::move(non_finalized), std::move(tip_sender),
                                               std::move(state_tx), std::move(write_backup_dir), use_finalized_channel,
                                               rebind_candidate_chain, std::move(waiting_backup_files));

  StateService s(network);
  // The read service makes the mining-candidate channel and holds its sending side.
  s.read_ = std::make_unique<read::ReadStateService>(db, state_rx);
  s.read_->share_rebind_candidate_chain(std::move(rebind_candidate_chain));
  s.read_->share_backup_progress(std::move(backup_progress));
  s.clock_ = std::move(clock);
  s.senders_ = std::move(spawned.senders);
  s.reset_receiver_ = std::make_unique<UnboundedReceiver<write::ResetToFinalizedTip>>(std::move(spawned.reset_receiver));
  s.rejected_hash_receiver_ =
      std::make_unique<UnboundedReceiver<write::NonFinalizedOutcome>>(std::move(spawned.rejected_hash_receiver));
  // Copied before the handle is moved into the read service, because `poll_ready` needs it to
  // raise a panic of the write thread.
  s.write_handle_ = spawned.handle;
  // Every clone of the read service shares the thread; the last one released waits for it (and for the
  // backup task, which ends with the thread's state channel).
  s.read_->share_block_write_thread(std::move(spawned.handle), std::move(backup_task));
  s.metrics_task_ = std::make_unique<DatabaseMetricsTask>(db);
  s.sent_hashes_ = SentBlockLedger::from_restored_blocks(restored);
  s.finalized_queue_max_height_ = kNaN;
  // Checkpoint blocks are sent by following parent hashes, so the first one to go out is the block
  // whose parent is the current finalized tip.
  s.last_sent_finalized_hash_ = db.tip_hash_or_zero();
  s.last_prune_ = std::chrono::steady_clock::now();
  s.max_checkpoint_height_ = max_checkpoint_height;
  if (checkpoint_verify_concurrency_limit > static_cast<std::uint32_t>(Height::MAX_VALUE)) {
    platform::panic("fits in HeightDiff");
  }
  // Computed in signed 64 bits because the limit can exceed the height. A max checkpoint height of
  // 1000 with a limit of 400 gives 600; a height of 100 gives -300, which is raised to 0.
  // Checkpoint blocks below this height are sent without being recorded in `sent_hashes_`.
  const std::int64_t lookahead =
      static_cast<std::int64_t>(max_checkpoint_height.value) - static_cast<std::int64_t>(checkpoint_verify_concurrency_limit);
  s.utxo_lookahead_height_ = Height(lookahead < 0 ? 0 : static_cast<std::uint32_t>(lookahead));
  startup.finish("initializing state service");

  s.legacy_chain_check();
  // The reader has to be copied while `s` still owns `read_`, since moving `s` leaves that pointer
  // null.
  read::ReadStateService reader = *s.read_;
  return {std::move(s), std::move(reader), std::move(watcher), std::move(change)};
}

// Follows the stored chain back from its tip and panics when the check finds blocks that break the
// current branch rules. It needs both a tip and a `Nu5` activation height; without either one
// there is nothing to walk.
void StateService::legacy_chain_check() const {
  platform::log::info(kServiceTarget, "starting legacy chain check");
  WorkTimer timer = WorkTimer::start();
  const auto snapshot = read_->latest_non_finalized_state();
  const auto best = snapshot.best_chain();
  const auto tip = read::tip(best.get(), read_->db());
  const auto nu5 = norla_chain::parameters::network_upgrade_activation_height(norla_chain::parameters::NetworkUpgrade::Nu5,
                                                                              network_);
  if (tip && nu5) {
    read::AncestorBlocks ancestors = read::any_ancestor_blocks(snapshot, read_->db(), tip->hash);
    // Blocks are fetched one at a time as the check asks for them. The walk refers to `ancestors`,
    // which must therefore outlive it.
    check::StoredBlockWalk walk = [&ancestors] { return ancestors.next(); };
    const auto& db = read_->db();
    auto r = check::legacy_chain_check(Height(*nu5), walk, network_, 100'000);
    if (!r.ok()) {
      platform::panic(
          "Cached state contains a legacy chain.\nAn outdated Norla version did not know about a recent network "
          "upgrade,\nso it followed a legacy chain using outdated consensus branch rules.\nHint: Delete your "
          "database, and restart Norla to do a full sync.\nDatabase path: " +
          db.db().path().string() + "\nError: " + r.error().debug());
    }
  }
  platform::log::info(kServiceTarget, "cached state consensus branch is valid: no legacy chain found");
  timer.finish("legacy chain check");
}

StateService::~StateService() { shutdown(); }

void StateService::shutdown() {
  // A service that was moved from has a null `read_`, so its destructor stops here and leaves the
  // live service's threads alone. The flag makes an explicit call followed by the destructor
  // harmless.
  if (!read_ || shut_down_) return;
  shut_down_ = true;
  // The write thread ends at its next step once its reset channel is closed, and skips its rejected-hash
  // notifications; with both inputs closed it finishes the work in hand and ends.
  reset_receiver_.reset();
  rejected_hash_receiver_.reset();
  senders_.finalized.reset();
  senders_.non_finalized.reset();
  // Every queued block learns that it will not be written.
  fail_checkpoint_queue(BlockCommitError::write_task_exited());
  non_finalized_queue_.fail_non_finalized_queue(BlockCommitError::write_task_exited());
  platform::log::info(kServiceTarget, "dropping the state: logging database metrics");
  read_->db().db().log_database_sizes();
  if (metrics_task_) metrics_task_->stop();
  // Output waiters end with `Cancelled`.
  pending_utxos_ = PendingUtxos();
  write_handle_.reset();
  // Waits for the write thread only when no other clone of the read service is still held.
  read_.reset();
}

// Housekeeping that the caller runs between requests. Panics of the background tasks are raised
// first, so no queue work is done on behalf of a write thread that has already failed.
void StateService::poll_ready(std::chrono::steady_clock::time_point now) {
  if (write_handle_) write_handle_->check_for_panics();
  // The read side's check raises a panic of the database's format change task before any request runs.
  if (read_) read_->poll_ready();
  if (const auto n = non_finalized_queue_.expire_waiting_since(now - MAX_PARENT_WAIT); n > 0) {
    platform::log::info(kServiceTarget, "dropped queued blocks whose parent did not arrive in time",
                        {{"count", static_cast<std::uint64_t>(n)}, {"waited_seconds", static_cast<std::uint64_t>(MAX_PARENT_WAIT.count())}});
  }
  // A block queued while the last checkpoint block it waits for was still being written found the
  // checkpoint mode going on; nothing else looks again once the write lands.
  if (senders_.finalized && non_finalized_queue_.len() > 0) {
    (void)end_checkpoint_mode_if_done();
  }
  // Waiters are pruned at most once per interval, because each prune goes over the pending
  // requests. `now` comes from the caller, so the interval follows the caller's clock readings.
  if (last_prune_ + PENDING_UTXO_PRUNE_INTERVAL < now) {
    const auto before = pending_utxos_.len();
    pending_utxos_.prune();
    last_prune_ = now;
    if (pending_utxos_.len() > before) platform::panic("prune does not add any utxo requests");
  }
}

// Commits are queued, invalidations and reconsiderations go straight to the write thread, and what
// has no branch here is forwarded to the read service. Failures of a single request come back as a
// ready future, while a broken rule about heights panics.
ResponseFuture StateService::call(Request request) {
  request::count_request(request);
  return std::visit(
      [&](auto&& r) -> ResponseFuture {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, Request::CommitSemanticallyVerifiedBlock> ||
                      std::is_same_v<T, Request::CommitContextuallyVerifiedBlock>) {
          WorkTimer timer = WorkTimer::start();
          // Both commit forms share one queue, which works on the semantic form. For a contextual
          // request its fields are copied out first, and only then is the original moved into
          // `contextual` to travel along with the copy.
          SemanticallyVerifiedBlock block;
          std::unique_ptr<ContextuallyVerifiedBlock> contextual;
          if constexpr (std::is_same_v<T, Request::CommitSemanticallyVerifiedBlock>) {
            block = std::move(r.block);
          } else {
            const auto& c = r.block;
            block.block = c.block;
            block.hash = c.hash;
            block.height = c.height;
            if (c.transaction_hashes) block.transaction_hashes = c.transaction_hashes;
            block.received_time = c.received_time;
            if (c.new_outputs)
              for (const auto& [o, u] : *c.new_outputs) block.new_outputs.emplace(o, *u);
            contextual = std::make_unique<ContextuallyVerifiedBlock>(std::move(r.block));
          }
          // Tested before queueing because the queue reads the parent hash through `header`
          // without checking it.
          if (block.block == nullptr || block.block->header == nullptr) {
            return ResponseFuture::ready(platform::err(ServiceError::other("commit request without a block")));
          }
          // The mandatory height itself is refused too: if it is 500, a block at 500 panics and
          // 501 is the first one accepted on this path.
          if (block.height.value <= network_.mandatory_checkpoint_height()) {
            platform::panic(
                "invalid semantically verified block height: the worsel checkpoint is mandatory, pre-worsel blocks, "
                "and the worsel activation block, must be committed to the state as finalized blocks");
          }
          // Waiters are answered before the block is moved into the queue. They need only the
          // output, so they don't wait for the block to be committed.
          answer_pending_utxos(block.new_outputs);
          auto rx = queue_semantically_verified_block(std::move(block), std::move(contextual));
          timer.finish("CommitSemanticallyVerifiedBlock");
          return ResponseFuture::commit(std::move(rx), CommitKind::SemanticallyVerified);
        } else if constexpr (std::is_same_v<T, Request::CommitCheckpointVerifiedBlock>) {
          WorkTimer timer = WorkTimer::start();
          if (r.block.block.block == nullptr || r.block.block.block->header == nullptr) {
            return ResponseFuture::ready(platform::err(ServiceError::other("commit request without a block")));
          }
          answer_pending_utxos(r.block.block.new_outputs);
          auto rx = queue_checkpoint_verified_block(std::move(r.block));
          timer.finish("CommitCheckpointVerifiedBlock");
          return ResponseFuture::commit(std::move(rx), CommitKind::CheckpointVerified);
        } else if constexpr (std::is_same_v<T, Request::AwaitUtxo>) {
          return await_utxo(r.outpoint);
        } else if constexpr (std::is_same_v<T, Request::KnownBlock>) {
          return known_block(r.hash);
        } else if constexpr (std::is_same_v<T, Request::InvalidateBlock>) {
          auto [tx, rx] = oneshot<InvalidateResult>();
          if (!senders_.non_finalized) {
            return ResponseFuture::ready(platform::err(ServiceError{InvalidateError{InvalidateError::Kind::ProcessingCheckpointedBlocks, {}}}));
          }
          // `send_or_return` hands the message back when the channel is closed, so a value here
          // means the request was not delivered.
          if (senders_.non_finalized->send_or_return(BlockWriteMessage{BlockWriteMessage::Invalidate{r.hash, std::move(tx)}})) {
            return ResponseFuture::ready(platform::err(ServiceError{InvalidateError{InvalidateError::Kind::SendInvalidateRequestFailed, {}}}));
          }
          return ResponseFuture::invalidate(std::move(rx));
        } else if constexpr (std::is_same_v<T, Request::ReconsiderBlock>) {
          auto [tx, rx] = oneshot<ReconsiderResult>();
          if (!senders_.non_finalized) {
            return ResponseFuture::ready(platform::err(ServiceError{ReconsiderError{ReconsiderError::Kind::CheckpointCommitInProgress, {}}}));
          }
          if (senders_.non_finalized->send_or_return(BlockWriteMessage{BlockWriteMessage::Reconsider{r.hash, std::move(tx)}})) {
            return ResponseFuture::ready(platform::err(ServiceError{ReconsiderError{ReconsiderError::Kind::ReconsiderSendFailed, {}}}));
          }
          return ResponseFuture::reconsider(std::move(rx));
        } else if constexpr (std::is_same_v<T, Request::MiningCandidate>) {
          return mining_candidate(std::move(r.block));
        } else {
          return forward_read_request(Request(std::move(r)));
        }
      },
      std::move(request).variant());
}

// Shared between the service and the running job. The job sets `ended` as its last step, and the
// service reads it to decide whether another publisher may start.
struct StateService::MiningCandidatePublisherTask {
  std::atomic<bool> ended{false};
};

namespace {
// The thread the candidate publishers run on, kept between blocks rather than one started per block (a
// state runs one publisher at a time). Never destroyed: a publisher is not stopped at shutdown, and may
// outlive its state by up to the publish time.
platform::runtime::WorkerThreads& candidate_publishers() {
  static auto* const workers = new platform::runtime::WorkerThreads(1);
  return *workers;
}
}  // namespace

ResponseFuture StateService::mining_candidate(request::SharedBlock block) {
  // A null guard tells the requester that no check was started. It is an ordinary answer and not
  // an error, as a candidate is optional.
  const auto unchecked = [] { return ResponseFuture::ready(Response(Response::MiningCandidate{nullptr})); };
  SharedMiningCandidateSender channel = read_->mining_candidate_sender();
  // One publisher runs at a time. A candidate that arrives while the last one is still being
  // published is answered unchecked and not queued behind it.
  const bool publishing = mining_candidate_publisher_ && !mining_candidate_publisher_->ended.load();
  if (!channel || channel->receiver_count() == 0 || publishing || senders_.finalized) return unchecked();
  if (!block || !block->header) return unchecked();
  // Copied out now because the block is moved into the message below, while the publisher still
  // needs the parent hash.
  const BlockHash parent_hash = block->header->previous_block_hash;
  auto [answer_tx, answer_rx] = oneshot<read::MiningCandidateAnswer>();
  if (!senders_.non_finalized ||
      senders_.non_finalized->send_or_return(
          BlockWriteMessage{BlockWriteMessage::CheckMiningCandidate{std::move(block), std::move(answer_tx)}})) {
    return unchecked();
  }
  auto [guard_tx, guard_rx] = watch_channel<std::monostate>(std::monostate{});
  // Not stopped at shutdown: it ends once the write thread answers or drops the check, at most
  // `MINING_CANDIDATE_PUBLISH_TIME` after the answer. The previous handle's task has ended.
  auto publisher = std::make_shared<MiningCandidatePublisherTask>();
  mining_candidate_publisher_ = publisher;
  // The body is copied into the worker's job, and a oneshot receiver cannot be: the job shares it.
  candidate_publishers().run([answer = std::make_shared<OneshotReceiver<read::MiningCandidateAnswer>>(std::move(answer_rx)),
                              channel = std::move(channel), parent_hash,
                              guard = std::make_shared<decltype(guard_rx)>(std::move(guard_rx)), clock = clock_,
                              publisher = std::move(publisher)]() mutable {
    platform::set_thread_name("candidate publisher");
    // A panic ends this publisher, as it ended its own task before, not the worker.
    (void)platform::catch_panic(
        [&] {
          mining_candidate_publisher(std::move(*answer), std::move(channel), parent_hash, std::move(*guard), *clock);
          return 0;
        },
        [](const platform::Panic&) { return 0; });
    // The job's shares of the channels are released before `ended` is set, so by the time a new
    // publisher can start, this one no longer holds them.
    answer.reset();
    guard.reset();
    channel = {};
    publisher->ended.store(true);
  });
  // The requester receives the sending side of the guard channel and the publisher holds the
  // receiving side, which ties the publisher to the requester's guard.
  return ResponseFuture::ready(Response(Response::MiningCandidate{std::make_shared<const MiningCandidateGuard>(std::move(guard_tx))}));
}

ResponseFuture StateService::forward_read_request(Request request) {
  // Only the queries with a read counterpart get here; any other request is a fault of `call`.
  auto r = read_->call(request::expect_read_request(std::move(request)));
  // Damage to the database keeps its typed error, so callers can tell it from other read failures,
  // which are reduced to their message.
  if (!r.ok() && r.error().damage) return ResponseFuture::ready(platform::err(ServiceError{*r.error().damage}));
  if (!r.ok()) return ResponseFuture::ready(platform::err(ServiceError::other(r.error().message)));
  return ResponseFuture::ready(response::expect_response(std::move(r).value()));
}

// Looks in the order a block travels: sent, queued, in a non-finalized chain, then finalized. The
// first match wins, and a block found nowhere gives an empty location and not an error.
ResponseFuture StateService::known_block(const BlockHash& hash) {
  // Started before the channels are drained; the write-side answers below drop it unfinished.
  WorkTimer timer = WorkTimer::start();
  apply_block_resets();
  apply_rejected_hashes();
  using Loc = norla_state::KnownBlock;
  if (sent_hashes_.is_sent(hash)) return ResponseFuture::ready(Response(Response::KnownBlock{Loc::WriteChannel}));
  if (non_finalized_queue_.has(hash)) return ResponseFuture::ready(Response(Response::KnownBlock{Loc::Queue}));
  // The snapshot is taken before the database is asked, so a block that is finalized in between is
  // still found in the snapshot.
  const auto snapshot = read_->latest_non_finalized_state();
  std::optional<Loc> location;
  const auto chains = snapshot.chain_iter();
  for (std::size_t i = 0; i < chains.size() && !location; ++i) {
    // The first chain in the iteration is the best one. A block shared by several chains is
    // reported as `BestChain` when that chain holds it, because the loop stops at the first match.
    if (chains[i]->contains_block_hash(hash)) location = i == 0 ? Loc::BestChain : Loc::SideChain;
  }
  if (!location && read_->db().has_hash(hash)) location = Loc::Finalized;
  timer.finish("Request::KnownBlock");
  return ResponseFuture::ready(Response(Response::KnownBlock{location}));
}

ResponseFuture StateService::await_utxo(const norla_chain::transparent::OutPoint& outpoint) {
  WorkTimer timer = WorkTimer::start();
  // Registered before the lookups, so that `respond` has a waiter to complete when the output is
  // found in the queue or among the sent blocks. If the output is found nowhere, this same waiter
  // is returned and a later commit request answers it.
  auto waiter = pending_utxos_.wait_for_utxo(outpoint);
  if (auto u = non_finalized_queue_.queued_utxo(outpoint)) {
    pending_utxos_.respond(outpoint, *u);
    timer.finish("AwaitUtxo/queued-non-finalized");
    return ResponseFuture::utxo(std::move(waiter));
  }
  apply_block_resets();
  apply_rejected_hashes();
  if (auto u = sent_hashes_.sent_utxo(outpoint)) {
    pending_utxos_.respond(outpoint, *u);
    timer.finish("AwaitUtxo/sent-non-finalized");
    return ResponseFuture::utxo(std::move(waiter));
  }
  // Asked last, since the sources above are held in memory by this service. A failed read ends the
  // request at once, even though the waiter was registered.
  auto r = read_->call(ReadRequest(ReadRequest::AnyChainUtxo{outpoint}));
  if (!r.ok()) {
    UtxoWaitError e;
    e.kind = UtxoWaitError::Kind::ReadStateFailed;
    e.read_error = r.error().message;
    return ResponseFuture::ready(platform::err(ServiceError{std::move(e)}));
  }
  if (const auto* found = r.value().get_if<ReadResponse::AnyChainUtxo>(); found && found->utxo) {
    timer.finish("AwaitUtxo/any-chain");
    return ResponseFuture::ready(Response(Response::Utxo{*found->utxo}));
  }
  timer.finish("AwaitUtxo/waiting");
  return ResponseFuture::utxo(std::move(waiter));
}

// ---- commit queueing ----

void StateService::answer_pending_utxos(const norla_chain::transparent::BlockOutputMap& new_outputs) {
  pending_utxos_.check_against_ordered(new_outputs);
}

// Drains the resets that have arrived, so when several are waiting the last one decides the state.
// Returns false only when the channel is closed, which callers use to stop sending.
bool StateService::apply_block_resets() {
  for (;;) {
    std::optional<write::ResetToFinalizedTip> reset;
    switch (reset_receiver_->try_recv(reset)) {
      case TryRecv::Empty: return true;
      case TryRecv::Closed:
        platform::log::info(kServiceTarget, "Block commit task closed the block reset channel. Is Norla shutting down?");
        return false;
      case TryRecv::Value: break;
    }
    last_sent_finalized_hash_ = reset->finalized_tip_hash;
    if (reset->finalized_tip_height) {
      const auto next = reset->finalized_tip_height->next();
      if (!next) platform::panic("committed heights are valid");
      // After a reset to height 41, block 42 is the next one that fits.
      // `queue_checkpoint_verified_block` refuses anything higher until 42 has been submitted
      // again.
      next_checkpoint_height_ = *next;
    } else {
      next_checkpoint_height_ = Height(0);
    }
    // The blocks sent before the reset have to be sent again. If the old records were kept, those
    // blocks would still count as known.
    sent_hashes_ = SentBlockLedger(false);
    fail_checkpoint_queue(BlockCommitError::write_task_exited());
  }
}

// Committed blocks are handled as they are read, while rejected hashes are collected and forgotten
// in one call. A closed channel also leaves through that call, so rejections read before it closed
// are not lost.
void StateService::apply_rejected_hashes() {
  std::vector<BlockHash> rejected;
  for (;;) {
    std::optional<write::NonFinalizedOutcome> outcome;
    const auto r = rejected_hash_receiver_->try_recv(outcome);
    if (r == TryRecv::Empty) break;
    if (r == TryRecv::Closed) {
      platform::log::info(kServiceTarget,
                          "Block commit task closed the non-finalized rejected hash channel. Is Norla shutting down?");
      break;
    }
    if (outcome->tag == write::NonFinalizedOutcome::Tag::Committed) {
      sent_hashes_.release_committed_outputs(outcome->hash);
    } else {
      rejected.push_back(outcome->hash);
    }
  }
  sent_hashes_.forget_rejected_hashes(rejected);
}

// The queue is emptied before the answers go out, and each waiting requester gets its own copy of
// the same error.
void StateService::fail_checkpoint_queue(const BlockCommitError& error) {
  // The map keeps its capacity: a reset refills it with the same blocks.
  auto taken = std::move(finalized_queue_);
  finalized_queue_.clear();
  finalized_queue_.reserve(taken.size());
  for (auto& [parent, queued] : taken) answer(queued.responder, platform::err(error));
}

// Cheap refusals come first: already sent, height already finalized, or a height that doesn't
// follow a finalized parent. A block that passes is queued, and is sent at once only if checkpoint
// mode is over and its parent is known.
CommitReceiver StateService::queue_semantically_verified_block(
    SemanticallyVerifiedBlock block, std::unique_ptr<ContextuallyVerifiedBlock> contextually_verified) {
  apply_rejected_hashes();
  const auto& db = read_->db();
  const BlockHash parent = block.block->header->previous_block_hash;
  if (sent_hashes_.is_sent(block.hash)) {
    return answered(platform::err(BlockCommitError::duplicate(HashOrHeight(block.hash), KnownBlock::WriteChannel)));
  }
  if (db.hash_at_height(block.height)) {
    return answered(platform::err(BlockCommitError::duplicate(HashOrHeight(block.height), KnownBlock::Finalized)));
  }
  if (const auto p = db.height_of_hash(parent)) {
    // With a finalized parent at height 500 only 501 is accepted. The test also covers a parent
    // height that has no successor.
    const auto next = p->next();
    if (!next || *next != block.height) {
      return answered(platform::err(BlockCommitError::validate_context(std::make_shared<const ValidateContextError>(
          ValidateContextError::non_sequential_finalized_child(block.height, *p)))));
    }
  }
  // The newer submission replaces a queued one with the same hash, and the older requester is told
  // of the duplicate.
  if (auto old = non_finalized_queue_.take_queued_block(block.hash)) {
    // An equal block hash does not settle the authorizing data, so the received times are merged
    // only when those roots match as well. The earlier time is kept: 10:00 for the old copy and
    // 10:05 for the new one gives 10:00.
    if (norla_chain::block::auth_data_root(*old->block.block) == norla_chain::block::auth_data_root(*block.block)) {
      // An absent time on either side wins: it sorts before every present time.
      if (!old->block.received_time || !block.received_time) {
        block.received_time.reset();
      } else if (*old->block.received_time < *block.received_time) {
        block.received_time = old->block.received_time;
      }
    }
    answer(old->responder, platform::err(BlockCommitError::duplicate(HashOrHeight(block.hash), KnownBlock::Queue)));
  }
  // The chain order reads the contextual form's time: it is the block's, after the merge above.
  if (contextually_verified) {
    contextually_verified->received_time = block.received_time;
  }

  const BlockHash hash = block.hash;
  auto [tx, rx] = oneshot<CommitResult>();
  non_finalized_queue_.queue(QueuedBlock{std::move(block), std::move(tx), std::move(contextually_verified), 0,
                                         std::chrono::steady_clock::now()});

  const BlockHash finalized_tip_hash = db.tip_hash_or_zero();
  // When checkpoint mode ends in this very call, the waiting blocks have already been sent from
  // there, so this branch is skipped. Otherwise the parent must be a block the ledger knows or the
  // finalized tip; a block with an unknown parent stays queued.
  if (!end_checkpoint_mode_if_done() && !senders_.finalized &&
      (sent_hashes_.allows_fork_at(parent) || parent == finalized_tip_hash)) {
    send_ready_children(parent);
    const auto tip = db.tip_height();
    if (!tip) platform::panic("Finalized state must have at least one block before committing non-finalized state");
    non_finalized_queue_.prune_by_height(*tip);
    sent_hashes_.prune_sent_by_height(*tip);
  }
  // Must come after the send above: a block that went out has already taken its contextual form
  // along in the message, so this concerns only a block that is still waiting.
  non_finalized_queue_.drop_contextually_verified(hash);
  non_finalized_queue_.enforce_queue_limits();
  return std::move(rx);
}

// Checkpoint mode ends only when the written tip equals the last block sent, meaning no checkpoint
// block is still on its way. If block 1000 was sent last and the tip is at 998, this returns false
// until 1000 is written.
bool StateService::end_checkpoint_mode_if_done() {
  if (!senders_.finalized) return false;
  const auto& db = read_->db();
  const auto finalized_tip_height = db.tip_height();
  const bool checkpoints_done =
      (finalized_tip_height && *finalized_tip_height >= max_checkpoint_height_) ||
      (max_checkpoint_height_ == Height::MAX && non_finalized_queue_.has_queued_children(last_sent_finalized_hash_));
  if (db.tip_hash_or_zero() != last_sent_finalized_hash_ || !checkpoints_done) return false;
  senders_.finalized.reset();
  sent_hashes_ = SentBlockLedger(true);
  // Queued blocks whose parent is already finalized get their height checked before anything is
  // sent, so a wrong height is refused here and doesn't reach the write thread.
  for (const auto& p : non_finalized_queue_.parent_hashes()) {
    if (auto h = db.height_of_hash(p)) check_children_of_finalized_block(p, *h);
  }
  send_ready_children(last_sent_finalized_hash_);
  // Checkpoint blocks still waiting can't be sent any more, so their requesters are answered
  // instead of being left to wait.
  fail_checkpoint_queue(BlockCommitError::duplicate(std::nullopt, KnownBlock::Finalized));
  return true;
}

// Sends the queued descendants of `parent`, with a block always ahead of its own children. If
// `parent` has children A and B, and A has child C, the order is A, B, C: both children go out
// first, then the stack yields B, which has none, and then A.
void StateService::send_ready_children(const BlockHash& parent) {
  if (!senders_.non_finalized) return;
  std::vector<BlockHash> stack{parent};
  while (!stack.empty()) {
    const BlockHash h = stack.back();
    stack.pop_back();
    auto children = non_finalized_queue_.dequeue_children(h);
    for (auto& child : children) {
      // Recorded before the send because the message takes the block. The hash is copied for the
      // same reason.
      sent_hashes_.record_sent_block(child.block);
      const BlockHash child_hash = child.block.hash;
      auto refused = senders_.non_finalized->send_or_return(BlockWriteMessage{BlockWriteMessage::Commit{
          std::move(child.block), std::move(child.responder), std::move(child.contextually_verified)}});
      if (refused) {
        // The returned message is the commit just built, so its responder is still usable and the
        // requester gets an answer.
        auto& commit = std::get<BlockWriteMessage::Commit>(refused->message);
        answer(commit.responder, platform::err(BlockCommitError::write_task_exited()));
        non_finalized_queue_.fail_non_finalized_queue(BlockCommitError::write_task_exited());
        return;  // the other dequeued children are dropped: their requesters see a closed channel
      }
      stack.push_back(child_hash);
    }
  }
  sent_hashes_.close_batch();
}

// Children are taken out of the queue and the fitting ones put back. Under a finalized block at
// 500, a child at 501 returns to the queue and one at 502 is answered with an error.
void StateService::check_children_of_finalized_block(const BlockHash& hash, Height height) {
  if (!non_finalized_queue_.has_queued_children(hash)) return;
  for (auto& child : non_finalized_queue_.dequeue_children(hash)) {
    const auto next = height.next();
    if (next && child.block.height == *next) {
      non_finalized_queue_.queue(std::move(child));
    } else {
      answer(child.responder,
             platform::err(BlockCommitError::validate_context(std::make_shared<const ValidateContextError>(
                 ValidateContextError::non_sequential_finalized_child(child.block.height, height)))));
    }
  }
}

CommitReceiver StateService::queue_checkpoint_verified_block(CheckpointVerifiedBlock block) {
  (void)apply_block_resets();
  const Height height = block.block.height;
  // Only active after a reset. If 42 is expected, 43 is refused, 42 is let through and lifts the
  // limit, and a lower height passes while the limit stays.
  if (next_checkpoint_height_) {
    if (height > *next_checkpoint_height_) return answered(platform::err(BlockCommitError::write_task_exited()));
    if (height == *next_checkpoint_height_) next_checkpoint_height_.reset();
  }
  auto [tx, rx] = oneshot<CommitResult>();
  QueuedCheckpointBlock entry{std::move(block), std::move(tx)};
  if (senders_.finalized) {
    // The queue is keyed by the parent's hash, so the block that follows the last one sent is
    // found with a single lookup. It also means there is room for one block per parent.
    const BlockHash parent = entry.block.block.block->header->previous_block_hash;
    // `try_emplace` leaves its argument untouched when the key is already there, so `entry` can
    // still be moved into the slot below. With plain `emplace` it might already have been
    // consumed.
    auto [it, inserted] = finalized_queue_.try_emplace(parent, std::move(entry));
    if (!inserted) {
      answer(it->second.responder,
             platform::err(BlockCommitError::duplicate(HashOrHeight(parent), KnownBlock::Queue)));
      it->second = std::move(entry);
    }
    send_ready_checkpoint_blocks();
  } else {
    const auto error = BlockCommitError::duplicate(std::nullopt, KnownBlock::Finalized);
    answer(entry.responder, platform::err(error));
    fail_checkpoint_queue(error);
  }
  // Runs after the send attempt, so the gauges show what is still waiting and not what has just
  // gone out.
  update_checkpoint_gauges(height);
  return std::move(rx);
}

void StateService::update_checkpoint_gauges(Height queued_height) {
  static const auto max_gauge = platform::metrics::gauge("state.checkpoint.queued.max.height");
  static const auto count_gauge = platform::metrics::gauge("state.checkpoint.queued.block.count");
  if (finalized_queue_.empty()) {
    finalized_queue_max_height_ = kNaN;
  } else if (std::isnan(finalized_queue_max_height_) ||
             finalized_queue_max_height_ < static_cast<double>(queued_height.value)) {
    finalized_queue_max_height_ = static_cast<double>(queued_height.value);
  }
  max_gauge.set(finalized_queue_max_height_);
  count_gauge.set(static_cast<double>(finalized_queue_.size()));
}

// Resets are applied first because they can change the hash from which the sending continues. With
// A sent last and the queue holding A→B, B→C and D→E, this sends B and then C and stops, leaving E
// until D has been sent.
void StateService::send_ready_checkpoint_blocks() {
  static const auto sent_gauge = platform::metrics::gauge("state.checkpoint.sent.block.height");
  if (!apply_block_resets()) return;
  for (;;) {
    auto node = finalized_queue_.extract(last_sent_finalized_hash_);
    if (node.empty()) return;
    QueuedCheckpointBlock entry = std::move(node.mapped());
    const BlockHash hash = entry.block.block.hash;
    const Height height = entry.block.block.height;
    last_sent_finalized_hash_ = hash;
    // Semantically verified blocks waiting on this one now have a parent of known height, so wrong
    // heights can be refused before the parent is even written.
    check_children_of_finalized_block(hash, height);
    if (!senders_.finalized) continue;  // dropped: the requester sees a closed channel
    if (height >= utxo_lookahead_height_) sent_hashes_.record_sent_checkpoint_block(entry.block);
    if (auto refused = senders_.finalized->send_or_return(std::move(entry))) {
      answer(refused->responder, platform::err(BlockCommitError::write_task_exited()));
      // This empties the queue, so the next `extract` finds nothing and the loop ends there.
      fail_checkpoint_queue(BlockCommitError::write_task_exited());
    } else {
      sent_gauge.set(static_cast<double>(height.value));
    }
  }
}

}  // namespace norla_state::service
