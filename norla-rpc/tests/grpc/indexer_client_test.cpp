// The wallet's indexer client against the node's indexer server over a regtest state: block lookups and
// their refusals, both streams with their waits, time-outs and stops, the connection failure, and the block
// message conversion with its checks (hash length, block bytes, the hash recomputed from the header).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "grpc_test_support.hpp"
#include "norla_chain/block/block.hpp"
#include "norla_rpc/indexer/server.hpp"
#include "norla_rpc/indexer_client/client.hpp"
#include "span_capture.hpp"

namespace {

using namespace grpc_test;
namespace idx = norla_rpc::indexer;
namespace ic = norla_rpc::indexer_client;
using namespace std::chrono_literals;

struct ClientFixture : ::testing::Test {
  RegtestState state;
  norla_rpc::node::mempool::ChangeSender feed;
  std::unique_ptr<idx::ServerTask> server;
  std::optional<ic::IndexerClient> client;
  std::stop_source stop;

  void SetUp() override {
    auto started = idx::init(norla_rpc::node::SocketAddr::v4(127, 0, 0, 1, 0),
                             idx::IndexerHandles{*state.reader, *state.watcher, feed});
    ASSERT_TRUE(started.ok()) << started.error().message;
    server = std::move(started.value().task);
    auto channel = ic::IndexerChannel::connect("http://" + server->local_addr().to_string(), 20s);
    ASSERT_TRUE(channel.ok()) << channel.error().message();
    client.emplace(channel.value());
  }
  void TearDown() override {
    client.reset();
    server.reset();
  }
};

ic::Bytes display(const Hash& h) { return ic::Bytes(h.bytes.rbegin(), h.bytes.rend()); }

TEST(IndexerClientHelpers, HeightsAreBigEndianAndHashesGoOutReversed) {
  EXPECT_EQ(ic::height_request(1), (ic::Bytes{0, 0, 0, 1}));
  EXPECT_EQ(ic::height_request(0x01020304), (ic::Bytes{1, 2, 3, 4}));
  std::array<std::uint8_t, 32> internal{};
  internal[0] = 0x01;
  const auto shown = ic::reversed(internal);
  EXPECT_EQ(shown[31], 0x01);
  EXPECT_EQ(shown[0], 0x00);
  EXPECT_EQ(ic::reversed(shown), internal);
}

TEST(IndexerClientConversion, TakesOnlyWellFormedMessagesWhoseHashTheHeaderReproduces) {
  RegtestState state;
  const auto& block = *state.blocks.at(3);
  const auto bytes = norla_chain::block::block_to_bytes(block);
  const ic::Bytes good_hash = display(block.hash());
  ic::Bytes doctored = good_hash;
  doctored[5] ^= 0x40;
  ic::Bytes other_block_hash = display(state.blocks.at(4)->hash());
  const Hash internal = block.hash();

  struct Case {
    const char* name;
    ic::Bytes hash;
    ic::Bytes data;
    const char* warning;  // none: accepted
  };
  const std::vector<Case> cases = {
      {"well formed", good_hash, bytes, nullptr},
      {"31-byte hash", ic::Bytes(good_hash.begin(), good_hash.end() - 1), bytes,
       "failed to convert BlockHash to Hash, unexpected len: 31"},
      {"33-byte hash", [&] { auto h = good_hash; h.push_back(0); return h; }(), bytes,
       "failed to convert BlockHash to Hash, unexpected len: 33"},
      {"empty data", good_hash, {}, "failed to deserialize block"},
      {"truncated data", good_hash, ic::Bytes(bytes.begin(), bytes.end() - 7), "failed to deserialize block"},
      {"one bit of the hash flipped", doctored, bytes, "block hash does not match the block's header"},
      {"another block's hash", other_block_hash, bytes, "block hash does not match the block's header"},
      {"hash in internal order", ic::Bytes(internal.bytes.begin(), internal.bytes.end()), bytes,
       "block hash does not match the block's header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpanCapture capture;
    (void)platform::log::set_filter("warn");
    const auto converted = ic::convert_block_message({c.hash, c.data});
    const auto events = capture.events();
    if (c.warning == nullptr) {
      ASSERT_TRUE(converted.has_value());
      EXPECT_EQ(converted->second, block.hash());
      EXPECT_EQ(converted->first->hash(), block.hash());
      EXPECT_TRUE(events.empty());
    } else {
      EXPECT_FALSE(converted.has_value());
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0], std::string(" norla_rpc::indexer: ") + c.warning);
    }
  }
}

