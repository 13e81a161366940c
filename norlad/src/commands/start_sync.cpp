/*
 * Connects the chain syncer and the block gossip task to the peer set, the state and the block
 * verifier. Small adapters put each of these behind a `sync` interface and turn its errors into
 * boxed errors or, for the verifier, into class bits and scores. `assemble_sync` builds the
 * adapters and the syncer, and returns two task bodies without running either. The syncer's body
 * raises a shared stop flag when its stop token fires; the peer set and verifier adapters read
 * that flag and then report an error instead of readiness. Mined blocks go from the RPC channel
 * through a forwarding thread to the gossip task, which announces them through the broadcast
 * adapter.
 */
#include "commands/start_sync.hpp"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "norla_consensus/error/block_error.hpp"
#include "norla_consensus/error/checkpoint_error.hpp"
#include "norla_consensus/router/router.hpp"
#include "norla_state/service/commit_error.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/runtime/thread_group.hpp"
#include "platform/runtime/worker_threads.hpp"
#include "platform/native_lock.hpp"
#include "platform/thread_annotations.hpp"

namespace norlad::commands {

namespace {

namespace nc = norla_consensus;
namespace ns = norla_state::service;
using sync::BoxedError;
using sync::Clock;
using sync::Instant;

// A null flag counts as "not stopping", so an adapter may be built without one.
bool is_set(const StopFlag& stop) { return stop && stop->load(); }

constexpr const char* kStoppingText = "the node is shutting down";

// "Wait for ever" as a day, so no clock arithmetic overflows.
Instant bounded(Instant deadline) {
  // The clock is read once, so the comparison and the sum use the same instant. A deadline 3 hours
  // ahead is kept, one 30 hours ahead becomes 24 hours, and one already past comes back unchanged
  // so that waits on it end at once. A wait can therefore time out before a very distant deadline.
  const auto now = Clock::now();
  if (deadline <= now) return deadline;
  return deadline - now > std::chrono::hours(24) ? now + std::chrono::hours(24) : deadline;
}

// A value that one thread fills once and others wait for.
template <class T>
struct Slot {
  platform::Mutex mu;
  std::condition_variable cv;
  std::optional<T> value GUARDED_BY(mu);

  // The lock is released before the notification, so a woken waiter does not run straight into a
  // mutex that is still held.
  void fill(T v) {
    {
      platform::MutexLock lock(mu);
      value.emplace(std::move(v));
    }
    cv.notify_all();
  }
  // Hands out a copy and leaves the value in place, so a slot can be waited on again and by
  // several threads. An empty result means the deadline passed, not that the work failed.
  std::optional<T> wait_until(Instant deadline) {
    platform::NativeUniqueLock lock(mu);
    // The predicate lets a value filled before the wait be found at once and makes spurious
    // wakeups harmless.
    cv.wait_until(lock.native(), bounded(deadline), [&]() REQUIRES(mu) { return value.has_value(); });
    return value;
  }
};

// ---- the peer set front ----

class FrontPending final : public sync::PendingResponse {
 public:
  explicit FrontPending(norla_network::peer_set::FrontResponse response) : response_(std::move(response)) {}
  // The first wait that receives an answer keeps it in `answer_`, and later calls return a copy
  // without touching `response_` again. The mutex is held during the wait, so a second caller
  // first has to wait for the one inside.
  std::optional<sync::NetworkResult> wait_until(Instant deadline) override {
    platform::MutexLock lock(mu_);
    if (!answer_) {
      const auto until = bounded(deadline);
      const auto now = Clock::now();
      // With a deadline already past this only polls, so no zero or negative duration reaches
      // `wait_for`.
      auto got = until <= now ? response_.try_get() : response_.wait_for(until - now);
      if (!got) return std::nullopt;
      if (got->ok()) {
        answer_.emplace(std::move(*got).value());
      } else {
        const auto& e = got->error();
        // A failed request is still an answer: it is stored like a success, with both its message
        // and its debug text.
        answer_.emplace(platform::err(BoxedError::with_debug(e.message(), e.debug())));
      }
    }
    return answer_;
  }

 private:
  platform::Mutex mu_;
  norla_network::peer_set::FrontResponse response_ GUARDED_BY(mu_);
  std::optional<sync::NetworkResult> answer_ GUARDED_BY(mu_);
};

class FrontService final : public sync::NetworkService {
 public:
  FrontService(std::optional<norla_network::peer_set::NetworkService> front, StopFlag stop)
      : front_(std::move(front)), stop_(std::move(stop)) {}

  // With a peer set this never waits: it is either ready or failed. `false` comes only from the
  // branch without a network, and an error means that the node is stopping or the peer set has
  // failed.
  platform::Result<bool, BoxedError> ready_until(Instant deadline) override {
    if (is_set(stop_)) return platform::err(BoxedError::of(kStoppingText));
    // The nap is capped at 50 ms: a deadline 10 ms away sleeps 10 ms, one a minute away sleeps 50
    // ms. Without it, a caller polling for readiness would spin.
    if (!front_) {
      // No network: never ready, but the caller keeps its own deadlines.
      std::this_thread::sleep_until(std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
      // The flag is read again because it may have been raised during the nap.
      return is_set(stop_) ? platform::Result<bool, BoxedError>(platform::err(BoxedError::of(kStoppingText)))
                           : platform::Result<bool, BoxedError>(false);
    }
    if (front_->failed()) return platform::err(BoxedError::of(front_->failure().value_or("peer set service stopped")));
    return true;
  }

  std::shared_ptr<sync::PendingResponse> call(sync::NetworkRequest request) override {
    // Without a peer set the error comes as a finished response, so the caller handles it like a
    // failed request and never gets a null pointer.
    if (!front_) return sync::ready_response(platform::err(BoxedError::of("the node runs without a peer set")));
    return std::make_shared<FrontPending>(front_->call(std::move(request)));
  }

 private:
  std::optional<norla_network::peer_set::NetworkService> front_;
  StopFlag stop_;
};

// ---- the block advertiser ----

class SlotPending final : public sync::PendingResponse {
 public:
  explicit SlotPending(std::shared_ptr<Slot<sync::NetworkResult>> slot) : slot_(std::move(slot)) {}
  std::optional<sync::NetworkResult> wait_until(Instant deadline) override { return slot_->wait_until(deadline); }

