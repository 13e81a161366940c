/*
 * Takes blocks in any height order, queues them by height, and releases a run to the state service
 * once parent hashes link a checkpoint back to the verified position. A call applies pending
 * resets, checks the block, admits it within byte and owner limits, and then tries to verify a
 * range. Released blocks are committed by tasks that wait for one another through a chain of
 * promises, so their requests reach the state in order. A failed commit normally sends a reset
 * through a channel that the next call reads, and a generation number keeps late resets from
 * moving progress again. The queue and progress are guarded by m_; the owner count is atomic and
 * the channel has its own mutex.
 */
#include "norla_consensus/checkpoint/verifier.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "norla_chain/diagnostic/task.hpp"
#include "norla_chain/transparent/utxo.hpp"
#include "norla_chain/work/equihash.hpp"
#include "norla_consensus/block/semantic_verifier.hpp"
#include "norla_consensus/checks/block.hpp"
#include "norla_consensus/checks/checkpoint_progress.hpp"
#include "norla_state/service/commit_error.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"

namespace norla_consensus::checkpoint {

namespace {

constexpr std::string_view kTarget = "norla_consensus::checkpoint";
namespace metrics = platform::metrics;
using CK = VerifyCheckpointError::Kind;
using PK = CheckpointProgress::Kind;

// Tests for overflow before adding, so a limit check sees the maximum instead of a small wrapped
// sum.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void gauge(std::string_view name, double v) { metrics::gauge(name).set(v); }

Height checkpoint_max(const CheckpointList& l) { return Height(l.max_height()); }

std::optional<BlockHash> checkpoint_hash(const CheckpointList& l, Height h) {
  auto x = l.hash(h.value);
  if (!x) return std::nullopt;
  BlockHash out;
  out.bytes = *x;
  return out;
}

norla_state::CheckpointVerifiedBlock make_verified(
    const SharedBlock& block, const BlockHash& hash, Height height,
    std::shared_ptr<const std::vector<norla_chain::transaction::Hash>> hashes) {
  norla_state::CheckpointVerifiedBlock v;
  v.block.block = block;
  v.block.hash = hash;
  v.block.height = height;
  // Reads the hashes, so it has to come before they are moved away on the next line.
  v.block.new_outputs = norla_chain::transparent::block_ordered_utxos(*block, *hashes);
  v.block.transaction_hashes = std::move(hashes);
  return v;
}

}  // namespace

namespace detail {

// Everything a commit task needs once its block has left the queue. wait_for is the previous
// block's turn, null when there is none; turn is this block's own, which the next task waits on.
struct VerifiedForCommit {
  std::shared_ptr<std::shared_future<void>> wait_for;
  norla_state::CheckpointVerifiedBlock block;
  RetainedOwner owner;
  std::uint64_t generation = 0;
  std::shared_ptr<std::promise<void>> turn;
};

// Carries the state's tip after a failed commit; retry is set just when the block itself should go
// through the queue again.
struct VerifierReset {
  Tip tip;
  std::optional<QueuedBlock> retry;
  std::uint64_t generation = 0;
};

// The unbounded reset channel from commit tasks to the verifier.
struct ResetChannel {
  platform::Mutex m;
  std::deque<VerifierReset> messages GUARDED_BY(m);
  bool closed GUARDED_BY(m) = false;
  // The message comes back when the verifier is gone.
  std::optional<VerifierReset> send(VerifierReset r) {
    platform::MutexLock g(m);
    // Tested under the same mutex that close() takes, so no message can slip in after the last
    // ones were taken out.
    if (closed) return r;
    messages.push_back(std::move(r));
    return std::nullopt;
  }
  std::size_t size() {
    platform::MutexLock g(m);
    return messages.size();
  }
  std::deque<VerifierReset> drain() {
    platform::MutexLock g(m);
    return std::exchange(messages, {});
  }
  std::deque<VerifierReset> close() {
    platform::MutexLock g(m);
    closed = true;
    return std::exchange(messages, {});
  }
};

// One block's answer, shared by its responders (a retried block gets a new one) and its commit task.
struct Outcome : std::enable_shared_from_this<Outcome> {
  std::promise<Answer> promise;
  // Whoever flips this first owns the promise; later answers are dropped, since a promise can be
  // set just once.
  std::atomic<bool> done{false};
  SharedStateService state;
  std::shared_ptr<ResetChannel> resets;
  // Told of the answer, when the caller asked for it that way; `own` is then the promise's future.
  CheckpointVerifier::Then then;
  std::future<Answer> own;

