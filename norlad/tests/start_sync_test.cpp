// The syncer's adapters and tasks as `start` assembles them: a regtest node's real state, block verifier
// router and RPC handle (blocks come from `generate`), the syncer without peers, and the block gossip task
// over a fake advertiser.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "regtest_verified_state.hpp"
#include "commands/start_sync.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_consensus/error/block_error.hpp"
#include "norla_consensus/error/checkpoint_error.hpp"
#include "norla_consensus/router/router.hpp"
#include "norla_consensus/block/semantic_verifier.hpp"
#include "norla_consensus/transaction/verifier.hpp"
#include "platform/panic.hpp"
#include "norla_rpc/methods/node_rpc.hpp"
#include "norla_state/service/commit_error.hpp"
#include "norla_state/service/state_service.hpp"

namespace {

using namespace norlad::commands;
namespace sync = norlad::components::sync;
namespace svc = norla_state::service;
namespace nc = norla_consensus;
using norla_chain::block::Hash;
using norla_chain::block::Height;
using norla_chain::parameters::Network;

// A mempool without transactions that has always seen the current tip.
class EmptyMempool final : public norla_rpc::MempoolService {
 public:
  explicit EmptyMempool(svc::chain_tip::LatestTipWatcher tip) : tip_(std::move(tip)) {}
  platform::Result<norla_rpc::node_mempool::MempoolResponse, norla_rpc::node_mempool::MempoolServiceError> call(
      norla_rpc::node_mempool::MempoolRequest request) override {
    if (!std::holds_alternative<norla_rpc::node_mempool::request::FullTransactions>(request))
      return platform::err(norla_rpc::node_mempool::MempoolServiceError(norla_rpc::node_mempool::mempool_service_error::NotActive{}));
    norla_rpc::node_mempool::FullTransactionList list;
    if (auto h = tip_.chain_tip_hash()) list.last_seen_tip_hash = *h;
    return norla_rpc::node_mempool::MempoolResponse(std::move(list));
  }

 private:
  svc::chain_tip::LatestTipWatcher tip_;
};

// A regtest node's chain side: state with the genesis block committed through the router, and an RPC
// handle whose mined blocks go to `mined_sender`.
struct RegtestChain : command_state_test::RegtestVerifiedState {
  std::optional<norla_rpc::NodeRpcStart> rpc;
  std::optional<norla_rpc::MinedBlockReceiver> mined;  // mine_one_block's

  RegtestChain() : RegtestVerifiedState("norlad-start-sync") {}

  // The RPC handle; its blocks are handed to `mined`.
  void start_rpc(norla_rpc::MinedBlockSender mined) {
    norla_rpc::NodeRpcInputs inputs;
    inputs.network = net;
    inputs.template_handler.network = net;
    inputs.template_handler.router = verification.router;
    inputs.template_handler.mined_block_sender = std::move(mined);
    inputs.mempool = std::make_shared<EmptyMempool>(*tip);
    inputs.state = state;
    inputs.read_state = *read;
    inputs.latest_chain_tip = *tip;
    rpc.emplace(norla_rpc::NodeRpc::create(std::move(inputs)));
    norla_rpc::MinerSetup miner;
    miner.address.kind = norla_chain::transaction::MinerAddress::Kind::Transparent;
    miner.address.transparent = norla_chain::transparent::TransparentAddress{
        norla_chain::transparent::TransparentAddress::Kind::PayToPublicKeyHash,
        norla_chain::parameters::NetworkKind::Regtest, {7}};
    rpc->rpc.block_template_handler().install_mining_parameters(miner);
  }