 private:
  // Shared with the worker that fills it, so dropping this handle early leaves the worker a valid
  // slot to write to.
  std::shared_ptr<Slot<sync::NetworkResult>> slot_;
};

class BroadcastService final : public sync::NetworkService {
 public:
  // A limit of 0 is raised to 1; otherwise `in_flight < max_` could never hold and `ready_until`
  // would always time out.
  BroadcastService(std::optional<norla_network::peer_set::LimitedAdvertiser> advertiser, std::size_t max_in_flight)
      : advertiser_(std::move(advertiser)),
        shared_(std::make_shared<Shared>()),
        max_(std::max<std::size_t>(1, max_in_flight)),
        threads_(max_) {}

  // Reports room but does not reserve it. With a limit of 2 and two calls running, it waits until
  // one finishes or returns false at the deadline. `call` does not check the limit itself, so a
  // caller has to ask here first.
  platform::Result<bool, BoxedError> ready_until(Instant deadline) override {
    platform::NativeUniqueLock lock(shared_->mu);
    return shared_->cv.wait_until(lock.native(), bounded(deadline), [&]() REQUIRES(shared_->mu) { return shared_->in_flight < max_; });
  }

  // Notifiers stay registered for the life of the service, and each is woken after every finished
  // advertisement. One that is registered twice is woken twice.
  bool notify_readiness(std::shared_ptr<platform::channel::Notifier> n) override {
    platform::MutexLock lock(shared_->mu);
    shared_->notifiers.push_back(std::move(n));
    return true;
  }

  std::shared_ptr<sync::PendingResponse> call(sync::NetworkRequest request) override {
    if (!advertiser_) return sync::ready_response(platform::err(BoxedError::of("the node runs without a peer set")));
    auto slot = std::make_shared<Slot<sync::NetworkResult>>();
    {
      // Counted before the work is handed over, so a `ready_until` right after this call sees the
      // place taken, and the worker's decrement cannot come first and wrap the unsigned count
      // below zero.
      platform::MutexLock lock(shared_->mu);
      ++shared_->in_flight;
    }
    // The advertiser waits for every chosen peer's reply; nobody here waits for it.
    threads_.run([advertiser = *advertiser_, shared = shared_, slot, request = std::move(request)] {
      auto sent = advertiser.advertise(request);
      // The answer is stored before the count drops, so it is already there when others learn that
      // there is room. Success becomes an empty `Nil` response; of a failure only the message is
      // kept.
      slot->fill(sent.ok() ? sync::NetworkResult(norla_network::NetworkResponse(norla_network::rsp::Nil{}))
                           : sync::NetworkResult(platform::err(BoxedError::of(sent.error().message))));
      std::vector<std::shared_ptr<platform::channel::Notifier>> notifiers;
      {
        // The list is copied under the lock and the notifiers are called after it is released, so
        // one that calls back into this service does not deadlock on `mu`.
        platform::MutexLock lock(shared->mu);
        --shared->in_flight;
        notifiers = shared->notifiers;
      }
      shared->cv.notify_all();
      for (const auto& n : notifiers) n->notify();  // room for a call again
    });
    return std::make_shared<SlotPending>(std::move(slot));
  }

 private:
  // Held through a `shared_ptr` because the workers capture this state instead of the service
  // itself.
  struct Shared {
    platform::Mutex mu;
    std::condition_variable cv;
    std::size_t in_flight GUARDED_BY(mu) = 0;
    std::vector<std::shared_ptr<platform::channel::Notifier>> notifiers GUARDED_BY(mu);
  };
  std::optional<norla_network::peer_set::LimitedAdvertiser> advertiser_;
  std::shared_ptr<Shared> shared_;
  // Has to be declared before `threads_`, whose initialiser reads it: members are initialised in
  // declaration order.
  std::size_t max_;
  // A tip is advertised while syncing at nearly every block: its threads are kept rather than made per tip.
  platform::runtime::WorkerThreads threads_;  // last: joined before the rest goes
};

// ---- the state ----

BoxedError boxed(const nc::BoxError& e) { return BoxedError::with_debug(e.message(), e.debug()); }

class BufferedSyncState final : public sync::SyncStateService {
 public:
  explicit BufferedSyncState(std::shared_ptr<BufferedState> state) : state_(std::move(state)) {}

  platform::Result<std::vector<sync::BlockHash>, BoxedError> block_locator() override {
    // Blocks until the state has answered; no deadline is passed along.
    auto r = state_->call_and_wait(norla_state::request::Request::BlockLocator{});
    if (!r.ok()) return platform::err(boxed(r.error()));
    // A failed request is an ordinary error for the caller, but a response of the wrong type is a
    // programming error and panics.
    const auto* locator = r->get_if<norla_state::response::Response::BlockLocator>();
    if (locator == nullptr)
      platform::panic(
          "internal error: entered unreachable code: GetBlockLocator request can only result in Response::BlockLocator");
    return locator->hashes;
  }

