#include "kirrow_core/sync/tasks.hpp"

#include <algorithm>
#include <thread>

#include "kirrow_core/i18n/i18n.hpp"
#include "platform/log.hpp"

namespace kirrow_core::sync {
namespace {

constexpr std::string_view kTasksTarget = "kirrow_core::components::sync";
constexpr std::string_view kStepsTarget = "kirrow_core::components::sync::steps";
constexpr std::chrono::milliseconds kDivergenceRetry[] = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                          std::chrono::seconds(5), std::chrono::seconds(15),
                                                          std::chrono::seconds(30)};
constexpr std::uint32_t kHistoryDivergenceAttempts = 5;
// The wait before re-pinning a view that became unavailable or expired.
constexpr std::chrono::milliseconds kRepinDelay{200};

// Retries of a transient cause: a warning and a 200 ms wait before each new pin.
class Retrier {
 public:
  explicit Retrier(const platform::Clock& clock) : clock_(clock) {}
  // False when stopped during the wait.
  bool retry(const std::string& warning, const std::stop_token& stop) {
    platform::log::warn(kTasksTarget, warning);
    return clock_.sleep_for(kRepinDelay, stop);
  }

 private:
  const platform::Clock& clock_;
};

std::string subtree_count_line(ShieldedProtocol pool, std::size_t count) {
  const std::string n = std::to_string(count);
  switch (pool) {
    case ShieldedProtocol::Velmont: return "Velmont tree has " + n + " subtrees";
    case ShieldedProtocol::Tesmara: return "Tesmara tree has " + n + " subtrees";
    case ShieldedProtocol::Harvenel: return "Harvenel tree has " + n + " subtrees";
  }
  return {};
}

// A pin failure of any kind but invalid data is worth another try: the node may be restarting.
bool pin_retryable(const ChainError& e) { return e.kind != ChainError::Kind::InvalidData; }

struct PassEnd {
  enum class Kind : std::uint8_t { Continue, Reached, Stopped };
  Kind kind = Kind::Continue;
  std::uint32_t height = 0;
};

class SteadyState {
 public:
  SteadyState(SyncChain& chain, SyncStore& store, SyncShared& shared, BlockRef tip,
              std::optional<std::uint32_t> divergence, const std::stop_token& stop, const TaskOptions& options)
      : chain_(chain), store_(store), shared_(shared), tip_(tip), divergence_(divergence), stop_(stop),
        options_(options), clock_(*options.clock), retrier_(clock_) {}

  SyncResult<TaskEnd> run() {
    platform::log::info(kTasksTarget, "Steady-state sync task started");
    shared_.data_notify.notify();
    set_tip(tip_);
    while (!stop_.stop_requested()) {
      auto pass_end = pass();
      if (pass_end) {
        if (pass_end->kind == PassEnd::Kind::Reached) {
          platform::log::warn(kTasksTarget, consensus_divergence_warning(pass_end->height));
          return TaskEnd{TaskEnd::Kind::ConsensusDivergence, pass_end->height};
        }
        if (pass_end->kind == PassEnd::Kind::Stopped) break;
        if (rec_.active && rec_.observed_at < tip_.height) {
          rec_ = {};
          platform::log::info(kTasksTarget,
                              "Wallet recovered from the note commitment tree divergence; rescanned past " +
                                  std::to_string(tip_.height));
        }
        if (options_.on_pass) options_.on_pass(tip_);
        continue;
      }
      const SyncError& e = pass_end.error();
      if (e.is_transient_chain() || (e.kind == SyncError::Kind::Chain && pinning_ && pin_retryable(e.chain))) {
        if (!retrier_.retry("Chain view became stale, re-pinning to the current tip: " + e.message(), stop_))
          break;
        continue;
      }
      if (e.is_tree_divergence()) {
        if (rec_.attempts < DIVERGENCE_ATTEMPTS)
          platform::log::warn(kTasksTarget, "The wallet's note commitment tree diverges from the chain's at " +
                                           std::to_string(tip_.height) + "; rolling back and rescanning (attempt " +
                                           std::to_string(rec_.attempts + 1) + " of 6): " + e.message());
        auto back = roll_back_diverged_tree(store_, tip_, rec_);
        if (!back) return platform::err(back.error());
        shared_.status.set_rolled_back_to(back->height);
        set_tip(*back);
        continue;
      }
      if (e.kind == SyncError::Kind::Other && e.store.kind == StoreError::Kind::BlockConflict) {
        platform::log::warn(kTasksTarget, "Block at height " + std::to_string(e.store.height) +
                                         " conflicts with previously stored data (likely a reorg); searching for "
                                         "the fork point and retrying");
        auto fork = recover_from_conflict(chain_, store_, e.store.height);
        if (!fork) {
          const SyncError& fe = fork.error();
          if (fe.kind == SyncError::Kind::Chain && pin_retryable(fe.chain)) {
            if (!retrier_.retry("Chain view became stale, re-pinning to the current tip: " + fe.message(), stop_))
              break;
            continue;
          }
          return platform::err(fork.error());
        }
        shared_.status.set_rolled_back_to(fork->height);
        set_tip(*fork);
        continue;
      }
      return platform::err(pass_end.error());
    }
    return TaskEnd{};
  }

