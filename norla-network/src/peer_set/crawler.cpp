/*
 * Keeps outbound connections coming: one loop watches finished sub-tasks, a timer and queued
 * demand, and starts tasks that dial, crawl or add the initial peers again. Demand goes round in a
 * circle: a crawl or a failed dial queues a PeerDemand, the loop takes it and starts a task, and
 * that task dials a candidate or, without one, crawls. Connected peers leave through new_peers.
 * The loop keeps the connection counter to itself, while a ConnectionSlot travels with each dial.
 * An error from a sub-task or a closed demand stream ends the loop.
 */
#include "norla_network/peer_set/crawler.hpp"

#include <algorithm>
#include <future>
#include <thread>

#include "norla_network/address_checks.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"
#include "platform/channel/notifier.hpp"
#include "platform/runtime/task_set.hpp"
#include "peer_set/crawl_error_debug.hpp"
#include "peer_set/log_targets.hpp"

namespace norla_network::peer_set {


CrawlError run_crawler(CrawlerSettings settings, CrawlerTasks tasks, DemandReceiver demand,
                       OpenConnectionCounter outbound, std::shared_ptr<const platform::Clock> clock) {
  // Pending and established connections both count towards this: a target of 25 gives a limit of
  // 75.
  const std::size_t limit = 3 * settings.peerset_initial_target_size;
  const platform::log::Span span = platform::log::info_span(
      kInitializeTarget, "crawl_and_dial",
      {{"new_peer_interval",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(settings.crawl_interval).count()) + "ms"}});
  const platform::log::SpanGuard entered = span.enter();
  const std::string network = std::string(network_label(settings.network));
  platform::log::info(kInitializeTarget, "starting the peer address crawler",
                      {{"crawl_new_peer_interval", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(settings.crawl_interval).count()) + "ms"},
                       {"outbound_connections", outbound.refresh_count()}});
  // A zero interval would make the timer due on each pass, and the loop would never reach the
  // demand.
  BRELM_ASSERT(settings.crawl_interval.count() > 0, "the crawl interval is not zero");
  // Each sub-task runs on a thread of its own inside the crawler's span; the set keeps a few threads for
  // the next tasks, since a demand arrives for nearly every request while the only peer is busy.
  platform::runtime::TaskSet<StepResult> set;
  // The tasks started below borrow the tasks parameter by reference, so they must not outlive this
  // call.
  auto spawn = [&set](std::function<StepResult()> f) {
    set.spawn([f = std::move(f), span = platform::log::Span::current()] {
      const platform::log::SpanGuard entered = span.enter();
      return f();
    });
  };
  auto next_tick = std::chrono::steady_clock::now();  // the first tick is due at once
  std::optional<Instant> last_reseed;
  auto in_flight = platform::metrics::gauge("crawler.in_flight_handshakes", {{"network", network}});

  auto fail = [&](CrawlError e) {
    platform::log::info(kInitializeTarget, "crawler task exiting due to an error", {{"error", crawl_error_debug(e)}});
    return e;
  };

  // One wake-up for both sources: a finished sub-task and a demand (or the end of the demand stream).
  auto wake = std::make_shared<platform::channel::Notifier>();
  set.set_notifier(wake);
  demand.set_notifier(wake);

  for (;;) {
    in_flight.set(static_cast<double>(set.size()));
    std::optional<CrawlerStep> step;
    // Read before the sources are checked, so a notification that arrives during the checks ends
    // the wait at once instead of being lost.
    const std::uint64_t seen = wake->generation();
    std::optional<PeerDemand> msg;
    // Finished tasks first, then the timer, then demand.
    if (auto done = set.take()) {
      if (!done->ok()) return fail(std::move(*done).error());
      step = done->value();
    } else if (std::chrono::steady_clock::now() >= next_tick) {
      // A late tick delays the following ones rather than bursting.
      next_tick = std::chrono::steady_clock::now() + settings.crawl_interval;
      step = CrawlerStep{CrawlerStepKind::TimerTick, 0};
    } else {
      switch (demand.try_recv(msg)) {
        case platform::channel::TryRecv::Closed:
          return fail(CrawlError{"demand stream closed, is Norla shutting down?"});
        case platform::channel::TryRecv::Empty:
          (void)wake->wait_until(seen, next_tick);
          continue;
        case platform::channel::TryRecv::Value: break;
      }
      // The demand is used up either way. With a limit of 75, a count of 74 starts a task and 75
      // drops the demand.
      step = CrawlerStep{outbound.refresh_count() < limit ? CrawlerStepKind::DialOrCrawl : CrawlerStepKind::DropDemand, 0};
    }

    switch (step->kind) {
      case CrawlerStepKind::DropDemand:
      case CrawlerStepKind::DemandCrawlDone:
      case CrawlerStepKind::DialDone: break;
      case CrawlerStepKind::DialOrCrawl: {
        // Taken on the loop's thread before the task starts, so count includes this attempt and
        // the next demand sees it too.
        auto slot = outbound.start_tracking();
        const std::size_t count = outbound.refresh_count();
        // std::function needs a copyable target and a unique_ptr is not one, hence the shared
        // holder. The task moves the slot out, so it may run only once.
        auto shared_slot = std::make_shared<std::unique_ptr<ConnectionSlot>>(std::move(slot));
        spawn([&tasks, shared_slot, count] { return tasks.demand(std::move(*shared_slot), count); });
        break;
      }
      case CrawlerStepKind::TimerTick: {
        const std::size_t used = outbound.refresh_count();
        // Guards the unsigned subtraction: with 76 used of 75, limit - used would wrap to a huge
        // number.
        const std::size_t free = used >= limit ? 0 : limit - used;
        spawn([&tasks, free] { return tasks.timer_crawl(free); });
        break;
      }
      case CrawlerStepKind::TimerCrawlDone: {
        const Instant now = clock->now();
        // Reseeds only with no address ready and no outbound connection open or pending. The
        // interval runs from the start of the last reseed, and the first one needs no wait.
        if (step->ready_candidates == 0 && (!last_reseed || now - *last_reseed >= RESEED_INTERVAL) &&
            settings.can_reseed && outbound.refresh_count() == 0) {
          platform::log::warn(kInitializeTarget,
                              "no outbound peer connections and no peer addresses ready to connect to, adding the "
                              "initial peers again. Hint: check the network connection and the configured initial "
                              "peers");
          last_reseed = now;
          spawn([&tasks] { return tasks.reseed(); });
        }
        break;
      }
      case CrawlerStepKind::ReseedDone:
        platform::log::info(kInitializeTarget, "finished adding the initial peers again",
                            {{"ready_candidates", step->ready_candidates}});
        break;
    }
    std::this_thread::yield();
  }
}