  // There are three outcomes: an error when the state fails, an empty optional when it does not
  // know the block, and otherwise the place where the block was found.
  platform::Result<std::optional<sync::KnownBlockLocation>, BoxedError> known_block(const sync::BlockHash& hash) override {
    auto r = state_->call_and_wait(norla_state::request::Request::KnownBlock{hash});
    if (!r.ok()) return platform::err(boxed(r.error()));
    const auto* known = r->get_if<norla_state::response::Response::KnownBlock>();
    if (known == nullptr)
      platform::panic("internal error: entered unreachable code: wrong response to known block request");
    if (!known->location) return std::optional<sync::KnownBlockLocation>();
    using L = sync::KnownBlockLocation;
    // There is no `default`, so the compiler can warn when a location is added to the enum. A
    // value that matches no case falls through to the error below.
    switch (*known->location) {
      case norla_state::KnownBlock::Finalized: return std::optional(L::Finalized);
      case norla_state::KnownBlock::BestChain: return std::optional(L::BestChain);
      case norla_state::KnownBlock::SideChain: return std::optional(L::SideChain);
      case norla_state::KnownBlock::WriteChannel: return std::optional(L::WriteChannel);
      case norla_state::KnownBlock::Queue: return std::optional(L::Queue);
    }
    return platform::err(BoxedError::of("unknown block location"));
  }

 private:
  std::shared_ptr<BufferedState> state_;
};

// The first limit covers the wait for a check that was already started, the second the wait for
// the parent to become the tip. Together they hold `authenticated_for_early_relay` for about 35
// seconds at most, plus the time of the checks it runs itself.
constexpr auto kCommitmentCheckTimeout = std::chrono::seconds(5);
constexpr auto kParentTipWait = std::chrono::seconds(30);

class ReadBlockTaskState final : public sync::BlockTaskState {
 public:
  ReadBlockTaskState(ns::read::ReadStateService read, ns::chain_tip::LatestTipWatcher tip)
      : read_(std::move(read)), tip_(std::move(tip)) {}

  // Local reads answer at once, so the deadline never cuts one short.
  std::optional<sync::Height> header_height(const sync::BlockHash& hash, Instant) override {
    // A failed read and an unexpected response both give an empty result, so the caller cannot
    // tell them from a header that is absent.
    auto r = read_.call(norla_state::request::ReadRequest::BlockHeader{norla_state::request::BlockRef(hash)});
    if (!r.ok()) return std::nullopt;
    const auto* header = r->get_if<norla_state::response::ReadResponse::BlockHeader>();
    if (header == nullptr) return std::nullopt;
    return header->height;
  }

  // The commitments are checked against the best tip, so a check is started only when the block's
  // parent is that tip. Otherwise the result is null, which `authenticated_for_early_relay` takes
  // to mean that no check is running.
  std::shared_ptr<void> spawn_best_tip_commitment_check(const std::shared_ptr<const sync::Block>& block) override {
    const auto tip = tip_.chain_tip_hash();
    if (!tip || !block || !block->header || *tip != block->header->previous_block_hash) return nullptr;
    auto slot = std::make_shared<Slot<bool>>();
    // The thread owns copies of all it uses, so the caller may drop the block or the returned
    // handle while the check runs.
    threads_.spawn([read = read_, block, slot] { slot->fill(check_commitments(read, block)); });
    return slot;
  }

  // Works in two stages: it first takes the result of the started check, or makes the check here
  // if there is none. If that does not succeed, it waits for the parent to become the tip and
  // tries once more.
  bool authenticated_for_early_relay(const std::shared_ptr<void>& check, const std::shared_ptr<const sync::Block>& block,
                                     const sync::BlockHash& parent, sync::Height height) override {
    if (!block) return false;
    if (check) {
      // The cast is valid only for a handle that came from `spawn_best_tip_commitment_check`,
      // since the `void` pointer carries no type to test.
      auto slot = std::static_pointer_cast<Slot<bool>>(check);
      // A timeout counts the same as a failed check: neither is final, and both go on to the wait
      // for the parent.
      if (slot->wait_until(Clock::now() + kCommitmentCheckTimeout).value_or(false)) return true;
    } else if (check_commitments(read_, block)) {
      return true;
    }
    // Waits for the parent to become the tip, then checks once more. A receiver of its own wakes this wait
    // at every tip change.
    const auto deadline = Clock::now() + kParentTipWait;
    ns::chain_tip::LatestTipWatcher watch = tip_;
    // Marking comes before the loop's first read of the tip. A change before the mark is seen by
    // that read and a later one ends the wait, so none is lost between the two.
    watch.mark_best_tip_seen();
    bool checked = false;
    while (Clock::now() < deadline) {
      // For a block at height 100 with its parent at 99: tip 98 waits, the parent itself as tip
      // runs the check, another block at 99 waits, and any tip at 100 or above gives up.
      const auto tip = watch.chain_tip_height_and_hash();
      if (tip && tip->second == parent) {
        // After a failed check the loop reads the tip again without waiting. If the parent is
        // still the tip, the failure was not caused by the tip moving during the check, and it is
        // final.
        if (checked) return false;
        checked = true;
        if (check_commitments(read_, block)) return true;
        continue;
      }
      if (tip && tip->first.value >= height.value) return false;
      // An empty result, with no change in the remaining time, goes back to the loop condition,
      // which then ends the wait.
      auto changed = watch.best_tip_changed_for(deadline - Clock::now());
      if (changed && !changed->ok()) return false;  // the tip sender is gone
    }
    return false;
  }

 private:
  // A read error counts as "not valid", so a block is never authenticated on a failed read. Being
  // static, the check can run on a spawned thread without `this`.
  static bool check_commitments(const ns::read::ReadStateService& read, const std::shared_ptr<const sync::Block>& block) {
    auto r = read.call(norla_state::request::ReadRequest::CheckBestTipBlockCommitments{block});
    return r.ok() && r->get_if<norla_state::response::ReadResponse::ValidBestTipBlockCommitments>() != nullptr;
  }

