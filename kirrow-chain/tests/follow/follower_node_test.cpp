// Following a real regtest `norlad` over its indexer gRPC service and its state database, opened as a
// read-only secondary: new blocks, a reorganisation (invalidateblock, then a longer branch) and
// invalidations and reconsiderations of any depth reach the published tip and the read service; the
// finalized gap is bridged with the node's `GetBlock`; the read-state catch-up wait agrees with the node's
// JSON-RPC; the start-up's refusals.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <atomic>
#include <future>
#include <thread>
#include <memory>
#include <stdexcept>
#include <string>

#include "kirrow_chain/chain_view.hpp"
#include "kirrow_chain/follow/catch_up.hpp"
#include "kirrow_chain/follow/follower.hpp"
#include "kirrow_chain/read_state.hpp"
#include "kirrow_chain/validator_rpc.hpp"
#include "norla_state/request.hpp"
#include "norla_state/service/read_only.hpp"
#include "platform/test_support/norlad_process.hpp"
#include "platform/hex.hpp"
#include "../regtest_network.hpp"
#include "proto/indexer.grpc.pb.h"

namespace follower_node_test {

namespace fs = std::filesystem;
namespace follow = kirrow_chain::follow;
namespace ic = norla_rpc::indexer_client;
namespace ct = norla_state::service::chain_tip;
using namespace std::chrono_literals;

// Generous: the node answers within milliseconds, a loaded host may take much longer.
constexpr auto kFollowLimit = std::chrono::seconds(120);

norla_chain::parameters::Network node_network() {
  auto n = kirrow_chain::read_state_network(kirrow_chain_test::all_upgrades_regtest());
  if (!n.ok()) throw std::runtime_error("no regtest network: " + n.error().message());
  return n.value();
}

follow::FollowerTimeouts quick() {
  follow::FollowerTimeouts t;
  t.after_failed_subscription = 100ms;
  t.after_broken_stream = 100ms;
  return t;
}

struct Node {
  norlad_process::RunPlace place;
  std::uint16_t indexer_port = norlad_process::free_loopback_ports().first;
  std::unique_ptr<norlad_process::Process> process;
  Node() { start(); }
  void start() {
    norlad_process::Env env = place.overrides();
    env.emplace_back("NORLA_RPC__INDEXER_LISTEN_ADDR", indexer_address());
    process = std::make_unique<norlad_process::Process>(
        std::vector<std::string>{"-c", (norlad_process::kConfigDir / "regtest.toml").string(), "start"},
        norlad_process::child_environment(place.dir.path(), env));
    if (!process->wait_for(norlad_process::kStarted, norlad_process::kStartTimeout))
      throw std::runtime_error("norlad did not start:\n" + process->output());
  }
  void stop() {
    EXPECT_EQ(process->stop(SIGINT), 0) << process->output();
    process.reset();
  }
  ~Node() {
    if (process) {
      EXPECT_EQ(process->stop(SIGINT), 0) << process->output();
    }
  }
  std::string indexer_address() const { return "127.0.0.1:" + std::to_string(indexer_port); }
  fs::path state_dir() const { return place.dir.path() / "state"; }
  kirrow_chain::ValidatorRpcClient client() const {
    return kirrow_chain::ValidatorRpcClient::create("127.0.0.1:" + std::to_string(place.rpc_port), std::nullopt,
                                                    std::nullopt, place.cookie_dir() / ".cookie");
  }
  std::string call(const std::string& method, const std::string& params) const {
    const std::string answer =
        norlad_process::rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", method, params);
    if (answer.find("HTTP/1.1 200") == std::string::npos || answer.find("\"error\":{") != std::string::npos)
      throw std::runtime_error(method + " failed: " + answer);
    return answer;
  }
  void generate(int n) const {
    std::string params = "[";
    params += std::to_string(n);
    params += ']';
    (void)call("generate", params);
  }
  kirrow_chain::ValidatorTip tip() const {
    auto t = client().get_blockchain_info();
    if (!t.ok()) throw std::runtime_error("getblockchaininfo failed: " + t.error().message());
    return t.value();
  }
  std::string hash_at(std::uint32_t h) const {
    auto r = client().get_block_hash(h);
    if (!r.ok()) throw std::runtime_error("getblockhash failed: " + r.error().message());
    return r.value();
  }
};

// Waits on the tip watch (its change is the sync point) until it shows `hash`; false past the limit.
bool tip_reaches(ct::LatestTipWatcher& watcher, const std::string& hash) {
  const auto deadline = std::chrono::steady_clock::now() + kFollowLimit;
  for (;;) {
    if (auto h = watcher.chain_tip_hash(); h && h->to_string() == hash) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    (void)watcher.best_tip_changed_for(1s);
  }
}

class FollowNode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    node_ = new Node();
    node_->generate(3);
  }
  static void TearDownTestSuite() {
    delete node_;
    node_ = nullptr;
  }
  static Node* node_;
};
Node* FollowNode::node_ = nullptr;

