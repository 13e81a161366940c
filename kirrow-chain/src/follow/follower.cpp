// The chain-following tasks and their start-up.
#include "kirrow_chain/follow/follower.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <future>

#include "kirrow_chain/follow/set_aside.hpp"
#include "norla_state/request.hpp"
#include "norla_state/service/read_only.hpp"
#include "platform/channel/stop_wake.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/thread_name.hpp"

namespace kirrow_chain::follow {

namespace ic = norla_rpc::indexer_client;
namespace ct = norla_state::service::chain_tip;
namespace nfs = norla_state::service::non_finalized_state;
namespace log = platform::log;
using norla_chain::block::Hash;
using norla_chain::block::Height;

// ---- stream_started ----

struct StreamStartedReceiver::State {
  mutable platform::Mutex mutex;
  bool started GUARDED_BY(mutex) = false;
  bool sender_gone GUARDED_BY(mutex) = false;
  std::stop_source changed;
};

bool StreamStartedReceiver::started() const {
  platform::MutexLock lock(state_->mutex);
  return state_->started;
}
bool StreamStartedReceiver::sender_gone() const {
  platform::MutexLock lock(state_->mutex);
  return state_->sender_gone;
}
std::stop_token StreamStartedReceiver::changed_token() const { return state_->changed.get_token(); }

StreamStartedSender::StreamStartedSender() : state_(std::make_shared<StreamStartedReceiver::State>()) {}
StreamStartedSender::~StreamStartedSender() {
  if (!state_) return;
  {
    platform::MutexLock lock(state_->mutex);
    state_->sender_gone = true;
  }
  state_->changed.request_stop();
}
void StreamStartedSender::set_started() {
  {
    platform::MutexLock lock(state_->mutex);
    if (state_->started) return;
    state_->started = true;
  }
  state_->changed.request_stop();
}

// ---- tip publication ----

void TipPublisher::set_finalized_tip(std::optional<ct::TipBlock> tip) {
  platform::MutexLock lock(mutex_);
  sender_.set_finalized_tip(std::move(tip));
}
void TipPublisher::set_best_non_finalized_tip(std::optional<ct::TipBlock> tip) {
  platform::MutexLock lock(mutex_);
  sender_.set_best_non_finalized_tip(std::move(tip));
}
void TipPublisher::mark_stream_started(StreamStartedSender& started) {
  platform::MutexLock lock(mutex_);
  started.set_started();
}
bool TipPublisher::set_finalized_tip_unless_started(std::optional<ct::TipBlock> tip,
                                                    const StreamStartedReceiver& started) {
  platform::MutexLock lock(mutex_);
  if (started.started()) return false;
  sender_.set_finalized_tip(std::move(tip));
  return true;
}

// ---- waits ----

namespace {

// A stop token that fires when either source does.
class AnyStop {
 public:
  AnyStop(std::stop_token a, std::stop_token b)
      : a_(std::move(a), Request{&source_}), b_(std::move(b), Request{&source_}) {}
  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Request {
    std::stop_source* s;
    void operator()() const { s->request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<Request> a_;
  std::stop_callback<Request> b_;
};

// A plain timer that `stop` cuts short; false when stopped.
bool pause(std::chrono::milliseconds d, const std::stop_token& stop) {
  (void)platform::channel::sleep_for(d, stop);
  return !stop.stop_requested();
}

std::array<std::uint8_t, 32> display(const Hash& h) { return ic::reversed(h.bytes); }

// A block without a coinbase height cannot be verified semantically; the node never sends one.
std::optional<norla_state::SemanticallyVerifiedBlock> verified(std::shared_ptr<const norla_chain::block::Block> block,
                                                              const Hash& hash) {
  if (!block->coinbase_height()) return std::nullopt;
  return norla_state::request::semantically_verified_block_new(std::move(block), hash);
}

}  // namespace

// ---- node tips ----

void NodeTipMailbox::post(const Hash& hash) {
  platform::MutexLock lock(mu_);
  tip_ = hash;
  ++posts_;
  wake_.request_stop();
  wake_ = std::stop_source();
}

std::pair<std::optional<Hash>, std::uint64_t> NodeTipMailbox::latest() const {
  platform::MutexLock lock(mu_);
  return {tip_, posts_};
}

std::stop_token NodeTipMailbox::wake_token() const {
  platform::MutexLock lock(mu_);
  return wake_.get_token();
}

namespace {

// The local best chain does not end at `hash`, but the local state holds that block.
bool behind_node_tip(const nfs::NonFinalizedState& state, const Hash& hash) {
  const auto best = state.best_chain();
  if (!best || best->is_empty() || best->non_finalized_tip_hash() == hash) return false;
  return state.any_chain_contains(hash) || held_aside(state, hash);
}

}  // namespace

// ---- ChainFollower ----

ChainFollower::ChainFollower(ic::IndexerClient client, norla_state::service::finalized_state::FinalizedDatabase db,
                             nfs::NonFinalizedState state, std::shared_ptr<TipPublisher> tips,
                             norla_state::service::WatchSender<nfs::NonFinalizedState> state_sender,
                             StreamStartedSender started, FollowerTimeouts timeouts)
    : client_(std::move(client)),
      db_(std::move(db)),
      state_(std::move(state)),
      tips_(std::move(tips)),
      state_sender_(std::move(state_sender)),
      started_(std::move(started)),
      timeouts_(timeouts) {}

void ChainFollower::catch_up_with_primary(bool force) const {
  if (catch_up_gate_ && !catch_up_gate_->due(force)) return;
  // A failure has been logged by the database; the reads go on with what the secondary holds.
  (void)db_.db().try_catch_up_with_primary();
}

namespace {
std::optional<ct::TipBlock> tip_block_of(const norla_state::service::finalized_state::FinalizedDatabase& db) {
  const auto tip = db.tip_height_and_hash();
  if (!tip) return std::nullopt;
  auto block = db.block_at(tip->first);
  if (!block.ok() || !block.value()) return std::nullopt;
  auto v = verified(block.value(), tip->second);
  if (!v) return std::nullopt;
  return ct::TipBlock::from_semantically_verified(*v);
}
}  // namespace

std::optional<ct::TipBlock> ChainFollower::finalized_tip_block() const { return tip_block_of(db_); }

void ChainFollower::prune_finalized_blocks() {
  const std::uint32_t finalized = db_.tip_height().value_or(Height(0)).value;
  for (auto best = state_.best_chain(); best && best->non_finalized_root_height().value <= finalized;
       best = state_.best_chain()) {
    log::trace(kSyncTarget, "finalizing block past the reorg limit");
    (void)state_.finalize();
  }
}

platform::Status<norla_state::ValidateContextError> ChainFollower::commit(
    const norla_state::SemanticallyVerifiedBlock& block) {
  const Hash finalized = db_.tip_hash_or_zero();
  if (block.block->header->previous_block_hash == finalized) {
    prune_finalized_blocks();
    return state_.commit_new_chain(block, db_);
  }
  auto committed = state_.commit_block(block, db_);
  if (committed.ok()) prune_finalized_blocks();
  return committed;
}

platform::Status<norla_state::ValidateContextError> ChainFollower::commit_and_publish(
    const norla_state::SemanticallyVerifiedBlock& block) {
  auto committed = commit(block);
  if (!committed.ok()) return committed;
  publish_committed();
  return {};
}

void ChainFollower::publish_committed() {
  (void)state_sender_.send(state_);
  const auto best = state_.best_chain();
  if (!best) platform::panic("unexpected empty non-finalized state: must commit at least one block before updating channels");
  if (best->is_empty() || !best->tip_block())
    platform::panic("unexpected empty chain: must commit at least one block before updating channels");
  tips_->set_best_non_finalized_tip(ct::TipBlock::from_contextually_verified(*best->tip_block()));
}

void ChainFollower::publish_best_tip() {
  (void)state_sender_.send(state_);
  const auto best = state_.best_chain();
  if (best && !best->is_empty() && best->tip_block())
    tips_->set_best_non_finalized_tip(ct::TipBlock::from_contextually_verified(*best->tip_block()));
}

bool ChainFollower::follow_node_tip(const Hash& hash) {
  if (!behind_node_tip(state_, hash)) return false;
  // A block the node took back (`reconsiderblock`) returns with the runs it was set aside with.
  const EndOutcome ended = end_best_chain_at(state_, db_, hash);
  if (ended.restore_error) {
    log::warn(kSyncTarget, "failed to restore blocks the node's best chain holds again",
              {{"error", *ended.restore_error}, {"hash", hash.to_string()}});
  }
  if (!ended.changed) return false;
  log::info(kSyncTarget, "following the node's best tip without a new block", {{"hash", hash.to_string()}});
  publish_best_tip();
  return true;
}

bool ChainFollower::holds_aside(const Hash& hash) const { return held_aside(state_, hash); }

bool ChainFollower::restore_parent_of(const norla_state::SemanticallyVerifiedBlock& block) {
  const Hash& parent = block.block->header->previous_block_hash;
  const RestoreOutcome back = restore_set_aside(state_, db_, parent);
  if (back.error) {
    log::warn(kSyncTarget, "failed to restore the blocks a new block of the node builds on",
              {{"error", *back.error}, {"hash", block.hash.to_string()}});
  }
  if (back.runs == 0) return false;
  log::info(kSyncTarget, "restored set-aside blocks the node builds on", {{"hash", block.hash.to_string()}});
  return !back.error;
}

// ---- bridging ----

namespace {

// The blocks a bridge asks for at once: the node answers them side by side while the follower commits the
// ones before, and the follower publishes once per window.
constexpr std::uint32_t kBridgeWindow = 16;

using Fetched = ic::CallOutcome<ic::BlockAndHash>;

// The block at `height`, or why there is none (nullopt when stopped).
std::optional<platform::Result<norla_state::SemanticallyVerifiedBlock, ic::Status>> decoded(const Fetched& fetched) {
  using Kind = Fetched::Kind;
  switch (fetched.kind) {
    case Kind::Stopped:
      return std::nullopt;
    case Kind::TimedOut:
      return platform::err(ic::Status::of(ic::StatusCode::DeadlineExceeded, "get_block request timed out"));
    case Kind::Failed:
      return platform::err(fetched.status);
    case Kind::Ok:
      break;
  }
  if (auto converted = ic::convert_block_message(*fetched.value))
    if (auto next = verified(converted->first, converted->second)) return std::move(*next);
  return platform::err(ic::Status::of(ic::StatusCode::Internal, "failed to decode block from get_block response"));
}

}  // namespace

void bridge_finalized_gap(ChainFollower& follower, const norla_state::SemanticallyVerifiedBlock& block,
                          std::stop_token stop) {
  if (follower.state().best_chain()) return;
  if (block.block->header->previous_block_hash == follower.db().tip_hash_or_zero()) return;
  const std::uint32_t target = block.height.value;
  for (;;) {
    if (stop.stop_requested()) return;
    follower.catch_up_with_primary();
    follower.prune_finalized_blocks();
    std::optional<std::uint32_t> tip;
    if (auto h = follower.db().tip_height()) tip = h->value;
    if (auto best = follower.state().best_chain(); best && !best->is_empty()) {
      tip = std::max(tip.value_or(0), best->non_finalized_tip_height().value);
    }
    if (!tip || *tip >= Height::MAX_VALUE) return;
    const std::uint32_t next_height = *tip + 1;
    if (next_height >= target) return;

    // The window's requests run together; each is waited for in height order, and all are joined before
    // the window ends, whatever happens to the ones before.
    const std::uint32_t count = std::min(kBridgeWindow, target - next_height);
    std::vector<std::future<Fetched>> window;
    window.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      window.push_back(std::async(std::launch::async, [&follower, height = next_height + i, stop] {
        return follower.client().get_block(ic::height_request(height), follower.timeouts().get_block, stop);
      }));
    }
    bool committed_any = false;
    bool stopped = false;
    for (std::uint32_t i = 0; i < count; ++i) {
      const Fetched fetched = window[i].get();
      if (stopped) continue;
      const std::uint32_t height = next_height + i;
      auto next = decoded(fetched);
      if (!next) {
        stopped = true;
        continue;
      }
      if (!next->ok()) {
        log::warn(kSyncTarget,
                  "failed to fetch a block while bridging the finalized gap; will retry on the next subscription",
                  {{"error", next->error().text()}, {"next_height", height}});
        stopped = true;
        continue;
      }
      auto committed = follower.commit(next->value());
      if (!committed.ok()) {
        log::warn(kSyncTarget,
                  "failed to commit a block while bridging the finalized gap; will retry on the next subscription",
                  {{"error", committed.error().message()}, {"next_height", height}});
        stopped = true;
        continue;
      }
      committed_any = true;
    }
    if (committed_any) follower.publish_committed();
    if (stopped) return;
  }
}

// ---- the stream task ----

namespace {
// The most blocks committed before the state is published: the wallet's scan sees the tip only then.
constexpr std::uint32_t kStreamRun = 100;
// How long a run waits for the stream's next block before it is published: the node sends a backlog
// block by block, a little apart, and a run cut at every gap would copy the chain for each block.
constexpr std::chrono::milliseconds kStreamRunGap{20};
}  // namespace

void sync(ChainFollower& follower, std::stop_token stop) {
  const log::Span span = log::info_span(kSyncTarget, "sync");
  const log::SpanGuard entered = span.enter();
  const FollowerTimeouts& t = follower.timeouts();

  follower.catch_up_with_primary();
  if (auto tip = follower.finalized_tip_block()) follower.tips().set_finalized_tip(std::move(tip));

  std::unique_ptr<ic::BlockStream> stream;
  bool refused = false;  // the last subscription was refused: the next one that opens is told
  bool lost = false;     // the node went away (a refused subscription, a stream that broke) since the last one
  const auto went_away = [&] {
    if (!lost && follower.node_returns()) follower.node_returns()->leave();
    lost = true;
  };
  bool started = false;
  std::optional<Hash> last_failed;
  std::uint64_t settling_posts = 0;
  std::chrono::steady_clock::time_point settled_at{};
  // Blocks that follow each other closely are committed as one run and published once, when the stream
  // falls silent for a moment or the run is full, so the chain readers hold is copied once per run rather
  // than per block.
  std::uint32_t unpublished = 0;
  auto flush = [&] {
    if (unpublished == 0) return;
    follower.publish_committed();
    unpublished = 0;
  };
  while (!stop.stop_requested()) {
    const bool draining = unpublished > 0 && unpublished < kStreamRun;
    if (!draining) flush();
    if (!stream) {
      std::vector<std::array<std::uint8_t, 32>> tips;
      for (const auto& chain : follower.state().chain_iter()) tips.push_back(display(chain->non_finalized_tip_hash()));
      auto opened = follower.client().non_finalized_state_change(tips, t.subscribe, stop);
      using Kind = ic::CallOutcome<std::unique_ptr<ic::BlockStream>>::Kind;
      if (opened.kind == Kind::Stopped) return;
      if (opened.kind != Kind::Ok) {
        const ic::Status err = opened.kind == Kind::TimedOut
                                   ? ic::Status::of(ic::StatusCode::DeadlineExceeded,
                                                    "non_finalized_state_change subscription timed out")
                                   : opened.status;
        log::warn(kSyncTarget, "failed to subscribe to non-finalized state changes", {{"err", err.text()}});
        refused = true;
        went_away();
        if (!pause(t.after_failed_subscription, stop)) return;
        continue;
      }
      stream = std::move(*opened.value);
      if (refused) log::info(kSyncTarget, "subscribed to non-finalized state changes again");
      // The node answers again, perhaps as a new process that lost its mempool with the old one.
      if (lost && follower.node_returns()) follower.node_returns()->come_back();
      refused = false;
      lost = false;
    }

    // A node tip that brought no block is followed once it has stayed the node's latest for a moment.
    std::chrono::milliseconds wait = t.stream_silence;
    bool settling = false;
    std::optional<AnyStop> woken;
    if (const auto& mailbox = follower.node_tips()) {
      const std::stop_token wake = mailbox->wake_token();  // before the look, so no post is missed
      const auto [tip, posts] = mailbox->latest();
      if (posts != settling_posts) {
        settling_posts = posts;
        settled_at = std::chrono::steady_clock::now() + NODE_TIP_SETTLE;
      }
      if (tip && behind_node_tip(follower.state(), *tip)) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= settled_at) {
          flush();  // the run is published before the follower moves off its tip
          (void)follower.follow_node_tip(*tip);
        } else {
          wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(settled_at - now));
          settling = true;
        }
      }
      woken.emplace(stop, wake);
    }
    if (draining) wait = std::min(wait, kStreamRunGap);
    // An interrupted or timed-out wait leaves the read in flight; the next one picks it up.
    auto read = stream->next(wait, woken ? woken->token() : stop);
    using R = ic::StreamRead<ic::BlockAndHash>::Kind;
    if (read.kind == R::Stopped) {
      flush();
      if (stop.stop_requested()) return;
      continue;  // a node tip was posted
    }
    if (read.kind == R::TimedOut && draining) {
      flush();
      continue;
    }
    if (read.kind == R::TimedOut && settling) continue;
    if (read.kind == R::TimedOut) {
      log::debug(kSyncTarget, "non-finalized state change stream timed out, re-subscribing");
      stream.reset();
      continue;
    }
    std::optional<std::pair<std::shared_ptr<const norla_chain::block::Block>, Hash>> converted;
    if (read.kind == R::End) {
      log::warn(kSyncTarget, "non-finalized state change stream ended unexpectedly");
      went_away();
    } else if (read.kind == R::Failed) {
      log::warn(kSyncTarget, "error receiving non-finalized state change", {{"err", read.status.text()}});
      went_away();
    } else {
      converted = ic::convert_block_message(*read.item);
      if (!converted) log::warn(kSyncTarget, "received malformed non-finalized state change message");
    }
    if (!converted) {
      flush();
      stream.reset();
      if (!pause(t.after_broken_stream, stop)) return;
      continue;
    }