  // Mines `n` blocks through the RPC handle and waits (bounded) until the tip shows the last one.
  std::vector<Hash> generate(std::uint32_t n) {
    const auto want = Height(tip->chain_tip_height().value_or(Height(0)).value + n);
    std::promise<norla_rpc::MethodOutcome> done;
    rpc->rpc.generate(n, [&done](norla_rpc::MethodOutcome o) { done.set_value(std::move(o)); });
    auto outcome = done.get_future().get();
    if (const auto* e = std::get_if<norla_rpc::ErrorObject>(&outcome)) ADD_FAILURE() << e->message;
    for (int i = 0; i < 400 && tip->chain_tip_height() != want; ++i)
      (void)tip->best_tip_changed_for(std::chrono::milliseconds(25));
    EXPECT_EQ(tip->chain_tip_height(), want);
    std::vector<Hash> hashes;
    for (std::uint32_t h = 0; h <= want.value; ++h) {
      auto r = read->call(norla_state::request::ReadRequest::BlockHeader{norla_state::request::BlockRef(Height(h))});
      if (r.ok())
        if (const auto* header = r->get_if<norla_state::response::ReadResponse::BlockHeader>())
          hashes.push_back(header->hash);
    }
    return hashes;  // genesis first
  }

  // One block mined past genesis through the RPC handle, as the state holds it; none when that failed.
  std::shared_ptr<const norla_chain::block::Block> mine_one_block() {
    auto [sender, receiver] = norla_rpc::new_mined_block_channel();
    mined.emplace(std::move(receiver));
    start_rpc(sender);
    const auto hashes = generate(1);
    return hashes.size() == 2 ? stored_block(hashes[1]) : nullptr;
  }

  // The block the state holds under `hash`; none when it holds none.
  std::shared_ptr<const norla_chain::block::Block> stored_block(const Hash& hash) {
    auto r = read->call(norla_state::request::ReadRequest::Block{norla_state::request::BlockRef(hash)});
    if (!r.ok()) return nullptr;
    const auto* b = r->get_if<norla_state::response::ReadResponse::Block>();
    return b ? b->block : nullptr;
  }

  SyncAssemblyInputs sync_inputs() {
    SyncAssemblyInputs in;
    in.network = net;
    in.max_checkpoint_height = verification.max_checkpoint_height;
    in.router = verification.router;
    in.state = state;
    in.read_state = *read;
    in.latest_chain_tip = *tip;
    in.chain_tip_change = *change;
    in.syncer_options.restart_delay = std::chrono::milliseconds(50);
    return in;
  }

  ~RegtestChain() {
    rpc.reset();
    verification = {};
  }
};

// Records the announcements; always ready.
class FakeAdvertiser final : public sync::NetworkService {
 public:
  platform::Result<bool, sync::BoxedError> ready_until(sync::Instant) override { return true; }
  std::shared_ptr<sync::PendingResponse> call(sync::NetworkRequest request) override {
    {
      std::lock_guard lock(mu);
      requests.push_back(std::move(request));
    }
    cv.notify_all();
    return sync::ready_response(norla_network::NetworkResponse(norla_network::rsp::Nil{}));
  }
  // Waits (bounded) for an AdvertiseBlockToAll of `hash`.
  bool saw_advert_to_all(const Hash& hash) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& r : requests)
        if (const auto* a = std::get_if<norla_network::req::AdvertiseBlockToAll>(&r); a && a->hash == hash) return true;
      return false;
    });
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<sync::NetworkRequest> requests;
};

// Runs a task body on its own thread; stopping it must end it (bounded wait as a guard, not a timing check).
struct RunningBody {
  std::stop_source stop;
  std::future<TaskHandle::Value> result;
  explicit RunningBody(TaskHandle::Body body)
      : result(std::async(std::launch::async, [body = std::move(body), token = stop.get_token()] { return body(token); })) {}
  TaskHandle::Value stop_and_wait() {
    stop.request_stop();
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the task did not end after its stop request";
      std::abort();
    }
    return result.get();
  }
};