TEST_F(FollowNode, FollowsNewBlocksAndAReorganisation) {
  auto started = follow::start_chain_follower({node_->state_dir(), false}, node_network(), node_->indexer_address(), quick());
  ASSERT_TRUE(started.ok()) << started.error().message;
  auto& handles = started.value();

  ASSERT_TRUE(tip_reaches(handles.best_tip, node_->tip().bestblockhash));
  node_->generate(2);
  const auto before = node_->tip();
  ASSERT_TRUE(tip_reaches(handles.best_tip, before.bestblockhash));
  EXPECT_EQ(handles.best_tip.chain_tip_height()->value, before.blocks);

  // The node drops its two newest blocks and mines a longer branch in their place.
  const std::string old_upper = node_->hash_at(before.blocks - 1);
  std::string params = "[\"";
  params += old_upper;
  params += "\"]";
  (void)node_->call("invalidateblock", params);
  node_->generate(3);
  const auto after = node_->tip();
  ASSERT_EQ(after.blocks, before.blocks + 1);
  ASSERT_NE(node_->hash_at(before.blocks - 1), old_upper);
  ASSERT_TRUE(tip_reaches(handles.best_tip, after.bestblockhash));

  // The read service answers from the wallet's copy of the non-finalized state: the new branch is best,
  // the abandoned blocks are still known on their side chain.
  const auto& service = handles.read_state.service();
  const auto best = service.latest_best_chain();
  ASSERT_TRUE(best);
  for (std::uint32_t h = before.blocks - 1; h <= after.blocks; ++h) {
    const auto on_best = best->hash_at_height(norla_chain::block::Height(h));
    ASSERT_TRUE(on_best) << h;
    EXPECT_EQ(on_best->to_string(), node_->hash_at(h)) << h;
  }
  EXPECT_TRUE(service.latest_non_finalized_state().any_chain_contains(
      norla_chain::block::Hash{*follow::hash32_from_display_hex(old_upper)}));

  // A view pinned through the catch-up wait agrees with the node.
  kirrow_chain::ChainBackend backend{handles.read_state, kirrow_chain_test::all_upgrades_regtest(), node_->client()};
  std::stop_source stop;
  auto view = follow::await_read_state_catch_up(backend, stop.get_token(), 20ms);
  ASSERT_TRUE(view.ok()) << view.error().message();
  EXPECT_EQ(platform::hex_encode_reversed(view.value().tip().hash), after.bestblockhash);
  handles.tasks.abort();
}

