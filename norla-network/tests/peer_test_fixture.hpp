#pragma once
// Two ends of an in-memory peer connection: the node's handshake on one, a scripted remote peer on the other.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "norla_network/peer/handshake.hpp"
#include "platform/thread_annotations.hpp"

namespace peer_test {

using namespace norla_network;
using namespace std::chrono_literals;

inline norla_chain::DateTime wall(std::int64_t secs) { return norla_chain::datetime_from_unix(secs); }

struct ScriptedInbound final : InboundService {
  std::mutex mu;
  std::vector<NetworkRequest> seen;
  std::function<platform::Result<NetworkResponse, InboundError>(const NetworkRequest&)> answer =
      [](const NetworkRequest&) -> platform::Result<NetworkResponse, InboundError> { return NetworkResponse(rsp::Nil{}); };
  platform::Result<NetworkResponse, InboundError> call(const NetworkRequest& r, std::optional<Instant>) override {
    {
      std::lock_guard lk(mu);
      seen.push_back(r);
    }
    return answer(r);
  }
  std::vector<NetworkRequest> requests() {
    std::lock_guard lk(mu);
    return seen;
  }
};

struct Counts {
  std::atomic<int> established{0}, closed{0};
  std::mutex mu;
  std::condition_variable changed;
  // True once `n` connections have been marked established, false after a real-time limit.
  bool wait_established(int n, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lk(mu);
    return changed.wait_for(lk, limit, [&] { return established.load() >= n; });
  }
};
struct Tracker final : ConnectionTracker {
  explicit Tracker(std::shared_ptr<Counts> c) : counts(std::move(c)) {}
  ~Tracker() override { ++counts->closed; }
  void mark_established() override {
    {
      std::lock_guard lk(counts->mu);
      ++counts->established;
    }
    counts->changed.notify_all();
  }
  std::shared_ptr<Counts> counts;
};

inline VersionMessage remote_version(Version v = 170190, std::uint64_t services = PeerServices::NODE_NETWORK,
                                     Nonce nonce = 0x1234'5678'9abc'def0ULL) {
  VersionMessage m;
  m.version = v;
  m.services = PeerServices::from_bits_truncate(services);
  m.timestamp = 1'700'000'000;
  m.address_recv = AddrInVersion{m.services, PeerSocketAddr::v4(1, 2, 3, 4, 8233)};
  m.address_from = AddrInVersion{m.services, PeerSocketAddr::v4(5, 6, 7, 8, 8233)};
  m.nonce = nonce;
  m.user_agent = "/Norla:1.0.0/";
  m.start_height = norla_chain::block::Height{100};
  m.relay = true;
  return m;
}

// The remote end: framed with its own codec, read with a real-time safety limit.
struct Remote {
  FramedStream framed;
  Remote(SharedPeerStream s, Network n) : framed(std::move(s), Codec(std::move(n))) {}
  void send(const Message& m) { ASSERT_TRUE(framed.writer.send(m, std::nullopt).ok()); }
  // For a send that may race with the node closing the connection.
  void send_if_open(const Message& m) { (void)framed.writer.send(m, std::nullopt); }
  std::optional<Message> next(std::chrono::milliseconds limit = 5000ms) {
    auto r = framed.reader.next(std::chrono::steady_clock::now() + limit);
    if (!r.ok() || !r->has_value()) return std::nullopt;
    return std::move(**r);
  }
  // The next message of kind T, skipping others.
  template <class T>
  std::optional<T> expect() {
    for (int i = 0; i < 16; ++i) {
      auto m = next();
      if (!m) return std::nullopt;
      if (auto* v = std::get_if<T>(&*m)) return std::move(*v);
    }
    return std::nullopt;
  }
  // True when the stream ended (or failed) within the limit.
  bool ended(std::chrono::milliseconds limit = 5000ms) {
    for (;;) {
      auto r = framed.reader.next(std::chrono::steady_clock::now() + limit);
      if (!r.ok()) return !(r.error().io_error() && is_deadline_elapsed(*r.error().io_error()));
      if (!r->has_value()) return true;
    }
  }
};

struct Node {
  Config config;
  std::shared_ptr<ScriptedInbound> inbound = std::make_shared<ScriptedInbound>();
  std::shared_ptr<const platform::Clock> clock = platform::system_clock();
  std::shared_ptr<platform::ManualClock> manual;
  std::pair<ChangeSender, ChangeReceiver> book = change_channel(64);
  InventorySender inv{100};
  std::shared_ptr<Counts> counts = std::make_shared<Counts>();
  std::optional<norla_chain::DateTime> tip_time;  // none: lagging
  std::optional<WatchSender<BanSnapshot>> bans;