 private:
  void set_tip(const BlockRef& t) {
    tip_ = t;
  }

  SyncResult<PassEnd> pass() {
    // Taken before anything is read, so that work queued during the pass ends its mempool wait.
    const std::stop_token wake = shared_.scan_wake.token();
    // Likewise for the local view's next tip, which ends a wait for the view to catch up with the node.
    const std::stop_token moved = chain_.view_tip_moves();
    pinning_ = true;
    auto pinned = chain_.pin();
    if (!pinned) return platform::err(SyncError::of_chain(pinned.error()));
    pinning_ = false;
    SyncView& view = **pinned;
    const BlockRef view_tip = view.tip();
    // A view below a wallet tip that the node still holds on its best chain trails the node: it is
    // waited for, not taken for a reorganisation.
    if (view_tip.height < tip_.height) {
      auto on_node = chain_.node_block_hash_at(tip_.height);
      if (!on_node) return platform::err(SyncError::of_chain(on_node.error()));
      if (*on_node && **on_node == tip_.hash) {
        auto above = chain_.node_block_hash_at(saturating_next(tip_.height));
        if (!above) return platform::err(SyncError::of_chain(above.error()));
        if (!*above) {
          // At the node's tip: as caught up as a view at that tip would show.
          auto full = store_.fully_scanned_height();
          if (!full) return platform::err(SyncError::of_store(full.error()));
          shared_.status.set_tip_height(tip_.height);
          shared_.status.set_fully_synced_height(*full);
          shared_.status.set_caught_up();
          shared_.status.set_rolled_back_to(std::nullopt);
          // The mempool is the node's now, not once the read state has caught up.
          return stream_mempool(tip_, wake, MempoolTip::Node, true);
        }
        if (!idle_until_view_moves(moved)) return PassEnd{PassEnd::Kind::Stopped};
        return PassEnd{};
      }
    }
    const bool changed = view_tip != tip_;
    if (changed) {
      platform::log::info(kTasksTarget, "New chain tip: " + std::to_string(view_tip.height) + " " +
                                       display_hash(view_tip.hash));
      shared_.recovery_boundary.raise(recent_window_start(0, view_tip.height));
      shared_.status.set_tip_height(view_tip.height);
      // A tip the view itself holds needs no search (initialisation may hand over a tip that the
      // wallet's locator cannot place).
      auto at_tip = view.block_hash_at(tip_.height);
      if (!at_tip) return platform::err(SyncError::of_chain(at_tip.error()));
      auto fork = (*at_tip && **at_tip == tip_.hash) ? SyncResult<BlockRef>(tip_) : view.find_fork_point(tip_);
      if (!fork) return platform::err(fork.error());
      if (fork->height > view_tip.height) platform::panic("assertion failed: fork_point.height() <= current_tip.height()");
      if (*fork != tip_) {
        if (fork->height >= tip_.height) platform::panic("assertion failed: fork_point.height() < prev_tip.height()");
        platform::log::info(kTasksTarget, "Chain reorg detected, rewinding to " + std::to_string(fork->height) + " " +
                                         display_hash(fork->hash));
        // Published before the store rolls back: a send that finds its anchor gone meanwhile can say why.
        shared_.status.set_rolled_back_to(fork->height);
        auto reached = store_.require_wallet_block_at(fork->height);
        if (!reached) return platform::err(reached.error());
        shared_.status.set_rolled_back_to(reached->height);
        set_tip(*reached);
      }
      while (tip_.height < view_tip.height) {
        if (stop_.stop_requested()) return PassEnd{PassEnd::Kind::Stopped};
        const std::uint32_t h = tip_.height + 1;
        // A backlog (a start behind the node, a burst of blocks) is scanned in batches as history recovery
        // scans, one write per batch; a single new block takes the one-block step.
        const std::uint32_t batch = std::max<std::uint32_t>(options_.batch_size, 1);
        if (view_tip.height - tip_.height > 1 && batch > 1) {
          const std::uint32_t last = tip_.height + std::min(view_tip.height - tip_.height, batch);
          auto step = view.scan_range(ScanRange(h, last + 1, ScanPriority::ChainTip), divergence_, batch);
          if (!step) return platform::err(step.error());
          if (step->kind == StepOutcome::Kind::Reached) return PassEnd{PassEnd::Kind::Reached, step->height};
          if (step->kind == StepOutcome::Kind::BeyondViewTip)
            return platform::err(SyncError::of_chain(ChainError::view_expired("block " + std::to_string(h - 1) +
                                                                              " left the pinned view")));
          auto hash = view.block_hash_at(last);
          if (!hash) return platform::err(SyncError::of_chain(hash.error()));
          if (!*hash)
            return platform::err(SyncError::of_chain(ChainError::view_expired("block " + std::to_string(last) +
                                                                              " left the pinned view")));
          auto w = store_.write_chain_tip(last);
          if (!w) return platform::err(SyncError::of_store(w.error()));
          set_tip(BlockRef{**hash, last});
          shared_.data_notify.notify();
          continue;
        }
        auto step = view.scan_block_at(h, divergence_);
        if (!step) return platform::err(step.error());
        if (step->first.kind == StepOutcome::Kind::Reached) return PassEnd{PassEnd::Kind::Reached, step->first.height};
        if (step->second.height != h) platform::panic("assertion failed: block height follows the wallet tip");
        auto w = store_.write_chain_tip(h);
        if (!w) return platform::err(SyncError::of_store(w.error()));
        set_tip(step->second);
      }
      shared_.data_notify.notify();
    }
    if (divergence_ && view_tip.height >= *divergence_) return PassEnd{PassEnd::Kind::Reached, *divergence_};
    auto recent = scan_recent_ranges(view);
    if (!recent) return platform::err(recent.error());
    if (*recent) return **recent;
    auto full = store_.fully_scanned_height();
    if (!full) return platform::err(SyncError::of_store(full.error()));
    shared_.status.set_fully_synced_height(*full);
    shared_.status.set_caught_up();
    shared_.status.set_rolled_back_to(std::nullopt);
    auto node = chain_.node_tip();
    if (!node) return platform::err(SyncError::of_chain(node.error()));
    if (*node && (*node)->hash == view_tip.hash) {
      // The read state is a local copy of the node's: after a start it may still show the tip the wallet
      // stopped at while the node already holds the blocks mined since. A node ahead of the view is not
      // taken for being at its tip: the view's next move is waited for, while the view keeps moving, since
      // its pins can lag its moves a little. But a view need not reach the node's tip (one that holds only
      // finalized blocks stays below it, and one without a signal of its moves cannot be waited for at
      // all): a view tip that stayed one whole idle delay is not waited at again, and the mempool is
      // streamed as at any tip. A node that does not answer leaves the read state's word, and the mempool
      // feed reports the outage.
      auto above = chain_.node_block_hash_at(saturating_next(view_tip.height));
      const bool node_ahead = above && *above;
      if (node_ahead && moved.stop_possible() && waited_out_at_ != view_tip) {
        if (changed) std::this_thread::yield();
        if (!idle_until_view_moves(moved)) return PassEnd{PassEnd::Kind::Stopped};
        if (moved.stop_requested()) return PassEnd{};
        waited_out_at_ = view_tip;
      }
      // The view's next tip ends the stream too: the blocks it takes in are scanned at once, not at the
      // feed's next look at the node.
      const EitherStop wake_or_move(wake, moved);
      return stream_mempool(view_tip, wake_or_move.token(), MempoolTip::View,
                            above && !*above && node_holds(view_tip));
    }
    if (changed) std::this_thread::yield();
    if (!idle_until_view_moves(moved)) return PassEnd{PassEnd::Kind::Stopped};
    return PassEnd{};
  }