    auto& [block, hash] = *converted;
    if (!started) {
      follower.tips().mark_stream_started(follower.started());
      started = true;
    }
    if (follower.state().any_chain_contains(hash)) {
      log::debug(kSyncTarget, "non-finalized state already contains block, skipping", {{"hash", hash.to_string()}});
      continue;
    }
    // A block set aside to follow the node's tip is held already; the node's tip decides when it returns.
    if (follower.holds_aside(hash)) {
      log::debug(kSyncTarget, "block is held among the set-aside blocks, skipping", {{"hash", hash.to_string()}});
      continue;
    }
    const auto height = block->coinbase_height();
    if (const auto finalized = follower.db().tip_height(); height && finalized && height->value <= finalized->value) {
      log::debug(kSyncTarget, "skipping block already finalized on secondary", {{"height", height->value}});
      continue;
    }
    auto prepared = verified(block, hash);
    if (!prepared) {
      // Not a block the node would send: treated as a malformed message.
      log::warn(kSyncTarget, "received malformed non-finalized state change message");
      flush();
      stream.reset();
      if (!pause(t.after_broken_stream, stop)) return;
      continue;
    }
    // A block that extends what the follower holds needs no fresh look at the node's files (the finalized
    // tip that a stale look misses only leaves a few more blocks in the local state until the next one);
    // one that does not may build on blocks the node has finalized since.
    const Hash& parent = prepared->block->header->previous_block_hash;
    follower.catch_up_with_primary(!follower.state().any_chain_contains(parent) &&
                                   parent != follower.db().tip_hash_or_zero());
    bridge_finalized_gap(follower, *prepared, stop);
    // The node builds on blocks only while it holds them valid: blocks set aside under it come back.
    (void)follower.restore_parent_of(*prepared);
    auto committed = follower.commit(*prepared);
    if (committed.ok()) {
      ++unpublished;
      last_failed.reset();
      // A node tip posted before this block may be one its successors have passed: it is followed only
      // once it has stayed the latest for a moment after the block.
      settled_at = std::chrono::steady_clock::now() + NODE_TIP_SETTLE;
      continue;
    }
    if (last_failed != hash) {
      log::warn(kSyncTarget, "failed to commit block to non-finalized state",
                {{"error", committed.error().message()}, {"hash", hash.to_string()}});
      last_failed = hash;
    }
    flush();
    stream.reset();
    if (!pause(t.after_broken_stream, stop)) return;
  }
}

