// A node keeps following a peer that restarts often. The two nodes are each other's initial peer; the miner
// is stopped with SIGTERM a few seconds after every start, so each of its connections lives only briefly and
// the follower's first requests on a new one reach the miner while it is still setting up. The follower must
// keep fetching from the miner while the restarts go on, and stop promptly with SIGTERM afterwards.
// A follower that a connected peer is far ahead of does not call itself synced until it has caught up.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "norla_chain/parameters/builder.hpp"
#include "norla_network/address_checks.hpp"
#include "platform/json.hpp"
#include "platform/test_support/norlad_process.hpp"

namespace {

using namespace norlad_process;
using Clock = std::chrono::steady_clock;

constexpr const char* kMiner = "tm9iMLAuYMzJ6jtFLcA7rzUmfreGuKvr7Ma";

// A regtest node in its own folder whose initial peer is `peer_port`; it can be started again in place.
struct RestartableNode {
  RunPlace place;
  std::uint16_t peer_port = 0;
  std::unique_ptr<Process> process;
  std::string earlier_runs;  // the logs of the runs already stopped

  void start() {
    const fs::path config = place.dir.path() / "norlad.toml";
    std::ofstream(config) << "[network]\nnetwork = \"Regtest\"\n"
                          << "initial_testnet_peers = [\"127.0.0.1:" << peer_port << "\"]\n"
                          // Both nodes share 127.0.0.1, and the miner's nine runs all fall within the window in
                          // which a node admits only that many inbound connections from one address.
                          << "max_connections_per_ip = 16\n"
                          << "[network.testnet_parameters.activation_heights]\nNU7 = 1\n"
                          << "[rpc]\nenable_cookie_auth = true\n"
                          << "[mining]\nminer_address = \"" << kMiner << "\"\n";
    process = std::make_unique<Process>(std::vector<std::string>{"-c", config.string(), "start"},
                                        child_environment(place.dir.path(), place.overrides()));
    ASSERT_TRUE(process->wait_for(kStarted, kStartTimeout)) << "norlad did not start:\n" << log_tail();
  }
  // The exit status of a stop by `signal`.
  int stop(int signal) {
    const int status = process->stop(signal);
    earlier_runs += process->output();
    process.reset();
    return status;
  }
  ~RestartableNode() {
    if (process) {
      EXPECT_EQ(stop(SIGINT), 0) << log_tail();
    }
  }

  std::string call(const std::string& method, const std::string& params = "[]") {
    return rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", method, params);
  }
  long long height() { return integer_result(call("getblockcount")); }
  std::string log_tail() {
    std::string all = earlier_runs + (process ? process->output() : std::string());
    constexpr std::size_t kTail = 12000;
    return all.size() > kTail ? all.substr(all.size() - kTail) : all;
  }
};

// The ports the test nodes are drawn from skip exactly those the peer check refuses: a node listening on one
// (the follower once drew 18344) is never dialled by its peers, and a run fails for no fault of the node's.
TEST(RestartingPeer, TestNodesGetNoPortTheirPeersRefuseToDial) {
  auto regtest = norla_chain::parameters::new_regtest({});
  ASSERT_TRUE(regtest.ok()) << regtest.error().message();
  for (int port = 1; port <= 65535; ++port) {
    const auto addr = norla_network::PeerSocketAddr::v4(127, 0, 0, 1, static_cast<std::uint16_t>(port));
    EXPECT_EQ(refused_as_peer_port(port), norla_network::check_peer_port(addr, regtest.value()).has_value())
        << "port " << port;
  }
}

TEST(RestartingPeer, AFollowerMovesOnWithEveryRunOfAPeerThatRestartsOften) {
  RestartableNode miner;
  RestartableNode follower;
  miner.peer_port = follower.place.p2p_port;
  follower.peer_port = miner.place.p2p_port;
  follower.start();

  // Each run of the miner mines for a few seconds and stops at once, while the follower is still fetching
  // what it announced. The miner mines faster than one peer can fetch, so the follower falls behind; but
  // while it is behind, every run of the miner must bring it further. A follower whose requests go
  // unanswered stays where it is, run after run.
  constexpr int kRuns = 9;
  constexpr int kChecked = 4;  // the last runs, in which the follower must have moved on
  constexpr auto kMiningTime = std::chrono::seconds(8);
  std::vector<long long> tips, followed;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    miner.start();
    for (const auto until = Clock::now() + kMiningTime; Clock::now() < until;) {
      const std::string answer = miner.call("generate", "[20]");
      ASSERT_NE(answer.find("\"result\":["), std::string::npos) << answer << "\n" << miner.log_tail();
    }
    tips.push_back(miner.height());
    followed.push_back(follower.height());
    ASSERT_EQ(miner.stop(SIGTERM), 0) << miner.log_tail();
  }
  for (int run = kRuns - kChecked; run < kRuns; ++run) {
    const bool behind = followed[run - 1] < tips[run - 1];
    EXPECT_TRUE(!behind || followed[run] > followed[run - 1])
        << "in run " << run << " the follower stayed at " << followed[run] << " while the miner's tip was "
        << tips[run] << "\n--- follower:\n" << follower.log_tail() << "\n--- miner:\n" << miner.log_tail();
  }

