// Blocks cross a node whose every link is inbound: two leaves dial one hub, look for no further peers and
// announce a port nobody listens on, so the hub cannot dial them back. A block mined on either leaf reaches
// the other only through the hub, which receives it from one inbound peer and must pass it on to another;
// and a block the hub mines reaches both leaves over those links.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/test_support/norlad_process.hpp"

namespace {

using namespace norlad_process;
using Clock = std::chrono::steady_clock;

constexpr const char* kMiner = "tm9iMLAuYMzJ6jtFLcA7rzUmfreGuKvr7Ma";

std::optional<std::string> quoted_result(const std::string& answer) {
  const std::regex result("\"result\":\"([0-9a-f]{64})\"");
  std::smatch m;
  if (!std::regex_search(answer, m, result)) return std::nullopt;
  return m[1];
}

// A regtest node that starts from `peer` (none: it only listens). A leaf stays with the peer it has instead
// of crawling for more, and announces a closed port as its address.
struct PeerNode {
  RunPlace place;
  std::uint16_t closed_port = free_loopback_ports().first;  // claimed for the test, never listened on
  std::unique_ptr<Process> process;

  PeerNode(std::optional<std::uint16_t> peer, bool leaf) {
    const fs::path config = place.dir.path() / "norlad.toml";
    std::ofstream(config) << regtest_node_config(
        peer, kMiner,
        leaf ? "peerset_initial_target_size = 1\nexternal_addr = \"127.0.0.1:" + std::to_string(closed_port) + "\"\n"
             : std::string());
    process = std::make_unique<Process>(std::vector<std::string>{"-c", config.string(), "start"},
                                        child_environment(place.dir.path(), place.overrides()));
    if (!process->wait_for(kStarted, kStartTimeout)) throw std::runtime_error("norlad did not start:\n" + process->output());
  }
  ~PeerNode() { EXPECT_EQ(process->stop(SIGINT), 0) << process->output(); }

  std::string call(const std::string& method, const std::string& params = "[]") {
    return rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", method, params);
  }
  std::string best_hash() { return quoted_result(call("getbestblockhash")).value_or(""); }
  long long height() { return integer_result(call("getblockcount")); }
  // Polls the best tip, paced by the node's own log, until it is `hash` or `bound` passes.
  bool wait_for_tip(const std::string& hash, std::chrono::seconds bound) {
    const auto until = Clock::now() + bound;
    for (;;) {
      const std::size_t seen = process->output_size();
      if (best_hash() == hash) return true;
      if (Clock::now() >= until) return false;
      process->wait_for_output_past(seen, std::chrono::milliseconds(500));
    }
  }
};

TEST(InboundOnlyRelay, BlocksCrossANodeWhoseLinksAreAllInbound) {
  PeerNode hub(std::nullopt, false);
  PeerNode left(hub.place.p2p_port, true);
  PeerNode right(hub.place.p2p_port, true);
  std::vector<PeerNode*> nodes{&hub, &left, &right};

  struct Case {
    const char* name;
    PeerNode* miner;
    int blocks;
  };
  // The hub's own blocks, then blocks that must pass through it in each direction; several blocks in one go
  // as well as one alone, since a single announcement and a run that needs a sync travel differently.
  const Case cases[] = {
      {"the hub mines", &hub, 2},
      {"the left leaf mines a run", &left, 5},
      {"the right leaf mines one", &right, 1},
      {"the left leaf mines one", &left, 1},
      {"the right leaf mines a run", &right, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const long long before = c.miner->height();
    const std::string answer = c.miner->call("generate", "[" + std::to_string(c.blocks) + "]");
    ASSERT_NE(answer.find("\"result\":["), std::string::npos) << answer;
    ASSERT_EQ(c.miner->height(), before + c.blocks) << c.miner->process->output();
    const std::string tip = c.miner->best_hash();
    for (PeerNode* n : nodes) {
      EXPECT_TRUE(n->wait_for_tip(tip, std::chrono::seconds(90)))
          << "height " << n->height() << " of " << before + c.blocks << "\n" << n->process->output();
    }
  }
}

}  // namespace