// `invalidateblock` 1, 2, 3 and 11 blocks deep, then `reconsiderblock`, then a new block: the published
// tip follows each change, and the read service's best chain is the node's.
TEST_F(FollowNode, FollowsInvalidationsAndReconsiderationsOfAnyDepth) {
  auto started = follow::start_chain_follower({node_->state_dir(), false}, node_network(), node_->indexer_address(), quick());
  ASSERT_TRUE(started.ok()) << started.error().message;
  auto& handles = started.value();
  node_->generate(11);
  ASSERT_TRUE(tip_reaches(handles.best_tip, node_->tip().bestblockhash));
  const auto param = [](const std::string& hash) { return "[\"" + hash + "\"]"; };
  for (const std::uint32_t depth : {1u, 2u, 3u, 11u}) {
    SCOPED_TRACE(depth);
    const auto top = node_->tip();
    const std::string cut = node_->hash_at(top.blocks - depth + 1);
    (void)node_->call("invalidateblock", param(cut));
    const auto lower = node_->tip();
    ASSERT_EQ(lower.blocks, top.blocks - depth);
    ASSERT_TRUE(tip_reaches(handles.best_tip, lower.bestblockhash));
    (void)node_->call("reconsiderblock", param(cut));
    ASSERT_EQ(node_->tip().bestblockhash, top.bestblockhash);
    ASSERT_TRUE(tip_reaches(handles.best_tip, top.bestblockhash));
    node_->generate(1);
    const auto after = node_->tip();
    ASSERT_TRUE(tip_reaches(handles.best_tip, after.bestblockhash));
    const auto best = handles.read_state.service().latest_best_chain();
    ASSERT_TRUE(best);
    for (std::uint32_t h = lower.blocks; h <= after.blocks; ++h) {
      const auto on_best = best->hash_at_height(norla_chain::block::Height(h));
      ASSERT_TRUE(on_best) << h;
      EXPECT_EQ(on_best->to_string(), node_->hash_at(h)) << h;
    }
  }
  handles.tasks.abort();
}

TEST_F(FollowNode, AfterTheNodeRestartsTheFollowerSubscribesAgainAndFollowsOn) {
  auto started = follow::start_chain_follower({node_->state_dir(), false}, node_network(), node_->indexer_address(), quick());
  ASSERT_TRUE(started.ok()) << started.error().message;
  auto& handles = started.value();
  ASSERT_TRUE(tip_reaches(handles.best_tip, node_->tip().bestblockhash));

  // The stream breaks and subscriptions fail while the node is down; the follower keeps what it had.
  node_->stop();
  node_->start();
  node_->generate(2);
  const auto after = node_->tip();
  ASSERT_TRUE(tip_reaches(handles.best_tip, after.bestblockhash));
  EXPECT_EQ(handles.best_tip.chain_tip_height()->value, after.blocks);
  handles.tasks.abort();
}

// Stopped while the node's state is being opened (a wallet interrupted during its start-up), the start
// returns only once that open has ended and closed again: nothing of it stays in the temporary folder.
TEST_F(FollowNode, AStartStoppedDuringTheStateOpenLeavesNoSecondaryCopyBehind) {
  norlad_process::TempDir tmp;
  const char* saved = std::getenv("TMPDIR");
  const std::string restore = saved != nullptr ? saved : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  const auto secondary_copies = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(tmp.path()))
      n += e.path().filename().string().starts_with("norla-secondary_") ? 1 : 0;
    return n;
  };
  // The stop comes once the open has made its directory, so that the start is inside the open.
  std::stop_source stop;
  std::jthread stopper([&](std::stop_token done) {
    while (!done.stop_requested() && secondary_copies() == 0) std::this_thread::yield();
    stop.request_stop();
  });
  auto started = follow::start_chain_follower({node_->state_dir(), false}, node_network(), node_->indexer_address(),
                                              quick(), stop.get_token());
  stopper.request_stop();
  stopper.join();
  if (saved != nullptr) ::setenv("TMPDIR", restore.c_str(), 1);
  else ::unsetenv("TMPDIR");
  if (started.ok()) {
    // The whole start ran before the stop came (a starved stopper): not the case this test is about.
    started.value().tasks.abort();
    GTEST_SKIP() << "the start ended before the stop came";
  }
  EXPECT_EQ(secondary_copies(), 0) << started.error().message;
}

