#include "norla_network/peer_set/inbound_listener.hpp"

#include <thread>

#include "norla_network/address_checks.hpp"
#include "platform/log.hpp"
#include "platform/runtime/task_set.hpp"
#include "peer_set/log_targets.hpp"

namespace norla_network::peer_set {

namespace {

// The configured sidecar IPs, without ports: "[a.b.c.d, [x::y]]".
std::string ip_list(const std::vector<IpAddr>& ips) {
  std::string out = "[";
  for (const IpAddr& ip : ips) {
    if (out.size() > 1) out += ", ";
    const PeerSocketAddr a = ip.is_v6 ? PeerSocketAddr::v6(ip.bytes, 0)
                                      : PeerSocketAddr::v4(ip.bytes[0], ip.bytes[1], ip.bytes[2], ip.bytes[3], 0);
    std::string s = a.to_string();
    s.resize(s.size() - 2);  // the ":0" port
    out += s;
  }
  return out + "]";
}

std::string bans_text(const WatchReceiver<BanSnapshot>& bans) {
  const BanSnapshot snapshot = bans.borrow();
  return "watch receiver (" + std::to_string(snapshot ? snapshot->size() : 0) + " banned)";
}
}  // namespace

void run_accept_loop(AcceptLoopContext ctx) {
  const platform::log::Span span = platform::log::info_span(
      kInitializeTarget, "accept_inbound_connections",
      {{"min_inbound_peer_connection_interval",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(MIN_INBOUND_PEER_CONNECTION_INTERVAL).count()) +
            "ms"},
       {"bans_receiver", bans_text(ctx.bans)},
       {"dravod_compat_peer_ips", ip_list(ctx.dravod_compat_peer_ips)},
       {"listener_addr", ctx.listener_addr ? redacted_addr(*ctx.listener_addr) : std::string("unknown")}});
  const platform::log::SpanGuard entered = span.enter();
  // Handshakes run on their own threads; finished ones are joined on every pass, so a long-lived listener
  // holds only the handshakes in progress. A handshake that panicked re-raises its panic here.
  platform::runtime::TaskSet<bool> handshakes;
  auto pause = [&](std::chrono::nanoseconds d) {
    if (ctx.sleep) {
      ctx.sleep(d);
    } else {
      std::this_thread::sleep_for(d);
    }
  };
  for (;;) {
    auto next = ctx.listener->accept();
    handshakes.reap();
    if (!next) break;
    if (!next->ok()) {
      // Accept errors (for example too many open files) pass after a short pause.
      pause(INBOUND_REFUSAL_PAUSE);
      continue;
    }
    AcceptedConnection conn = std::move(*next).value();
    const PeerSocketAddr addr = canonicalize_socket_addr(conn.remote);
    record_connection_attempt(ctx.network, ConnectionDirection::Inbound, addr);
    BanSnapshot bans = ctx.bans.borrow();
    InboundDecision d = ctx.admission->decide(addr, bans.get(), ctx.clock->now());
    if (!d.admitted()) {
      record_admission_rejection(ctx.network, addr, d.rejection);
      ctx.listener->close(conn);
      if (d.rejection != "banned") pause(INBOUND_REFUSAL_PAUSE);
      continue;
    }
    auto slot = std::make_shared<std::unique_ptr<ConnectionSlot>>(std::move(d.slot));
    auto shared_conn = std::make_shared<AcceptedConnection>(std::move(conn));
    const platform::log::Span handshake_span = platform::log::info_span(
        kInitializeTarget, "accept_inbound_handshake", {{"network", network_label(ctx.network)}, {"addr", redacted_addr(addr)}});
    handshakes.spawn([&ctx, addr, slot, shared_conn, handshake_span] {
      const platform::log::SpanGuard in_handshake = handshake_span.enter();
      auto r = ctx.handshaker(std::move(*shared_conn), addr, std::move(*slot));
      record_connection_outcome(ctx.network, ConnectionDirection::Inbound, addr, r.ok() ? nullptr : &r.error());
      if (!r.ok()) return false;  // the connection and its slot go with the failure
      // A peer set that has gone drops the connection.
      return ctx.new_peers->send(NewPeer{addr, std::move(r).value()});
    });
    pause(MIN_INBOUND_PEER_CONNECTION_INTERVAL);
    handshakes.reap();
  }
  handshakes.join_all();
}

}  // namespace norla_network::peer_set