  // The idle delay while the node is ahead of the pinned view, cut short once the local view's tip moves:
  // the blocks the follower is still taking in are scanned as they come. False when stopped.
  bool idle_until_view_moves(const std::stop_token& moved) {
    const EitherStop either(stop_, moved);
    (void)clock_.sleep_for(options_.idle_delay, either.token());
    return !stop_.stop_requested();
  }

  // Queued ranges at or below the wallet tip and at or above the recovery boundary: history recovery
  // never scans there and new blocks never revisit them, so a range queued there while the wallet runs
  // (an account added with its birthday in that window) is scanned here, before the mempool is watched.
  // A pass end when the scan reached the consensus divergence height.
  SyncResult<std::optional<PassEnd>> scan_recent_ranges(SyncView& view) {
    std::optional<ScanRange> last;
    for (;;) {
      if (stop_.stop_requested()) return std::optional<PassEnd>(PassEnd{PassEnd::Kind::Stopped});
      auto queue = store_.scan_queue();
      if (!queue) return platform::err(SyncError::of_store(queue.error()));
      auto part = select_recent_range(*queue, shared_.recovery_boundary.load(), saturating_next(tip_.height));
      // A range the last scan left queued is not retried in this pass.
      if (!part || (last && *part == *last)) return std::optional<PassEnd>();
      platform::log::info(kTasksTarget, "Scanning queued range " + part->text() + " below the wallet tip");
      auto step = view.scan_range(*part, divergence_, std::max<std::uint32_t>(options_.batch_size, 1));
      if (!step) return platform::err(step.error());
      if (step->kind == StepOutcome::Kind::Reached)
        return std::optional<PassEnd>(PassEnd{PassEnd::Kind::Reached, step->height});
      shared_.data_notify.notify();
      last = part;
    }
  }