TEST_F(FollowNode, BridgesTheFinalizedGapWithTheNodesBlocks) {
  // A follower put together by hand, so that a streamed block can be handed to it directly: its local
  // state is empty and the block's parent is not the secondary's finalized tip (the genesis block).
  norla_state::Config config;
  config.cache_dir = node_->state_dir();
  auto joined = norla_state::service::spawn_init_read_only(config, node_network()).join();
  ASSERT_TRUE(joined.ok() && joined.value().ok());
  auto opened = std::move(joined).value().value();
  ASSERT_EQ(opened.db.tip_height()->value, 0u);
  auto channel = ic::IndexerChannel::connect("http://" + node_->indexer_address(), 20s);
  ASSERT_TRUE(channel.ok()) << channel.error().message();
  const ic::IndexerClient client(channel.value());
  auto [sender, watcher, change] = ct::chain_tip_new(std::nullopt, node_network());
  auto tips = std::make_shared<follow::TipPublisher>(std::move(sender));
  auto state_rx = opened.read_service;  // keeps a receiver on the non-finalized watch
  follow::ChainFollower follower(client, opened.db, norla_state::service::non_finalized_state::NonFinalizedState(node_network()),
                                 tips, std::move(opened.non_finalized_sender), follow::StreamStartedSender(), quick());

  std::stop_source stop;
  // Far enough that the bridge asks for more than one window of blocks.
  const std::uint32_t target = 40;
  // Run alone, the suite's node holds only the blocks its set-up mined; the test reads up to target + 2.
  if (const auto tip = node_->tip(); tip.blocks < target + 2) node_->generate(static_cast<int>(target + 2 - tip.blocks));
  auto fetched = client.get_block(ic::height_request(target), 20s, stop.get_token());
  ASSERT_EQ(fetched.kind, ic::CallOutcome<ic::BlockAndHash>::Kind::Ok) << fetched.status.text();
  auto converted = ic::convert_block_message(*fetched.value);
  ASSERT_TRUE(converted);
  const auto block = norla_state::request::semantically_verified_block_new(converted->first, converted->second);

  // Without bridging the block has no parent to attach to.
  {
    follow::ChainFollower bare(client, opened.db, norla_state::service::non_finalized_state::NonFinalizedState(node_network()),
                               std::make_shared<follow::TipPublisher>(std::get<0>(ct::chain_tip_new(std::nullopt, node_network()))),
                               norla_state::service::WatchSender<norla_state::service::non_finalized_state::NonFinalizedState>(
                                   norla_state::service::non_finalized_state::NonFinalizedState(node_network())),
                               follow::StreamStartedSender(), quick());
    EXPECT_FALSE(bare.commit_and_publish(block).ok());
  }

  follow::bridge_finalized_gap(follower, block, stop.get_token());
  const auto bridged = follower.state().best_chain();
  ASSERT_TRUE(bridged);
  EXPECT_EQ(bridged->non_finalized_root_height().value, 1u);
  EXPECT_EQ(bridged->non_finalized_tip_height().value, target - 1);
  for (std::uint32_t h = 1; h < target; ++h)
    EXPECT_EQ(bridged->hash_at_height(norla_chain::block::Height(h))->to_string(), node_->hash_at(h)) << h;
  // The bridged blocks are published, not only held.
  EXPECT_EQ(state_rx.latest_best_chain()->non_finalized_tip_height().value, target - 1);
  EXPECT_EQ(watcher.chain_tip_hash()->to_string(), node_->hash_at(target - 1));
  ASSERT_TRUE(follower.commit_and_publish(block).ok());
  EXPECT_EQ(watcher.chain_tip_hash()->to_string(), node_->hash_at(target));
  EXPECT_EQ(state_rx.latest_best_chain()->non_finalized_tip_height().value, target);

  // With a chain held locally nothing is bridged, whatever the block.
  auto higher = client.get_block(ic::height_request(target + 2), 20s, stop.get_token());
  ASSERT_EQ(higher.kind, ic::CallOutcome<ic::BlockAndHash>::Kind::Ok);
  auto higher_block = ic::convert_block_message(*higher.value);
  ASSERT_TRUE(higher_block);
  follow::bridge_finalized_gap(
      follower, norla_state::request::semantically_verified_block_new(higher_block->first, higher_block->second),
      stop.get_token());
  EXPECT_EQ(follower.state().best_chain()->non_finalized_tip_height().value, target);
}

