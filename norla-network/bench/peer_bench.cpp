// A whole handshake between two in-process nodes over an in-memory stream, and one request for 100 blocks
// answered by a remote peer.
#include <benchmark/benchmark.h>

#include <thread>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_network/peer/handshake.hpp"
#include "platform/thread_annotations.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace peer_bench {

using namespace norla_network;

namespace {

struct NilInbound final : InboundService {
  platform::Result<NetworkResponse, InboundError> call(const NetworkRequest&, std::optional<Instant>) override {
    return NetworkResponse(rsp::Nil{});
  }
};

Handshake make_handshake() {
  LatestChainTip tip{[] { return std::optional(norla_chain::block::Height{10}); },
                     [] { return std::optional(platform::system_clock()->wall_now()); }};
  return std::move(HandshakeBuilder()
                       .config(Config{})
                       .inbound_service(std::make_shared<NilInbound>())
                       .our_services(PeerServices::from_bits_truncate(PeerServices::NODE_NETWORK))
                       .user_agent("/Brelm:bench/")
                       .latest_chain_tip(tip)
                       .build())
      .value();
}

void BM_HandshakeRoundTrip(benchmark::State& state) {
  const Handshake a = make_handshake(), b = make_handshake();
  for (auto _ : state) {
    auto [sa, sb] = memory_duplex(platform::system_clock());
    auto fb = b.call(HandshakeRequest{sb, ConnectedAddr::in(PeerSocketAddr::v4(9, 9, 9, 9, 4000)), nullptr});
    auto ra = a.handshake(HandshakeRequest{sa, ConnectedAddr::out(PeerSocketAddr::v4(1, 2, 3, 4, 8233)), nullptr});
    auto rb = fb.get();
    if (!ra.ok() || !rb.ok()) state.SkipWithError("handshake failed");
    benchmark::DoNotOptimize(ra);
  }
}
BENCHMARK(BM_HandshakeRoundTrip)->Unit(benchmark::kMicrosecond);

std::vector<std::shared_ptr<const norla_chain::block::Block>> hundred_blocks() {
  std::vector<std::shared_ptr<const norla_chain::block::Block>> out;
  for (int i = 0; i < 100; ++i) {
    auto b = chain_test::transparent_block(5, static_cast<std::uint64_t>(i) + 1);
    auto h = std::make_shared<norla_chain::block::Header>(*b.header);
    h->nonce[0] = static_cast<std::uint8_t>(i);
    b.header = h;
    out.push_back(std::make_shared<const norla_chain::block::Block>(std::move(b)));
  }
  return out;
}

void BM_Request100Blocks(benchmark::State& state) {
  const auto all = hundred_blocks();
  const std::vector<std::shared_ptr<const norla_chain::block::Block>> blocks(all.begin(), all.begin() + state.range(0));
  std::vector<BlockHash> hashes;
  for (const auto& b : blocks) hashes.push_back(b->hash());

  const Handshake node = make_handshake();
  auto [sa, sb] = memory_duplex(platform::system_clock());
  // The remote: a plain framed peer that completes the handshake and answers every getdata with its blocks.
  std::thread remote([sb = sb, &blocks] {
    FramedStream f(sb, Codec(Network::mainnet()));
    VersionMessage v;
    v.version = 170190;
    v.services = PeerServices::from_bits_truncate(PeerServices::NODE_NETWORK);
    v.nonce = 42;
    for (;;) {
      auto m = f.reader.next();
      if (!m.ok() || !m->has_value()) return;
      if (std::holds_alternative<msg::Version>(**m)) {
        (void)f.writer.send(Message(msg::Version{v}), std::nullopt);
        (void)f.writer.send(Message(msg::Verack{}), std::nullopt);
        platform::MutexLock lk(f.codec->mu);
        f.codec->codec.set_version(170190);
      } else if (const auto* gd = std::get_if<msg::GetData>(&**m)) {
        for (std::size_t i = 0; i < gd->items.size() && i < blocks.size(); ++i)
          (void)f.writer.send(Message(msg::Block{blocks[i]}), std::nullopt);
      }
    }
  });
  auto client = node.handshake(HandshakeRequest{sa, ConnectedAddr::out(PeerSocketAddr::v4(1, 2, 3, 4, 8233)), nullptr});
  if (!client.ok()) {
    state.SkipWithError("handshake failed");
    sa->close();
    remote.join();
    return;
  }
  Client& c = *client.value();
  for (auto _ : state) {
    if (!c.wait_ready(std::nullopt).ready()) {
      state.SkipWithError("client failed");
      break;
    }
    auto f = c.call(req::BlocksByHash{hashes});
    auto r = f.wait();
    if (!r.ok()) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(r);
  }
  client = platform::err(HandshakeFailure{});
  sb->close();
  remote.join();
}
BENCHMARK(BM_Request100Blocks)->Arg(100)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace peer_bench