// ---- the tip task ----

void follow_chain_tip_changes(ic::IndexerClient client, norla_state::service::finalized_state::FinalizedDatabase db,
                              std::shared_ptr<TipPublisher> tips, StreamStartedReceiver started,
                              const FollowerTimeouts& t, std::stop_token stop,
                              std::shared_ptr<NodeTipMailbox> mailbox) {
  const AnyStop wake(stop, started.changed_token());
  std::unique_ptr<ic::TipStream> stream;
  for (;;) {
    if (stop.stop_requested()) return;
    if (started.started() ? !mailbox : started.sender_gone()) return;
    if (!stream) {
      auto opened = client.chain_tip_change(t.subscribe, stop);
      using Kind = ic::CallOutcome<std::unique_ptr<ic::TipStream>>::Kind;
      if (opened.kind == Kind::Stopped) return;
      if (opened.kind != Kind::Ok) {
        if (opened.kind == Kind::TimedOut) {
          log::warn(kSyncTarget, "timed out subscribing to chain tip changes");
        } else {
          log::warn(kSyncTarget, "failed to subscribe to chain tip changes", {{"err", opened.status.text()}});
        }
        if (!pause(t.after_failed_subscription, stop)) return;
        continue;
      }
      stream = std::move(*opened.value);
    }
    // The stream's end of life and a change of `stream_started` are looked at before the item.
    const bool after_start = started.started();
    auto read = stream->next(t.stream_silence, after_start ? stop : wake.token());
    using R = ic::StreamRead<ic::BlockHashAndHeight>::Kind;
    if (read.kind == R::Stopped) {
      if (stop.stop_requested() || !mailbox) return;
      continue;  // the stream has started: from now on the tips go to the mailbox
    }
    if (read.kind == R::TimedOut) {
      log::debug(kSyncTarget, "chain tip change stream timed out, re-subscribing");
      stream.reset();
      continue;
    }
    if (read.kind == R::Failed || read.kind == R::End) {
      if (read.kind == R::Failed) {
        log::warn(kSyncTarget, "error receiving chain tip change", {{"err", read.status.text()}});
      } else {
        log::warn(kSyncTarget, "chain_tip_change stream ended unexpectedly");
      }
      stream.reset();
      if (!pause(t.after_broken_stream, stop)) return;
      continue;
    }
    if (started.started()) {
      if (!mailbox) return;
      if (read.item && read.item->hash.size() == 32) {
        std::array<std::uint8_t, 32> shown{};
        std::copy(read.item->hash.begin(), read.item->hash.end(), shown.begin());
        mailbox->post(Hash{ic::reversed(shown)});
      }
      continue;
    }
    auto caught_up = db.db().try_catch_up_with_primary();
    if (!caught_up.ok()) {
      log::debug(kSyncTarget, "failed to catch up to the primary database while updating the finalized tip",
                 {{"error", caught_up.error().message}});
      continue;
    }
    auto tip = tip_block_of(db);
    if (!tip) continue;
    // Refused once the stream has started: from then on the tips go to the mailbox.
    if (!tips->set_finalized_tip_unless_started(std::move(tip), started) && !mailbox) return;
  }
}

