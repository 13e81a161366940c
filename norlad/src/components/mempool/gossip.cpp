/*
 * Holds two endless loops that run beside the mempool. The gossip loop waits for added
 * transactions, merges changes already waiting into one batch, advertises it and pauses in
 * proportion to its size. The checker loop runs a supplied check after each notification or
 * timeout. Each loop ends only by returning the text of an error.
 */
#include "norlad/components/mempool/gossip.hpp"

#include <algorithm>

#include "norlad/components/mempool/downloads.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"

namespace norlad::components::mempool {

namespace {
constexpr std::string_view kGossipTarget = "norlad::components::mempool::gossip";
constexpr std::string_view kCheckerTarget = "norlad::components::mempool::queue_checker";
}  // namespace

// Blocks until the first Added change, then drains what is already waiting without blocking, so a
// burst becomes one broadcast.
platform::Result<GossipBatch, ChangeChannelClosed> next_gossip_batch(ChangeReceiver& receiver) {
  auto lagged = [](const ChangeLagged& l) {
    platform::log::event(platform::log::Level::Info, kGossipTarget,
                         "dropped transactions before gossiping due to heavy mempool or network load",
                         {{"skip_count", l.skipped}});
  };
  GossipBatch batch;
  for (;;) {
    ChangeItem item = receiver.recv();
    if (auto* c = std::get_if<MempoolChange>(&item)) {
      // Invalidated and Mined changes do not start a batch; the wait goes on.
      if (c->kind != MempoolChange::Kind::Added) continue;
      batch.ids = std::move(c->ids);
      break;
    }
    if (auto* l = std::get_if<ChangeLagged>(&item)) {
      lagged(*l);
      continue;
    }
    return platform::err(ChangeChannelClosed{});
  }
  // The id limit is tested before a merge, so the last change taken may carry the batch past it.
  while (batch.changes < kMaxChangesPerBroadcast && batch.ids.size() < kMaxIdsPerBroadcast) {
    auto item = receiver.try_recv();
    if (!item) break;
    if (auto* c = std::get_if<MempoolChange>(&*item)) {
      if (c->kind == MempoolChange::Kind::Added) batch.ids.merge(c->ids);
    } else if (auto* l = std::get_if<ChangeLagged>(&*item)) {
      lagged(*l);
    } else {
      return platform::err(ChangeChannelClosed{});
    }
    // Counts each item drained after the first change, including lag notices and changes that add
    // no ids, so a stream of those cannot hold up the broadcast.
    ++batch.changes;
  }
  return batch;
}

// Pauses 200 ms per started group of 64 ids, at least one group and at most 35. So 0 or 64 ids
// give 200 ms, 65 give 400 ms, and 2177 or more give 7 seconds.
std::chrono::milliseconds gossip_pause(std::size_t ids) {
  const std::size_t m = std::max<std::size_t>(ids, 1);
  const std::size_t blocks = std::min<std::size_t>((m + 63) / 64, 35);
  return std::chrono::milliseconds(200 * blocks);
}

std::string transaction_gossip_task(ChangeReceiver receiver, TransactionAdvertiser& peers,
                                    const std::function<void(std::chrono::milliseconds)>& sleep) {
  platform::log::event(platform::log::Level::Info, kGossipTarget, "initializing transaction gossip task");
  for (;;) {
    auto batch = next_gossip_batch(receiver);
    if (!batch.ok()) return std::string(batch.error().message());
    const std::size_t n = batch->ids.size();
    std::string request = "AdvertiseTransactionIds({";
    bool first = true;
    for (const auto& id : batch->ids) {
      request += (first ? "" : ", ") + id.debug();
      first = false;
    }
    request += "})";
    platform::log::event(platform::log::Level::Info, kGossipTarget, "sending mempool transaction broadcast",
                         {{"request", request}, {"changes", batch->changes}});
    // An error here ends the task with the current batch unsent.
    if (auto ready = peers.ready(); !ready.ok()) return ready.error().message();
    peers.advertise(batch->ids, kGossipPeerTimeout);
    platform::metrics::increment_counter("mempool.gossiped.transactions.total", {}, n);
    sleep(gossip_pause(n));
  }
}

// The wait's result is ignored because a timeout must also run the check: failed downloads send no
// notification, so interval bounds how long they sit unnoticed.
std::string queue_checker_task(ResultsNotify& notify,
                               const std::function<platform::Status<TaskMempoolError>()>& check_queue,
                               std::chrono::milliseconds interval) {
  platform::log::event(platform::log::Level::Info, kCheckerTarget, "initializing mempool queue checker task");
  for (;;) {
    (void)notify.wait_for(interval);
    if (auto r = check_queue(); !r.ok()) return r.error().message();
  }
}

}  // namespace norlad::components::mempool
