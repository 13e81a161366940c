/*
 * Turns the lengths of recent sync batches into a shared answer to whether the node is near the
 * chain tip. One writer, RecentSyncLengths, keeps its own newest-first list and publishes copies
 * into a channel; SyncStatus holds the same channel and judges the average of the last copy. The
 * channel's mutex guards the list, a version counter and a flag telling whether the writer still
 * exists, and waiters compare that version with the last one they saw. The idle checks combine
 * this answer with a separate diagnostics receiver that the syncer supplies afterwards.
 */
#include "norlad/components/sync/status.hpp"

#include <limits>

#include "platform/channel/stop_wake.hpp"
#include "platform/log.hpp"
#include "platform/native_lock.hpp"
#include "platform/thread_annotations.hpp"

namespace norlad::components::sync {

namespace {
constexpr const char* kSyncStatusTarget = "norlad::components::sync::recent_sync_lengths";

// The mean is an integer division, so {3, 4} gives 7 / 2 = 3 before the comparison. An empty list
// means nothing has been synced yet and counts as not close, which also keeps the division from
// dividing by zero. The sum saturates at the 64-bit maximum, so huge lengths cannot wrap round to
// a small average.
bool close_by_lengths(const std::vector<std::uint64_t>& lengths) {
  if (lengths.empty()) return false;
  std::uint64_t sum = 0;
  for (auto l : lengths) sum = sum > std::numeric_limits<std::uint64_t>::max() - l ? std::numeric_limits<std::uint64_t>::max() : sum + l;
  return sum / lengths.size() < CLOSE_TO_TIP_THRESHOLD;
}
}  // namespace

std::pair<SyncStatus, RecentSyncLengths> SyncStatus::create(const norla_chain::parameters::Network& network) {
  auto channel = std::make_shared<detail::LengthsChannel>();
  const auto* params = network.parameters();
  const bool always = params != nullptr && params->node_policies().always_close_to_tip;
  return {SyncStatus(channel, always), RecentSyncLengths(channel)};
}

SyncStatus::SyncStatus(std::shared_ptr<detail::LengthsChannel> channel, bool always_close_to_tip)
    : channel_(std::move(channel)), always_close_to_tip_(always_close_to_tip) {
  {
    // Version and lengths change together under this mutex, so the starting version is read under
    // it too.
    platform::MutexLock lk(channel_->mu);
    seen_ = channel_->version;
  }
  // A placeholder whose sender is gone at once, until the syncer hands over its own channel.
  diagnostics_.emplace(norla_state::service::watch_channel(SyncDiagnostics{}).second);
}

SyncDiagnostics SyncStatus::diagnostics() const { return diagnostics_->borrow(); }

DiagnosticsReceiver SyncStatus::diagnostics_receiver() const { return *diagnostics_; }

bool SyncStatus::is_idle_at_tip() const { return is_close_to_tip() && diagnostics().is_idle_at_tip(); }

void SyncStatus::set_diagnostics_receiver(DiagnosticsReceiver receiver) { diagnostics_.emplace(std::move(receiver)); }

// Both conditions have to hold in turn: first the tip, then an idle syncer, then the tip once
// more. The final check uses is_close_to_tip, which does not block, and a false answer starts the
// whole sequence again.
platform::Status<SyncStatusError> SyncStatus::wait_until_idle_at_tip() {
  for (;;) {
    if (auto close = wait_until_close_to_tip(); !close.ok()) return close;
    while (!diagnostics_->borrow().is_idle_at_tip())
      if (!diagnostics_->changed().ok()) return platform::err(SyncStatusError(sync_status_error::DiagnosticsGone{}));
    // The node may have fallen behind while the syncer settled: then wait for the tip again.
    if (is_close_to_tip()) return {};
  }
}

bool SyncStatus::is_close_to_tip() const {
  if (always_close_to_tip_) return true;
  platform::MutexLock lk(channel_->mu);
  return close_by_lengths(channel_->lengths);
}

bool SyncStatus::is_catching_up() const {
  {
    platform::MutexLock lk(channel_->mu);
    // With no lengths the node counts neither as close to the tip nor as catching up.
    if (channel_->lengths.empty() || close_by_lengths(channel_->lengths)) return false;
  }
  // Once the syncer has run out of tips with nothing in flight it is at the tip, while the lengths still
  // remember the batches that brought it there.
  return !diagnostics().is_idle();
}

platform::Status<SyncStatusError> SyncStatus::wait_until_close_to_tip() {
  platform::NativeUniqueLock lk(channel_->mu);
  for (;;) {
    if (always_close_to_tip_ || close_by_lengths(channel_->lengths)) return {};
    // A value published since the last one this handle saw ends the wait at once.
    channel_->changed.wait(lk.native(), [&]() REQUIRES(channel_->mu) { return channel_->version != seen_ || !channel_->sender_alive; });
    // The predicate let go with an unchanged version, so the writer must be gone. A value
    // published just before the writer went away has a new version and is still judged by the loop
    // first.
    if (channel_->version == seen_) return platform::err(SyncStatusError(sync_status_error::SyncerGone{}));
    seen_ = channel_->version;
  }
}

std::optional<platform::Status<SyncStatusError>> SyncStatus::wait_until_close_to_tip_for(
    std::chrono::nanoseconds timeout) {
  return wait_until_close_to_tip_for(timeout, std::stop_token{});
}

// An empty optional means that the time ran out or the stop came; a contained status is either
// success or SyncerGone. The lengths are judged before the first wait, so a zero timeout works as
// a poll.
std::optional<platform::Status<SyncStatusError>> SyncStatus::wait_until_close_to_tip_for(
    std::chrono::nanoseconds timeout, const std::stop_token& stop) {
  // Fixed once, so that a stream of published values that are not close cannot prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto channel = channel_;
  // Declared before the lock and after the channel copy: on return the lock is released first,
  // then the wake-up is torn down, and the mutex and condition it refers to outlive it.
  const platform::channel::StopWake wake(stop, channel->mu.native(), channel->changed);
  platform::NativeUniqueLock lk(channel_->mu);  // the same lock as `channel`'s
  for (;;) {
    if (always_close_to_tip_ || close_by_lengths(channel_->lengths)) return platform::Status<SyncStatusError>{};
    channel_->changed.wait_until(lk.native(), deadline, [&]() REQUIRES(channel_->mu) {
      return channel_->version != seen_ || !channel_->sender_alive || stop.stop_requested();
    });
    if (channel_->version == seen_ && channel_->sender_alive) return std::nullopt;  // the time is up or the stop came
    if (channel_->version == seen_)
      return platform::Status<SyncStatusError>(platform::err(SyncStatusError(sync_status_error::SyncerGone{})));
    seen_ = channel_->version;
  }
}

void SyncStatus::add_notifier(const std::shared_ptr<platform::channel::Notifier>& n) const { channel_->notifiers.add(n); }

std::vector<std::uint64_t> SyncStatus::recent_lengths() const {
  platform::MutexLock lk(channel_->mu);
  return channel_->lengths;
}

RecentSyncLengths::RecentSyncLengths(std::shared_ptr<detail::LengthsChannel> channel) : channel_(std::move(channel)) {
  // One slot more than the limit, because push inserts the new length before it drops the oldest.
  recent_lengths_.reserve(RECENT_SYNC_LENGTHS + 1);
}

// The moved-from object is left with a null channel, so its destructor returns early and does not
// report the writer as gone.
RecentSyncLengths::RecentSyncLengths(RecentSyncLengths&& other) noexcept
    : channel_(std::move(other.channel_)), recent_lengths_(std::move(other.recent_lengths_)) {}

RecentSyncLengths::~RecentSyncLengths() {
  if (!channel_) return;
  {
    platform::MutexLock lk(channel_->mu);
    // Set under the mutex, so that a waiter cannot check its predicate and fall asleep between the
    // change and the wake-up.
    channel_->sender_alive = false;
  }
  channel_->wake_waiters();
}

void RecentSyncLengths::push_obtain_tips_length(std::uint64_t sync_length) {
  const platform::log::Span span = platform::log::info_span(
      kSyncStatusTarget, "push_obtain_tips_length",
      {{"sync_length", sync_length}, platform::log::Field::empty("self.recent_lengths")});
  const platform::log::SpanGuard entered = span.enter();
  push(sync_length);
}

void RecentSyncLengths::push_extend_tips_length(std::uint64_t sync_length) {
  const platform::log::Span span = platform::log::info_span(
      kSyncStatusTarget, "push_extend_tips_length",
      {{"sync_length", sync_length}, platform::log::Field::empty("self.recent_lengths")});
  const platform::log::SpanGuard entered = span.enter();
  push(sync_length);
}

void RecentSyncLengths::push(std::uint64_t sync_length) {
  recent_lengths_.insert(recent_lengths_.begin(), sync_length);
  if (recent_lengths_.size() > RECENT_SYNC_LENGTHS) recent_lengths_.pop_back();
  publish();
}

// Lets a zero at the front take effect at once instead of being averaged with older batches: {0,
// 400, 500} has a mean of 300 and becomes {0} with a mean of 0. A lone entry or a non-zero front
// leaves the list alone and publishes nothing.
void RecentSyncLengths::collapse_to_latest_zero() {
  if (recent_lengths_.size() < 2 || recent_lengths_.front() != 0) return;
  recent_lengths_.erase(recent_lengths_.begin() + 1, recent_lengths_.end());
  publish();
}

// The version rises even when the new list equals the old one, so waiters are woken for repeated
// lengths as well. They are woken after the lock is released, as they need it to look at the list.
void RecentSyncLengths::publish() {
  {
    platform::MutexLock lk(channel_->mu);
    channel_->lengths = recent_lengths_;
    ++channel_->version;
  }
  channel_->wake_waiters();
}

}  // namespace norlad::components::sync