TEST(StartSync, StateAdaptersAnswerFromTheRegtestChain) {
  RegtestChain chain;
  auto [mined_sender, mined_receiver] = norla_rpc::new_mined_block_channel();
  chain.start_rpc(mined_sender);
  const auto hashes = chain.generate(3);
  ASSERT_EQ(hashes.size(), 4u);

  auto state = sync_state_service(chain.state);
  auto locator = state->block_locator();
  ASSERT_TRUE(locator.ok()) << locator.error().message;
  ASSERT_GE(locator->size(), 2u);
  EXPECT_EQ(locator->front(), hashes[3]);  // tip first
  EXPECT_EQ(locator->back(), hashes[0]);   // ends at genesis

  const Hash unknown{std::array<std::uint8_t, 32>{0xab}};
  struct Row {
    Hash hash;
    std::optional<sync::KnownBlockLocation> location;
  };
  for (const auto& row : {Row{hashes[0], sync::KnownBlockLocation::Finalized}, Row{unknown, std::nullopt}}) {
    auto known = state->known_block(row.hash);
    ASSERT_TRUE(known.ok()) << known.error().message;
    EXPECT_EQ(*known, row.location) << row.hash.to_string();
  }
  // The new tip is known to the state (in its best chain, or still on the way there), never only queued.
  auto tip_known = state->known_block(hashes[3]);
  ASSERT_TRUE(tip_known.ok() && tip_known->has_value());
  EXPECT_NE(**tip_known, sync::KnownBlockLocation::Queue);

  auto reads = block_task_state(*chain.read, *chain.tip);
  EXPECT_EQ(reads->header_height(hashes[2], sync::Clock::now()), Height(2));
  EXPECT_EQ(reads->header_height(unknown, sync::Clock::now()), std::nullopt);
  // A block whose parent is not the tip gets no early-relay commitment check.
  const auto old_block = chain.stored_block(hashes[1]);
  ASSERT_NE(old_block, nullptr);
  EXPECT_EQ(reads->spawn_best_tip_commitment_check(old_block), nullptr);
}

TEST(StartSync, RouterAdapterReportsTheRoutersScoreAndText) {
  RegtestChain chain;
  const auto block = chain.mine_one_block();
  ASSERT_NE(block, nullptr);

  // The same block with a broken Merkle root: a body that does not match its header.
  auto bad = std::make_shared<norla_chain::block::Block>(*block);
  auto header = std::make_shared<norla_chain::block::Header>(*bad->header);
  header->merkle_root.bytes[0] ^= 1;
  bad->header = header;
  auto verifier = router_block_verifier(chain.verification.router);
  auto ready = verifier->ready_until(sync::Clock::now());
  ASSERT_TRUE(ready.ok() && ready.value());
  auto pending = verifier->verify(bad);
  auto result = pending->wait_until(sync::Clock::now() + std::chrono::seconds(60));
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->ok());
  const auto* failure = std::get_if<sync::RouterFailure>(&result->error());
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->message, "block could not be full-verified due to: block has mismatched merkle root");
  EXPECT_NE(failure->debug.find("BadMerkleRoot"), std::string::npos) << failure->debug;
  EXPECT_EQ(failure->misbehaviour_score, 100u);
  EXPECT_TRUE(failure->is(sync::VerifyClass::BodyMismatch));
  EXPECT_FALSE(failure->genuine_fault);

  // The original block again: already in the chain, no fault of the peer.
  auto again = verifier->verify(block)->wait_until(sync::Clock::now() + std::chrono::seconds(60));
  ASSERT_TRUE(again.has_value());
  ASSERT_FALSE(again->ok());
  const auto* duplicate = std::get_if<sync::RouterFailure>(&again->error());
  ASSERT_NE(duplicate, nullptr);
  EXPECT_TRUE(duplicate->is(sync::VerifyClass::AlreadyVerified)) << duplicate->debug;
  EXPECT_EQ(duplicate->misbehaviour_score, 0u);

  // The genesis block, at the checkpoints' height: the checkpoint verifier's answer (it has passed its last
  // checkpoint), whose future only runs when asked, reaches the block task all the same.
  const auto first = chain.stored_block(block->header->previous_block_hash);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(chain.verification.router->max_checkpoint_height(), norla_chain::block::Height(0));
  auto checkpointed = verifier->verify(first)->wait_until(sync::Clock::now() + std::chrono::seconds(60));
  ASSERT_TRUE(checkpointed.has_value());
  ASSERT_FALSE(checkpointed->ok());
  const auto* known = std::get_if<sync::RouterFailure>(&checkpointed->error());
  ASSERT_NE(known, nullptr);
  EXPECT_EQ(known->debug, "Checkpoint { source: Finished }");
}

