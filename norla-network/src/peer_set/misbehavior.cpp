/*
 * Collects misbehavior reports per peer address and passes them to the address book's updater, in
 * batches on a timer or at once when a peer's score gets high. A single thread runs the loop: it
 * forwards urgent entries, flushes everything when a tick is due, and otherwise waits for the next
 * report until that tick. While the updater's channel is full it keeps taking reports in. The loop
 * ends when the report channel has closed, not when the updater has.
 */
#include "norla_network/peer_set/misbehavior.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>

#include "norla_network/address_checks.hpp"
#include "platform/log.hpp"
#include "peer_set/log_targets.hpp"
#include "platform/thread_name.hpp"

namespace norla_network::peer_set {

namespace {
}  // namespace

// Eight times the argument but at least 10: 1 gives 10 and 2 gives 16. If the product would
// overflow, the argument itself is used.
std::size_t misbehavior_channel_capacity(std::size_t t) {
  return std::max<std::size_t>(t > std::numeric_limits<std::size_t>::max() / 8 ? t : 8 * t, 10);
}

// Reports for one address merge: the scores add up, stopping at the maximum, and the first
// report's reason is kept. urgent_seen_ lets an address become urgent once per flush, so later
// reports about it wait for the tick.
void MisbehaviorBatch::add(MisbehaviorReport report) {
  auto it = pending_.find(report.addr);
  if (it == pending_.end()) {
    it = pending_.emplace(report.addr, std::move(report)).first;
  } else {
    const std::uint32_t add = report.score_increment;
    auto& s = it->second.score_increment;
    s = s > std::numeric_limits<std::uint32_t>::max() - add ? std::numeric_limits<std::uint32_t>::max() : s + add;
  }
  if (it->second.score_increment >= MISBEHAVIOR_URGENT_SCORE && urgent_seen_.insert(it->first).second)
    urgent_.push_back(it->first);
}

// The newest urgent address comes first. Addresses whose entry has already been taken are skipped.
std::optional<MisbehaviorReport> MisbehaviorBatch::pop_urgent() {
  while (!urgent_.empty()) {
    const PeerSocketAddr addr = urgent_.back();
    urgent_.pop_back();
    if (auto it = pending_.find(addr); it != pending_.end()) {
      MisbehaviorReport r = std::move(it->second);
      pending_.erase(it);
      return r;
    }
  }
  return std::nullopt;
}

// Forgetting urgent_seen_ is what allows the same address to become urgent again in the next
// interval.
std::vector<MisbehaviorReport> MisbehaviorBatch::take_all() {
  urgent_.clear();
  urgent_seen_.clear();
  std::vector<MisbehaviorReport> out;
  out.reserve(pending_.size());
  for (auto& [addr, r] : pending_) out.push_back(std::move(r));
  pending_.clear();
  return out;
}

AddressBookItem misbehavior_change(const MisbehaviorReport& report) {
  return AddressBookItem{
      request::Change{MetaAddrChange(change::UpdateMisbehavior{canonicalize_socket_addr(report.addr),
                                                                report.score_increment, report.reason})},
      nullptr};
}

namespace {
// Borrows both channel ends from run_misbehavior_batch_task, which outlives it. reports_closed is
// never reset once set.
struct Task {
  MisbehaviorReceiver& reports;
  ChangeSender& updater;
  MisbehaviorBatch batch;
  bool reports_closed = false;

  // Receives one report or gives up at `deadline`; notes a closed channel.
  bool receive_until(std::chrono::steady_clock::time_point deadline) {
    const auto now = std::chrono::steady_clock::now();
    // A deadline already passed becomes a zero wait, not a negative one.
    auto r = reports.recv_for(deadline > now ? deadline - now : std::chrono::nanoseconds(0));
    if (r) {
      batch.add(std::move(*r));
      return true;
    }
    // recv gives up before its deadline only when every sender is gone.
    if (std::chrono::steady_clock::now() < deadline) reports_closed = true;
    return false;
  }

  // Hands one change over, batching the reports that arrive meanwhile: room in the updater's channel, a new
  // report and the end of the reports each wake the wait.
  void send(const MisbehaviorReport& report) {
    AddressBookItem item = misbehavior_change(report);
    if (!reports_closed) {
      reports.set_notifier(wake);
      // Both notifiers are in place before the first attempt, so room appearing right after a
      // failed try_send still wakes the loop.
      updater.watch_space(wake);
      const Unwatch unwatch{updater, wake};
      for (;;) {
        // Read before both channels are tried: an event between those tries and the wait changes
        // the generation, and the wait returns at once.
        const std::uint64_t seen = wake->generation();
        // A closed updater means the change is dropped, and the task carries on.
        if (updater.try_send(item) || updater.is_closed()) return;
        std::optional<MisbehaviorReport> r;
        const auto got = reports.try_recv(r);
        if (got == platform::channel::TryRecv::Value) {
          batch.add(std::move(*r));
          continue;
        }
        if (got == platform::channel::TryRecv::Closed) {
          reports_closed = true;
          break;
        }
        (void)wake->wait(seen, std::stop_token{});
      }
    }
    (void)updater.send(std::move(item));  // no report can come any more: only room or the close
  }

  // Removes the space watch on every way out of the block, including the early return.
  struct Unwatch {
    ChangeSender& updater;
    const std::shared_ptr<platform::channel::Notifier>& n;
    ~Unwatch() { updater.unwatch_space(n); }
  };
  std::shared_ptr<platform::channel::Notifier> wake = std::make_shared<platform::channel::Notifier>();

  void forward_urgent() {
    while (auto r = batch.pop_urgent()) send(*r);
  }

  void run(std::chrono::nanoseconds interval) {
    // The first tick is due at once; late ticks are caught up one after another.
    auto next_tick = std::chrono::steady_clock::now();
    for (;;) {
      // Urgent entries go before the tick check, so they never wait behind a full flush that is
      // due.
      forward_urgent();
      if (reports_closed) break;
      if (std::chrono::steady_clock::now() >= next_tick) {
        next_tick += interval;
        // The list is detached from the batch, so reports that send adds meanwhile do not disturb
        // this loop; they go out with a later pass.
        for (const auto& r : batch.take_all()) send(r);
        continue;
      }
      receive_until(next_tick);
      if (reports_closed) break;
    }
    platform::log::warn(kInitializeTarget, "exiting misbehavior update batch task");
  }
};
}  // namespace

void run_misbehavior_batch_task(MisbehaviorReceiver reports, ChangeSender updater,
                                std::chrono::nanoseconds flush_interval) {
  Task t{reports, updater, {}};
  t.run(flush_interval);
}

// The thread owns both channel ends and finishes only after all report senders are gone. The
// caller has to join or detach it, since destroying a joinable std::thread terminates the process.
std::thread spawn_misbehavior_batch_task(MisbehaviorReceiver reports, ChangeSender updater,
                                         std::chrono::nanoseconds flush_interval) {
  // The task runs inside the span that was current where it was spawned.
  return std::thread([r = std::move(reports), u = std::move(updater), flush_interval,
                      span = platform::log::Span::current()]() mutable {
    platform::set_thread_name("misbehavior");
    const platform::log::SpanGuard entered = span.enter();
    run_misbehavior_batch_task(std::move(r), std::move(u), flush_interval);
  });
}

}  // namespace norla_network::peer_set