  // Whether the node itself holds `tip` on its best chain; false when it does not answer.
  bool node_holds(const BlockRef& tip) {
    auto at = chain_.node_block_hash_at(tip.height);
    return at && *at && **at == tip.hash;
  }

  // Whose tip ends the mempool stream: the pinned view's, or the node's own while the view trails it.
  enum class MempoolTip : std::uint8_t { View, Node };

  // `at_node_tip`: the node itself confirmed `tip` as its best tip, which is what the proving-cache
  // warm-up waits for (a start with a backlog catches up first).
  SyncResult<PassEnd> stream_mempool(const BlockRef& tip, const std::stop_token& wake, MempoolTip by,
                                     bool at_node_tip) {
    auto feed = by == MempoolTip::Node ? chain_.mempool_at_node_tip(tip) : chain_.mempool(tip);
    platform::log::info(kTasksTarget, "Reached chain tip, streaming mempool");
    shared_.resend_wake.notify();
    if (at_node_tip) shared_.reached_node_tip->notify();
    const EitherStop until(stop_, wake);
    for (;;) {
      if (stop_.stop_requested()) return PassEnd{PassEnd::Kind::Stopped};
      // A wake-up ends the stream like a tip change: the next pass looks at the queue.
      auto item = feed->next(until.token());
      if (!item) return platform::err(SyncError::of_chain(item.error()));
      if (!*item) return stop_.stop_requested() ? PassEnd{PassEnd::Kind::Stopped} : PassEnd{};
      platform::log::info(kTasksTarget, "Scanning mempool tx " + display_hash((*item)->txid));
      // The store keeps only what pays, funds or spends an account, transparent outputs to its addresses included.
      auto stored = store_.store_mempool_transaction(**item);
      if (!stored) return platform::err(SyncError::of_store(stored.error()));
      shared_.data_notify.notify();
    }
  }

