// The whole network side over real loopback sockets: the listener, inbound and outbound peers, requests
// through the front, malformed peers and the shut-down.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "norla_network/peer_set/initialize.hpp"
#include "norla_network/peer_set/tcp_listener.hpp"
#include "peer_test_fixture.hpp"
#include "platform/panic.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_network::peer_set {
namespace {

using namespace std::chrono_literals;
using peer_test::Remote;
using peer_test::remote_version;
using peer_test::ScriptedInbound;

// Starts the whole network side with init on loopback and talks to it from outside as real peers
// would. In most flows start brings up a node, handshake_with connects a Remote, answer_pings
// keeps that peer responsive on its own thread, and expect_pong sends a request through the front
// that the peer has to answer. The answering thread runs until its stream yields nothing more, so
// a test shuts the network down first and joins the thread afterwards. Other tests use raw sockets
// to occupy a port or to send broken frames.
Config test_config(std::uint16_t listen_port = 0) {
  Config c;
  // With port 0 the kernel picks a free port, so tests read the real one from listen_addr of the
  // started network.
  c.listen_addr = PeerSocketAddr::v4(127, 0, 0, 1, listen_port);
  c.network = Network::mainnet();
  c.cache_dir = CacheDir::enabled(false);
  // With no initial peers and the cache off, the node starts with no address to dial unless a test
  // adds one.
  c.initial_mainnet_peers = PeerEntrySet{};
  c.peerset_initial_target_size = 2;
  c.crawl_new_peer_interval = 1s;
  c.max_connections_per_ip = 10;  // every test peer comes from 127.0.0.1
  return c;
}

// The height stays at 10 while the time is read from the wall clock on each call, so the tip does
// not age during a slow test.
LatestChainTip test_tip() {
  return LatestChainTip{[] { return std::optional(norla_chain::block::Height{10}); },
                        [] { return std::optional(platform::system_clock()->wall_now()); }};
}

// The inbound service answers address requests with an empty list, as a node with an empty book would.
std::shared_ptr<ScriptedInbound> test_inbound() {
  auto in = std::make_shared<ScriptedInbound>();
  in->answer = [](const NetworkRequest& r) -> platform::Result<NetworkResponse, InboundError> {
    if (std::holds_alternative<req::Peers>(r)) return NetworkResponse(rsp::Peers{});
    return NetworkResponse(rsp::Nil{});
  };
  return in;
}

// A listen address that can't be opened makes init panic instead of returning an error, so a
// caller that expects failure has to catch it.
InitializedNetwork start(Config c, std::shared_ptr<ScriptedInbound> inbound = test_inbound()) {
  return init(std::move(c), std::move(inbound), test_tip(), "/Brelm:0.1.0/", {});
}

// Each thread of the process has one entry in this directory; names starting with a dot are
// skipped because they are the directory links. The result is 0 if the directory can't be opened.
std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (auto* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// A port that was free a moment ago.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding without listening is enough to learn a free port. Nothing reserves it after the close,
  // so another process could still take it.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// An outside peer that dials the node and completes the handshake.
std::unique_ptr<Remote> handshake_with(const InitializedNetwork& net) {
  // Only a failed connect returns null. A missing version or verack is recorded as a test failure,
  // but the remote is still returned.
  auto s = tcp_connect(PeerSocketAddr::v4(127, 0, 0, 1, net.listen_addr.port));
  if (!s.ok()) {
    ADD_FAILURE() << "connect failed";
    return nullptr;
  }
  auto r = std::make_unique<Remote>(std::move(s).value(), Network::mainnet());
  // The dialling side speaks first. Each side sends its version and then acknowledges the other's,
  // so the two expect calls must stay in this order.
  r->send(Message(msg::Version{remote_version(170190, PeerServices::NODE_NETWORK, 0x5151)}));
  if (!r->expect<msg::Version>()) ADD_FAILURE() << "no version from the node";
  r->send(Message(msg::Verack{}));
  if (!r->expect<msg::Verack>()) ADD_FAILURE() << "no verack from the node";
  // The codec is guarded by its own mutex, so the switch to the version announced above happens
  // under that lock, after both acknowledgements.
  platform::MutexLock lk(r->framed.codec->mu);
  r->framed.codec->codec.set_version(170190);
  return r;
}

// Answers pings until the stream ends, counting them and the block announcements seen.
std::thread answer_pings(Remote& r, std::atomic<int>& pings, std::atomic<int>* block_invs = nullptr) {
  // The thread holds references to the remote and the counters, so both must outlive it and the
  // caller must join it before they go out of scope.
  return std::thread([&r, &pings, block_invs] {
    for (;;) {
      auto m = r.next(10s);
      if (!m) return;
      if (auto* p = std::get_if<msg::Ping>(&*m)) {
        ++pings;
        // The node may close the connection between its ping and this reply, and that must not
        // count as a failure.
        r.send_if_open(Message(msg::Pong{p->nonce}));
      } else if (std::holds_alternative<msg::Inv>(*m) && block_invs) {
        ++*block_invs;
      }
    }
  });
}

// A failed ASSERT leaves only this helper, and the calling test carries on. An empty optional
// means that the 20s passed without an answer.
void expect_pong(const InitializedNetwork& net, Nonce nonce) {
  auto r = net.service.call(NetworkRequest(req::Ping{nonce})).wait_for(20s);
  ASSERT_TRUE(r.has_value()) << "no answer through the front";
  ASSERT_TRUE(r->ok()) << r->error().message();
  EXPECT_TRUE(std::holds_alternative<rsp::Pong>(r->value()));
}

TEST(PeerSetInitNetwork, OutsideClientBecomesAReadyPeerAndShutDownJoinsEveryThread) {
  // Counted before the network starts. The inner block destroys the network and the remote before
  // the threads are counted again, so their threads are not mistaken for leaks.
  const std::size_t before = thread_count();
  {
    InitializedNetwork net = start(test_config());
    ASSERT_NE(net.listen_addr.port, 0);
    auto remote = handshake_with(net);
    ASSERT_TRUE(remote);
    std::atomic<int> pings{0}, invs{0};
    std::thread answerer = answer_pings(*remote, pings, &invs);
    expect_pong(net, 77);
    // The remote saw the ping, so the request crossed the socket and was not answered inside the
    // node.
    EXPECT_GE(pings.load(), 1);
    // The peer appears in the published snapshot, and it can take block adverts.
    EXPECT_EQ(net.service.subscribe_ready_peers().borrow()->size(), 1u);
    // Its version message's start height is what it reported.
    const PeerReportedHeights heights = net.reported_heights.borrow();
    // The remote's port was picked by the kernel, so the entry is compared by IP address alone.
    ASSERT_EQ(heights.size(), 1u);
    EXPECT_EQ(IpAddr::of(heights.begin()->first), IpAddr::of(PeerSocketAddr::v4(127, 0, 0, 1, 0)));
    EXPECT_EQ(heights.begin()->second, 100u);
    norla_chain::block::Hash hash;
    hash.bytes[0] = 0x42;
    auto advert = net.advertiser.advertise(NetworkRequest(req::AdvertiseBlockToAll{hash}));
    EXPECT_TRUE(advert.ok()) << (advert.ok() ? "" : advert.error().message);
    // The advert returns before the answering thread has necessarily read it, so this polls for up
    // to 5s (500 times 10ms). The check after it wants exactly one announcement.
    for (int i = 0; i < 500 && invs.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(invs.load(), 1);

    // This has to come before the join: the answering thread leaves its loop only once the stream
    // yields nothing more.
    net.tasks->shut_down();
    // The connection closes with the peer set, so the answerer sees the stream end.
    answerer.join();
    auto after = net.service.call(NetworkRequest(req::Ping{1})).wait_for(5s);
    ASSERT_TRUE(after.has_value());
    ASSERT_FALSE(after->ok());
    EXPECT_EQ(after->error().kind(), PeerError::Kind::ServiceShutdown);
    EXPECT_TRUE(net.service.failed());
    // Heights are dropped along with the peers that reported them.
    EXPECT_TRUE(net.reported_heights.borrow().empty());
    // The listener is closed.
    EXPECT_FALSE(tcp_connect(PeerSocketAddr::v4(127, 0, 0, 1, net.listen_addr.port)).ok());
    net.tasks->shut_down();  // a second shut-down is harmless
  }
  // Every thread the network started has been joined (detached resolver helpers may take a moment).
  for (int i = 0; i < 500 && thread_count() > before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(thread_count(), before);
}

TEST(PeerSetInitNetwork, SidecarAddressesReachThePeerSet) {
  struct Case {
    const char* name;
    std::vector<IpAddr> sidecars;
    bool is_sidecar;
  };
  // Sidecars are matched by IP address without a port. The client connects from a port of the
  // kernel's choice, yet the entry built with port 0 still matches it.
  const std::vector<Case> cases = {
      {"no sidecars", {}, false},
      {"the client's address", {IpAddr::of(PeerSocketAddr::v4(127, 0, 0, 1, 0))}, true},
      {"another address", {IpAddr::of(PeerSocketAddr::v4(127, 0, 0, 2, 0))}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InitializedNetwork net = init(test_config(), test_inbound(), test_tip(), "/Brelm:0.1.0/", c.sidecars);
    auto remote = handshake_with(net);
    ASSERT_TRUE(remote);
    auto ready = net.service.subscribe_ready_peers();
    // The handshake is finished for the remote before the peer set has published the new peer, so
    // the snapshot is polled for up to 5s.
    for (int i = 0; i < 500 && ready.borrow()->empty(); ++i) std::this_thread::sleep_for(10ms);
    auto snapshot = ready.borrow();
    ASSERT_EQ(snapshot->size(), 1u);
    EXPECT_EQ(snapshot->begin()->second.is_sidecar, c.is_sidecar);
    net.tasks->shut_down();
  }
}

TEST(PeerSetInitNetwork, TwoNodesWiredAsInitialPeersConnectAndExchangeRequests) {
  // The port is chosen before either node exists, because A's configuration has to name B before B
  // is started.
  const std::uint16_t port_b = free_port();
  Config a_config = test_config();
  // A's initial peer is B, not yet listening: that dial fails and A starts anyway.
  a_config.initial_mainnet_peers = PeerEntrySet{"127.0.0.1:" + std::to_string(port_b)};
  auto a_inbound = test_inbound();
  InitializedNetwork a = start(a_config, a_inbound);

  Config b_config = test_config(port_b);
  // A was configured with port 0, so B must be given the port that A really opened.
  b_config.initial_mainnet_peers = PeerEntrySet{"127.0.0.1:" + std::to_string(a.listen_addr.port)};
  InitializedNetwork b = start(b_config);
  EXPECT_EQ(b.listen_addr.port, port_b);

  // B reached A as an initial peer; A has B as an inbound peer. Pings are answered by the connections.
  expect_pong(b, 11);
  expect_pong(a, 12);
  // An address request from B reaches A's inbound service, and its answer comes back.
  auto peers = b.service.call(NetworkRequest(req::Peers{})).wait_for(20s);
  ASSERT_TRUE(peers.has_value());
  ASSERT_TRUE(peers->ok()) << peers->error().message();
  EXPECT_TRUE(std::holds_alternative<rsp::Peers>(peers->value()));
  // The answer alone does not show who produced it, so the requests recorded by A's inbound
  // service are searched as well.
  bool asked = false;
  for (const auto& r : a_inbound->requests()) asked = asked || std::holds_alternative<req::Peers>(r);
  EXPECT_TRUE(asked);
  b.tasks->shut_down();
  a.tasks->shut_down();
}

TEST(PeerSetInitNetwork, ListenAddressInUseStopsStartUpWithTheListenerText) {
  // This socket stays open and listening until the end of the test, so both attempts below meet an
  // occupied port.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t port = ntohs(addr.sin_port);

  // The system's own text for EADDRINUSE is inserted, so the comparison does not depend on how the
  // platform words it.
  const std::string expected = "Opening Dravo network protocol listener 127.0.0.1:" + std::to_string(port) +
                               " failed: " + norla_chain::IoError::from_errno(EADDRINUSE).message +
                               ". Hint: Check if another norlad or dravod process is running. Try changing the "
                               "network listen_addr in the Norla config.";
  // The same failure is checked through both routes: init turns it into a panic, while
  // open_listener returns it as an error value with identical text.
  try {
    (void)start(test_config(port));
    ADD_FAILURE() << "init returned";
  } catch (const platform::Panic& p) {
    EXPECT_EQ(std::string(p.what()), expected);
  }
  auto direct = open_listener(test_config(port));
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().message, expected);
  ::close(fd);
}

TEST(PeerSetInitNetwork, APortOfAnotherNetworkIsWarnedAboutAndStillListens) {
  // The capture covers just the call and is ended before anything can skip or leave the test, so
  // stderr is restored on every path.
  testing::internal::CaptureStderr();
  auto opened = open_listener(test_config(18232));
  const std::string log = testing::internal::GetCapturedStderr();
  // A port already in use says nothing about the code, so only that error skips the test; other
  // errors reach the ASSERT below.
  if (!opened.ok() && opened.error().message.find(norla_chain::IoError::from_errno(EADDRINUSE).message) !=
                          std::string::npos)
    GTEST_SKIP() << "port 18232 is taken on this machine";
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(opened.value().local_addr.port, 18232);
  EXPECT_NE(log.find("We are configured with address 127.0.0.1:18232 on Mainnet, but it could cause network "
                     "issues. The default port for Mainnet is 8233. Error: invalid peer port: port is for Testnet, "
                     "but this node is configured for Mainnet"),
            std::string::npos)
      << log;
}

// Bytes a hostile or broken peer might send instead of a version message.
std::vector<std::uint8_t> frame(std::array<std::uint8_t, 4> magic, std::string_view command, std::uint32_t length,
                                std::span<const std::uint8_t> body, bool good_checksum) {
  // The header is 4 magic, 12 command, 4 length and 4 checksum bytes, 24 in all, followed by the
  // body. The length is passed separately from the body, so a frame can claim more than it
  // carries.
  std::vector<std::uint8_t> out(magic.begin(), magic.end());
  // Shorter commands are padded with zeros. The copy has no bound of its own, so a command may
  // have at most 12 characters.
  std::array<std::uint8_t, 12> cmd{};
  std::copy(command.begin(), command.end(), cmd.begin());
  out.insert(out.end(), cmd.begin(), cmd.end());
  // Lowest byte first: 40 becomes 28 00 00 00, and 4000000 (0x3d0900) becomes 00 09 3d 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  auto digest = platform::sha256d(body);
  // Inverting each byte guarantees that all four differ from the right checksum.
  for (int i = 0; i < 4; ++i) out.push_back(good_checksum ? digest[i] : static_cast<std::uint8_t>(~digest[i]));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(PeerSetInitNetwork, MalformedPeersAreDroppedAndTheNodeKeepsServing) {
  // One node takes all the cases in turn, so damage left by one bad peer would show in the next
  // case or in the good peer at the end.
  InitializedNetwork net = start(test_config());
  const auto magic = Codec(Network::mainnet()).magic();
  // These 40 bytes match the length of 40 given below, so those frames are complete. The oversized
  // case sends only its 24-byte header.
  const std::vector<std::uint8_t> junk_body(40, 0xab);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"wrong magic", frame({1, 2, 3, 4}, "version", 40, junk_body, true)},
      {"body over the handshake limit", frame(magic, "version", 4'000'000, {}, true)},
      {"bad checksum", frame(magic, "version", 40, junk_body, false)},
      {"version body of junk", frame(magic, "version", 40, junk_body, true)},
      {"silent until the handshake time limit", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = tcp_connect(PeerSocketAddr::v4(127, 0, 0, 1, net.listen_addr.port));
    ASSERT_TRUE(s.ok());
    SharedPeerStream stream = std::move(s).value();
    if (!c.bytes.empty()) {
      ASSERT_TRUE(stream->write_all(c.bytes, std::nullopt).ok());
    }
    // The node drops the connection: the stream ends (or resets) well before the safety limit.
    std::array<std::uint8_t, 4096> buf{};
    bool ended = false;
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!ended && std::chrono::steady_clock::now() < limit) {
      auto r = stream->read_some(buf, std::chrono::steady_clock::now() + 1s);
      if (!r.ok()) {
        // An elapsed deadline only means that the connection is still open, so the loop reads
        // again. Another error is a reset, which counts as dropped.
        ended = !is_deadline_elapsed(r.error());
      } else if (r.value() == 0) {
        ended = true;
      }
    }
    EXPECT_TRUE(ended);
    stream->close();
  }
  // A well-behaved peer is still served.
  auto remote = handshake_with(net);
  ASSERT_TRUE(remote);
  std::atomic<int> pings{0};
  std::thread answerer = answer_pings(*remote, pings);
  expect_pong(net, 5);
  net.tasks->shut_down();
  answerer.join();
}

}  // namespace
}  // namespace norla_network::peer_set