TEST_F(ClientFixture, GetBlockAnswersByHeightAndPassesTheNodesRefusalsOn) {
  auto found = client->get_block(ic::height_request(2), 20s, stop.get_token());
  ASSERT_EQ(found.kind, ic::CallOutcome<ic::BlockAndHash>::Kind::Ok) << found.status.text();
  auto converted = ic::convert_block_message(*found.value);
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->second, state.blocks.at(2)->hash());

  auto by_hash = client->get_block(display(state.blocks.at(4)->hash()), 20s, stop.get_token());
  ASSERT_EQ(by_hash.kind, ic::CallOutcome<ic::BlockAndHash>::Kind::Ok);
  EXPECT_EQ(by_hash.value->hash, display(state.blocks.at(4)->hash()));

  auto missing = client->get_block(ic::height_request(999), 20s, stop.get_token());
  EXPECT_EQ(missing.kind, ic::CallOutcome<ic::BlockAndHash>::Kind::Failed);
  EXPECT_FALSE(missing.status.is(ic::StatusCode::Ok));

  auto malformed = client->get_block({1, 2, 3}, 20s, stop.get_token());
  ASSERT_EQ(malformed.kind, ic::CallOutcome<ic::BlockAndHash>::Kind::Failed);
  EXPECT_EQ(malformed.status.message, "block request must be a 32-byte hash or a 4-byte height, got 3 bytes");
}

TEST_F(ClientFixture, NonFinalizedStreamSendsWhatTheCallerLacksThenEachNewBlock) {
  auto opened = client->non_finalized_state_change({}, 20s, stop.get_token());
  ASSERT_EQ(opened.kind, ic::CallOutcome<std::unique_ptr<ic::BlockStream>>::Kind::Ok) << opened.status.text();
  auto& all = *opened.value;
  for (std::size_t h : {3u, 4u}) {
    auto read = all->next(20s, stop.get_token());
    ASSERT_EQ(read.kind, ic::StreamRead<ic::BlockAndHash>::Kind::Item);
    EXPECT_EQ(read.item->hash, display(state.blocks.at(h)->hash()));
  }
  // Nothing more until a block is committed: the wait ends by its time-out, the stream stays usable.
  EXPECT_EQ(all->next(50ms, stop.get_token()).kind, ic::StreamRead<ic::BlockAndHash>::Kind::TimedOut);

  std::array<std::uint8_t, 32> tip{};
  const auto shown = display(state.blocks.at(4)->hash());
  std::copy(shown.begin(), shown.end(), tip.begin());
  auto after = client->non_finalized_state_change({tip}, 20s, stop.get_token());
  ASSERT_EQ(after.kind, ic::CallOutcome<std::unique_ptr<ic::BlockStream>>::Kind::Ok);

  const auto five = state.commit_next(5);
  for (auto* s : {&all, &*after.value}) {
    auto read = (*s)->next(20s, stop.get_token());
    ASSERT_EQ(read.kind, ic::StreamRead<ic::BlockAndHash>::Kind::Item);
    EXPECT_EQ(read.item->hash, display(five->hash()));
  }
}

TEST_F(ClientFixture, AStreamDroppedWithAMessageOnItsWayIsFinished) {
  // Blocks 3 and 4 are sent at once: after the first read the second is on its way when the wait is
  // stopped, so its read completes with a message after the cancel. Dropping the stream must still end.
  for (int round = 0; round < 20; ++round) {
    auto opened = client->non_finalized_state_change({}, 20s, stop.get_token());
    ASSERT_EQ(opened.kind, ic::CallOutcome<std::unique_ptr<ic::BlockStream>>::Kind::Ok);
    auto stream = std::move(*opened.value);
    ASSERT_EQ(stream->next(20s, stop.get_token()).kind, ic::StreamRead<ic::BlockAndHash>::Kind::Item);
    std::stop_source stopped;
    stopped.request_stop();
    (void)stream->next(20s, stopped.get_token());
    stream.reset();
  }
}