  Node() { tip_time = platform::system_clock()->wall_now(); }
  void use_manual_clock() {
    manual = std::make_shared<platform::ManualClock>();
    clock = manual;
    tip_time = manual->wall_now();
  }
  Handshake handshake() {
    HandshakeBuilder b;
    auto t = tip_time;
    b.config(config).inbound_service(inbound).address_book_updater(book.first).inv_collector(inv)
        .our_services(PeerServices::from_bits_truncate(PeerServices::NODE_NETWORK)).user_agent("/Brelm:0.1.0/")
        .relay(true).clock(clock)
        .latest_chain_tip(LatestChainTip{[] { return std::optional(norla_chain::block::Height{10}); }, [t] { return t; }});
    if (bans) b.ban_list(bans->subscribe());
    return std::move(b.build()).value();
  }
  std::vector<MetaAddrChange> changes() {
    std::vector<MetaAddrChange> out;
    while (auto item = book.second.try_recv())
      if (auto* c = std::get_if<request::Change>(&item->request)) out.push_back(c->change);
    return out;
  }
};

struct Started {
  std::future<platform::Result<ClientPtr, HandshakeFailure>> result;
  std::unique_ptr<Remote> remote;
};

// Starts the node's handshake on `node_end`; the remote holds `remote_end`.
inline Started start_over(Node& node, SharedPeerStream node_end, SharedPeerStream remote_end, ConnectedAddr addr) {
  Started s;
  s.remote = std::make_unique<Remote>(std::move(remote_end), node.config.network);
  s.result = node.handshake().call(HandshakeRequest{std::move(node_end), addr, std::make_unique<Tracker>(node.counts)});
  return s;
}

// Starts the node's handshake on one end and hands back the other end.
inline Started start(Node& node, ConnectedAddr addr = ConnectedAddr::out(PeerSocketAddr::v4(1, 2, 3, 4, 8233)),
                     std::size_t capacity = 1 << 20) {
  auto [a, b] = memory_duplex(node.clock, platform::system_clock(), capacity);  // the remote reads in real time
  return start_over(node, a, b, addr);
}

// A handshake the remote completes normally; the client and the remote end.
struct Connected {
  ClientPtr client;
  std::unique_ptr<Remote> remote;
};
inline Connected complete_handshake(Started s, VersionMessage v = remote_version()) {
  EXPECT_TRUE(s.remote->expect<msg::Version>().has_value());
  s.remote->send(Message(msg::Version{v}));
  s.remote->send(Message(msg::Verack{}));
  EXPECT_TRUE(s.remote->expect<msg::Verack>().has_value());
  auto r = s.result.get();
  if (!r.ok()) {
    ADD_FAILURE() << r.error().message();
    return {};
  }
  // Take the remote codec to post-handshake limits too.
  {
    platform::MutexLock lk(s.remote->framed.codec->mu);
    s.remote->framed.codec->codec.set_version(170190);
  }
  return {std::move(r).value(), std::move(s.remote)};
}
inline Connected connect(Node& node, VersionMessage v = remote_version(),
                         ConnectedAddr addr = ConnectedAddr::out(PeerSocketAddr::v4(1, 2, 3, 4, 8233)),
                         std::size_t capacity = 1 << 20) {
  return complete_handshake(start(node, addr, capacity), std::move(v));
}

// Polls in real time (the node may run on a manual clock).
inline PeerResult wait(ResponseFuture& f) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    if (auto r = f.try_get()) return std::move(*r);
    std::this_thread::sleep_for(1ms);
  }
  ADD_FAILURE() << "no answer";
  return platform::err(SharedPeerError(PeerError(PeerError::Kind::ConnectionDropped)));
}

// Polls the client until it leaves Pending.
inline Client::Poll poll_until_done(Client& c) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    auto p = c.poll_ready();
    if (p.state != Client::Poll::State::Pending || std::chrono::steady_clock::now() > end) return p;
    std::this_thread::sleep_for(1ms);
  }
}

// Polls until the client reports a failure.
inline std::optional<SharedPeerError> failure_of(Client& c) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    auto p = c.poll_ready();
    if (p.state == Client::Poll::State::Failed) return p.error;
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

}  // namespace peer_test