TEST_F(FollowNode, TipTaskEndsWhenTheStreamStartsOrTheStreamTaskIsGone) {
  norla_state::Config config;
  config.cache_dir = node_->state_dir();
  auto joined = norla_state::service::spawn_init_read_only(config, node_network()).join();
  ASSERT_TRUE(joined.ok() && joined.value().ok());
  auto opened = std::move(joined).value().value();
  auto channel = ic::IndexerChannel::connect("http://" + node_->indexer_address(), 20s);
  ASSERT_TRUE(channel.ok()) << channel.error().message();
  const ic::IndexerClient client(channel.value());
  auto [sender, watcher, change] = ct::chain_tip_new(std::nullopt, node_network());
  auto tips = std::make_shared<follow::TipPublisher>(std::move(sender));
  // Nothing but the flag can end the task: its stream waits far longer than any test runs.
  auto timeouts = quick();
  timeouts.stream_silence = std::chrono::hours(24);

  for (const bool drop_sender : {false, true}) {
    SCOPED_TRACE(drop_sender ? "sender dropped" : "stream started");
    std::optional<follow::StreamStartedSender> started;
    started.emplace();
    std::promise<void> ended;
    std::thread task([&, rx = started->subscribe()] {
      follow::follow_chain_tip_changes(client, opened.db, tips, rx, timeouts, std::stop_token());
      ended.set_value();
    });
    // A tip change of the node is one message for the task, which it handles and then waits again.
    node_->generate(1);
    if (drop_sender) {
      started.reset();
    } else {
      tips->mark_stream_started(*started);
    }
    ended.get_future().wait();
    task.join();
  }
}

// A server stream that writes its messages in order and then stays open until the client goes (or the
// server shuts down): the framework reports that through OnCancel, so nothing polls.
template <class T>
class HeldStream final : public grpc::ServerWriteReactor<T> {
 public:
  explicit HeldStream(std::vector<T> messages) : messages_(std::move(messages)) { this->StartSendInitialMetadata(); }
  void OnSendInitialMetadataDone(bool ok) override {
    if (ok) write_next();
  }
  void OnWriteDone(bool ok) override {
    if (!ok) return;  // the stream is broken; OnCancel follows
    ++next_;
    write_next();
  }
  void OnCancel() override { this->Finish(grpc::Status::CANCELLED); }
  void OnDone() override { delete this; }

 private:
  void write_next() {
    if (next_ < messages_.size()) this->StartWrite(&messages_[next_]);
  }
  std::vector<T> messages_;
  std::size_t next_ = 0;
};

// An indexer service that answers the n-th block subscription with the n-th scripted list of messages and
// then holds the stream open; the tip stream only stays open.
class ScriptedIndexer final
    : public norla::indexer::rpc::Indexer::WithCallbackMethod_ChainTipChange<
          norla::indexer::rpc::Indexer::WithCallbackMethod_NonFinalizedStateChange<norla::indexer::rpc::Indexer::Service>> {
 public:
  explicit ScriptedIndexer(std::vector<std::vector<norla::indexer::rpc::BlockAndHash>> script)
      : script_(std::move(script)) {}
  int subscriptions() const { return subscriptions_.load(); }

  grpc::ServerWriteReactor<norla::indexer::rpc::BlockAndHash>* NonFinalizedStateChange(
      grpc::CallbackServerContext*, const norla::indexer::rpc::NonFinalizedStateChangeRequest*) override {
    const auto n = static_cast<std::size_t>(subscriptions_++);
    return new HeldStream<norla::indexer::rpc::BlockAndHash>(n < script_.size() ? script_[n]
                                                                                 : std::vector<norla::indexer::rpc::BlockAndHash>{});
  }
  grpc::ServerWriteReactor<norla::indexer::rpc::BlockHashAndHeight>* ChainTipChange(
      grpc::CallbackServerContext*, const norla::indexer::rpc::Empty*) override {
    return new HeldStream<norla::indexer::rpc::BlockHashAndHeight>({});
  }

 private:
  std::vector<std::vector<norla::indexer::rpc::BlockAndHash>> script_;
  std::atomic<int> subscriptions_{0};
};

