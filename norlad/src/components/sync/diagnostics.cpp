/*
 * Publishes the syncer's progress for other parts of the node. DiagnosticsSender changes one
 * SyncDiagnostics value in a watch channel, and that value also points to the InFlightBlocks
 * registry, which has its own lock and is read live. The idle checks combine the two.
 */
#include "norlad/components/sync/diagnostics.hpp"
#include "platform/thread_annotations.hpp"

#include <limits>

namespace norlad::components::sync {

// The key starts with the start time, so the map is ordered by age; the hash keeps blocks queued
// at the same instant apart.
void InFlightBlocks::insert(Instant start, const BlockHash& hash, TaskHandle handle) {
  platform::MutexLock lk(mu_);
  entries_.insert_or_assign(Key{start, hash.bytes}, std::move(handle));
}

void InFlightBlocks::remove(Instant start, const BlockHash& hash) {
  platform::MutexLock lk(mu_);
  entries_.erase(Key{start, hash.bytes});
}

void InFlightBlocks::clear() {
  platform::MutexLock lk(mu_);
  entries_.clear();
}

// Finished entries are erased only while they are at the front. With A running and a younger B
// finished, A is returned and B stays, so size can count finished blocks.
std::optional<Instant> InFlightBlocks::oldest_in_flight() {
  platform::MutexLock lk(mu_);
  while (!entries_.empty()) {
    auto first = entries_.begin();
    if (!first->second.is_finished()) return first->first.first;
    entries_.erase(first);
  }
  return std::nullopt;
}

std::size_t InFlightBlocks::size() const {
  platform::MutexLock lk(mu_);
  return entries_.size();
}

// A missing registry counts as nothing in flight.
bool SyncDiagnostics::is_idle() const {
  return last_restart == RestartReason::ExhaustedTips && in_flight == 0 &&
         (!in_flight_blocks || !in_flight_blocks->oldest_in_flight());
}

bool SyncDiagnostics::is_idle_at_tip() const { return tips_answered && is_idle(); }

namespace {
norla_state::service::WatchSender<SyncDiagnostics> new_channel(std::shared_ptr<InFlightBlocks> registry) {
  SyncDiagnostics d;
  d.in_flight_blocks = std::move(registry);
  return norla_state::service::watch_channel(std::move(d)).first;
}
}  // namespace

DiagnosticsSender::DiagnosticsSender(std::shared_ptr<InFlightBlocks> registry) : sender_(new_channel(std::move(registry))) {}

void DiagnosticsSender::set_in_flight(std::uint64_t count) {
  update([&](SyncDiagnostics& d) { d.in_flight = count; });
}

void DiagnosticsSender::record_restart(RestartReason reason, bool made_progress) {
  update([&](SyncDiagnostics& d) {
    d.last_restart = reason;
    if (made_progress) {
      d.restarts_without_progress = 0;
    } else if (d.restarts_without_progress != std::numeric_limits<std::uint32_t>::max()) {
      ++d.restarts_without_progress;
    }
  });
}

void DiagnosticsSender::clear_last_restart() {
  update([](SyncDiagnostics& d) { d.last_restart.reset(); });
}

void DiagnosticsSender::set_tips_answered(bool answered) {
  update([&](SyncDiagnostics& d) { d.tips_answered = answered; });
}

}  // namespace norlad::components::sync