// A state that breaks an invariant on every request: the verifier that asks it panics.
class PanickingState final : public nc::StateService {
 public:
  std::future<nc::StateResult> call(nc::StateRequest) override { platform::panic("the state lost its chain"); }
};

// A panic inside the verification is that block's failure, delivered to its block task like any answer.
TEST(StartSync, AVerifierPanicFailsOnlyThatBlock) {
  RegtestChain chain;
  const auto block = chain.mine_one_block();
  ASSERT_NE(block, nullptr);

  auto broken = std::make_shared<PanickingState>();
  auto transactions =
      std::make_shared<const nc::transaction::BlockTransactionVerifier>(chain.net, broken, nc::transaction::default_transaction_checks());
  auto router = std::make_shared<nc::router::BlockVerifierRouter>(
      nullptr, std::make_unique<nc::block::SemanticBlockVerifier>(chain.net, broken, transactions), Height(0));
  auto verifier = router_block_verifier(router);
  auto result = verifier->verify(block)->wait_until(sync::Clock::now() + std::chrono::seconds(60));
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->ok());
  const auto* failure = std::get_if<sync::BoxedError>(&result->error());
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->message, "block verifier failed: the state lost its chain");
}

TEST(StartSync, RouterErrorsMapToTheSyncersClassesAndScores) {
  using V = sync::VerifyClass;
  const auto block_error = [](nc::BlockError b) { return nc::RouterError::from_block(nc::VerifyBlockError::from_block(std::move(b))); };
  const auto tx_error = [](nc::TransactionError::Kind k) {
    return nc::RouterError::from_block(nc::VerifyBlockError::from_transaction(nc::TransactionError::of(k)));
  };
  const auto commit = [](svc::BlockCommitError e) {
    return nc::RouterError::from_block(
        nc::VerifyBlockError::commit(nc::BoxError::from(svc::CommitSemanticallyVerifiedError{std::move(e)})));
  };
  const auto checkpoint = [](nc::VerifyCheckpointError::Kind k) {
    return nc::RouterError::from_checkpoint(nc::VerifyCheckpointError::of(k));
  };
  const auto context = [](norla_state::ValidateContextError v) {
    return svc::BlockCommitError::validate_context(std::make_shared<const norla_state::ValidateContextError>(std::move(v)));
  };
  struct Row {
    const char* name;
    nc::RouterError error;
    std::vector<V> classes;
    std::uint32_t score;
    bool genuine;
  };
  const std::vector<Row> rows = {
      {"no transactions", block_error(nc::BlockError::of(nc::BlockError::Kind::NoTransactions)),
       {V::ContentRejection, V::RetryableRejection}, 100, false},
      {"already in chain", block_error(nc::BlockError::already_in_chain(Hash{}, norla_state::KnownBlock::BestChain)),
       {V::AlreadyVerified, V::ContentRejection}, 0, false},
      {"too many sigops", block_error(nc::BlockError::too_many_sigops(Height(5), Hash{}, 20001)),
       {V::ContentRejection, V::RetryableRejection}, 100, true},
      {"missing input", tx_error(nc::TransactionError::Kind::TransparentInputNotFound),
       {V::Utxo, V::ContentRejection, V::RetryableRejection},
       nc::TransactionError::of(nc::TransactionError::Kind::TransparentInputNotFound).misbehaviour_score(), false},
      {"internal downcast", tx_error(nc::TransactionError::Kind::InternalDowncastError), {}, 0, false},
      {"duplicate commit", commit(svc::BlockCommitError::duplicate(std::nullopt, norla_state::KnownBlock::Finalized)),
       {V::AlreadyVerified}, 0, false},
      {"orphan queue full", commit(svc::BlockCommitError::orphan_queue_full()), {V::QueueFull}, 0, false},
      {"parent never arrived", commit(svc::BlockCommitError::orphan_expired()), {V::QueueFull}, 0, false},
      {"not ready to commit", commit(context(norla_state::ValidateContextError::not_ready_to_be_committed())), {}, 0, false},
      {"non-sequential finalized child",
       commit(context(norla_state::ValidateContextError::non_sequential_finalized_child(Height(4), Height(2)))),
       {V::ContentRejection}, 100, true},
      {"checkpoint queued limit", checkpoint(nc::VerifyCheckpointError::Kind::QueuedLimit),
       {V::QueueFull, V::ContentRejection}, 0, false},
      {"checkpoint already verified", checkpoint(nc::VerifyCheckpointError::Kind::NewerRequest), {V::AlreadyVerified}, 0, false},
      {"checkpoint coinbase height", checkpoint(nc::VerifyCheckpointError::Kind::CoinbaseHeight),
       {V::ContentRejection, V::RetryableRejection}, 100, false},
      {"checkpoint shutting down", checkpoint(nc::VerifyCheckpointError::Kind::ShuttingDown), {}, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto f = router_failure(row.error);
    EXPECT_EQ(f.message, row.error.message());
    EXPECT_EQ(f.debug, row.error.debug());
    std::uint16_t want = 0;
    for (auto c : row.classes) want = static_cast<std::uint16_t>(want | static_cast<std::uint16_t>(c));
    EXPECT_EQ(f.classes, want);
    EXPECT_EQ(f.misbehaviour_score, row.score);
    EXPECT_EQ(f.genuine_fault, row.genuine);
  }
}

TEST(StartSync, GossipTaskAdvertisesMinedBlocksFromTheRpcChannel) {
  RegtestChain chain;
  auto [status, lengths] = sync::SyncStatus::create(chain.net);
  auto advertiser = std::make_shared<FakeAdvertiser>();
  auto [mined_sender, mined_receiver] = norla_rpc::new_mined_block_channel();
  RunningBody gossip(block_gossip_task_body(status, *chain.change, advertiser, std::move(mined_receiver)));

  // A block mined through the RPC handle reaches the advertiser as an announcement to every peer.
  chain.start_rpc(mined_sender);
  const auto hashes = chain.generate(1);
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_TRUE(advertiser->saw_advert_to_all(hashes[1]));
  // A hash handed over directly, as submitblock does, too.
  const Hash submitted{std::array<std::uint8_t, 32>{0x5e}};
  ASSERT_TRUE(mined_sender.try_send(norla_rpc::MinedBlock{submitted, Height(9)}));
  EXPECT_TRUE(advertiser->saw_advert_to_all(submitted));

  auto ended = gossip.stop_and_wait();
  EXPECT_TRUE(ended.ok());
}

TEST(StartSync, ForwarderClosesTheGossipChannelWhenTheRpcSideIsGone) {
  auto [mined_sender, mined_receiver] = norla_rpc::new_mined_block_channel();
  auto [submitted_sender, submitted_receiver] = sync::gossip::submitted_block_channel(4);
  const Hash first{std::array<std::uint8_t, 32>{1}};
  ASSERT_TRUE(mined_sender.try_send(norla_rpc::MinedBlock{first, Height(1)}));
  mined_sender.reset();
  std::stop_source never;
  forward_mined_blocks(mined_receiver, std::move(submitted_sender), never.get_token());
  auto got = submitted_receiver.try_recv();
  ASSERT_EQ(got.status, sync::gossip::SubmittedBlockReceiver::Wait::Item);
  EXPECT_EQ(got.block->hash, first);
  EXPECT_EQ(submitted_receiver.recv_until(sync::Clock::now() + std::chrono::seconds(5)).status,
            sync::gossip::SubmittedBlockReceiver::Wait::Closed);
}

TEST(StartSync, NetworkAdaptersWithoutANetworkFailClearly) {
  // No peer set: never ready until the node stops, then readiness fails for good; a call fails at once.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto peers = peer_set_service(std::nullopt, stop);
  auto ready = peers->ready_until(sync::Clock::now() + std::chrono::milliseconds(5));
  ASSERT_TRUE(ready.ok());
  EXPECT_FALSE(ready.value());
  auto answer = peers->call(norla_network::NetworkRequest(norla_network::req::Peers{}))->wait_until(sync::Clock::now());
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->ok());
  stop->store(true);
  auto stopped = peers->ready_until(sync::Clock::now());
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().message, "the node is shutting down");

  // No advertiser: ready, and every advertisement fails at once instead of hanging.
  auto broadcast = block_broadcast_service(std::nullopt);
  auto b_ready = broadcast->ready_until(sync::Clock::now());
  ASSERT_TRUE(b_ready.ok() && b_ready.value());
  auto advert = broadcast->call(norla_network::NetworkRequest(norla_network::req::AdvertiseBlockToAll{Hash{}}))
                    ->wait_until(sync::Clock::now());
  ASSERT_TRUE(advert.has_value());
  EXPECT_FALSE(advert->ok());

  // The verifier refuses new work once the node stops.
  auto verifier = router_block_verifier(nullptr, stop);
  EXPECT_FALSE(verifier->ready_until(sync::Clock::now()).ok());
}

