// Inbound's state, compact-relay and gossiped-block adapters over a real regtest state holding its genesis
// block: the block, hash and header answers, the known-block and parent-height checks, a verification wait
// that ends with its queue, and the compact screening of blocks that break its rules.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "regtest_verified_state.hpp"
#include "commands/start_network.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_chain/parameters/network.hpp"

namespace {

using namespace norlad::commands::network;
namespace nc = norla_consensus;
namespace svc = norla_state::service;
using norla_chain::block::Hash;
using norla_chain::block::Height;

struct RegtestState : command_state_test::RegtestVerifiedState {
  RegtestState() : RegtestVerifiedState("norlad-start-network") {}

  GossipedBlockServices services() {
    // No network: these checks never download.
    return GossipedBlockServices(std::nullopt, state, verification.router, *tip, read, {});
  }
};

Hash unknown_hash() {
  Hash h;
  h.bytes.fill(0x5a);
  return h;
}

TEST(StartNetworkState, InboundStateAnswersBlocksHashesAndHeadersFromTheState) {
  RegtestState chain;
  StateForInbound inbound_state(chain.state);
  const Hash genesis = chain.genesis->hash();

  auto found = inbound_state.block(genesis);
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found.value().has_value());
  EXPECT_EQ(found.value()->block->hash(), genesis);
  EXPECT_EQ(found.value()->size, chain.genesis->dravo_serialized_size());
  auto missing = inbound_state.block(unknown_hash());
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing.value().has_value());

  // A peer at the tip learns of nothing newer.
  auto hashes = inbound_state.find_block_hashes({genesis}, std::nullopt);
  ASSERT_TRUE(hashes.ok()) << hashes.error();
  EXPECT_TRUE(hashes.value().empty());
  auto headers = inbound_state.find_block_headers({genesis}, std::nullopt);
  ASSERT_TRUE(headers.ok()) << headers.error();
  EXPECT_TRUE(headers.value().empty());
}

// Inbound's state answers are reads done on the caller's thread under the buffer's lock, which every
// request holds only for its own synchronous part: a request still waiting for its answer (here an output
// wait that nothing will answer) does not hold them up.
TEST(StartNetworkState, InboundStateAnswersWhileAnotherStateRequestStillWaits) {
  std::future<norla_consensus::StateResult> waiting;  // declared first: the state answers it when dropped
  RegtestState chain;
  StateForInbound inbound_state(chain.state);
  norla_chain::transparent::OutPoint nowhere;
  nowhere.hash.bytes.fill(0x33);
  waiting = chain.state->call(norla_state::Request::AwaitUtxo{nowhere});
  ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

  const Hash genesis = chain.genesis->hash();
  auto found = inbound_state.block(genesis);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_TRUE(found.value().has_value());
  auto hashes = inbound_state.find_block_hashes({unknown_hash()}, std::nullopt);
  ASSERT_TRUE(hashes.ok()) << hashes.error();
  auto headers = inbound_state.find_block_headers({genesis}, std::nullopt);
  ASSERT_TRUE(headers.ok()) << headers.error();
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

// A request still waiting when the state goes is answered, with a failure, once the state is shut down:
// neither left without an answer nor holding up the state's end.
TEST(StartNetworkState, AStateRequestStillWaitingIsAnsweredWithAFailureWhenTheStateGoes) {
  std::future<norla_consensus::StateResult> waiting;
  {
    RegtestState chain;
    norla_chain::transparent::OutPoint nowhere;
    nowhere.hash.bytes.fill(0x44);
    waiting = chain.state->call(norla_state::Request::AwaitUtxo{nowhere});
    ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  }
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const auto answer = waiting.get();
  EXPECT_FALSE(answer.ok());
}

TEST(StartNetworkState, GossipedBlockChecksReadTheStateAndItsWaitsEndWhenTheQueueIsDropped) {
  RegtestState chain;
  auto services = chain.services();
  const Hash genesis = chain.genesis->hash();
  EXPECT_EQ(services.is_known(genesis).value(), true);
  EXPECT_EQ(services.is_known(unknown_hash()).value(), false);
  EXPECT_EQ(services.header_height(genesis), Height(0));
  EXPECT_EQ(services.header_height(unknown_hash()), std::nullopt);
  EXPECT_EQ(services.best_tip_height(), Height(0));
  EXPECT_TRUE(services.has_read_state());
  auto download = services.download(unknown_hash(), std::nullopt);
  ASSERT_FALSE(download.ok());
  EXPECT_EQ(download.error(), kNoPeerSet);

  // A block at a checkpointed height waits in the checkpoint verifier; dropping the queue (its cancel flag)
  // ends the wait instead of the 480-second limit.
  std::stop_source cancelled;
  GossipedBlockServices cancellable(std::nullopt, chain.state, chain.verification.router, *chain.tip, chain.read,
                                    cancelled.get_token());
  auto doubled = std::make_shared<norla_chain::block::Block>(*chain.genesis);
  doubled->transactions.push_back(doubled->transactions.front());
  norlad::components::inbound::downloads::DownloadedBlock waiting;
  waiting.block = doubled;
  waiting.coinbase_height = Height(0);
  std::thread drop([&cancelled] { cancelled.request_stop(); });
  auto failure = cancellable.verify_and_commit(waiting);
  drop.join();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->error.kind, norlad::components::inbound::BlockFailureKind::Other);
  EXPECT_EQ(failure->error.message, "canceled");
  EXPECT_FALSE(failure->genuine_fault);
}

TEST(StartNetworkState, CompactScreeningRefusesBlocksThatBreakItsRules) {
  RegtestState chain;
  CompactRelayChecks checks(chain.net, *chain.read);
  EXPECT_TRUE(checks.screen_block(*chain.genesis).ok());

  // The same coinbase twice: the second is a coinbase after the first slot.
  norla_chain::block::Block doubled = *chain.genesis;
  doubled.transactions.push_back(doubled.transactions.front());
  auto refused = checks.screen_block(doubled);
  ASSERT_FALSE(refused.ok());

  // A candidate at a height before the upgrade with the newer commitments.
  norla_network::CompactBlock candidate;
  candidate.header = chain.genesis->header;
  candidate.prefilled.push_back({0, chain.genesis->transactions.front()});
  auto early = checks.screen_header(candidate);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error(), "compact authentication requires NU5 commitments");
  // A header that was not screened is not checked against the tip.
  norla_chain::block::Header other = *chain.genesis->header;
  EXPECT_EQ(checks.check_best_tip_header(other).error(), "compact header was not screened");
}

}  // namespace

