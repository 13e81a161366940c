#include "norla_rpc/node/mempool_changes.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace norla_rpc::node::mempool {

namespace detail {
struct BroadcastState {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<MempoolChange> items;  // the last kChangeBroadcastCapacity items
  std::uint64_t first_seq = 0;      // sequence number of items.front()
  std::uint64_t next_seq = 0;       // sequence number of the next item sent
  std::size_t senders = 0;
  platform::channel::NotifierList notifiers;
};
}  // namespace detail

ChangeSender::ChangeSender() : state_(std::make_shared<detail::BroadcastState>()) { state_->senders = 1; }

ChangeSender::ChangeSender(const ChangeSender& other) : state_(other.state_) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

ChangeSender::~ChangeSender() {
  {
    std::lock_guard lock(state_->mutex);
    --state_->senders;
  }
  state_->cv.notify_all();
  state_->notifiers.notify_all();
}

void ChangeSender::send(MempoolChange change) {
  {
    std::lock_guard lock(state_->mutex);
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
  std::lock_guard lock(state_->mutex);
  return ChangeReceiver(state_, state_->next_seq);
}

ChangeReceiver::ChangeReceiver(std::shared_ptr<detail::BroadcastState> state, std::uint64_t next)
    : state_(std::move(state)), next_(next) {}

std::optional<ChangeItem> ChangeReceiver::take_locked() {
  auto& s = *state_;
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

ChangeItem ChangeReceiver::recv() {
  std::unique_lock lock(state_->mutex);
  std::optional<ChangeItem> item;
  state_->cv.wait(lock, [&] { return (item = take_locked()).has_value(); });
  return std::move(*item);
}

std::optional<ChangeItem> ChangeReceiver::recv_for(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(state_->mutex);
  std::optional<ChangeItem> item;
  state_->cv.wait_for(lock, timeout, [&] { return (item = take_locked()).has_value(); });
  return item;
}

void ChangeReceiver::add_notifier(const std::shared_ptr<platform::channel::Notifier>& n) const { state_->notifiers.add(n); }

std::optional<ChangeItem> ChangeReceiver::try_recv() {
  std::lock_guard lock(state_->mutex);
  return take_locked();
}

}  // namespace norla_rpc::node::mempool