TEST_F(FollowNode, AStreamedBlockWhoseHashTheHeaderDoesNotReproduceIsMalformedAndNeverCommitted) {
  // The node's own blocks 1 and 2, served by a scripted service: first block 1 under a doctored hash,
  // then (on the next subscription) both blocks as the node sends them.
  auto channel = ic::IndexerChannel::connect("http://" + node_->indexer_address(), 20s);
  ASSERT_TRUE(channel.ok()) << channel.error().message();
  const ic::IndexerClient node_client(channel.value());
  std::stop_source stop;
  std::vector<norla::indexer::rpc::BlockAndHash> honest;
  for (std::uint32_t h : {1u, 2u}) {
    auto b = node_client.get_block(ic::height_request(h), 20s, stop.get_token());
    ASSERT_EQ(b.kind, ic::CallOutcome<ic::BlockAndHash>::Kind::Ok);
    norla::indexer::rpc::BlockAndHash m;
    m.set_hash(std::string(b.value->hash.begin(), b.value->hash.end()));
    m.set_data(std::string(b.value->data.begin(), b.value->data.end()));
    honest.push_back(std::move(m));
  }
  auto doctored = honest[0];
  std::string h = doctored.hash();
  h[0] = static_cast<char>(h[0] ^ 0x01);
  doctored.set_hash(h);
  ScriptedIndexer service({{doctored}, honest});
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&service);
  auto server = builder.BuildAndStart();
  ASSERT_TRUE(server && port != 0);

  norla_state::Config config;
  config.cache_dir = node_->state_dir();
  auto joined = norla_state::service::spawn_init_read_only(config, node_network()).join();
  ASSERT_TRUE(joined.ok() && joined.value().ok());
  auto opened = std::move(joined).value().value();
  auto fake = ic::IndexerChannel::connect("http://127.0.0.1:" + std::to_string(port), 20s);
  ASSERT_TRUE(fake.ok()) << fake.error().message();
  auto [sender, watcher, change] = ct::chain_tip_new(std::nullopt, node_network());
  follow::StreamStartedSender started;
  const auto started_rx = started.subscribe();
  follow::ChainFollower follower(ic::IndexerClient(fake.value()), opened.db,
                                 norla_state::service::non_finalized_state::NonFinalizedState(node_network()),
                                 std::make_shared<follow::TipPublisher>(std::move(sender)),
                                 std::move(opened.non_finalized_sender), std::move(started), quick());
  std::jthread task([&](std::stop_token st) { follow::sync(follower, st); });

  ASSERT_TRUE(tip_reaches(watcher, node_->hash_at(2)));
  task.request_stop();
  task.join();
  // The doctored message was dropped with its stream, which the task opened again.
  EXPECT_EQ(service.subscriptions(), 2);
  EXPECT_TRUE(started_rx.started());
  const auto best = follower.state().best_chain();
  ASSERT_TRUE(best);
  EXPECT_EQ(best->len(), 2u);
  EXPECT_EQ(best->hash_at_height(norla_chain::block::Height(1))->to_string(), node_->hash_at(1));
  server->Shutdown(std::chrono::system_clock::now());
}

TEST_F(FollowNode, StartUpRefusesAnEphemeralStateAndANodeThatDoesNotListen) {
  auto ephemeral = follow::start_chain_follower({node_->state_dir(), true}, node_network(), node_->indexer_address());
  ASSERT_FALSE(ephemeral.ok());
  EXPECT_EQ(ephemeral.error().message, "standalone read state service cannot be used with ephemeral state");

  // A refused connection fails the start-up at once (not after the day-long connect time-out), with the
  // channel's own text.
  auto timeouts = quick();
  timeouts.connect = 24h;
  const auto unused = norlad_process::free_loopback_ports().first;
  const std::string address = "127.0.0.1:" + std::to_string(unused);
  auto unreachable = follow::start_chain_follower({node_->state_dir(), false}, node_network(), address, timeouts);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error().message,
            "transport error: failed to connect to http://" + address + ": the connection was refused or closed");
}

}  // namespace follower_node_test
