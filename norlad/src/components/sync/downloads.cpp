/*
 * Turns block hashes into verified blocks, with one worker task per block. A caller may first
 * offer its hash list to start_history_batches, which asks for several blocks in one request;
 * download_and_verify then takes its share of a batch or sends a single request, and
 * run_block_task downloads, checks and verifies. Outputs come back through Shared, under its lock,
 * and next_until hands them out one at a time. The queue's own maps are used without that lock, so
 * the methods that touch them must not overlap. Cancelling sets flags that the tasks poll.
 */
#include "norlad/components/sync/downloads.hpp"

#include <algorithm>
#include <set>

#include "norla_chain/block/merkle.hpp"
#include "norla_consensus/error/block_error.hpp"
#include "norlad/components/inbound/downloads.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"
#include "platform/native_lock.hpp"
#include "platform/runtime/worker_threads.hpp"
#include "platform/thread_annotations.hpp"

namespace norlad::components::sync {

namespace {

constexpr const char* kTarget = "norlad::components::sync::downloads";
using E = BlockDownloadVerifyError;

void count(std::string_view name) { platform::metrics::increment_counter(name, {}); }
double seconds_since(Instant t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
Instant earlier(Instant a, Instant b) { return a < b ? a : b; }

// A null flag means the task cannot be cancelled. The acquire load pairs with the release store in
// Downloads::cancel_all.
bool cancelled(const std::shared_ptr<const std::atomic<bool>>& c) { return c && c->load(std::memory_order_acquire); }

// The early-relay memory keys on the same canonical peer IP as the gossiped-block queue.
std::pair<bool, std::array<std::uint8_t, 16>> canonical_ip_key(const PeerSocketAddr& a) {
  const auto c = inbound::downloads::canonical_ip(a);
  return {c.is_v6, c.ip};
}

// Numeric form for the version comparison in early_body_check, where only values above 4 matter. A
// kind outside the switch gives 0 and so skips the expiry rule there.
std::uint32_t version_number(const norla_chain::transaction::TxVersion& v) {
  using K = norla_chain::transaction::TxVersion::Kind;
  switch (v.kind) {
    case K::Mulvec: return v.mulvec_number;
    case K::V3: return 3;
    case K::V4: return 4;
    case K::V5: return 5;
    case K::V6: return 6;
  }
  return 0;
}

// Puts a fixed end time on another verification. The inner one is asked first, with the earlier of
// the caller's deadline and the limit, so an answer it returns wins even after the limit; only
// then does the limit become a timeout error. With 2 s left and a caller willing to wait 5 s, the
// inner wait is cut to 2 s.
class TimeoutVerification final : public PendingVerification {
 public:
  TimeoutVerification(std::shared_ptr<PendingVerification> inner, Instant limit) : inner_(std::move(inner)), limit_(limit) {}
  std::optional<VerifyResult> wait_until(Instant deadline) override {
    if (inner_) {
      if (auto r = inner_->wait_until(earlier(deadline, limit_))) return r;
    }
    if (Clock::now() >= limit_) return VerifyResult(platform::err(VerifyFailure(BoxedError::request_timed_out())));
    return std::nullopt;
  }

 private:
  std::shared_ptr<PendingVerification> inner_;
  Instant limit_;
};

class TimeoutVerifier final : public BlockVerifier {
 public:
  TimeoutVerifier(std::shared_ptr<BlockVerifier> inner, std::chrono::nanoseconds timeout)
      : inner_(std::move(inner)), timeout_(timeout) {}
  platform::Result<bool, BoxedError> ready_until(Instant deadline) override { return inner_->ready_until(deadline); }
  std::shared_ptr<PendingVerification> verify(std::shared_ptr<const Block> block) override {
    // The limit is taken as verify is called, so time spent in ready_until does not use up the
    // verification's allowance, while time inside the inner verify call does.
    const auto limit = Clock::now() + timeout_;
    return std::make_shared<TimeoutVerification>(inner_->verify(std::move(block)), limit);
  }

 private:
  std::shared_ptr<BlockVerifier> inner_;
  std::chrono::nanoseconds timeout_;
};

// The one block a single-block answer must carry; an answer that breaks that is the peer's fault.
struct Delivered {
  std::shared_ptr<const Block> block;
  std::optional<PeerSocketAddr> advertiser;
  bool early = false;
};
// Reduces a network answer to one block or an error. Both block answers carry the same kind of
// item list; early remembers which one it was, as only early blocks can reach the relay check in
// run_block_task. No items, two items or an unavailable one are failures, and the hash is compared
// last, once the block and its header are known to exist.
platform::Result<Delivered, BoxedError> single_block(const NetworkResponse& response, const BlockHash& wanted) {
  const std::vector<norla_network::BlockItem>* items = nullptr;
  bool early = false;
  if (auto* b = std::get_if<norla_network::rsp::Blocks>(&response)) {
    items = &b->items;
  } else if (auto* e = std::get_if<norla_network::rsp::EarlyBlocks>(&response)) {
    items = &e->items;
    early = true;
  }
  if (!items) return platform::err(BoxedError::of("unexpected response to a block request"));
  if (items->size() != 1 || !items->front().is_available())
    return platform::err(BoxedError::of("block answer did not hold exactly the one requested block"));
  const auto& [block, from] = std::get<0>(items->front().value);
  if (!block || !block->header) return platform::err(BoxedError::of("block answer held no block"));
  // A peer may send any block; one that is not the requested block is a failed download, not a result.
  if (block->hash() != wanted)
    return platform::err(BoxedError::of("block answer held block " + block->hash().debug() + " instead of the requested block"));
  return Delivered{block, from, early};
}

}  // namespace

// ---- lookahead flag ----

void LookaheadFlag::set(bool value) {
  // Block tasks on different worker threads share this sender, so their sends are serialised here.
  platform::MutexLock lk(mu);
  sender.send(value);
}

std::pair<std::shared_ptr<LookaheadFlag>, LookaheadReceiver> lookahead_channel() {
  auto [tx, rx] = norla_state::service::watch_channel(false);
  return {std::make_shared<LookaheadFlag>(std::move(tx)), std::move(rx)};
}

std::shared_ptr<BlockVerifier> with_verify_timeout(std::shared_ptr<BlockVerifier> inner, std::chrono::nanoseconds timeout) {
  return std::make_shared<TimeoutVerifier>(std::move(inner), timeout);
}

// ---- early body check ----

// The texts are the consensus errors' own message and debug forms, made by the consensus error types.
BodyError body_error(const norla_consensus::BlockError& e) { return BodyError{e.message(), e.debug()}; }

// Checks the block on its own, in order: it has transactions, their merkle root matches the
// header, and a coinbase newer than version 4 expires at exactly the block's height. The root
// comes before the coinbase, so a swapped body is reported as a root mismatch. At height 500 a
// version 5 coinbase with expiry 500 passes, 499 or 0 fails, and a version 4 one is not tested.
// The header must not be null, which single_block has ensured for downloaded blocks.
std::optional<BodyError> early_body_check(const Block& block) {
  using norla_consensus::BlockError;
  if (block.transactions.empty()) return body_error(BlockError::of(BlockError::Kind::NoTransactions));
  const auto actual = norla_chain::block::merkle_root(block);
  const auto& expected = block.header->merkle_root;
  if (actual != expected) return body_error(BlockError::bad_merkle_root(actual, expected));
  if (auto h = block.coinbase_height()) {
    const auto& coinbase = block.transactions.front();
    if (!coinbase) return body_error(BlockError::of(BlockError::Kind::NoTransactions));
    const auto version = version_number(coinbase->version());
    if (version > 4) {
      const auto expiry = coinbase->data().expiry_height;
      if (expiry == 0 || expiry != h->value) {
        // An expiry of 0 is reported as no expiry height, not as height 0.
        const std::optional<Height> expiry_height =
            expiry == 0 ? std::nullopt : std::optional<Height>(Height{expiry});
        return body_error(BlockError::from_transaction(
            norla_consensus::TransactionError::coinbase_expiry_block_height(expiry_height, *h, coinbase->hash())));
      }
    }
  }
  return std::nullopt;
}

// ---- one block task ----

namespace {

// The download, bounded by the block's deadline; polled for cancellation.
platform::Result<std::optional<NetworkResult>, E> await_download(const BlockTaskInputs& in, Instant start,
                                                                 std::chrono::nanoseconds poll) {
  const auto& hash = in.hash;
  std::optional<NetworkResult> answer;
  for (;;) {
    // Tested before the deadline, so a task that is both cancelled and late reports the
    // cancellation.
    if (cancelled(in.cancel)) {
      count("sync.cancelled.download.count");
      platform::metrics::record_histogram("sync.block.download.duration_seconds", {{"result", "cancelled"}},
                                          seconds_since(start));
      return platform::err(E::cancelled_during_download(hash));
    }
    const auto now = Clock::now();
    if (now >= in.deadline) return platform::err(E::download_timed_out(hash));
    if (!in.request) return platform::err(E::download_failed(BoxedError::of("no block request"), hash));
    // Each wait lasts at most one poll interval, so that a cancel is noticed soon. With a 10 ms
    // interval and 3 ms to the deadline it waits 3 ms, and the next turn returns the timeout.
    answer = in.request->wait_until(earlier(in.deadline, now + poll));
    if (answer) return answer;
  }
}

// The lookahead window around the verified tip, in 64 bits: the limits keep it far inside the height range.
struct LookaheadWindow {
  std::uint64_t limit;
  std::optional<Height> tip;
  std::uint64_t drop_height, pause_height, reset_height, min_accepted;
};

// Derives the height limits from the tip at the moment of the call. Blocks above the drop height
// are refused, those above the pause height raise the flag, those at or below the reset height
// clear it, and those below min_accepted are refused as too old. Without a tip and with a limit of
// 10, the pause height is 9 and the reset height 4.
LookaheadWindow lookahead_window(const BlockTaskInputs& in) {
  LookaheadWindow w{};
  w.limit = in.lookahead_limit;
  w.tip = in.latest_chain_tip ? in.latest_chain_tip->chain_tip_height() : std::nullopt;
  // Keeps each limit a valid height even when the tip is close to the maximum.
  const auto cap = [](std::uint64_t v) { return std::min<std::uint64_t>(v, Height::MAX_VALUE); };
  if (w.tip) {
    w.drop_height = cap(std::uint64_t{w.tip->value} + LOOKAHEAD_DROP_DISTANCE);
    w.pause_height = cap(std::uint64_t{w.tip->value} + LOOKAHEAD_PAUSE_FACTOR * w.limit);
    w.reset_height = cap(std::uint64_t{w.tip->value} + (LOOKAHEAD_PAUSE_FACTOR * w.limit) / 2);
    // The subtraction is unsigned, so a tip no higher than the depth has to give 0, which refuses
    // nothing as too old.
    w.min_accepted = w.tip->value > MIN_ACCEPTED_DEPTH ? w.tip->value - MIN_ACCEPTED_DEPTH : 0;
  } else {
    // The syncer's limits are never 0; a limit of 0 would put the pause height below the genesis block.
    BRELM_ASSERT(w.limit >= 1, "a lookahead limit of 0 without a chain tip");
    w.drop_height = LOOKAHEAD_DROP_DISTANCE;
    w.pause_height = cap(w.limit - 1);
    w.reset_height = cap((w.limit - 1) / 2);
    w.min_accepted = 0;
  }
  return w;
}

// The verifier's readiness, bounded and polled for cancellation; the error when it is not ready.
std::optional<E> await_verifier(const BlockTaskInputs& in, Height height, std::chrono::nanoseconds poll) {
  // Fixed once outside the loop, so the short polls together stay within the verifier's allowance.
  const auto ready_deadline = Clock::now() + in.options.verifier_ready_timeout;
  for (;;) {
    if (cancelled(in.cancel)) {
      count("sync.cancelled.verify.ready.count");
      return E::cancelled_awaiting_verifier(height, in.hash);
    }
    const auto now = Clock::now();
    if (now >= ready_deadline) return E::verifier_service(BoxedError::deadline_elapsed());
    auto ready = in.verifier->ready_until(earlier(ready_deadline, now + poll));
    if (!ready.ok()) return E::verifier_service(std::move(ready).error());
    if (ready.value()) return std::nullopt;
  }
}

}  // namespace


// Takes one block from request to verdict on a worker thread. It waits for the download, matches
// the answer to the hash, judges the height against the lookahead window, waits for the verifier,
// verifies, and sorts a failure by whether a peer may be blamed. The height is read from the body,
// so early_body_check runs before a block is dropped as too high or moves the flag; a body that
// does not fit its header is then reported as that, with its advertiser.
BlockTaskOutput run_block_task(BlockTaskInputs in) {
  const auto start = Clock::now();
  const auto& hash = in.hash;
  BlockTaskOutput out;
  out.hash = hash;
  // Stores the error and returns a copy of out, so that returning its result ends the task. The
  // hash is set beforehand because next_until uses it to find the cancel handle.
  const auto fail = [&](BlockDownloadVerifyError e) {
    out.result = platform::err(std::move(e));
    return out;
  };
  // A zero or negative interval would make the wait loops spin, so 10 ms stands in.
  const auto poll = in.options.cancel_poll.count() > 0 ? in.options.cancel_poll : std::chrono::milliseconds(10);

  // Download, bounded by the block's deadline.
  auto downloaded = await_download(in, start, poll);
  if (!downloaded.ok()) return fail(std::move(downloaded).error());
  std::optional<NetworkResult> answer = std::move(downloaded).value();
  if (!answer->ok()) return fail(E::download_failed(std::move(*answer).error(), hash));
  auto delivered = single_block(answer->value(), hash);
  if (!delivered.ok()) return fail(E::download_failed(std::move(delivered).error(), hash));
  const auto block = delivered->block;
  const auto advertiser = delivered->advertiser;
  const bool early = delivered->early;
  count("sync.downloaded.block.count");
  platform::metrics::record_histogram("sync.block.download.duration_seconds", {{"result", "success"}},
                                      seconds_since(start));

  // Read after the download, because the tip may have moved since the block was queued.
  const LookaheadWindow window = lookahead_window(in);
  const auto& [limit, tip, drop_height, pause_height, reset_height, min_accepted] = window;

  const auto coinbase_height = block->coinbase_height();
  if (!coinbase_height) {
    if (auto bad = early_body_check(*block)) return fail(E::body_header_mismatch(*bad, hash, advertiser));
    count("sync.no.height.dropped.block.count");
    return fail(E::invalid_height(hash, advertiser));
  }
  const Height height = *coinbase_height;
  const std::uint64_t h = height.value;
  const auto flag_is_set = [&] { return in.lookahead_receiver && in.lookahead_receiver->borrow(); };
  const auto set_flag = [&](bool v) {
    if (in.lookahead_flag) in.lookahead_flag->set(v);
  };

  if (h > drop_height) {
    if (auto bad = early_body_check(*block)) return fail(E::body_header_mismatch(*bad, hash, advertiser));
    return fail(E::above_lookahead(height, hash));
  }
  // A block between the pause and drop heights is not refused: it raises the flag and goes on to
  // verification. One that finds the flag already up skips the body check and the log line and is
  // just counted.
  if (h > pause_height) {
    if (!flag_is_set()) {
      if (auto bad = early_body_check(*block)) return fail(E::body_header_mismatch(*bad, hash, advertiser));
      platform::log::info(kTarget,
                          "synced block height too far ahead of the tip: waiting for downloaded blocks to commit to the state",
                          {{"hash", hash.to_string()},
                           {"block_height", h},
                           {"tip_height", tip ? std::to_string(tip->value) : std::string("None")},
                           {"lookahead_pause_height", pause_height},
                           {"lookahead_reset_height", reset_height},
                           {"lookahead_limit", limit}});
      set_flag(true);
    }
    count("sync.max.height.limit.paused.count");
  } else if (h <= reset_height && flag_is_set()) {
    // Between the reset and pause heights the flag keeps its value, so it does not flicker when
    // blocks around one height arrive. With a reset height of 150 and a pause height of 200, block
    // 201 raises it, 170 leaves it alone and 150 clears it.
    if (auto bad = early_body_check(*block)) return fail(E::body_header_mismatch(*bad, hash, advertiser));
    set_flag(false);
    count("sync.max.height.limit.reset.count");
    count("sync.max.height.limit.reset.attempt.count");
  }

  if (h < min_accepted) {
    count("gossip.min.height.limit.dropped.block.count");
    if (!advertiser) {
      if (auto bad = early_body_check(*block)) return fail(E::body_header_mismatch(*bad, hash, advertiser));
      return fail(E::behind_tip(height, hash, std::nullopt));
    }
    // The error keeps the advertiser only if the state knows the parent and the heights do not
    // follow on. With the parent at 100, a block claiming 50 keeps it, since 101 was due. A block
    // at 101, or one whose parent is not found, goes through the body check and is reported as old
    // without naming a peer.
    const auto parent = block->header->previous_block_hash;
    std::optional<Height> parent_height;
    if (in.state) parent_height = in.state->header_height(parent, Clock::now() + in.options.parent_header_timeout);
    if (parent_height) {
      const auto next = parent_height->next();
      if (!next || *next != height) return fail(E::behind_tip(height, hash, advertiser));
    }
    if (auto bad = early_body_check(*block)) return fail(E::body_header_mismatch(*bad, hash, advertiser));
    return fail(E::behind_tip(height, hash, std::nullopt));
  }

  // The verifier's readiness, bounded.
  if (auto refused = await_verifier(in, height, poll)) return fail(std::move(*refused));

  // Started before verification so that both can proceed together. It stays null for other blocks
  // and is used only after a failed verification.
  std::shared_ptr<void> commitment_check;
  if (early && height > in.max_checkpoint_height && in.state)
    commitment_check = in.state->spawn_best_tip_commitment_check(block);

  const auto verify_start = Clock::now();
  auto pending = in.verifier->verify(block);
  // Just above the last checkpoint this loop sets a time limit of its own; elsewhere it waits
  // until the verifier answers or the task is cancelled. With a last checkpoint at 1000 the range
  // begins at 1001. The sum is made in 64 bits so that it cannot wrap.
  const bool final_checkpoint_range =
      height > in.max_checkpoint_height &&
      std::uint64_t{height.value} <= std::uint64_t{in.max_checkpoint_height.value} + FINAL_CHECKPOINT_VERIFY_HEIGHTS;
  const auto verify_limit = final_checkpoint_range ? verify_start + in.options.final_checkpoint_verify_timeout : Instant::max();
  std::optional<VerifyResult> verified;
  for (;;) {
    if (cancelled(in.cancel)) {
      count("sync.cancelled.verify.count");
      platform::metrics::record_histogram("sync.block.verify.duration_seconds", {{"result", "cancelled"}},
                                          seconds_since(verify_start));
      return fail(E::cancelled_during_verification(height, hash));
    }
    const auto now = Clock::now();
    if (now >= verify_limit) {
      verified = VerifyResult(platform::err(VerifyFailure(BoxedError::deadline_elapsed())));
      break;
    }
    // A null verification becomes an error at once, where waiting on it could never end.
    verified = pending ? pending->wait_until(earlier(verify_limit, now + poll))
                       : std::optional<VerifyResult>(platform::err(VerifyFailure(BoxedError::of("no verification"))));
    if (verified) break;
  }
  platform::metrics::record_histogram("sync.block.verify.duration_seconds",
                                      {{"result", verified->ok() ? "success" : "failure"}}, seconds_since(verify_start));
  if (verified->ok()) {
    count("sync.verified.block.count");
    out.result = std::make_pair(height, verified->value());
    return out;
  }
  auto failure = std::move(*verified).error();
  // Boxed errors, such as the deadline made above, are reported as failed requests. Only a
  // RouterFailure goes on to the step that can hold a peer to account.
  if (auto* boxed = std::get_if<BoxedError>(&failure)) return fail(E::validation_request(std::move(*boxed), height, hash));
  auto router = std::get<RouterFailure>(std::move(failure));
  // Worked out here because router is moved into the error on the next line.
  const bool accountable = early && advertiser && router.genuine_fault && in.state;
  out.result = platform::err(E::invalid(std::move(router), height, hash, advertiser));
  if (accountable) {
    // The flag is tested on both sides of the state call, so a task cancelled in the meantime
    // reports that and replaces the invalid result stored above.
    if (cancelled(in.cancel)) {
      count("sync.cancelled.verify.count");
      return fail(E::cancelled_during_verification(height, hash));
    }
    const auto parent = block->header->previous_block_hash;
    const bool authenticated = in.state->authenticated_for_early_relay(commitment_check, block, parent, height);
    if (cancelled(in.cancel)) {
      count("sync.cancelled.verify.count");
      return fail(E::cancelled_during_verification(height, hash));
    }
    if (authenticated) {
      out.authenticated_for_early_relay = true;
      out.parent = parent;
    }
  }
  return out;
}

// ---- history batches ----

struct BatchEntry {
  std::shared_ptr<const Block> block;
  std::optional<PeerSocketAddr> advertiser;
  bool early = false;
};
using BatchResult = std::map<std::array<std::uint8_t, 32>, BatchEntry>;

// The shared, eventually filled result of one batch.
struct BatchShared {
  platform::Mutex mu;
  std::condition_variable done;
  // Unset means the batch is still running; an empty map means it ended without a usable block.
  std::optional<BatchResult> result GUARDED_BY(mu);
};

// Returns its permit when the last waiter lets go.
struct PermitHold {
  explicit PermitHold(std::shared_ptr<std::atomic<std::size_t>> p) : permits(std::move(p)) {}
  PermitHold(const PermitHold&) = delete;
  PermitHold& operator=(const PermitHold&) = delete;
  ~PermitHold() { permits->fetch_add(1); }
  std::shared_ptr<std::atomic<std::size_t>> permits;
};

// One hash's share in a batch. Its strong hold on the result keeps the batch task going. The
// permit is common to all shares of the batch, so with four shares it stays taken until the fourth
// is dropped.
struct Downloads::BatchWaiter {
  std::shared_ptr<BatchShared> result;
  std::shared_ptr<PermitHold> permit;
};

namespace {
// Presents one share of a batch as an ordinary response, so run_block_task need not know how the
// block was requested. The share is given up once it has answered, so the answer is kept for later
// calls. A batch that failed or ran out of time shows up here as an empty map, and so as an
// omitted block.
class BatchWait final : public PendingResponse {
 public:
  BatchWait(std::shared_ptr<Downloads::BatchWaiter> waiter, BlockHash hash) : waiter_(std::move(waiter)), hash_(hash) {}
  std::optional<NetworkResult> wait_until(Instant deadline) override {
    if (!waiter_) return answer_;
    // This copy keeps the mutex alive after waiter_ is dropped below; being declared before the
    // lock, it also outlives it.
    auto shared = waiter_->result;
    platform::NativeUniqueLock lk(shared->mu);
    if (!shared->done.wait_until(lk.native(), deadline, [&]() REQUIRES(shared->mu) { return shared->result.has_value(); })) return std::nullopt;
    auto it = shared->result->find(hash_.bytes);
    if (it == shared->result->end()) {
      answer_ = NetworkResult(platform::err(BoxedError::of("history batch omitted requested block")));
    } else {
      std::vector<norla_network::BlockItem> items{norla_network::BlockItem::available(it->second.block, it->second.advertiser)};
      answer_ = it->second.early ? NetworkResult(NetworkResponse(norla_network::rsp::EarlyBlocks{std::move(items)}))
                                 : NetworkResult(NetworkResponse(norla_network::rsp::Blocks{std::move(items)}));
    }
    lk.unlock();
    waiter_.reset();  // lets go of the permit
    return answer_;
  }

