/*
 * Gathers the configured and cached initial peers, registers them in the address book and, at
 * start-up, dials them. Each dial runs on its own thread and queues its result under a mutex; the
 * calling thread takes the results one by one, counts them and passes connected peers on. A later
 * re-add repeats only the gathering, under a time limit, and returns a demand figure instead of
 * dialling.
 */
#include "norla_network/peer_set/initial_connections.hpp"

#include <cerrno>
#include <list>
#include <thread>

#include "norla_network/address_checks.hpp"
#include "platform/channel/stop_wake.hpp"
#include "platform/log.hpp"
#include "platform/native_lock.hpp"
#include "peer_set/log_targets.hpp"

namespace norla_network::peer_set {

namespace {

struct Attempt {
  PeerSocketAddr addr;
  platform::Result<PeerServicePtr, ConnectionError> result;
};
}  // namespace

platform::Result<PeerAddrSet, InitialPeersError> prepare_initial_peers(const Config& config, Resolver& resolver,
                                                                       const RetryWait& wait,
                                                                       const AddressBookService& address_book,
                                                                       std::optional<Instant> give_up) {
  // False means that the time limit has passed or that the address book call failed. The limit is
  // tested before each call, and without one, as at start-up, only the call's outcome counts.
  const InitialPeerSink sink = [&](const PeerSocketAddr& a) {
    if (give_up && std::chrono::steady_clock::now() >= *give_up) return false;
    return address_book.call(request::Change{MetaAddrChange(change::NewInitial{canonicalize_socket_addr(a)})}).ok();
  };
  // An empty result lets the address through; otherwise it holds the reason for turning it down.
  const PortCheck port_check = [&](const PeerSocketAddr& a) -> std::optional<std::string> {
    if (auto why = check_outbound_addr(a, config.network)) return std::string(*why);
    return std::nullopt;
  };
  auto prepared = limit_initial_peers(config, resolver, sink, wait, port_check);
  if (!prepared.ok()) return platform::err(InitialPeersError{prepared.error().message});
  return std::move(prepared).value();
}

// Tells whether gathering again could find anything: either a hostname can be resolved anew, or
// the disk cache is on and the network may use it. With no hostnames, a non-mainnet network whose
// policy is local initial peers only gives false even with the cache on.
bool can_reseed(const Config& config) {
  if (!initial_peer_hostnames(config).empty()) return true;
  return !config.cache_dir.is_off() &&
         (config.network.is_mainnet() || !config.network.node_policies().local_initial_peers_only);
}

std::size_t readd_initial_peers(const Config& config, Resolver& resolver, const std::stop_token& stop,
                                const AddressBookService& address_book, const CandidateSet& candidates,
                                DemandSender demand, std::size_t outbound_limit) {
  // One fixed deadline covers the whole gathering, since both the retry wait and the address sink
  // compare against it.
  const Instant give_up = std::chrono::steady_clock::now() + REINITIALIZE_PEERS_TIMEOUT;
  // A DNS retry never waits past the time limit; once it has passed, resolution and registration stop where
  // they stand.
  const RetryWait wait = [&](std::chrono::seconds d) {
    const Instant now = std::chrono::steady_clock::now();
    if (now >= give_up) return false;
    const auto left = give_up - now;
    // With 3 s left, a 2 s retry sleeps in full and may go on, while a 5 s retry sleeps only 3 s
    // and then returns false to end the retries.
    if (d < left) return platform::channel::sleep_for(d, stop);
    (void)platform::channel::sleep_for(left, stop);
    return false;
  };
  // The entries were checked when the node started, so an error here only ends the gathering early.
  (void)prepare_initial_peers(config, resolver, wait, address_book, give_up);
  if (std::chrono::steady_clock::now() >= give_up)
    platform::log::info(kInitializeTarget, "timed out resolving the initial peers, retrying after the next recovery interval",
                        {{"timeout", std::to_string(REINITIALIZE_PEERS_TIMEOUT.count()) + "s"}});
  // Runs after a timeout or an error too, so peers registered before the gathering stopped can
  // still count.
  return demand_for_ready_peers(candidates, std::move(demand), outbound_limit);
}

platform::Result<InitialConnectionsResult, InitialPeersError> add_initial_peers(
    const Config& config, Resolver& resolver, const RetryWait& wait, const Dialer& dialer, NewPeerChannel& new_peers,
    const AddressBookService& address_book, const SleepFor& sleep) {
  const platform::log::Span span = platform::log::info_span(kInitializeTarget, "add_initial_peers");
  const platform::log::SpanGuard entered = span.enter();
  auto prepared = prepare_initial_peers(config, resolver, wait, address_book);
  if (!prepared.ok()) return platform::err(std::move(prepared).error());
  const PeerAddrSet& working = prepared.value();

  InitialConnectionsResult out{OpenConnectionCounter(3 * config.peerset_initial_target_size, "Outbound Connections")};
  std::size_t v4 = 0, v6 = 0;
  for (const auto& a : working) (a.is_v6 ? v6 : v4) += 1;
  platform::log::info(kInitializeTarget, "connecting to initial peer set", {{"ipv4_peer_count", v4}, {"ipv6_peer_count", v6}});

  platform::Mutex mu;
  std::condition_variable cv;
  std::deque<Attempt> finished GUARDED_BY(mu);
  std::list<std::thread> tasks;
  std::size_t i = 0;
  for (const auto& a : working) {
    // The slot is taken here, before the thread starts, so dials still waiting their turn already
    // hold one. The shared pointer lets the thread's non-mutable lambda move the slot out to the
    // dialer.
    auto slot = std::make_shared<std::unique_ptr<ConnectionSlot>>(out.outbound.start_tracking());
    // Position 0 dials at once and position 3 waits 300 ms; without a sleep function all of them
    // start together.
    const std::size_t position = i++;
    // The loop's own values are captured by copy because they change or end with each pass.
    // Everything else is captured by reference, so this function must not return before every
    // thread is joined.
    tasks.emplace_back([&, a, slot, position, span = platform::log::Span::current()] {
      const platform::log::SpanGuard entered = span.enter();
      // Positions start their connections 100 ms apart.
      if (sleep) sleep(INITIAL_DIAL_SPACING * position);
      record_connection_attempt(config.network, ConnectionDirection::Outbound, a);
      auto r = dialer(a, std::move(*slot));
      record_connection_outcome(config.network, ConnectionDirection::Outbound, a, r.ok() ? nullptr : &r.error());
      {
        platform::MutexLock lk(mu);
        finished.push_back(Attempt{a, std::move(r)});
      }
      cv.notify_one();
    });
  }

  std::optional<InitialPeersError> failure;
  // Each thread queues exactly one result, whether the dial succeeded or not, so one pass per
  // thread drains them all.
  for (std::size_t done = 0; done < tasks.size(); ++done) {
    platform::NativeUniqueLock lk(mu);
    cv.wait(lk.native(), [&]() REQUIRES(mu) { return !finished.empty(); });
    Attempt at = std::move(finished.front());
    finished.pop_front();
    // Unlocked before the send and the address book call below, so that dial threads can go on
    // queueing results while those run.
    lk.unlock();
    if (failure) continue;  // drain the remaining tasks before returning the error
    if (at.result.ok()) {
      ++out.successes;
      if (!new_peers.send(NewPeer{at.addr, std::move(at.result).value()}))
        failure = InitialPeersError{"send failed because receiver is gone"};
      continue;
    }
    ++out.errors;
    const ConnectionError& e = at.result.error();
    // A reused nonce means that the node has reached itself, so the address book is told to treat
    // this address as its own. The attempt still counts as an error, and only a failed address
    // book call ends in a failure for the whole function.
    if (const auto* h = std::get_if<HandshakeError>(&e); h && h->kind() == HandshakeError::Kind::RemoteNonceReuse) {
      auto r = address_book.call(
          request::Change{MetaAddrChange(change::UpdateSelfConnection{canonicalize_socket_addr(at.addr)})});
      if (!r.ok()) {
        failure = InitialPeersError{"address book service failed"};
        continue;
      }
    }
    // An "address not available" failure (EADDRNOTAVAIL: no route from this host) is counted, not logged.
    const auto* io = std::get_if<norla_chain::IoError>(&e);
    if (!(io && io->os_code == EADDRNOTAVAIL))
      platform::log::info(kInitializeTarget, "an initial peer connection failed",
                          {{"successes", out.successes},
                           {"errors", out.errors},
                           {"addr", redacted_addr(at.addr)},
                           {"e", connection_error_text(e)}});
  }
  // All results are in by now, but a thread may still be inside its notify call, so the joins must
  // come before the condition variable and the mutex go out of scope.
  for (auto& t : tasks) t.join();
  if (failure) return platform::err(std::move(*failure));
  platform::log::info(kInitializeTarget, "finished connecting to initial seed and disk cache peers",
                      {{"handshake_success_total", out.successes},
                       {"handshake_error_total", out.errors},
                       {"outbound_connections", out.outbound.refresh_count()}});
  // The outbound counter leaves with the result, and start-up later hands it to the crawler, so
  // initial connections and later ones share one limit.
  return out;
}

}  // namespace norla_network::peer_set