// A reused nonce in the handshake is recorded as a connection to ourselves, any other error as a
// plain failure. Both changes carry the canonical address.
MetaAddrChange failed_attempt_change(const PeerSocketAddr& addr, const ConnectionError& error) {
  const PeerSocketAddr canonical = canonicalize_socket_addr(addr);
  if (const auto* h = std::get_if<HandshakeError>(&error); h && h->kind() == HandshakeError::Kind::RemoteNonceReuse)
    return change::UpdateSelfConnection{canonical};
  return change::UpdateFailed{canonical, std::nullopt};
}

// A failed attempt is still an ok result here; only a closed channel is an error, and that stops
// the crawler. A connected peer goes to new_peers and its demand stays used up, while a failure is
// reported to the address book and its demand given back.
platform::Status<CrawlError> dial(const DialContext& ctx, const PeerSocketAddr& candidate,
                                  std::unique_ptr<ConnectionSlot> slot, std::size_t outbound_connections) {
  const platform::log::Span span = platform::log::info_span(
      kInitializeTarget, "dial", {{"network", network_label(ctx.network)}, {"candidate", redacted_addr(candidate)}});
  const platform::log::SpanGuard entered = span.enter();
  record_connection_attempt(ctx.network, ConnectionDirection::Outbound, candidate);
  auto r = ctx.dialer(candidate, std::move(slot));
  record_connection_outcome(ctx.network, ConnectionDirection::Outbound, candidate, r.ok() ? nullptr : &r.error());
  if (r.ok()) {
    if (!ctx.new_peers->send(NewPeer{candidate, std::move(r).value()}))
      return platform::err(CrawlError{"send failed because receiver is gone"});
    return {};
  }
  const ConnectionError& e = r.error();
  if (outbound_connections < QUIET_DIAL_THRESHOLD)
    platform::log::info(kInitializeTarget, "failed to make outbound connection to peer",
                        {{"error", connection_error_debug(e)}, {"candidate.addr", redacted_addr(candidate)}});
  {
    const platform::log::Span failed = platform::log::info_span(
        kInitializeTarget, "report_failed", {{"addr", redacted_addr(candidate)}, {"error", connection_error_text(e)}});
    const platform::log::SpanGuard reporting = failed.enter();
    // Sent before the demand is given back, so the task which that demand starts picks its
    // candidate after this report went out.
    send_request(ctx.address_book, request::Change{failed_attempt_change(candidate, e)});
  }
  // Give back the demand this attempt used; a full channel is fine.
  DemandSender demand = ctx.demand;
  if (!demand.try_send(PeerDemand{}) && demand.is_closed())
    return platform::err(CrawlError{"send failed because receiver is gone"});
  return {};
}

