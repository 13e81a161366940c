/*
 * Broadcasts mempool changes from one or more senders to independent receivers through a bounded,
 * numbered buffer. Sending appends an item under the shared mutex, drops the oldest one when the
 * buffer is over capacity, then wakes the waiters. A receiver holds just its own position, so
 * reading removes nothing from the buffer, and one that falls behind is told how many items it
 * missed. Items still buffered when the last sender goes are handed out before closure is
 * reported.
 */
#include "norla_rpc/node/mempool_changes.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/native_lock.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_rpc::node::mempool {

namespace detail {
struct BroadcastState {
  platform::Mutex mutex;
  std::condition_variable cv;
  std::deque<MempoolChange> items GUARDED_BY(mutex);  // the last kChangeBroadcastCapacity items
  // first_seq + items.size() equals next_seq whenever the mutex is free; take_locked relies on
  // this to index items.
  std::uint64_t first_seq GUARDED_BY(mutex) = 0;      // sequence number of items.front()
  std::uint64_t next_seq GUARDED_BY(mutex) = 0;       // sequence number of the next item sent
  std::size_t senders GUARDED_BY(mutex) = 0;
  platform::channel::NotifierList notifiers;
};
}  // namespace detail

ChangeSender::ChangeSender() : state_(std::make_shared<detail::BroadcastState>()) {
  platform::MutexLock lock(state_->mutex);
  state_->senders = 1;
}

ChangeSender::ChangeSender(const ChangeSender& other) : state_(other.state_) {
  platform::MutexLock lock(state_->mutex);
  ++state_->senders;
}

ChangeSender::~ChangeSender() {
  {
    platform::MutexLock lock(state_->mutex);
    --state_->senders;
  }
  // Waiters wake whenever a sender goes, but take_locked reports closure only once the count is
  // zero.
  state_->cv.notify_all();
  state_->notifiers.notify_all();
}

void ChangeSender::send(MempoolChange change) {
  {
    platform::MutexLock lock(state_->mutex);
    state_->items.push_back(std::move(change));
    ++state_->next_seq;
    if (state_->items.size() > kChangeBroadcastCapacity) {
      state_->items.pop_front();
      ++state_->first_seq;
    }
  }
  state_->cv.notify_all();
  state_->notifiers.notify_all();
}

ChangeReceiver ChangeSender::subscribe() const {
  platform::MutexLock lock(state_->mutex);
  // Starting at next_seq means the receiver sees only items sent after this call.
  return ChangeReceiver(state_, state_->next_seq);
}

ChangeReceiver::ChangeReceiver(std::shared_ptr<detail::BroadcastState> state, std::uint64_t next)
    : state_(std::move(state)), next_(next) {}

namespace {
// The receiver's next item, advancing `next_`; none when nothing is waiting.
std::optional<ChangeItem> take_locked(detail::BroadcastState& s, std::uint64_t& next_) REQUIRES(s.mutex) {
  // A lag is reported before any surviving item: with next_ 2 and first_seq 5 this returns a lag
  // of 3 and moves next_ to 5.
  if (next_ < s.first_seq) {
    const std::uint64_t skipped = s.first_seq - next_;
    next_ = s.first_seq;
    return ChangeItem{ChangeLagged{skipped}};
  }
  if (next_ < s.next_seq) {
    ChangeItem item{s.items[static_cast<std::size_t>(next_ - s.first_seq)]};
    ++next_;
    return item;
  }
  if (s.senders == 0) return ChangeItem{ChangeChannelClosed{}};
  return std::nullopt;
}
}  // namespace

ChangeItem ChangeReceiver::recv() {
  platform::NativeUniqueLock lock(state_->mutex);
  std::optional<ChangeItem> item;
  // The predicate itself consumes the item, and wait returns only once it is true, so item holds a
  // value afterwards.
  state_->cv.wait(lock.native(), [&]() REQUIRES(state_->mutex) { return (item = take_locked(*state_, next_)).has_value(); });
  return std::move(*item);
}

std::optional<ChangeItem> ChangeReceiver::recv_for(std::chrono::nanoseconds timeout) {
  platform::NativeUniqueLock lock(state_->mutex);
  std::optional<ChangeItem> item;
  // After a time-out item is none and next_ has not moved.
  state_->cv.wait_for(lock.native(), timeout, [&]() REQUIRES(state_->mutex) { return (item = take_locked(*state_, next_)).has_value(); });
  return item;
}

void ChangeReceiver::add_notifier(const std::shared_ptr<platform::channel::Notifier>& n) const { state_->notifiers.add(n); }

std::optional<ChangeItem> ChangeReceiver::try_recv() {
  platform::MutexLock lock(state_->mutex);
  return take_locked(*state_, next_);
}

}  // namespace norla_rpc::node::mempool