 private:
  std::shared_ptr<Downloads::BatchWaiter> waiter_;
  BlockHash hash_;
  std::optional<NetworkResult> answer_;
};
}  // namespace

// ---- the queue ----

struct Downloads::Shared {
  platform::Mutex mu;
  std::condition_variable finished;
  // Paired with the task id, not just the hash, because a cancelled hash can be queued again while
  // its old task is still ending.
  std::deque<std::pair<std::uint64_t, BlockTaskOutput>> outputs GUARDED_BY(mu);
  // The cancel flags of tasks handed over and not yet ended, set when the downloads go.
  std::multiset<std::shared_ptr<std::atomic<bool>>> live_cancels GUARDED_BY(mu);
  // A block task per queued block: threads reused between tasks rather than one created per block.
  platform::runtime::WorkerThreads workers;

  // Starts `task` at once on a thread of its own.
  void run(std::function<void()> task, std::shared_ptr<std::atomic<bool>> cancel = nullptr) {
    // Listed before the worker starts, so stop cannot miss a task that is about to run. Batch
    // tasks pass no flag and end through their weak hold on the result.
    if (cancel) {
      platform::MutexLock lk(mu);
      live_cancels.insert(cancel);
    }
    // The block task runs inside the span current where it was queued.
    workers.run([this, f = platform::log::in_current_span(std::move(task)), cancel = std::move(cancel)]() mutable {
      f();
      if (!cancel) return;
      platform::MutexLock lk(mu);
      // Erasing by iterator removes a single entry, where erasing by value would remove all equal
      // ones.
      live_cancels.erase(live_cancels.find(cancel));
    });
  }