  ns::read::ReadStateService read_;
  ns::chain_tip::LatestTipWatcher tip_;
  platform::runtime::ThreadGroup threads_;  // the commitment checks; last: joined before the rest goes
};

// ---- router errors ----

using sync::RouterFailure;
using sync::VerifyClass;
using TxKind = nc::TransactionError::Kind;
using BlockKind = nc::BlockError::Kind;
using VbKind = nc::VerifyBlockError::Kind;
using CpKind = nc::VerifyCheckpointError::Kind;
using CtxKind = norla_state::ValidateContextError::Kind;

// The state's commit error inside a boxed error, whichever wrapper carries it.
const ns::BlockCommitError* commit_error(const nc::BoxError* boxed) {
  // The returned pointer points into `boxed` and is valid only as long as that error lives. Null
  // means there is no error at all or one of another type, and the callers treat both alike.
  if (boxed == nullptr) return nullptr;
  if (const auto* e = boxed->downcast<ns::CommitSemanticallyVerifiedError>()) return &e->source;
  if (const auto* e = boxed->downcast<ns::CommitCheckpointVerifiedError>()) return &e->source;
  return boxed->downcast<ns::BlockCommitError>();
}

// A transaction error that says something about the block's content (not an internal failure).
bool counting_transaction(const nc::TransactionError& t) {
  // Kinds not listed count as content, so a kind added to the enum becomes a content rejection
  // unless it is named here.
  switch (t.kind) {
    case TxKind::CoinbaseConstruction:
    case TxKind::InternalDowncastError:
    case TxKind::ValidateContextError:
    case TxKind::ValidateMempoolLockTimeError: return false;
    default: return true;
  }
}

// A contextual error that is not about the block itself once the ancestors' rejections are looked through.
bool excluded_context(const norla_state::ValidateContextError* v) {
  while (v != nullptr && v->kind == CtxKind::AncestorRejected && v->source) v = v->source.get();
  // A missing error counts as excluded, so it never becomes a content rejection.
  if (v == nullptr) return true;
  // The test applies to the innermost cause: `AncestorRejected` around a `HistoryTreeError` is
  // excluded, around an `InvalidBlockCommitment` it is not. An `AncestorRejected` without a source
  // is judged as it stands and is not excluded.
  return v->kind == CtxKind::NotReadyToBeCommitted || v->kind == CtxKind::NoteCommitmentTreeError ||
         v->kind == CtxKind::HistoryTreeError;
}

// Looks only at the error it is given and does not unwrap `AncestorRejected`; the callers decide
// whether an ancestor's error counts.
bool is_auth_commitment(const norla_state::ValidateContextError* v) {
  return v != nullptr && v->kind == CtxKind::InvalidBlockCommitment && v->commitment_error &&
         v->commitment_error->kind == norla_chain::block::CommitmentError::Kind::InvalidChainHistoryBlockTxAuthCommitment;
}

// Applied only to errors already classed as content. These four kinds keep the content class but
// do not get the retryable one.
bool retryable_block_kind(BlockKind k) {
  return k != BlockKind::AlreadyInChain && k != BlockKind::InvalidDifficulty && k != BlockKind::TargetDifficultyLimit &&
         k != BlockKind::DifficultyFilter;
}

// The classes of a verification error of the semantic block verifier; `under_checkpoint` narrows the
// auth-commitment shape to its direct form.
std::uint16_t verify_block_classes(const nc::VerifyBlockError& e, bool under_checkpoint) {
  // Used here only to collect bits: `with` adds a class and returns the failure for chaining, and
  // one error can end up with several classes.
  RouterFailure f;
  switch (e.kind) {
    case VbKind::Block: {
      if (!e.block) break;
      const auto& b = *e.block;
      if (b.kind == BlockKind::AlreadyInChain) f.with(VerifyClass::AlreadyVerified);
      // These kinds also pass the content test below, so a bad Merkle root ends up with
      // `BodyMismatch`, `ContentRejection` and `RetryableRejection`.
      if (b.kind == BlockKind::BadMerkleRoot || b.kind == BlockKind::DuplicateTransaction ||
          (b.kind == BlockKind::Transaction && b.transaction && b.transaction->kind == TxKind::CoinbaseExpiryBlockHeight))
        f.with(VerifyClass::BodyMismatch);
      // `AlreadyInChain` passes this test too, so it carries `ContentRejection` beside
      // `AlreadyVerified`, but not the retryable class. A transaction error without its detail
      // does not count as content.
      const bool content = b.kind != BlockKind::Other &&
                           (b.kind != BlockKind::Transaction || (b.transaction && counting_transaction(*b.transaction)));
      if (content) {
        f.with(VerifyClass::ContentRejection);
        if (retryable_block_kind(b.kind)) f.with(VerifyClass::RetryableRejection);
      }
      break;
    }
    case VbKind::Equihash:
    case VbKind::Time: f.with(VerifyClass::ContentRejection); break;
    case VbKind::Subsidy: f.with(VerifyClass::ContentRejection).with(VerifyClass::RetryableRejection); break;
    case VbKind::Transaction:
      // The two tests are independent: a missing transparent input also passes
      // `counting_transaction`, so it gets `Utxo` and both rejection classes.
      if (e.transaction && e.transaction->kind == TxKind::TransparentInputNotFound) f.with(VerifyClass::Utxo);
      if (e.transaction && counting_transaction(*e.transaction))
        f.with(VerifyClass::ContentRejection).with(VerifyClass::RetryableRejection);
      break;
    case VbKind::Commit: {
      const auto* c = commit_error(e.source.get());
      if (c == nullptr) break;
      if (c->kind == ns::BlockCommitError::Kind::Duplicate) f.with(VerifyClass::AlreadyVerified);
      // Dropped while waiting for its parent, by the queue's limits or its age: not the block's fault, retried.
      if (c->kind == ns::BlockCommitError::Kind::OrphanQueueFull || c->kind == ns::BlockCommitError::Kind::OrphanExpired)
        f.with(VerifyClass::QueueFull);
      if (c->kind == ns::BlockCommitError::Kind::ValidateContextError) {
        const auto* v = c->context_error.get();
        // Looks through exactly one ancestor, while `excluded_context` follows the whole chain. An
        // auth commitment failure two ancestors deep therefore gives `ContentRejection` without
        // `AuthCommitment`.
        const bool through_ancestor = v != nullptr && v->kind == CtxKind::AncestorRejected && v->source &&
                                      is_auth_commitment(v->source.get());
        if (is_auth_commitment(v) || (!under_checkpoint && through_ancestor)) f.with(VerifyClass::AuthCommitment);
        if (v != nullptr && !excluded_context(v)) f.with(VerifyClass::ContentRejection);
      }
      break;
    }
    default: break;
  }
  return f.classes;
}

std::uint16_t checkpoint_classes(const nc::VerifyCheckpointError& e) {
  RouterFailure f;
  // Kinds not listed get no class, though `checkpoint_score` may still score them: `BadMerkleRoot`
  // has no class here but a score of 100.
  switch (e.kind) {
    case CpKind::AlreadyVerified:
    case CpKind::NewerRequest: f.with(VerifyClass::AlreadyVerified); break;
    case CpKind::Finished:
    case CpKind::UnexpectedSideChain: f.with(VerifyClass::ContentRejection); break;
    case CpKind::CoinbaseHeight: f.with(VerifyClass::ContentRejection).with(VerifyClass::RetryableRejection); break;
    // Carries both classes, unlike a full orphan queue in `verify_block_classes`, which is
    // `QueueFull` alone.
    case CpKind::QueuedLimit: f.with(VerifyClass::QueueFull).with(VerifyClass::ContentRejection); break;
    case CpKind::CommitCheckpointVerified: {
      const auto* c = commit_error(e.source.get());
      if (c == nullptr) break;
      if (c->kind == ns::BlockCommitError::Kind::Duplicate) f.with(VerifyClass::AlreadyVerified);
      if (c->kind == ns::BlockCommitError::Kind::ValidateContextError) {
        // Only the direct form counts on the checkpoint path, the same narrowing that
        // `under_checkpoint` gives the block verifier's errors.
        if (is_auth_commitment(c->context_error.get())) f.with(VerifyClass::AuthCommitment);
        if (!excluded_context(c->context_error.get())) f.with(VerifyClass::ContentRejection);
      }
      break;
    }
    case CpKind::VerifyBlock:
      if (e.verify_block) {
        // Every class of the wrapped error, except the UTXO and queue-full shapes, which only the block
        // verifier's own errors carry.
        const auto mask = static_cast<std::uint16_t>(~(static_cast<std::uint16_t>(VerifyClass::Utxo) |
                                                       static_cast<std::uint16_t>(VerifyClass::QueueFull)));
        // `~` works on a promoted `int`, so both the mask and the result are cast back to 16 bits.
        f.classes = static_cast<std::uint16_t>(verify_block_classes(*e.verify_block, true) & mask);
      }
      break;
    default: break;
  }
  return f.classes;
}

// The contextual rules whose failure proves the peer sent a bad block.
bool scoring_context(const norla_state::ValidateContextError* v) {
  if (v == nullptr) return false;
  // Stricter than `excluded_context`: `AncestorRejected` is not unwrapped, so a block refused for
  // its ancestor's fault can be a content rejection and still score 0. Kinds not listed do score,
  // including any added later.
  switch (v->kind) {
    case CtxKind::NotReadyToBeCommitted:
    case CtxKind::NoteCommitmentTreeError:
    case CtxKind::HistoryTreeError:
    case CtxKind::AncestorRejected:
    case CtxKind::BlockPreviouslyInvalidated:
    case CtxKind::OrphanedBlock: return false;
    default: return true;
  }
}

// A failed commit scores only when a contextual rule that proves a bad block refused it.
std::uint32_t commit_score(const nc::BoxError* source) {
  // All or nothing: duplicates, orphan queue drops and commit errors of unknown type give 0.
  const auto* c = commit_error(source);
  return c != nullptr && c->kind == ns::BlockCommitError::Kind::ValidateContextError &&
                 scoring_context(c->context_error.get())
             ? 100
             : 0;
}

std::uint32_t verify_block_score(const nc::VerifyBlockError& e) {
  // Scores and classes are decided separately. A `Time` failure is a content rejection in
  // `verify_block_classes` but falls to the default here and scores 0.
  switch (e.kind) {
    case VbKind::Equihash:
    case VbKind::Subsidy: return 100;
    case VbKind::Block:
      if (!e.block) return 0;
      // A transaction error brings its own score; the other block kinds score 100, except for the
      // two named on the next line.
      if (e.block->kind == BlockKind::Transaction) return e.block->transaction ? e.block->transaction->misbehaviour_score() : 0;
      return e.block->kind == BlockKind::AlreadyInChain || e.block->kind == BlockKind::Other ? 0 : 100;
    case VbKind::Transaction: return e.transaction ? e.transaction->misbehaviour_score() : 0;
    case VbKind::Commit: return commit_score(e.source.get());
    default: return 0;
  }
}

std::uint32_t checkpoint_score(const nc::VerifyCheckpointError& e) {
  // Errors that wrap another one take the inner error's score, so a block scores the same whether
  // the block verifier refused it directly or below the checkpoint verifier.
  switch (e.kind) {
    case CpKind::CoinbaseHeight:
    case CpKind::BadMerkleRoot:
    case CpKind::DuplicateTransaction:
    case CpKind::SubsidyError: return 100;
    case CpKind::VerifyBlock: return e.verify_block ? verify_block_score(*e.verify_block) : 0;
    case CpKind::CommitCheckpointVerified: return commit_score(e.source.get());
    default: return 0;
  }
}

// Whether an early-relaying peer answers for the failure.
bool genuine_fault(const nc::VerifyBlockError& e) {
  // Independent of the score: an `Equihash` failure scores 100 but is no genuine fault here.
  switch (e.kind) {
    case VbKind::Transaction: {
      if (!e.transaction) return false;
      // The listed kinds are the ones the peer does not answer for; any other kind, including a
      // new one, counts against it. Both outcomes return, so control never runs on into the
      // `Block` case.
      switch (e.transaction->kind) {
        case TxKind::BrelmLegacyShieldedPool:
        case TxKind::BrelmUnsupportedAsset:
        case TxKind::NotCoinbase:
        case TxKind::CoinbaseConstruction:
        case TxKind::MaximumExpiryHeight:
        case TxKind::ExpiredTransaction:
        case TxKind::UnsupportedByNetworkUpgrade:
        case TxKind::InternalDowncastError:
        case TxKind::DuplicateTransparentSpend:
        case TxKind::DuplicateMulvecNullifier:
        case TxKind::DuplicateVelmontNullifier:
        case TxKind::DuplicateTesmaraNullifier:
        case TxKind::DuplicateHarvenelNullifier:
        case TxKind::TransparentInputNotFound:
        case TxKind::ValidateContextError:
        case TxKind::ValidateMempoolLockTimeError:
        case TxKind::Drp317:
        case TxKind::TooManyShieldedActions:
        case TxKind::NonStandardScriptSigSize:
        case TxKind::NonStandardScriptSigNotPushOnly:
        case TxKind::NonStandardInputs:
        case TxKind::NonStandardSigops:
        case TxKind::Io:
        case TxKind::TryFromSlice:
        case TxKind::Amount:
        case TxKind::Balance: return false;
        default: return true;
      }
    }
    case VbKind::Block: {
      if (!e.block) return false;
      if (e.block->kind == BlockKind::TooManyTransparentSignatureOperations) return true;
      if (e.block->kind != BlockKind::Transaction || !e.block->transaction) return false;
      const auto& t = *e.block->transaction;
      using SK = norla_chain::parameters::SubsidyError::Kind;
      // Of the transaction errors inside a block, only a subsidy error with one of these two
      // causes counts.
      return t.kind == TxKind::Subsidy && t.subsidy && (t.subsidy->kind == SK::InvalidMinerFees || t.subsidy->kind == SK::Overflow);
    }
    case VbKind::Commit: {
      const auto* c = commit_error(e.source.get());
      if (c == nullptr || c->kind != ns::BlockCommitError::Kind::ValidateContextError || !c->context_error) return false;
      // Only the direct error is looked at; one wrapped in `AncestorRejected` is not unwrapped and
      // gives false.
      const auto k = c->context_error->kind;
      return k == CtxKind::NonSequentialFinalizedChild || k == CtxKind::InvalidSubsidy;
    }
    default: return false;
  }
}

// ---- the router ----

using VerifySlot = Slot<sync::VerifyResult>;

class VerifySlotPending final : public sync::PendingVerification {
 public:
  explicit VerifySlotPending(std::shared_ptr<VerifySlot> slot) : slot_(std::move(slot)) {}
  std::optional<sync::VerifyResult> wait_until(Instant deadline) override { return slot_->wait_until(deadline); }