  Outcome() = default;
  Outcome(const Outcome&) = delete;
  Outcome& operator=(const Outcome&) = delete;
  // Gone without an answer (a commit task that threw): the caller told sees the broken promise, as one
  // holding the future would.
  ~Outcome() {
    // Without a callback nothing is needed here: the promise's own destructor reports the broken
    // promise to the future's holder.
    if (done.exchange(true) || !then) return;
    promise.set_exception(std::make_exception_ptr(std::future_error(std::future_errc::broken_promise)));
    then(std::move(own));
  }

  void deliver(Answer a) {
    if (done.exchange(true)) return;
    // Shutdown replaces whatever answer was coming, a successful hash included.
    if (norla_chain::diagnostic::is_shutting_down()) a = platform::err(VerifyCheckpointError::of(CK::ShuttingDown));
    promise.set_value(std::move(a));
    // The value is set first, so the future passed on is already ready. Emptying the member lets
    // go of the callback's captures when the call ends, not when the last Outcome reference goes.
    if (then) std::exchange(then, {})(std::move(own));
  }
  void commit(VerifiedForCommit v);
};

void Outcome::commit(VerifiedForCommit v) {
  if (v.wait_for) v.wait_for->wait();  // a signal and a dropped sender both let this block go on
  // The block is moved into the request below, so what a retry or an answer needs is copied out
  // beforehand.
  const BlockHash hash = v.block.block.hash;
  auto retry_block = v.block.block.block;
  auto retry_hashes = v.block.block.transaction_hashes;
  const Height height = v.block.block.height;

  auto pending = state->call(norla_state::request::Request::CommitCheckpointVerifiedBlock{std::move(v.block)});
  v.turn->set_value();  // the request is with the state: the next block may send its own
  v.turn.reset();
  // Waits after passing the turn on, so several commits can be pending in the state at once while
  // still being sent in order.
  auto answer = pending.get();
  if (answer.ok()) {
    const auto* committed = answer->get_if<StateResponse::Committed>();
    if (committed == nullptr) platform::panic("internal error: entered unreachable code: wrong response for CommitCheckpointVerifiedBlock");
    if (committed->hash != hash) platform::panic("state must commit correct hash");
    deliver(hash);
    return;
  }
  const BoxError e = answer.error();

  // Progress moved ahead when the block was released, so the verifier needs the state's real tip
  // to fall back to.
  auto tip_answer = state->call(norla_state::request::Request::Tip{}).get();
  if (!tip_answer.ok()) {
    deliver(platform::err(VerifyCheckpointError::tip(tip_answer.error())));
    return;
  }
  const auto* tip = tip_answer->get_if<StateResponse::Tip>();
  if (tip == nullptr) platform::panic("internal error: entered unreachable code: wrong response for Tip");
  Tip t;
  if (tip->tip) t = std::make_pair(tip->tip->height, tip->tip->hash);

  const auto* cv = e.downcast<norla_state::service::CommitCheckpointVerifiedError>();
  // This kind of failure alone sends the block back for another try; other failures are answered
  // as errors.
  if (cv != nullptr && cv->source.kind == norla_state::service::BlockCommitError::Kind::WriteTaskExited) {
    QueuedBlock q;
    q.block = make_verified(retry_block, hash, height, std::move(retry_hashes));
    q.bytes = norla_state::memory_usage_estimate(q.block.block);
    // The owner handle travels with the retry, so the block stays counted and apply_resets can
    // admit it with zero new owners.
    q.owner = std::move(v.owner);
    // A second responder on the same Outcome: the caller's original future or callback receives
    // the retry's result.
    q.responder = Responder(shared_from_this());
    auto back = resets->send(VerifierReset{t, std::move(q), v.generation});
    if (!back) return;  // the block goes through the verifier again
    back->retry->responder.disarm();  // the verifier is gone: answer here, not as dropped
    deliver(platform::err(VerifyCheckpointError::commit_checkpoint_verified(e)));
    return;
  }
  (void)resets->send(VerifierReset{t, std::nullopt, v.generation});
  // The reset is queued before the caller hears of the failure, so a call made in response already
  // works from the corrected progress.
  deliver(platform::err(VerifyCheckpointError::commit_checkpoint_verified(e)));
}

}  // namespace detail

// ---------------------------------------------------------------- handles

Responder& Responder::operator=(Responder&& o) noexcept {
  if (this != &o) {
    // Answers the block being overwritten, which would otherwise leave its caller waiting.
    if (outcome_) outcome_->deliver(platform::err(VerifyCheckpointError::of(CK::Dropped)));
    outcome_ = std::move(o.outcome_);
  }
  return *this;
}

// A responder destroyed while still holding its outcome answers Dropped, so erasing a queue entry
// is enough to notify its caller.
Responder::~Responder() {
  if (outcome_) outcome_->deliver(platform::err(VerifyCheckpointError::of(CK::Dropped)));
}

void Responder::reject(VerifyCheckpointError e) {
  // Taking the outcome out first leaves the destructor nothing to answer and turns a second reject
  // into a no-op.
  if (auto o = std::move(outcome_)) o->deliver(platform::err(std::move(e)));
}

void Responder::release(detail::VerifiedForCommit v, platform::runtime::ThreadGroup& tasks) {
  // From here the commit task owes the answer, not this handle. The shared_ptr around the block
  // lets a lambda that is not mutable still move it out.
  auto o = std::move(outcome_);
  if (!o) return;
  // One commit task per released block; it owns everything it needs but the verifier, which joins it.
  tasks.spawn([o, v = std::make_shared<detail::VerifiedForCommit>(std::move(v))] { o->commit(std::move(*v)); });
}

RetainedOwner::RetainedOwner(std::shared_ptr<std::atomic<std::uint64_t>> owners) : owners_(std::move(owners)) {
  if (owners_) owners_->fetch_add(1);
}
// Gives up this handle's own count and takes over the other's without changing it, so a move
// leaves the total right.
RetainedOwner& RetainedOwner::operator=(RetainedOwner&& o) noexcept {
  if (this != &o) {
    if (owners_) owners_->fetch_sub(1);
    owners_ = std::move(o.owners_);
  }
  return *this;
}
RetainedOwner::~RetainedOwner() {
  if (owners_) owners_->fetch_sub(1);
}

// ---------------------------------------------------------------- helpers

std::uint64_t owner_limit_for(const CheckpointList& list) {
  // Four times the widest gap between checkpoints, but at least 2000. Heights 0, 400 and 1200 give
  // gaps of 400 and 800, so the limit is 3200; with just 0 and 400 it would be 1600 and is raised
  // to 2000.
  std::uint64_t widest = 0;
  std::optional<std::uint32_t> prev;
  for (const auto& [h, _] : list) {
    widest = std::max<std::uint64_t>(widest, prev ? h - *prev : h);
    prev = h;
  }
  const std::uint64_t g = std::max<std::uint64_t>(widest, 1);
  const std::uint64_t four_g = g > std::numeric_limits<std::uint64_t>::max() / 4 ? std::numeric_limits<std::uint64_t>::max() : 4 * g;
  return std::max<std::uint64_t>(2000, four_g);
}

std::pair<CheckpointProgress, std::optional<BlockHash>> progress_from_tip(const CheckpointList& list, const Tip& tip) {
  const CheckpointProgress progress = checks::initial_progress(list, tip);
  // Only an initial tip below the last checkpoint keeps its hash.
  if (progress.kind != CheckpointProgress::Kind::InitialTip) return {progress, std::nullopt};
  // verify_ranges needs this hash as the parent its chain must reach, because for this kind it
  // does not consult the checkpoint list.
  return {progress, tip->second};
}

// ---------------------------------------------------------------- the verifier

CheckpointVerifier::CheckpointVerifier(std::shared_ptr<const CheckpointList> checkpoints, Network network,
                                       Tip initial_tip, SharedStateService state)
    : checkpoints_(std::move(checkpoints)),
      network_(std::move(network)),
      state_(std::move(state)),
      owner_limit_(owner_limit_for(*checkpoints_)),
      resets_(std::make_shared<detail::ResetChannel>()) {
  std::tie(progress_, start_tip_hash_) = progress_from_tip(*checkpoints_, initial_tip);
  if (auto h = progress_.verified_height(); h && progress_.kind == PK::InitialTip) set_progress_gauges(*h);
}

CheckpointVerifier::~CheckpointVerifier() {
  platform::MutexLock g(m_);
  // Every queued block, lowest height first, then every retry still waiting, is answered Dropped.
  while (!queue_.empty()) queue_.erase(queue_.begin());
  // A commit task that fails after this gets its message back and answers its caller itself.
  auto left = resets_->close();
  left.clear();
}

CheckpointProgress CheckpointVerifier::progress() const {
  platform::MutexLock g(m_);
  return progress_;
}
std::size_t CheckpointVerifier::queued_heights() const {
  platform::MutexLock g(m_);
  return queue_.size();
}
std::size_t CheckpointVerifier::queued_blocks() const {
  platform::MutexLock g(m_);
  std::size_t n = 0;
  for (const auto& [_, l] : queue_) n += l.size();
  return n;
}
std::uint64_t CheckpointVerifier::queue_bytes() const {
  platform::MutexLock g(m_);
  return queue_bytes_;
}
// Also counts blocks held by commit tasks and by retries in the reset channel, so it can exceed
// queued_blocks().
std::uint64_t CheckpointVerifier::owners() const { return owners_->load(); }
std::uint64_t CheckpointVerifier::generation() const {
  platform::MutexLock g(m_);
  return generation_;
}
std::size_t CheckpointVerifier::pending_resets() const { return resets_->size(); }
// Evicts nothing by itself; the new limit is applied when the next block asks for admission.
void CheckpointVerifier::set_queue_byte_limit(std::uint64_t limit) {
  platform::MutexLock g(m_);
  queue_byte_limit_ = limit;
}

void CheckpointVerifier::set_progress_gauges(Height h) {
  gauge("checkpoint.verified.height", h.value);
  gauge("checkpoint.verified.count", static_cast<double>(checkpoints_->prev_checkpoint_position(h.value)));
}

void CheckpointVerifier::set_queue_gauges() {
  gauge("checkpoint.queued.max.height",
        queue_.empty() ? std::nan("") : static_cast<double>(queue_.rbegin()->first.value));
  gauge("checkpoint.queued_slots", static_cast<double>(queue_.size()));
}

// Returns the reason a height is refused, so an empty result means it is acceptable. With
// checkpoint 400 verified and a maximum of 1200, 400 is already verified, 401 to 1200 pass and
// 1201 is too high.
std::optional<VerifyCheckpointError> CheckpointVerifier::height_window(Height h) const {
  const Height max = checkpoint_max(*checkpoints_);
  if (h > max) return VerifyCheckpointError::too_high(h, max);
  switch (progress_.kind) {
    case PK::BeforeGenesis: return std::nullopt;
    case PK::InitialTip:
    case PK::PreviousCheckpoint:
      if (h <= progress_.height) return VerifyCheckpointError::already_verified(h, progress_.height);
      return std::nullopt;
    case PK::FinalCheckpoint: return VerifyCheckpointError::of(CK::Finished);
  }
  return std::nullopt;
}

std::optional<Height> CheckpointVerifier::next_checkpoint_above(std::optional<Height> p) const {
  for (const auto& [h, _] : *checkpoints_)
    if (!p || h > p->value) return Height(h);
  return std::nullopt;
}

// Decides whether a block of b bytes may join the queue, evicting others if that makes room; n is
// the number of owners it adds. Victims are chosen first and removed only when they free enough,
// so a false result leaves the queue as it was.
bool CheckpointVerifier::admit(Height h, const BlockHash& x, std::uint64_t b, std::uint64_t n) {
  auto it = queue_.find(h);
  bool full = false;
  if (it != queue_.end()) {
    auto same = std::find_if(it->second.begin(), it->second.end(), [&](const QueuedBlock& q) { return q.hash() == x; });
    if (same != it->second.end()) {
      // The same block again replaces its old entry, so just the growth counts: 700 bytes over 500
      // adds 200, and a smaller one adds 0. It needs no extra owner and no extra slot at its
      // height.
      b = b > same->bytes ? b - same->bytes : 0;
      n = 0;
    } else {
      full = it->second.size() >= kMaxBlocksPerHeight;
    }
  }
  const std::uint64_t P = sat_add(queue_bytes_, b);
  const std::uint64_t O = sat_add(owners_->load(), n);
  if (!full && P <= queue_byte_limit_ && O <= owner_limit_) return true;

  // The chain that leads down from the next checkpoint is protected; its first missing link is the gap.
  std::set<std::pair<Height, BlockHash>> protected_set;
  std::optional<std::pair<Height, BlockHash>> gap;
  std::optional<Height> c;
  if (progress_.kind == PK::BeforeGenesis) c = next_checkpoint_above(std::nullopt);
  else if (progress_.kind != PK::FinalCheckpoint) c = next_checkpoint_above(progress_.height);
  if (c && !height_window(*c)) {
    // Walks down from the next checkpoint along parent hashes. If 400, 399 and 398 are queued and
    // linked but the parent of 398 is not, those three are protected and the gap is height 397
    // with the parent hash named by 398.
    Height g = *c;
    BlockHash expected = *checkpoint_hash(*checkpoints_, g);
    for (;;) {
      auto lit = queue_.find(g);
      const QueuedBlock* found = nullptr;
      if (lit != queue_.end())
        for (const auto& q : lit->second)
          if (q.hash() == expected) found = &q;
      if (found == nullptr) {
        gap = std::make_pair(g, expected);
        break;
      }
      protected_set.emplace(g, expected);
      expected = found->block.block.block->header->previous_block_hash;
      // Stops at genesis before the subtraction could wrap, or at the verified height; the chain
      // then has no gap.
      if (g.value == 0 || height_window(Height(g.value - 1))) break;
      g = Height(g.value - 1);
    }
  }

  // The block that extends the protected chain may push out unprotected blocks at any height;
  // others may displace only blocks higher than themselves.
  const bool fills_gap = gap && gap->first == h && gap->second == x;
  std::vector<std::pair<Height, BlockHash>> chosen;
  std::uint64_t byte_excess = P > queue_byte_limit_ ? P - queue_byte_limit_ : 0;
  std::uint64_t owner_excess = O > owner_limit_ ? O - owner_limit_ : 0;
  auto choose = [&](const QueuedBlock& q) {
    chosen.emplace_back(q.height(), q.hash());
    // Capped so the unsigned excess stops at zero: an excess of 300 less 200 leaves 100, and a
    // further 500-byte victim brings it to 0.
    byte_excess -= std::min(byte_excess, q.bytes);
    owner_excess -= std::min<std::uint64_t>(owner_excess, 1);
  };
  if (full) {
    // A full height makes room just for the exact block the chain lacks. As that hash is absent
    // here, no block at this height is protected, and the last one can go.
    if (!(gap && gap->first == h)) return false;
    if (x != gap->second) return false;
    choose(queue_.at(h).back());
  }
  // Starts at the greatest heights, which are needed last, and stops as soon as both excesses are
  // covered.
  for (auto hit = queue_.rbegin(); hit != queue_.rend(); ++hit) {
    if (!(hit->first > h) && !fills_gap) break;
    const auto& list = hit->second;
    bool stop = false;
    for (auto q = list.rbegin(); q != list.rend(); ++q) {
      if (byte_excess == 0 && owner_excess == 0) {
        stop = true;
        break;
      }
      const auto key = std::make_pair(q->height(), q->hash());
      // The block picked for a full height must not be counted twice.
      if (std::find(chosen.begin(), chosen.end(), key) != chosen.end()) continue;
      if (protected_set.count(key)) continue;
      choose(*q);
    }
    if (stop) break;
  }
  if (byte_excess > 0 || owner_excess > 0) return false;

  for (const auto& [ch, chash] : chosen) {
    auto lit = queue_.find(ch);
    auto& list = lit->second;
    auto q = std::find_if(list.begin(), list.end(), [&](const QueuedBlock& b) { return b.hash() == chash; });
    QueuedBlock victim = std::move(*q);
    // Closes the hole with the last entry; the test avoids assigning an entry to itself when the
    // victim is already last.
    if (&*q != &list.back()) *q = std::move(list.back());
    list.pop_back();
    if (list.empty()) queue_.erase(lit);
    queue_bytes_ -= std::min(queue_bytes_, victim.bytes);
    victim.responder.reject(VerifyCheckpointError::of(CK::QueuedLimit));
  }
  return true;
}

// Finds the highest checkpoint reachable through queued heights without a hole; hashes are not
// looked at here. With 0 verified, 1 to 450 and 500 queued, and checkpoints at 400 and 800, the
// run ends at 450 and the target is 400.
std::optional<Height> CheckpointVerifier::target() {
  if (progress_.kind == PK::FinalCheckpoint) return std::nullopt;
  Height start(0);
  if (progress_.kind == PK::BeforeGenesis) {
    if (!queue_.count(Height(0))) {
      metrics::counter("checkpoint.waiting.count").increment();
      return std::nullopt;
    }
  } else {
    start = progress_.height;
  }
  Height contiguous = start;
  for (auto it = queue_.upper_bound(start); it != queue_.end(); ++it) {
    if (it->first.value != contiguous.value + 1) break;
    contiguous = it->first;
  }
  gauge("checkpoint.queued.continuous.height", contiguous.value);
  std::optional<Height> t;
  for (const auto& [h, _] : *checkpoints_) {
    if (h > contiguous.value) break;
    // Before genesis, height 0 may itself be the target; afterwards a checkpoint must lie above
    // the verified height.
    if (progress_.kind == PK::BeforeGenesis || h > start.value) t = Height(h);
  }
  if (t) {
    gauge("checkpoint.processing.next.height", t->value);
  } else {
    gauge("checkpoint.processing.next.height", start.value);
    metrics::counter("checkpoint.waiting.count").increment();
  }
  return t;
}

void CheckpointVerifier::release(QueuedBlock q) {
  auto turn = std::make_shared<std::promise<void>>();
  auto next = std::make_shared<std::shared_future<void>>(turn->get_future().share());
  detail::VerifiedForCommit v;
  // Swaps in this block's turn and receives the previous one's. For blocks 1, 2 and 3, the task
  // for 2 waits on 1 and the task for 3 on 2; the link also carries over from one range to the
  // next.
  v.wait_for = std::exchange(last_turn_, next);
  v.block = std::move(q.block);
  v.owner = std::move(q.owner);
  // Ties a later failure to the progress this block was released under.
  v.generation = generation_;
  v.turn = std::move(turn);
  q.responder.release(std::move(v), commit_tasks_);
}

// Checks the blocks up to the target by hash and either releases all of them or keeps the matching
// ones queued. Works from the checkpoint down, because a block names its parent and not its child.
void CheckpointVerifier::verify_ranges() {
  BlockHash previous;
  switch (progress_.kind) {
    case PK::BeforeGenesis: break;
    case PK::InitialTip:
      if (!start_tip_hash_) platform::panic("initial tip height must have an initial tip hash");
      previous = *start_tip_hash_;
      break;
    case PK::PreviousCheckpoint: {
      auto h = checkpoint_hash(*checkpoints_, progress_.height);
      if (!h) platform::panic("every checkpoint height must have a hash");
      previous = *h;
      break;
    }
    case PK::FinalCheckpoint: return;
  }
  const CheckpointProgress before = progress_;
  const auto t = target();
  if (!t) return;
  BlockHash expected = *checkpoint_hash(*checkpoints_, *t);

  // The heights this range covers: above the verified height (from genesis before it) up to the target.
  const std::string current_range = (progress_.kind == PK::BeforeGenesis
                                         ? std::string("(Included(Height(0))")
                                         : "(Excluded(" + progress_.height.debug() + ")") +
                                    ", Included(" + t->debug() + "))";
  std::vector<Height> range;
  for (auto it = queue_.begin(); it != queue_.end() && it->first <= *t; ++it)
    if (progress_.kind == PK::BeforeGenesis || it->first > progress_.height) range.push_back(it->first);
  std::reverse(range.begin(), range.end());

  std::vector<QueuedBlock> kept;  // descending heights
  for (Height h : range) {
    // Takes the height out of the queue, so the failure path below has to put back the blocks that
    // matched.
    auto node = queue_.extract(h);
    if (node.empty()) platform::panic("the current checkpoint range has continuous Vec<QueuedBlock>s");
    auto list = std::move(node.mapped());
    if (list.empty()) platform::panic("the current checkpoint range has continuous Blocks");
    // A range can span several checkpoints, so those below the target are compared as well.
    if (auto ch = checkpoint_hash(*checkpoints_, h); ch && *ch != expected)
      platform::panic("checkpoints in the range should match: bad checkpoint list, norla bug, or bad chain");
    std::optional<QueuedBlock> valid;
    for (auto& q : list) {
      if (q.hash() == expected) {
        valid = std::move(q);
        continue;
      }
      platform::log::info(kTarget, "Side chain hash at height in CheckpointVerifier",
                          {{"height", h.value}, {"qblock.block.hash", q.hash().to_string()},
                           {"expected_hash", expected.to_string()}});
      queue_bytes_ -= std::min(queue_bytes_, q.bytes);
      q.responder.reject(VerifyCheckpointError::unexpected_side_chain(expected, q.hash()));
    }
    if (!valid) {
      platform::log::info(kTarget, "No valid blocks at height in CheckpointVerifier",
                          {{"current_height", h.value}, {"current_range", current_range}});
      // Matching blocks go back while the failing height stays empty, which breaks the run there.
      // With target 400 and no valid block at 397, 398 to 400 return and the run now ends at 396,
      // so a new block at 397 can complete it later.
      for (auto k = kept.rbegin(); k != kept.rend(); ++k) {
        auto& l = queue_[k->height()];
        l.push_back(std::move(*k));
      }
      if (!(progress_ == before)) platform::panic("we must not change the previous checkpoint on failure");
      if (const auto retarget = target(); retarget && !(*retarget < *t))
        platform::panic("we must decrease or eliminate our target on failure");
      return;
    }
    // The next lower height must supply exactly this parent.
    expected = valid->block.block.block->header->previous_block_hash;
    kept.push_back(std::move(*valid));
  }
  // The lowest block has to sit directly on what was verified before. A mismatch contradicts the
  // checkpoint list itself, so no single block can be blamed and rejected.
  if (expected != previous)
    platform::panic("the previous checkpoint should match: bad checkpoint list, norla bug, or bad chain");

  platform::log::info(kTarget, "verified checkpoint range",
                      {{"block_count", kept.size()}, {"current_range", current_range}});
  metrics::counter("checkpoint.verified.block.count").increment(kept.size());
  // kept runs downwards, so it is read backwards: the order of release is the order in which the
  // state receives the blocks, parents first.
  for (auto k = kept.rbegin(); k != kept.rend(); ++k) {
    // The bytes leave the queue's total now, but the block's owner count lasts until its commit
    // task lets go of it.
    queue_bytes_ -= std::min(queue_bytes_, k->bytes);
    release(std::move(*k));
  }
  set_queue_gauges();

  // Progress advances on release, before the state has confirmed anything; apply_resets takes it
  // back if a commit fails.
  if (!height_window(*t)) {
    if (*t == checkpoint_max(*checkpoints_)) {
      progress_ = CheckpointProgress::final_checkpoint();
      platform::log::info(kTarget, "verified final checkpoint: starting full validation",
                          {{"final_checkpoint_height", t->value}});
    } else if (checkpoints_->contains(t->value)) {
      progress_ = CheckpointProgress::previous_checkpoint(*t);
      // From a checkpoint on, the parent hash comes from the list.
      start_tip_hash_.reset();
    }
    set_progress_gauges(*t);
  }
  if (!(progress_ > before)) platform::panic("we must make progress on success");
  if (progress_.kind == PK::FinalCheckpoint) {
    if (*t != checkpoint_max(*checkpoints_)) platform::panic("we finish at the maximum checkpoint");
  } else if (!(progress_ == CheckpointProgress::previous_checkpoint(*t))) {
    platform::panic("the new previous checkpoint must match the old target");
  }
  // The target was already the highest one reachable, so nothing more can be ready.
  if (target()) platform::panic("processing must cover all available checkpoints");
}

void CheckpointVerifier::apply_resets() {
  auto messages = resets_->drain();
  bool retried = false;
  for (auto& r : messages) {
    // One failure often brings down the blocks after it. If several released under generation 0
    // fail, the first reset moves progress and makes it 1; the rest no longer match, so their tips
    // are ignored, though their retries are still handled below.
    if (r.generation == generation_) {
      std::tie(progress_, start_tip_hash_) = progress_from_tip(*checkpoints_, r.tip);
      while (!queue_.empty()) {
        auto it = queue_.begin();
        auto e = height_window(it->first);
        // Heights are in ascending order, so the first one accepted ends the cleanup.
        if (!e) break;
        auto list = std::move(it->second);
        queue_.erase(it);
        for (auto& q : list) {
          queue_bytes_ -= std::min(queue_bytes_, q.bytes);
          q.responder.reject(*e);
        }
      }
      if (auto h = progress_.verified_height()) set_progress_gauges(*h);
      ++generation_;
    }
    if (r.retry) {
      retried = true;
      QueuedBlock q = std::move(*r.retry);
      const Height h = q.height();
      if (auto e = height_window(h)) {
        q.responder.reject(*e);
        continue;
      }
      auto it = queue_.find(h);
      // The same block may have been submitted again meanwhile; the queued entry wins and the
      // retry is refused.
      if (it != queue_.end() &&
          std::any_of(it->second.begin(), it->second.end(), [&](const QueuedBlock& b) { return b.hash() == q.hash(); })) {
        q.responder.reject(VerifyCheckpointError::newer_request(h, q.hash()));
        continue;
      }
      // Zero new owners, because the retry still holds the count from its first admission.
      if (!admit(h, q.hash(), q.bytes, 0)) {
        q.responder.reject(VerifyCheckpointError::of(CK::QueuedLimit));
        continue;
      }
      queue_bytes_ += q.bytes;
      auto& list = queue_[h];
      list.push_back(std::move(q));
      gauge("checkpoint.queued.max.height", queue_.rbegin()->first.value);
    }
  }
  // Runs after the loop, so a batch of retries is back in the queue before a range is tried.
  if (retried) verify_ranges();
}

std::future<Answer> CheckpointVerifier::call(SharedBlock block) { return enqueue(std::move(block), {}); }

void CheckpointVerifier::call(SharedBlock block, Then then) { (void)enqueue(std::move(block), std::move(then)); }

// With `then`, the answer goes there and the future returned is empty.
std::future<Answer> CheckpointVerifier::enqueue(SharedBlock block, Then then) {
  const platform::log::Span span = platform::log::info_span(kTarget, "checkpoint");
  const platform::log::SpanGuard entered = span.enter();
  platform::MutexLock g(m_);
  // Comes before the height check, which would otherwise judge the block by progress that a failed
  // commit has undone.
  apply_resets();
  // Reports a refusal before enqueue returns, through the callback if there is one and otherwise
  // as a ready future.
  auto refuse = [&then](VerifyCheckpointError e) {
    auto answer = ready_future(Answer(platform::err(std::move(e))));
    if (!then) return answer;
    then(std::move(answer));
    return std::future<Answer>();
  };

  const BlockHash hash = block->hash();
  const auto coinbase_height = block->coinbase_height();
  if (!coinbase_height) return refuse(VerifyCheckpointError::coinbase_height(hash));
  const Height height = *coinbase_height;

  if (network_.disable_pow()) {
    if (auto t = checks::check_difficulty_threshold(*block->header, network_, height, hash); !t.ok())
      return refuse(VerifyCheckpointError::from_verify_block(VerifyBlockError::from_block(t.error())));
  } else {
    if (auto s = checks::check_difficulty(*block->header, network_, height, hash); !s.ok())
      return refuse(VerifyCheckpointError::from_verify_block(VerifyBlockError::from_block(s.error())));
    if (auto s = checks::check_equihash_solution(*block->header); !s.ok())
      return refuse(VerifyCheckpointError::from_verify_block(VerifyBlockError::from_equihash(s.error())));
  }
  if (auto s = norla_consensus::block::check_coinbase_expiry(*block, network_, height); !s.ok())
    return refuse(VerifyCheckpointError::from_verify_block(VerifyBlockError::from_block(s.error())));

  auto hashes = norla_consensus::block::transaction_hashes(*block);
  // Later steps compare just block hashes and parent links, so the transactions have to be tied to
  // the header here.
  if (auto s = checks::check_merkle_root(network_, *block, hashes); !s.ok())
    return refuse(VerifyCheckpointError::from_verify_block(VerifyBlockError::from_block(s.error())));
  if (auto e = height_window(height)) return refuse(*e);

  QueuedBlock q;
  q.block = make_verified(block, hash, height,
                          std::make_shared<const std::vector<norla_chain::transaction::Hash>>(std::move(hashes)));
  q.bytes = norla_state::memory_usage_estimate(q.block.block);
  // Asks for one owner because the handle that raises the count is created only after admission; a
  // refused block never touches it.
  if (!admit(height, hash, q.bytes, 1)) return refuse(VerifyCheckpointError::of(CK::QueuedLimit));

  auto outcome = std::make_shared<detail::Outcome>();
  outcome->state = state_;
  outcome->resets = resets_;
  // A promise hands out its future once, so it goes either to the caller or into own for the
  // callback.
  auto answer = outcome->promise.get_future();
  if (then) {
    outcome->own = std::move(answer);
    outcome->then = std::move(then);
  }
  q.owner = RetainedOwner(owners_);
  q.responder = Responder(outcome);
  queue_bytes_ += q.bytes;
  auto& list = queue_[height];
  auto same = std::find_if(list.begin(), list.end(), [&](const QueuedBlock& b) { return b.hash() == hash; });
  if (same != list.end()) {
    // Moved out before the slot is overwritten, so the assignment finds an empty responder and the
    // older caller hears of a newer request instead of Dropped.
    QueuedBlock old = std::move(*same);
    *same = std::move(q);
    queue_bytes_ -= std::min(queue_bytes_, old.bytes);
    old.responder.reject(VerifyCheckpointError::newer_request(height, hash));
  } else {
    list.push_back(std::move(q));
    gauge("checkpoint.queued.max.height", queue_.rbegin()->first.value);
  }
  // This block may be the one that closes a run, so a range is tried after each insertion; if none
  // is complete, the answer stays pending.
  verify_ranges();
  gauge("checkpoint.queued_slots", static_cast<double>(queue_.size()));
  return answer;
}

}  // namespace norla_consensus::checkpoint
