/*
 * Carries transactions over a bounded channel into a retry list and offers them to the mempool
 * again as the chain grows. Senders and the receiver share one ring under its mutex; the list
 * takes no lock and is touched through the runner. Each round of the loop reads the tip, sleeps
 * for one target spacing, drains the channel and then makes a pass. A pass acts once per change of
 * height: it drops expired entries, then those found in the mempool or the state, and resubmits
 * the rest.
 */
#include "norla_rpc/queue.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <thread>
#include <type_traits>
#include <variant>

#include "norla_chain/parameters/schedule.hpp"
#include "platform/channel/stop_wake.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_rpc::queue {

namespace mempool = norla_rpc::node::mempool;

// ---- channel ----

namespace detail {
// Positions keep counting up and are masked to find a slot, so the slot count must be a power of
// two: with 4 slots the mask is 3 and position 5 lands in slot 1. The difference tail - head is
// the number of unread values, and it exceeds the capacity once unread values have been
// overwritten.
struct Ring {
  explicit Ring(std::size_t capacity) : slots(capacity), mask(capacity - 1) {}
  platform::Mutex m;
  std::vector<std::optional<UnminedTx>> slots GUARDED_BY(m);
  const std::uint64_t mask;  // the capacity less one (a power of two)
  std::uint64_t tail GUARDED_BY(m) = 0;  // position of the next write
  std::uint64_t head GUARDED_BY(m) = 0;  // position of the receiver's next read
  std::size_t senders GUARDED_BY(m) = 0;
  bool receiver_alive GUARDED_BY(m) = true;
};
}  // namespace detail

std::pair<TxSender, TxReceiver> tx_channel(std::size_t requested_capacity) {
  BRELM_ASSERT(requested_capacity > 0, "a channel needs room for one value");
  // Rounds up to a power of two, as the mask needs: a request for 5 gives 8 slots and mask 7. The
  // receiver's capacity() therefore reports 8, not 5.
  auto ring = std::make_shared<detail::Ring>(std::bit_ceil(requested_capacity));
  TxSender sender(ring);
  return {std::move(sender), TxReceiver(std::move(ring))};
}

TxSender::TxSender(std::shared_ptr<detail::Ring> ring) : ring_(std::move(ring)) {
  platform::MutexLock lock(ring_->m);
  ++ring_->senders;
}

TxSender::TxSender(const TxSender& other) : ring_(other.ring_) {
  if (ring_) {
    platform::MutexLock lock(ring_->m);
    ++ring_->senders;
  }
}

// The count stays as it is, because the moved-from handle is left with a null ring and its release
// does nothing.
TxSender::TxSender(TxSender&& other) noexcept : ring_(std::move(other.ring_)) {}

TxSender& TxSender::operator=(const TxSender& other) {
  if (this != &other) {
    // The copy is counted before the old ring is released, so assigning between two handles of one
    // ring takes the count from 2 to 3 and back to 2 without passing through zero.
    TxSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

TxSender& TxSender::operator=(TxSender&& other) noexcept {
  if (this != &other) {
    release();
    ring_ = std::move(other.ring_);
  }
  return *this;
}

TxSender::~TxSender() { release(); }

void TxSender::release() noexcept {
  if (!ring_) return;
  {
    platform::MutexLock lock(ring_->m);
    --ring_->senders;
  }
  // The lock is already given up here, since dropping the last reference destroys the ring
  // together with its mutex.
  ring_.reset();
}

platform::Status<SendError> TxSender::send(UnminedTx tx) const {
  // A handle that was moved from has no ring; like a departed receiver, it gives the transaction
  // back inside the error.
  if (!ring_) return platform::err(SendError{std::move(tx)});
  platform::MutexLock lock(ring_->m);
  if (!ring_->receiver_alive) return platform::err(SendError{std::move(tx)});
  // Overwrites the oldest unread value when full; the receiver notices from the positions.
  ring_->slots[ring_->tail & ring_->mask] = std::move(tx);
  // The head is left alone even when the write overran it; try_recv moves it forward and reports
  // the loss.
  ++ring_->tail;
  return {};
}

bool TxSender::is_connected() const {
  if (!ring_) return false;
  platform::MutexLock lock(ring_->m);
  return ring_->receiver_alive;
}

TxReceiver& TxReceiver::operator=(TxReceiver&& other) noexcept {
  if (this != &other) {
    release();
    ring_ = std::move(other.ring_);
  }
  return *this;
}

TxReceiver::~TxReceiver() { release(); }

void TxReceiver::release() noexcept {
  if (!ring_) return;
  {
    platform::MutexLock lock(ring_->m);
    ring_->receiver_alive = false;
    // Senders may keep the ring alive for long after this, so the unread transactions are freed
    // now.
    for (auto& slot : ring_->slots) slot.reset();
  }
  ring_.reset();
}

std::size_t TxReceiver::capacity() const { return ring_ ? static_cast<std::size_t>(ring_->mask + 1) : 0; }

TryRecv TxReceiver::try_recv() {
  if (!ring_) return TryRecv{TryRecv::Kind::Closed, std::nullopt, 0};
  auto& r = *ring_;
  platform::MutexLock lock(r.m);
  const std::uint64_t cap = r.slots.size();
  // With 4 slots, head 0 and tail 6, the oldest value left is at position 2, so 2 are reported
  // missed and the next call reads position 2. This test must come before the read, or a newer
  // value would be returned as if it were the one at head.
  if (r.tail - r.head > cap) {
    const std::uint64_t oldest = r.tail - cap;
    const std::uint64_t missed = oldest - r.head;
    r.head = oldest;
    return TryRecv{TryRecv::Kind::Lagged, std::nullopt, missed};
  }
  if (r.head == r.tail) {
    // Closed is reported only once nothing is unread, so values sent before the last sender left
    // are still delivered.
    return TryRecv{r.senders == 0 ? TryRecv::Kind::Closed : TryRecv::Kind::Empty, std::nullopt, 0};
  }
  auto& slot = r.slots[r.head & r.mask];
  TryRecv out{TryRecv::Kind::Value, std::move(slot), 0};
  slot.reset();
  ++r.head;
  return out;
}

// ---- queue ----

RetryQueue::RetryQueue(std::shared_ptr<const platform::Clock> clock) : clock_(std::move(clock)) {
  // One more than the limit, because insert appends first and trims afterwards.
  entries_.reserve(RETRY_QUEUE_CAPACITY + 1);
}

// A repeated id gets a fresh insertion time but keeps its place in the list, so sending a
// transaction again extends its life without adding an entry.
void RetryQueue::insert(const UnminedTx& tx) {
  const auto at = now();
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == tx.id; });
  if (it != entries_.end()) {
    it->second = QueueEntry{tx.transaction, at};
  } else {
    entries_.emplace_back(tx.id, QueueEntry{tx.transaction, at});
  }
  if (entries_.size() > RETRY_QUEUE_CAPACITY) remove_oldest();
}