// ---- start-up ----

struct FollowerTasks::StreamEnd {
  mutable platform::Mutex mu;
  mutable std::condition_variable_any cv;
  std::optional<std::string> how GUARDED_BY(mu);
};

FollowerTasks FollowerTasks::spawn(std::function<void(std::stop_token)> sync_body,
                                   std::function<void(std::stop_token)> tip_body) {
  FollowerTasks tasks;
  tasks.stream_end_ = std::make_shared<StreamEnd>();
  tasks.tip_ = std::jthread(std::move(tip_body));
  tasks.sync_ = std::jthread([body = std::move(sync_body), end = tasks.stream_end_](std::stop_token stop) mutable {
    platform::set_thread_name("chain follower");
    std::string how = platform::catch_panic(
        [&] {
          body(stop);
          return std::string("the chain follower's stream task returned");
        },
        [](const platform::Panic& p) { return p.message(); });
    // What the body owned is released before anyone is told it ended.
    body = nullptr;
    {
      platform::MutexLock lock(end->mu);
      end->how = std::move(how);
    }
    end->cv.notify_all();
  });
  return tasks;
}

std::optional<std::string> FollowerTasks::wait_stream_end(std::stop_token stop) const {
  if (!stream_end_) return std::nullopt;
  platform::UniqueMutexLock lock(stream_end_->mu);
  if (!stream_end_->cv.wait(lock, stop, [&]() REQUIRES(stream_end_->mu) { return stream_end_->how.has_value(); }))
    return std::nullopt;
  return stream_end_->how;
}