  // A stop does not wait for work that waits on the gone peer: far inside the runtime's 20 s bound.
  const auto stopping = Clock::now();
  EXPECT_EQ(follower.stop(SIGTERM), 0) << follower.log_tail();
  EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(15)) << follower.log_tail();
}

// The follower meets the miner when the miner is already far ahead, and the miner is then paused with
// SIGSTOP: its connection stays up and its advertised height stays in the follower's view for a while, but
// it answers nothing, so the follower is held far behind. Its chain information must not say it is synced
// then; once the miner goes on and the follower has caught up, its chain information and its progress line
// must, and no progress line may say it has finished below the miner's tip.
// A number member of a JSON object, whether written with a fraction or not; -1 when it is missing.
double number(const platform::json::JsonValue& object, const char* key) {
  const auto* v = object.find(key);
  if (v == nullptr) return -1;
  if (v->kind == platform::json::JsonValue::Kind::Float) return v->real;
  return v->kind == platform::json::JsonValue::Kind::UInt ? static_cast<double>(v->uint) : -1;
}

TEST(RestartingPeer, AFollowerFarBehindAConnectedPeerIsNotSyncedUntilItCatchesUp) {
  RestartableNode miner;
  RestartableNode follower;
  miner.peer_port = follower.place.p2p_port;
  follower.peer_port = miner.place.p2p_port;
  miner.start();
  constexpr long long kTip = 1000;
  while (miner.height() < kTip) {
    const std::string answer = miner.call("generate", "[50]");
    ASSERT_NE(answer.find("\"result\":["), std::string::npos) << answer << "\n" << miner.log_tail();
  }
  const long long tip = miner.height();

  follower.start();
  const auto handshaken = [&] {
    const auto peers = rpc_result(follower.place, "getpeerinfo");
    for (const auto& p : peers.array)
      if (number(p, "version") > 0) return true;
    return false;
  };
  for (const auto until = Clock::now() + std::chrono::seconds(120); !handshaken();) {
    ASSERT_LT(Clock::now(), until) << "the follower never met the miner\n" << follower.log_tail();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(::kill(miner.process->pid(), SIGSTOP), 0);
  // A failed check below still lets the miner go on, so that its stop is heard.
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{miner.process->pid()};

  // The miner's height reaches the follower's view with the handshake; the follower keeps the paused miner
  // among its peers until a request has gone unanswered for 20 s.
  platform::json::JsonValue held;
  for (const auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
    held = rpc_result(follower.place, "getblockchaininfo");
    if (number(held, "estimatedheight") >= static_cast<double>(tip)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_LT(number(held, "blocks") + 61, static_cast<double>(tip)) << "the follower fetched the chain before the pause";
  EXPECT_GE(number(held, "estimatedheight"), static_cast<double>(tip)) << follower.log_tail();
  EXPECT_LT(number(held, "verificationprogress"), 1.0) << follower.log_tail();

  ASSERT_EQ(::kill(miner.process->pid(), SIGCONT), 0);
  for (const auto until = Clock::now() + kMiningTimeout; follower.height() < tip;) {
    ASSERT_LT(Clock::now(), until) << "the follower did not catch up\n" << follower.log_tail() << "\n--- miner:\n"
                                   << miner.log_tail();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const auto caught_up = rpc_result(follower.place, "getblockchaininfo");
  EXPECT_EQ(number(caught_up, "estimatedheight"), static_cast<double>(tip));
  EXPECT_EQ(number(caught_up, "verificationprogress"), 1.0);

  // Every progress line says where the follower was; only one at the tip may say it has finished.
  const std::string finished = "finished initial sync to chain tip";
  const std::string at_tip = "current_height=" + std::to_string(tip);
  ASSERT_TRUE(follower.process->wait_for(finished + ", using gossiped blocks", std::chrono::seconds(150)))
      << follower.log_tail();
  const std::string log = follower.process->output();
  for (std::size_t at = log.find(finished); at != std::string::npos; at = log.find(finished, at + 1)) {
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find(at_tip), std::string::npos) << "synced while far behind: " << line;
  }
}

}  // namespace