  SyncChain& chain_;
  SyncStore& store_;
  SyncShared& shared_;
  BlockRef tip_;
  std::optional<std::uint32_t> divergence_;
  const std::stop_token& stop_;
  const TaskOptions& options_;
  const platform::Clock& clock_;
  Retrier retrier_;
  DivergenceRecovery rec_;
  bool pinning_ = false;
  // The view tip at which the last wait for the view to reach the node's tip ran out without a move.
  std::optional<BlockRef> waited_out_at_;
};

}  // namespace

std::string consensus_divergence_warning(std::uint32_t height) {
  return i18n::localize("warn-init-consensus-divergence-reached", {{"height", std::to_string(height)}});
}

std::string compact_duration(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

SyncResult<BlockRef> roll_back_diverged_tree(SyncStore& store, const BlockRef& tip, DivergenceRecovery& rec) {
  auto birthday = store.wallet_birthday();
  if (!birthday) return platform::err(SyncError::of_store(birthday.error()));
  const std::uint32_t b = birthday->value_or(0);
  if (!rec.active) {
    rec.active = true;
    rec.observed_at = tip.height;
  }
  if (rec.attempts >= DIVERGENCE_ATTEMPTS) return platform::err(SyncError::tree_diverged(rec.observed_at, tip.height, b));
  const std::uint32_t depth = DIVERGENCE_DEPTHS[rec.attempts];
  ++rec.attempts;
  const std::uint32_t below = tip.height > depth ? tip.height - depth : 0;
  const std::uint32_t target = std::max(b, below);
  if (target >= tip.height) return platform::err(SyncError::tree_diverged(rec.observed_at, tip.height, b));
  auto reached = store.require_wallet_block_at(target);
  if (!reached) return platform::err(reached.error());
  if (reached->height >= tip.height)
    return platform::err(SyncError::tree_diverged(rec.observed_at, reached->height, b));
  return *reached;
}

SyncResult<BlockRef> recover_from_conflict(SyncChain& chain, SyncStore& store, std::uint32_t conflict_height) {
  const std::uint32_t below = conflict_height > 0 ? conflict_height - 1 : 0;
  auto hash = store.read_block_hash(below);
  if (!hash) return platform::err(SyncError::of_store(hash.error()));
  if (!*hash) {
    auto birthday = store.wallet_birthday();
    if (!birthday) return platform::err(SyncError::of_store(birthday.error()));
    return platform::err(SyncError::diverged_below_birthday(birthday->value_or(0)));
  }
  auto view = chain.pin();
  if (!view) return platform::err(SyncError::of_chain(view.error()));
  auto fork = (*view)->find_fork_point(BlockRef{**hash, below});
  if (!fork) return platform::err(fork.error());
  return store.require_wallet_block_at(fork->height);
}

std::optional<ScanRange> select_initial_scan_range(const std::vector<ScanRange>& queue, std::uint32_t tip,
                                                   std::uint32_t w) {
  for (const auto& r : queue) {
    auto clipped = r.truncate_end(saturating_next(tip));
    if (!clipped) continue;
    if (clipped->priority() == ScanPriority::Verify) return clipped;
    if (clipped->priority() > ScanPriority::Scanned)
      if (auto part = clipped->truncate_start(w)) return part;
  }
  return std::nullopt;
}

SyncResult<std::unique_ptr<SyncView>> reconcile_wallet_tip(SyncChain& chain, SyncStore& store, SyncShared& shared,
                                                           const std::stop_token& stop) {
  if (!chain.reconciles_wallet_tip()) return std::unique_ptr<SyncView>();
  auto stored = store.latest_block();
  if (!stored) return platform::err(SyncError::of_store(stored.error()));
  if (!*stored) return std::unique_ptr<SyncView>();
  auto view = chain.pin_caught_up(stop);
  if (!view) return platform::err(SyncError::of_chain(view.error()));
  // The view's fork-point search reads the birthday floor, sends the locator, and steps back ten
  // blocks at a time down to the floor when the locator finds nothing.
  auto resume = (*view)->find_fork_point(**stored);
  if (!resume) return platform::err(resume.error());
  if (*resume != **stored) {
    auto reached = store.require_wallet_block_at(resume->height);
    if (!reached) return platform::err(reached.error());
    shared.status.set_rolled_back_to(reached->height);
  }
  return std::move(*view);
}

SyncResult<InitialHandOver> initialize_sync(SyncChain& chain, SyncStore& store, SyncShared& shared,
                                            std::optional<std::uint32_t> divergence_height,
                                            const std::stop_token& stop, const TaskOptions& options) {
  const platform::Clock& clock = *options.clock;
  Retrier retrier(clock);
  platform::log::info(kTasksTarget, "Initializing wallet for syncing");
  // A view pinned by the reconciliation is the first round's view.
  auto reconciled = reconcile_wallet_tip(chain, store, shared, stop);
  if (!reconciled) return platform::err(reconciled.error());
  std::unique_ptr<SyncView> carried = std::move(*reconciled);
  // Pool by pool: a pool's roots are stored before the next pool's are read.
  for (const ShieldedProtocol pool : {ShieldedProtocol::Velmont, ShieldedProtocol::Tesmara, ShieldedProtocol::Harvenel}) {
    for (;;) {
      if (stop.stop_requested()) return platform::err(SyncError::of_chain(ChainError::source_unavailable("stopped")));
      auto roots = chain.subtree_roots(pool);
      if (!roots) {
        // The same rule as for pins: a node that is starting up or restarting is waited for.
        const SyncError e = SyncError::of_chain(roots.error());
        if (!pin_retryable(roots.error())) return platform::err(e);
        (void)retrier.retry("Could not read the node's subtree roots; retrying: " + e.message(), stop);
        continue;
      }
      platform::log::info(kStepsTarget, subtree_count_line(pool, roots->count));
      auto put = store.put_subtree_roots(*roots);
      if (!put) return platform::err(SyncError::of_store(put.error()));
      break;
    }
  }
  auto stored = store.latest_block();
  if (!stored) return platform::err(SyncError::of_store(stored.error()));
  for (;;) {
    if (stop.stop_requested()) return platform::err(SyncError::of_chain(ChainError::source_unavailable("stopped")));
    auto pinned = carried ? ChainRes<std::unique_ptr<SyncView>>(std::move(carried)) : chain.pin();
    if (!pinned) {
      const SyncError e = SyncError::of_chain(pinned.error());
      if (!pin_retryable(pinned.error())) return platform::err(e);
      (void)retrier.retry("Chain view became stale during initial scan, re-pinning to the current tip: " + e.message(),
                          stop);
      continue;
    }
    SyncView& view = **pinned;
    const BlockRef tip = view.tip();
    // The local read state trails the node after a start (it takes in the node's recent blocks one by
    // one); a wallet tip above it that the node holds on its best chain is handed over as it is, instead
    // of handing over the read state's tip and scanning every block between the two again.
    if (*stored && (*stored)->height > tip.height) {
      auto on_node = chain.node_block_hash_at((*stored)->height);
      if (on_node && *on_node && **on_node == (*stored)->hash) {
        platform::log::info(kTasksTarget, "Wallet tip " + std::to_string((*stored)->height) +
                                         " is on the node's best chain; the local read state (at " +
                                         std::to_string(tip.height) + ") will catch up");
        shared.status.set_tip_height((*stored)->height);
        auto full = store.fully_scanned_height();
        if (!full) return platform::err(SyncError::of_store(full.error()));
        shared.status.set_fully_synced_height(*full);
        const std::uint32_t w = recent_window_start(0, (*stored)->height);
        platform::log::info(kTasksTarget,
                            "Initial boundary between recovery and steady-state sync is " + std::to_string(w));
        shared.recovery_boundary.raise(w);
        return InitialHandOver{**stored, w};
      }
    }
    platform::log::info(kTasksTarget, "Latest block height is " + std::to_string(tip.height));
    auto w1 = store.write_chain_tip(tip.height);
    if (!w1) return platform::err(SyncError::of_store(w1.error()));
    shared.status.set_tip_height(tip.height);
    const std::uint32_t w = recent_window_start(0, tip.height);
    auto queue = store.scan_queue();
    if (!queue) return platform::err(SyncError::of_store(queue.error()));
    if (auto r = select_initial_scan_range(*queue, tip.height, w)) {
      // The range is one batch: one stream of blocks, one decryption batch, one write.
      auto step = view.scan_range(*r, divergence_height, r->len());
      if (step && step->kind == StepOutcome::Kind::BeyondViewTip) continue;
      if (!step) {
        const SyncError& e = step.error();
        if (!e.is_transient_chain()) return platform::err(e);
        // Every round pins at the then-current tip, so a stale view is waited out without a limit.
        platform::log::warn(kTasksTarget,
                            "Chain view became stale during initial scan, re-pinning to the current tip: " + e.message());
        (void)clock.sleep_for(kRepinDelay, stop);
        continue;
      }
    } else if (tip.height != 0) {
      auto held = store.read_block_hash(tip.height);
      if (!held) return platform::err(SyncError::of_store(held.error()));
      if (!*held) {
        auto header = view.has_block_header_at(tip.height);
        if (header && !*header)
          return platform::err(SyncError::of_chain(ChainError::backend(
              "chain view did not return its own tip block at height " + std::to_string(tip.height))));
        auto one = header ? view.scan_block_at(tip.height, divergence_height)
                          : SyncResult<std::pair<StepOutcome, BlockRef>>(platform::err(SyncError::of_chain(header.error())));
        if (!one) {
          if (!one.error().is_transient_chain()) return platform::err(one.error());
          platform::log::warn(kTasksTarget,
                              "Best-effort tip scan during initialize failed; steady_state will populate metadata "
                              "once the indexer catches up: " + one.error().message());
        }
      }
    }
    auto full = store.fully_scanned_height();
    if (!full) return platform::err(SyncError::of_store(full.error()));
    shared.status.set_fully_synced_height(*full);
    platform::log::info(kTasksTarget,
                        "Initial boundary between recovery and steady-state sync is " + std::to_string(w));
    shared.recovery_boundary.raise(w);
    return InitialHandOver{tip, w};
  }
}

SyncResult<TaskEnd> steady_state(SyncChain& chain, SyncStore& store, SyncShared& shared, BlockRef initial_tip,
                                 std::optional<std::uint32_t> divergence_height, const std::stop_token& stop,
                                 const TaskOptions& options) {
  const platform::log::Span span = platform::log::info_span(kTasksTarget, "steady_state");
  const platform::log::SpanGuard entered = span.enter();
  SteadyState task(chain, store, shared, initial_tip, divergence_height, stop, options);
  return task.run();
}

SyncResult<TaskEnd> recover_history(SyncChain& chain, SyncStore& store, SyncShared& shared,
                                    std::optional<std::uint32_t> divergence_height, const std::stop_token& stop,
                                    const TaskOptions& options) {
  const platform::log::Span span = platform::log::info_span(kTasksTarget, "recover_history");
  const platform::log::SpanGuard entered = span.enter();
  const platform::Clock& clock = *options.clock;
  const std::uint32_t batch_size = std::max<std::uint32_t>(options.batch_size, 1);
  platform::log::info(kTasksTarget, "History recovery sync task started");
  // The idle timer ticks every period from the start, its first tick taken at once. A tick that fell due
  // while the task was busy fires at once, and the next one follows a full period after it.
  auto next_tick = clock.now() + options.recovery_idle;
  while (!stop.stop_requested()) {
    // Taken before the queue is read: a range queued after the read ends the idle wait at once.
    const std::stop_token wake = shared.scan_wake.token();
    const std::uint32_t boundary = shared.recovery_boundary.load();
    auto queue = store.scan_queue();
    if (!queue) return platform::err(SyncError::of_store(queue.error()));
    auto current = select_recovery_range(*queue, boundary);
    if (!current) {
      platform::log::debug(kTasksTarget, "No scan ranges, sleeping");
      const auto now = clock.now();
      if (now >= next_tick) {
        next_tick = now + options.recovery_idle;
        continue;
      }
      const EitherStop until(stop, wake);
      if (clock.sleep_until(next_tick, until.token())) next_tick += options.recovery_idle;
      continue;
    }
    std::optional<ScanRange> remainder = current;
    while (remainder && !stop.stop_requested()) {
      auto [batch, rest] = next_batch(*remainder, batch_size);
      std::uint32_t attempt = 0;
      SyncResult<StepOutcome> step = StepOutcome::scanned();
      for (;;) {
        if (stop.stop_requested()) return TaskEnd{};
        auto view = chain.pin();
        if (!view) return platform::err(SyncError::of_chain(view.error()));
        step = (*view)->scan_range(batch, divergence_height, batch_size);
        // The view's tip moved below the batch (the step logged it): re-pinned like a stale view.
        if (step && step->kind == StepOutcome::Kind::BeyondViewTip) {
          if (!clock.sleep_for(kRepinDelay, stop)) return TaskEnd{};
          continue;
        }
        if (step) break;
        const SyncError& e = step.error();
        if (e.is_transient_chain()) {
          platform::log::warn(kTasksTarget, "History recovery chain view became unavailable; re-pinning before retrying " +
                                           batch.text() + ": " + e.message());
          if (!clock.sleep_for(kRepinDelay, stop)) return TaskEnd{};
          continue;
        }
        if (e.is_tree_divergence() && attempt < kHistoryDivergenceAttempts) {
          const auto delay = kDivergenceRetry[attempt];
          platform::log::warn(kTasksTarget, "History recovery hit a note commitment tree divergence scanning " +
                                           batch.text() + "; waiting " + compact_duration(delay) +
                                           " for steady-state sync to repair it (attempt " +
                                           std::to_string(attempt + 1) + " of 5): " + e.message());
          if (!clock.sleep_for(delay, stop)) return TaskEnd{};
          ++attempt;
          continue;
        }
        return platform::err(e);
      }
      shared.data_notify.notify();
      if (step->kind == StepOutcome::Kind::Reached) break;
      auto full = store.fully_scanned_height();
      if (!full) return platform::err(SyncError::of_store(full.error()));
      shared.status.set_fully_synced_height(*full);
      auto again = store.scan_queue();
      if (!again) return platform::err(SyncError::of_store(again.error()));
      if (options.on_pass) options.on_pass(BlockRef{{}, batch.end()});
      if (more_urgent_queued(*again, batch.priority())) break;
      remainder = rest;
    }
  }
  return TaskEnd{};
}

}  // namespace kirrow_core::sync
