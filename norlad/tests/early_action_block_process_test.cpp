// Blocks that need the action circuit's verifying key in a node's first seconds, through the real `norlad`
// program on regtest: a coinbase paying an action receiver carries an action bundle with a real proof. A fresh
// node builds the action circuits' keys beside the rest of its start, and proves its template coinbase with
// the same keys; a fresh node that syncs such blocks verifies them while its own build still runs (the verifying
// keys alone when it has no miner address). Each block
// is taken once its key is there, and every node stops on SIGINT, during the build too.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "dravo_keys/address.hpp"
#include "dravo_keys/key_strings.hpp"
#include "norla_chain/block/block.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "platform/hex.hpp"
#include "platform/test_support/norlad_process.hpp"
#include "tesmara/keys.hpp"

namespace {

using namespace norlad_process;
using Clock = std::chrono::steady_clock;

// A unified regtest address whose only receiver is an action one: every coinbase pays it in one action.
std::string action_miner_address() {
  tesmara::Bytes32 bytes{};
  std::optional<tesmara::SpendingKey> sk;
  for (std::uint8_t b = 1; !sk; ++b) {
    bytes.fill(b);
    sk = tesmara::SpendingKey::from_bytes(bytes);
  }
  dravo_keys::UnifiedAddress unified;
  unified.tesmara = tesmara::FullViewingKey::from_spending_key(*sk).address_at(tesmara::DiversifierIndex{},
                                                                               tesmara::TesmaraKeyScope::External);
  dravo_protocol::WalletNetwork::RegtestHeights heights;
  heights.fill(1u);  // the node's regtest: every upgrade from height 1
  return dravo_keys::encode_address_string(unified, dravo_protocol::WalletNetwork::regtest(heights));
}

// A fresh regtest node in its own folder, with an optional initial peer and miner address.
struct Node {
  RunPlace place;
  std::unique_ptr<Process> process;

  void start(std::optional<std::uint16_t> peer, const std::string& miner_address = {}) {
    const fs::path config = place.dir.path() / "norlad.toml";
    std::ofstream(config) << regtest_node_config(peer, miner_address);
    // Two pool threads, as on a host of two processors: few enough that jobs waiting for one another
    // can hold them all.
    Env env = place.overrides();
    env.push_back({"BRELM_THREADS", "2"});
    process = std::make_unique<Process>(std::vector<std::string>{"-c", config.string(), "start"},
                                        child_environment(place.dir.path(), env));
  }
  std::string call(const std::string& method, const std::string& params = "[]",
                   std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", method, params, timeout);
  }
  long long height() { return integer_result(call("getblockcount")); }
};

bool has_action_coinbase(Node& node, long long height) {
  const auto hex = rpc_result(node.place, "getblock", "[\"" + std::to_string(height) + "\",0]");
  auto bytes = platform::hex_decode(hex.string);
  if (!bytes.ok()) return false;
  auto block = norla_chain::block::block_from_bytes(*bytes);
  return block.ok() && !block->transactions.empty() && block->transactions.front()->data().harvenel_bundle.has_value();
}

constexpr long long kBlocks = 8;

// The follower's height once it holds the miner's blocks, or when the mining time-out has passed.
long long height_once_synced(Node& follower) {
  const auto limit = Clock::now() + kMiningTimeout;
  long long held = 0;
  while ((held = follower.height()) < kBlocks && Clock::now() < limit)
    follower.process->wait_for_output_past(follower.process->output_size(), std::chrono::milliseconds(200));
  return held;
}

TEST(EarlyActionBlockProcess, BlocksMinedAndSyncedInTheFirstSecondsAreVerifiedAndBothNodesStopOnSigint) {
  Node miner;
  miner.start(std::nullopt, action_miner_address());
  ASSERT_TRUE(miner.process->wait_for(kStarted, kStartTimeout)) << miner.process->output();
  // At once: the template coinbase proves, and the node verifies each mined block, while the keys build.
  const std::string mined = miner.call("generate", "[" + std::to_string(kBlocks) + "]", kMiningTimeout);
  ASSERT_NE(mined.find("\"result\":["), std::string::npos) << mined << running_log_tails();
  ASSERT_EQ(miner.height(), kBlocks) << running_log_tails();
  for (long long h = 1; h <= kBlocks; ++h) ASSERT_TRUE(has_action_coinbase(miner, h)) << "block " << h;

  // The follower mines too: each block it takes gives it a new tip, whose template coinbase it proves while
  // it verifies the next blocks.
  Node follower;
  follower.start(miner.place.p2p_port, action_miner_address());
  ASSERT_TRUE(follower.process->wait_for(kStarted, kStartTimeout)) << follower.process->output();
  const long long held = height_once_synced(follower);
  EXPECT_EQ(held, kBlocks) << "the follower did not sync the blocks" << running_log_tails();

  EXPECT_EQ(follower.process->stop(SIGINT), 0) << follower.process->output_tail(12000);
  EXPECT_EQ(miner.process->stop(SIGINT), 0) << miner.process->output_tail(12000);
}

// A node without a miner address only verifies: it builds the verifying keys alone, of the circuit versions regtest
// can need, and they verify the action proofs of the blocks it syncs; a node that proves its coinbase builds both.
TEST(EarlyActionBlockProcess, AFollowerThatOnlyVerifiesBuildsTheVerifyingKeysAloneAndVerifiesTheBlocks) {
  Node miner;
  miner.start(std::nullopt, action_miner_address());
  ASSERT_TRUE(miner.process->wait_for(kStarted, kStartTimeout)) << miner.process->output();
  const std::string mined = miner.call("generate", "[" + std::to_string(kBlocks) + "]", kMiningTimeout);
  ASSERT_NE(mined.find("\"result\":["), std::string::npos) << mined << running_log_tails();
  EXPECT_NE(miner.process->output().find("building the action circuits' proving and verifying keys"),
            std::string::npos);

  Node follower;
  follower.start(miner.place.p2p_port);
  ASSERT_TRUE(follower.process->wait_for(kStarted, kStartTimeout)) << follower.process->output();
  const long long held = height_once_synced(follower);
  EXPECT_EQ(held, kBlocks) << "the follower did not sync the blocks" << running_log_tails();
  for (long long h = 1; h <= held; ++h) EXPECT_TRUE(has_action_coinbase(follower, h)) << "block " << h;
  EXPECT_NE(follower.process->output().find("building the action circuits' verifying keys"), std::string::npos)
      << follower.process->output_tail(12000);

  EXPECT_EQ(follower.process->stop(SIGINT), 0) << follower.process->output_tail(12000);
  EXPECT_EQ(miner.process->stop(SIGINT), 0) << miner.process->output_tail(12000);
}

// A stop that comes while the keys build and a mined block waits for its key: the node ends on SIGINT.
TEST(EarlyActionBlockProcess, ANodeStopsOnSigintWhileABlockWaitsForTheKeysBeingBuilt) {
  Node miner;
  miner.start(std::nullopt, action_miner_address());
  ASSERT_TRUE(miner.process->wait_for(kStarted, kStartTimeout)) << miner.process->output();
  std::thread generating([&] { (void)miner.call("generate", "[1]", kMiningTimeout); });
  miner.process->wait_for_output_past(miner.process->output_size(), std::chrono::milliseconds(300));
  EXPECT_EQ(miner.process->stop(SIGINT), 0) << miner.process->output_tail(12000);
  generating.join();
}

}  // namespace
