/*
 * Hands the latest block template to any number of receivers, keeping one value rather than a
 * queue. The mutex guards the value, a version raised by each publish, and the closed flag; a
 * receiver detects news by comparing the version with the one it last saw. Slow receivers
 * therefore skip intermediate templates. The closing function handles a template built ahead of
 * the tip, deciding whether to publish, keep or drop it.
 */
#include "norla_rpc/methods/types/get_block_template/published_template.hpp"

#include "platform/channel/stop_wake.hpp"
#include "platform/native_lock.hpp"

namespace norla_rpc {

PublishedTemplate::Receiver::Receiver(std::shared_ptr<PublishedTemplate> channel) : channel_(std::move(channel)) {
  platform::MutexLock lock(channel_->m_);
  seen_ = channel_->version_;  // the value present now counts as seen
}

SharedTemplate PublishedTemplate::Receiver::borrow_and_mark_seen() {
  platform::MutexLock lock(channel_->m_);
  // Version and value are read under one lock, so a publish cannot slip between them and be marked
  // seen without being returned.
  seen_ = channel_->version_;
  return channel_->value_;
}

bool PublishedTemplate::Receiver::has_changed() const {
  platform::MutexLock lock(channel_->m_);
  return channel_->version_ != seen_;
}

bool PublishedTemplate::Receiver::wait_changed_for(std::chrono::nanoseconds limit, const std::stop_token& stop) {
  // Declared before the lock, so it is destroyed after the mutex has been released. It lets a stop
  // request wake the condition variable instead of waiting out the limit.
  const platform::channel::StopWake wake(stop, channel_->m_.native(), channel_->cv_);
  platform::NativeUniqueLock lock(channel_->m_);
  channel_->cv_.wait_for(lock.native(), limit,
                         [&]() REQUIRES(channel_->m_) { return channel_->version_ != seen_ || channel_->closed_ || stop.stop_requested(); });
  // Tells whether there is a new version, not why the wait ended: timeout, close and stop give
  // false unless something was also published.
  return channel_->version_ != seen_;
}

bool PublishedTemplate::Receiver::wait_changed_for(std::chrono::milliseconds limit) {
  platform::NativeUniqueLock lock(channel_->m_);
  channel_->cv_.wait_for(lock.native(), limit, [&]() REQUIRES(channel_->m_) { return channel_->version_ != seen_ || channel_->closed_; });
  return channel_->version_ != seen_;
}

void PublishedTemplate::publish(BlockTemplate t) {
  // Allocated outside the lock to keep the critical section short.
  auto shared = std::make_shared<const BlockTemplate>(std::move(t));
  {
    platform::MutexLock lock(m_);
    value_ = std::move(shared);
    ++version_;
  }
  // Notified after unlocking, so that woken receivers do not run straight into a held mutex.
  cv_.notify_all();
  notifiers_.notify_all();
}

SharedTemplate PublishedTemplate::current() const {
  platform::MutexLock lock(m_);
  return value_;
}

bool PublishedTemplate::is_for_parent(const Hash32& parent) const {
  platform::MutexLock lock(m_);
  return value_ && value_->previous_block_hash == parent;
}

void PublishedTemplate::close() {
  {
    platform::MutexLock lock(m_);
    // The last value stays readable after closing; only the waits are affected, as they no longer
    // block.
    closed_ = true;
  }
  cv_.notify_all();
  notifiers_.notify_all();
}

// Take a template built on parent B while the tip was A. If the tip is now B it is published, if
// it is still A it stays in the slot, and if it is some other block C it is dropped.
void publish_pending_template(std::optional<PendingTemplate>& slot, const std::optional<Hash32>& tip, PublishedTemplate& channel) {
  if (!slot) return;
  PendingTemplate pending = std::move(*slot);
  slot.reset();
  if (tip && *tip == pending.template_.previous_block_hash) {
    // The tip reached the candidate: publish, unless a template on that parent is already out.
    if (!channel.is_for_parent(*tip)) channel.publish(std::move(pending.template_));
    return;
  }
  // Keep waiting only while the tip is still the one the build started from.
  if (pending.expected_tip == tip) slot = std::move(pending);
}

}  // namespace norla_rpc