TEST(StartSync, SyncerTaskWithoutPeersEndsWhenStopped) {
  RegtestChain chain;
  auto inputs = chain.sync_inputs();
  auto gossip_waits = std::make_shared<std::promise<void>>();
  auto told = std::make_shared<std::once_flag>();
  inputs.gossip_options.observe = [gossip_waits, told](sync::gossip::GossipPoint p) {
    if (p == sync::gossip::GossipPoint::WaitingForBlock) std::call_once(*told, [&] { gossip_waits->set_value(); });
  };
  auto assembly = assemble_sync(std::move(inputs));
  ASSERT_NE(assembly.syncer, nullptr);
  // The status is the syncer's own: its diagnostics record is the syncer's.
  EXPECT_EQ(assembly.sync_status.diagnostics().in_flight, 0u);
  auto diagnostics = assembly.sync_status.diagnostics_receiver();
  RunningBody syncer(std::move(assembly.syncer_task));
  RunningBody gossip(std::move(assembly.block_gossip_task));
  // Both tasks reach their waits: the syncer's first attempt (announced on its diagnostics channel) asks for
  // tips from a peer set that never is ready, and the gossip task waits for a block.
  auto started = diagnostics.changed_for(std::chrono::seconds(30));
  ASSERT_TRUE(started.has_value() && started->ok());
  ASSERT_EQ(gossip_waits->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto s = syncer.stop_and_wait();
  EXPECT_TRUE(s.ok()) << s.error().message();
  auto g = gossip.stop_and_wait();
  EXPECT_TRUE(g.ok()) << g.error().message();
}

// The peer set's eligibility flag reaches the syncer's watch, changes only, and the watch closes when the
// relay stops (so the syncer stops waiting on it).
TEST(StartSync, BlockServingPeerFlagIsRelayedUntilStopped) {
  norla_network::WatchSender<bool> network_flag(false);
  auto [sink, watch] = norla_state::service::watch_channel(false);
  std::jthread relay([source = network_flag.subscribe(), sink = std::move(sink)](std::stop_token st) mutable {
    relay_block_serving_peers(std::move(source), std::move(sink), st, std::chrono::milliseconds(5));
  });
  ASSERT_TRUE(network_flag.send(true));
  auto changed = watch.changed_for(std::chrono::seconds(30));
  ASSERT_TRUE(changed.has_value() && changed->ok());
  EXPECT_TRUE(watch.borrow_and_update());
  // The same value again is not a change for the syncer.
  ASSERT_TRUE(network_flag.send(true));
  ASSERT_TRUE(network_flag.send(false));
  changed = watch.changed_for(std::chrono::seconds(30));
  ASSERT_TRUE(changed.has_value() && changed->ok());
  EXPECT_FALSE(watch.borrow_and_update());
  relay.request_stop();
  relay.join();
  changed = watch.changed_for(std::chrono::seconds(30));
  ASSERT_TRUE(changed.has_value());
  EXPECT_FALSE(changed->ok());
}

}  // namespace
