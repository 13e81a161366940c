/*
 * Hands a transparent output to the waiters queued for its outpoint. The map and the waiters share
 * ownership of a slot, so a waiter can still read the result after the map has forgotten the
 * outpoint. Delivery and closure each change the slot under its mutex and then wake the waiters.
 * The map has no lock of its own, so calls on one PendingOutputs must not overlap.
 */
#include "norla_rpc/node/output_waiter.hpp"

#include "platform/native_lock.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_rpc::node::mempool {

namespace tp = norla_chain::transparent;
using OutputResult = platform::Result<tp::Output, OutputChannelClosed>;

namespace detail {
// At most one of `value` and `closed` is ever set: respond() takes the slot out of the map before
// filling it, and clear() closes only slots still in the map.
struct OutputSlot {
  platform::Mutex mutex;
  std::condition_variable cv;
  std::optional<tp::Output> value GUARDED_BY(mutex);
  bool closed GUARDED_BY(mutex) = false;
  std::size_t receivers GUARDED_BY(mutex) = 0;
};
}  // namespace detail

namespace {
// Copies the value and leaves it in the slot, so other waiters and repeated calls get the same
// output.
std::optional<OutputResult> ready_locked(const detail::OutputSlot& s) REQUIRES(s.mutex) {
  if (s.value) return OutputResult(*s.value);
  if (s.closed) return OutputResult(platform::err(OutputChannelClosed{}));
  return std::nullopt;
}
}  // namespace

// The slot must not be null. Each live waiter counts once in `receivers`.
OutputWaiter::OutputWaiter(std::shared_ptr<detail::OutputSlot> slot) : slot_(std::move(slot)) {
  platform::MutexLock lock(slot_->mutex);
  ++slot_->receivers;
}
// The count moves with the pointer: `other` is left null and its release() does nothing.
OutputWaiter::OutputWaiter(OutputWaiter&& other) noexcept : slot_(std::move(other.slot_)) {}
OutputWaiter& OutputWaiter::operator=(OutputWaiter&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::move(other.slot_);
  }
  return *this;
}
OutputWaiter::~OutputWaiter() { release(); }

void OutputWaiter::release() {
  if (!slot_) return;
  {
    platform::MutexLock lock(slot_->mutex);
    --slot_->receivers;
  }
  slot_.reset();
}

std::optional<OutputResult> OutputWaiter::try_take() const {
  // A moved-from waiter has no slot and reports closure at once instead of blocking.
  if (!slot_) return OutputResult(platform::err(OutputChannelClosed{}));
  platform::MutexLock lock(slot_->mutex);
  return ready_locked(*slot_);
}

OutputResult OutputWaiter::wait() const {
  if (!slot_) return platform::err(OutputChannelClosed{});
  platform::NativeUniqueLock lock(slot_->mutex);
  slot_->cv.wait(lock.native(), [&]() REQUIRES(slot_->mutex) { return slot_->value.has_value() || slot_->closed; });
  return *ready_locked(*slot_);
}

std::optional<OutputResult> OutputWaiter::wait_for(std::chrono::milliseconds timeout) const {
  if (!slot_) return OutputResult(platform::err(OutputChannelClosed{}));
  platform::NativeUniqueLock lock(slot_->mutex);
  slot_->cv.wait_for(lock.native(), timeout, [&]() REQUIRES(slot_->mutex) { return slot_->value.has_value() || slot_->closed; });
  return ready_locked(*slot_);
}

PendingOutputs::~PendingOutputs() { clear(); }

OutputWaiter PendingOutputs::queue(const tp::OutPoint& outpoint) {
  auto& slot = slots_[outpoint];
  if (!slot) slot = std::make_shared<detail::OutputSlot>();
  return OutputWaiter(slot);
}

void PendingOutputs::respond(const tp::OutPoint& outpoint, const tp::Output& output) {
  auto it = slots_.find(outpoint);
  if (it == slots_.end()) return;
  auto slot = std::move(it->second);
  // Erased before delivery, so a later queue() for this outpoint starts with a fresh, empty slot.
  slots_.erase(it);
  {
    platform::MutexLock lock(slot->mutex);
    if (slot->receivers == 0) return;
    slot->value = output;
  }
  slot->cv.notify_all();
}

void PendingOutputs::prune() {
  for (auto it = slots_.begin(); it != slots_.end();) {
    std::size_t receivers = 0;
    {
      platform::MutexLock lock(it->second->mutex);
      receivers = it->second->receivers;
    }
    // The lock has to end before this line, since erasing may destroy the slot and its mutex.
    it = receivers == 0 ? slots_.erase(it) : std::next(it);
  }
}

void PendingOutputs::clear() {
  for (auto& [_, slot] : slots_) {
    {
      platform::MutexLock lock(slot->mutex);
      slot->closed = true;
    }
    slot->cv.notify_all();
  }
  slots_.clear();
}

}  // namespace norla_rpc::node::mempool