 private:
  std::shared_ptr<VerifySlot> slot_;
};

// The verification task's owner: a panic of the verifier fails only this block.
sync::VerifyResult verifier_panicked(const platform::Panic& e) {
  return platform::err(sync::VerifyFailure(BoxedError::of(std::string("block verifier failed: ") + e.what())));
}

// The router's answer as a block task meets it.
sync::VerifyResult verify_result(std::future<nc::router::Answer>& answer) {
  return platform::catch_panic(
      [&]() -> sync::VerifyResult {
        // `get` may be called only once on a future, so this function must run at most once per
        // answer. For a deferred future it also does the waiting, on the calling thread. A stored
        // panic is rethrown here and becomes a failure of this block.
        auto a = answer.get();
        if (a.ok()) return a.value();
        return platform::err(sync::VerifyFailure(router_failure(a.error())));
      },
      verifier_panicked);
}

// A full verification, which runs on the router's own workers: the block task waits on its answer directly.
class RouterPending final : public sync::PendingVerification {
 public:
  explicit RouterPending(std::future<nc::router::Answer> answer) : answer_(std::move(answer)) {}
  std::optional<sync::VerifyResult> wait_until(Instant deadline) override {
    // The result is kept because the future is spent after one `get`. There is no lock here, so
    // one thread at a time may wait.
    if (!result_) {
      // A deferred future never reports `ready`, so this class only works with answers that are
      // not deferred; `verify` sorts the others out.
      if (answer_.wait_until(bounded(deadline)) != std::future_status::ready) return std::nullopt;
      result_.emplace(verify_result(answer_));
    }
    return result_;
  }

