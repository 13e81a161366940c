#pragma once
// What the syncer is doing, for readers on other tasks: downloads in flight (and since when), why it last
// restarted and how often in a row it restarted without progress. The syncer is the only writer of the
// record's watch channel; the download queue maintains the in-flight registry directly.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "norla_state/service/watch_receiver.hpp"
#include "norlad/components/sync/errors.hpp"
#include "platform/thread_annotations.hpp"

namespace norlad::components::sync {

// Answers whether a spawned task has finished; it never stops the task.
class TaskHandle {
 public:
  TaskHandle() : finished_(std::make_shared<std::atomic<bool>>(false)) {}
  bool is_finished() const noexcept { return finished_->load(std::memory_order_acquire); }
  // Called by the task itself as its last step.
  void mark_finished() const noexcept { finished_->store(true, std::memory_order_release); }

 private:
  std::shared_ptr<std::atomic<bool>> finished_;
};

// The block downloads in flight, oldest first (equal start times order by the hash bytes).
class InFlightBlocks {
 public:
  void insert(Instant start, const BlockHash& hash, TaskHandle handle);
  void remove(Instant start, const BlockHash& hash);
  void clear();
  // The start of the oldest download whose task has not finished; finished ones met on the way are removed.
  std::optional<Instant> oldest_in_flight();
  std::size_t size() const;

 private:
  using Key = std::pair<Instant, std::array<std::uint8_t, 32>>;
  mutable platform::Mutex mu_;
  std::map<Key, TaskHandle> entries_ GUARDED_BY(mu_);
};

struct SyncDiagnostics {
  std::uint64_t in_flight = 0;
  std::shared_ptr<InFlightBlocks> in_flight_blocks = std::make_shared<InFlightBlocks>();
  std::uint32_t restarts_without_progress = 0;
  std::optional<RestartReason> last_restart;
  bool tips_answered = false;

  // Out of tips with nothing in flight, after peers answered the last block locator.
  bool is_idle_at_tip() const;
  // The same without the answered condition.
  bool is_idle() const;
};

using DiagnosticsReceiver = norla_state::service::WatchReceiver<SyncDiagnostics>;

// The syncer's side of the channel. Every update advances the version and wakes the readers, also when
// nothing changed or nobody reads.
class DiagnosticsSender {
 public:
  explicit DiagnosticsSender(std::shared_ptr<InFlightBlocks> registry);

  void set_in_flight(std::uint64_t count);
  // The reason, and the run of restarts without progress (reset by one with progress, saturating).
  void record_restart(RestartReason reason, bool made_progress);
  void clear_last_restart();
  void set_tips_answered(bool answered);

  DiagnosticsReceiver subscribe() const { return sender_.subscribe(); }
  SyncDiagnostics current() const { return sender_.borrow(); }

 private:
  template <class F>
  void update(F&& change) {
    sender_.send_if_modified([&](SyncDiagnostics& d) {
      change(d);
      return true;
    });
  }
  norla_state::service::WatchSender<SyncDiagnostics> sender_;
};

}  // namespace norlad::components::sync