TEST_F(ClientFixture, TipStreamSignalsChangesAndAStopEndsAWaitAtOnce) {
  auto opened = client->chain_tip_change(20s, stop.get_token());
  ASSERT_EQ(opened.kind, ic::CallOutcome<std::unique_ptr<ic::TipStream>>::Kind::Ok) << opened.status.text();
  auto& stream = *opened.value;
  // The stream may start with the current tip; read until the new one shows.
  const auto five = state.commit_next(5);
  for (;;) {
    auto read = stream->next(20s, stop.get_token());
    ASSERT_EQ(read.kind, ic::StreamRead<ic::BlockHashAndHeight>::Kind::Item);
    if (read.item->height == 5) {
      EXPECT_EQ(read.item->hash, display(five->hash()));
      break;
    }
  }
  std::stop_source cut;
  std::thread stopper([&] { cut.request_stop(); });
  EXPECT_EQ(stream->next(std::chrono::hours(1), cut.get_token()).kind, ic::StreamRead<ic::BlockHashAndHeight>::Kind::Stopped);
  stopper.join();
}

TEST_F(ClientFixture, AServerThatGoesAwayEndsTheStreamWithAStatus) {
  auto opened = client->chain_tip_change(20s, stop.get_token());
  ASSERT_EQ(opened.kind, ic::CallOutcome<std::unique_ptr<ic::TipStream>>::Kind::Ok);
  server->shutdown();
  for (;;) {
    auto read = (*opened.value)->next(20s, stop.get_token());
    ASSERT_NE(read.kind, ic::StreamRead<ic::BlockHashAndHeight>::Kind::TimedOut);
    if (read.kind == ic::StreamRead<ic::BlockHashAndHeight>::Kind::Item) continue;
    EXPECT_TRUE(read.kind == ic::StreamRead<ic::BlockHashAndHeight>::Kind::Failed ||
                read.kind == ic::StreamRead<ic::BlockHashAndHeight>::Kind::End);
    break;
  }
}

TEST(IndexerClientChannel, NoServiceOnTheAddressFailsTheConnectionWithoutRetry) {
  // A port bound and never listened on: connections are refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const auto port = ntohs(a.sin_port);
  const std::string uri = "http://127.0.0.1:" + std::to_string(port);
  // The refusal ends the wait at once: a time-out of a day would otherwise hold the test for that long.
  auto channel = ic::IndexerChannel::connect(uri, 24h);
  ::close(fd);
  ASSERT_FALSE(channel.ok());
  EXPECT_TRUE(channel.error().is<ic::connect_error::Failed>()) << channel.error().debug();
  EXPECT_EQ(channel.error().message(),
            "transport error: failed to connect to " + uri + ": the connection was refused or closed");

  // A stop asked before the first attempt is answered as a stop, not as the refusal.
  std::stop_source stop;
  stop.request_stop();
  auto stopped = ic::IndexerChannel::connect(uri, 24h, {}, stop.get_token());
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(stopped.error().is<ic::connect_error::Stopped>()) << stopped.error().debug();
  EXPECT_EQ(stopped.error().message(), "transport error: connecting to " + uri + " was stopped");

  for (const char* bad : {"127.0.0.1:1", "http://", "http://127.0.0.1:1/path"}) {
    auto refused = ic::IndexerChannel::connect(bad, 500ms);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_TRUE(refused.error().is<ic::connect_error::InvalidUri>()) << refused.error().debug();
    EXPECT_EQ(refused.error().message(), "invalid URI: " + std::string(bad));
  }
}

// A stop that comes while the connection is under way (the node took the TCP connection and never speaks
// HTTP/2) wakes the day-long wait at once.
TEST(IndexerClientChannel, AStopDuringTheHandshakeEndsTheWait) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const auto port = ntohs(a.sin_port);

  std::stop_source stop;
  int conn = -1;  // held open until the wait ended, so only the stop can end it
  std::jthread stopper([&] {
    conn = ::accept(fd, nullptr, nullptr);  // the client is connecting, so it waits on the channel
    stop.request_stop();
  });
  auto stopped = ic::IndexerChannel::connect("http://127.0.0.1:" + std::to_string(port), 24h, {}, stop.get_token());
  stopper.join();
  if (conn >= 0) ::close(conn);
  ::close(fd);
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(stopped.error().is<ic::connect_error::Stopped>()) << stopped.error().debug();
  EXPECT_NE(stopped.error().message().find("was stopped"), std::string::npos) << stopped.error().message();
}

}  // namespace