 private:
  std::future<nc::router::Answer> answer_;
  std::optional<sync::VerifyResult> result_;
};

class RouterVerifier final : public sync::BlockVerifier {
 public:
  RouterVerifier(std::shared_ptr<nc::router::BlockVerifierRouter> router, StopFlag stop)
      : router_(std::move(router)), stop_(std::move(stop)) {}

  // Does not wait, so the deadline is unused: the router counts as ready whenever it exists and
  // the node is not stopping.
  platform::Result<bool, BoxedError> ready_until(Instant) override {
    if (is_set(stop_)) return platform::err(BoxedError::of(kStoppingText));
    if (!router_) return platform::err(BoxedError::of("the node runs without a block verifier"));
    return true;
  }

  std::shared_ptr<sync::PendingVerification> verify(std::shared_ptr<const sync::Block> block) override {
    auto slot = std::make_shared<VerifySlot>();
    if (!router_ || !block) {
      // Filled before it is returned, so even a wait with a past deadline finds the failure.
      slot->fill(sync::VerifyResult(platform::err(sync::VerifyFailure(BoxedError::of("no block to verify")))));
      return std::make_shared<VerifySlotPending>(std::move(slot));
    }
    // A panic while the router takes the block is one of the verification task too: it becomes the answer,
    // which `verify_result` meets like any other.
    auto answer = platform::catch_panic([&] { return router_->call(nc::router::Request::commit(std::move(block))); },
                                        [](const platform::Panic& e) {
                                          // The exception is stored before the local promise goes
                                          // away, so the future stays valid and is ready at once.
                                          // It then takes the `RouterPending` path below like a
                                          // normal answer.
                                          std::promise<nc::router::Answer> panicked;
                                          panicked.set_exception(std::make_exception_ptr(e));
                                          return panicked.get_future();
                                        });
    // Only a checkpointed block's answer is deferred: it comes once the state commits the block, which can
    // take long, so a thread of its own waits for it while the block task stays free to stop.
    if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::deferred)
      return std::make_shared<RouterPending>(std::move(answer));
    // A `std::future` can only be moved; holding it through a `shared_ptr` keeps the closure
    // copyable. `verify_result` then does the long wait on this worker, and the slot passes the
    // result on.
    threads_.run([answer = std::make_shared<std::future<nc::router::Answer>>(std::move(answer)), slot] {
      slot->fill(verify_result(*answer));
    });
    return std::make_shared<VerifySlotPending>(std::move(slot));
  }

