#pragma once
// Whether the node is close to the network's chain tip, judged from how many new block hashes the syncer's
// recent steps found. The syncer owns `RecentSyncLengths` and is its only writer; every other component
// reads through a cloneable `SyncStatus`.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norla_chain/parameters/network.hpp"
#include "norlad/components/sync/diagnostics.hpp"
#include "platform/channel/notifier.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"
#include "platform/thread_annotations.hpp"

namespace norlad::components::sync {

// How many recent step lengths are kept.
inline constexpr std::size_t RECENT_SYNC_LENGTHS = 3;
// Close to the tip when the mean of the kept lengths is below this.
inline constexpr std::uint64_t CLOSE_TO_TIP_THRESHOLD = 20;
inline constexpr const char* SYNC_STATUS_CLOSED = "channel closed";

// Why a wait on the status ended without the node being where it waited for: a sender it watched is gone.
// Both kinds read as the closed channel they have always been.
namespace sync_status_error {
// The syncer dropped its lengths writer while the node was not close to the tip.
struct SyncerGone {
  static constexpr std::string_view kName = "SyncerGone";
  std::string message() const { return SYNC_STATUS_CLOSED; }
};
// The syncer's diagnostics channel closed before the syncer was idle at the tip.
struct DiagnosticsGone {
  static constexpr std::string_view kName = "DiagnosticsGone";
  std::string message() const { return SYNC_STATUS_CLOSED; }
};
}  // namespace sync_status_error
using SyncStatusError = platform::ErrorKinds<sync_status_error::SyncerGone, sync_status_error::DiagnosticsGone>;

namespace detail {
struct LengthsChannel {
  platform::Mutex mu;
  std::condition_variable changed;
  std::vector<std::uint64_t> lengths GUARDED_BY(mu);  // newest first
  std::uint64_t version GUARDED_BY(mu) = 0;
  bool sender_alive GUARDED_BY(mu) = true;
  platform::channel::NotifierList notifiers;  // told of every publication and the end
  // Wakes the waits and tells the notifiers; called after `mu` is released.
  void wake_waiters() {
    changed.notify_all();
    notifiers.notify_all();
  }
};
}  // namespace detail

class RecentSyncLengths;

class SyncStatus {
 public:
  // The status and its writer, for the syncer's constructor.
  static std::pair<SyncStatus, RecentSyncLengths> create(const norla_chain::parameters::Network& network);

  // True when the network's policy says so, otherwise when some lengths are published and their mean
  // (saturating sum, truncating division) is below 20. Never marks a value seen.
  bool is_close_to_tip() const;
  // True while the published lengths are not close by the mean rule, whatever the network's policy, and the
  // syncer is not idle (it has not run out of tips with nothing in flight): the node is still taking in
  // blocks far below the network's tip. False before the first length. Never marks a value seen.
  bool is_catching_up() const;
  // Returns once close to the tip; fails with `SyncerGone` once the syncer is gone while not close.
  [[nodiscard]] platform::Status<SyncStatusError> wait_until_close_to_tip();
  // As `wait_until_close_to_tip`, giving up after `timeout` (none).
  [[nodiscard]] std::optional<platform::Status<SyncStatusError>> wait_until_close_to_tip_for(
      std::chrono::nanoseconds timeout);
  // As `wait_until_close_to_tip_for`, also giving up at once when `stop` is requested (none).
  [[nodiscard]] std::optional<platform::Status<SyncStatusError>> wait_until_close_to_tip_for(
      std::chrono::nanoseconds timeout, const std::stop_token& stop);

  // Also tells `n` of every publication of the lengths and of the syncer going away (shared by every handle
  // of the status), for a task that waits on several sources at once.
  void add_notifier(const std::shared_ptr<platform::channel::Notifier>& n) const;

  // The published lengths, newest first.
  std::vector<std::uint64_t> recent_lengths() const;

  // A copy of the syncer's diagnostics record (a default one until the syncer is built).
  SyncDiagnostics diagnostics() const;
  // The diagnostics channel itself, for a reader that waits for the syncer's next update.
  DiagnosticsReceiver diagnostics_receiver() const;
  // Whether the node is close to the tip and the syncer idle at the tip.
  bool is_idle_at_tip() const;
  // Returns once close to the tip and then once the syncer is idle at the tip, still close to the tip (else it
  // waits for both again); fails with `SyncerGone` or `DiagnosticsGone` when that sender is gone first.
  [[nodiscard]] platform::Status<SyncStatusError> wait_until_idle_at_tip();
  // The syncer's constructor points the status at its diagnostics channel.
  void set_diagnostics_receiver(DiagnosticsReceiver receiver);

 private:
  SyncStatus(std::shared_ptr<detail::LengthsChannel> channel, bool always_close_to_tip);
  std::shared_ptr<detail::LengthsChannel> channel_;
  bool always_close_to_tip_;
  std::uint64_t seen_ = 0;
  std::optional<DiagnosticsReceiver> diagnostics_;
};

class RecentSyncLengths {
 public:
  RecentSyncLengths(const RecentSyncLengths&) = delete;
  RecentSyncLengths& operator=(const RecentSyncLengths&) = delete;
  RecentSyncLengths(RecentSyncLengths&& other) noexcept;
  RecentSyncLengths& operator=(RecentSyncLengths&&) = delete;
  // Dropping the writer wakes every waiter with the closed error.
  ~RecentSyncLengths();

  // The number of new hashes one obtain-tips or extend-tips step found; both feed the same list.
  void push_obtain_tips_length(std::uint64_t sync_length);
  void push_extend_tips_length(std::uint64_t sync_length);
  // When the newest length is 0, forgets the older ones so the status reads close at once.
  void collapse_to_latest_zero();

  const std::vector<std::uint64_t>& recent_lengths() const { return recent_lengths_; }

 private:
  friend class SyncStatus;
  explicit RecentSyncLengths(std::shared_ptr<detail::LengthsChannel> channel);
  void push(std::uint64_t sync_length);
  void publish();

  std::shared_ptr<detail::LengthsChannel> channel_;
  std::vector<std::uint64_t> recent_lengths_;
};

}  // namespace norlad::components::sync