// One timeout covers the wait for the whole connector call. The slot moves into the request, so
// this dialer no longer holds it when the wait runs out.
Dialer connector_dialer(Connector connector, std::chrono::nanoseconds timeout) {
  auto shared = std::make_shared<Connector>(std::move(connector));
  return [shared, timeout](const PeerSocketAddr& addr,
                           std::unique_ptr<ConnectionSlot> slot) -> platform::Result<PeerServicePtr, ConnectionError> {
    auto fut = shared->call(OutboundConnectorRequest{addr, std::move(slot)});
    if (fut.wait_for(timeout) != std::future_status::ready) return platform::err(ConnectionError(connection_error::ServiceTimeout{}));
    auto r = fut.get();
    if (!r.ok()) return platform::err(connection_error_of(r.error()));
    return client_peer_service(std::move(std::move(r).value().second));
  };
}

// Returns how many peers are ready, not how many demands were queued: with 8 ready and a limit of
// 5 it sends at most 5 and returns 8. It stops at the first refused send.
std::size_t demand_for_ready_peers(const CandidateSet& candidates, DemandSender demand, std::size_t limit) {
  const std::size_t count = candidates.ready_peer_count();
  for (std::size_t i = 0; i < std::min(limit, count); ++i)
    if (!demand.try_send(PeerDemand{})) break;
  return count;
}

CrawlerTasks candidate_set_tasks(std::shared_ptr<const CandidateSet> candidates, DialContext ctx,
                                 std::function<std::size_t()> reseed) {
  auto shared_ctx = std::make_shared<DialContext>(std::move(ctx));
  CrawlerTasks t;
  // next_reconnect_peer may wait for its rate limit, and the connection slot stays counted during
  // that wait.
  t.demand = [candidates, shared_ctx](std::unique_ptr<ConnectionSlot> slot, std::size_t outbound) -> StepResult {
    if (auto next = candidates->next_reconnect_peer()) {
      auto st = dial(*shared_ctx, next->addr, std::move(slot), outbound);
      if (!st.ok()) return platform::err(std::move(st).error());
      return CrawlerStep{CrawlerStepKind::DialDone, 0};
    }
    // Without an address the task crawls instead; its slot still counts until the task ends.
    DemandSender demand = shared_ctx->demand;
    auto st = crawl(*candidates, demand);
    if (!st.ok()) return platform::err(std::move(st).error());
    return CrawlerStep{CrawlerStepKind::DemandCrawlDone, 0};
  };
  // Demand for peers already known goes out first, capped by the free slots, so dialing need not
  // wait for the crawl.
  t.timer_crawl = [candidates, shared_ctx](std::size_t free_slots) -> StepResult {
    (void)demand_for_ready_peers(*candidates, shared_ctx->demand, free_slots);
    DemandSender demand = shared_ctx->demand;
    auto st = crawl(*candidates, demand);
    if (!st.ok()) return platform::err(std::move(st).error());
    // Counted after the crawl, so addresses it has just added can prevent a reseed.
    return CrawlerStep{CrawlerStepKind::TimerCrawlDone, candidates->ready_peer_count()};
  };
  // Without a reseed function the step reports 0.
  t.reseed = [reseed]() -> StepResult { return CrawlerStep{CrawlerStepKind::ReseedDone, reseed ? reseed() : 0}; };
  return t;
}

}  // namespace norla_network::peer_set
