// A fresh node catching up with a peer, both the real `norlad` program on regtest over loopback: the blocks it
// takes are the peer's, in the peer's order, none missing; and a stop in the middle of the catch-up ends the
// node cleanly, and the restarted node goes on from the blocks it kept to the peer's tip.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_support/norlad_process.hpp"

namespace {

using namespace norlad_process;
using Clock = std::chrono::steady_clock;

constexpr long long kChain = 1200;
constexpr std::chrono::seconds kSyncTimeout{300};
// The first quarter of the chain comes within a second on a quiet host; the bound stays under the 120 s that a
// block just above the last checkpoint waits before its verification times out, so blocks left queued at the
// start fail here instead of going on after that wait.
constexpr std::chrono::seconds kFirstBlocksTimeout{100};

// The regtest configuration's own miner address: the all-zero key hash.
constexpr const char* kMiner = "tm9iMLAuYMzJ6jtFLcA7rzUmfreGuKvr7Ma";

// A regtest node with its own ports and folders; `peer` is its only initial peer.
struct Node {
  RunPlace place;
  std::unique_ptr<Process> process;

  void start(std::optional<std::uint16_t> peer, bool miner) {
    const fs::path config = place.dir.path() / "norlad.toml";
    std::ofstream(config) << regtest_node_config(peer, miner ? kMiner : "",
                                               peer ? "peerset_initial_target_size = 1\n" : "");
    process = std::make_unique<Process>(std::vector<std::string>{"-c", config.string(), "start"},
                                        child_environment(place.dir.path(), place.overrides()));
    ASSERT_TRUE(process->wait_for(kStarted, kStartTimeout)) << process->output();
  }
  std::string call(const std::string& method, const std::string& params = "[]",
                   std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", method, params, timeout);
  }
  long long height() { return integer_result(call("getblockcount")); }
  std::string hash_at(long long h) {
    return rpc_result(place, "getblockhash", "[" + std::to_string(h) + "]").string;
  }
  // Polls the height until `done` holds for it or the time is up; the last height seen.
  template <class Done>
  long long wait_for_height(Done done, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    long long h = height();
    while (!done(h) && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      h = height();
    }
    return h;
  }
};

// Every block of the follower up to `top` is the peer's block at that height.
void expect_same_chain(Node& follower, Node& peer, long long top) {
  for (long long h = 1; h <= top; ++h) {
    ASSERT_EQ(follower.hash_at(h), peer.hash_at(h)) << "height " << h << "\n" << running_log_tails();
  }
}

class SyncFromPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_.start(std::nullopt, true);
    if (HasFatalFailure()) return;
    const std::string mined = peer_.call("generate", "[" + std::to_string(kChain) + "]", kMiningTimeout);
    ASSERT_NE(mined.find("\"result\":["), std::string::npos) << mined;
    ASSERT_EQ(peer_.height(), kChain);
  }
  Node peer_;
};

TEST_F(SyncFromPeer, AFreshNodeTakesThePeersBlocksInOrderAndGoesOnAfterAStopInTheMiddle) {
  Node follower;
  follower.start(peer_.place.p2p_port, false);
  ASSERT_FALSE(HasFatalFailure());
  // Stopped while blocks are still coming: some of the chain, not all of it.
  const long long stopped_at =
      follower.wait_for_height([](long long h) { return h >= kChain / 4; }, kFirstBlocksTimeout);
  ASSERT_GE(stopped_at, kChain / 4) << running_log_tails();
  EXPECT_LT(stopped_at, kChain) << "the stop came after the whole chain";
  RecordProperty("stopped_at_height", static_cast<int>(stopped_at));
  ASSERT_EQ(follower.process->stop(SIGINT), 0) << follower.process->output();

  // The restarted node starts from the blocks it kept and fetches the rest.
  follower.start(peer_.place.p2p_port, false);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_GT(follower.height(), 0) << running_log_tails();
  const long long reached = follower.wait_for_height([](long long h) { return h >= kChain; }, kSyncTimeout);
  ASSERT_EQ(reached, kChain) << running_log_tails();
  expect_same_chain(follower, peer_, kChain);
  EXPECT_EQ(follower.process->stop(SIGINT), 0) << follower.process->output();
}

}  // namespace