 private:
  std::shared_ptr<nc::router::BlockVerifierRouter> router_;
  StopFlag stop_;
  platform::runtime::WorkerThreads threads_;  // last: joined before the rest goes
};

}  // namespace

// The adapter classes are local to this file, so other code gets them only through these builder
// functions, as interface pointers.
std::shared_ptr<sync::NetworkService> peer_set_service(std::optional<norla_network::peer_set::NetworkService> front,
                                                       StopFlag stop) {
  return std::make_shared<FrontService>(std::move(front), std::move(stop));
}

std::shared_ptr<sync::NetworkService> block_broadcast_service(
    std::optional<norla_network::peer_set::LimitedAdvertiser> advertiser, std::size_t max_in_flight) {
  return std::make_shared<BroadcastService>(std::move(advertiser), max_in_flight);
}

std::shared_ptr<sync::SyncStateService> sync_state_service(std::shared_ptr<BufferedState> state) {
  return std::make_shared<BufferedSyncState>(std::move(state));
}

std::shared_ptr<sync::BlockTaskState> block_task_state(ns::read::ReadStateService read_state,
                                                       ns::chain_tip::LatestTipWatcher latest_chain_tip) {
  return std::make_shared<ReadBlockTaskState>(std::move(read_state), std::move(latest_chain_tip));
}

sync::RouterFailure router_failure(const nc::RouterError& error) {
  sync::RouterFailure f;
  f.message = error.message();
  f.debug = error.debug();
  // An error of another kind, or one without its detail, keeps the default classes and score and
  // carries only its texts. `genuine_fault` is worked out for the block verifier alone; on the
  // checkpoint path it keeps its default.
  if (error.kind == nc::RouterError::Kind::Block && error.block) {
    f.classes = verify_block_classes(*error.block, false);
    f.misbehaviour_score = verify_block_score(*error.block);
    f.genuine_fault = genuine_fault(*error.block);
  } else if (error.kind == nc::RouterError::Kind::Checkpoint && error.checkpoint) {
    f.classes = checkpoint_classes(*error.checkpoint);
    f.misbehaviour_score = checkpoint_score(*error.checkpoint);
  }
  return f;
}

std::shared_ptr<sync::BlockVerifier> router_block_verifier(std::shared_ptr<nc::router::BlockVerifierRouter> router,
                                                           StopFlag stop) {
  return std::make_shared<RouterVerifier>(std::move(router), std::move(stop));
}

// Runs until the channel is closed. If the stop was requested before the call, the callback closes
// the receiver at once on this thread. `mined` has to outlive the call, while `submitted` is owned
// here and goes away on return.
void forward_mined_blocks(norla_rpc::MinedBlockReceiver& mined, sync::gossip::SubmittedBlockSender submitted,
                          const std::stop_token& stop) {
  // Closing the receiver wakes the wait below; the RPC side's later sends then fail, as they would once the
  // gossip task is gone.
  std::stop_callback close(stop, [&mined] { mined.close(); });
  while (auto block = mined.recv()) {
    // A refused block is logged and dropped, not sent again; the loop goes on with the next one.
    if (!submitted.try_send(block->hash, block->height))
      platform::log::info("norlad::commands::start", "the block gossip task did not take a mined block",
                          {{"hash", block->hash.to_string()}});
  }
}

void relay_block_serving_peers(norla_network::WatchReceiver<bool> source, ns::WatchSender<bool> sink,
                               const std::stop_token& stop, std::chrono::milliseconds poll) {
  // The current value is passed on before the loop, so a change made before this thread started is
  // not missed.
  bool last = source.borrow_and_update();
  // `exchange` stores the new value and returns the old one, so the sink wakes its watchers only
  // on a real change: old false and new true gives true, while two equal values give false.
  sink.send_if_modified([&](bool& v) { return std::exchange(v, last) != last; });
  while (!stop.stop_requested()) {
    // The bounded wait lets the loop look at the stop token; a stop is noticed after about one
    // `poll` at the latest.
    if (!source.changed_within(poll)) continue;
    last = source.borrow_and_update();
    sink.send_if_modified([&](bool& v) { return std::exchange(v, last) != last; });
  }
}

TaskHandle::Body syncer_task_body(std::shared_ptr<sync::ChainSync> syncer, StopFlag stop,
                                  std::optional<BlockServingRelay> block_serving_relay) {
  // Gives the body a flag it can always dereference. A flag made here is known to this body alone,
  // so adapters see the stop only if the caller passed in the flag they share.
  if (!stop) stop = std::make_shared<std::atomic<bool>>(false);
  // Lets the closure be copied even if the relay's parts can only be moved. All copies share the
  // one relay, and the first run takes it.
  auto relay_parts = std::make_shared<std::optional<BlockServingRelay>>(std::move(block_serving_relay));
  return [syncer = std::move(syncer), stop, relay_parts](std::stop_token st) -> TaskHandle::Value {
    // Also raises the flag if the stop was requested before the body began, so `sync` starts with
    // it already set.
    std::stop_callback on_stop(st, [stop] { stop->store(true); });
    syncer->wake_on_stop(st);
    std::optional<std::jthread> relay;
    if (*relay_parts) {
      relay.emplace([parts = std::move(**relay_parts)](std::stop_token rst) mutable {
        relay_block_serving_peers(std::move(parts.source), std::move(parts.sink), rst);
      });
      relay_parts->reset();
    }
    auto error = syncer->sync(stop.get());
    // The relay is stopped and joined before the outcome is chosen, so its thread does not outlive
    // the syncer's run.
    if (relay) {
      relay->request_stop();
      relay->join();
    }
    // `sync` hands back an error whatever made it return. Once the flag is set, that error is
    // dropped and the task ends normally; otherwise it becomes the task's failure.
    if (stop->load()) return std::string("()");
    return platform::err(TaskFailure(task_failure::Syncer{std::move(error)}));
  };
}

TaskHandle::Body block_gossip_task_body(sync::SyncStatus sync_status, ns::chain_tip::ChainTipChange chain_tip_change,
                                        std::shared_ptr<sync::NetworkService> broadcast,
                                        norla_rpc::MinedBlockReceiver mined, sync::gossip::GossipOptions options) {
  // Shared between the closure and the forwarding thread, so the receiver lives as long as either
  // of them uses it.
  auto inputs = std::make_shared<std::optional<norla_rpc::MinedBlockReceiver>>(std::move(mined));
  return [sync_status = std::move(sync_status), chain_tip_change = std::move(chain_tip_change),
          broadcast = std::move(broadcast), inputs, options](std::stop_token st) mutable -> TaskHandle::Value {
    // Local to this run and separate from the syncer's flag. It is declared before the callback
    // that writes to it, so it is destroyed after that callback.
    std::atomic<bool> stopping{false};
    std::stop_callback on_stop(st, [&stopping] { stopping.store(true); });
    auto [submitted_sender, submitted_receiver] = sync::gossip::submitted_block_channel();
    std::optional<std::jthread> forwarder;
    if (*inputs) {
      // The sender moves into the thread, which leaves the forwarder as the only source of
      // submitted blocks.
      forwarder.emplace([inputs, sender = std::move(submitted_sender)](std::stop_token fst) mutable {
        forward_mined_blocks(**inputs, std::move(sender), fst);
      });
    } else {
      submitted_sender = sync::gossip::SubmittedBlockSender();  // closed: only tips are announced
    }
    // A copy for each run, so the pointer to the local `stopping` never ends up in the stored
    // options.
    auto task_options = options;
    task_options.stop = &stopping;
    task_options.stop_token = st;
    auto error = sync::gossip::block_gossip_task(sync_status, chain_tip_change, broadcast,
                                                 std::move(submitted_receiver), task_options);
    if (forwarder) {
      // The stop request closes the mined-block receiver, which ends the `recv` that the forwarder
      // blocks on. Without it, the join could wait for ever.
      forwarder->request_stop();
      forwarder->join();
    }
    if (stopping.load()) return std::string("()");
    return platform::err(TaskFailure(task_failure::BlockGossip{std::move(error)}));
  };
}

SyncAssembly assemble_sync(SyncAssemblyInputs in) {
  // Checked first because these handles are dereferenced below. A missing router or peer set is
  // accepted: the adapters answer for it with errors or "not ready".
  if (!in.state || !in.read_state || !in.latest_chain_tip || !in.chain_tip_change)
    platform::panic("the syncer needs the state, the read state and both chain tip handles");
  // One flag for the peer set adapter, the verifier adapter and the syncer's body, so a stop of
  // the syncer task reaches all three. The gossip body keeps its own.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto peers = peer_set_service(in.peers, stop);
  auto verifier = router_block_verifier(in.router, stop);
  auto [syncer, status] = sync::ChainSync::create(
      in.config, in.network, in.max_checkpoint_height, peers, verifier, sync_state_service(in.state),
      block_task_state(*in.read_state, *in.latest_chain_tip), *in.latest_chain_tip, in.misbehaviour_sender,
      in.syncer_options);
  const bool production = in.network.is_configured() && in.network.magic() == norla_chain::parameters::kBrelmMagic;
  std::optional<BlockServingRelay> relay;
  // A watch supplied by the caller wins: the relay is built only when there is none and the
  // network can provide one.
  if (production && !in.block_serving_peers && in.network_block_serving_peers) {
    // The new channel starts with the source's current value, so the syncer reads a correct value
    // even before the relay thread runs. Later changes arrive only once the syncer's body has
    // started.
    auto [sink, watch] = ns::watch_channel(in.network_block_serving_peers->borrow());
    in.block_serving_peers = std::move(watch);
    relay.emplace(BlockServingRelay{std::move(*in.network_block_serving_peers), std::move(sink)});
  }
  // On other networks a supplied watch is left unused.
  if (in.block_serving_peers && production) syncer->set_block_serving_peer_watch(std::move(*in.block_serving_peers));
  std::shared_ptr<sync::ChainSync> shared_syncer = std::move(syncer);

  auto [mined_sender, mined_receiver] = norla_rpc::new_mined_block_channel();
  // The sending end goes to the caller for the RPC side, while the receiving end goes to the
  // gossip body. The two null tasks are filled in just below.
  SyncAssembly out{shared_syncer, status, std::move(mined_sender), nullptr, nullptr};
  out.syncer_task = syncer_task_body(shared_syncer, stop, std::move(relay));
  out.block_gossip_task = block_gossip_task_body(status, *in.chain_tip_change, block_broadcast_service(in.advertiser),
                                                 std::move(mined_receiver), in.gossip_options);
  return out;
}

}  // namespace norlad::commands
