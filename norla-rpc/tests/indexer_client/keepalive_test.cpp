// A chain-tip stream left idle for longer than three of the wallet's keep-alive pings (one a minute, also
// with no data moving) stays open and then carries the next tip. A server that counted those pings as abuse
// would cut the connection with "too many pings" around the third one.
#include <gtest/gtest.h>

#include "grpc_test_support.hpp"
#include "norla_rpc/indexer/server.hpp"
#include "norla_rpc/indexer_client/client.hpp"

namespace {

using namespace grpc_test;
namespace idx = norla_rpc::indexer;
namespace ic = norla_rpc::indexer_client;
using namespace std::chrono_literals;
using Read = ic::StreamRead<ic::BlockHashAndHeight>::Kind;

// Past the third ping of the wallet's channel.
constexpr auto kIdle = 3 * ic::kKeepaliveTime + 20s;

TEST(IndexerKeepalive, AnIdleStreamOutlivesThreeMinutesOfTheWalletsPings) {
  RegtestState state;
  norla_rpc::node::mempool::ChangeSender feed;
  auto started = idx::init(norla_rpc::node::SocketAddr::v4(127, 0, 0, 1, 0),
                           idx::IndexerHandles{*state.reader, *state.watcher, feed});
  ASSERT_TRUE(started.ok()) << started.error().message;
  auto server = std::move(started.value().task);
  // The wallet's own channel settings.
  auto channel = ic::IndexerChannel::connect("http://" + server->local_addr().to_string(), 20s);
  ASSERT_TRUE(channel.ok()) << channel.error().message();
  const ic::IndexerClient client(channel.value());
  std::stop_source stop;

  auto opened = client.chain_tip_change(20s, stop.get_token());
  ASSERT_EQ(opened.kind, ic::CallOutcome<std::unique_ptr<ic::TipStream>>::Kind::Ok) << opened.status.text();
  auto& stream = *opened.value;

  auto idle = stream->next(kIdle, stop.get_token());
  // Whatever the stream sent first (the current tip) is read; after it the stream must just stay quiet.
  while (idle.kind == Read::Item) idle = stream->next(kIdle, stop.get_token());
  ASSERT_EQ(idle.kind, Read::TimedOut) << idle.status.text();

  const auto five = state.commit_next(5);
  for (;;) {
    auto read = stream->next(20s, stop.get_token());
    ASSERT_EQ(read.kind, Read::Item) << read.status.text();
    if (read.item->height == 5) break;
  }
  server.reset();
}

}  // namespace