// Fills the gap with the last entry instead of shifting, which changes the order: removing a from
// a, b, c, d leaves d, b, c. An unknown id is ignored.
void RetryQueue::remove(const UnminedId& id) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == id; });
  if (it == entries_.end()) return;
  if (it != entries_.end() - 1) *it = std::move(entries_.back());
  entries_.pop_back();
}

// Takes the front entry and shifts the others down, so unlike remove it keeps their order.
void RetryQueue::remove_oldest() {
  if (!entries_.empty()) entries_.erase(entries_.begin());
}

void RetryQueue::expire_entries(std::chrono::seconds spacing) {
  if (spacing.count() < 0) platform::panic(kNegativeSpacingPanic);
  const std::int64_t s = spacing.count();
  // Whole seconds as a duration of the clock: guard the multiplication and the addition below.
  using Rep = Clock::duration::rep;
  constexpr Rep kMaxSeconds =
      std::numeric_limits<Rep>::max() / std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count();
  // Dividing the limit instead of multiplying s keeps the check itself from overflowing. It
  // ensures that s * EXPIRY_SPACINGS plus the grace still fits when converted to the clock's unit.
  if (s > (kMaxSeconds - EXPIRY_GRACE.count()) / EXPIRY_SPACINGS) platform::panic(kExpiryOverflowPanic);
  const auto expiry = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(s * EXPIRY_SPACINGS) + EXPIRY_GRACE);
  const auto at = now();
  // Walks snapshot() and not entries_, because remove reorders and shortens that vector during the
  // loop.
  for (const auto& [id, entry] : snapshot()) {
    if (entry.inserted_at.time_since_epoch() > Clock::duration::max() - expiry) platform::panic(kExpiryOverflowPanic);
    // The comparison is strict: an entry whose age equals the expiry exactly stays for another
    // pass.
    if (entry.inserted_at + expiry < at) remove(id);
  }
}

void RetryQueue::remove_found(const UnminedIdSet& ids) {
  for (const auto& id : ids) remove(id);
}

UnminedIdSet RetryQueue::queued_ids() const {
  UnminedIdSet out;
  for (const auto& e : entries_) out.insert(e.first);
  return out;
}

std::vector<SharedTransaction> RetryQueue::queued_transactions() const {
  std::vector<SharedTransaction> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.second.transaction);
  return out;
}

