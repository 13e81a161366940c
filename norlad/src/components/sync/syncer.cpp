/*
 * Keeps the node's chain following its peers: it asks which blocks come next, queues their
 * download and, whenever an attempt ends, pauses and starts again. ChainSync::create wires the tip
 * requests, the download queue and the status channel together; sync() makes sure of the genesis
 * block and then loops over try_to_sync. An attempt calls obtain_tips once and then
 * try_to_sync_once while tips, left-over hashes or retries remain. Block results pass through
 * handle_block_result, which settles between retry, drop and restart. The steps share one deadline
 * and the timed_out_ flag, which callers must test before they use a result.
 */
#include "norlad/components/sync/syncer.hpp"

#include "norlad/components/sync/download_network.hpp"

#include <algorithm>
#include <thread>

#include "platform/channel/stop_wake.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"

namespace norlad::components::sync {

namespace {

constexpr const char* kSyncerTarget = "norlad::components::sync";
using E = BlockDownloadVerifyError;

double seconds_since(Instant t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string height_text(const std::optional<Height>& h) { return h ? h->debug() : std::string("None"); }

// These two kinds concern a single hash that needs no further queueing, so callers move on to the
// next hash instead of ending the round.
bool tolerated_queueing_error(const BlockDownloadVerifyError& e) {
  return e.kind == E::Kind::DuplicateBlockQueuedForDownload || e.kind == E::Kind::AlreadyRejected;
}

// Puts a fixed end on a response that may otherwise stay open. Callers can poll it with many short
// deadlines, and the limit does not move.
class TimeoutResponse final : public PendingResponse {
 public:
  TimeoutResponse(std::shared_ptr<PendingResponse> inner, Instant limit) : inner_(std::move(inner)), limit_(limit) {}
  // An empty optional means "not yet", while reaching the limit yields a time-out error as the
  // answer. The inner response is asked first, so an answer it hands out wins over the time-out.
  // With no inner response the call returns at once and the error appears when the limit has
  // passed.
  std::optional<NetworkResult> wait_until(Instant deadline) override {
    if (inner_) {
      if (auto r = inner_->wait_until(std::min(deadline, limit_))) return r;
    }
    if (Clock::now() >= limit_) return NetworkResult(platform::err(BoxedError::request_timed_out()));
    return std::nullopt;
  }

 private:
  std::shared_ptr<PendingResponse> inner_;
  Instant limit_;
};

// The clock for a request starts in call, so time spent in ready_until waiting for a free service
// does not count against it.
class TimeoutService final : public NetworkService {
 public:
  TimeoutService(std::shared_ptr<NetworkService> inner, std::chrono::nanoseconds timeout)
      : inner_(std::move(inner)), timeout_(timeout) {}
  platform::Result<bool, BoxedError> ready_until(Instant deadline) override { return inner_->ready_until(deadline); }
  std::shared_ptr<PendingResponse> call(NetworkRequest request) override {
    const auto limit = Clock::now() + timeout_;
    return std::make_shared<TimeoutResponse>(inner_->call(std::move(request)), limit);
  }

 private:
  std::shared_ptr<NetworkService> inner_;
  std::chrono::nanoseconds timeout_;
};

}  // namespace

std::shared_ptr<NetworkService> with_request_timeout(std::shared_ptr<NetworkService> inner, std::chrono::nanoseconds timeout) {
  return std::make_shared<TimeoutService>(std::move(inner), timeout);
}

// ---- hash lists ----

bool HashList::insert(const BlockHash& h) {
  // The set decides membership and the list keeps first-insertion order. Both must change
  // together, and a duplicate leaves the earlier position untouched.
  if (!members_.insert(h.bytes).second) return false;
  order_.push_back(h);
  return true;
}

bool HashList::erase(const BlockHash& h) {
  if (members_.erase(h.bytes) == 0) return false;
  // The set has just confirmed the hash, so the search finds it. The search is linear in the
  // length of the list.
  order_.erase(std::find(order_.begin(), order_.end(), h));
  return true;
}

void HashList::clear() {
  order_.clear();
  members_.clear();
}

// Takes one hash from each response in turn, so that no single response fills the front of the
// download order. With A = [a1, a2, a3] at skip 0 and B = [b1, b2] at skip 1, the result is a1,
// b2, a2, a3. A cursor that has run past its end is not put back, which is what ends the loop, and
// a hash offered twice keeps its first place.
HashList interleave_response_hashes(std::vector<ResponseCursor> cursors) {
  HashList out;
  std::deque<std::pair<ResponseCursor, std::size_t>> queue;
  for (auto& c : cursors) {
    const auto at = c.skip;
    queue.emplace_back(std::move(c), at);
  }
  while (!queue.empty()) {
    auto [cursor, at] = std::move(queue.front());
    queue.pop_front();
    if (at >= cursor.hashes.size()) continue;
    out.insert(cursor.hashes[at]);
    queue.emplace_back(std::move(cursor), at + 1);
  }
  return out;
}

// Cuts a response at its first repeated hash: [a, b, a, c] becomes [a, b]. What follows a repeat
// is dropped rather than filtered, since a chain cannot contain the same block twice. The length
// cap comes first, so the set of seen hashes is bounded too.
std::vector<BlockHash> sanitize_tip_response(std::vector<BlockHash> hashes) {
  if (hashes.size() > MAX_TIP_RESPONSE_HASHES) hashes.resize(MAX_TIP_RESPONSE_HASHES);
  std::set<std::array<std::uint8_t, 32>> seen;
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    if (!seen.insert(hashes[i].bytes).second) {
      hashes.resize(i);
      break;
    }
  }
  return hashes;
}

namespace {
// A duration as the restart line shows it: "67s", "1.5s", "250ms".
std::string duration_debug(std::chrono::nanoseconds d) {
  const auto ns = d.count();
  auto trimmed = [](std::int64_t whole, std::int64_t frac, int digits, const char* unit) {
    std::string out = std::to_string(whole);
    if (frac != 0) {
      std::string f = std::to_string(frac);
      // Leading zeros of the fraction have to be restored before trailing ones are stripped:
      // 1,050,000,000 ns has the remainder 50000000, padded to "050000000", and prints as "1.05s"
      // rather than "1.5s".
      f.insert(0, static_cast<std::size_t>(digits) - f.size(), '0');
      while (!f.empty() && f.back() == '0') f.pop_back();
      out += "." + f;
    }
    return out + unit;
  };
  if (ns >= 1'000'000'000) return trimmed(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return trimmed(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return trimmed(ns / 1'000, ns % 1'000, 3, "\u00b5s");
  return std::to_string(ns) + "ns";
}

// The restart line: `kind` and `error` are left out when absent. A restart after an error that did not raise
// the tip is a warning.
void log_restart(RestartReason reason, const std::optional<std::string>& kind, const std::optional<std::string>& error,
                 bool made_progress, const std::string& timeout, const std::string& state_tip) {
  const std::string label(restart_reason_label(reason));
  // An attempt that ended without an error is logged as information even if the tip did not move.
  if (!error) {
    platform::log::info(kSyncerTarget, "waiting to restart sync",
                        {{"reason", label}, {"made_progress", made_progress}, {"timeout", timeout}, {"state_tip", state_tip}});
    return;
  }
  if (made_progress) {
    if (kind) {
      platform::log::info(kSyncerTarget, "waiting to restart sync",
                          {{"reason", label}, {"kind", *kind}, {"made_progress", true}, {"error", *error},
                           {"timeout", timeout}, {"state_tip", state_tip}});
    } else {
      platform::log::info(kSyncerTarget, "waiting to restart sync",
                          {{"reason", label}, {"made_progress", true}, {"error", *error}, {"timeout", timeout},
                           {"state_tip", state_tip}});
    }
    return;
  }
  if (kind) {
    platform::log::warn(kSyncerTarget, "sync failed without advancing the state tip, waiting to restart sync",
                        {{"reason", label}, {"kind", *kind}, {"error", *error}, {"timeout", timeout},
                         {"state_tip", state_tip}});
  } else {
    platform::log::warn(kSyncerTarget, "sync failed without advancing the state tip, waiting to restart sync",
                        {{"reason", label}, {"error", *error}, {"timeout", timeout}, {"state_tip", state_tip}});
  }
}
}  // namespace

// Works on a copy of the configured values and raises those below their minimum, with a warning
// for each. Larger values pass through unchanged, as there is no upper bound here.
ConcurrencyLimits effective_limits(const Config& config) {
  ConcurrencyLimits l{config.download_concurrency_limit, config.checkpoint_verify_concurrency_limit,
                      config.full_verify_concurrency_limit};
  if (l.download < MIN_CONCURRENCY_LIMIT) {
    platform::log::warn(kSyncerTarget, "configured download concurrency limit " + std::to_string(l.download) +
                                     " too low, increasing to " + std::to_string(MIN_CONCURRENCY_LIMIT));
    l.download = MIN_CONCURRENCY_LIMIT;
  }
  if (l.checkpoint_verify < MIN_CHECKPOINT_CONCURRENCY_LIMIT) {
    platform::log::warn(kSyncerTarget, "configured checkpoint verify concurrency limit " + std::to_string(l.checkpoint_verify) +
                                     " too low, increasing to " + std::to_string(MIN_CHECKPOINT_CONCURRENCY_LIMIT));
    l.checkpoint_verify = MIN_CHECKPOINT_CONCURRENCY_LIMIT;
  }
  if (l.full_verify < MIN_CONCURRENCY_LIMIT) {
    platform::log::warn(kSyncerTarget, "configured full verify concurrency limit " + std::to_string(l.full_verify) +
                                     " too low, increasing to " + std::to_string(MIN_CONCURRENCY_LIMIT));
    l.full_verify = MIN_CONCURRENCY_LIMIT;
  }
  return l;
}

// Chooses how many blocks may be in flight from the distance to the last checkpoint. With a
// checkpoint limit of 400, a full limit of 20 and the last checkpoint at 1000: tip 100 gives 400,
// tip 900 gives 100 + 20 = 120 so that the window reaches past the checkpoint, and tip 1000 gives
// 20. The outer comparison also keeps the unsigned subtraction from wrapping.
std::uint64_t round_lookahead_limit(std::uint32_t tip, std::uint32_t max_checkpoint_height,
                                    std::uint64_t checkpoint_verify_limit, std::uint64_t full_verify_limit) {
  if (max_checkpoint_height > tip) {
    const std::uint64_t d = max_checkpoint_height - tip;
    return d > checkpoint_verify_limit ? checkpoint_verify_limit : d + full_verify_limit;
  }
  return full_verify_limit;
}

// ---- construction ----

std::pair<std::unique_ptr<ChainSync>, SyncStatus> ChainSync::create(
    const Config& config, const norla_chain::parameters::Network& network, Height max_checkpoint_height,
    std::shared_ptr<NetworkService> peers, std::shared_ptr<BlockVerifier> verifier,
    std::shared_ptr<SyncStateService> state, std::shared_ptr<BlockTaskState> read_state,
    LatestTipWatcher latest_chain_tip, norla_network::peer_set::MisbehaviorSender misbehaviour_sender,
    SyncerOptions options) {
  auto [status, lengths] = SyncStatus::create(network);
  auto [flag, flag_rx] = lookahead_channel();
  std::unique_ptr<ChainSync> sync(new ChainSync(config, network, max_checkpoint_height, std::move(peers),
                                                std::move(verifier), std::move(state), std::move(read_state),
                                                std::move(latest_chain_tip), std::move(misbehaviour_sender), options,
                                                std::move(lengths), std::move(flag), std::move(flag_rx)));
  // Replaces the status's placeholder receiver. This has to follow the construction, because the
  // constructor body assigns a new diagnostics sender and a receiver taken from the earlier one
  // would not follow it.
  status.set_diagnostics_receiver(sync->diagnostics_.subscribe());
  return {std::move(sync), std::move(status)};
}

// The peer service and the tip watcher are each used twice: the initialisers copy them for the tip
// requests and the height checks, and the body moves them into the download queue. The moves must
// stay the last use. The network flag needs both a configured network and the matching magic, and
// it switches on the extra rules found in the round, result and request code.
ChainSync::ChainSync(const Config& config, const norla_chain::parameters::Network& network, Height max_checkpoint_height,
                     std::shared_ptr<NetworkService> peers, std::shared_ptr<BlockVerifier> verifier,
                     std::shared_ptr<SyncStateService> state, std::shared_ptr<BlockTaskState> read_state,
                     LatestTipWatcher latest_chain_tip, norla_network::peer_set::MisbehaviorSender misbehaviour_sender,
                     SyncerOptions options, RecentSyncLengths recent_syncs, std::shared_ptr<LookaheadFlag> flag,
                     LookaheadReceiver flag_receiver)
    : recent_syncs_(std::move(recent_syncs)),
      tip_request_service_(with_request_timeout(peers, options.tips_response_timeout)),
      state_(std::move(state)),
      latest_chain_tip_(latest_chain_tip),
      past_lookahead_limit_receiver_(std::move(flag_receiver)),
      misbehaviour_sender_(std::move(misbehaviour_sender)),
      diagnostics_(std::make_shared<InFlightBlocks>()),
      genesis_hash_(network.genesis_hash()),
      limits_(effective_limits(config)),
      max_checkpoint_height_(max_checkpoint_height),
      is_bre2_network_(network.is_configured() && network.magic() == norla_chain::parameters::kBrelmMagic),
      options_(options) {
  auto timed_verifier = with_verify_timeout(std::move(verifier), options.block_verify_timeout);
  // The larger of the two verify limits, as the queue is built once while lookahead_limit changes
  // with the tip.
  const auto lookahead = static_cast<std::size_t>(std::max(limits_.checkpoint_verify, limits_.full_verify));
  downloads_ = std::make_unique<Downloads>(block_download_network(std::move(peers), limits_.download),
                                           std::move(timed_verifier), std::move(read_state),
                                           std::move(latest_chain_tip), std::move(flag), lookahead,
                                           max_checkpoint_height, options.downloads);
  // The diagnostics record shares the queue's in-flight registry.
  diagnostics_ = DiagnosticsSender(downloads_->in_flight_blocks());
  if (const auto* params = network.parameters()) {
    if (auto d = params->node_policies().sync_restart_delay) sync_restart_delay_ = *d;
  }
  // Assigned last, so an explicit option wins over the network's policy, which in turn wins over
  // the default used by restart_delay.
  if (options.restart_delay) sync_restart_delay_ = *options.restart_delay;
}

ChainSync::~ChainSync() = default;

void ChainSync::set_block_serving_peer_watch(norla_state::service::WatchReceiver<bool> watch) {
  block_serving_peer_watch_.emplace(std::move(watch));
}

std::chrono::nanoseconds ChainSync::restart_delay() const {
  return sync_restart_delay_ ? *sync_restart_delay_ : std::chrono::nanoseconds(DEFAULT_SYNC_RESTART_DELAY);
}

std::uint64_t ChainSync::lookahead_limit() const {
  const auto tip = latest_chain_tip_.chain_tip_height();
  // A state without a tip counts as height 0, so a new node gets the checkpoint window if any
  // checkpoint lies above 0.
  return round_lookahead_limit(tip ? tip->value : 0, max_checkpoint_height_.value, limits_.checkpoint_verify,
                               limits_.full_verify);
}

// Does more than report gauges: it also refreshes the in-flight count in the diagnostics, which
// the status's idle checks read. Code that changes the queue therefore calls it afterwards.
void ChainSync::update_metrics() {
  platform::metrics::set_gauge("sync.prospective_tips.len", {}, static_cast<double>(prospective_tips_.size()));
  const auto in_flight = downloads_->in_flight();
  platform::metrics::set_gauge("sync.downloads.in_flight", {}, static_cast<double>(in_flight));
  diagnostics_.set_in_flight(in_flight);
}

void ChainSync::record_sync_restart(RestartReason reason, bool made_progress) {
  platform::metrics::increment_counter("sync.restart.count", {{"reason", restart_reason_label(reason)},
                                                              {"made_progress", made_progress ? "true" : "false"}});
  diagnostics_.record_restart(reason, made_progress);
}

// ---- main loop ----

StepError ChainSync::sync(const std::atomic<bool>* stop) {
  const platform::log::Span span = platform::log::info_span(kSyncerTarget, "sync");
  const platform::log::SpanGuard entered = span.enter();
  // A null flag means the caller gives no such stop signal.
  const auto stopped = [&] { return stop && stop->load(); };
  if (auto genesis = request_genesis(stop); !genesis.ok()) return std::move(genesis).error();
  // Allows the first early restart without any spacing; restart_wait moves this time forward after
  // each one it grants.
  next_early_restart_ = Clock::now();
  while (!stopped()) {
    // Sampled before the attempt, so restart_wait can tell a peer that was already there from one
    // that connected meanwhile.
    const bool peer_at_start = block_serving_peer_watch_ && block_serving_peer_watch_->borrow();
    diagnostics_.clear_last_restart();
    const auto tip_before = latest_chain_tip_.chain_tip_height();
    auto attempt = try_to_sync();
    // An attempt that ends with a plain reason keeps its downloads running into the next one.
    // After an error the queue and the retries are thrown away, so the next attempt starts from
    // the state's tip.
    if (!attempt.ok()) drain_and_cancel();
    update_metrics();
    const auto timeout = restart_delay();
    const auto tip_after = latest_chain_tip_.chain_tip_height();
    // Progress means a higher tip than before, or a first tip where there was none. A switch to
    // another chain at the same or a lower height does not count.
    const bool made_progress = tip_after && (!tip_before || *tip_after > *tip_before);
    RestartReason reason;
    std::optional<std::string> kind, error;
    if (attempt.ok()) {
      reason = attempt.value();
    } else {
      reason = attempt.error().reason;
      kind = attempt.error().kind;
      error = attempt.error().report;
    }
    record_sync_restart(reason, made_progress);
    const auto timeout_text = duration_debug(timeout);
    log_restart(reason, kind, error, made_progress, timeout_text, height_text(tip_after));
    restart_wait(timeout, peer_at_start, !attempt.ok(), stop);
  }
  return StepError{std::nullopt, "syncer stopped"};
}

// Results that have already finished are read out before the cancel so that their errors still
// reach the records. They are not retried, since the retry list and its counters are cleared as
// well.
void ChainSync::drain_and_cancel() {
  for (;;) {
    auto next = downloads_->try_next();
    if (next.poll != Downloads::Poll::Ready) break;
    if (!next.result->ok()) record_block_error(next.result->error());
  }
  downloads_->cancel_all();
  retry_hashes_.clear();
  block_retries_.clear();
}

// Waits out the restart delay, or returns true early when a block-serving peer newly appears. A
// false return means that the delay has passed or a stop was asked for. Without a peer watch it is
// a plain sleep.
bool ChainSync::restart_wait(std::chrono::nanoseconds timeout, bool peer_at_start, bool attempt_failed,
                             const std::atomic<bool>* stop) {
  const auto stopped = [&] { return (stop && stop->load()) || wake_on_stop_.stop_requested(); };
  const auto deadline = Clock::now() + timeout;
  // Without a stop that wakes it, a wait looks at the flag after each slice.
  const auto slice_end = [&] {
    return wake_on_stop_.stop_possible() ? Instant::max() : Clock::now() + options_.poll_slice;
  };
  const auto sleep_until_deadline = [&] {
    while (!stopped() && Clock::now() < deadline)
      (void)platform::channel::sleep_until(std::min(deadline, slice_end()), wake_on_stop_);
  };
  if (!block_serving_peer_watch_) {
    sleep_until_deadline();
    return false;
  }
  auto& watch = *block_serving_peer_watch_;
  // A peer present from the start must disconnect and come back before it can cut the delay short.
  // After a failed attempt, a peer that joined during the attempt counts as new, so the wait
  // begins in WaitBack and can go on to Spacing at once. After an attempt without an error, such a
  // peer counts as already used.
  const bool had_peer = peer_at_start || (!attempt_failed && watch.borrow());
  enum class Phase { WaitGone, WaitBack, Spacing } phase = had_peer ? Phase::WaitGone : Phase::WaitBack;
  while (!stopped() && Clock::now() < deadline) {
    const bool value = watch.borrow();
    // Both steps test the same sample, so a single pass cannot go from WaitGone through WaitBack
    // to Spacing. A disconnect and a reconnect have to be seen as two values.
    if (phase == Phase::WaitGone && !value) phase = Phase::WaitBack;
    if (phase == Phase::WaitBack && value) phase = Phase::Spacing;
    if (phase == Phase::Spacing && Clock::now() >= next_early_restart_) {
      // The peer may have left while the spacing ran. It is looked at again, and without it the
      // rest of the ordinary delay applies.
      if (!watch.borrow()) break;
      platform::log::info(kSyncerTarget, "restarting sync on first connected block-serving peer");
      // Keeps a peer that connects and drops repeatedly from causing a chain of restarts: with a
      // delay of 67 s, an early restart at second 10 blocks the next one until second 77.
      next_early_restart_ = Clock::now() + timeout;
      return true;
    }
    // A closed watch with no unseen value cannot deliver the change this phase waits for, so the
    // loop gives way to the plain sleep below.
    if (phase != Phase::Spacing && watch.is_closed() && !watch.has_changed()) break;
    // In the Spacing phase the wake-up is also limited by the time at which the restart becomes
    // allowed. The inner maximum keeps that time from lying in the past.
    const auto until = std::min({deadline, slice_end(),
                                 phase == Phase::Spacing ? std::max(next_early_restart_, Clock::now()) : Instant::max()});
    if (phase == Phase::Spacing) {
      (void)platform::channel::sleep_until(until, wake_on_stop_);
    } else {
      (void)watch.changed_for(until - Clock::now(), wake_on_stop_);
    }
  }
  // Each break above lands here, so leaving the peer logic does not shorten the delay.
  sleep_until_deadline();
  return false;
}

// ---- the attempt ----

bool ChainSync::step_deadline_passed() {
  // With no deadline set, as between attempts, nothing can time out.
  if (!step_deadline_) return false;
  // A chain that keeps growing renews its deadline. The height must exceed the highest one seen so
  // far, so a tip that falls back and climbs to its old height gains no time.
  if (track_progress_) {
    const auto h = latest_chain_tip_.chain_tip_height();
    if (h && (!progress_height_ || *h > *progress_height_)) {
      progress_height_ = h;
      step_deadline_ = Clock::now() + options_.sync_progress_deadline;
    }
  }
  if (Clock::now() < *step_deadline_) return false;
  // Stays set until try_to_sync clears it. Inner loops return empty or partial values when they
  // run out of time, and this flag is what tells those apart from a real result.
  timed_out_ = true;
  return true;
}

// Chooses what to blame for a time-out. If the download queue was waiting for the network, it is
// recorded and reported as a block time-out; otherwise it is charged to the given stage. The
// waiting mark is cleared so that the same stall is not counted twice.
RestartError ChainSync::round_timeout_error(RestartReason reason) {
  if (downloads_->waiting_for_network()) {
    downloads_->set_waiting_for_network(false);
    record_block_error(E::timeout());
    return RestartError::of_block_error(E::timeout());
  }
  return RestartError::of_report(reason, "deadline has elapsed");
}

AttemptResult ChainSync::try_to_sync() {
  const platform::log::Span span = platform::log::info_span(kSyncerTarget, "try_to_sync");
  const platform::log::SpanGuard entered = span.enter();
  // Clears what belongs to one attempt. The queue, the retry hashes and their counters are left
  // alone, because downloads may have survived the previous attempt.
  prospective_tips_.clear();
  utxo_lookup_timeout_drops_ = 0;
  block_failed_this_round_ = false;
  peer_tip_hash_.reset();
  downloads_->clear_batch_waiters();
  downloads_->set_waiting_for_network(false);
  step_deadline_.reset();
  timed_out_ = false;

  // Handles blocks that finished during the restart delay before any peer is asked. An error that
  // calls for a restart ends the attempt here.
  for (;;) {
    auto next = downloads_->try_next();
    if (next.poll != Downloads::Poll::Ready) break;
    if (auto handled = handle_block_result(std::move(*next.result)); !handled.ok())
      return platform::err(RestartError::of_block_error(std::move(handled).error()));
  }
  // Drops the counters of blocks that are neither queued nor waiting for a retry, so the map does
  // not grow from one attempt to the next.
  std::erase_if(block_retries_, [&](const auto& entry) {
    BlockHash h;
    h.bytes = entry.first;
    return !downloads_->is_queued(h) && !retry_hashes_.contains(h);
  });
  platform::log::info(kSyncerTarget, "starting sync, obtaining new tips",
                      {{"state_tip", height_text(latest_chain_tip_.chain_tip_height())}});

  step_deadline_ = Clock::now() + options_.obtain_tips_timeout;
  // Obtaining tips has a fixed time limit; tip growth from downloads still running does not extend
  // it.
  track_progress_ = false;
  auto tips = obtain_tips();
  // Saved before the reset and tested before the result, since obtain_tips returns an empty
  // success when its time runs out.
  const bool obtain_timed_out = timed_out_;
  step_deadline_.reset();
  timed_out_ = false;
  if (obtain_timed_out) return platform::err(round_timeout_error(RestartReason::ObtainTipsTimeout));
  if (!tips.ok()) return platform::err(classify_round_error(RestartReason::ObtainTipsError, std::move(tips).error()));
  auto extra_hashes = std::move(tips).value();

  update_metrics();
  progress_height_ = latest_chain_tip_.chain_tip_height();
  step_deadline_ = Clock::now() + options_.sync_progress_deadline;
  track_progress_ = true;
  // Ends the attempt with a reason instead of an error, so sync() does not cancel the queue and
  // blocks in flight can still finish during the delay.
  const auto backing_off = [&]() -> AttemptResult {
    step_deadline_.reset();
    timed_out_ = false;
    if (downloads_->waiting_for_network()) {
      downloads_->set_waiting_for_network(false);
      record_block_error(E::timeout());
    }
    platform::log::info(kSyncerTarget, "no chain progress before the sync deadline, backing off");
    return RestartReason::SyncStepTimeout;
  };
  // On the flagged network the attempt also lasts while blocks are in flight, even with nothing
  // left to request. Elsewhere it ends once tips, left-over hashes and retries are used up, and
  // running downloads carry over.
  while (!prospective_tips_.empty() || !extra_hashes.empty() || !retry_hashes_.empty() ||
         (is_bre2_network_ && downloads_->in_flight() != 0)) {
    if (step_deadline_passed()) return backing_off();
    auto round = try_to_sync_once(std::move(extra_hashes));
    // Tested before the round's own result, which after a time-out may be an ordinary empty list.
    if (timed_out_) return backing_off();
    if (!round.ok()) {
      step_deadline_.reset();
      return platform::err(std::move(round).error());
    }
    extra_hashes = std::move(round).value();
  }
  step_deadline_.reset();
  if (block_failed_this_round_) return RestartReason::BlockError;
  // The node has caught up with what its peers offer when the queue is empty and the state's tip
  // is the block at which extend_tips found the peers' chain to end. Older batch lengths would
  // hold the average up, so they are dropped if the latest is zero. An unset peer hash rules this
  // out.
  if (is_bre2_network_ && downloads_->in_flight() == 0 && peer_tip_hash_ &&
      latest_chain_tip_.chain_tip_hash() == peer_tip_hash_) {
    recent_syncs_.collapse_to_latest_zero();
  }
  platform::log::info(kSyncerTarget, "exhausted prospective tip set");
  return RestartReason::ExhaustedTips;
}

// ---- results ----

platform::Result<bool, BoxedError> ChainSync::is_known_to_state(const BlockHash& hash) {
  auto r = state_->known_block(hash);
  if (!r.ok()) return platform::err(std::move(r).error());
  // A block that is merely queued in the state does not count as known, as it has not been
  // committed yet.
  return r.value().has_value() && *r.value() != KnownBlockLocation::Queue;
}

// Adds one note for the flagged network before the common handling: a failed block makes the
// attempt end as BlockError even if the failure is tolerated. The exception is an
// "already_verified" error whose block the state really holds. If that lookup itself fails, the
// block is not excused.
platform::Status<BlockDownloadVerifyError> ChainSync::handle_block_result(BlockResult result) {
  if (is_bre2_network_ && !result.ok()) {
    const auto& e = result.error();
    bool excused = false;
    if (e.kind == E::Kind::Invalid && e.kind_label() == "already_verified") {
      auto known = is_known_to_state(e.hash);
      excused = known.ok() && known.value();
    }
    if (!excused) block_failed_this_round_ = true;
  }
  return handle_block_response(std::move(result));
}

// Applies one finished block to the retry and error bookkeeping. An error return means that the
// round has to end; success covers verified blocks as well as failures that were retried or
// dropped.
platform::Status<BlockDownloadVerifyError> ChainSync::handle_block_response(BlockResult result) {
  if (result.ok()) {
    const auto& hash = result.value().second;
    retry_hashes_.erase(hash);
    block_retries_.erase(hash.bytes);
    // Any verified block shows that UTXO lookups are not all stuck, so the count starts again from
    // zero.
    utxo_lookup_timeout_drops_ = 0;
    return {};
  }
  auto e = std::move(result).error();
  record_block_error(e);

  // Without an advertiser address there is no peer to report. Kinds outside the switch cases, and
  // invalid blocks with a score of zero, send nothing.
  if (e.advertiser_addr) {
    std::optional<std::pair<std::uint32_t, std::string>> report;
    switch (e.kind) {
      case E::Kind::BehindTipHeightLimit:
        report.emplace(BLOCK_MISBEHAVIOUR_SCORE, "parent header contradicts coinbase height: " + e.message());
        break;
      case E::Kind::InvalidHeight:
      case E::Kind::BodyHeaderMismatch: report.emplace(BLOCK_MISBEHAVIOUR_SCORE, e.message()); break;
      case E::Kind::Invalid:
        if (e.router.misbehaviour_score != 0) report.emplace(e.router.misbehaviour_score, e.message());
        break;
      default: break;
    }
    // A full or closed channel drops the report: the syncer never waits for the peer set.
    if (report) (void)misbehaviour_sender_.try_send({*e.advertiser_addr, report->first, std::move(report->second)});
  }

  // The first MAX_BLOCK_RETRIES failures of a block put its hash back on the retry list; the next
  // one gives it up and forgets the count. A retried error still goes through the checks below,
  // which may end the round all the same.
  if (is_retryable(e)) {
    auto& count = block_retries_[e.hash.bytes];
    if (count < MAX_BLOCK_RETRIES) {
      ++count;
      retry_hashes_.insert(e.hash);
    } else {
      block_retries_.erase(e.hash.bytes);
      // A full verifier queue that outlasts the retries ends the round even if nothing else is in
      // flight.
      if (e.kind == E::Kind::Invalid && e.router.is(VerifyClass::QueueFull)) return platform::err(std::move(e));
      // A block given up on leaves every descendant in flight waiting for a parent that never comes, each
      // holding a lookahead slot until the verify time-out: a peer that restarts often could stall the sync
      // for minutes. A new round asks the peers again from the state's tip instead.
      if (downloads_->in_flight() > 0) return platform::err(std::move(e));
    }
  }

  // Single lookup time-outs are tolerated, but a run of them with no verified block in between
  // suggests a missing ancestor or a stuck state. The wave is the larger of the full-verify limit
  // and its minimum: if that comes to 20, the twentieth drop in a row restarts the sync.
  if (e.kind == E::Kind::Invalid && e.router.is(VerifyClass::Utxo)) {
    ++utxo_lookup_timeout_drops_;
    const auto wave = std::max<std::uint64_t>(limits_.full_verify, MIN_UTXO_TIMEOUT_WAVE);
    if (utxo_lookup_timeout_drops_ >= wave) {
      platform::log::warn(kSyncerTarget,
                          "no block verified across a full wave of UTXO lookup timeouts, restarting sync",
                          {{"drops", utxo_lookup_timeout_drops_}});
      return platform::err(std::move(e));
    }
  }
  if (should_restart_sync(e)) return platform::err(std::move(e));
  return {};
}

// Returns true once a result was handled, and false when the queue ended or the time ran out.
// Callers tell the last case apart by timed_out_. Waiting in slices lets the step deadline be
// checked even when the given deadline is Instant::max().
platform::Result<bool, BlockDownloadVerifyError> ChainSync::wait_for_one_result(Instant deadline) {
  for (;;) {
    auto next = downloads_->next_until(std::min(deadline, Clock::now() + options_.poll_slice));
    if (next.poll == Downloads::Poll::End) return false;
    if (next.poll == Downloads::Poll::Ready) {
      auto handled = handle_block_result(std::move(*next.result));
      if (!handled.ok()) return platform::err(std::move(handled).error());
      return true;
    }
    if (step_deadline_passed() || Clock::now() >= deadline) return false;
  }
}

// Empties what has already finished without waiting. An error stops it at once and leaves later
// results in the queue.
platform::Status<BlockDownloadVerifyError> ChainSync::take_ready_results() {
  for (;;) {
    auto next = downloads_->try_next();
    if (next.poll != Downloads::Poll::Ready) return {};
    if (auto handled = handle_block_result(std::move(*next.result)); !handled.ok()) return handled;
  }
}

void ChainSync::requeue_retry_hashes() {
  while (!retry_hashes_.empty()) {
    // Taken by value, because the erase below removes the list element that a reference would
    // point to.
    const auto hash = retry_hashes_.front();
    auto queued = queue_download(hash);
    // The hash stays at the front after a real queueing error, so the next call tries it again. It
    // is erased only once it has been queued or needs no queueing.
    if (!queued.ok() && !tolerated_queueing_error(queued.error())) return;
    retry_hashes_.erase(hash);
  }
}

// ---- the round ----

platform::Result<std::vector<BlockHash>, RestartError> ChainSync::try_to_sync_once(std::vector<BlockHash> extra_hashes) {
  const platform::log::Span span = platform::log::info_span(kSyncerTarget, "try_to_sync_once");
  const platform::log::SpanGuard entered = span.enter();
  const auto block_error = [](BlockDownloadVerifyError e) { return platform::err(RestartError::of_block_error(std::move(e))); };
  // Reached on the flagged network when downloads in flight are all that keeps the attempt going.
  // One result is handled per round, so the loop conditions in try_to_sync are looked at again
  // after each.
  if (is_bre2_network_ && prospective_tips_.empty() && extra_hashes.empty() && retry_hashes_.empty()) {
    auto one = wait_for_one_result(Instant::max());
    if (!one.ok()) return block_error(std::move(one).error());
    update_metrics();
    return extra_hashes;
  }
  // Finished blocks are taken first because they free slots, and retries then claim those slots
  // ahead of new hashes, whose ancestors they may be.
  if (auto ready = take_ready_results(); !ready.ok()) return block_error(std::move(ready).error());
  requeue_retry_hashes();
  update_metrics();

  for (;;) {
    const auto in_flight = downloads_->in_flight();
    const auto limit = lookahead_limit();
    const bool paused = past_lookahead_limit_receiver_.borrow();
    // Holds new requests back while the window is full, or half full once the queue has signalled
    // a block too far ahead. With a limit of 400, 400 blocks in flight always wait, while 200 wait
    // only if the flag is set. The limit is read again on each pass because it follows the tip.
    if (!(in_flight >= limit || (in_flight >= limit / 2 && paused))) break;
    // Nothing in flight can clear the flag: go on rather than wait on an empty queue.
    if (in_flight == 0) break;
    auto one = wait_for_one_result(Instant::max());
    if (timed_out_) return extra_hashes;
    if (!one.ok()) return block_error(std::move(one).error());
    requeue_retry_hashes();
    update_metrics();
  }

  // Hashes left over from the last request go out before the tips are extended, so the list of
  // known but unrequested blocks is used up first. What still does not fit comes back for the next
  // round.
  if (!extra_hashes.empty()) {
    auto requested = request_blocks(std::move(extra_hashes));
    if (requested.ok()) {
      update_metrics();
      return std::move(requested).value();
    }
    if (should_restart_sync(requested.error())) return block_error(std::move(requested).error());
    update_metrics();
    return std::vector<BlockHash>{};
  }

  const auto tip = latest_chain_tip_.chain_tip_height();
  platform::log::info(kSyncerTarget, "extending tips",
                      {{"tips.len", prospective_tips_.size()},
                       {"in_flight", downloads_->in_flight()},
                       {"extra_hashes", std::size_t{0}},
                       {"lookahead_limit", lookahead_limit()},
                       {"state_tip", height_text(tip)}});
  auto extended = extend_tips();
  // A timed-out extension also returns an empty list; try_to_sync sees the flag and backs off.
  if (timed_out_) return std::vector<BlockHash>{};
  if (!extended.ok()) return platform::err(classify_round_error(RestartReason::ExtendTipsError, std::move(extended).error()));
  update_metrics();
  return std::move(extended).value();
}

// ---- tip requests ----

platform::Result<std::vector<std::optional<std::vector<BlockHash>>>, BoxedError> ChainSync::find_blocks(
    const std::vector<BlockHash>& known_blocks) {
  std::vector<std::shared_ptr<PendingResponse>> pending;
  std::vector<std::optional<std::vector<BlockHash>>> answers;
  // The same question goes out several times, so that one slow or failing answer does not decide
  // the result.
  for (std::size_t i = 0; i < TIP_REQUEST_FANOUT; ++i) {
    if (i > 0) std::this_thread::yield();
    for (;;) {
      auto ready = tip_request_service_->ready_until(Clock::now() + options_.poll_slice);
      if (!ready.ok()) return platform::err(std::move(ready).error());
      if (ready.value()) break;
      // Returns the still empty answers. The caller has to look at timed_out_ first, or it would
      // take this for peers with nothing to say.
      if (step_deadline_passed()) return answers;
    }
    pending.push_back(tip_request_service_->call(norla_network::req::FindBlocks{known_blocks, std::nullopt}));
  }
  // Answers in the order they complete; every request is bounded by the tip service's time-out.
  std::vector<bool> done(pending.size(), false);
  std::size_t left = pending.size();
  while (left > 0) {
    bool progressed = false;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (done[i]) continue;
      // A deadline in the past makes this a poll, so one slow request does not hold up answers
      // that are ready. A missing response counts as a failed one.
      auto r = pending[i] ? pending[i]->wait_until(Instant::min())
                          : std::optional<NetworkResult>(platform::err(BoxedError::of("no response")));
      if (!r) continue;
      done[i] = true;
      --left;
      progressed = true;
      if (!r->ok()) {
        // A failed request becomes an empty optional and stays distinct from a successful answer
        // with no hashes, which callers treat as a real reply.
        answers.emplace_back(std::nullopt);
        continue;
      }
      if (auto* hashes = std::get_if<norla_network::rsp::BlockHashes>(&r->value())) {
        answers.emplace_back(std::move(hashes->hashes));
      } else {
        // The peer set answers FindBlocks only with hashes.
        platform::panic("internal error: entered unreachable code: network returned wrong response");
      }
    }
    if (left == 0) break;
    // Answers collected so far are returned, but the flag is now set and both callers discard
    // them.
    if (step_deadline_passed()) return answers;
    if (!progressed) {
      // Waits briefly on the first unanswered request; its answer is taken here, the others on the next pass.
      const auto first = static_cast<std::size_t>(std::find(done.begin(), done.end(), false) - done.begin());
      // Keeps the loop from spinning when nothing is ready. The pointer is not null here, because
      // the pass above has already marked missing responses as done.
      if (auto r = pending[first]->wait_until(Clock::now() + options_.poll_slice)) {
        done[first] = true;
        --left;
        auto* hashes = r->ok() ? std::get_if<norla_network::rsp::BlockHashes>(&r->value()) : nullptr;
        if (hashes) {
          answers.emplace_back(std::move(hashes->hashes));
        } else {
          answers.emplace_back(std::nullopt);
        }
      }
    }
  }
  return answers;
}

// Asks the peers what follows the state's chain, records the end of each useful answer as a tip to
// extend, and requests the new blocks. The returned hashes are those that did not fit into the
// lookahead window.
StepResult ChainSync::obtain_tips() {
  const platform::log::Span span = platform::log::info_span(kSyncerTarget, "obtain_tips");
  const platform::log::SpanGuard entered = span.enter();
  const auto start = Clock::now();
  auto locator = state_->block_locator();
  if (!locator.ok()) return platform::err(StepError::of(std::move(locator).error()));
  auto answers = find_blocks(locator.value());
  if (!answers.ok()) return platform::err(StepError::of(std::move(answers).error()));
  if (timed_out_) return std::vector<BlockHash>{};

  struct NewTip {
    ProspectiveTip tip;
    std::vector<BlockHash> hashes;
  };
  HashList download_list;
  std::vector<NewTip> new_tips;
  std::vector<ResponseCursor> cursors;
  bool answered = false;
  for (auto& answer : answers.value()) {
    if (!answer) continue;
    answered = true;
    auto hashes = sanitize_tip_response(std::move(*answer));
    if (hashes.empty()) continue;
    // Skips the leading blocks that the state already has. If a and b are known, [a, b, c, d, e]
    // gives first_new = 2 and the fresh part [c, d, e], with the tip pair (d, e). An answer that
    // is known throughout adds nothing.
    std::size_t first_new = 0;
    for (; first_new < hashes.size(); ++first_new) {
      auto known = is_known_to_state(hashes[first_new]);
      if (!known.ok()) return platform::err(StepError::of(std::move(known).error()));
      if (!known.value()) break;
    }
    if (first_new == hashes.size()) continue;
    std::vector<BlockHash> fresh(hashes.begin() + static_cast<std::ptrdiff_t>(first_new), hashes.end());
    // A tip needs two hashes: one to ask from and the one expected to follow it. A single fresh
    // hash is still downloaded but cannot be extended.
    if (fresh.size() >= 2) new_tips.push_back({{fresh[fresh.size() - 2], fresh.back()}, fresh});
    // At this stage the list serves to count how many hashes an answer adds; the actual order is
    // built from the cursors further down.
    const auto before = download_list.size();
    for (const auto& h : fresh) download_list.insert(h);
    platform::metrics::record_histogram("sync.obtain.response.hash.count", {},
                                        static_cast<double>(download_list.size() - before));
    cursors.push_back({std::move(hashes), first_new});
  }
  if (is_bre2_network_) diagnostics_.set_tips_answered(answered);

  // The final order has to be rebuilt from the cursors, since plain insertion would put the whole
  // first answer ahead of the others.
  download_list = interleave_response_hashes(std::move(cursors));
  HashList filtered;
  for (const auto& h : download_list.hashes()) {
    auto known = state_->known_block(h);
    if (!known.ok()) return platform::err(StepError::of(std::move(known).error()));
    // Only the first unknown hash ended the earlier search, so later hashes are looked up here.
    // Blocks queued in the state are kept.
    if (!known.value() || *known.value() == KnownBlockLocation::Queue) filtered.insert(h);
  }

  std::set<std::array<std::uint8_t, 32>> seen;
  for (const auto& record : new_tips) {
    // A tip is dropped if the state has since been found to hold either of its hashes, as there
    // would be nothing to continue from there.
    if (!filtered.contains(record.tip.tip_hash) || !filtered.contains(record.tip.next_hash)) continue;
    // Keeps the longest answer among those on the same chain. After [c, d], the answer [c, d, e,
    // f] removes the tip (c, d) and adds (e, f); in the opposite order d has already been seen and
    // (c, d) is not added.
    if (!seen.count(record.tip.next_hash.bytes)) {
      std::set<std::array<std::uint8_t, 32>> fresh;
      for (const auto& h : record.hashes) fresh.insert(h.bytes);
      std::erase_if(prospective_tips_, [&](const ProspectiveTip& t) { return fresh.count(t.next_hash.bytes) != 0; });
      prospective_tips_.insert(record.tip);
    }
    for (const auto& h : record.hashes) seen.insert(h.bytes);
  }

  platform::metrics::set_gauge("sync.obtain.queued.hash.count", {}, static_cast<double>(filtered.size()));
  // Pushed before the request, so the status sees how much was on offer even if queueing fails or
  // the window is full. Zero means that the peers had nothing new.
  recent_syncs_.push_obtain_tips_length(filtered.size());
  auto requested = request_blocks(filtered.hashes());
  platform::metrics::record_histogram("sync.stage.duration_seconds", {{"stage", "obtain_tips"}}, seconds_since(start));
  if (requested.ok()) return std::move(requested).value();
  if (should_restart_sync(requested.error())) return platform::err(StepError::of(std::move(requested).error()));
  return std::vector<BlockHash>{};
}

// Asks again from each tip and replaces the tip set with the ends of the new answers. A tip that
// gets no usable answer within its attempts disappears, which is how the set finally becomes
// empty.
StepResult ChainSync::extend_tips() {
  const platform::log::Span span = platform::log::info_span(kSyncerTarget, "extend_tips");
  const platform::log::SpanGuard entered = span.enter();
  const auto start = Clock::now();
  const auto tips = std::move(prospective_tips_);
  // A moved-from set has no guaranteed content, and the new tips are collected in it from here on.
  prospective_tips_.clear();
  HashList download_list;
  std::vector<ResponseCursor> cursors;
  peer_tip_hash_.reset();
  const bool single_tip = tips.size() == 1;

  for (const auto& tip : tips) {
    // Another attempt is made only if no peer gave a usable answer. An empty list counts as one,
    // since it says that nothing follows the tip.
    for (std::size_t attempt = 0; attempt < EXTEND_TIPS_ATTEMPTS; ++attempt) {
      bool answered = false;
      auto answers = find_blocks({tip.tip_hash});
      if (!answers.ok()) return platform::err(StepError::of(std::move(answers).error()));
      if (timed_out_) return std::vector<BlockHash>{};
      for (auto& answer : answers.value()) {
        if (!answer) continue;
        auto hashes = sanitize_tip_response(std::move(*answer));
        if (hashes.empty()) {
          answered = true;
          continue;
        }
        std::size_t skip;
        // An answer must contain the expected next hash in first or second place. For the tip (d,
        // e), [e, f, g] skips one and leaves f and g, [d, e, f] skips two and leaves f, and [x, y]
        // is ignored as another chain.
        if (hashes[0] == tip.next_hash) {
          skip = 1;
        } else if (hashes.size() >= 2 && hashes[1] == tip.next_hash) {
          skip = 2;
        } else {
          continue;  // does not continue this tip
        }
        answered = true;
        std::vector<BlockHash> fresh(hashes.begin() + static_cast<std::ptrdiff_t>(skip), hashes.end());
        if (fresh.empty()) {
          // The answer consists of the expected hash alone, so that peer's chain ends there. This
          // is noted only for a single tip, since several tips could name different ends.
          if (single_tip && hashes.size() == 1) peer_tip_hash_ = tip.next_hash;
          continue;
        }
        if (fresh.size() >= 2) {
          const ProspectiveTip candidate{fresh[fresh.size() - 2], fresh.back()};
          // If an earlier answer already covers the candidate's last hash, that answer reaches at
          // least as far and its tip is kept. Otherwise tips that the new answer runs past are
          // removed first.
          if (!download_list.contains(candidate.next_hash)) {
            std::set<std::array<std::uint8_t, 32>> fresh_set;
            for (const auto& h : fresh) fresh_set.insert(h.bytes);
            std::erase_if(prospective_tips_, [&](const ProspectiveTip& t) { return fresh_set.count(t.next_hash.bytes) != 0; });
            prospective_tips_.insert(candidate);
          }
        }
        const auto before = download_list.size();
        for (const auto& h : fresh) download_list.insert(h);
        platform::metrics::record_histogram("sync.extend.response.hash.count", {},
                                            static_cast<double>(download_list.size() - before));
        cursors.push_back({std::move(hashes), skip});
      }
      if (answered) break;
    }
  }

  platform::metrics::set_gauge("sync.extend.queued.hash.count", {}, static_cast<double>(download_list.size()));
  // A peer that offered further blocks outweighs one whose chain ended, so the end is no longer
  // taken as the peers' tip.
  if (!download_list.empty()) peer_tip_hash_.reset();
  recent_syncs_.push_extend_tips_length(download_list.size());
  download_list = interleave_response_hashes(std::move(cursors));
  auto requested = request_blocks(download_list.hashes());
  platform::metrics::record_histogram("sync.stage.duration_seconds", {{"stage", "extend_tips"}}, seconds_since(start));
  if (requested.ok()) return std::move(requested).value();
  if (should_restart_sync(requested.error())) return platform::err(StepError::of(std::move(requested).error()));
  return std::vector<BlockHash>{};
}

// ---- block requests ----

platform::Result<std::vector<BlockHash>, BlockDownloadVerifyError> ChainSync::request_blocks(std::vector<BlockHash> list) {
  const auto lookahead = lookahead_limit();
  if (is_bre2_network_) {
    // Comes before the count of used slots, so that anything the batches put in flight is included
    // in it.
    if (auto batches = downloads_->start_history_batches(list); !batches.ok()) return platform::err(std::move(batches).error());
  }
  // Waiting retries take up room as well, because they go back into the queue before new hashes.
  // With a window of 20, 15 in flight and 2 retries, the room is 3: a list of 10 queues 3 and
  // returns 7. A window that has shrunk below the used count gives 0 instead of wrapping.
  const auto used = static_cast<std::uint64_t>(downloads_->in_flight()) + retry_hashes_.size();
  std::uint64_t room = lookahead > used ? lookahead - used : 0;
  // On this network the request also stops at the first hash outside the leading run that the
  // queue counts as known; the rest waits in the returned list.
  if (is_bre2_network_) room = std::min<std::uint64_t>(room, downloads_->count_leading_known(list));
  std::vector<BlockHash> extra;
  if (list.size() > room) {
    extra.assign(list.begin() + static_cast<std::ptrdiff_t>(room), list.end());
    list.resize(static_cast<std::size_t>(room));
  }
  for (const auto& h : list) {
    auto queued = queue_download(h);
    // Hashes that are already queued or rejected are passed over. Any other error ends the request
    // and the remaining hashes are not returned.
    if (!queued.ok() && !tolerated_queueing_error(queued.error())) return platform::err(std::move(queued).error());
  }
  return extra;
}

platform::Status<BlockDownloadVerifyError> ChainSync::queue_download(const BlockHash& hash) {
  update_metrics();
  auto queued = downloads_->download_and_verify(hash);
  // Tolerated errors are still returned to the caller but stay out of the error records, as they
  // are a normal result of overlapping answers.
  if (!queued.ok() && !tolerated_queueing_error(queued.error())) record_block_error(queued.error());
  return queued;
}

// ---- genesis ----

platform::Status<StepError> ChainSync::request_genesis(const std::atomic<bool>* stop) {
  const auto stopped = [&] { return (stop && stop->load()) || wake_on_stop_.stop_requested(); };
  // Repeats until the state itself reports the genesis block, so a successful download alone does
  // not end the loop. The other ways out are a failed state lookup, a stop, and a queueing error
  // that calls for a restart.
  for (;;) {
    auto known = is_known_to_state(genesis_hash_);
    if (!known.ok()) return platform::err(StepError::of(std::move(known).error()));
    if (known.value()) return {};
    if (stopped()) return platform::err(StepError{std::nullopt, "syncer stopped"});
    platform::log::info(kSyncerTarget, "starting genesis block download and verify");

    // One attempt, bounded.
    const auto deadline = Clock::now() + options_.genesis_attempt_timeout;
    std::optional<BlockDownloadVerifyError> failure;
    auto queued = queue_download(genesis_hash_);
    if (!queued.ok()) {
      // A milder queueing error falls through to the wait, because the block may already be in
      // flight from an earlier attempt.
      if (should_restart_sync(queued.error())) return platform::err(StepError::of(std::move(queued).error()));
    }
    update_metrics();
    std::optional<BlockResult> result;
    // Short slices let the stop be noticed before the attempt's deadline.
    while (!result && Clock::now() < deadline && !stopped()) {
      auto next = downloads_->next_until(std::min(deadline, Clock::now() + options_.poll_slice));
      if (next.poll == Downloads::Poll::Ready) result = std::move(next.result);
      if (next.poll == Downloads::Poll::End) break;
    }
    if (result) {
      // Recorded here because handle_block_response, which records errors too, is called only for
      // the successful case below.
      if (!result->ok()) record_block_error(result->error());
      update_metrics();
      if (result->ok()) {
        (void)handle_block_response(std::move(*result));
        // Goes back to the state lookup without the retry delay.
        continue;
      }
      failure = std::move(*result).error();
    } else if (downloads_->waiting_for_network()) {
      downloads_->set_waiting_for_network(false);
      record_block_error(E::timeout());
      failure = E::timeout();
    } else {
      failure = E::genesis_timeout();
    }
    // Decides only how loudly the failure is logged; both kinds are retried after the same delay.
    if (should_restart_sync(*failure)) {
      platform::log::warn(kSyncerTarget, "could not download or verify genesis block, retrying", {{"error", failure->debug()}});
    } else {
      platform::log::info(kSyncerTarget, "temporary error downloading or verifying genesis block, retrying",
                          {{"error", failure->debug()}});
    }
    const auto retry_at = Clock::now() + options_.genesis_retry_delay;
    while (!stopped() && Clock::now() < retry_at) {
      // A stop that can wake the sleep allows one long wait. Otherwise the flag has to be polled
      // after each slice.
      const auto slice_end = wake_on_stop_.stop_possible() ? retry_at : Clock::now() + options_.poll_slice;
      (void)platform::channel::sleep_until(std::min(retry_at, slice_end), wake_on_stop_);
    }
  }
}

}  // namespace norlad::components::sync