void FollowerTasks::abort() {
  if (sync_.joinable()) {
    sync_.request_stop();
    sync_.join();
  }
  if (tip_.joinable()) {
    tip_.request_stop();
    tip_.join();
  }
}

platform::Result<FollowerHandles, FollowerError> start_chain_follower(const StateConfig& config,
                                                                      const norla_chain::parameters::Network& network,
                                                                      const std::string& indexer_address,
                                                                      FollowerTimeouts timeouts,
                                                                      std::stop_token stop) {
  if (config.ephemeral) return platform::err(FollowerError{"standalone read state service cannot be used with ephemeral state"});
  norla_state::Config state_config;
  state_config.cache_dir = config.cache_dir;
  state_config.ephemeral = false;
  state_config.delete_old_database = false;
  auto opening = norla_state::service::spawn_init_read_only(state_config, network);
  auto waited = opening.join(stop);
  if (!waited) {
    // The open still runs and has a secondary directory of its own: it is waited for and closed here, or
    // the process could end first and leave that directory in the temporary folder.
    (void)opening.join();
    return platform::err(FollowerError{"opening the read-only state was stopped"});
  }
  auto joined = std::move(*waited);
  if (!joined.ok()) return platform::err(FollowerError{"the read-only state start-up panicked"});
  if (!joined.value().ok()) return platform::err(FollowerError{joined.value().error().message()});
  auto opened = std::make_shared<norla_state::service::ReadOnlyState>(std::move(joined).value().value());

  nfs::NonFinalizedState state(network);
  auto [sender, best_tip, tip_change] = ct::chain_tip_new(std::nullopt, network);

  auto channel = ic::IndexerChannel::connect("http://" + indexer_address, timeouts.connect, {}, stop);
  if (!channel.ok()) return platform::err(FollowerError{channel.error().message()});
  const ic::IndexerClient client(channel.value());

  StreamStartedSender started;
  StreamStartedReceiver started_rx = started.subscribe();
  auto tips = std::make_shared<TipPublisher>(std::move(sender));
  auto db = opened->db;
  auto state_sender = std::move(opened->non_finalized_sender);

  // The follower lives in the stream task's body: when the task ends, its `stream_started` sender goes.
  auto follower = std::make_shared<ChainFollower>(client, db, std::move(state), tips, std::move(state_sender),
                                                  std::move(started), timeouts);
  auto gate = std::make_shared<CatchUpGate>();
  follower->space_catch_ups(gate);
  auto node_tips = std::make_shared<NodeTipMailbox>();
  follower->watch_node_tips(node_tips);
  auto returns = std::make_shared<NodeReturns>();
  follower->count_node_returns(returns);
  auto tasks = FollowerTasks::spawn(
      [follower = std::move(follower)](std::stop_token task_stop) mutable {
        sync(*follower, std::move(task_stop));
        follower.reset();
      },
      [client, db, tips, started_rx, timeouts, node_tips](std::stop_token task_stop) {
        follow_chain_tip_changes(client, db, tips, started_rx, timeouts, std::move(task_stop), node_tips);
      });

  auto service = std::shared_ptr<const norla_state::service::read::ReadStateService>(opened, &opened->read_service);
  ReadStateHandle read_state(std::move(service), opened, true, std::move(gate));
  auto moves = std::make_shared<TipMoves>();
  best_tip.add_notifier(moves->notifier());
  read_state.set_tip_moves(std::move(moves));
  read_state.set_node_returns(std::move(returns));
  FollowerHandles out{std::move(read_state), std::move(best_tip), std::move(tip_change), std::move(tasks)};
  return out;
}

}  // namespace kirrow_chain::follow