std::vector<UnminedId> RetryQueue::ids_in_order() const {
  std::vector<UnminedId> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

// ---- task ----

std::function<bool(std::chrono::seconds)> stoppable_sleep(std::stop_token stop) {
  return [stop = std::move(stop)](std::chrono::seconds d) { return platform::channel::sleep_for(d, stop); };
}

RetryQueueRunner::RetryQueueRunner(TxReceiver receiver, std::shared_ptr<const platform::Clock> clock)
    : queue_(std::move(clock)), receiver_(std::move(receiver)) {}

// Takes values until the channel is empty or closed. After a lag it carries on, since try_recv has
// already moved to the oldest value that remains.
RetryQueueRunner::Drain RetryQueueRunner::drain() {
  for (;;) {
    auto got = receiver_.try_recv();
    switch (got.kind) {
      case TryRecv::Kind::Value:
        queue_.insert(*got.value);
        break;
      case TryRecv::Kind::Lagged:
        skipped_total_ += got.missed;
        platform::log::info(kLogTarget, "sendrawtransaction queue was full: skipped " + std::to_string(got.missed) +
                                            " transactions");
        break;
      case TryRecv::Kind::Closed:
        platform::log::info(kLogTarget, "sendrawtransaction queue was closed: is Norla shutting down?");
        return Drain::Closed;
      case TryRecv::Kind::Empty:
        return Drain::Open;
    }
  }
}

namespace {

UnminedIdSet find_in_mempool(const RetryQueue& q, const RetryQueueServices& services) {
  UnminedIdSet found;
  auto ids = q.queued_ids();
  if (ids.empty() || !services.mempool) return found;
  auto answer = services.mempool(mempool::request::TransactionsByUnminedId{std::move(ids)});
  // A failed lookup counts as nothing found, so the entries stay queued and are resubmitted.
  if (!answer.ok()) return found;
  if (const auto* list = std::get_if<mempool::response::TransactionList>(&answer.value())) {
    for (const auto& tx : list->txs) found.insert(tx.id);
  }
  return found;
}

UnminedIdSet find_in_state(const RetryQueue& q, const RetryQueueServices& services) {
  UnminedIdSet found;
  if (!services.read_state) return found;
  for (const auto& id : q.queued_ids()) {
    auto answer = services.read_state(ReadRequest::Transaction{id.mined_id()});
    if (!answer.ok()) continue;
    const auto* tx = answer.value().get_if<ReadResponse::Transaction>();
    if (tx == nullptr || !tx->transaction || !tx->transaction->tx) continue;
    // The stored form's id: a different authorising digest means a different transaction.
    found.insert(norla_chain::transaction::mempool_tx_id_of(*tx->transaction->tx));
  }
  return found;
}

// Sends one request per transaction and ignores the reply. An entry leaves the queue by being
// found, expiring or being pushed out, not by being resubmitted.
void resubmit(const RetryQueue& q, const RetryQueueServices& services) {
  if (!services.mempool) return;
  for (const auto& tx : q.queued_transactions()) {
    std::vector<mempool::GossipedTx> items;
    items.emplace_back(norla_chain::transaction::unmined_tx_new(tx));
    (void)services.mempool(mempool::request::QueueWithReplies{std::move(items)});
  }
}

}  // namespace

bool RetryQueueRunner::pass(std::uint32_t h, std::chrono::seconds spacing, const RetryQueueServices& services) {
  if (h == last_tip_height_) return false;
  // Recorded before the empty check, so a height seen with an empty queue is used up; a
  // transaction that arrives later at that height waits for the next change of tip.
  last_tip_height_ = h;
  if (queue_.empty()) return false;
  // Expiry runs first so that the two lookups, each of which reads the queue anew, ask about fewer
  // ids.
  queue_.expire_entries(spacing);
  queue_.remove_found(find_in_mempool(queue_, services));
  queue_.remove_found(find_in_state(queue_, services));
  resubmit(queue_, services);
  return true;
}

std::pair<RetryQueueRunner, TxSender> start_retry_queue(std::shared_ptr<const platform::Clock> clock) {
  auto [sender, receiver] = tx_channel(RETRY_QUEUE_CAPACITY);
  return {RetryQueueRunner(std::move(receiver), std::move(clock)), std::move(sender)};
}

RetryQueueEnd run_retry_queue_on(RetryQueueRunner& runner, const RetryQueueServices& services) {
  for (;;) {
    std::optional<std::uint32_t> tip = services.best_tip_height ? services.best_tip_height() : std::nullopt;
    const std::uint32_t h = tip.value_or(FALLBACK_TIP_HEIGHT);
    const auto spacing = norla_chain::parameters::target_spacing_for_height(services.network, h);
    if (spacing.count() < 0) platform::panic(kNegativeSpacingPanic);
    if (services.sleep) {
      if (!services.sleep(spacing)) return RetryQueueEnd::Stopped;
    } else {
      std::this_thread::sleep_for(spacing);
    }
    // A closed channel ends the loop without a last pass, even if this drain still took in values.
    if (runner.drain() == RetryQueueRunner::Drain::Closed) return RetryQueueEnd::Closed;
    runner.pass(h, spacing, services);
  }
}

RetryQueueEnd run_retry_queue(RetryQueueRunner runner, RetryQueueServices services) {
  return run_retry_queue_on(runner, services);
}

std::function<void(std::stop_token)> make_retry_queue_task(RetryQueueRunner runner, RetryQueueServices services) {
  // std::function needs a copyable target; the runner owns the move-only receiving end.
  auto state = std::make_shared<std::pair<RetryQueueRunner, RetryQueueServices>>(std::move(runner), std::move(services));
  return [state](std::stop_token stop) {
    // Works on a copy, so the sleep bound to this run's stop token is not stored in the shared
    // state. The runner itself is shared by all copies of the task.
    RetryQueueServices services = state->second;
    if (!services.sleep) services.sleep = stoppable_sleep(stop);
    run_retry_queue_on(state->first, services);
  };
}

}  // namespace norla_rpc::queue