  // Sets every live task's cancel flag and waits for all of them.
  void stop() {
    {
      // The lock is released before the workers are stopped, since an ending task needs it to take
      // out its flag; holding it through the wait would deadlock.
      platform::MutexLock lk(mu);
      for (const auto& c : live_cancels) c->store(true);
    }
    workers.stop();
  }
};

// The lookahead flag must not be null, as its sender is subscribed to here. All batch permits
// start free, but the adaptive limit starts at 1 and grows only when batches come back complete
// and fast.
Downloads::Downloads(std::shared_ptr<NetworkService> network, std::shared_ptr<BlockVerifier> verifier,
                     std::shared_ptr<BlockTaskState> state, LatestTipWatcher latest_chain_tip,
                     std::shared_ptr<LookaheadFlag> lookahead_flag, std::size_t lookahead_limit,
                     Height max_checkpoint_height, DownloadOptions options)
    : network_(std::move(network)),
      verifier_(std::move(verifier)),
      state_(std::move(state)),
      latest_chain_tip_(std::move(latest_chain_tip)),
      lookahead_flag_(std::move(lookahead_flag)),
      lookahead_receiver_(lookahead_flag_->sender.subscribe()),
      lookahead_limit_(lookahead_limit),
      max_checkpoint_height_(max_checkpoint_height),
      options_(options),
      shared_(std::make_shared<Shared>()),
      batch_permits_(std::make_shared<std::atomic<std::size_t>>(MAX_HISTORY_BATCHES)),
      batch_limit_(std::make_shared<std::atomic<std::size_t>>(1)) {}

// The waiters go first so that batch tasks see their result abandoned; they have no cancel flag,
// and stop waits for them as well.
Downloads::~Downloads() {
  batch_waiters_.clear();
  shared_->stop();
}

// Queues one hash, or refuses it if it was rejected before or is already queued. Without a batch
// share it may block the caller until the network is ready, and an error from that wait leaves
// nothing queued. Success means only that the task was handed over; its outcome comes from
// next_until.
platform::Status<BlockDownloadVerifyError> Downloads::download_and_verify(const BlockHash& hash) {
  // DEBUG: above the level cap neither the span nor its hash text is made.
  const platform::log::Span span =
      platform::log::enabled(platform::log::Level::Debug, kTarget)
          ? platform::log::Span(platform::log::Level::Debug, kTarget, "download_and_verify", {{"hash", hash.to_string()}})
          : platform::log::Span();
  const platform::log::SpanGuard entered = span.enter();
  if (rejected_.contains(hash.bytes)) {
    count("sync.already.rejected.dropped.block.hash.count");
    return platform::err(E::already_rejected(hash));
  }
  if (cancel_handles_.count(hash.bytes)) {
    count("sync.already.queued.dropped.block.hash.count");
    return platform::err(E::duplicate_queued(hash));
  }
  // Set before the readiness wait, which therefore uses up part of the same allowance: with 20 s
  // in all, 4 s of waiting leaves 16 s for the download.
  const auto deadline = Clock::now() + options_.block_download_deadline;

  std::shared_ptr<PendingResponse> request;
  if (auto w = batch_waiters_.find(hash.bytes); w != batch_waiters_.end()) {
    // The share moves into the task and leaves the map, so a later attempt at this hash sends its
    // own request unless a new batch covers it.
    request = std::make_shared<BatchWait>(std::move(w->second), hash);
    batch_waiters_.erase(w);
  } else {
    waiting_for_network_ = true;
    auto ready = network_->ready_until(deadline);
    waiting_for_network_ = false;
    if (!ready.ok()) return platform::err(E::network_service(std::move(ready).error()));
    if (!ready.value()) return platform::err(E::timeout());
    request = network_->call(norla_network::req::BlockDownload{hash, std::nullopt});
  }

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const auto id = next_task_id_++;
  TaskHandle handle;
  BlockTaskInputs inputs{state_,
                         verifier_,
                         latest_chain_tip_,
                         lookahead_flag_,
                         lookahead_receiver_,
                         lookahead_limit_,
                         max_checkpoint_height_,
                         std::move(request),
                         deadline,
                         hash,
                         cancel,
                         options_};
  // A strong hold would form a cycle, as Shared owns the workers that own this task.
  std::weak_ptr<Shared> weak = shared_;
  // The task's cancel flag goes with its worker: it is set if the downloads go while the task runs.
  shared_->run([weak, id, handle, inputs = std::move(inputs)]() mutable {
    auto output = run_block_task(std::move(inputs));
    if (auto s = weak.lock()) {
      platform::MutexLock lk(s->mu);
      s->outputs.emplace_back(id, std::move(output));
      s->finished.notify_all();
    }
    // Marked even when the queue is gone; oldest_in_flight passes over blocks whose handle is
    // finished.
    handle.mark_finished();
  }, cancel);
  // The task runs on a thread of its own, which the scheduler starts without the queue giving up its
  // processor: a yield here only let the next block wait behind whatever else shared the processor.

  const auto queued_at = Clock::now();
  // The task may already have stored its output by now. That does no harm, because outputs are
  // matched against pending_ only in next_until, which the caller reaches after this returns.
  pending_.insert(id);
  const bool inserted = cancel_handles_.emplace(hash.bytes, CancelHandle{cancel, queued_at, id}).second;
  BRELM_ASSERT(inserted, "blocks are only queued once");
  in_flight_blocks_->insert(queued_at, hash, handle);
  return {};
}

// Returns End when nothing is pending, Pending when the deadline comes first, and otherwise one
// finished block, in the order the tasks ended. A deadline already past makes it a plain poll. The
// queue's entry is removed before the result is handed over, so the caller may queue the same hash
// again at once unless it has been rejected.
Downloads::Next Downloads::next_until(Instant deadline) {
  for (;;) {
    if (pending_.empty()) return {Poll::End, std::nullopt};
    std::optional<std::pair<std::uint64_t, BlockTaskOutput>> taken;
    {
      platform::NativeUniqueLock lk(shared_->mu);
      const auto has_ours = [&]() REQUIRES(shared_->mu) {
        return std::any_of(shared_->outputs.begin(), shared_->outputs.end(),
                           [&](const auto& o) { return pending_.count(o.first) != 0; });
      };
      // Outputs of cancelled tasks are never collected.
      std::erase_if(shared_->outputs, [&](const auto& o) { return pending_.count(o.first) == 0; });
      // After the clean-up above, an output that is left belongs to a pending task, so there is no
      // need to wait.
      if (shared_->outputs.empty() && deadline > Clock::now())
        shared_->finished.wait_until(lk.native(), deadline, [&]() REQUIRES(shared_->mu) { return has_ours(); });
      // Cancelled tasks may have stored outputs during the wait, which gives up the lock.
      std::erase_if(shared_->outputs, [&](const auto& o) { return pending_.count(o.first) == 0; });
      if (shared_->outputs.empty()) return {Poll::Pending, std::nullopt};
      taken.emplace(std::move(shared_->outputs.front()));
      shared_->outputs.pop_front();
    }
    auto& [id, output] = *taken;
    pending_.erase(id);
    // Comparing the id keeps an output from removing the handle of another task for the same hash.
    if (auto c = cancel_handles_.find(output.hash.bytes); c != cancel_handles_.end() && c->second.task_id == id) {
      in_flight_blocks_->remove(c->second.queued_at, output.hash);
      cancel_handles_.erase(c);
    }
    if (output.result.ok()) return {Poll::Ready, BlockResult(output.result.value())};
    auto error = std::move(output.result).error();
    // The hash is remembered so that download_and_verify refuses it from now on. When one address
    // sends two such blocks with the same parent, the first error loses its advertiser and the
    // second keeps it; a block with another parent is excused afresh.
    if (error.kind == E::Kind::Invalid && output.authenticated_for_early_relay && error.advertiser_addr) {
      rejected_.insert(error.hash.bytes);
      // The first offence per peer address and parent block is excused.
      if (reported_.insert({canonical_ip_key(*error.advertiser_addr), output.parent.bytes})) error.advertiser_addr.reset();
    }
    return {Poll::Ready, BlockResult(platform::err(std::move(error)))};
  }
}

// Counts hashes from the front that are batched, queued or rejected, and stops at the first
// unknown one. For known, known, new, known the result is 2.
std::size_t Downloads::count_leading_known(const std::vector<BlockHash>& hashes) const {
  std::size_t n = 0;
  for (const auto& h : hashes) {
    if (!batch_waiters_.count(h.bytes) && !cancel_handles_.count(h.bytes) && !rejected_.contains(h.bytes)) break;
    ++n;
  }
  return n;
}

// Forgets all queued work without waiting for it. The tasks notice their flag at their next poll,
// and since pending_ is empty by then, next_until discards whatever they still store. Rejected
// hashes and reported peers are kept, so a restart of the sync does not excuse them again.
void Downloads::cancel_all() {
  batch_waiters_.clear();
  pending_.clear();
  for (auto& [hash, handle] : cancel_handles_) handle.cancel->store(true, std::memory_order_release);
  cancel_handles_.clear();
  in_flight_blocks_->clear();
  {
    platform::MutexLock lk(shared_->mu);
    shared_->outputs.clear();
  }
  lookahead_flag_->set(false);
}

std::size_t Downloads::task_threads() const { return shared_->workers.size(); }

std::size_t Downloads::batch_permits_in_use() const { return MAX_HISTORY_BATCHES - batch_permits_->load(); }

// Requests upcoming blocks in groups and leaves a share per hash for download_and_verify to pick
// up. Starting no batch at all is still success, because hashes without a share are requested
// singly later. An error means the network's readiness failed or, for the priority batch, ran out
// of time; batches started before it stay in place.
platform::Status<BlockDownloadVerifyError> Downloads::start_history_batches(const std::vector<BlockHash>& list) {
  std::optional<BlockHash> first_missing;
  for (const auto& h : list) {
    if (!cancel_handles_.count(h.bytes) && !rejected_.contains(h.bytes)) {
      first_missing = h;
      break;
    }
  }
  std::vector<BlockHash> candidates;
  // The window counts places in the list, known hashes included, so it does not reach further when
  // the first ones are already queued.
  for (std::size_t i = 0; i < list.size() && i < HISTORY_BATCH_WINDOW; ++i) {
    const auto& h = list[i];
    if (!cancel_handles_.count(h.bytes) && !batch_waiters_.count(h.bytes) && !rejected_.contains(h.bytes))
      candidates.push_back(h);
  }
  for (std::size_t at = 0; at < candidates.size(); at += HISTORY_BATCH_SIZE) {
    const std::vector<BlockHash> batch(candidates.begin() + static_cast<std::ptrdiff_t>(at),
                                       candidates.begin() + static_cast<std::ptrdiff_t>(
                                                                std::min(candidates.size(), at + HISTORY_BATCH_SIZE)));
    // A lone hash gains nothing from a batch. With a batch size of 10, 21 candidates give two
    // batches and one hash left for a single request.
    if (batch.size() < 2) break;
    // The batch that begins with the first block still to be queued is the one the syncer needs
    // next. It passes over the adaptive limit and may wait for the network, but it still needs a
    // free permit.
    const bool priority = first_missing && *first_missing == batch.front();
    if (!priority && batch_permits_in_use() >= batch_limit_->load()) break;
    // Take one permit without waiting.
    auto free = batch_permits_->load();
    bool took = false;
    // A failed exchange reloads free, so the loop retries after a race or a spurious failure and
    // ends once no permit is left.
    while (free > 0 && !(took = batch_permits_->compare_exchange_weak(free, free - 1))) {
    }
    if (!took) break;
    // From here the permit is returned by itself, including on the early exits below.
    auto permit = std::make_shared<PermitHold>(batch_permits_);
    const auto deadline = Clock::now() + options_.block_download_deadline;
    if (priority) {
      waiting_for_network_ = true;
      auto ready = network_->ready_until(deadline);
      waiting_for_network_ = false;
      if (!ready.ok()) return platform::err(E::network_service(std::move(ready).error()));
      if (!ready.value()) return platform::err(E::timeout());
    } else {
      // Other batches only ask whether the network is ready now; if it is not, they are left for a
      // later call.
      auto ready = network_->ready_until(Instant::min());
      if (!ready.ok()) return platform::err(E::network_service(std::move(ready).error()));
      if (!ready.value()) break;
    }
    auto response = network_->call(norla_network::req::BlocksByHash{batch});
    auto result = std::make_shared<BatchShared>();
    // The batch task: only a weak hold on the result, so it stops once every waiter is gone.
    std::weak_ptr<BatchShared> weak = result;
    const auto requested = batch.size();
    const auto fast_limit = options_.history_batch_fast;
    const auto poll = options_.cancel_poll.count() > 0 ? options_.cancel_poll : std::chrono::milliseconds(10);
    shared_->run([weak, response, requested, deadline, fast_limit, poll, limit = batch_limit_, start = Clock::now()] {
      std::optional<NetworkResult> answer;
      while (!answer && Clock::now() < deadline) {
        // With nobody left to read the result the task ends early, and the adaptive limit stays as
        // it was.
        if (weak.expired()) return;
        if (response) answer = response->wait_until(earlier(deadline, Clock::now() + poll));
        else break;
      }
      BatchResult built;
      if (answer && answer->ok()) {
        const std::vector<norla_network::BlockItem>* items = nullptr;
        bool early = false;
        if (auto* b = std::get_if<norla_network::rsp::Blocks>(&answer->value())) {
          items = &b->items;
        } else if (auto* e = std::get_if<norla_network::rsp::EarlyBlocks>(&answer->value())) {
          items = &e->items;
          early = true;
        }
        if (items) {
          for (const auto& item : *items) {
            if (!item.is_available()) continue;
            const auto& [block, from] = std::get<0>(item.value);
            if (!block || !block->header) continue;
            // Keyed by the block's own hash, so a block nobody asked for matches no share. If a
            // block comes twice, the first one is kept.
            built.emplace(block->hash().bytes, BatchEntry{block, from, early});
          }
        }
      }
      const bool fast = built.size() == requested && Clock::now() - start < fast_limit;
      auto old = limit->load();
      for (;;) {
        // The limit rises by one after a complete, fast batch and is halved after any other, never
        // going below 1: from 5, a slow batch gives 2 and a further one gives 1. The exchange is
        // repeated because several batch tasks may adjust it at once.
        const std::size_t next = fast ? std::min(old + 1, MAX_HISTORY_BATCHES) : std::max<std::size_t>(old / 2, 1);
        if (limit->compare_exchange_weak(old, next)) break;
      }
      platform::metrics::record_histogram("sync.history.batch.returned", {}, static_cast<double>(built.size()));
      if (auto shared = weak.lock()) {
        platform::MutexLock lk(shared->mu);
        // Stored even when empty, so the waiting block tasks fail promptly instead of running to
        // their deadline.
        shared->result = std::move(built);
        shared->done.notify_all();
      }
    });
    // Until these shares exist, the local result keeps the running task's weak hold valid.
    // Afterwards only the shares own the result and the permit.
    for (const auto& h : batch)
      batch_waiters_.insert_or_assign(h.bytes, std::make_shared<BatchWaiter>(BatchWaiter{result, permit}));
    platform::metrics::record_histogram("sync.history.batch.requested", {}, static_cast<double>(batch.size()));
  }
  return {};
}

}  // namespace norlad::components::sync
